// Draws the sample scene used by the program's default run and by the
// benchmark: a smooth background gradient, filled shapes in colours and grey
// levels, a fan of straight lines every 7.5 degrees, soft edges, a grey step
// wedge, a checkerboard, text-like strokes, a region of partial alpha and
// light noise.
//
// Usage: make_sample OUTPUT.png [WIDTH HEIGHT] [SEED]
//
// The scene is laid out on a 512 x 512 design grid and stretched to the
// requested size, so every size shows the same picture. Everything random
// comes from a small PCG generator (std::random distributions differ between
// library versions), and the per-pixel noise is a hash of (x, y, channel,
// seed), so the image does not depend on the order pixels are drawn in.
//
// The scene is rendered one row at a time: a 4096 x 4096 benchmark image then
// needs only its output buffer and one row of floats.

#include <lodepng.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr double kDesign = 512.0;
constexpr double kPi = 3.14159265358979323846;

struct Pcg32 {
    uint64_t state;
    uint64_t inc;

    Pcg32(uint64_t seed, uint64_t stream) : state(0), inc((stream << 1) | 1) {
        next();
        state += seed;
        next();
    }

    uint32_t next() {
        uint64_t old = state;
        state = old * 6364136223846793005ULL + inc;
        uint32_t xorshifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
        uint32_t rot = static_cast<uint32_t>(old >> 59);
        return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    }

    // Uniform in [lo, hi), from the top 24 bits.
    double uniform(double lo, double hi) { return lo + (hi - lo) * ((next() >> 8) * (1.0 / 16777216.0)); }

    uint32_t below(uint32_t n) { return next() % n; }
};

// Mixes the coordinates into a well-spread 32-bit value (a splitmix64 finaliser).
uint32_t hashPixel(uint32_t x, uint32_t y, uint32_t channel, uint64_t seed) {
    uint64_t z = seed * 0x9E3779B97F4A7C15ULL;
    z ^= (static_cast<uint64_t>(y) << 32) | x;
    z += static_cast<uint64_t>(channel) * 0xD1B54A32D192ED03ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<uint32_t>(z);
}

struct Vec2 {
    double x, y;
};

Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator*(Vec2 a, double s) { return {a.x * s, a.y * s}; }
double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double length(Vec2 a) { return std::sqrt(dot(a, a)); }

struct Rgb {
    double r, g, b;
};

Rgb grey(double level) { return {level, level, level}; }

// Signed distance in design units: negative inside the shape.
using Distance = std::function<double(Vec2)>;

Distance circle(Vec2 centre, double radius) {
    return [=](Vec2 p) { return length(p - centre) - radius; };
}

Distance ring(Vec2 centre, double radius, double halfWidth) {
    return [=](Vec2 p) { return std::fabs(length(p - centre) - radius) - halfWidth; };
}

// Rotated ellipse; a first-order distance estimate, exact enough for a
// one-pixel anti-aliasing ramp.
Distance ellipse(Vec2 centre, double a, double b, double angleDeg) {
    double c = std::cos(angleDeg * kPi / 180.0);
    double s = std::sin(angleDeg * kPi / 180.0);
    return [=](Vec2 p) {
        Vec2 d = p - centre;
        Vec2 q = {c * d.x + s * d.y, -s * d.x + c * d.y};
        double k0 = length({q.x / a, q.y / b});
        double k1 = length({q.x / (a * a), q.y / (b * b)});
        if (k1 == 0.0) return -std::min(a, b);
        return k0 * (k0 - 1.0) / k1;
    };
}

// Rotated rectangle given by its centre and half sides.
Distance box(Vec2 centre, double halfW, double halfH, double angleDeg) {
    double c = std::cos(angleDeg * kPi / 180.0);
    double s = std::sin(angleDeg * kPi / 180.0);
    return [=](Vec2 p) {
        Vec2 d = p - centre;
        double qx = std::fabs(c * d.x + s * d.y) - halfW;
        double qy = std::fabs(-s * d.x + c * d.y) - halfH;
        double outside = length({std::max(qx, 0.0), std::max(qy, 0.0)});
        return outside + std::min(std::max(qx, qy), 0.0);
    };
}

