# Draws the image-size sweep as an SVG chart: one panel per stage (and the
# total), cycles per pixel against the image side, both axes logarithmic (the
# implementations lie an order of magnitude or more apart), one line per
# implementation.
#
#   awk -F, -v title=TEXT -v subtitle=TEXT -f sweep_svg.awk sweep.csv > sweep.svg
#
# Input: the CSV that sweep.sh writes, header first:
#   side,pixels,impl,stage,cycles,cycles_per_pixel
# Only POSIX awk (Debian's default awk is mawk).

BEGIN {
    nstages = split("grayscale,gauss,sobel,nonmax,lowhigh,hysteresis,total", stage, ",")
    split("Grayscale,Gauss Blur,Sobel,NonMax,LowHigh,Hysteresis,Total", label, ",")
    # Every implementation the program has; those without rows are left out.
    split("C,ASM,ASM_Y,ASM_Z", known, ",")
    colour["C"] = "#4c72b0"; colour["ASM"] = "#dd8452"; colour["ASM_Y"] = "#55a868"; colour["ASM_Z"] = "#8172b3"
    dash["C"] = "6,4"; dash["ASM"] = ""; dash["ASM_Y"] = ""; dash["ASM_Z"] = ""
    kind["C"] = "scalar"; kind["ASM"] = "SSE4.1"; kind["ASM_Y"] = "AVX2"; kind["ASM_Z"] = "AVX-512"
    columns = 4
    panelW = 300; panelH = 230; left = 58; right = 14; top = 34; bottom = 42
    headerH = 70
}

NR == 1 { next }

{
    side = $1 + 0
    if (!(side in haveSide)) { haveSide[side] = 1; sides[++nsides] = side }
    value[$3, $4, side] = $6 + 0
    have[$3, $4, side] = 1
    present[$3] = 1
    v = $6 + 0
    if (v > 0 && (!($4 in panelMin) || v < panelMin[$4])) panelMin[$4] = v
    if (v > panelMax[$4]) panelMax[$4] = v
}

function log2(x) { return log(x) / log(2) }

# The decades around a panel's values: 10^lo .. 10^hi with lo < hi.
function decadeBelow(x, d) {
    d = 0
    while (exp(log(10) * d) > x) d--
    while (exp(log(10) * (d + 1)) <= x) d++
    return d
}

function power10(d, p, i) {
    p = 1
    for (i = 0; i < d; i++) p *= 10
    for (i = 0; i > d; i--) p /= 10
    return p
}

function esc(text) {
    gsub(/&/, "\\&amp;", text)
    gsub(/</, "\\&lt;", text)
    gsub(/>/, "\\&gt;", text)
    return text
}

# Up to two decimals, without trailing zeros.
# Vertical position of a value in the current panel (decades lo .. hi).
function yOf(v) {
    if (v < power10(lo)) v = power10(lo)
    return y0 - (y0 - y1) * (log(v) / log(10) - lo) / (hi - lo)
}

function number(v, text) {
    text = sprintf("%.2f", v)
    sub(/0+$/, "", text)
    sub(/\.$/, "", text)
    return text
}

