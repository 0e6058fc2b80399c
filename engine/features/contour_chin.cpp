// Chin and cheek contour points: radial edges towards the mouth (chin) and towards a point between
// the eyes and the mouth (cheeks), voted from luma and chroma-difference gradients of the work image.
#include <math.h>
#include <string.h>

#include "vmjb_filters.h"
#include "vmjb_haar.h"
#include "vmjb_pipeline.h"

namespace pexlin_features {

namespace {

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
// Keeps the low 16 bits without saturating: 40000 becomes -25536.
int16_t Wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }

constexpr int32_t MakeSat(int32_t i) { return i < 256 ? 0 : (i > 511 ? 255 : i - 256); }
struct SatTable {
    uint8_t v[769];
    constexpr SatTable() : v() {
        for (int32_t i = 0; i < 769; ++i) v[i] = static_cast<uint8_t>(MakeSat(i));
    }
};
constexpr SatTable kSat;

// The clamp keeps the index within 0..768, so no input reads outside the table. For example, 300
// reads entry 556 and gives 255, while -5 reads entry 251 and gives 0.
uint8_t Sat(int32_t v) { return ivfSaturate8u[Min(Max(v, -256), 512) + 256]; }

// Rows are padded to a multiple of four bytes: five pixels of 24 bits take 15 bytes and occupy 16.
int32_t RowBytes(int32_t width, int32_t bits) { return (width * bits / 8 + 3) & ~3; }

// Resolves rect into r and allocates a zeroed three-channel strip for it. Bounds are inclusive,
// and a null rect means the whole image. A rect that leaves the image is rejected, not clipped, so
// callers clip first. The pixels belong to the arena and are not freed one by one.
bool NewStrip(const int32_t* rect, int32_t width, int32_t height, VfMemManager* arena, VmjbStrip* out, int32_t r[4]) {
    r[0] = rect != nullptr ? rect[0] : 0;
    r[1] = rect != nullptr ? rect[1] : 0;
    r[2] = rect != nullptr ? rect[2] : width - 1;
    r[3] = rect != nullptr ? rect[3] : height - 1;
    if (r[0] < 0 || r[1] < 0 || r[2] >= width || r[3] >= height || r[2] < r[0] || r[3] < r[1]) {
        return false;
    }
    out->columns = r[2] - r[0] + 1;
    out->rows = r[3] - r[1] + 1;
    out->step = (3 * out->columns + 3) & ~3;
    const int64_t bytes = static_cast<int64_t>(out->step) * out->rows;
    out->data = static_cast<uint8_t*>(JORVATH_vfAllocMem(static_cast<int32_t>(bytes), arena));
    if (out->data == nullptr) {
        return false;
    }
    memset(out->data, 0, static_cast<size_t>(bytes));
    return true;
}

typedef bool (*CropFn)(const uint8_t*, int32_t, int32_t, int32_t, const int32_t*, VfMemManager*, VmjbStrip*);

// Formats other than the three tested are treated as RGB. The chosen function still checks bits
// and fails on a mismatch.
CropFn CropFor(uint32_t format) {
    if (format == 0x701) return vfCropGreyTo24;
    if (format == 0x501 || format == 0x502) return vfCropPacked422To24;
    return vfCropRgbToYCrCb24;
}

// Planes A (channel 0) and B (channel 1 minus channel 2) of a strip.
void Planes(const VmjbStrip& s, int16_t* A, int16_t* B) {
    for (int32_t y = 0; y < s.rows; ++y) {
        const uint8_t* row = s.data + static_cast<ptrdiff_t>(y) * s.step;
        for (int32_t x = 0; x < s.columns; ++x) {
            A[y * s.columns + x] = row[3 * x];
            // The difference runs from -255 to 255, hence the signed 16-bit planes.
            B[y * s.columns + x] = static_cast<int16_t>(row[3 * x + 1] - row[3 * x + 2]);
        }
    }
}

void SmoothStrip(MMemMgr memory, VmjbStrip* s) {
    VfImage header;
    vfInitImageHeader(&header, s->columns, s->rows, kVfDepth8U, 3, s->data);
    // The smoothing works in place on the strip's own pixels, so the header has to carry the
    // strip's row step.
    header.widthStep = s->step;
    JORVATH_vfSmooth(memory, &header, &header, kVfBlur, 5, 5);
}

// Merges two vote maps by rescaling the second to the peak of the first and keeping the larger
// value per pixel. With peaks m1 = 200 and m2 = 100, votes 50 and 40 compare as 5000 < 8000, so
// the result is 40 * 200 / 100 = 80.
int32_t CombinedVotes(const int16_t* gx1, const int16_t* gy1, const int16_t* gx2, const int16_t* gy2, int16_t* out,
                      int16_t* temp, int32_t cx, int32_t cy, int32_t w, int32_t h) {
    const size_t n = static_cast<size_t>(w) * h;
    memset(out, 0, n * 2);
    memset(temp, 0, n * 2);
    const int32_t m1 = vfRadialVote(w, h, cx, cy, gx1, gy1, out);
    int32_t m2 = vfRadialVote(w, h, cx, cy, gx2, gy2, temp);
    // Avoids a division by zero when the second map is empty; its votes are then zero and the
    // first map stands.
    m2 = m2 < 1 ? 1 : m2;
    for (size_t i = 0; i < n; ++i) {
        if (out[i] == 0 && temp[i] == 0) continue;
        // With no votes in the first map there is no scale to match, so the second map is taken as
        // it is.
        if (m1 == 0) {
            out[i] = temp[i];
        } else if (static_cast<int64_t>(out[i]) * m2 < static_cast<int64_t>(temp[i]) * m1) {
            out[i] = Wrap16(static_cast<int64_t>(temp[i]) * m1 / m2);
        }
    }
    return 0;
}

bool CopyRegion24(const uint8_t* data, int32_t width, int32_t height, const int32_t rect[4], VfMemManager* arena,
                  VmjbStrip* out) {
    int32_t r[4];
    if (!NewStrip(rect, width, height, arena, out, r)) return false;
    const int32_t rowBytes = RowBytes(width, 24);
    for (int32_t y = 0; y < out->rows; ++y) {
        memcpy(out->data + static_cast<ptrdiff_t>(y) * out->step, data + static_cast<ptrdiff_t>(r[1] + y) * rowBytes + 3 * r[0],
               static_cast<size_t>(3 * out->columns));
    }
    return true;
}

// Working set of one search window. The pointers refer to arena memory and go stale once the arena
// is rewound. w and h are the size of the gradient frame, which is smaller than the strip.
struct Analysis {
    VmjbStrip strip;
    int16_t* A;
    int16_t* B;
    int16_t* votes;
    int32_t w;
    int32_t h;
};

// Strip, planes, gradients at distance k and combined votes towards (cx, cy) of the gradient frame.
bool Analyse(MMemMgr memory, const uint8_t* data, int32_t width, int32_t height, int32_t bits, uint32_t format,
             const int32_t rect[4], int32_t k, bool smooth, int32_t cx, int32_t cy, VfMemManager* arena, Analysis* a) {
    if (!CropFor(format)(data, width, height, bits, rect, arena, &a->strip)) {
        return false;
    }
    if (smooth) {
        SmoothStrip(memory, &a->strip);
    }
    const int32_t cols = a->strip.columns;
    const int32_t rows = a->strip.rows;
    // A gradient at distance k needs k neighbours on both sides, so the frame loses 2 * k columns
    // and rows. Frame position (x, y) is strip position (x + k, y + k), an offset callers have to
    // add back.
    a->w = cols - 2 * k;
    a->h = rows - 2 * k;
    if (a->w <= 0 || a->h <= 0) {
        return false;
    }
    const int32_t planeBytes = 2 * cols * rows;
    const int32_t gradBytes = 2 * a->w * a->h;
    a->A = static_cast<int16_t*>(JORVATH_vfAllocMem(planeBytes, arena));
    a->B = static_cast<int16_t*>(JORVATH_vfAllocMem(planeBytes, arena));
    int16_t* g[4];
    for (int16_t*& p : g) p = static_cast<int16_t*>(JORVATH_vfAllocMem(gradBytes, arena));
    a->votes = static_cast<int16_t*>(JORVATH_vfAllocMem(gradBytes, arena));
    int16_t* temp = static_cast<int16_t*>(JORVATH_vfAllocMem(gradBytes, arena));
    if (a->A == nullptr || a->B == nullptr || g[0] == nullptr || g[1] == nullptr || g[2] == nullptr || g[3] == nullptr ||
        a->votes == nullptr || temp == nullptr) {
        return false;
    }
    Planes(a->strip, a->A, a->B);
    // The chroma difference goes first, so its peak sets the scale to which CombinedVotes brings
    // the luma votes.
    vfHalfDiffGradient(a->B, g[0], g[1], cols, rows, k);
    vfHalfDiffGradient(a->A, g[2], g[3], cols, rows, k);
    CombinedVotes(g[0], g[1], g[2], g[3], a->votes, temp, cx, cy, a->w, a->h);
    return true;
}

// Scores how well a curve y = k * x^power, starting at the chin point, follows edges in a
// three-channel image.
struct Curve {
    const uint8_t* data;
    int32_t width;
    int32_t height;
    int32_t step;
    // (cx, cy) is the chin and (cx + dx, cy + dy) the cheek candidate. A quadratic and a cubic are
    // tried and the better score is returned. Offsets run from 0 upwards when right is set and
    // from dx upwards otherwise, which joins the two ends if dx is positive on the right and
    // negative on the left.
    int32_t Score(int32_t cx, int32_t cy, int32_t dx, int32_t dy, bool right) const {
        if (dx <= 1 && dx >= -1) {
            return 0;
        }
        const int32_t n = (dx < 0 ? -dx : dx) + 1;
        int32_t best = INT32_MIN;
        for (int32_t power = 2; power <= 3; ++power) {
            // Chosen so that the curve passes through (dx, dy). For dx = -10, dy = -20 the
            // quadratic has k = -0.2 and Y(-5) = -5; the cubic has k = 0.02 and Y(-5) = -2.5, cut
            // to -2.
            const double k = dy / pow(static_cast<double>(dx), power);
            double score = 0;
            auto X = [&](int32_t i) { return right ? i : dx + i; };
            auto Y = [&](int32_t i) {
                const double v = pow(static_cast<double>(X(i)), power) * k;
                // Limited before the cast, since converting a double outside the int32_t range is
                // undefined.
                return static_cast<int32_t>(v > 1e9 ? 1e9 : (v < -1e9 ? -1e9 : v));
            };
            for (int32_t i = 1; i < n - 1; ++i) {
                const int32_t tx = X(i + 1) - X(i - 1);
                const int32_t ty = Y(i + 1) - Y(i - 1);
                const int32_t px = cx + X(i);
                const int32_t py = cy + Y(i);
                // The gradient below reads one pixel in all four directions, so curve points on
                // the border or outside are skipped.
                if (px < 1 || py < 1 || px >= width - 1 || py >= height - 1) continue;
                int32_t gx = 0, gy = 0, g2 = 0;
                for (int32_t c = 0; c < 3; ++c) {
                    const uint8_t* at = data + static_cast<ptrdiff_t>(py) * step + 3 * px + c;
                    const int32_t cgx = at[3] - at[-3];
                    const int32_t cgy = at[step] - at[-step];
                    // The channel with the strongest gradient stands for the pixel, so an edge
                    // visible in one channel is not diluted by the others.
                    if (cgx * cgx + cgy * cgy > g2) gx = cgx, gy = cgy, g2 = cgx * cgx + cgy * cgy;
                }
                const double t = sqrt(static_cast<double>(tx) * tx + static_cast<double>(ty) * ty);
                if (g2 == 0 || t == 0) continue;
                // Gradient component perpendicular to the curve's local direction (tx, ty).
                // Divided by the gradient length it is the cosine of the angle to the normal;
                // above 0.95, within about 18 degrees, the point adds its edge strength.
                const double across = fabs(static_cast<double>(gx) * (Y(i - 1) - Y(i + 1)) + static_cast<double>(gy) * tx) / t;
                if (across / sqrt(static_cast<double>(g2)) > 0.95) score += across;
            }
            const int32_t s = static_cast<int32_t>(score > 2147483647.0 ? 2147483647.0 : score);
            best = s > best ? s : best;
        }
        return best;
    }
};

}  // namespace

