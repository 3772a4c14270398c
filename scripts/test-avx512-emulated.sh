#!/usr/bin/env bash
# Runs every ASM_Z test (the GoogleTest cases with ASM_Z in their names) on
# an emulated AVX-512 processor, so that the AVX-512 code is tested on
# machines that lack it: bochs with the CPU model corei7_skylake_x (AVX-512 F, CD,
# DQ, BW, VL: about row ASM_Z's features and little more, so an instruction
# beyond them faults here too) boots a small Linux kernel whose initramfs
# holds the ordinary, dynamically linked test programs, what they load, and
# the init program tests/emulated/init.c, which runs them and powers off.
#
#   scripts/test-avx512-emulated.sh [--build DIR]
#
#   --build DIR    take the test programs from this configured Release build
#                  (scripts/test.sh --all passes its own); default
#                  build-emulated/, built here
#
# Prints every test's result and closes with "tests: N passed, N failed,
# N skipped". Exits 1 when a test fails or has no result, when the run hangs
# (STREVIK_EMULATED_TIMEOUT seconds, default 900) or when the serial output
# shows no result; 2 on a usage error.
#
#   STREVIK_EMULATED_RESULTS   file to write "passed|failed|skipped NAME" to,
#                              one line per test (scripts/test.sh adds them up)
#   STREVIK_EMULATED_FILTER    GoogleTest filter (default *ASM_Z*)
#   STREVIK_EMULATED_MACHINES  machines run at once, one per core (default 2)
#
# The kernel, built from Debian's linux-source-6.1 with
# tests/emulated/kernel.config, is kept in
# ${XDG_CACHE_HOME:-$HOME/.cache}/strevik-emulated under a name derived from
# its configuration, the source package's version and the compiler; without
# it the kernel is built first (a few minutes on two cores). Each program's
# time is kept there too, to share the programs out between the machines
# next time (tests/emulated/seconds holds those of a run here, for a first
# run).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-emulated"
own_build=1
case "${1:-}" in
    "") ;;
    --build)
        [ -n "${2:-}" ] || { echo "usage: scripts/test-avx512-emulated.sh [--build DIR]" >&2; exit 2; }
        build=$(cd "$2" && pwd)
        own_build=0
        ;;
    *)
        echo "usage: scripts/test-avx512-emulated.sh [--build DIR]" >&2
        exit 2
        ;;
esac
timeout_seconds=${STREVIK_EMULATED_TIMEOUT:-900}
filter=${STREVIK_EMULATED_FILTER:-*ASM_Z*}
results=${STREVIK_EMULATED_RESULTS:-}
cache="${XDG_CACHE_HOME:-$HOME/.cache}/strevik-emulated"
jobs=2
# Machines run at once (each emulates one processor).
machines=${STREVIK_EMULATED_MACHINES:-2}

say() { echo "test-avx512-emulated: $*"; }
fail() {
    echo "test-avx512-emulated: $*" >&2
    exit 1
}
# Each phase says how long the script has run, so a slow one shows.
phase() { echo "=== $* (at ${SECONDS} s) ==="; }

