// Face masks: region extraction or colour growth from start pixels into the skin mask, reduced images, the
// face cut-out, the region walk, smoothing, and the start pixel and colour statistics helpers.
#include "ql31_face_mask.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "ql31_block_kernels.h"
#include "ql31_colour.h"
#include "ql31_flood.h"
#include "ql31_memory.h"
#include "ql31_plane.h"
#include "ql31_sample.h"
#include "skin_shared_frame.h"
#include "vdk.h"

namespace pexlin_skin {

namespace {

// The grid in GrowFace steps by a sixteenth of the face rounded up and leaves out two steps at the
// left and right, which gives at most 12 columns by 16 rows, or 192 samples. This limit therefore
// leaves room to spare; a finer grid would have to raise it too.
constexpr int32_t kMaxSamples = 256;

// No bounds check: the caller keeps x and y inside the mask. The row offset is widened before the
// multiplication so that large masks do not overflow 32 bits.
inline uint8_t* MaskAt(const QL31_MASK& m, int32_t x, int32_t y) {
    return m.data + static_cast<ptrdiff_t>(y) * m.pitch + x;
}
inline int64_t Sq(int64_t v) { return v * v; }

// Whether a word of 8 mask pixels from p is all zero.
inline bool ZeroWord(const uint8_t* p) {
    // Copying through memcpy allows the word to start at any address, as the scans step one byte
    // at a time between words.
    uint64_t w;
    memcpy(&w, p, sizeof(w));
    return w == 0;
}

// Bound (right and bottom exclusive) of the non-zero pixels of m inside r; false when there are none.
bool NonZeroBound(const QL31_MASK& m, const __tag_rect& r, __tag_rect* out) {
    // The bound starts inverted, left at r.right and top at r.bottom, so that min and max take
    // over at the first hit. If no row holds a non-zero pixel, t stays at or below b's start and
    // the test after the loop reports an empty result.
    int32_t l = r.right, t = r.bottom, rt = r.left, b = r.top;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t* row = MaskAt(m, 0, y);
        int32_t x = r.left;
        while (x < r.right) {
            // The word test needs 8 pixels left inside r; nearer to the right edge the scan goes
            // on pixel by pixel, so that pixels beyond r do not count.
            if (x + 8 <= r.right && ZeroWord(row + x)) {
                x += 8;
            } else if (row[x] == 0) {
                ++x;
            } else {
                break;
            }
        }
        // Past this line row[x] is non-zero, so the backward scan from the right edge below stops
        // at x at the latest and needs no check of its own.
        if (x == r.right) continue;
        int32_t e = r.right;
        while (row[e - 1] == 0) --e;
        l = std::min(l, x);
        rt = std::max(rt, e);
        t = std::min(t, y);
        b = y + 1;
    }
    if (t >= b) return false;
    *out = {l, t, rt, b};
    return true;
}

// Y, U, V of a packed YUV pixel.
struct Yuv {
    int32_t y, u, v;
};
inline Yuv Unpack(uint32_t c) {
    return {static_cast<int32_t>((c >> 16) & 0xFF), static_cast<int32_t>((c >> 8) & 0xFF), static_cast<int32_t>(c & 0xFF)};
}
// The parts are not masked, so each must lie in 0..255; a negative or larger value would spill
// into its neighbours. The means and the rounded averages built from bytes keep to that range.
inline uint32_t Pack(int32_t y, int32_t u, int32_t v) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(u) << 8) | static_cast<uint32_t>(v);
}

bool IsRgbFamily(uint32_t f) { return f == QL31_FMT_RGB888 || f == QL31_FMT_BGR888 || f == QL31_FMT_RGB565; }

// YUV of an RGB-family pixel.
uint32_t RgbPixelToYuv(const QL31_IMAGE& img, int32_t x, int32_t y) {
    // QL31ImgGetPixel serves RGB565, while the 24-bit layouts are read straight from img.data
    // without a bounds check, so x and y must lie inside the image. Both ways end in R << 16 | G
    // << 8 | B, the order QL31RGB2YUV takes.
    uint32_t rgb;
    if (img.format == QL31_FMT_RGB565) {
        rgb = QL31ImgGetPixel(&img, x, y);
    } else {
        const uint8_t* p = img.data + static_cast<ptrdiff_t>(y) * img.pitch[0] + 3 * x;
        rgb = img.format == QL31_FMT_BGR888 ? Pack(p[2], p[1], p[0]) : Pack(p[0], p[1], p[2]);
    }
    int32_t yuv = 0;
    QL31RGB2YUV(static_cast<int32_t>(rgb), &yuv);
    return static_cast<uint32_t>(yuv);
}

// Planes of a planar YUV image: luma, two chroma planes with their steps inside a row and shifts.
struct PlanarYuv {
    const uint8_t* plane[3];
    int32_t pitch[3];
    int32_t step;       // bytes between chroma samples of a row
    int32_t sx, sy;     // chroma shifts
};

// Describes semi-planar and fully planar layouts in one form, so that PlanarBlockMean needs no
// case per format. Returns false and leaves p untouched for other formats, which tells the caller
// to read pixel by pixel.
bool PlanarOf(const QL31_IMAGE& img, PlanarYuv* p) {
    const uint32_t f = img.format;
    if (f == QL31_FMT_YUV420LP || f == QL31_FMT_YUV420VU || f == QL31_FMT_YUV422LP) {
        const bool vu = f == QL31_FMT_YUV420VU;
        p->plane[0] = img.plane[0];
        // In the VU layout V comes first in each chroma pair, so U starts one byte in and V at
        // byte 0; the other two layouts have them the other way round. Both share one plane and
        // pitch, with a step of 2.
        p->plane[1] = img.plane[1] + (vu ? 1 : 0);
        p->plane[2] = img.plane[1] + (vu ? 0 : 1);
        p->pitch[0] = img.pitch[0];
        p->pitch[1] = p->pitch[2] = img.pitch[1];
        p->step = 2;
        p->sx = 1;
        p->sy = f == QL31_FMT_YUV422LP ? 0 : 1;
        return true;
    }
    if (f == QL31_FMT_YUV420PLANAR || f == QL31_FMT_YUV422PLANAR || f == QL31_FMT_YUV444PLANAR) {
        for (int32_t i = 0; i < 3; ++i) {
            p->plane[i] = img.plane[i];
            p->pitch[i] = img.pitch[i];
        }
        p->step = 1;
        p->sx = f == QL31_FMT_YUV444PLANAR ? 0 : 1;
        p->sy = f == QL31_FMT_YUV420PLANAR ? 1 : 0;
        return true;
    }
    return false;
}

// Block mean of a planar image: luma over the block; chroma as the mean over the block's pixels of
// their chroma samples, each sample weighted by the pixels of the block it covers (so odd factors
// and a factor of 1 on subsampled chroma are exact).
uint32_t PlanarBlockMean(const PlanarYuv& p, int32_t x0, int32_t y0, int32_t fx, int32_t fy) {
    // A 32-bit sum holds blocks of up to about 16.8 million pixels of value 255, far above a usual
    // reduction factor.
    uint32_t sy = 0;
    for (int32_t y = y0; y < y0 + fy; ++y) {
        const uint8_t* row = p.plane[0] + static_cast<ptrdiff_t>(y) * p.pitch[0];
        for (int32_t x = x0; x < x0 + fx; ++x) sy += row[x];
    }
    uint32_t su = 0, sv = 0;
    // First and last chroma sample touched by the block, both inclusive. With a shift of 0 they
    // are simply the block's own first and last pixel.
    const int32_t cx0 = x0 >> p.sx, cx1 = (x0 + fx - 1) >> p.sx, cy0 = y0 >> p.sy, cy1 = (y0 + fy - 1) >> p.sy;
    // Pixels of [a, a + n) covered by sample c of a chroma axis with shift k.
    auto cover = [](int32_t c, int32_t k, int32_t a, int32_t n) {
        // Example with shift 1 and pixels 3, 4, 5 (a = 3, n = 3): sample 1 spans pixels 2 and 3
        // and gets min(4, 6) - max(2, 3) = 1, sample 2 spans 4 and 5 and gets min(6, 6) - max(4,
        // 3) = 2. The weights add up to n.
        return static_cast<uint32_t>(std::min((c + 1) << k, a + n) - std::max(c << k, a));
    };
    for (int32_t cy = cy0; cy <= cy1; ++cy) {
        const uint8_t* u = p.plane[1] + static_cast<ptrdiff_t>(cy) * p.pitch[1];
        const uint8_t* v = p.plane[2] + static_cast<ptrdiff_t>(cy) * p.pitch[2];
        const uint32_t wy = cover(cy, p.sy, y0, fy);
        for (int32_t cx = cx0; cx <= cx1; ++cx) {
            const uint32_t w = wy * cover(cx, p.sx, x0, fx);
            su += w * u[cx * p.step];
            sv += w * v[cx * p.step];
        }
    }
    // The chroma weights of a block sum to fx * fy, so luma and chroma share one divisor. The
    // division truncates.
    const uint32_t n = static_cast<uint32_t>(fx) * static_cast<uint32_t>(fy);
    return Pack(static_cast<int32_t>(sy / n), static_cast<int32_t>(su / n), static_cast<int32_t>(sv / n));
}