// Expands kSat into 3 * 256 + 1 = 769 entries. Entry i holds i - 256 limited to 0..255, which is
// why Sat adds 256 to its index.
const uint8_t ivfSaturate8u[769] = {
#define PEXLIN_S4(i) kSat.v[i], kSat.v[(i) + 1], kSat.v[(i) + 2], kSat.v[(i) + 3]
#define PEXLIN_S16(i) PEXLIN_S4(i), PEXLIN_S4((i) + 4), PEXLIN_S4((i) + 8), PEXLIN_S4((i) + 12)
#define PEXLIN_S64(i) PEXLIN_S16(i), PEXLIN_S16((i) + 16), PEXLIN_S16((i) + 32), PEXLIN_S16((i) + 48)
#define PEXLIN_S256(i) PEXLIN_S64(i), PEXLIN_S64((i) + 64), PEXLIN_S64((i) + 128), PEXLIN_S64((i) + 192)
    PEXLIN_S256(0), PEXLIN_S256(256), PEXLIN_S256(512), kSat.v[768]
#undef PEXLIN_S256
#undef PEXLIN_S64
#undef PEXLIN_S16
#undef PEXLIN_S4
};

// The three channels are equal, so the chroma-difference plane of such a strip is zero and gives
// no votes; CombinedVotes then uses the luma votes alone.
bool vfCropGreyTo24(const uint8_t* data, int32_t width, int32_t height, int32_t bits, const int32_t* rect,
                    VfMemManager* arena, VmjbStrip* out) {
    int32_t r[4];
    if (bits != 8 || !NewStrip(rect, width, height, arena, out, r)) return false;
    const int32_t rowBytes = RowBytes(width, bits);
    for (int32_t y = 0; y < out->rows; ++y) {
        const uint8_t* in = data + static_cast<ptrdiff_t>(r[1] + y) * rowBytes + r[0];
        uint8_t* o = out->data + static_cast<ptrdiff_t>(y) * out->step;
        for (int32_t x = 0; x < out->columns; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = in[x];
    }
    return true;
}

// Luma is in the even bytes, and two neighbouring pixels share the chroma bytes at offsets 1 and 3
// of their four-byte group. Column 5 reads luma at byte 10 and chroma at bytes 9 and 11.
bool vfCropPacked422To24(const uint8_t* data, int32_t width, int32_t height, int32_t bits, const int32_t* rect,
                         VfMemManager* arena, VmjbStrip* out) {
    int32_t r[4];
    if (bits != 16 || !NewStrip(rect, width, height, arena, out, r)) return false;
    const int32_t rowBytes = RowBytes(width, bits);
    for (int32_t y = 0; y < out->rows; ++y) {
        const uint8_t* in = data + static_cast<ptrdiff_t>(r[1] + y) * rowBytes;
        uint8_t* o = out->data + static_cast<ptrdiff_t>(y) * out->step;
        for (int32_t x = 0; x < out->columns; ++x) {
            const int32_t j = r[0] + x;
            const int32_t pair = 4 * (j / 2);
            o[3 * x] = in[2 * j];
            // Row padding completes the last group for odd widths: three pixels occupy 8 bytes, so
            // the group at 4..7 is inside the row. 128 is the neutral chroma value.
            o[3 * x + 1] = pair + 1 < rowBytes ? in[pair + 1] : 128;
            o[3 * x + 2] = pair + 3 < rowBytes ? in[pair + 3] : 128;
        }
    }
    return true;
}

bool vfCropRgbToYCrCb24(const uint8_t* data, int32_t width, int32_t height, int32_t bits, const int32_t* rect,
                        VfMemManager* arena, VmjbStrip* out) {
    int32_t r[4];
    if ((bits != 16 && bits != 24) || !NewStrip(rect, width, height, arena, out, r)) return false;
    const int32_t rowBytes = RowBytes(width, bits);
    for (int32_t y = 0; y < out->rows; ++y) {
        const uint8_t* in = data + static_cast<ptrdiff_t>(r[1] + y) * rowBytes;
        uint8_t* o = out->data + static_cast<ptrdiff_t>(y) * out->step;
        for (int32_t x = 0; x < out->columns; ++x) {
            const int32_t j = r[0] + x;
            int32_t R, G, B;
            if (bits == 24) {
                B = in[3 * j], G = in[3 * j + 1], R = in[3 * j + 2];
            } else {
                // Low byte first, with 5, 6 and 5 bits. The components stay in the high bits of
                // their bytes, so full white reads as 248, 252, 248.
                const int32_t w = in[2 * j] | (in[2 * j + 1] << 8);
                R = (w >> 8) & 0xF8, G = (w >> 3) & 0xFC, B = (w << 3) & 0xFF;
            }
            // The weights add up to 1024, so a grey pixel keeps its value; 512 rounds to nearest.
            const int32_t Y = Sat((117 * B + 601 * G + 306 * R + 512) >> 10);
            o[3 * x] = static_cast<uint8_t>(Y);
            // 131584 is 128 * 1024 + 512: the neutral offset plus rounding. R = 200, G = B = 50
            // gives Y = 95, then 203 here and 103 for the next channel, a difference of 100 in
            // plane B.
            o[3 * x + 1] = Sat((730 * (R - Y) + 131584) >> 10);
            o[3 * x + 2] = Sat((578 * (B - Y) + 131584) >> 10);
        }
    }
    return true;
}

// Central differences at distance k. The output is packed to width - 2 * k columns, so it must be
// indexed with that width and not with the width of P.
void vfHalfDiffGradient(const int16_t* P, int16_t* gx, int16_t* gy, int32_t width, int32_t height, int32_t k) {
    const int32_t w = width - 2 * k;
    for (int32_t i = k; i < height - k; ++i) {
        for (int32_t j = k; j < width - k; ++j) {
            const int32_t at = (i - k) * w + (j - k);
            // Halving keeps the result in range: even the widest difference of two 16-bit values,
            // 65535, becomes 32767.
            gx[at] = static_cast<int16_t>((P[i * width + j + k] - P[i * width + j - k]) / 2);
            gy[at] = static_cast<int16_t>((P[(i + k) * width + j] - P[(i - k) * width + j]) / 2);
        }
    }
}

// A pixel votes when its gradient points along the line to (cx, cy), in either direction. The vote
// is the gradient's length along that line, and the highest vote is returned. Pixels that fail the
// test leave out unchanged, so the caller has to clear it first.
int32_t vfRadialVote(int32_t width, int32_t height, int32_t cx, int32_t cy, const int16_t* gx, const int16_t* gy,
                     int16_t* out) {
    int32_t best = 0;
    for (int32_t i = 0; i < height; ++i) {
        for (int32_t j = 0; j < width; ++j) {
            const int64_t dx = cx - j;
            const int64_t dy = cy - i;
            if (dx == 0 && dy == 0) continue;
            const int64_t g1 = gx[i * width + j];
            const int64_t g2 = gy[i * width + j];
            const int64_t dot = g1 * dx + g2 * dy;
            const int64_t gg = g1 * g1 + g2 * g2;
            const int64_t dd = dx * dx + dy * dy;
            // Tests cos^2 > 955 / 1024, about 15 degrees, without a root. For gradient (30, 0) and
            // offset (40, 10), 1200^2 = 1440000 exceeds 1426904, so the pixel votes about 1200 /
            // 41 = 29. A zero gradient compares 0 <= 0 and is skipped.
            if (dot * dot <= ((955 * gg * dd) >> 10)) continue;
            const uint64_t d2 = static_cast<uint64_t>(dd);
            const int64_t root = vmjb_vfSqrt64(static_cast<uint32_t>(d2), static_cast<uint32_t>(d2 >> 32));
            int64_t vote = (dot < 0 ? -dot : dot) / (root > 1 ? root : 1);
            vote = vote > 32767 ? 32767 : vote;
            out[i * width + j] = static_cast<int16_t>(vote);
            best = vote > best ? static_cast<int32_t>(vote) : best;
        }
    }
    return best;
}

// Reads the eye and mouth points already in pts and writes the chin to p[14] and the cheeks to
// p[12] and p[13]. Weak image evidence leads to a geometric guess, not an error. If the cheek
// ranges are too narrow, p[12] and p[13] keep their old values and the result is still kVmjbOk.
// After a cancel, points found so far stay written.
int32_t vmjb_ContourAndChin(MMemMgr memory, const uint8_t* data, int32_t width, int32_t height, int32_t bits,
                            uint32_t format, const int32_t box[4], VmjbPointSet* pts, VMJB_PROGRESS progress,
                            void* user, int32_t base) {
    if (data == nullptr || pts == nullptr || box == nullptr || width <= 0 || height <= 0) {
        return kVmjbInvalid;
    }
    VMJB_POINT* p = pts->p;
    const VMJB_POINT Le = {(p[0].x + p[3].x + 1) >> 1, (p[0].y + p[3].y + 1) >> 1};
    const VMJB_POINT Re = {(p[4].x + p[7].x + 1) >> 1, (p[4].y + p[7].y + 1) >> 1};
    const VMJB_POINT Ul = {(p[0].x + p[2].x + 1) >> 1, (p[0].y + p[2].y + 1) >> 1};
    const VMJB_POINT Ur = {(p[4].x + p[6].x + 1) >> 1, (p[4].y + p[6].y + 1) >> 1};
    // Distance between the two eye points; it scales the search windows below.
    const int32_t D = static_cast<int32_t>(sqrt(static_cast<double>(Ur.x - Ul.x) * (Ur.x - Ul.x) +
                                                static_cast<double>(Ur.y - Ul.y) * (Ur.y - Ul.y)));
    const VMJB_POINT M = {(p[8].x + p[10].x + 1) >> 1, (p[8].y + p[10].y + 1) >> 1};
    const int32_t Es = Le.y + Re.y;
    // Yv, the height the cheek votes aim at, is 0.6 mouth plus 0.4 mean eye height; Yc, the row of
    // the cheek points, is 0.9 to 0.1. With the mouth at 200 and the eyes at 100, Yv = 160 and Yc
    // = 190.
    const int32_t Yv = (6 * M.y + 2 * Es + 5) / 10;
    const int32_t Yc = Min(Max((9 * M.y + (Es >> 1) + 5) / 10, 0), height - 1);
    const int32_t Xc = (M.x + 1 + ((Le.x + Re.x) >> 1)) >> 1;
    // The chin is sought 0.45 to 0.85 eye distances below the mouth: with D = 100 and M.y = 200,
    // rows 245 to 285. If the start is below the image, the search begins at the mouth row.
    int32_t ylo = static_cast<int32_t>(M.y + 0.45 * D + 0.5);
    if (ylo >= height) ylo = M.y;
    const int32_t yhi = Min(static_cast<int32_t>(M.y + 0.85 * D + 0.5), height - 1);
    const int32_t W = 17 * D / 20;
    const int32_t chin[4] = {Max(p[8].x, 0), Max(ylo, 0), Min(p[10].x, width - 1), yhi};
    const bool chinOk = chin[2] - chin[0] + 1 > 2 && chin[3] - chin[1] + 1 > 2;

    // Outer and inner limit of the left search. With D = 100, W is 85, and p[8].x = 120 gives
    // columns 29 to 98. The right range mirrors this around p[10].
    int32_t left[2] = {Max(0, p[8].x - 6 - W), p[8].x + 6 - W / 3};
    // An inner limit outside the face box would leave the search beside the face, so it is moved
    // inwards to the eye or mouth column.
    if (left[1] < box[0]) left[1] = Min(Le.x, p[8].x);
    left[1] = Min(left[1], width - 1);
    int32_t right[2] = {p[10].x - 6 + W / 3, Min(p[10].x + 6 + W, width - 1)};
    if (right[0] > box[2]) right[0] = Max(Re.x, p[10].x);
    right[0] = Max(right[0], 0);
    // Both ranges must be wide enough, otherwise neither side is searched.
    const bool cheeks = left[1] - left[0] + 1 > 4 && right[1] - right[0] + 1 > 4;

    const int64_t chinPixels = chinOk ? static_cast<int64_t>(chin[2] - chin[0] + 1) * (chin[3] - chin[1] + 1) : 0;
    const int64_t cheekCols = Max(left[1] - left[0] + 1, right[1] - right[0] + 1);
    const int64_t cheekPixels = cheekCols * 25;
    const int64_t pixels = chinPixels > cheekPixels ? chinPixels : cheekPixels;
    // Bytes per pixel in Analyse: up to 4 for the strip, two 16-bit planes and six 16-bit gradient
    // or vote arrays. The 16 KiB cover row padding and the score arrays. Passes share the arena by
    // rewinding it, so the largest window counts, not the sum. A new array in Analyse needs its
    // share here.
    const int64_t capacity = pixels * (4 + 2 * 2 + 6 * 2) + 16 * 1024;
    VfMemManager* arena = capacity < (1LL << 28) ? JORVATH_vfCreateMemManager(static_cast<int32_t>(capacity), memory) : nullptr;
    if (arena == nullptr) {
        return kVmjbNoMemory;
    }
    const MMemMgr heap = arena->memory;
    int32_t result = kVmjbOk;
    auto report = [&](int32_t done) { return progress != nullptr && progress(done, 0, user) != 0; };

    // Chin: the middle of the 7-row window with many radial edges and little brightness. A region too
    // small to search gives its middle row.
    p[14].x = M.x;
    if (!chinOk) {
        p[14].y = Min(Max((ylo + yhi) / 2, 0), height - 1);
    } else {
        Analysis a{};
        // The mouth centre in the gradient frame, hence the extra 1 for the border at k = 1. The
        // mouth is above the window, so cy is clamped to 0 and the votes aim at the frame's top
        // row.
        const int32_t cx = Max(0, M.x - p[8].x - 1);
        const int32_t cy = Max(0, M.y - ylo - 1);
        if (Analyse(heap, data, width, height, bits, format, chin, 1, false, cx, cy, arena, &a)) {
            const int32_t w = a.w;
            const int32_t h = a.h;
            // A window of seven rows does not fit, so the middle of the frame is used.
            if (h <= 6) {
                p[14].y = ylo + 1 + (h >> 1);
            } else {
                // At most the 12 middle columns, c1 excluded: w = 40 gives columns 14 to 25. With
                // 7 rows the luma sum is at most 84 * 255 = 21420, which fits in 16 bits.
                const int32_t c0 = Max(0, (w >> 1) - 6);
                const int32_t c1 = w <= (w >> 1) + 6 ? w - 1 : (w >> 1) + 6;
                const int32_t n = h - 6;
                int16_t* S1 = static_cast<int16_t*>(JORVATH_vfAllocMem(2 * n, arena));
                int16_t* S2 = static_cast<int16_t*>(JORVATH_vfAllocMem(2 * n, arena));
                if (S1 != nullptr && S2 != nullptr) {
                    int32_t min1 = 32767, max1 = 0, min2 = 32767, max2 = 0;
                    for (int32_t k = 0; k < n; ++k) {
                        int64_t s1 = 0, s2 = 0;
                        for (int32_t r = k; r < k + 7; ++r)
                            for (int32_t c = c0; c < c1; ++c) {
                                s1 += a.votes[r * w + c];
                                // The added ones map the gradient frame back to the larger luma
                                // plane.
                                s2 += a.A[(r + 1) * a.strip.columns + c + 1];
                            }
                        S1[k] = Wrap16(s1);
                        S2[k] = Wrap16(s2);
                        min1 = Min(min1, S1[k]), max1 = Max(max1, S1[k]);
                        min2 = Min(min2, S2[k]), max2 = Max(max2, S2[k]);
                    }
                    int32_t best = -32767;
                    int32_t bestK = 0;
                    for (int32_t k = 0; k < n; ++k) {
                        // Scales both sums to 0..999 over the rows searched, so they can be
                        // weighed against each other. The added 1 prevents a division by zero when
                        // the windows are equal.
                        const int32_t n1 = 1000 * (S1[k] - min1) / Max(1, max1 + 1 - min1);
                        const int32_t n2 = 1000 * (S2[k] - min2) / Max(1, max2 + 1 - min2);
                        // Darkness outweighs edge votes: 900 and 100 score about 200, while 990
                        // and 600 score about -123.
                        const int32_t score = static_cast<int32_t>(0.3 * n1 - 0.7 * n2);
                        // The strict comparison keeps the upper window on a tie.
                        if (score > best) best = score, bestK = k;
                    }
                    // Back to image rows: 1 for the gradient border and 3 to the middle of the
                    // window. ylo = 245 and bestK = 10 give 259.
                    p[14].y = ylo + 1 + bestK + 3;
                }
            }
        } else {
            // A failed analysis is not an error here; the middle of the search rows stands in for
            // the chin.
            p[14].y = Min(Max((ylo + yhi) / 2, 0), height - 1);
        }
    }
    // The cheek passes need this space again, so nothing from the chin analysis may be used after
    // this.
    JORVATH_vfRewindMemManager(arena);
    // The chin accounts for four tenths of the remaining progress and the cheeks for three each:
    // base = 20 reports 52, 76 and 100.
    if (report(base + 4 * (100 - base) / 10)) {
        JORVATH_vfDestroyMemManager(&arena);
        return kVmjbCancelled;
    }

    for (int32_t side = 0; side < 2 && cheeks && result == kVmjbOk; ++side) {
        const bool isLeft = side == 0;
        const int32_t* range = isLeft ? left : right;
        // At most 25 rows around Yc, the height assumed when the arena was sized.
        const int32_t y0 = Max(0, Yc - 12);
        const int32_t y1 = Min(height - 1, Yc + 12);
        const int32_t rect[4] = {range[0], y0, range[1], y1};
        Analysis a{};
        // The vote centre in the gradient frame; 2 is the border for k = 2.
        const int32_t cx = Max(0, Xc - range[0] - 2);
        const int32_t cy = Max(0, Yv - y0 - 2);
        int32_t x = 0;
        int32_t candidates[10];
        int32_t count = 0;
        const bool analysed = Analyse(heap, data, width, height, bits, format, rect, 2, true, cx, cy, arena, &a);
        // Without an analysis, w is still the width the frame would have had, because the fallback
        // position below depends on it.
        const int32_t w = analysed ? a.w : Max(range[1] - range[0] + 1 - 4, 0);
        if (analysed && w > 12) {
            const int32_t h = a.h;
            const int32_t ns = w - 12;
            int16_t* score = static_cast<int16_t*>(JORVATH_vfAllocMem(2 * ns, arena));
            if (score != nullptr) {
                int32_t G = 0;
                for (int32_t s = 0; s < ns; ++s) {
                    int64_t sum = 0;
                    for (int32_t m = 0; m < 13; ++m) {
                        // Sums votes along a slanted band, five rows thick, that descends towards
                        // the chin. With h = 21 on the left, m = 0..6 is centred on rows 0, 3, 6,
                        // 10, 13, 16, 20, and larger m falls below the frame and adds nothing. The
                        // right side mirrors this.
                        const int32_t r = (isLeft ? m : 12 - m) * (h - 1) / 6;
                        for (int32_t row = Max(0, r - 2); row <= Min(r + 2, h - 1); ++row) sum += a.votes[row * w + s + m];
                    }
                    score[s] = Wrap16(sum);
                    G = Max(G, score[s]);
                }
                // With practically no votes there are no candidates, and the geometric fallback
                // applies.
                if (G > 1) {
                    if (!isLeft) {
                        // Scans outwards from the mouth, as the left branch does in the other
                        // direction, so candidates[0] is the innermost on both sides. The
                        // weighting and the search region below rely on this order.
                        for (int32_t s = 0; s < ns && count < 10; ++s) {
                            // A candidate needs more than 60 percent of the best score. The scan
                            // then climbs to the local peak: with G = 100 and scores 50, 70, 90,
                            // 80, it starts at 1 and stops at 2. Adding 6 gives the middle of the
                            // 13 columns.
                            if (score[s] * 5 <= 3 * G) continue;
                            while (s + 1 < ns && score[s + 1] >= score[s]) ++s;
                            candidates[count++] = s + 6;
                            // Skips the peak's shoulder while it stays above half of G, for at
                            // most a fifth of the positions, so one broad peak does not yield
                            // several candidates.
                            const int32_t top = s;
                            while (s + 1 < ns && score[s + 1] > (G >> 1) && s + 1 - top < (w - 12) / 5) ++s;
                            ++s;
                        }
                    } else {
                        for (int32_t s = ns - 1; s >= 0 && count < 10; --s) {
                            if (!(score[s] > 0.6 * G)) continue;
                            while (s - 1 >= 0 && score[s - 1] >= score[s]) --s;
                            candidates[count++] = s + 6;
                            const int32_t top = s;
                            while (s - 1 >= 0 && score[s - 1] > 0.5 * G && top - (s - 1) < 0.2 * (w - 12)) --s;
                            --s;
                        }
                    }
                }
            }
        }
        // From the gradient frame to image columns, border included.
        for (int32_t i = 0; i < count; ++i) candidates[i] += range[0] + 2;
        // Used when there is no candidate: a third of the frame in from the outer edge on either
        // side.
        x = range[0] + 2 + (isLeft ? w / 3 : 2 * w / 3);
        if (count == 1) {
            x = candidates[0];
        } else if (count > 1 && (format == 0x701 || format == 0x501 || format == 0x502)) {
            // The curve test reads the image as RGB, so for these formats the candidate nearest
            // the centre column is taken instead.
            x = candidates[0];
            for (int32_t i = 1; i < count; ++i) {
                if (abs(candidates[i] - Xc) < abs(x - Xc)) x = candidates[i];
            }
        } else if (count > 1) {
            // Curve test: the candidate best joined to the chin by a power curve along image edges.
            const int32_t last = candidates[count - 1];
            // Spans from the outermost candidate to the chin point with a margin of 9 pixels, so
            // the other candidates lie inside too.
            int32_t r[4] = {isLeft ? last - 9 : p[14].x - 9, Yc - 9, isLeft ? p[14].x + 9 : last + 9, p[14].y + 9};
            r[0] = Max(r[0], 0), r[1] = Max(r[1], 0), r[2] = Min(r[2], width - 1), r[3] = Min(r[3], height - 1);
            x = candidates[0];
            if (r[2] >= r[0] && r[3] >= r[1]) {
                const int32_t rw = r[2] - r[0] + 1;
                const int32_t rh = r[3] - r[1] + 1;
                // Tall regions are reduced to 50 rows, which limits the curve length: 90 by 120
                // pixels become 37 by 50.
                const double s = rh > 50 ? 50.0 / rh : 1.0;
                const int32_t sw = Max(1, static_cast<int32_t>(rw * s));
                const int32_t sh = rh > 50 ? 50 : rh;
                const int64_t cap = 4LL * (3 * rw + 4) * rh + 4LL * (3 * sw + 4) * sh + 8192;
                VfMemManager* second = JORVATH_vfCreateMemManager(static_cast<int32_t>(cap), memory);
                if (second == nullptr) {
                    // Leaves the loop before this side's point is written; the main arena is still
                    // released after the loop.
                    result = kVmjbNoMemory;
                    break;
                }
                VmjbStrip region{};
                // 24-bit work pixels are read as they are; others are converted first.
                const bool copied = bits == 24 ? CopyRegion24(data, width, height, r, second, &region)
                                               : vfCropRgbToYCrCb24(data, width, height, bits, r, second, &region);
                // If the copy or the image fails, scaled is null and x stays at the innermost
                // candidate.
                VfImage* scaled = copied ? vfCreateImage(sw, sh, kVfDepth8U, 3, second) : nullptr;
                if (scaled != nullptr) {
                    VfImage src;
                    vfInitImageHeader(&src, region.columns, region.rows, kVfDepth8U, 3, region.data);
                    src.widthStep = region.step;
                    vfResize(memory, &src, scaled, 0);
                    JORVATH_vfSmooth(memory, scaled, scaled, kVfBlur, 9, 9);
                    // The chin point in scaled region coordinates, the common start of the curves.
                    const int32_t ccx = static_cast<int32_t>((p[14].x - r[0]) * s);
                    const int32_t ccy = static_cast<int32_t>((p[14].y - r[1]) * s);
                    const Curve curve = {scaled->data, scaled->width, scaled->height, scaled->widthStep};
                    double bestQ = -2147483648.0;
                    bool chosen = false;
                    for (int32_t i = 0; i < count; ++i) {
                        const int32_t dx = static_cast<int32_t>((candidates[i] - r[0]) * s + 0.5 - ccx);
                        const int32_t dy = static_cast<int32_t>((Yc - r[1]) * s + 0.5 - ccy);
                        const int32_t n = (dx < 0 ? -dx : dx) + 1;
                        if (n - 2 <= 0) continue;  // no curve between the chin and this candidate
                        // Favours inner candidates with 1.06, 1.04 and 1.02. From the fourth on
                        // the weight is 0, so such a candidate can win only if the first three
                        // were all skipped for lack of a curve.
                        const double weight = i < 3 ? 1.0 + (3 - i) * 0.02 : 0.0;
                        // Divided by the number of inner curve points, so a long curve does not
                        // win by length alone.
                        const double q = static_cast<double>(curve.Score(ccx, ccy, dx, dy, !isLeft)) / (n - 2) * weight;
                        if (q > bestQ) bestQ = q, x = candidates[i], chosen = true;
                    }
                    if (!chosen) x = candidates[0];
                }
                // The image was allocated from second, so it is released before that arena is
                // destroyed.
                vfReleaseImage(&scaled, memory);
                JORVATH_vfDestroyMemManager(&second);
            }
        }
        p[isLeft ? 12 : 13] = {Min(Max(x, 0), width - 1), Yc};
        // Has to happen before the other side is analysed, since the arena holds one window at a
        // time.
        JORVATH_vfRewindMemManager(arena);
        // Setting result ends the loop through its condition, so the arena is released in the one
        // place below.
        if (report(base + (isLeft ? 7 : 10) * (100 - base) / 10)) {
            result = kVmjbCancelled;
        }
    }
    JORVATH_vfDestroyMemManager(&arena);
    return result;
}

}  // namespace pexlin_features