work=$(mktemp -d)
bochs_pid=
# An interrupted run stops its machines (each through its time limit).
cleanup() {
    if [ -n "$bochs_pid" ]; then
        for pid in "$work"/pid.*; do
            [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

phase "Dependencies"
# bochs with its BIOS images; the kernel's source and build tools; ISOLINUX
# and xorriso for the boot image; cpio for the initramfs.
bash "$repo/scripts/setup.sh" bochs bochsbios vgabios linux-source-6.1 flex bison bc libelf-dev \
    isolinux syslinux-common xorriso cpio xz-utils

# ---- the kernel ------------------------------------------------------------
kernel_source=/usr/src/linux-source-6.1.tar.xz
[ -f "$kernel_source" ] || fail "$kernel_source not found (package linux-source-6.1)"
key=$( {
    cat "$repo/tests/emulated/kernel.config"
    dpkg-query -W -f '${Version}\n' linux-source-6.1
    gcc --version | head -n1
} | sha256sum | cut -c1-16)
kernel="$cache/kernel-$key/bzImage"
if [ -f "$kernel" ]; then
    phase "Kernel from the cache: $kernel"
else
    phase "Kernel build (tinyconfig and tests/emulated/kernel.config) into $kernel"
    mkdir -p "$cache"
    ksrc="$work/linux"
    mkdir -p "$ksrc"
    tar -xJf "$kernel_source" -C "$ksrc" --strip-components=1
    grep -v '^#' "$repo/tests/emulated/kernel.config" >"$work/kernel.fragment"
    # Quiet on success; on failure the log's end says why.
    if ! (cd "$ksrc" && make tinyconfig &&
        scripts/kconfig/merge_config.sh -m .config "$work/kernel.fragment" &&
        make olddefconfig && make -j"$jobs" bzImage) >"$work/kernel.log" 2>&1; then
        tail -n 40 "$work/kernel.log" >&2
        fail "the kernel build failed"
    fi
    # Every option asked for must have survived the dependency resolution.
    while IFS= read -r option; do
        case "$option" in
            *=n) grep -qx "# ${option%=n} is not set" "$ksrc/.config" || fail "kernel option $option not taken" ;;
            ?*) grep -qx "$option" "$ksrc/.config" || fail "kernel option $option not taken" ;;
        esac
    done <"$work/kernel.fragment"
    mkdir -p "$cache/kernel-$key.tmp"
    cp "$ksrc/arch/x86/boot/bzImage" "$cache/kernel-$key.tmp/bzImage"
    rm -rf "$cache/kernel-$key"
    mv "$cache/kernel-$key.tmp" "$cache/kernel-$key"
    rm -rf "$ksrc"
fi

# ---- the test programs -----------------------------------------------------
if [ "$own_build" = 1 ]; then
    phase "Build (Release) in $build"
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --parallel "$jobs" >/dev/null
fi
[ -x "$build/strevik" ] || fail "no built program in $build"

# Every test program with tests the filter takes, and those tests' full
# names (the program's listing: "Suite." lines, then indented test names).
phase "Test programs with $filter tests"
: >"$work/expected"
: >"$work/weights"
programs=()
for program in "$build"/tests/test_*; do
    [ -x "$program" ] && [ -f "$program" ] || continue
    "$program" --gtest_list_tests --gtest_filter="$filter" | awk -v program="$(basename "$program")" '
        /^[^ ]/ { suite = $1 }
        /^  / { print program, suite $1 }' >"$work/listed"
    [ -s "$work/listed" ] || continue
    cat "$work/listed" >>"$work/expected"
    say "$(basename "$program"): $(wc -l <"$work/listed") tests"
    programs+=("$program")
    # How long the program took in the last run here, or else in the run
    # that tests/emulated/seconds records, or a guess from its count of
    # tests: to share the programs out between the machines.
    weight=$({ cat "$repo/tests/emulated/seconds" "$cache/seconds" 2>/dev/null || true; } |
        awk -v p="$(basename "$program")" '$1 == p { w = $2 } END { print w }')
    echo "$program ${weight:-$((5 * $(wc -l <"$work/listed")))}" >>"$work/weights"
done
[ "${#programs[@]}" -gt 0 ] || fail "no test matches $filter in $build/tests"

# The emulator runs one processor, so one machine per core: the programs,
# longest first, each to the machine with the least work so far.
sort -k2,2nr "$work/weights" | awk -v machines="$machines" -v work="$work" -v filter="$filter" '
    BEGIN { for (m = 1; m <= machines; m++) load[m] = 0 }
    {
        best = 1
        for (m = 2; m <= machines; m++) if (load[m] < load[best]) best = m
        load[best] += $2 < 1 ? 1 : $2
        print $1 " --gtest_filter=" filter " --gtest_color=no" >> (work "/tests." best ".list")
    }'