// Plain mean for layouts read through QL31ImgGetPixel, whose result is taken as packed YUV.
// RGB-family images must not come here: their channels would be averaged as if they were Y, U and
// V.
uint32_t PixelBlockMean(const QL31_IMAGE& img, int32_t x0, int32_t y0, int32_t fx, int32_t fy) {
    uint32_t s[3] = {0, 0, 0};
    for (int32_t y = y0; y < y0 + fy; ++y) {
        for (int32_t x = x0; x < x0 + fx; ++x) {
            const Yuv c = Unpack(QL31ImgGetPixel(&img, x, y));
            s[0] += static_cast<uint32_t>(c.y);
            s[1] += static_cast<uint32_t>(c.u);
            s[2] += static_cast<uint32_t>(c.v);
        }
    }
    const uint32_t n = static_cast<uint32_t>(fx) * static_cast<uint32_t>(fy);
    return Pack(static_cast<int32_t>(s[0] / n), static_cast<int32_t>(s[1] / n), static_cast<int32_t>(s[2] / n));
}

// Frees what one region-extraction call copied.
struct RegionCopies {
    // Members are declared with empty defaults, so a return at any point of FaceMaskByRegion lets
    // the destructor release exactly what had been set up until then.
    explicit RegionCopies(MMemMgr m) : mgr(m) {}
    MMemMgr mgr;
    __tag_rect* rects = nullptr;
    int32_t* rolls = nullptr;
    VDK_POINTSET* sets = nullptr;
    int32_t setCount = 0;
    QL31_IMAGE reduced{};
    QL31_IMAGE bgr{};
    ~RegionCopies() {
        if (sets != nullptr) {
            // The point arrays go before the array of sets that holds their pointers. setCount is
            // set once that array has been zeroed, so entries not yet filled hold null here rather
            // than leftover memory.
            for (int32_t i = 0; i < setCount; ++i) QL31JMemFree(mgr, sets[i].points);
        }
        QL31JMemFree(mgr, sets);
        QL31JMemFree(mgr, rolls);
        QL31JMemFree(mgr, rects);
        QL31ImgRelease(mgr, &reduced);
        QL31ImgRelease(mgr, &bgr);
    }
};

// Hands the image, faces and mask to the VDK region extraction. YUYV and VU images go in at full
// size with the caller's coordinates; other formats are first turned into a BGR image of the
// mask's size, and rectangles and points are divided by sx and sy to match. Both the faces and
// their points are copied, so the caller's data stays unchanged.
int32_t FaceMaskByRegion(MMemMgr mgr, VDK_CONTEXT* region, const QL31_IMAGE* image, const QL31_FACES* faces,
                         int32_t sx, int32_t sy, QL31_MASK* mask) {
    // QL31ImgChunky2Plannar takes the image struct by pointer, so it is given a local copy and the
    // caller's const struct keeps its fields.
    QL31_IMAGE img = *image;
    if (QL31ImgChunky2Plannar(&img) != VQL_OK) return VQL_ERR_FORMAT;
    RegionCopies c(mgr);
    const int32_t n = faces->count;
    VDK_IMAGE vimg = {};
    bool reduced = false;
    if (img.format == QL31_FMT_YUYV) {
        vimg.format = VDK_FMT_YUYV;
        vimg.plane[0] = img.plane[0] != nullptr ? img.plane[0] : img.data;
        vimg.pitch[0] = img.pitch[0];
    } else if (img.format == QL31_FMT_YUV420VU) {
        vimg.format = VDK_FMT_NV21;
        vimg.plane[0] = img.plane[0];
        vimg.plane[1] = img.plane[1];
        vimg.pitch[0] = img.pitch[0];
        vimg.pitch[1] = img.pitch[1];
    } else if (faces->frame != nullptr) {
        // With a shared frame the reduced BGR image comes from there. The pointer is not stored in
        // c, as the destructor would otherwise release an image this call did not create.
        const QL31_IMAGE* bgr = nullptr;
        const int32_t res = QL31FrameReducedBgr(faces->frame, img, sx, sy, mask->width, mask->height, &bgr);
        if (res != VQL_OK) return res;
        vimg.format = VDK_FMT_BGR888;
        vimg.plane[0] = bgr->data;
        vimg.pitch[0] = bgr->pitch[0];
        reduced = true;
    } else {
        // Without a shared frame the reduction goes by way of packed YUV, because QL31ReduceImage
        // writes no BGR; the conversion then runs at the small size.
        int32_t res = QL31ImgCreate(mgr, &c.reduced, QL31_FMT_YUV, mask->width, mask->height);
        if (res == VQL_OK) res = QL31ReduceImage(&img, &c.reduced, sx, sy);
        if (res == VQL_OK) res = QL31ImgCreate(mgr, &c.bgr, QL31_FMT_BGR888, mask->width, mask->height);
        if (res != VQL_OK) return res;
        QL31YUVIMG2BGR(c.reduced.data, c.reduced.pitch[0], c.bgr.data, c.bgr.pitch[0], mask->width, mask->height);
        vimg.format = VDK_FMT_BGR888;
        vimg.plane[0] = c.bgr.data;
        vimg.pitch[0] = c.bgr.pitch[0];
        reduced = true;
    }
    // Size and coordinates have to change together: the reduced image has the mask's size and
    // divided coordinates, the full image its own size and a divisor of 1.
    vimg.width = reduced ? mask->width : img.width;
    vimg.height = reduced ? mask->height : img.height;
    const int32_t dx = reduced ? sx : 1, dy = reduced ? sy : 1;
    c.rects = static_cast<__tag_rect*>(QL31JMemAlloc(mgr, n * static_cast<int32_t>(sizeof(__tag_rect))));
    if (c.rects == nullptr) return VQL_ERR_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        const __tag_rect& r = faces->rects[i];
        c.rects[i] = {r.left / dx, r.top / dy, r.right / dx, r.bottom / dy};
    }
    if (faces->angles != nullptr) {
        c.rolls = static_cast<int32_t*>(QL31JMemAlloc(mgr, n * static_cast<int32_t>(sizeof(int32_t))));
        if (c.rolls == nullptr) return VQL_ERR_NOMEM;
        QL31JMemCpy(c.rolls, faces->angles, n * static_cast<int32_t>(sizeof(int32_t)));
    }
    if (faces->sets != nullptr) {
        const int32_t bytes = n * static_cast<int32_t>(sizeof(VDK_POINTSET));
        c.sets = static_cast<VDK_POINTSET*>(QL31JMemAlloc(mgr, bytes));
        if (c.sets == nullptr) return VQL_ERR_NOMEM;
        // Zeroed before setCount is set, so that a failed allocation further down leaves null
        // pointers for the destructor. Sets without points also keep a count of 0 this way.
        QL31JMemSet(c.sets, 0, bytes);
        c.setCount = n;
        for (int32_t i = 0; i < n; ++i) {
            // The caller's own points with their real count (region extraction reads 16 or 95).
            const VQL_POINTSET& set = faces->sets[i];
            if (set.count <= 0 || set.points == nullptr) continue;
            c.sets[i].points =
                static_cast<PexPoint*>(QL31JMemAlloc(mgr, set.count * static_cast<int32_t>(sizeof(PexPoint))));
            if (c.sets[i].points == nullptr) return VQL_ERR_NOMEM;
            for (int32_t k = 0; k < set.count; ++k) {
                // Points come in as x, y pairs in one flat array: point k sits at 2k and 2k + 1.
                // The division truncates toward zero, as for the rectangles.
                c.sets[i].points[k] = {set.points[2 * k] / dx, set.points[2 * k + 1] / dy};
            }
            c.sets[i].count = set.count;
        }
    }
    VDK_FACEINFO vfaces = {c.rects, c.rolls, c.sets, n};
    VDK_MASK vmask = {mask->data, mask->pitch, mask->width, mask->height};
    int32_t res;
    // A context passed in stays the caller's and is not released here. Without one, a context is
    // made for this single image and released before returning.
    if (region != nullptr) {
        res = VDK_Video_Dravik(region, &vimg, &vfaces, &vmask);
    } else {
        VDK_CONTEXT* still = nullptr;
        res = VDK_Create(mgr, &still);
        if (res == VDK_OK) res = VDK_Image_Dravik(still, &vimg, &vfaces, &vmask);
        VDK_Release(still);
    }
    // The bound is set to the whole mask on success and left as it was on failure, so a caller
    // must look at the result before using it.
    if (res == VDK_OK) {
        mask->left = mask->top = 0;
        mask->right = mask->width;
        mask->bottom = mask->height;
    }
    return res;
}