// Straight stroke with round caps.
Distance segment(Vec2 a, Vec2 b, double halfWidth) {
    return [=](Vec2 p) {
        Vec2 pa = p - a;
        Vec2 ba = b - a;
        double len2 = dot(ba, ba);
        double h = len2 > 0.0 ? std::clamp(dot(pa, ba) / len2, 0.0, 1.0) : 0.0;
        return length(pa - ba * h) - halfWidth;
    };
}

// Any simple polygon, convex or not: distance to the nearest side, signed by
// the even-odd crossing rule.
Distance polygon(std::vector<Vec2> v) {
    return [v](Vec2 p) {
        double d2 = dot(p - v[0], p - v[0]);
        bool inside = false;
        for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
            Vec2 e = v[j] - v[i];
            Vec2 w = p - v[i];
            double h = std::clamp(dot(w, e) / dot(e, e), 0.0, 1.0);
            Vec2 b = w - e * h;
            d2 = std::min(d2, dot(b, b));
            bool crosses = (v[i].y <= p.y) != (v[j].y <= p.y);
            if (crosses && p.x < v[i].x + (p.y - v[i].y) * e.x / e.y) inside = !inside;
        }
        double d = std::sqrt(d2);
        return inside ? -d : d;
    };
}

std::vector<Vec2> regularPolygon(Vec2 centre, double radius, int corners, double startDeg) {
    std::vector<Vec2> v;
    for (int i = 0; i < corners; ++i) {
        double a = (startDeg + 360.0 * i / corners) * kPi / 180.0;
        v.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    return v;
}

std::vector<Vec2> star(Vec2 centre, double outer, double inner, int points, double startDeg) {
    std::vector<Vec2> v;
    for (int i = 0; i < 2 * points; ++i) {
        double r = (i % 2 == 0) ? outer : inner;
        double a = (startDeg + 180.0 * i / points) * kPi / 180.0;
        v.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
    }
    return v;
}

struct Box {
    double x0, y0, x1, y1;
};

Box around(Vec2 c, double r) { return {c.x - r, c.y - r, c.x + r, c.y + r}; }

Box boundsOf(const std::vector<Vec2>& v) {
    Box b = {v[0].x, v[0].y, v[0].x, v[0].y};
    for (Vec2 p : v) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

// One layer of the scene. A paint layer blends `colour` over the pixels; an
// alpha layer multiplies the alpha channel by `alphaScale` instead. The edge
// ramp is `soft` output pixels wide (1 gives a plain anti-aliased edge), so
// edges stay sharp at every output size.
struct Layer {
    Box bounds;  // design units; nothing outside is touched
    Distance distance;
    Rgb colour;
    double opacity;
    double soft;
    bool alphaOnly;
    double alphaScale;
};

class Scene {
public:
    void paint(Box bounds, Distance d, Rgb colour, double opacity = 1.0, double soft = 1.0) {
        layers.push_back({bounds, std::move(d), colour, opacity, soft, false, 1.0});
    }

    void fade(Box bounds, Distance d, double alphaScale, double soft = 1.0) {
        layers.push_back({bounds, std::move(d), {0, 0, 0}, 1.0, soft, true, alphaScale});
    }

    void stroke(Vec2 a, Vec2 b, double halfWidth, Rgb colour) {
        double m = halfWidth;
        Box bounds = {std::min(a.x, b.x) - m, std::min(a.y, b.y) - m, std::max(a.x, b.x) + m,
                      std::max(a.y, b.y) + m};
        paint(bounds, segment(a, b, halfWidth), colour);
    }

    std::vector<Layer> layers;
};

Rgb background(Vec2 p) {
    // Dark blue-grey at the top left to a warm mid grey at the bottom right:
    // well under one grey level per pixel, so the gradient itself gives no edges.
    double t = (p.x + p.y) / (2.0 * kDesign);
    double u = p.y / kDesign;
    return {40.0 + 95.0 * t, 48.0 + 70.0 * t + 10.0 * u, 70.0 + 40.0 * t};
}

// Four quadrants of the 512 x 512 design grid:
// top left: filled shapes; top right: the line fan; bottom left: soft edges,
// step wedge and checkerboard; bottom right: text, scattered shapes, alpha.
void buildScene(Scene& s, uint64_t seed) {
    const Rgb white = grey(250), black = grey(10);
    const Rgb yellow = {250, 215, 40}, cyan = {40, 225, 235}, magenta = {235, 50, 220};
    const Rgb orange = {255, 145, 20}, lime = {150, 245, 90}, red = {225, 30, 35};
    const Rgb darkGreen = {30, 120, 50};
    const Rgb blue = {40, 80, 240}, pink = {255, 170, 190};

    // Filled shapes, some overlapping and nested.
    s.paint(around({78, 82}, 54), circle({78, 82}, 52), yellow);
    s.paint(around({78, 82}, 24), circle({78, 82}, 22), black);
    s.paint({140, 20, 240, 110}, box({190, 65}, 45, 30, 0), grey(200));
    s.paint(around({190, 65}, 30), box({190, 65}, 20, 14, 30), blue);
    s.paint(around({70, 190}, 62), ellipse({70, 190}, 58, 30, -25), cyan);
    s.paint(boundsOf({{130, 240}, {175, 140}, {235, 235}}), polygon({{130, 240}, {175, 140}, {235, 235}}), magenta);
    s.paint(around({190, 200}, 32), polygon(regularPolygon({190, 200}, 30, 5, -90)), darkGreen, 0.8);
    s.paint(around({225, 138}, 26), polygon(star({225, 138}, 24, 10, 5, -90)), orange);
    s.paint(around({140, 118}, 20), box({140, 118}, 16, 16, 45), white);
    // Red and blue are dark once averaged to grey: they sit on light ground.
    s.paint({8, 228, 122, 254}, box({65, 241}, 57, 13, 0), grey(235));
    s.paint({10, 232, 120, 250}, box({65, 241}, 53, 7, 0), red);

    // Fan of lines every 7.5 degrees, widths cycling through 1, 2 and 3 pixels
    // of the 512 grid, around a disc that hides where they would merge.
    const Vec2 hub = {384, 128};
    for (int i = 0; i < 48; ++i) {
        double a = i * 7.5 * kPi / 180.0;
        Vec2 dir = {std::cos(a), std::sin(a)};
        double halfWidth = 0.5 * (1 + i % 3);
        s.stroke(hub + dir * 24.0, hub + dir * 112.0, halfWidth, i % 4 == 3 ? yellow : white);
    }
    s.paint(around(hub, 20), ring(hub, 16, 2), white);
    s.paint(around({488, 24}, 20), circle({488, 24}, 18), white);
    s.paint(around({488, 24}, 12), circle({488, 24}, 10), red);

    // Soft edges: ramps of 3, 8 and 20 output pixels.
    s.paint(around({60, 320}, 56), circle({60, 320}, 40), white, 1.0, 20.0);
    s.paint({110, 280, 250, 330}, box({180, 305}, 60, 18, 0), grey(215), 1.0, 8.0);
    s.paint({110, 330, 250, 360}, box({180, 345}, 60, 9, 0), black, 1.0, 3.0);

    // Grey step wedge: 0, 32, ..., 224 from left to right, so neighbouring
    // bars differ by 32, near the low threshold once blurred.
    for (int i = 0; i < 8; ++i) {
        double x0 = 16 + 28 * i;
        s.paint({x0, 376, x0 + 28, 416}, box({x0 + 14, 396}, 14, 20, 0), grey(32.0 * i));
    }

    // Checkerboard of 8-unit squares: corners and short edges in both directions.
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 12; ++col) {
            double x = 20 + 8 * col, y = 432 + 8 * row;
            Rgb c = (row + col) % 2 == 0 ? grey(235) : grey(25);
            s.paint({x, y, x + 8, y + 8}, box({x + 4, y + 4}, 4, 4, 0), c);
        }
    }
    s.paint(around({190, 465}, 38), ring({190, 465}, 30, 3), pink);
    s.paint(around({190, 465}, 38), ring({190, 465}, 20, 1), white);

    Pcg32 rng(seed, 7);

    // Text-like strokes: a title in a small stroke font, then lines of
    // pseudo-glyphs made of random strokes between points of a 4 x 6 cell.
    struct Glyph {
        std::vector<std::vector<Vec2>> strokes;  // cell units, y down
    };
    const Glyph title[] = {
        {{{{4, 0}, {0, 0}, {0, 6}, {4, 6}}}},                                  // C
        {{{{0, 6}, {2, 0}, {4, 6}}, {{1, 3.5}, {3, 3.5}}}},                    // A
        {{{{0, 6}, {0, 0}, {4, 6}, {4, 0}}}},                                  // N
        {{{{0, 6}, {0, 0}, {4, 6}, {4, 0}}}},                                  // N
        {{{{0, 0}, {2, 3}, {4, 0}}, {{2, 3}, {2, 6}}}},                        // Y
        {{}},                                                                  // space
        {{{{4, 0}, {0, 0}, {0, 6}, {4, 6}}, {{0, 3}, {3, 3}}}},                // E
        {{{{0, 0}, {0, 6}, {3, 6}, {4, 5}, {4, 1}, {3, 0}, {0, 0}}}},          // D
        {{{{4, 0}, {0, 0}, {0, 6}, {4, 6}, {4, 3}, {2, 3}}}},                  // G
        {{{{4, 0}, {0, 0}, {0, 6}, {4, 6}}, {{0, 3}, {3, 3}}}},                // E
    };
    const double cell = 3.0;  // design units per font unit
    double penX = 272;
    for (const Glyph& g : title) {
        for (const auto& line : g.strokes) {
            for (size_t k = 1; k < line.size(); ++k) {
                Vec2 a = {penX + cell * line[k - 1].x, 280 + cell * line[k - 1].y};
                Vec2 b = {penX + cell * line[k].x, 280 + cell * line[k].y};
                s.stroke(a, b, 0.8, white);
            }
        }
        penX += 6 * cell;
    }
    for (int textLine = 0; textLine < 4; ++textLine) {
        double baseY = 312 + 16 * textLine;
        double x = 272;
        while (x < 490) {
            int strokes = 2 + static_cast<int>(rng.below(3));
            for (int k = 0; k < strokes; ++k) {
                Vec2 a = {x + 2.0 * rng.below(3), baseY + 2.0 * rng.below(4)};
                Vec2 b = {x + 2.0 * rng.below(3), baseY + 2.0 * rng.below(4)};
                if (a.x == b.x && a.y == b.y) b.y += 4;
                s.stroke(a, b, 0.6, textLine % 2 == 0 ? white : black);
            }
            x += 7 + (rng.below(5) == 0 ? 6 : 0);  // now and then a word gap
        }
    }

    // Scattered shapes from the seed.
    const Rgb palette[] = {white, black, yellow, cyan, magenta, orange, lime, pink, grey(160)};
    for (int i = 0; i < 14; ++i) {
        Vec2 c = {rng.uniform(280, 500), rng.uniform(384, 500)};
        double r = rng.uniform(5, 14);
        Rgb colour = palette[rng.below(9)];
        switch (rng.below(3)) {
        case 0:
            s.paint(around(c, r + 1), circle(c, r), colour);
            break;
        case 1:
            s.paint(around(c, 1.5 * r), box(c, r, 0.6 * r, rng.uniform(0, 90)), colour);
            break;
        default:
            s.paint(around(c, r + 1), polygon(regularPolygon(c, r, 3, rng.uniform(0, 120))), colour);
            break;
        }
    }

    // Partial alpha: a band fading towards the right edge and a half-transparent
    // ellipse. The pixel colours stay as drawn; only the alpha channel changes.
    for (int i = 0; i < 8; ++i) {
        double x0 = 448 + 8 * i;
        s.fade({x0, 256, x0 + 8, 380}, box({x0 + 4, 318}, 4, 62, 0), 1.0 - 0.1 * (i + 1));
    }
    s.fade(around({330, 440}, 44), ellipse({330, 440}, 42, 24, 15), 0.5, 6.0);
}

