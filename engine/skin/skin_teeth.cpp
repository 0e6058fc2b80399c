// Teeth whitening: angle codes, mouth points and the pixel changes under the tooth mask.
#include "skin_teeth.h"

#include <algorithm>

#include "ql31_memory.h"
#include "skin_context.h"

using namespace pexlin_skin;

namespace {

inline uint8_t Sat(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// Rounds toward zero to a multiple of two, so 63 becomes 62 and -3 becomes -2.
inline int32_t Even(int32_t v) { return (v / 2) * 2; }

// The change of one chroma sample: its luma lift and chroma shift.
struct Lift {
    bool apply;
    // dY is added to luma; G is added to Cb and half of it is taken from Cr, which pulls a
    // yellowish sample toward neutral.
    int32_t dY, G;
};

// Weighs a sample by mask value m and strength f. With cb 100, cr 140, y 120, m 255 and f 360, k
// is 60, dY is 84 and g starts at 78, then the soft limit brings it to 42. A cb above 130 is left
// alone.
Lift LiftOf(int32_t cb, int32_t cr, int32_t y, int32_t m, int32_t f) {
    if (cb > 130) return {false, 0, 0};
    // Both branches meet at 60 for cb 100, and the ramp reaches 0 at 130, so the luma lift fades
    // out without a step at the cutoff.
    const int32_t k = cb < 100 ? 60 : 2 * (130 - cb);
    const int32_t dY = (f * m * k) >> 16;
    // For cb 129 and 130 this goes negative and Cb moves down toward 128 instead. A cr above 170
    // shifts by two more bits, a quarter of the usual change.
    int32_t g = (m * (128 - cb) * f) >> (cr > 170 ? 17 : 15);
    // Samples whose Cr is far above their luma, meaning dark and red, get a further quarter.
    if (cr - y > 47) g >>= 2;
    // Past 40 only a sixteenth of the excess counts, which limits the colour shift on very yellow
    // samples.
    if (g > 40) g = 40 + ((g - 40) >> 4);
    return {true, dY, g};
}

inline void Raise(uint8_t* y, int32_t dY) { *y = Sat(*y + dY); }

// Chroma shift; halve by an arithmetic shift or toward zero.
inline void Shift(uint8_t* cb, uint8_t* cr, int32_t g, bool arithmetic) {
    *cb = Sat(*cb + g);
    *cr = Sat(*cr - (arithmetic ? (g >> 1) : g / 2));
}

// Tooth-mask value at crop pixel (x, y), 16.16 bilinear; 0 skips the pixel.
class ToothSampler {
public:
    // cw and ch must be above zero, as they are divisors; QL31TW_ToothWhite returns early on an
    // empty crop.
    ToothSampler(const QL31_MASK& mask, int32_t cw, int32_t ch)
        : mask_(mask),
          sx_((static_cast<int64_t>(mask.width) << 16) / cw),
          sy_((static_cast<int64_t>(mask.height) << 16) / ch) {}

    int32_t At(int32_t x, int32_t y) const {
        const int64_t px = x * sx_, py = y * sy_;
        // Mask samples sit at whole positions, so the integer part picks the upper left neighbour
        // and the low 16 bits weigh the next one.
        const int32_t mx = std::min(static_cast<int32_t>(px >> 16), mask_.width - 1);
        const int32_t my = std::min(static_cast<int32_t>(py >> 16), mask_.height - 1);
        const int32_t fx = static_cast<int32_t>(px & 0xFFFF), fy = static_cast<int32_t>(py & 0xFFFF);
        const uint8_t* r0 = mask_.data + static_cast<ptrdiff_t>(my) * mask_.pitch;
        // The upper left neighbour alone decides the skip: a zero there returns 0 even when the
        // other three are set.
        if (r0[mx] == 0) return 0;
        // On the last row or column the neighbour is the sample itself, which keeps the reads
        // inside the mask.
        const uint8_t* r1 = my + 1 < mask_.height ? r0 + mask_.pitch : r0;
        const int32_t mx1 = mx + 1 < mask_.width ? mx + 1 : mx;
        // For a 64 wide mask over a 160 wide crop, sx_ is 26214; x 3 gives mx 1 and fx 13106, so
        // samples 100 and 200 blend to 119.
        const int64_t top = (((65536 - fx) * static_cast<int64_t>(r0[mx]) + fx * static_cast<int64_t>(r0[mx1])) >> 16) & 0xFF;
        const int64_t bottom = (((65536 - fx) * static_cast<int64_t>(r1[mx]) + fx * static_cast<int64_t>(r1[mx1])) >> 16) & 0xFF;
        return static_cast<int32_t>((((65536 - fy) * top + fy * bottom) >> 16) & 0xFF);
    }

private:
    // Held by reference, so the mask must outlive the sampler.
    const QL31_MASK& mask_;
    int64_t sx_, sy_;
};

// Plane 0 falls back to data when its pointer is null; the chroma planes have no such fallback.
inline uint8_t* RowOf(const QL31_IMAGE& im, int32_t plane, int32_t y) {
    return (plane == 0 && im.plane[0] == nullptr ? im.data : im.plane[plane]) + static_cast<ptrdiff_t>(y) * im.pitch[plane];
}

struct Window {
    int32_t x0, x1, y0, y1;  // columns x0 .. x1 - 1, rows y0 .. y1 - 1 of the crop
};

// One chroma sample with its lumas (up to four) and the lift applied to them.
void WhitenSample(uint8_t* cb, uint8_t* cr, uint8_t* const* lumas, int32_t n, int32_t m, int32_t f) {
    // The lift is worked out from the first luma before any byte is written, then shared by all n
    // lumas, so the order of the lumas array matters.
    const Lift l = LiftOf(*cb, *cr, *lumas[0], m, f);
    if (!l.apply) return;
    for (int32_t i = 0; i < n; ++i) Raise(lumas[i], l.dY);
    Shift(cb, cr, l.G, false);
}

// The cases differ in how many pixels share a chroma sample and where its bytes lie. The mask is
// read once per chroma sample, at its first pixel. Formats not listed are left unchanged.
void WhitenCrop(const QL31_IMAGE& im, const ToothSampler& sample, const Window& w, int32_t f) {
    const uint32_t fmt = im.format;
    switch (fmt) {
        case QL31_FMT_YUV444PLANAR:
        case QL31_FMT_YUV:
            for (int32_t y = w.y0; y < w.y1; ++y) {
                for (int32_t x = w.x0; x < w.x1; ++x) {
                    const int32_t m = sample.At(x, y);
                    if (m == 0) continue;
                    if (fmt == QL31_FMT_YUV) {
                        uint8_t* p = RowOf(im, 0, y) + 3 * static_cast<ptrdiff_t>(x);
                        uint8_t* luma[1] = {p};
                        WhitenSample(p + 1, p + 2, luma, 1, m, f);
                    } else {
                        uint8_t* luma[1] = {RowOf(im, 0, y) + x};
                        WhitenSample(RowOf(im, 1, y) + x, RowOf(im, 2, y) + x, luma, 1, m, f);
                    }
                }
            }
            return;
        case QL31_FMT_YUV422PLANAR:
        case QL31_FMT_YUV422LP:
        case QL31_FMT_Y1VY0U:
            for (int32_t y = w.y0; y < w.y1; ++y) {
                for (int32_t x = w.x0; x < w.x1; x += 2) {
                    const int32_t m = sample.At(x, y);
                    if (m == 0) continue;
                    if (fmt == QL31_FMT_Y1VY0U) {
                        uint8_t* g = RowOf(im, 0, y) + 2 * static_cast<ptrdiff_t>(x);
                        // Byte 2 comes first because it is the luma that WhitenSample tests
                        // against Cr.
                        uint8_t* luma[2] = {g + 2, g};
                        WhitenSample(g + 3, g + 1, luma, 2, m, f);
                        continue;
                    }
                    uint8_t* luma[2] = {RowOf(im, 0, y) + x, RowOf(im, 0, y) + x + 1};
                    if (fmt == QL31_FMT_YUV422PLANAR) {
                        WhitenSample(RowOf(im, 1, y) + x / 2, RowOf(im, 2, y) + x / 2, luma, 2, m, f);
                    } else {
                        // Two pixels share one two-byte Cb, Cr pair, so the even x is also the
                        // byte offset of the pair.
                        WhitenSample(RowOf(im, 1, y) + x, RowOf(im, 1, y) + x + 1, luma, 2, m, f);
                    }
                }
            }
            return;
        case QL31_FMT_YUV420PLANAR:
        case QL31_FMT_YUV420LP:
        case QL31_FMT_YUV420VU:
            // The y + 1 test demands a full pair of rows; a single row left at the end is not
            // touched.
            for (int32_t y = w.y0; y + 1 < w.y1; y += 2) {
                for (int32_t x = w.x0; x < w.x1; x += 2) {
                    const int32_t m = sample.At(x, y);
                    if (m == 0) continue;
                    uint8_t* r0 = RowOf(im, 0, y) + x;
                    uint8_t* r1 = RowOf(im, 0, y + 1) + x;
                    uint8_t* luma[4] = {r0, r0 + 1, r1, r1 + 1};
                    uint8_t* c = RowOf(im, 1, y / 2);
                    if (fmt == QL31_FMT_YUV420PLANAR) {
                        WhitenSample(c + x / 2, RowOf(im, 2, y / 2) + x / 2, luma, 4, m, f);
                    } else if (fmt == QL31_FMT_YUV420LP) {
                        WhitenSample(c + x, c + x + 1, luma, 4, m, f);
                    } else {
                        WhitenSample(c + x + 1, c + x, luma, 4, m, f);
                    }
                }
            }
            return;
        case QL31_FMT_YUYV:
            // The upper word decides for both rows; the lower word keeps its own chroma.
            for (int32_t y = w.y0; y + 1 < w.y1; y += 2) {
                for (int32_t x = w.x0; x < w.x1; x += 2) {
                    const int32_t m = sample.At(x, y);
                    if (m == 0) continue;
                    uint8_t* g = RowOf(im, 0, y) + 2 * static_cast<ptrdiff_t>(x);
                    uint8_t* h = RowOf(im, 0, y + 1) + 2 * static_cast<ptrdiff_t>(x);
                    // Taken once, before the loop below overwrites the bytes it was computed from.
                    const Lift l = LiftOf(g[1], g[3], g[0], m, f);
                    if (!l.apply) continue;
                    for (uint8_t* word : {g, h}) {
                        Raise(word, l.dY);
                        Raise(word + 2, l.dY);
                        // The arithmetic halving differs from WhitenSample only for negative odd
                        // shifts: -3 halves to -2 here and to -1 there.
                        Shift(word + 1, word + 3, l.G, true);
                    }
                }
            }
            return;
        default:
            return;
    }
}

}  // namespace

namespace pexlin_skin {

// Code 1 covers the 30 degrees around zero, and each table entry covers the next 30. For 90 the
// index is 75 / 30 = 2, giving code 2; 180 gives 4 and 270 gives 3.
int32_t TeethAngleCode(int32_t degrees) {
    static const int8_t kCodes[11] = {5, 6, 2, 7, 8, 4, 9, 10, 3, 11, 12};
    if (degrees < 15 || degrees > 344) return 1;
    return kCodes[(degrees - 15) / 30];
}

// Direction from the first point to the second in degrees, counter-clockwise when y grows
// downward. An offset of (10, 5) gives u 26 and 334; (-10, 5) gives u -26 and 206. Coincident
// points give 180. A tiny downward slope can return 360, which TeethAngleCode also maps to 1.
int32_t TeethRollFromCorners(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    const int64_t dy = static_cast<int64_t>(y2) - y1, dx = static_cast<int64_t>(x2) - x1;
    if (dy == 0) return dx > 0 ? 0 : 180;
    if (dx == 0) return dy > 0 ? 270 : 90;
    const float a = QL31FATAN(static_cast<float>(dy) / static_cast<float>(dx));
    const int32_t u = static_cast<int32_t>(a * 180.0f / 3.14159265f);
    if (dx > 0) return dy > 0 ? 360 - u : -u;
    return 180 - u;
}

int32_t TeethStrength(int32_t level) {
    // The factor is 3.6, so level 100 gives 360. The cap at 65536 also keeps the products in
    // LiftOf within 32 bits: 255 * 128 * 65536 just fits.
    return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(level) * 23040 / 6400, 1 << 16));
}