// One colour sample of a face crop.
struct Sample {
    int16_t x, y;
    uint32_t colour;
    int32_t distance;
};

// Weighted squared distance: V counts 4 times, U twice and luma a thirty-second, so that light and
// shade on one skin tone matter little. For differences of 16 in Y, 4 in U and 3 in V it is 8 + 32
// + 36 = 76. GrowFace uses the same weights for its opacity.
inline int32_t ColourDistance(uint32_t a, uint32_t mean) {
    const Yuv c = Unpack(a), m = Unpack(mean);
    return 2 * (c.u - m.u) * (c.u - m.u) + (((c.y - m.y) * (c.y - m.y)) >> 5) + 4 * (c.v - m.v) * (c.v - m.v);
}

// Sorts by distance to the mean (the first of equal distances first), keeps nine tenths, then the
// samples up to the last within 512 and the bright ones after it. k > 0 also drops, after the
// cut, samples closer than k times the number already kept. Returns the new count.
int32_t FilterSamples(Sample* s, int32_t n, uint32_t mean, int32_t k) {
    if (n <= 0) return 0;
    for (int32_t i = 0; i < n; ++i) s[i].distance = ColourDistance(s[i].colour, mean);
    // Selection sort, quadratic in n, which suits the few hundred samples of a grid. The cuts
    // below rely on ascending distances.
    for (int32_t i = 0; i < n; ++i) {
        int32_t best = i;
        for (int32_t j = i + 1; j < n; ++j) {
            if (s[j].distance < s[best].distance) best = j;
        }
        std::swap(s[i], s[best]);
    }
    // Drops the farthest tenth, rounded up: 10 samples keep 9, and a single one gives 0. The first
    // sample still survives in that case, because the result below is at least w + 1 = 1.
    int32_t kept = n * 9 / 10;
    if (k > 0) {
        int32_t m = 0;
        for (int32_t i = 0; i < kept; ++i) {
            // Thins out samples that lie close to the mean. With k = 5 and distances 0, 3, 10, 12
            // the tests are 0 >= 0, 3 >= 5, 10 >= 5 and 12 >= 10, so 0, 10 and 12 remain. The
            // write position m does not pass i, which makes the in-place copy work.
            if (static_cast<int64_t>(s[i].distance) >= static_cast<int64_t>(k) * m) s[m++] = s[i];
        }
        kept = m;
    }
    // w is the index of the last sample within 512. It stays 0 when none is, so the nearest sample
    // is kept however far it lies from the mean.
    int32_t w = 0;
    for (int32_t i = 0; i < kept; ++i) {
        if (s[i].distance <= 512) w = i;
    }
    int32_t out = w + 1;
    for (int32_t i = w + 1; i < kept; ++i) {
        // Beyond the limit just samples with luma above 240 stay, which keeps highlights as start
        // colours although their distance is large.
        if (Unpack(s[i].colour).y > 240) s[out++] = s[i];
    }
    return out;
}

// Exclusion map of one face: eyes, mouth and everything outside the nose ellipse, in the face's
// reduced crop coordinates. Only the real 95- and 16-point layouts have one.
struct Exclusion {
    int32_t x0 = 0, y0 = 0, w = 0, h = 0;
    uint8_t* map = nullptr;
    bool Excluded(int32_t x, int32_t y) const {
        // Pixels outside the map, and faces without a map, are not excluded. The map covers just
        // the bound of the face's points, so samples beyond it pass.
        return map != nullptr && x >= x0 && y >= y0 && x < x0 + w && y < y0 + h &&
               map[static_cast<ptrdiff_t>(y - y0) * w + (x - x0)] != 0;
    }
};

struct Pt {
    int32_t x, y;
};

// Fills the upright bound of the points, not their outline, clipped to the map. The right and
// bottom limits are exclusive, so the column at maxX and the row at maxY stay clear. Needs at
// least one point and an allocated map.
void FillBox(Exclusion& e, const Pt* pts, int32_t n) {
    int32_t minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
    for (int32_t i = 1; i < n; ++i) {
        minX = std::min(minX, pts[i].x);
        maxX = std::max(maxX, pts[i].x);
        minY = std::min(minY, pts[i].y);
        maxY = std::max(maxY, pts[i].y);
    }
    for (int32_t y = std::max(minY, e.y0); y < std::min(maxY, e.y0 + e.h); ++y) {
        for (int32_t x = std::max(minX, e.x0); x < std::min(maxX, e.x0 + e.w); ++x) {
            e.map[static_cast<ptrdiff_t>(y - e.y0) * e.w + (x - e.x0)] = 255;
        }
    }
}