# ---- the initramfs ---------------------------------------------------------
phase "Initramfs"
root="$work/root"
mkdir -p "$root"/{dev,proc,tmp,bin,usr/bin}
cc -static -O2 -Wall -Wextra -Werror -o "$root/init" "$repo/tests/emulated/init.c"
# A file at its own absolute path, so that the paths compiled into the test
# programs (the program under test, the kernel objects, the fixtures) hold.
pack() {
    local file
    for file in "$@"; do
        mkdir -p "$root$(dirname "$file")"
        cp -L "$file" "$root$file"
    done
}
# Every shared library a program loads, the dynamic loader included.
pack_libraries() {
    ldd "$1" | awk '/=> \// { print $3 } /^\t\// { print $1 }' | while read -r lib; do
        [ -e "$root$lib" ] || pack "$lib"
    done
}
pack_program() {
    pack "$1"
    pack_libraries "$1"
}
for program in "${programs[@]}" "$build/strevik"; do
    pack_program "$program"
done
# The shell that the tests' commands run in, and the SVG renderer that the
# chart checks call (where the build found one), with what they load.
rsvg_convert=$(sed -n 's/^RSVG_CONVERT:FILEPATH=//p' "$build/CMakeCache.txt")
for tool in /bin/sh ${rsvg_convert:+"$rsvg_convert"}; do
    pack_program "$tool"
done
# The objects of the top directory's targets, among them the kernel units
# that the tests copy and examine.
mapfile -t objects < <(find "$build/CMakeFiles" -name '*.cpp.o' -path "$build/CMakeFiles/*.dir/*")
[ "${#objects[@]}" -eq 0 ] || pack "${objects[@]}"
# There is no compiler inside: the kernels' sentinel copies are made here.
mkdir -p "$root/sentinel-copies"
STREVIK_MAKE_SENTINEL_COPIES="$root/sentinel-copies" "${programs[0]}" ||
    fail "making the sentinel copies of the kernel objects failed"