// Writes x, y pairs, so xy needs room for eight values. An unsupported point count returns an
// error with both outputs untouched.
int32_t TeethMouthPoints(const VQL_POINTSET& set, int32_t* xy, int32_t* count) {
    if (xy == nullptr || count == nullptr || set.points == nullptr) return VQL_ERR_NULL;
    static const int32_t k95[4] = {75, 78, 81, 84}, k16[4] = {8, 9, 10, 11}, k4[2] = {2, 3};
    const int32_t* index = nullptr;
    switch (set.count) {
        case 95: index = k95; *count = 4; break;
        case 16: index = k16; *count = 4; break;
        case 4: index = k4; *count = 2; break;
        default: return VQL_ERR_POINT_COUNT;
    }
    for (int32_t i = 0; i < *count; ++i) {
        xy[2 * i] = set.points[2 * index[i]];
        xy[2 * i + 1] = set.points[2 * index[i] + 1];
    }
    return VQL_OK;
}

int32_t QL31TW_ToothWhite(const QL31_IMAGE* image, const __tag_rect* face, const QL31_MASK* tooth, int32_t level) {
    if (image == nullptr || face == nullptr || tooth == nullptr) return VQL_ERR_NULL;
    const int32_t f = TeethStrength(level);
    // A zero or negative level, or an empty mask, counts as nothing to do and is not an error.
    if (f <= 0 || tooth->data == nullptr || tooth->width <= 0 || tooth->height <= 0) return VQL_OK;
    // The face rectangle is kept inside the image, then snapped to the layout's grid.
    const int32_t left = QL31ImgAlign(image->format, std::max(0, face->left));
    const int32_t top = Even(std::max(0, face->top));
    // Clamping comes before rounding, so an image 641 wide ends at column 640.
    const int32_t right = Even(std::min(face->right, image->width));
    const int32_t bottom = Even(std::min(face->bottom, image->height));
    if (right <= left || bottom <= top) return VQL_OK;
    // The offset is applied to a copy of the descriptor, so the caller's own image fields keep
    // their values.
    QL31_IMAGE crop = *image;
    const int32_t res = QL31ImgOffset(&crop, left, top);
    if (res != VQL_OK) return res;
    const int32_t cw = right - left, ch = bottom - top;
    // These whole-number scales only place the window; ToothSampler uses its own 16.16 ratio. A
    // crop narrower than the mask gives xr 0 and thus a right edge of 0.
    const int32_t xr = cw / tooth->width, yr = ch / tooth->height;
    const bool paired = image->format == QL31_FMT_YUYV || image->format == QL31_FMT_YUV420PLANAR ||
                        image->format == QL31_FMT_YUV420LP || image->format == QL31_FMT_YUV420VU;
    const bool lastRowOut = image->format == QL31_FMT_YUYV || image->format == QL31_FMT_Y1VY0U ||
                            image->format == QL31_FMT_YUV;
    // Rows top .. B (or B - 1 for the packed layouts, B + 1 for the 4:2:0 pairs), inside the crop.
    const int32_t b = Even(tooth->bottom * yr);
    // With tooth->bottom 21 and yr 3, b is 62. The last row is then 61 for the packed layouts, 62
    // for the planar 4:4:4 and the 4:2:2 plane layouts, and 63 for 4:2:0, which completes the pair
    // starting at 62.
    int32_t lastRow = b;
    if (lastRowOut) lastRow = b - 1;
    if (paired && image->format != QL31_FMT_YUYV) lastRow = b + 1;
    Window w = {QL31ImgAlign(image->format, tooth->left * xr), std::min(Even(tooth->right * xr), cw),
                Even(tooth->top * yr), std::min(lastRow + 1, ch)};
    if (w.x1 <= w.x0 || w.y1 <= w.y0) return VQL_OK;
    WhitenCrop(crop, ToothSampler(*tooth, cw, ch), w, f);
    return VQL_OK;
}

}  // namespace pexlin_skin

extern "C" {

// Stores the level as given, with no range check; the upper cap is applied in TeethStrength.
int32_t VQL_SetTeethWhiteningLevel(VQL_CONTEXT* context, int32_t level) {
    if (context == nullptr) return VQL_ERR_NULL;
    context->teethLevel = level;
    return VQL_OK;
}

}  // extern "C"