// 0 or -201; no map when the face has no usable layout.
int32_t BuildExclusion(MMemMgr mgr, const Pt* p, int32_t count, Exclusion* e) {
    // Other counts leave map at null, and Excluded then lets everything through.
    if (count != 95 && count != 16) return VQL_OK;
    int32_t minX = p[0].x, maxX = p[0].x, minY = p[0].y, maxY = p[0].y;
    for (int32_t i = 1; i < count; ++i) {
        minX = std::min(minX, p[i].x);
        maxX = std::max(maxX, p[i].x);
        minY = std::min(minY, p[i].y);
        maxY = std::max(maxY, p[i].y);
    }
    // Computed in 64 bits because the allocator takes a 32-bit size; points spread too far apart
    // end as a memory error instead of a wrapped size.
    const int64_t area = (static_cast<int64_t>(maxX) - minX + 1) * (static_cast<int64_t>(maxY) - minY + 1);
    if (area > 0x7FFFFFFF) return VQL_ERR_NOMEM;
    e->x0 = minX;
    e->y0 = minY;
    e->w = maxX - minX + 1;
    e->h = maxY - minY + 1;
    // The map belongs to the GrowthWork that holds this Exclusion and is freed by its destructor,
    // also when a later step of GrowFace fails.
    e->map = static_cast<uint8_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(area)));
    if (e->map == nullptr) return VQL_ERR_NOMEM;
    QL31JMemSet(e->map, 0, static_cast<int32_t>(area));
    Pt nose, cheekA, cheekB;
    if (count == 95) {
        const Pt left[4] = {p[39], p[42], p[45], p[48]}, right[4] = {p[51], p[54], p[57], p[60]};
        const Pt mouth[4] = {p[75], p[78], p[81], p[84]};
        FillBox(*e, left, 4);
        FillBox(*e, right, 4);
        FillBox(*e, mouth, 4);
        nose = {(p[67].x + p[70].x) / 2, (p[67].y + p[70].y) / 2};
        cheekA = p[3];
        cheekB = p[15];
    } else {
        static const int32_t kCorners[2][2] = {{0, 3}, {4, 7}};
        for (const auto& pair : kCorners) {
            const Pt a = p[pair[0]], b = p[pair[1]];
            const Pt m = {(a.x + b.x) / 2, (a.y + b.y) / 2};
            // Two corners give no height, so two points are added at right angles to the line
            // between them, a quarter of its length to either side of the middle. Corners (10, 20)
            // and (30, 20) add (20, 15) and (20, 25), and the box fills columns 10 to 29 and rows
            // 15 to 24. A tilted pair tilts the offsets with it.
            const Pt box[4] = {a, b, {m.x + (b.y - a.y) / 4, m.y + (a.x - b.x) / 4},
                               {m.x + (a.y - b.y) / 4, m.y + (b.x - a.x) / 4}};
            FillBox(*e, box, 4);
        }
        const Pt mouth[4] = {p[8], p[9], p[10], p[11]};
        FillBox(*e, mouth, 4);
        nose = p[15];
        cheekA = p[12];
        cheekB = p[13];
    }
    // Squared distance from the nose point to the nearer of the two cheek points. With a turned
    // head the nearer side limits the ellipse, so it does not reach past the face there.
    const int64_t z = std::min(Sq(cheekA.x - nose.x) + Sq(cheekA.y - nose.y), Sq(cheekB.x - nose.x) + Sq(cheekB.y - nose.y));
    const int64_t zb = z * 3 / 2;
    // With both cheek points on the nose point there is no ellipse to divide by, and just the
    // boxes stay marked.
    if (z > 0) {
        int64_t h, ky, kx;
        // True for z of 2 and more. At z = 1 the product 3 / 2 truncates to 1, and the other
        // branch takes over.
        if (z < zb) {
            h = zb << 8;
            ky = 256;
            kx = h / z;
        } else {
            h = z << 8;
            ky = h / zb;
            kx = 256;
        }
        for (int32_t y = 0; y < e->h; ++y) {
            for (int32_t x = 0; x < e->w; ++x) {
                const int64_t dy = nose.y - (y + e->y0), dx = x + e->x0 - nose.x;
                // The ellipse reaches sqrt(z) sideways and sqrt(1.5 z) up and down. For z = 400,
                // zb is 600, h is 153600, ky is 256 and kx is 384: dx = 20 gives 153600 and stays,
                // dx = 21 gives 169344 and is excluded; dy = 24 stays and dy = 25 is excluded.
                if (ky * dy * dy + kx * dx * dx > h) e->map[static_cast<ptrdiff_t>(y) * e->w + x] = 255;
            }
        }
    }
    return VQL_OK;
}

// Work buffers of one face of the growth from start pixels.
struct GrowthWork {
    explicit GrowthWork(MMemMgr m) : mgr(m) {}
    MMemMgr mgr;
    QL31_IMAGE crop{};
    Pt* points = nullptr;
    Exclusion exclusion;
    uint8_t* visited = nullptr;
    int32_t* stack = nullptr;
    ~GrowthWork() {
        QL31ImgRelease(mgr, &crop);
        QL31JMemFree(mgr, points);
        QL31JMemFree(mgr, exclusion.map);
        QL31JMemFree(mgr, visited);
        QL31JMemFree(mgr, stack);
    }
};

