# Reads the benchmark reports of two `strevik -be` runs and prints one table
# comparing them stage by stage.
#
#   awk -v pixels=W*H -f parse_report.awk impl=C report-C.txt impl=ASM report-ASM.txt
#
# The assignments before each file name say which implementation the file
# holds. Each report must contain the six stage lines, the total, and the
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
        fileOf[impl] = FILENAME
    }
}

/^[A-Za-z ]+\t+Time -?[0-9]+ *$/ {
    name = $0
    sub(/\t.*/, "", name)
    if (!(name in isStage)) next
    value = $0
    sub(/.*Time /, "", value)
    cycles[impl, name] = value + 0
    found[impl, name] = 1
    next
}

/^Total: \t+-?[0-9]+ *$/ {
    value = $0
    sub(/^Total: \t+/, "", value)
    cycles[impl, "Total"] = value + 0
    found[impl, "Total"] = 1
    next
}

/^Deviation:\t/ {
    value = $0
    sub(/^Deviation:\t/, "", value)
    deviation[impl] = value
    next
}

/^Outliers:\t/ {
    value = $0
    sub(/^Outliers:\t/, "", value)
    outliers[impl] = value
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

function perPixel(value) {
    return pixels > 0 ? sprintf("%.3f", value / pixels) : "n/a"
}

function speedUp(c, a) {
    return a > 0 ? sprintf("%.2fx", c / a) : "n/a"
}

function row(name, label, c, a) {
    c = cycles[implName[1], name]
    a = cycles[implName[2], name]
    printf "%-12s %15.0f %15.0f %9s %11s %11s\n", label, c, a, speedUp(c, a), perPixel(c), perPixel(a)
}

END {
    if (failed) exit 1
    if (nimpl != 2) fail("(arguments)", "expected two non-empty reports, got " nimpl)
    check(implName[1])
    check(implName[2])

    a = implName[1]
    b = implName[2]
    printf "%-12s %15s %15s %9s %11s %11s\n", "Stage", a " cycles", b " cycles", a "/" b, a " cyc/px", b " cyc/px"
    for (i = 1; i <= nstages; i++) row(stage[i], stage[i])
    printf "%s\n", "----------------------------------------------------------------------------"
    row("Total", "Total")
    printf "\n"
    for (k = 1; k <= 2; k++) {
        name = implName[k]
        printf "%-4s deviation of run totals: %s   outliers dropped: %s\n", name, deviation[name], outliers[name]
    }
}
