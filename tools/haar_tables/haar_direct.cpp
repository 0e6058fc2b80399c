// Direct evaluation of a Haar-LUT table from pixel sums: the format's scaled and rotated rectangles,
// window normalisation, binning and stages, with no integral image.
#include "haar_tables.h"

#include "sparse_eval.h"

namespace haar_tables {

namespace {

// Keeps the low 32 bits, so a sum past the int32 range wraps as two's complement arithmetic would:
// 2147483648 comes back as -2147483648.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Rounds towards minus infinity, where plain division rounds towards zero: -1 over 1024 gives -1,
// not 0. The correction is right only for a positive b.
int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

} // namespace

// Step 0 is the largest window, and each further k shrinks it by about 1.2: with scaleCount 3 the
// scales are about 1.44, 1.2 and 1. The products are built up step by step on purpose to be kept:
// Value truncates 1024.0 * s, so a difference in the last bit can change its integer scale by one.
double WindowScale(int32_t scaleCount, int32_t k) {
    double s = 1.0;
    for (int32_t i = 1; i < scaleCount; ++i) {
        s *= 1.2;
    }
    for (int32_t i = 0; i < k; ++i) {
        s *= 0.8333333333333334;
    }
    return s;
}

int32_t ScaledRects(const Feature& f, int32_t I, int32_t S, int32_t rotation, Rect out[4]) {
    const Box& A = f.a;
    const Box& B = f.b;
    const Box& D = f.d;
    // Rounds to the nearest pixel: with I = 1228, a length of 5 gives (6140 + 512) >> 10 = 6.
    auto R = [I](int32_t v) { return (I * v + 512) >> 10; };
    int32_t n = 2;
    switch (f.kind) {
    case 1: {
        // The dividing edge m is scaled and both halves grow outwards from it with one width. With
        // I = 1228, A.x = 2, A.w = 6 and B.w = 3, m is 6 and L is 4, so the halves cover columns 2
        // to 5 and 6 to 9.
        const int32_t m = R(A.x + B.w), L = (R(A.w) + 1) >> 1;
        out[0] = {m - L, R(A.y), L, R(A.h), 1};
        out[1] = {m, R(A.y), L, R(A.h), -1};
        break;
    }
    case 2: {
        const int32_t K = (R(A.h) + 1) >> 1, m = R(A.y + B.h);
        out[0] = {R(A.x), m - K, R(B.w), K, 1};
        out[1] = {R(A.x), m, R(B.w), K, -1};
        break;
    }
    case 3: {
        // 1365 / 4096 stands in for one third, rounded: a scaled width of 8 gives u = 3. The outer
        // box is then 3 * u wide, not R(A.w), so that weights 3 and -1 balance.
        const int32_t u = (R(A.w) * 1365 + 2048) >> 12;
        out[0] = {R(B.x), R(B.y), u, R(A.h), 3};
        out[1] = {R(B.x) - u, R(B.y), 3 * u, R(A.h), -1};
        break;
    }
    case 4: {
        const int32_t u = (R(A.h) * 1365 + 2048) >> 12;
        out[0] = {R(B.x), R(B.y), R(B.w), u, 3};
        out[1] = {R(B.x), R(B.y) - u, R(B.w), 3 * u, -1};
        break;
    }
    case 5: {
        const int32_t a = (R(A.w) + 1) >> 1, e = (R(A.h) + 1) >> 1, mx = R(D.x), my = R(D.y);
        out[0] = {mx - a, my - e, a, e, 1};
        out[1] = {mx, my, a, e, 1};
        out[2] = {mx, my - e, a, e, -1};
        out[3] = {mx - a, my, a, e, -1};
        n = 4;
        break;
    }
    case 6: {
        // The doubled size is scaled and then halved upwards, which can differ from R(A.w): at I =
        // 1228 a width of 2 becomes 3, while R(2) is 2.
        const int32_t w6 = (R(2 * A.w) + 1) >> 1, h6 = (R(2 * A.h) + 1) >> 1;
        // Boxes sharing a row or column, or set half a height apart, are scaled from their own
        // corners. The other pairs are hung from one scaled corner of B, so rounding cannot open a
        // gap between diagonal neighbours.
        if (A.x == B.x || A.y == B.y || B.y - A.y == (A.h >> 1)) {
            out[0] = {R(A.x), R(A.y), w6, h6, -1};
            out[1] = {R(B.x), R(B.y), w6, h6, 1};
        } else if (A.x < B.x) {
            out[0] = {R(B.x) - w6, R(B.y) - h6, w6, h6, -1};
            out[1] = {R(B.x), R(B.y), w6, h6, 1};
        } else {
            out[0] = {R(B.x + A.w), R(B.y) - h6, w6, h6, -1};
            out[1] = {R(B.x + A.w) - w6, R(B.y), w6, h6, 1};
        }
        break;
    }
    case 7:
        if (A.x < B.x) {
            out[0] = {R(B.x) - R(A.w), R(B.y) - R(A.h), R(A.w), R(A.h), -1};
            out[1] = {R(B.x), R(B.y), R(B.w), R(B.h), 1};
        } else {
            out[0] = {R(B.x + B.w), R(B.y) - R(A.h), R(A.w), R(A.h), -1};
            out[1] = {R(B.x + B.w) - R(B.w), R(B.y), R(B.w), R(B.h), 1};
        }
        break;
    case 8: {
        const int32_t u = (R(A.w) * 1365 + 2048) >> 12;
        out[0] = {R(A.x), R(A.y), 3 * u, R(A.h), -1};
        out[1] = {R(B.x), R(A.y), u, R(A.h), 3};
        break;
    }
    case 9: {
        const int32_t u = (R(A.h) * 1365 + 2048) >> 12;
        out[0] = {R(A.x), R(A.y), R(A.w), 3 * u, -1};
        out[1] = {R(A.x), R(B.y), R(A.w), u, 3};
        break;
    }
    case 10: {
        const int32_t q = (I * A.w + 512) >> 12;
        // The first box covers just the three quarters outside B, so it starts one quarter later
        // when B is the left one. Kind 11 instead takes the whole box and weighs its quarter by 4.
        out[0] = {B.x == A.x ? R(A.x) + q : R(A.x), R(A.y), 3 * q, R(A.h), -1};
        out[1] = {R(B.x), R(A.y), q, R(A.h), 3};
        break;
    }
    default: {
        const int32_t q = (I * A.h + 512) >> 12;
        out[0] = {R(A.x), R(A.y), R(A.w), 4 * q, -1};
        out[1] = {R(A.x), R(B.y), R(A.w), q, 4};
        break;
    }
    }
    // Rotation 2 is a quarter turn counter-clockwise, 3 clockwise and 4 a half turn; other values
    // leave the boxes alone. With S = 24, a box at (2, 3) of 4 by 5 goes under rotation 2 to (3,
    // 18), 5 by 4.
    for (int32_t i = 0; i < n && rotation >= 2 && rotation <= 4; ++i) {
        const Rect r = out[i];
        if (rotation == 2) {
            out[i] = {r.top, S - r.left - r.width, r.height, r.width, r.weight};
        } else if (rotation == 3) {
            out[i] = {S - r.top - r.height, r.left, r.height, r.width, r.weight};
        } else {
            out[i] = {S - r.left - r.width, S - r.top - r.height, r.width, r.height, r.weight};
        }
    }
    if (rotation == 2 || rotation == 3) {
        // Rounding can push a turned box past the left or top edge. These kinds move as a group,
        // which keeps their parts adjoining: lefts of -1 and 3 become 0 and 4.
        if (f.kind <= 5) {
            int32_t dx = 0;
            int32_t dy = 0;
            for (int32_t i = 0; i < n; ++i) {
                dx = out[i].left < dx ? out[i].left : dx;
                dy = out[i].top < dy ? out[i].top : dy;
            }
            for (int32_t i = 0; i < n; ++i) {
                out[i].left -= dx;
                out[i].top -= dy;
            }
        } else {
            // Here each box is moved on its own, so the distance between the two can change.
            for (int32_t i = 0; i < n; ++i) {
                out[i].left = out[i].left < 0 ? 0 : out[i].left;
                out[i].top = out[i].top < 0 ? 0 : out[i].top;
            }
        }
    }
    return n;
}

// Pixels outside the image count as zero, and an empty box sums to zero, so callers need not clip.
int64_t Image::BoxSum(int32_t left, int32_t top, int32_t w, int32_t h) const {
    int64_t s = 0;
    for (int32_t y = top < 0 ? 0 : top; y < top + h && y < height; ++y) {
        for (int32_t x = left < 0 ? 0 : left; x < left + w && x < width; ++x) {
            s += pixels[static_cast<ptrdiff_t>(y) * stride + x];
        }
    }
    return s;
}

Direct::Direct(const Table& table, const Table* base, int32_t scaleCount)
    : table_(table), luts_(base != nullptr ? *base : table), scales_(scaleCount) {}

// Kinds 1 and 5 use the table's own LUTs. The others are looked up in the base at the same stage
// and feature index, so a mirror must keep its base's feature order.
const std::vector<int16_t>& Direct::Lut(size_t stage, size_t feature) const {
    const Feature& f = table_.stages[stage].features[feature];
    if (f.kind == 1 || f.kind == 5 || &luts_ == &table_) {
        return f.lut;
    }
    return luts_.stages[stage].features[feature].lut;
}

int32_t Direct::Bin(int32_t offset, int32_t scale, int32_t invNorm, int32_t value) {
    // The rule of both formats; a Haar-LUT table stores the offset to subtract, the sparse one the
    // value to add with the half unit of the shift.
    return sparse_tables::Bin(static_cast<int32_t>(8192u - static_cast<uint32_t>(offset)), scale, invNorm, value);
}

// Measures the window without its border: at scale 1.2 a table width of 20 gives b = 1 and a side
// of 22. The area passed on comes from a separately built power of 1.2, not from side.
int32_t Direct::InvNorm(const Image& im, int32_t wx, int32_t wy, int32_t k) const {
    const double s = WindowScale(scales_, k);
    const int32_t b = static_cast<int32_t>(s + 0.5);
    const int32_t side = static_cast<int32_t>((table_.width - 2) * s + 0.5);
    double x = 1.0;
    for (int32_t i = 0; i < scales_ - 1 - k; ++i) {
        x *= 1.2;
    }
    const int64_t a = static_cast<int64_t>((table_.width - 2) * x + 0.5);
    int64_t sum = 0;
    int64_t sq = 0;
    for (int32_t y = wy + b; y < wy + b + side; ++y) {
        for (int32_t c = wx + b; c < wx + b + side; ++c) {
            const int64_t p = im.BoxSum(c, y, 1, 1);
            sum += p;
            sq += p * p;
        }
    }
    return sparse_tables::InvNormFromSums(sum, sq, a * a);
}

int32_t Direct::InvNormShort(const Image& im, int32_t wx, int32_t wy) const {
    // The sum is cut to 16 bits but the squares are not: an all-255 square sums to 82620, which
    // becomes 17084.
    const int64_t sum = im.BoxSum(wx + 1, wy + 1, 18, 18) & 0xffff;
    int64_t sq = 0;
    for (int32_t y = wy + 1; y <= wy + 18; ++y) {
        for (int32_t c = wx + 1; c <= wx + 18; ++c) {
            const int64_t p = im.BoxSum(c, y, 1, 1);
            sq += p * p;
        }
    }
    return sparse_tables::InvNormFromSums(sum, sq, 324);
}

int32_t Direct::Value(const Image& im, int32_t wx, int32_t wy, size_t stage, size_t feature, int32_t k,
                      int32_t rotation, bool shortSums) const {
    const Feature& f = table_.stages[stage].features[feature];
    const double s = WindowScale(scales_, k);
    Rect r[4];
    const int32_t n = ScaledRects(f, static_cast<int32_t>(1024.0 * s), static_cast<int32_t>(table_.width * s + 0.5),
                                  rotation, r);
    int64_t sums[4];
    for (int32_t i = 0; i < n; ++i) {
        sums[i] = im.BoxSum(wx + r[i].left, wy + r[i].top, r[i].width, r[i].height);
    }
    if (!shortSums) {
        int64_t v = 0;
        for (int32_t i = 0; i < n; ++i) {
            v += r[i].weight * sums[i];
        }
        return Wrap32(v);
    }
    // Rectangle sums modulo 2^16, in the forms the 16-bit integral gives them.
    auto U = [](int64_t v) { return v & 0xffff; };
    switch (f.kind) {
    case 1:
    case 2:
        // Equals the plain difference while nothing wraps. Sums of 40000 and 30000 give 80000 -
        // 4464 = 75536, which is 10000 plus 65536, so these forms must not be simplified.
        return Wrap32(2 * U(sums[0]) - U(sums[0] + sums[1]));
    case 3:
    case 4:
        return Wrap32(3 * U(sums[0]) - U(sums[1]));
    case 5:
        return Wrap32(2 * U(sums[0]) + 2 * U(sums[1]) - U(sums[0] + sums[1] + sums[2] + sums[3]));
    case 6:
    case 7:
        return Wrap32(U(sums[1]) - U(sums[0]));
    case 11:
        return Wrap32(4 * U(sums[1]) - U(sums[0]));
    default: // 8, 9, 10
        return Wrap32(3 * U(sums[1]) - U(sums[0]));
    }
}

int32_t Direct::StageSum(const Image& im, int32_t wx, int32_t wy, size_t stage, int32_t k, int32_t rotation,
                         int32_t invNorm, bool shortSums) const {
    const Stage& st = table_.stages[stage];
    int64_t total = 0;
    for (size_t j = 0; j < st.features.size(); ++j) {
        const Feature& f = st.features[j];
        const int32_t v = Value(im, wx, wy, stage, j, k, rotation, shortSums);
        // The bin indexes the LUT directly and must therefore lie in 0 to kBins - 1.
        total += Lut(stage, j)[static_cast<size_t>(Bin(f.offset, f.scale, invNorm, v))];
    }
    return Wrap32(total);
}

// Returns 1 when all stages pass and -i when stage i stops the window, so 0 means either a zero
// norm or a stop at stage 0. A stop at a stage leaves *confidence untouched.
int32_t Direct::Run(const Image& im, int32_t wx, int32_t wy, int32_t rotation, int32_t k, int32_t* confidence) const {
    const int32_t inv = InvNorm(im, wx, wy, k);
    if (inv == 0) {
        *confidence = 0;
        return 0;
    }
    int64_t acc = 0;
    for (size_t i = 0; i < table_.stages.size(); ++i) {
        const int32_t d = Wrap32(static_cast<int64_t>(StageSum(im, wx, wy, i, k, rotation, inv, false)) -
                                 table_.stages[i].threshold);
        // A sum equal to the threshold fails, so only positive margins reach acc.
        if (d <= 0) {
            return -static_cast<int32_t>(i);
        }
        acc += FloorDiv(d, 1024);
    }
    *confidence = static_cast<int32_t>(Wrap32(acc) / static_cast<int32_t>(table_.stages.size()));
    return 1;
}

// Works at the last scale with the caller's norm. Unlike Run it also sets *confidence on a stop,
// and it divides by the full stage count even when firstStage skips some. A firstStage at or past
// the end returns 1 with confidence 0.
int32_t Direct::RunShort(const Image& im, int32_t wx, int32_t wy, int32_t rotation, int32_t invNorm,
                         int32_t firstStage, int32_t* confidence) const {
    const int32_t count = static_cast<int32_t>(table_.stages.size());
    int64_t acc = 0;
    for (int32_t i = firstStage < 0 ? 0 : firstStage; i < count; ++i) {
        const int32_t d = Wrap32(static_cast<int64_t>(StageSum(im, wx, wy, static_cast<size_t>(i), scales_ - 1,
                                                              rotation, invNorm, true)) -
                                 table_.stages[static_cast<size_t>(i)].threshold);
        if (d <= 0) {
            *confidence = Wrap32(acc) / count;
            return -i;
        }
        acc += FloorDiv(d, 1024);
    }
    *confidence = Wrap32(acc) / count;
    return 1;
}

} // namespace haar_tables