// One face of the growth from start pixels; 0, -201 or -1001.
int32_t GrowFace(MMemMgr mgr, const QL31_IMAGE& image, const QL31_FACES& faces, int32_t i, int32_t sx, int32_t sy,
               QL31_MASK* mask) {
    // Works in three stages: reduce the area around the face to a crop on the mask's grid, collect
    // skin-coloured samples from the middle of the face and filter them, then flood outward from
    // each remaining sample into the mask. The crop's pixel (x, y) corresponds to mask pixel (mx0
    // + x, my0 + y) throughout.
    const __tag_rect r0 = faces.rects[i];
    const int32_t a = faces.angles != nullptr ? faces.angles[i] : 0;
    const int32_t fw = r0.right - r0.left, fh = r0.bottom - r0.top;
    int32_t gx, gy;
    // The larger margin follows the long axis of the head: top and bottom for an upright face,
    // left and right for one turned by 90 or 270. An upright 160 by 160 face gets 20 pixels at the
    // sides and 50 above and below.
    if (a == 90 || a == 270) {
        gx = fw * 10 / 32;
        gy = fh / 8;
    } else {
        gx = fw / 8;
        gy = fh * 10 / 32;
    }
    const int64_t gl = static_cast<int64_t>(r0.left) - gx, gt = static_cast<int64_t>(r0.top) - gy;
    const int64_t gr = static_cast<int64_t>(r0.right) + gx, gb = static_cast<int64_t>(r0.bottom) + gy;
    // The crop has to begin and end on whole reduction blocks, or its pixels would sit between
    // mask pixels. The start is rounded up and the end down: with sx = 4, a left edge of 13
    // becomes 16 and a right edge of 50 becomes 48, giving mask column 4 and 8 columns.
    const int64_t cl = gl < 0 ? 0 : (gl + sx - 1) / sx * sx, ct = gt < 0 ? 0 : (gt + sy - 1) / sy * sy;
    const int64_t cr = std::min<int64_t>(gr, image.width) / sx * sx, cb = std::min<int64_t>(gb, image.height) / sy * sy;
    const int32_t mx0 = static_cast<int32_t>(cl / sx), my0 = static_cast<int32_t>(ct / sy);
    // Also limited by what the mask has left from mx0, so that growth within the crop stays inside
    // the mask's width; ch does the same for the height.
    const int32_t cw = static_cast<int32_t>(std::min<int64_t>((cr - cl) / sx, mask->width - mx0));
    const int32_t ch = static_cast<int32_t>(std::min<int64_t>((cb - ct) / sy, mask->height - my0));
    if (cw <= 0 || ch <= 0) return VQL_OK;
    GrowthWork f(mgr);
    int32_t res = QL31ImgCreate(mgr, &f.crop, QL31_FMT_YUV, cw, ch);
    if (res != VQL_OK) return res;
    QL31_IMAGE from = image;
    res = QL31ImgOffset(&from, static_cast<int32_t>(cl), static_cast<int32_t>(ct));
    if (res != VQL_OK) return res;
    // The view is narrowed to the crop's exact source area after the offset, since its old width
    // and height would reach past the image from the new origin.
    from.width = cw * sx;
    from.height = ch * sy;
    res = QL31ReduceImage(&from, &f.crop, sx, sy);
    if (res != VQL_OK) return res;
    auto toCrop = [&](int32_t x, int32_t y) {
        return Pt{static_cast<int32_t>((x - cl) / sx), static_cast<int32_t>((y - ct) / sy)};
    };
    const Pt lt = toCrop(r0.left, r0.top), rb = toCrop(r0.right, r0.bottom);
    const __tag_rect r = {lt.x, lt.y, rb.x, rb.y};
    // Rounded up, so the grid has at most 16 steps along each side; a face of 100 pixels steps by
    // 7.
    const int32_t stepX = (r.right - r.left + 15) / 16, stepY = (r.bottom - r.top + 15) / 16;
    const Pt ctr = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    const int64_t rx = static_cast<int64_t>(r.right) - 2 * stepX - ctr.x, ry = static_cast<int64_t>(r.bottom) - ctr.y;
    // A face too small for the sample ellipse leaves the mask as it is and is not an error. The
    // check also keeps the divisions by rx and ry below away from zero.
    if (rx < 1 || ry < 1 || stepX < 1 || stepY < 1) return VQL_OK;
    const uint8_t* pix = f.crop.data;
    const int32_t pitch = f.crop.pitch[0];
    auto colourAt = [&](int32_t x, int32_t y) {
        const uint8_t* p = pix + static_cast<ptrdiff_t>(y) * pitch + 3 * x;
        return Pack(p[0], p[1], p[2]);
    };
    // Samples of the grid inside the face ellipse.
    Sample samples[kMaxSamples];
    int32_t n = 0;
    // Ellipse test in 30-bit fixed point without a division per sample. For rx = 20 the weight is
    // 2684354: an offset of 20 gives 1073741600, just within 2^30, and 21 gives 1183800114, which
    // is outside.
    const int64_t one = int64_t{1} << 30, wy = one / (ry * ry), wx = one / (rx * rx);
    for (int32_t y = r.top; y < r.bottom; y += stepY) {
        for (int32_t x = r.left + 2 * stepX; x < r.right - 2 * stepX; x += stepX) {
            if (Sq(y - ctr.y) * wy + Sq(x - ctr.x) * wx > one) continue;
            if (x < 0 || y < 0 || x >= cw || y >= ch || n >= kMaxSamples) continue;
            const uint32_t c = colourAt(x, y);
            const Yuv v = Unpack(c);
            if (!QL31IsSkinColour(v.y, v.u, v.v)) continue;
            samples[n++] = {static_cast<int16_t>(x), static_cast<int16_t>(y), c, 0};
        }
    }
    // No skin colour in the face ends the call with an error, unlike a face whose samples are all
    // excluded by its points further down, which returns VQL_OK.
    if (n == 0) return VQL_ERR_NO_SKIN;
    int64_t sum[3] = {0, 0, 0};
    int32_t dark = 0;
    // The first pass averages samples with luma below 220. If there are none, dark is still 0 and
    // the second pass takes them all; as n is above 0 here, the divisions below have a non-zero
    // divisor.
    for (int32_t pass = 0; pass < 2 && dark == 0; ++pass) {
        for (int32_t k = 0; k < n; ++k) {
            const Yuv v = Unpack(samples[k].colour);
            if (pass == 0 && v.y >= 220) continue;
            sum[0] += v.y;
            sum[1] += v.u;
            sum[2] += v.v;
            ++dark;
        }
    }
    const uint32_t mean = Pack(static_cast<int32_t>(sum[0] / dark), static_cast<int32_t>(sum[1] / dark),
                               static_cast<int32_t>(sum[2] / dark));
    // Exclusion by the face's own points.
    if (faces.sets != nullptr && faces.sets[i].points != nullptr) {
        const VQL_POINTSET& set = faces.sets[i];
        if (set.count == 95 || set.count == 16) {
            f.points = static_cast<Pt*>(QL31JMemAlloc(mgr, set.count * static_cast<int32_t>(sizeof(Pt))));
            if (f.points == nullptr) return VQL_ERR_NOMEM;
            // The points must be in the same crop coordinates as the samples before BuildExclusion
            // compares them.
            for (int32_t k = 0; k < set.count; ++k) f.points[k] = toCrop(set.points[2 * k], set.points[2 * k + 1]);
            res = BuildExclusion(mgr, f.points, set.count, &f.exclusion);
            if (res != VQL_OK) return res;
            int32_t m = 0;
            for (int32_t k = 0; k < n; ++k) {
                if (!f.exclusion.Excluded(samples[k].x, samples[k].y)) samples[m++] = samples[k];
            }
            n = m;
        }
    }
    if (n == 0) return VQL_OK;
    // The mean was formed before the exclusion, so samples dropped by it still took part in the
    // mean that distances are measured from.
    n = FilterSamples(samples, n, mean, 0);
    // Growth ellipse.
    const int64_t ex = static_cast<int64_t>(r.right) - ctr.x, ey = static_cast<int64_t>(r.bottom) - ctr.y;
    // A and B are the squared half axes of the area growth may fill. The axis along the head is
    // stretched by sqrt(2) to take in forehead and chin: vertical for an upright face, horizontal
    // when the angle is nearer to 90 or 270.
    int64_t A = Sq(ex), B = 2 * Sq(ey);
    const int32_t deg = a;
    if ((deg >= 46 && deg <= 135) || (deg >= 226 && deg <= 315)) {
        A = 2 * Sq(ex);
        B = Sq(ey);
    }
    // Scales both axes so that the smaller weight is 64 and the test needs no division. With ex =
    // 20 and ey = 30, A is 400, B is 1800, T is 115200 and gwx is 288: x offsets up to 19 and y
    // offsets up to 42 pass.
    int64_t T, gwx, gwy;
    if (B < A) {
        T = 64 * A;
        gwx = 64;
        gwy = 64 * A / B;
    } else {
        T = 64 * B;
        gwx = 64 * B / A;
        gwy = 64;
    }
    const int32_t cells = cw * ch;
    f.visited = static_cast<uint8_t*>(QL31JMemAlloc(mgr, cells));
    f.stack = static_cast<int32_t*>(QL31JMemAlloc(mgr, cells * static_cast<int32_t>(sizeof(int32_t))));
    if (f.visited == nullptr || f.stack == nullptr) return VQL_ERR_NOMEM;
    // A start value above 1 forces the first clearing, as the new buffer's content is not known.
    int32_t lastVisited = 2;
    for (int32_t k = 0; k < n; ++k) {
        // Clearing is skipped after a walk that visited at most its start pixel. Such a mark may
        // stay: the walk stopped there because the mask was above 219 or the pixel lay outside the
        // ellipse, and as mask values do not fall, later walks would stop at it as well.
        if (lastVisited > 1) QL31JMemSet(f.visited, 0, cells);
        lastVisited = 0;
        const Yuv seed = Unpack(samples[k].colour);
        int32_t top = 0;
        f.stack[top++] = samples[k].y * cw + samples[k].x;
        while (top > 0) {
            const int32_t idx = f.stack[--top];
            // Pixels are marked when taken off the stack, not when pushed, so one pixel can be
            // waiting several times; this check drops the repeats.
            if (f.visited[idx] != 0) continue;
            f.visited[idx] = 1;
            ++lastVisited;
            const int32_t x = idx % cw, y = idx / cw;
            uint8_t* m = MaskAt(*mask, mx0 + x, my0 + y);
            // Pixels already this opaque, from an earlier sample or another face, are left alone,
            // and the walk does not continue through them.
            if (*m > 219) continue;
            if (Sq(x - ctr.x) * gwx + Sq(y - ctr.y) * gwy >= T) continue;
            const Yuv c = Unpack(colourAt(x, y));
            // Opacity falls with the colour distance to the start sample. Differences of 16 in Y,
            // 4 in U and 3 in V give 255 - 8 - 36 - 32 = 179.
            const int32_t o = 255 - (((c.y - seed.y) * (c.y - seed.y)) >> 5) - 4 * (c.v - seed.v) * (c.v - seed.v) -
                              2 * (c.u - seed.u) * (c.u - seed.u);
            // Stops at faint matches, and where the mask already holds a higher value. Overlapping
            // walks and faces therefore leave the highest opacity found, not the last one.
            if (o <= 63 || o < *m) continue;
            *m = static_cast<uint8_t>(o);
            // Up to four neighbours follow, so pushing stops while there might not be room for all
            // of them. The pixel itself has been written by then.
            if (top >= cells - 4) continue;
            if (x > 0 && f.visited[idx - 1] == 0) f.stack[top++] = idx - 1;
            if (x + 1 < cw && f.visited[idx + 1] == 0) f.stack[top++] = idx + 1;
            if (y > 0 && f.visited[idx - cw] == 0) f.stack[top++] = idx - cw;
            if (y + 1 < ch && f.visited[idx + cw] == 0) f.stack[top++] = idx + cw;
        }
    }
    return VQL_OK;
}

}  // namespace

int32_t QL31FaceMaskFromFaceRectEx(MMemMgr mgr, VDK_CONTEXT* region, const QL31_IMAGE* image,
                                   const QL31_FACES* faces, int32_t scaleX, int32_t scaleY, QL31_MASK* mask,
                                   int32_t useRegion) {
    if (image == nullptr || faces == nullptr || mask == nullptr || mask->data == nullptr) return VQL_ERR_NULL;
    if (scaleX < 1 || scaleY < 1 || (faces->count > 0 && faces->rects == nullptr)) return VQL_ERR_NULL;
    // The two ways treat the mask differently: growth from samples clears it first, while region
    // extraction hands it to VDK as it is.
    if (useRegion != 0) return FaceMaskByRegion(mgr, region, image, faces, scaleX, scaleY, mask);
    return QL31FaceMaskFromSkinSeeds(mgr, image, faces, scaleX, scaleY, mask);
}

