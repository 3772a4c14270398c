# Reads the benchmark reports of `strevik -be` runs of two or more
# implementations and prints one table comparing them stage by stage: each
# one's cycles, the speed-up of each over the first, each one's cycles per
# pixel.
#
#   awk -v pixels=W*H -f parse_report.awk impl=C report-C.txt impl=ASM report-ASM.txt
#   awk -v pixels=W*H -f parse_report.awk impl=C c1.txt c2.txt c3.txt impl=ASM a1.txt a2.txt a3.txt \
#       impl=ASM_Z z1.txt z2.txt z3.txt
#
# The assignments before the file names say which implementation the files
# hold. With several reports of one implementation (rounds of processes run
# in turn with the other implementations'), each figure is the median of the
# reports' figures, so one disturbed process does not move it. Each report must contain the six stage lines, the total, and the
# final "COMPLTED" line; anything else (messages, the progress line, which
# the program always ends with a newline before the report) is skipped.
# The stage lines already hold the mean over the runs that were not
# outliers, and the total the mean of those runs' totals.
# Only POSIX awk is used (Debian's default awk is mawk); numbers are kept as
# doubles, exact for cycle counts below 2^53.

BEGIN {
    nstages = split("Grayscale|Gauss Blur|Sobel|NonMax|LowHigh|Hysteresis", stage, "|")
    for (i = 1; i <= nstages; i++) isStage[stage[i]] = 1
    nimpl = 0
    failed = 0
}

FNR == 1 {
    if (impl == "") fail(FILENAME, "no impl=NAME assignment before the file name")
    if (!(impl in seen)) {
        seen[impl] = 1
        implName[++nimpl] = impl
    }
    # Each report must be complete on its own; checked when the next begins.
    if (current != "") check(current)
    current = impl
    round = ++rounds[impl]
    fileOf[impl] = FILENAME
    delete found
    completed[impl] = 0
}

/^[A-Za-z ]+\t+Time -?[0-9]+ *$/ {
    name = $0
    sub(/\t.*/, "", name)
    if (!(name in isStage)) next
    value = $0
    sub(/.*Time /, "", value)
    cycles[impl, name, round] = value + 0
    found[impl, name] = 1
    next
}

/^Total: \t+-?[0-9]+ *$/ {
    value = $0
    sub(/^Total: \t+/, "", value)
    cycles[impl, "Total", round] = value + 0
    found[impl, "Total"] = 1
    next
}

/^Deviation:\t/ {
    value = $0
    sub(/^Deviation:\t/, "", value)
    deviation[impl, round] = value
    next
}

/^Outliers:\t/ {
    value = $0
    sub(/^Outliers:\t/, "", value)
    outliers[impl, round] = value
    next
}

/^COMPLTED$/ {
    completed[impl] = 1
}

function fail(file, message) {
    printf "parse_report: %s: %s\n", file, message > "/dev/stderr"
    failed = 1
    exit 1
}

function check(name, i) {
    if (!completed[name]) fail(fileOf[name], "no \"COMPLTED\" line: the run did not finish")
    for (i = 1; i <= nstages; i++)
        if (!found[name, stage[i]]) fail(fileOf[name], "no \"" stage[i] "\" line: not a benchmark report (was -be given?)")
    if (!found[name, "Total"]) fail(fileOf[name], "no \"Total:\" line")
}

# Median of the figure `name` over the reports of implementation `who`.
function median(who, name, n, i, j, v, t) {
    n = rounds[who]
    for (i = 1; i <= n; i++) v[i] = cycles[who, name, i]
    for (i = 2; i <= n; i++) {
        t = v[i]
        for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]
        v[j + 1] = t
    }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}

function perPixel(value) {
    return pixels > 0 ? sprintf("%.3f", value / pixels) : "n/a"
}

function speedUp(c, a) {
    return a > 0 ? sprintf("%.2fx", c / a) : "n/a"
}

# Column widths: at least the two implementations' widths of old, and room
# for the longer names.
function width(text, least) { return length(text) + 2 > least ? length(text) + 2 : least }

function row(name, label, k, reference) {
    printf "%-12s", label
    for (k = 1; k <= nimpl; k++) printf " %*.0f", cyclesWidth[k], median(implName[k], name)
    reference = median(implName[1], name)
    for (k = 2; k <= nimpl; k++) printf " %*s", speedupWidth[k], speedUp(reference, median(implName[k], name))
    for (k = 1; k <= nimpl; k++) printf " %*s", perPixelWidth[k], perPixel(median(implName[k], name))
    printf "\n"
}

END {
    if (failed) exit 1
    if (nimpl < 2) fail("(arguments)", "expected non-empty reports of two or more implementations, got " nimpl)
    check(current)

    printf "%-12s", "Stage"
    rule = "------------"
    for (k = 1; k <= nimpl; k++) {
        cyclesWidth[k] = width(implName[k] " cycles", 15)
        printf " %*s", cyclesWidth[k], implName[k] " cycles"
    }
    for (k = 2; k <= nimpl; k++) {
        speedupWidth[k] = width(implName[1] "/" implName[k], 9)
        printf " %*s", speedupWidth[k], implName[1] "/" implName[k]
    }
    for (k = 1; k <= nimpl; k++) {
        perPixelWidth[k] = width(implName[k] " cyc/px", 11)
        printf " %*s", perPixelWidth[k], implName[k] " cyc/px"
    }
    printf "\n"
    for (k = 1; k <= nimpl; k++) rule = rule sprintf("%*s", cyclesWidth[k] + 1, "")
    for (k = 2; k <= nimpl; k++) rule = rule sprintf("%*s", speedupWidth[k] + 1, "")
    for (k = 1; k <= nimpl; k++) rule = rule sprintf("%*s", perPixelWidth[k] + 1, "")
    gsub(/ /, "-", rule)
    for (i = 1; i <= nstages; i++) row(stage[i], stage[i])
    printf "%s\n", rule
    row("Total", "Total")
    printf "\n"
    for (k = 1; k <= nimpl; k++) {
        name = implName[k]
        for (r = 1; r <= rounds[name]; r++) {
            label = rounds[name] > 1 ? name " #" r : name
            printf "%-4s deviation of run totals: %s   outliers dropped: %s\n", label, deviation[name, r], outliers[name, r]
        }
    }
}