END {
    if (nsides == 0) { print "sweep_svg.awk: no data rows" > "/dev/stderr"; exit 1 }
    nimpl = 0
    for (k = 1; k <= 4; k++) if (known[k] in present) implName[++nimpl] = known[k]
    # Sides ascending.
    for (i = 2; i <= nsides; i++) {
        t = sides[i]
        for (j = i - 1; j >= 1 && sides[j] > t; j--) sides[j + 1] = sides[j]
        sides[j + 1] = t
    }
    xMin = log2(sides[1]); xMax = log2(sides[nsides])
    if (xMax == xMin) { xMin -= 1; xMax += 1 }
    rows = int((nstages + 1 + columns - 1) / columns)
    width = columns * panelW
    height = headerH + rows * panelH
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"11\">\n", width, height, width, height
    printf "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", width, height
    printf "<text x=\"%d\" y=\"26\" font-size=\"17\" font-weight=\"bold\">%s</text>\n", 14, esc(title)
    printf "<text x=\"%d\" y=\"48\" font-size=\"12\" fill=\"#444\">%s</text>\n", 14, esc(subtitle)

    for (s = 1; s <= nstages; s++) {
        name = stage[s]
        px = ((s - 1) % columns) * panelW
        py = headerH + int((s - 1) / columns) * panelH
        x0 = px + left; x1 = px + panelW - right
        y0 = py + panelH - bottom; y1 = py + top
        lo = panelMin[name] > 0 ? decadeBelow(panelMin[name]) : -1
        hi = panelMax[name] > 0 ? decadeBelow(panelMax[name]) + 1 : lo + 1
        if (hi <= lo) hi = lo + 1
        printf "<text x=\"%d\" y=\"%d\" font-size=\"13\" font-weight=\"bold\">%s</text>\n", x0, py + 20, label[s]
        printf "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#bbb\"/>\n", x0, y1, x1 - x0, y0 - y1
        for (d = lo; d <= hi; d++) {
            for (k = 1; k <= (d < hi ? 9 : 1); k++) {
                v = k * power10(d)
                y = yOf(v)
                # 2 and 5 get a line and a label where the panel spans few decades.
                if (k == 1 || ((k == 2 || k == 5) && hi - lo <= 2)) {
                    printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"%s\"/>\n", x0, y, x1, y, k == 1 ? "#ddd" : "#f0f0f0"
                    printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\"%s>%s</text>\n", x0 - 4, y + 4, k == 1 ? "" : " fill=\"#888\" font-size=\"9\"", number(v)
                }
            }
        }
        for (i = 1; i <= nsides; i++) {
            x = x0 + (x1 - x0) * (log2(sides[i]) - xMin) / (xMax - xMin)
            printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#999\"/>\n", x, y0, x, y0 + 4
            if (i % 2 == 1 || nsides <= 5)
                printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%d</text>\n", x, y0 + 16, sides[i]
        }
        printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" fill=\"#444\">image side (pixels, log scale)</text>\n", (x0 + x1) / 2, y0 + 32
        printf "<text transform=\"translate(%d,%d) rotate(-90)\" text-anchor=\"middle\" fill=\"#444\">cycles / pixel (log scale)</text>\n", px + 14, (y0 + y1) / 2
        for (m = 1; m <= nimpl; m++) {
            impl = implName[m]
            points = ""
            for (i = 1; i <= nsides; i++) {
                if (!have[impl, name, sides[i]]) continue
                x = x0 + (x1 - x0) * (log2(sides[i]) - xMin) / (xMax - xMin)
                y = yOf(value[impl, name, sides[i]])
                points = points sprintf("%.1f,%.1f ", x, y)
                printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\"/>\n", x, y, colour[impl]
            }
            if (points != "")
                printf "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s/>\n", points, colour[impl], dash[impl] == "" ? "" : " stroke-dasharray=\"" dash[impl] "\""
        }
    }
    # Legend in the cell after the last panel.
    px = (nstages % columns) * panelW + left
    py = headerH + int(nstages / columns) * panelH + top + 20
    for (m = 1; m <= nimpl; m++) {
        impl = implName[m]
        y = py + (m - 1) * 24
        printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"2\"%s/>\n", px, y, px + 36, y, colour[impl], dash[impl] == "" ? "" : " stroke-dasharray=\"" dash[impl] "\""
        printf "<text x=\"%d\" y=\"%d\" font-size=\"13\">-impl %s (%s)</text>\n", px + 44, y + 4, impl, kind[impl]
    }
    printf "<text x=\"%d\" y=\"%d\" fill=\"#444\">time-stamp-counter cycles per pixel,</text>\n", px, py + nimpl * 24 + 12
    printf "<text x=\"%d\" y=\"%d\" fill=\"#444\">mean over the runs kept</text>\n", px, py + nimpl * 24 + 27
    print "</svg>"
}