int32_t QL31FaceMaskFromSkinSeeds(MMemMgr mgr, const QL31_IMAGE* image, const QL31_FACES* faces, int32_t scaleX,
                                  int32_t scaleY, QL31_MASK* mask) {
    if (image == nullptr || faces == nullptr || mask == nullptr || mask->data == nullptr) return VQL_ERR_NULL;
    if (scaleX < 1 || scaleY < 1) return VQL_ERR_NULL;
    // Cleared once, before the loop, because GrowFace reads the values already there and keeps the
    // higher one where faces overlap.
    QL31MaskSet(mask, 0);
    mask->left = mask->top = 0;
    mask->right = mask->width;
    mask->bottom = mask->height;
    QL31_IMAGE img = *image;
    if (QL31ImgChunky2Plannar(&img) != VQL_OK) return VQL_ERR_FORMAT;
    for (int32_t i = 0; i < faces->count; ++i) {
        const int32_t res = GrowFace(mgr, img, *faces, i, scaleX, scaleY, mask);
        // Stops at the first face that fails, including one without skin colour. Earlier faces
        // remain in the mask, and later ones are not tried.
        if (res != VQL_OK) return res;
    }
    return VQL_OK;
}

// Reduces by fx and fy into packed YUV, or into YUYV when the source is YUYV too. Planar and other
// YUV layouts give the mean of each block, while RGB-family sources take just the block's top-left
// pixel, which saves a colour conversion per source pixel.
int32_t QL31ReduceImage(const QL31_IMAGE* src, QL31_IMAGE* dst, int32_t fx, int32_t fy) {
    if (src == nullptr || dst == nullptr || fx < 1 || fy < 1) return VQL_ERR_NULL;
    QL31_IMAGE s = *src;
    if (QL31ImgChunky2Plannar(&s) != VQL_OK) return VQL_ERR_FORMAT;
    uint8_t* out = dst->plane[0] != nullptr ? dst->plane[0] : dst->data;
    if (out == nullptr) return VQL_ERR_NULL;
    const bool yuyv = s.format == QL31_FMT_YUYV && dst->format == QL31_FMT_YUYV;
    if (!yuyv && dst->format != QL31_FMT_YUV) return VQL_ERR_FORMAT;
    // Incomplete blocks at the right and bottom are left out, and destination pixels beyond W and
    // H are not written. A source 103 wide with fx = 4 gives 25 columns.
    const int32_t W = std::min(dst->width, s.width / fx), H = std::min(dst->height, s.height / fy);
    const int32_t pitch = dst->pitch[0];
    if (yuyv && fx == 1 && fy == 1) {
        // With factors of 1 the rows can be copied as they are, two bytes per pixel.
        QL31JImgMemCpy(out, pitch, s.data, s.pitch[0], 2 * W, H);
        return VQL_OK;
    }
    PlanarYuv planar{};
    const bool isPlanar = PlanarOf(s, &planar);
    const bool rgb = IsRgbFamily(s.format);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = out + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t x = 0; x < W; ++x) {
            uint32_t c;
            if (isPlanar) {
                c = PlanarBlockMean(planar, x * fx, y * fy, fx, fy);
            } else if (rgb) {
                c = RgbPixelToYuv(s, x * fx, y * fy);
            } else {
                c = PixelBlockMean(s, x * fx, y * fy, fx, fy);
            }
            const Yuv v = Unpack(c);
            if (yuyv) {
                // Pairs Y0 U Y1 V: chroma of the left pixel's U and the right pixel's V.
                row[2 * x] = static_cast<uint8_t>(v.y);
                // An even column stores U and an odd one V, so the two pixels of a pair share
                // chroma taken from two neighbouring blocks.
                row[2 * x + 1] = static_cast<uint8_t>((x & 1) == 0 ? v.u : v.v);
            } else {
                row[3 * x] = static_cast<uint8_t>(v.y);
                row[3 * x + 1] = static_cast<uint8_t>(v.u);
                row[3 * x + 2] = static_cast<uint8_t>(v.v);
            }
        }
    }
    return VQL_OK;
}

// Moves the connected areas of src that touch the middle of the face into dst. Start pixels must
// lie in a central ellipse half the face's size, but the walk from them may run over the whole
// mask. Moved pixels become 0 in src, so src and dst must be different masks.
int32_t QL31MoveFaceMask(MMemMgr mgr, QL31_MASK* src, QL31_MASK* dst, const __tag_rect* rect) {
    if (src == nullptr || dst == nullptr || rect == nullptr || src->data == nullptr || dst->data == nullptr) {
        return VQL_ERR_NULL;
    }
    if (src->width != dst->width || src->height != dst->height) return VQL_ERR_SIZE;
    const __tag_rect r = *rect;
    const Pt ctr = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    QL31MaskSet(dst, 0);
    // An empty bound at the face centre, which is what the caller finds when nothing is moved.
    dst->left = dst->right = ctr.x;
    dst->top = dst->bottom = ctr.y;
    const int64_t e = Sq((static_cast<int64_t>(r.right) - r.left) / 4), g = Sq((static_cast<int64_t>(r.bottom) - r.top) / 4);
    // A face under 4 mask pixels wide or high has no ellipse.
    if (e == 0 || g == 0) return VQL_ERR_EMPTY_FACE_MASK;
    // Same scaling as in GrowFace, with half axes of a quarter of the face's sides. A face of 80
    // by 100 has e = 400 and g = 625, so T is 160000, wx is 400 and wy is 256; offsets up to 19
    // across and 24 down lie inside.
    const int64_t T = 256 * std::max(e, g), wx = T / e, wy = T / g;
    const int32_t W = src->width, H = src->height;
    const int32_t cap = static_cast<int32_t>(static_cast<int64_t>(W) * H / 4);
    int32_t* stack = nullptr;
    bool empty = true;
    for (int32_t y = std::max(0, r.top); y < std::min(H, r.bottom); ++y) {
        for (int32_t x = std::max(0, r.left); x < std::min(W, r.right); ++x) {
            if (Sq(x - ctr.x) * wx + Sq(y - ctr.y) * wy >= T || *MaskAt(*src, x, y) == 0) continue;
            // Allocated at the first start pixel found, so that a face without one costs no
            // memory, then reused for further areas.
            if (stack == nullptr) {
                stack = static_cast<int32_t*>(QL31JMemAlloc(mgr, std::max(1, cap) * static_cast<int32_t>(sizeof(int32_t))));
                if (stack == nullptr) return VQL_ERR_NOMEM;
            }
            // The walk needs no map of visited pixels: a moved pixel reads as 0 in src, so neither
            // the walk nor the scan around it takes it a second time.
            const __tag_rect box = QL31Flood(
                stack, cap, W, {0, 0, W, H}, x, y, [&](int32_t px, int32_t py) { return *MaskAt(*src, px, py) != 0; },
                [&](int32_t px, int32_t py) {
                    uint8_t* s = MaskAt(*src, px, py);
                    *MaskAt(*dst, px, py) = *s;
                    *s = 0;
                });
            // The box from the walk includes its last column and row, while mask bounds exclude
            // theirs; hence the + 1 below.
            const int32_t x0 = box.left, x1 = box.right, y0 = box.top, y1 = box.bottom;
            if (empty) {
                dst->left = x0;
                dst->top = y0;
                dst->right = x1 + 1;
                dst->bottom = y1 + 1;
                empty = false;
            } else {
                dst->left = std::min(dst->left, x0);
                dst->top = std::min(dst->top, y0);
                dst->right = std::max(dst->right, x1 + 1);
                dst->bottom = std::max(dst->bottom, y1 + 1);
            }
        }
    }
    QL31JMemFree(mgr, stack);
    return empty ? VQL_ERR_EMPTY_FACE_MASK : VQL_OK;
}