// Accepts plain decimal digits only, within [min, max].
bool parseNumber(const char* text, unsigned long long min, unsigned long long max, unsigned long long* out) {
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: make_sample OUTPUT.png [WIDTH HEIGHT] [SEED]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long width = 512, height = 512, seed = 1;
    if (argc < 2 || argc > 5) return usage();
    const char* output = argv[1];
    bool ok = true;
    if (argc == 3) ok = parseNumber(argv[2], 0, UINT64_MAX, &seed);
    if (argc >= 4) ok = parseNumber(argv[2], 1, 65535, &width) && parseNumber(argv[3], 1, 65535, &height);
    if (argc == 5) ok = ok && parseNumber(argv[4], 0, UINT64_MAX, &seed);
    if (!ok) return usage();
    // The program forms pixel counts in 32-bit arithmetic.
    if (width * height >= (1ULL << 30)) {
        std::fprintf(stderr, "make_sample: %llu x %llu is too large (width x height must stay below 2^30)\n",
                     width, height);
        return 2;
    }

    Scene scene;
    buildScene(scene, seed);

    const double sx = width / kDesign, sy = height / kDesign;
    // Distances are measured on the design grid; this turns them into output
    // pixels (exact for square images, close enough for stretched ones).
    const double pixelsPerUnit = std::min(sx, sy);

    std::vector<unsigned char> out(static_cast<size_t>(width) * height * 4);
    std::vector<double> rgb(static_cast<size_t>(width) * 3);
    std::vector<double> alpha(width);

    for (uint32_t y = 0; y < height; ++y) {
        const double dy = (y + 0.5) / sy;
        for (uint32_t x = 0; x < width; ++x) {
            Rgb c = background({(x + 0.5) / sx, dy});
            rgb[3 * x + 0] = c.r;
            rgb[3 * x + 1] = c.g;
            rgb[3 * x + 2] = c.b;
            alpha[x] = 1.0;
        }
        for (const Layer& layer : scene.layers) {
            // Widen the bounds by the edge ramp so soft edges are not clipped.
            double margin = (layer.soft + 1.0) / pixelsPerUnit;
            if (dy < layer.bounds.y0 - margin || dy > layer.bounds.y1 + margin) continue;
            long x0 = std::max(0L, static_cast<long>(std::floor((layer.bounds.x0 - margin) * sx)));
            long x1 = std::min(static_cast<long>(width) - 1,
                               static_cast<long>(std::ceil((layer.bounds.x1 + margin) * sx)));
            for (long x = x0; x <= x1; ++x) {
                double d = layer.distance({(x + 0.5) / sx, dy}) * pixelsPerUnit;
                double coverage = std::clamp(0.5 - d / layer.soft, 0.0, 1.0);
                if (coverage <= 0.0) continue;
                if (layer.alphaOnly) {
                    alpha[x] *= 1.0 - coverage * (1.0 - layer.alphaScale);
                    continue;
                }
                double a = coverage * layer.opacity;
                rgb[3 * x + 0] += (layer.colour.r - rgb[3 * x + 0]) * a;
                rgb[3 * x + 1] += (layer.colour.g - rgb[3 * x + 1]) * a;
                rgb[3 * x + 2] += (layer.colour.b - rgb[3 * x + 2]) * a;
            }
        }
        unsigned char* row = &out[static_cast<size_t>(y) * width * 4];
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t ch = 0; ch < 3; ++ch) {
                // Light noise of -6..+6 levels, independent per channel.
                int noise = static_cast<int>(hashPixel(x, y, ch, seed) % 13) - 6;
                long v = std::lround(rgb[3 * x + ch]) + noise;
                row[4 * x + ch] = static_cast<unsigned char>(std::clamp(v, 0L, 255L));
            }
            row[4 * x + 3] = static_cast<unsigned char>(std::lround(alpha[x] * 255.0));
        }
    }

    unsigned error = lodepng_encode32_file(output, out.data(), static_cast<unsigned>(width),
                                           static_cast<unsigned>(height));
    if (error) {
        std::fprintf(stderr, "make_sample: cannot write %s: %s\n", output, lodepng_error_text(error));
        return 1;
    }
    return 0;
}
