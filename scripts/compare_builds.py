#!/usr/bin/env python3
"""Replays the program tests' command lines with an older build beside this one.

Run by scripts/compare-builds.sh, never by hand. In "replay" mode it stands in
for the program the tests run: it copies the working directory twice, runs
the old build (COMPARE_OLD) in one copy and the new one (COMPARE_NEW) in the
other, appends what differs to COMPARE_LOG, and then runs the new build in the
real directory so the test goes on as always. "summary" mode reads the log.

What may differ is what the timings decide, and only that: the cycle figures,
deviations, outlier counts, speed-ups and intervals (and the widths of the
table columns they fill), the baseline table's changes and verdicts, the
runs, summaries, counters, clock rate, date and version of the JSON, every
figure of the CSV after its first two columns, and the chart's figures, axis
ticks and label colours. Exit statuses, every other line of both outputs, and
every other file (step images byte for byte) must be the same.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

LABELS = ('Grayscale', 'Gauss Blur', 'Sobel', 'NonMax', 'LowHigh', 'Hysteresis', 'Total')
DIGITS = re.compile(r'\d+')


def mask_stdout(text):
    out = []
    section = None  # 'speedups' or 'pixels' (the comparison tables), 'baseline'
    for line in text.split('\n'):
        if line.startswith('Comparison on '):
            section = 'speedups'
        elif line.startswith('Against the baseline'):
            out.append(line)
            section = 'baseline'
            continue
        elif line.startswith(('Final edge pixels differing', '===')):
            section = None
        if section in ('speedups', 'pixels') and line.startswith('Stage'):
            section = 'pixels' if 'Differing' in line else 'speedups'
            out.append(' '.join(line.split()))
        elif line.startswith(tuple(label + '\t' for label in LABELS)) or \
                line.startswith(('Total: ', 'Deviation:', 'Outliers:')):
            out.append(DIGITS.sub('N', line))
        elif section in ('speedups', 'pixels') and line.startswith(LABELS):
            # The differing pixels and the largest difference (the last two
            # cells of the second table) are no timing: they stay.
            words = line.split()
            named = 2 if line.startswith('Gauss Blur') else 1
            kept = 2 if section == 'pixels' and not line.startswith('Total') else 0
            figures = words[named:len(words) - kept]
            out.append(' '.join(words[:named] + [DIGITS.sub('N', w) for w in figures] + words[len(words) - kept:]))
        elif section == 'baseline' and line.strip():
            masked = DIGITS.sub('N', re.sub(r'faster|slower|no change', 'V', line))
            out.append(' '.join(re.sub(r'[+-]N', 'N', masked).split()))
        else:
            out.append(line)
    return '\n'.join(out)


def mask_stderr(text):
    # The warnings about interrupted and cold runs come and go with the machine.
    return '\n'.join(line for line in text.split('\n')
                     if not (line.startswith('warning: ') and
                             ('interrupted inside a timed stage' in line or 'the first run' in line)))


TIMED_KEYS = {'runs', 'summary', 'tsc_hz', 'date', 'version', 'baseline', 'counters'}


def mask_json(value, timed=False):
    if isinstance(value, dict):
        return {key: mask_json(item, timed or key in TIMED_KEYS or 'speedup' in key or 'interval' in key)
                for key, item in value.items()}
    if isinstance(value, list):
        return [mask_json(item, timed) for item in value]
    return 'N' if timed and not isinstance(value, type(None)) else value


def mask_svg(data):
    text = re.sub(r'\d+(\.\d+)?', 'N', data.decode(errors='replace'))
    # A speed-up label's colour says whether its interval holds 1.
    text = re.sub(r'(<text[^>]*fill=")#[0-9a-fA-FN]+', r'\1C', text)
    # How many axis ticks there are follows the largest figure.
    return [line for line in text.split('\n') if 'stroke="#dddddd"' not in line and
            not re.fullmatch(r'<text x="N" y="N" text-anchor="middle">N</text>', line)]


def same_file(name, old, new):
    if name.endswith('.json'):
        try:
            return mask_json(json.loads(old)) == mask_json(json.loads(new))
        except ValueError:
            return old == new
    if name.endswith('.csv'):
        def mask(data):
            return [[field if i < 2 else DIGITS.sub('N', field) for i, field in enumerate(line.split(','))]
                    for line in data.decode(errors='replace').split('\n')]
        return mask(old) == mask(new)
    if name.endswith('.svg'):
        return mask_svg(old) == mask_svg(new)
    return old == new


def files_in(directory):
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, directory)
            if os.path.islink(path) or not os.path.isfile(path):
                found[relative] = None
                continue
            try:
                with open(path, 'rb') as f:
                    found[relative] = f.read()
            except OSError:
                found[relative] = None
    return found


def differences(args, runs, directories):
    found = []
    (old_status, old_out, old_err), (new_status, new_out, new_err) = runs
    if old_status != new_status:
        found.append('status %d, now %d' % (old_status, new_status))
    old_out, new_out = old_out.decode(errors='replace'), new_out.decode(errors='replace')
    if '-be' in args or '-cmp' in args:
        old_out, new_out = mask_stdout(old_out), mask_stdout(new_out)
    if old_out != new_out:
        found.append('standard output:\n--- before\n%s\n--- now\n%s' % (old_out, new_out))
    old_err, new_err = mask_stderr(old_err.decode(errors='replace')), mask_stderr(new_err.decode(errors='replace'))
    if old_err != new_err:
        found.append('standard error:\n--- before\n%s\n--- now\n%s' % (old_err, new_err))
    old_files, new_files = files_in(directories[0]), files_in(directories[1])
    if set(old_files) != set(new_files):
        found.append('files only before: %s, only now: %s' %
                     (sorted(set(old_files) - set(new_files)), sorted(set(new_files) - set(old_files))))
    compared = 0
    for name in sorted(set(old_files) & set(new_files)):
        if old_files[name] is None or new_files[name] is None:
            continue
        compared += 1
        if not same_file(name, old_files[name], new_files[name]):
            found.append('file %s differs' % name)
    return found, compared


def replay(args):
    cwd = os.getcwd()
    record = {'cwd': cwd, 'args': args}
    scratch = os.environ['COMPARE_SCRATCH']
    directories = []
    try:
        runs = []
        for binary in (os.environ['COMPARE_OLD'], os.environ['COMPARE_NEW']):
            directory = tempfile.mkdtemp(dir=scratch)
            shutil.copytree(cwd, directory, dirs_exist_ok=True, symlinks=True)
            directories.append(directory)
            # Paths into the working directory point into the copy.
            moved = [directory + a[len(cwd):] if a.startswith(cwd + '/') or a == cwd else a for a in args]
            done = subprocess.run([binary] + moved, cwd=directory, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=900)
            runs.append((done.returncode, done.stdout, done.stderr))
        record['differences'], record['files'] = differences(args, runs, directories)
    except Exception as error:  # a replay that cannot be made is a difference too
        record['differences'] = ['not replayed: %r' % error]
    finally:
        for directory in directories:
            subprocess.run(['chmod', '-R', 'u+rwx', directory])
            shutil.rmtree(directory, ignore_errors=True)
    with open(os.environ['COMPARE_LOG'], 'a') as log:
        log.write(json.dumps(record) + '\n')
    os.execv(os.environ['COMPARE_NEW'], [os.environ['COMPARE_NEW']] + args)


def summary(path):
    lines = files = measuring = differing = 0
    with open(path) as log:
        for line in log:
            record = json.loads(line)
            lines += 1
            files += record.get('files', 0)
            measuring += '-be' in record['args'] or '-cmp' in record['args']
            if record['differences']:
                differing += 1
                print('differs: strevik %s (in %s)' % (' '.join(record['args']), record['cwd']))
                for difference in record['differences']:
                    print('  ' + difference.replace('\n', '\n  '))
    print('compare-builds: %d command lines (%d measuring), %d files compared, %d differ'
          % (lines, measuring, files, differing))
    return 1 if differing or lines == 0 else 0


if __name__ == '__main__':
    if sys.argv[1] == 'replay':
        replay(sys.argv[2:])
    sys.exit(summary(sys.argv[2]))