// Copies one connected area per call into dst and returns its pixel count. The lowest bit of a src
// pixel marks it as taken, so start values must be even, and an odd pixel is passed over. Callers
// repeat the call with the same startRow until it returns 0, which also stands for bad arguments
// or lack of memory, and then remove the marks with QL31ClearMaskFlag.
int32_t QL31CatchEachConnectedMask(MMemMgr mgr, QL31_MASK* src, QL31_MASK* dst, int32_t* startRow, int32_t* sum) {
    if (src == nullptr || dst == nullptr || startRow == nullptr || src->data == nullptr || dst->data == nullptr) return 0;
    if (dst->width < src->width || dst->height < src->height) return 0;
    int32_t fx = -1, fy = -1;
    // Starts again at the row where the last area began rather than the one after, since that row
    // can hold the start of another area.
    for (int32_t y = std::max(*startRow, src->top); y < src->bottom && fx < 0; ++y) {
        const uint8_t* row = MaskAt(*src, 0, y);
        for (int32_t x = src->left; x < src->right; ++x) {
            while (x + 8 <= src->right && ZeroWord(row + x)) x += 8;
            // The skip over zero words can end exactly at the right edge, where row[x] is no
            // longer part of the bound.
            if (x >= src->right) break;
            if (row[x] != 0 && (row[x] & 1) == 0) {
                fx = x;
                fy = y;
                break;
            }
        }
    }
    if (fx < 0) return 0;
    // The walk may leave the bound by up to 4 pixels, so that an area is not cut right at its
    // edge. QL31ClearMaskFlag uses the same margin and has to change with this one.
    const int32_t gl = std::max(0, src->left - 4), gt = std::max(0, src->top - 4);
    const int32_t gr = std::min(src->width, src->right + 4), gb = std::min(src->height, src->bottom + 4);
    const int64_t cap64 = (static_cast<int64_t>(src->right - src->left) + 8) * (static_cast<int64_t>(src->bottom - src->top) + 8);
    // Keeps cap * 4 bytes within a signed 32-bit size: 0x1FFFFFFF * 4 is 0x7FFFFFFC.
    if (cap64 > 0x1FFFFFFF) return 0;
    const int32_t cap = static_cast<int32_t>(cap64);
    int32_t* stack = static_cast<int32_t*>(QL31JMemAlloc(mgr, cap * static_cast<int32_t>(sizeof(int32_t))));
    if (stack == nullptr) return 0;
    QL31MaskSet(dst, 0);
    int32_t count = 0;
    int64_t total = 0;
    const __tag_rect box = QL31Flood(
        stack, cap, src->width, {gl, gt, gr, gb}, fx, fy,
        [&](int32_t x, int32_t y) {
            const uint8_t v = *MaskAt(*src, x, y);
            return v != 0 && (v & 1) == 0;
        },
        [&](int32_t x, int32_t y) {
            uint8_t* s = MaskAt(*src, x, y);
            *MaskAt(*dst, x, y) = *s;
            // The sum is taken before the mark is set, and the copy in dst is unmarked too, so the
            // lowest bit affects neither.
            total += *s;
            *s |= 1;
            ++count;
        });
    const int32_t x0 = box.left, x1 = box.right, y0 = box.top, y1 = box.bottom;
    QL31JMemFree(mgr, stack);
    // The bound is cut back to that of src. Pixels reached in the margin were still copied,
    // counted and summed.
    dst->left = std::max(x0, src->left);
    dst->top = std::max(y0, src->top);
    dst->right = std::min(x1 + 1, src->right);
    dst->bottom = std::min(y1 + 1, src->bottom);
    *startRow = fy;
    // Summed in 64 bits and capped, so a very large area gives the highest int32_t instead of a
    // wrapped value.
    if (sum != nullptr) *sum = static_cast<int32_t>(std::min<int64_t>(total, 0x7FFFFFFF));
    return count;
}

// Removes the marks left by QL31CatchEachConnectedMask, over the bound plus the margin its walk
// can reach. The bound must not have shrunk in between, or marks outside it would remain.
void QL31ClearMaskFlag(QL31_MASK* mask) {
    if (mask == nullptr || mask->data == nullptr) return;
    const int32_t l = std::max(0, mask->left - 4), t = std::max(0, mask->top - 4);
    const int32_t r = std::min(mask->width, mask->right + 4), b = std::min(mask->height, mask->bottom + 4);
    for (int32_t y = t; y < b; ++y) {
        uint8_t* row = MaskAt(*mask, 0, y);
        for (int32_t x = l; x < r; ++x) row[x] = static_cast<uint8_t>(row[x] & 0xFE);
    }
}

int32_t QL31SmoothMask(MMemMgr mgr, const QL31_MASK* src, QL31_MASK* dst, int32_t window) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) return VQL_ERR_NULL;
    if (src != dst) {
        const int32_t res = QL31MaskCpy(src, dst);
        if (res != VQL_OK) return res;
    }
    // Smoothing spreads values outward, so the bound grows by half a window on each side and is
    // then trimmed to the mask.
    __tag_rect r = {dst->left - window / 2, dst->top - window / 2, dst->right + window / 2, dst->bottom + window / 2};
    QL31RectTrim(&r, 0, 0, dst->width, dst->height);
    dst->left = r.left;
    dst->top = r.top;
    dst->right = r.right;
    dst->bottom = r.bottom;
    if (r.right <= r.left || r.bottom <= r.top) return VQL_OK;
    // A pixel's window holds only zeros (and it stays 0) unless it lies within window - 1 of a non-zero
    // pixel: the block shrinks to the non-zero pixels' bound with margins so wide that the pixels along
    // its new edges see only zeros, which keeps every result as over the whole block.
    __tag_rect nz;
    if (!NonZeroBound(*dst, r, &nz)) return VQL_OK;
    const int32_t d = window;
    __tag_rect b = r;
    if (d > 0) {
        b = {std::max(r.left, nz.left - d + 1), std::max(r.top, nz.top - d + 1), std::min(r.right, nz.right + d),
             std::min(r.bottom, nz.bottom + d)};
        // Smoothing needs a block wider and higher than the window: a cut at an edge of r grows
        // back (by more zeros) toward the other side.
        if (b.right - b.left <= d) {
            // Example with r from 0 to 100, a window of 8 and one non-zero column at 99: the cut
            // gives 92 to 100, just 8 wide, so left moves to 100 - 8 - 1 = 91 and the block is 9
            // wide.
            b.left = std::max(r.left, b.right - d - 1);
            b.right = std::min(r.right, b.left + d + 1);
        }
        if (b.bottom - b.top <= d) {
            b.top = std::max(r.top, b.bottom - d - 1);
            b.bottom = std::min(r.bottom, b.top + d + 1);
        }
    }
    uint8_t* p = MaskAt(*dst, b.left, b.top);
    // Source and destination are the same block, so the smoothing is done in place.
    return QL31SmoothBlock(mgr, p, dst->pitch, kQL31SampleU8, p, dst->pitch, kQL31SampleU8, b.right - b.left,
                           b.bottom - b.top, window);
}

// Fills three cumulative histograms of 256 entries, R, then G, then B, from the middle half of the
// rectangle in both directions. Entry i counts the samples with a value up to i, so the last entry
// of each holds the number of samples.
int32_t QL31GetTheRGBHisto(MMemMgr mgr, const QL31_IMAGE* image, const __tag_rect* rect, int32_t out[768]) {
    (void)mgr;
    if (image == nullptr || rect == nullptr || out == nullptr) return VQL_ERR_NULL;
    QL31_IMAGE img = *image;
    const int32_t res = QL31ImgChunky2Plannar(&img);
    if (res != VQL_OK) return res;
    const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
    for (int32_t i = 0; i < 768; ++i) out[i] = 0;
    if (w <= 0 || h <= 0) return VQL_OK;
    const int32_t sw = std::min(w, 128), sh = std::min(h, 128);
    // Step in 1/256 pixel, so at most 128 positions per side are spread over a larger rectangle.
    // For w = 200 it is 400: i runs from 32 to 95 and reaches columns 50 to 148. Up to 128 pixels
    // the step is exactly one pixel.
    const int64_t stepX = w > 128 ? static_cast<int64_t>(w) * 256 / 128 : 256;
    const int64_t stepY = h > 128 ? static_cast<int64_t>(h) * 256 / 128 : 256;
    const bool rgb = IsRgbFamily(img.format);
    for (int32_t j = sh / 4; j < sh - sh / 4; ++j) {
        const int32_t y = rect->top + static_cast<int32_t>((j * stepY) >> 8);
        for (int32_t i = sw / 4; i < sw - sw / 4; ++i) {
            const int32_t x = rect->left + static_cast<int32_t>((i * stepX) >> 8);
            // RGB sources also go through YUV and back, so their counts carry the same rounding as
            // those of YUV sources. The rectangle is not clipped here, and RgbPixelToYuv reads
            // 24-bit pixels unchecked, so the sampled part must lie inside the image.
            const uint32_t yuv = rgb ? RgbPixelToYuv(img, x, y) : QL31ImgGetPixel(&img, x, y);
            int32_t c = 0;
            QL31YUV2RGB(static_cast<int32_t>(yuv), &c);
            ++out[(c >> 16) & 0xFF];
            ++out[256 + ((c >> 8) & 0xFF)];
            ++out[512 + (c & 0xFF)];
        }
    }
    for (int32_t k = 0; k < 3; ++k) {
        for (int32_t i = 1; i < 256; ++i) out[256 * k + i] += out[256 * k + i - 1];
    }
    return VQL_OK;
}

