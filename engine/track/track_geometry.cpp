// Search-image and frame coordinates, and the small geometric and image tests of association and
// search: candidate agreement, scan-position prefilter, overlaps, dark windows, moments, back projection.
#include <string.h>

#include "track_engine.h"

namespace pexlin_track {

namespace {

// The factor is in 1/1024 units, and adding 512 rounds to the nearest integer, with halves going
// up: 1536 (1.5) times 5 gives 8, times -5 gives -7. The product must fit 32 bits.
inline int32_t Q10(int32_t f, int32_t v) { return (f * v + 512) >> 10; }

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

inline uint32_t At(const uint16_t* table, int32_t p) { return table[p]; }

} // namespace

// Bit 1 of the quadrant number selects the right half and bit 0 the lower half, so 3 is bottom
// right. The result is the quadrant's top-left corner in frame pixels.
void QuadrantOffset(const TrackContext* ctx, int32_t* qx, int32_t* qy) {
    const int32_t q = ctx->fullSearch != 0 ? ctx->quadrantFull : ctx->quadrantTrack;
    const int32_t w = ctx->input.width;
    const int32_t h = ctx->input.height;
    // The packed 4:2:2 formats start a right quadrant on a group boundary.
    const bool packed = ctx->format == 0x501 || ctx->format == 0x503 || ctx->format == 0x901 || ctx->format == 0xA01;
    // A quadrant not chosen yet (-1) counts as the top-left one. On small frames the quadrant is moved
    // in so that it stays inside; the working images are cut from the same place.
    *qx = 0;
    *qy = 0;
    // The sign test matters because -1 has both bits set and would otherwise select the
    // bottom-right quadrant. For width 642 the start is 320 in a packed format and 321 otherwise,
    // before clamping; the packed value is made even again afterwards because the clamp may return
    // an odd one.
    if (q >= 0 && (q & 2) != 0) {
        *qx = ClampOrigin(packed ? (w & ~3) / 2 : (w + 1) >> 1, w, RegionExtent(ctx->geo.fine, ctx->geo.width));
        *qx = packed ? *qx & ~1 : *qx;
    }
    if (q >= 0 && (q & 1) != 0) {
        *qy = ClampOrigin((h + 1) >> 1, h, RegionExtent(ctx->geo.fine, ctx->geo.height));
    }
}

// Scales by the factor of the current search mode, then adds the origin of the region that was
// searched. A size is scaled but not shifted. An unlisted mode writes nothing, so the outputs keep
// whatever the caller had in them.
void TransformDetectionCoordinatestoImageCoordinates(int32_t x, int32_t y, int32_t size, const TrackContext* ctx,
                                                     int32_t* ox, int32_t* oy, int32_t* osize) {
    const TrackGeometryInfo& g = ctx->geo;
    switch (ctx->searchMode) {
    case 0:
        *ox = Q10(g.zoomToFrame, x);
        *oy = Q10(g.zoomToFrame, y);
        *osize = Q10(g.zoomToFrame, size);
        break;
    case 1:
        *ox = g.midX + Q10(g.mid, x);
        *oy = g.midY + Q10(g.mid, y);
        *osize = Q10(g.mid, size);
        break;
    case 2:
        *ox = g.fineX + Q10(g.fine, x);
        *oy = g.fineY + Q10(g.fine, y);
        *osize = Q10(g.fine, size);
        break;
    // This origin is worked out again on each call, so the quadrant fields must still be those the
    // detection was made with.
    case 3: {
        int32_t qx, qy;
        QuadrantOffset(ctx, &qx, &qy);
        *ox = Q10(g.fine, x) + qx;
        *oy = Q10(g.fine, y) + qy;
        *osize = Q10(g.fine, size);
        break;
    }
    default:
        break;
    }
}

// Inverse of the transform above: the origin is in frame pixels, so it comes off before scaling.
// Rounding makes the round trip inexact. With fine 2048, fineInv 512 and fineX 100, frame x 120
// maps to 10 and back to 120, but 121 maps to 11 and back to 122.
void TransformImageCoordinatestoDetectionCoordinates(int32_t x, int32_t y, int32_t size, const TrackContext* ctx,
                                                     int32_t* ox, int32_t* oy, int32_t* osize) {
    const TrackGeometryInfo& g = ctx->geo;
    switch (ctx->searchMode) {
    case 0:
        *ox = Q10(g.zoomToSearch, x);
        *oy = Q10(g.zoomToSearch, y);
        *osize = Q10(g.zoomToSearch, size);
        break;
    case 1:
        *ox = Q10(g.midInv, x - g.midX);
        *oy = Q10(g.midInv, y - g.midY);
        *osize = Q10(g.midInv, size);
        break;
    case 2:
        *ox = Q10(g.fineInv, x - g.fineX);
        *oy = Q10(g.fineInv, y - g.fineY);
        *osize = Q10(g.fineInv, size);
        break;
    case 3: {
        int32_t qx, qy;
        QuadrantOffset(ctx, &qx, &qy);
        *ox = Q10(g.fineInv, x - qx);
        *oy = Q10(g.fineInv, y - qy);
        *osize = Q10(g.fineInv, size);
        break;
    }
    default:
        break;
    }
}

// Both boxes are taken as squares of their width. Centres may differ by up to a quarter of the
// larger width on each axis, and the larger width must stay below one and a half times the
// smaller. Widths 40 and 56 agree with centres up to 14 apart; 40 and 60 do not agree at any
// distance, and neither do two zero widths.
int32_t CandidateAgrees(const FaceCandidate* a, const FaceCandidate* b) {
    const int32_t sa = a->width;
    const int32_t sb = b->width;
    const int32_t g = Max(sa, sb) >> 2;
    const int32_t dx = (a->x + (sa >> 1)) - (b->x + (sb >> 1));
    const int32_t dy = (a->y + (sa >> 1)) - (b->y + (sb >> 1));
    const int32_t smaller = Min(sa, sb);
    return dx <= g && -dx <= g && dy <= g && -dy <= g && Max(sa, sb) < ((smaller * 3) >> 1) ? 1 : 0;
}

// Walks a grid of window positions and keeps those that lie on the mask and pass one or two
// box-sum tests. With skipSecond zero the tests are those of vfSixSeg1_feature, otherwise those of
// vfSixSeg1_feature_Looser, done here on 16-bit tables. It stops when out is full, and unusable
// arguments give a count of 0.
int32_t SelectScanPositions(const TrackContext* ctx, SparsePoint* out, int32_t capacity, int32_t* count,
                            const uint16_t* const t[12], int32_t row0, int32_t row1, int32_t step, int32_t col0,
                            int32_t col1, int32_t skipSecond) {
    int32_t n = 0;
    const VfImage* mask = ctx->skinMask;
    if (out != nullptr && capacity > 0 && step > 0 && mask != nullptr && mask->data != nullptr) {
        const int32_t s = ctx->maskScale;
        // Rows, columns and step are in 1/1024 pixel, so a step of 1536 visits pixels 0, 2 and 3
        // after rounding. A step of zero would loop forever, hence the check above.
        for (int32_t r = row0; r < row1 && n < capacity; r += step) {
            const int32_t ry = (r + 512) >> 10;
            for (int32_t k = col0; k < col1 && n < capacity; k += step) {
                const int32_t cx = (k + 512) >> 10;
                // On a bordered level the position counts from the band's corner, so the corner read falls
                // under the window's centre: the largest windows are taken where the face is.
                int32_t my, mx;
                // The shift by 11 applies the Q10 scale and halves the result. The column adds two
                // parts that are rounded down separately, so it can be one less than the row for
                // equal input: with s 1536 and position 2 the row gives 9 and the column 7 + 1 =
                // 8.
                if (ctx->cornerSampling != 0) {
                    my = (s * ry) >> 11;
                    mx = (s * cx) >> 11;
                } else {
                    my = (s * (ry + 10)) >> 11;
                    mx = ((s * 10) >> 11) + ((s * cx) >> 11);
                }
                // The bounds are tested before the read, and a mask value other than exactly 1
                // rejects the position.
                if (mx < 0 || my < 0 || mx >= mask->width || my >= mask->height ||
                    mask->data[static_cast<ptrdiff_t>(my) * mask->widthStep + mx] != 1) {
                    continue;
                }
                // The tables have a fixed row length of 256 entries: row 3, column 5 is entry 773.
                // A column of 256 or more would run into the next row.
                const int32_t p = ry * 256 + cx;
                // The twelve tables act as a grid of box corners: 0 to 3 on top, 4 to 7 in the
                // middle, 8 to 11 at the bottom. s1 and s3 are the upper left and right boxes, s4
                // and s2 the lower ones.
                const uint32_t s1 = At(t[0], p) + At(t[5], p) - At(t[4], p) - At(t[1], p);
                const uint32_t s2 = At(t[6], p) - At(t[7], p) - At(t[10], p) + At(t[11], p);
                const uint32_t s3 = At(t[2], p) + At(t[7], p) - At(t[3], p) - At(t[6], p);
                const uint32_t s4 = At(t[4], p) + At(t[9], p) - At(t[5], p) - At(t[8], p);
                // Keeping the low 16 bits undoes wrap-around in the tables: corners 65530 and 10
                // differ by 16. This holds while the box sum itself is below 65536. A position
                // passes when the upper side boxes together do not exceed the lower ones.
                const int32_t first = static_cast<int32_t>(s1 & 0xffffu) - static_cast<int32_t>(s2 & 0xffffu) +
                                      static_cast<int32_t>(s3 & 0xffffu) - static_cast<int32_t>(s4 & 0xffffu);
                if (first >= 1) {
                    continue;
                }
                // s5 is the whole window and s6 its middle column, which must hold at least a
                // third of the sum. With s5 900, an s6 of 300 passes and 299 is rejected.
                if (skipSecond == 0) {
                    const uint32_t s5 = At(t[11], p) - At(t[3], p) + At(t[0], p) - At(t[8], p);
                    const uint32_t s6 = At(t[1], p) + At(t[10], p) - At(t[2], p) - At(t[9], p);
                    if (static_cast<int32_t>(s5 & 0xffffu) - 3 * static_cast<int32_t>(s6 & 0xffffu) >= 1) {
                        continue;
                    }
                }
                out[n].position = p;
                out[n].invNorm = 0;
                ++n;
            }
        }
    }
    if (count != nullptr) {
        *count = n;
    }
    return n;
}

// Bit 0 of the result means the areas differ about fivefold or more, bit 1 that the overlap covers
// more than half of at least one rectangle. Edges are inclusive. A 10x10 box inside a 30x30 one
// gives 3.
int32_t RectOverlapClass(int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2,
                         int32_t b2) {
    // Inverted rectangles have no area (not the product of two negative sides).
    auto area = [](int32_t l, int32_t t, int32_t r, int32_t b) {
        return r < l || b < t ? int64_t{0} : static_cast<int64_t>(r - l + 1) * (b - t + 1);
    };
    const int64_t a1 = area(l1, t1, r1, b1);
    const int64_t a2 = area(l2, t2, r2, b2);
    const int64_t big = a1 > a2 ? a1 : a2;
    const int64_t small = a1 > a2 ? a2 : a1;
    // The division drops the remainder, so areas 499 and 100 still count as similar (4), while 500
    // and 100 do not.
    int32_t cls = 0;
    // An empty rectangle beside a real one differs in size without measure.
    if (small > 0 ? big / small > 4 : big > 0) {
        cls |= 1;
    }
    const int32_t l = Max(l1, l2);
    const int32_t t = Max(t1, t2);
    const int32_t r = Min(r1, r2);
    const int32_t b = Min(b1, b2);
    // The comparison is strict, so a shared strip one pixel wide or high counts as no overlap.
    if (t < b && l < r) {
        const int64_t inter = static_cast<int64_t>(r - l + 1) * (b - t + 1);
        if (2 * inter > a1 || 2 * inter > a2) {
            cls |= 2;
        }
    }
    return cls;
}

// Tells whether a window is dark, meaning that the mean of its interior, without the one-pixel
// border, is below 65. Once logApplied is set the answer is 1 for whatever window is asked about.
int32_t GetHistMode(const TrackContext* ctx, int32_t x, int32_t y, int32_t size) {
    if (ctx->logApplied != 0) {
        return 1;
    }
    const VfImage* li = ctx->localIntegral;
    // Windows without an interior, or reaching past the local integral, are not dark.
    if (size < 3 || li == nullptr || li->data == nullptr) {
        return 0;
    }
    const int32_t n = size - 1;
    // The last kVfIntegralScratchRows rows of the integral are not image rows and must not be read
    // as corners.
    if (x < 0 || y < 0 || x + n >= li->width || y + n >= li->height - pexlin_detect::kVfIntegralScratchRows) {
        return 0;
    }
    auto I = [&](int32_t r, int32_t c) {
        uint16_t v;
        memcpy(&v, li->data + static_cast<ptrdiff_t>(r) * li->widthStep + 2 * c, sizeof(v));
        return static_cast<uint32_t>(v);
    };
    // The box is summed in two halves because the integral has 16 bits. For size 34 the interior
    // has 1024 pixels and the limit is 66560, which one 16-bit sum could not reach.
    const int32_t mid = y + (n >> 1);
    const uint32_t top = (I(mid, x + n) - I(y + 1, x + n) - I(mid, x + 1) + I(y + 1, x + 1)) & 0xffffu;
    const uint32_t bottom = (I(y + n, x + n) - I(mid, x + n) - I(y + n, x + 1) + I(mid, x + 1)) & 0xffffu;
    const int64_t inner = static_cast<int64_t>(size - 2) * (size - 2);
    return static_cast<int64_t>(top + bottom) < 65 * inner ? 1 : 0;
}

// Gives the pixel sum and the sums weighted by column and row. Weights start at 1 on the
// rectangle's own edge, so one pixel of 200 at left + 2 gives 200 and 600, and their ratio 3 is
// its one-based column. A missing image or empty overlap gives zeros, so test m00 before dividing
// by it.
void vfMoments_00_10_01(const VfImage* image, const TrackRect* rect, int32_t* m00, int32_t* m10, int32_t* m01) {
    int64_t s00 = 0, s10 = 0, s01 = 0;
    if (image != nullptr && image->data != nullptr && rect != nullptr) {
        const int32_t l = Max(rect->left, 0);
        const int32_t t = Max(rect->top, 0);
        const int32_t r = Min(rect->right, image->width - 1);
        const int32_t b = Min(rect->bottom, image->height - 1);
        for (int32_t y = t; y <= b; ++y) {
            const uint8_t* row = image->data + static_cast<ptrdiff_t>(y) * image->widthStep;
            // Weights count from the unclipped edge, which keeps clipping from moving the result:
            // with top -3 the first row read has weight 4.
            const int64_t j = y - rect->top + 1;
            for (int32_t x = l; x <= r; ++x) {
                const int64_t p = row[x];
                s00 += p;
                s10 += (x - rect->left + 1) * p;
                s01 += j * p;
            }
        }
    }
    // Sums beyond 32 bits (images larger than any working image) saturate.
    auto fit = [](int64_t v) { return static_cast<int32_t>(v > 0x7fffffff ? 0x7fffffff : v); };
    *m00 = fit(s00);
    *m10 = fit(s10);
    *m01 = fit(s01);
}

// Returns 0 when another updated track covers more than a third of rect, and 1 when none does. The
// rectangle comes in search-image coordinates and is scaled to the frame first, because measured
// holds frame coordinates.
int32_t TrackOverlapsOthers(const TrackRect* rect, const TrackState* s, int32_t own, const TrackContext* ctx) {
    const int32_t z = ctx->geo.zoomToFrame;
    const int32_t l = Q10(z, rect->left);
    const int32_t t = Q10(z, rect->top);
    const int32_t r = Q10(z, rect->right);
    const int32_t b = Q10(z, rect->bottom);
    const int64_t area = static_cast<int64_t>(r - l + 1) * (b - t + 1);
    const int32_t live = s->count < s->slots ? s->count : s->slots;
    for (int32_t j = 0; j < live; ++j) {
        if (j == own || s->update[j] == 0) {
            continue;
        }
        const int32_t* m = s->measured + 4 * j;
        const int32_t il = Max(l, m[0]);
        const int32_t it = Max(t, m[1]);
        const int32_t ir = Min(r, m[2]);
        const int32_t ib = Min(b, m[3]);
        if (il > ir || it > ib) {
            continue;
        }
        const int64_t inter = static_cast<int64_t>(ir - il + 1) * (ib - it + 1);
        // The bound is strict: for an area of 900, an overlap of 300 is still accepted and 301 is
        // not.
        if (area < 3 * inter) {
            return 0;
        }
    }
    return 1;
}

namespace {

enum class Projection { kColour, kDark, kMono };

// Replaces the pixels of out inside the clipped rectangle by the map value of their colour bin;
// pixels outside it keep their old content. The projection must match the histogram function that
// built the map, or the bins mean different colours.
template <Projection kKind>
void BackProject(const TrackRect* rect, VfImage* out, const int32_t* map, const VfImage* U, const VfImage* V,
                 const VfImage* Y) {
    if (rect == nullptr || out == nullptr || map == nullptr || Y == nullptr || out->data == nullptr ||
        Y->data == nullptr) {
        return;
    }
    const bool chroma = kKind != Projection::kMono;
    if (chroma && (U == nullptr || V == nullptr || U->data == nullptr || V->data == nullptr)) {
        return;
    }
    int32_t r = Min(Min(rect->right, Y->width - 1), out->width - 1);
    int32_t b = Min(Min(rect->bottom, Y->height - 1), out->height - 1);
    // A chroma sample serves two luma columns and two rows, so planes 80 wide allow luma columns
    // up to 159.
    if (chroma) {
        r = Min(r, 2 * Min(U->width, V->width) - 1);
        b = Min(b, 2 * Min(U->height, V->height) - 1);
    }
    const int32_t l = Max(rect->left, 0);
    const int32_t t = Max(rect->top, 0);
    for (int32_t y = t; y <= b; ++y) {
        const uint8_t* py = Y->data + static_cast<ptrdiff_t>(y) * Y->widthStep;
        uint8_t* po = out->data + static_cast<ptrdiff_t>(y) * out->widthStep;
        const uint8_t* pu = chroma ? U->data + static_cast<ptrdiff_t>(y >> 1) * U->widthStep : nullptr;
        const uint8_t* pv = chroma ? V->data + static_cast<ptrdiff_t>(y >> 1) * V->widthStep : nullptr;
        for (int32_t x = l; x <= r; ++x) {
            int32_t index;
            if (kKind == Projection::kMono) {
                index = py[x] >> 2;
            } else if (kKind == Projection::kDark) {
                index = 121 * ColourBin(py[x]) + 11 * DarkBin(pu[x >> 1]) + DarkBin(pv[x >> 1]);
            } else {
                // Same bin layout as ColourHistogram, and the two must change together. Bins 3, 5
                // and 2 for Y, U and V give 363 + 55 + 2 = 420.
                index = 121 * ColourBin(py[x]) + 11 * ColourBin(pu[x >> 1]) + ColourBin(pv[x >> 1]);
            }
            // The cast keeps the low byte, so map values must lie in 0 to 255, the range
            // HistogramMaintenance scales them to.
            po[x] = static_cast<uint8_t>(map[index]);
        }
    }
}

// Reads the twelve box corners at one index, in the grid SelectScanPositions uses. d0 - d2 is the
// sum of the whole window and d1 - d3 that of its middle column. The 64-bit fields keep the
// combinations of 32-bit corners from overflowing.
struct SixSeg {
    int64_t v[12];
    int64_t d0, d1, d2, d3;
    SixSeg(const int32_t* const t[12], int32_t index) {
        for (int32_t k = 0; k < 12; ++k) {
            v[k] = t[k][index];
        }
        d0 = v[0] - v[3];
        d1 = v[1] - v[2];
        d2 = v[8] - v[11];
        d3 = v[9] - v[10];
    }
    // Upper side boxes minus lower side boxes; Second is exactly the negative of this.
    int64_t First() const { return (d0 + d2 - d1 - d3) + 2 * (v[5] - v[4] - v[6] + v[7]); }
    int64_t Second() const { return (d3 + d1 - d2 - d0) + 2 * (v[6] + v[4] - v[7] - v[5]); }
};

// A sum of zero passes for either kind of type.
int32_t TypeRule(int64_t s, int32_t type) {
    if (type == 2) {
        return s < 1 ? 1 : 0;
    }
    return s >= 0 ? 1 : 0;
}

} // namespace

void BackProjectColour(const TrackRect* rect, VfImage* out, const int32_t* map, const VfImage* U, const VfImage* V,
                       const VfImage* Y) {
    BackProject<Projection::kColour>(rect, out, map, U, V, Y);
}
void BackProjectDark(const TrackRect* rect, VfImage* out, const int32_t* map, const VfImage* U, const VfImage* V,
                     const VfImage* Y) {
    BackProject<Projection::kDark>(rect, out, map, U, V, Y);
}
void BackProjectMono(const TrackRect* rect, VfImage* out, const int32_t* map, const VfImage* U, const VfImage* V,
                     const VfImage* Y) {
    BackProject<Projection::kMono>(rect, out, map, U, V, Y);
}

// The first test is three times the middle column against the whole window: 300 of 900 goes on,
// 299 fails. Then the upper side boxes must not exceed the lower ones.
int32_t vfSixSeg1_feature(const int32_t* const t[12], int32_t index) {
    const SixSeg s(t, index);
    if (2 * (s.d1 - s.d3) < (s.d0 - s.d2) - (s.d1 - s.d3)) {
        return 0;
    }
    return s.First() < 1 ? 1 : 0;
}

int32_t vfSixSeg1_feature_Looser(const int32_t* const t[12], int32_t index) {
    return SixSeg(t, index).First() < 1 ? 1 : 0;
}

// Mirror of vfSixSeg1_feature: the middle column may hold at most a third of the window. Type 2
// then wants the upper side boxes no smaller than the lower ones, other types no larger.
int32_t vfSixSeg23_feature(const int32_t* const t[12], int32_t index, int32_t type) {
    const SixSeg s(t, index);
    if (2 * (s.d3 - s.d1) < (s.d2 - s.d0) - (s.d3 - s.d1)) {
        return 0;
    }
    return TypeRule(s.Second(), type);
}

int32_t vfSixSeg23_feature_Looser(const int32_t* const t[12], int32_t index, int32_t type) {
    return TypeRule(SixSeg(t, index).Second(), type);
}

} // namespace pexlin_track