# (None when the filter picks no test that makes them.)
for copy in "$root"/sentinel-copies/*.so; do
    [ -e "$copy" ] || continue
    pack_libraries "$copy"
done
mkdir -p "$root$repo/tests"
cp -r "$repo/tests/data" "$root$repo/tests/"
cp "$repo/SRC-64.png" "$root$repo/"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd.img"
say "initramfs $(($(stat -c %s "$work/initrd.img") / 1048576)) MiB"

# ---- the machines ----------------------------------------------------------
# Machine M boots its own image, whose initramfs is the common one with its
# own /tests.list appended (the kernel reads concatenated archives), and
# writes its serial output to serial.M.txt.
machine_count=0
for list in "$work"/tests.*.list; do
    machine_count=$((machine_count + 1))
    m=$machine_count
    iso="$work/iso.$m"
    mkdir -p "$iso/isolinux" "$work/list.$m"
    cp "$list" "$work/list.$m/tests.list"
    cp /usr/lib/ISOLINUX/isolinux.bin /usr/lib/syslinux/modules/bios/ldlinux.c32 "$iso/isolinux/"
    cp "$kernel" "$iso/bzImage"
    { cat "$work/initrd.img"; (cd "$work/list.$m" && echo tests.list | cpio -o -H newc --quiet); } >"$iso/initrd.img"
    # clearcpuid: bochs reports the XSAVE state sizes wrongly, and the kernel
    # would then turn XSAVE, and with it every AVX register, off.
    cat >"$iso/isolinux/isolinux.cfg" <<'EOF'
DEFAULT linux
PROMPT 0
LABEL linux
  KERNEL /bzImage
  INITRD /initrd.img
  APPEND console=ttyS0 quiet clearcpuid=pku,xsaves,xsavec
EOF
    xorriso -as mkisofs -quiet -o "$work/boot.$m.iso" -b isolinux/isolinux.bin -c isolinux/boot.cat \
        -no-emul-boot -boot-load-size 4 -boot-info-table "$iso" 2>"$work/xorriso.log" ||
        { cat "$work/xorriso.log" >&2; fail "making the boot image failed"; }
    rm -rf "$iso"
    : >"$work/serial.$m.txt"
    # Headless (rfb, not waiting for a viewer), no sound, no mouse.
    cat >"$work/bochsrc.$m" <<EOF
cpu: model=corei7_skylake_x
memory: guest=1024, host=1024
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/bochs/VGABIOS-lgpl-latest
ata0-master: type=cdrom, path=$work/boot.$m.iso, status=inserted
boot: cdrom
com1: enabled=1, mode=file, dev=$work/serial.$m.txt
display_library: rfb, options="timeout=0"
sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy
speaker: enabled=0
mouse: enabled=0
clock: sync=none
log: $work/bochs.$m.log
panic: action=fatal
error: action=report
info: action=ignore
debug: action=ignore
EOF
done
# The debugger of Debian's build is told to continue at once (-rc).
echo c >"$work/bochs.commands"

phase "Boot under bochs (CPU model corei7_skylake_x): $machine_count machine(s), each at most $timeout_seconds s"
start=$SECONDS
# One background job waits for every machine, so that the serial output can
# be followed until the last one ends; each machine's status lands in
# status.M, and the pid of its time limit in pid.M (to stop it early).
(
    for m in $(seq "$machine_count"); do
        (
            status=0
            timeout --kill-after=10 "$timeout_seconds" bochs -q -f "$work/bochsrc.$m" -rc "$work/bochs.commands" \
                </dev/null >"$work/bochs.$m.out" 2>&1 &
            echo $! >"$work/pid.$m"
            wait $! || status=$?
            echo "$status" >"$work/status.$m"
        ) &
    done
    wait
) &
bochs_pid=$!

# Follows the serial output while the machines run: each program's start and
# end with the host's time, each test's result as GoogleTest gives it, and
# the output of a test that failed (its first 12 lines). A machine whose
# kernel panics (it would wait for ever) is stopped at once. The emulated
# serial port writes a byte at a time, so each machine's output is read
# whole lines at a time and marked with the machine's number.
declare -A program_start=() test_output=() test_lines=()
exec 3< <(
    for m in $(seq "$machine_count"); do
        tail -n +1 -F --pid="$bochs_pid" "$work/serial.$m.txt" 2>/dev/null | sed -u "s/^/$m /" &
    done
    wait
)
while IFS=' ' read -r current line <&3; do
    line=${line%$'\r'}
    case "$line" in
        *"Kernel panic"*)
            echo "machine $current: $line"
            echo panic >"$work/panic.$current"
            kill "$(cat "$work/pid.$current")" 2>/dev/null || true
            ;;
        "emulated: started") say "machine $current: init started after $((SECONDS - start)) s" ;;
        "emulated: program "*) program_start[$current]=$SECONDS ;;
        "emulated: status "*)
            read -r code program <<<"${line#emulated: status }"
            seconds=$((SECONDS - ${program_start[$current]:-$start}))
            say "machine $current: $(basename "$program"): status $code, $seconds s"
            # Only a program that ran its tests (status 0, or 1 for a failure) tells its time.
            [ "$code" -gt 1 ] || echo "$(basename "$program") $seconds" >>"$work/seconds"
            ;;
        "emulated: finished") say "machine $current: finished after $((SECONDS - start)) s" ;;
        "emulated: "*) say "machine $current: ${line#emulated: }" ;;
        "[ RUN      ] "*) test_output[$current]= test_lines[$current]=0 ;;
        "[       OK ] "* | "[  SKIPPED ] "*) echo "$line" ;;
        "[  FAILED  ] "*" ms)")
            printf '%s' "${test_output[$current]:-}"
            echo "$line"
            test_output[$current]= test_lines[$current]=0
            ;;
        "["*) ;;
        *)
            if [ "${test_lines[$current]:-0}" -lt 12 ]; then
                test_output[$current]+="    $line"$'\n'
                test_lines[$current]=$((${test_lines[$current]:-0} + 1))
            fi
            ;;
    esac
done
exec 3<&-
wait "$bochs_pid" || true
bochs_pid=
elapsed=$((SECONDS - start))
# The programs' times, for sharing them out next time (a program that did
# not end keeps its last time); a run of fewer tests tells nothing of that.
if [ -s "$work/seconds" ] && [ -z "${STREVIK_EMULATED_FILTER:-}" ]; then
    mkdir -p "$cache"
    { cat "$cache/seconds" 2>/dev/null || true; cat "$work/seconds"; } |
        awk '{ t[$1] = $2 } END { for (p in t) print p, t[p] }' >"$work/seconds.all"
    mv "$work/seconds.all" "$cache/seconds"
fi

# ---- the verdict -----------------------------------------------------------
# Each listed test's result from its "[ ... ] NAME (N ms)" line; a test
# without one (its program crashed, or the run stopped) has failed.
cat "$work"/serial.*.txt | tr -d '\r' | awk -v expectedFile="$work/expected" '
    BEGIN { while ((getline line < expectedFile) > 0) { split(line, f, " "); order[++n] = f[2] } }
    # A parameterised test that failed reads "NAME, where GetParam() = ...".
    function name(   t) { t = $4; sub(/,$/, "", t); return t }
    /^\[       OK \] .* \([0-9]+ ms\)$/ { result[name()] = "passed" }
    /^\[  FAILED  \] .* \([0-9]+ ms\)$/ { result[name()] = "failed" }
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { result[name()] = "skipped" }
    END { for (i = 1; i <= n; i++) print (order[i] in result ? result[order[i]] : "none"), order[i] }
' >"$work/results"
passed=$(grep -c '^passed ' "$work/results" || true)
failed=$(grep -c -e '^failed ' -e '^none ' "$work/results" || true)
skipped=$(grep -c '^skipped ' "$work/results" || true)
if [ $((passed + skipped)) -eq 0 ] && [ "$(grep -c '^failed ' "$work/results" || true)" -eq 0 ]; then
    say "no test has a result"
else
    awk '$1 == "failed" { print "failed: " $2 } $1 == "none" { print "no result: " $2 }
         $1 == "skipped" { print "skipped: " $2 }' "$work/results"
fi
if [ -n "$results" ]; then
    sed 's/^none /failed /' "$work/results" >"$results"
fi

problem=
for m in $(seq "$machine_count"); do
    status=$(cat "$work/status.$m" 2>/dev/null || echo unknown)
    say "machine $m: bochs ended with status $status"
    reason=
    if [ -f "$work/panic.$m" ]; then
        reason="the kernel panicked"
    elif [ "$status" = 124 ] || [ "$status" = 137 ]; then
        reason="the run hung: stopped after $timeout_seconds s (STREVIK_EMULATED_TIMEOUT)"
    elif ! tr -d '\r' <"$work/serial.$m.txt" | grep -qx 'emulated: finished'; then
        # bochs ends with status 1 after the guest powers off; without the
        # init program's last line the guest stopped early.
        reason="the serial output has no result: the machine stopped before its tests finished"
    fi
    if [ -n "$reason" ]; then
        problem="${problem:+$problem; }machine $m: $reason"
        echo "--- machine $m: last lines of the serial output ---" >&2
        tail -n 20 "$work/serial.$m.txt" | tr -d '\r' >&2
        echo "--- machine $m: last lines of bochs's output ---" >&2
        tail -n 10 "$work/bochs.$m.out" >&2
    fi
done
say "the machines ran for $elapsed s"
echo "tests: $passed passed, $failed failed, $skipped skipped"
[ -z "$problem" ] || fail "$problem"
[ "$failed" -eq 0 ] || fail "$failed tests failed under emulation"