// Collects skin-coloured start pixels on a grid inside the ellipse of the rectangle, which is
// first narrowed by inset grid steps per side. The count in seeds is the capacity on entry and the
// number found on return, so it must be set again before a second call.
int32_t QL31GenerateSeeds(const QL31_IMAGE* image, const __tag_rect* rect, QL31_SEED_LIST* seeds, int32_t inset) {
    if (image == nullptr || rect == nullptr || seeds == nullptr) return VQL_ERR_NULL;
    QL31_IMAGE img = *image;
    const int32_t res = QL31ImgChunky2Plannar(&img);
    if (res != VQL_OK) return res;
    const int32_t capacity = seeds->count;
    seeds->count = 0;
    const int32_t sx = (rect->right - rect->left + 15) / 16, sy = (rect->bottom - rect->top + 15) / 16;
    const int32_t x0 = rect->left + inset * sx, x1 = rect->right - inset * sx;
    const int32_t y0 = rect->top + inset * sy, y1 = std::min(rect->bottom - inset * sy, img.height - 1);
    const Pt ctr = {(x0 + x1) / 2, (y0 + y1) / 2};
    const int64_t rx = x1 - ctr.x, ry = y1 - ctr.y;
    if (sx < 1 || sy < 1 || rx < 1 || ry < 1) return VQL_ERR_NO_SKIN;
    const int64_t one = int64_t{1} << 30, wy = one / (ry * ry), wx = one / (rx * rx);
    const bool rgb = IsRgbFamily(img.format);
    for (int32_t y = y0; y < y1; y += sy) {
        for (int32_t x = x0; x < x1; x += sx) {
            if (Sq(y - ctr.y) * wy + Sq(x - ctr.x) * wx > one) continue;
            // The average below reads from 2 pixels before to 1 pixel after the position, so
            // positions near the edge are left out. Seeds beyond the capacity are dropped without
            // an error.
            if (x <= 1 || y <= 1 || x >= img.width - 2 || y >= img.height - 2 || seeds->count >= capacity) continue;
            int32_t s[3] = {0, 0, 0};
            for (int32_t dy = -2; dy < 2; ++dy) {
                for (int32_t dx = -2; dx < 2; ++dx) {
                    uint32_t c = QL31ImgGetPixel(&img, x + dx, y + dy);
                    if (rgb) c = RgbPixelToYuv(img, x + dx, y + dy);
                    const Yuv v = Unpack(c);
                    s[0] += v.y;
                    s[1] += v.u;
                    s[2] += v.v;
                }
            }
            // Rounded mean of the 4 by 4 block: 16 values, with 8 added before the shift. This
            // evens out noise, so the skin test does not hang on a single pixel.
            const Yuv m = {(s[0] + 8) >> 4, (s[1] + 8) >> 4, (s[2] + 8) >> 4};
            if (!QL31IsSkinColour(m.y, m.u, m.v)) continue;
            const int32_t k = seeds->count++;
            seeds->x[k] = static_cast<int16_t>(x);
            seeds->y[k] = static_cast<int16_t>(y);
            seeds->colour[k] = Pack(m.y, m.u, m.v);
        }
    }
    return seeds->count == 0 ? VQL_ERR_NO_SKIN : VQL_OK;
}

// Applies FilterSamples to a seed list. The seeds come back sorted by distance to mean, and a list
// that is not empty keeps at least one. If memory runs out the list is unchanged.
int32_t QL31FilterSeeds(MMemMgr mgr, uint32_t mean, QL31_SEED_LIST* seeds, int32_t k) {
    if (seeds == nullptr) return VQL_ERR_NULL;
    const int32_t n = seeds->count;
    if (n <= 0) return VQL_OK;
    Sample* s = static_cast<Sample*>(QL31JMemAlloc(mgr, n * static_cast<int32_t>(sizeof(Sample))));
    if (s == nullptr) return VQL_ERR_NOMEM;
    for (int32_t i = 0; i < n; ++i) s[i] = {seeds->x[i], seeds->y[i], seeds->colour[i], 0};
    const int32_t m = FilterSamples(s, n, mean, k);
    for (int32_t i = 0; i < m; ++i) {
        seeds->x[i] = s[i].x;
        seeds->y[i] = s[i].y;
        seeds->colour[i] = s[i].colour;
    }
    seeds->count = m;
    QL31JMemFree(mgr, s);
    return VQL_OK;
}

// Typical colour of a list: the median of Y, and for U and V the most frequent of 64 bins. Returns
// 0 for an empty list or when memory runs out.
uint32_t QL31MidColor(MMemMgr mgr, const uint32_t* colours, int32_t count) {
    if (colours == nullptr || count <= 0) return 0;
    uint8_t* ys = static_cast<uint8_t*>(QL31JMemAlloc(mgr, count));
    if (ys == nullptr) return 0;
    int32_t binsU[64] = {}, binsV[64] = {};
    for (int32_t i = 0; i < count; ++i) {
        const Yuv c = Unpack(colours[i]);
        ys[i] = static_cast<uint8_t>(c.y);
        ++binsU[c.u >> 2];
        ++binsV[c.v >> 2];
    }
    // QL31FindMidian reorders its input, which is why it is given a copy of the luma values; kind
    // 16 stands for bytes.
    const int32_t y = QL31FindMidian(ys, count, 16);
    QL31JMemFree(mgr, ys);
    int32_t bu = 0, bv = 0;
    for (int32_t i = 1; i < 64; ++i) {
        // A strict comparison, so the lower bin wins a tie.
        if (binsU[i] > binsU[bu]) bu = i;
        if (binsV[i] > binsV[bv]) bv = i;
    }
    // The middle of a bin stands for its four values: U = 117 falls into bin 29 and comes back as
    // 118.
    return Pack(y, bu * 4 + 2, bv * 4 + 2);
}

namespace {

template <typename T>
int32_t Quickselect(T* a, int32_t n, int32_t k) {
    // Narrows [lo, hi] around index k and partitions a in place, without sorting it fully. The
    // pivot is a value from the range, so both inner scans find a stop before they leave it. k
    // must lie in 0..n - 1.
    int32_t lo = 0, hi = n - 1;
    while (lo < hi) {
        const T pivot = a[lo + (hi - lo) / 2];
        int32_t i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) ++i;
            while (a[j] > pivot) --j;
            if (i <= j) std::swap(a[i++], a[j--]);
        }
        if (k <= j) {
            hi = j;
        } else if (k >= i) {
            lo = i;
        } else {
            // k lies between j and i, where the elements equal the pivot, so a[k] is already in
            // its final place.
            break;
        }
    }
    return static_cast<int32_t>(a[k]);
}

}  // namespace

// For an even count this is the upper of the two middle values: 4, 1, 3, 2 gives index 2 of the
// sorted order, which is 3. The array is reordered, and kind must match its element type: 16 for
// uint8_t, 32 for int16_t. Returns -1 for other kinds or an empty array.
int32_t QL31FindMidian(void* array, int32_t count, int32_t kind) {
    if (array == nullptr || count <= 0) return -1;
    if (kind == 16) return Quickselect(static_cast<uint8_t*>(array), count, count / 2);
    if (kind == 32) return Quickselect(static_cast<int16_t*>(array), count, count / 2);
    return -1;
}

int32_t QL31FindMaxIndex(const int16_t* array, int32_t count, int32_t kind) {
    if (kind != 32 || array == nullptr || count <= 0) return -1;
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i) {
        // The first of equal maxima wins, as later ones must be strictly greater.
        if (array[i] > array[best]) best = i;
    }
    return best;
}

}  // namespace pexlin_skin
