// Colour histograms of tracked faces, the likelihood maps made from them, and the contrast remaps
// (log stretch and sigmoid curve) of poorly lit frames.
#include <string.h>

#include "track_engine.h"

namespace pexlin_track {

// Entries rise strictly with the index, so the first is the smallest and the last the largest;
// LogTransform relies on this for its starting limits. It uses differences between entries, so a
// constant offset would not matter.
const int32_t fpvf_vfLogTab[256] = {
    0, 726817, 1151978, 1453634, 1687617, 1878795, 2040434, 2180452,
    2303956, 2414435, 2514375, 2605613, 2689544, 2767252, 2839596, 2907269,
    2970839, 3030774, 3087468, 3141252, 3192413, 3241192, 3287803, 3332430,
    3375235, 3416361, 3455935, 3494069, 3530865, 3566413, 3600796, 3634087,
    3666353, 3697657, 3728052, 3757591, 3786321, 3814285, 3841522, 3868070,
    3893962, 3919230, 3943904, 3968010, 3991574, 4014621, 4037172, 4059248,
    4080869, 4102053, 4122817, 4143179, 4163152, 4182752, 4201993, 4220887,
    4239446, 4257683, 4275607, 4293231, 4310563, 4327614, 4344391, 4360904,
    4377162, 4393171, 4408939, 4424474, 4439782, 4454870, 4469743, 4484409,
    4498872, 4513139, 4527214, 4541103, 4554810, 4568340, 4581698, 4594887,
    4607913, 4620780, 4633490, 4646048, 4658457, 4670721, 4682844, 4694827,
    4706676, 4718392, 4729979, 4741438, 4752775, 4763989, 4775086, 4786065,
    4796932, 4807686, 4818332, 4828870, 4839304, 4849635, 4859865, 4869996,
    4880031, 4889970, 4899816, 4909570, 4919234, 4928810, 4938300, 4947704,
    4957025, 4966264, 4975421, 4984500, 4993501, 5002425, 5011274, 5020048,
    5028750, 5037381, 5045941, 5054431, 5062853, 5071209, 5079498, 5087722,
    5095882, 5103979, 5112014, 5119988, 5127902, 5135757, 5143553, 5151292,
    5158973, 5166599, 5174170, 5181687, 5189150, 5196561, 5203919, 5211226,
    5218483, 5225690, 5232847, 5239956, 5247018, 5254031, 5260999, 5267920,
    5274796, 5281627, 5288414, 5295157, 5301858, 5308515, 5315131, 5321705,
    5328238, 5334731, 5341184, 5347597, 5353971, 5360307, 5366605, 5372865,
    5379088, 5385274, 5391425, 5397539, 5403617, 5409661, 5415670, 5421645,
    5427586, 5433493, 5439368, 5445209, 5451019, 5456796, 5462542, 5468256,
    5473939, 5479592, 5485214, 5490807, 5496370, 5501903, 5507407, 5512883,
    5518330, 5523749, 5529140, 5534504, 5539840, 5545149, 5550432, 5555688,
    5560918, 5566122, 5571300, 5576452, 5581580, 5586683, 5591760, 5596814,
    5601843, 5606848, 5611829, 5616787, 5621722, 5626633, 5631522, 5636387,
    5641231, 5646052, 5650851, 5655628, 5660383, 5665117, 5669830, 5674522,
    5679192, 5683842, 5688472, 5693081, 5697670, 5702239, 5706788, 5711318,
    5715828, 5720318, 5724790, 5729242, 5733676, 5738091, 5742488, 5746866,
    5751226, 5755568, 5759892, 5764198, 5768487, 5772758, 5777012, 5781249,
    5785468, 5789671, 5793857, 5798026, 5802179, 5806315, 5810435, 5814539,
};

// Fixed remap for kind 1 of LogTransform. It does not fall anywhere and ends at 194, so the output
// stays below full white: input 16 becomes 92 and input 128 becomes 182.
const uint8_t sigmoidTable[256] = {
    0, 8, 17, 24, 32, 38, 45, 51, 57, 62, 67, 72, 76, 80, 84, 88,
    92, 95, 98, 101, 104, 107, 110, 112, 115, 117, 119, 121, 123, 125, 127, 129,
    130, 132, 133, 135, 136, 138, 139, 140, 142, 143, 144, 145, 146, 147, 148, 149,
    150, 151, 152, 153, 154, 154, 155, 156, 157, 157, 158, 159, 159, 160, 161, 161,
    162, 163, 163, 164, 164, 165, 165, 166, 166, 167, 167, 168, 168, 168, 169, 169,
    170, 170, 171, 171, 171, 172, 172, 172, 173, 173, 173, 174, 174, 174, 175, 175,
    175, 175, 176, 176, 176, 177, 177, 177, 177, 178, 178, 178, 178, 179, 179, 179,
    179, 179, 180, 180, 180, 180, 181, 181, 181, 181, 181, 181, 182, 182, 182, 182,
    182, 183, 183, 183, 183, 183, 183, 184, 184, 184, 184, 184, 184, 184, 185, 185,
    185, 185, 185, 185, 185, 186, 186, 186, 186, 186, 186, 186, 186, 186, 187, 187,
    187, 187, 187, 187, 187, 187, 187, 188, 188, 188, 188, 188, 188, 188, 188, 188,
    188, 189, 189, 189, 189, 189, 189, 189, 189, 189, 189, 189, 190, 190, 190, 190,
    190, 190, 190, 190, 190, 190, 190, 190, 190, 191, 191, 191, 191, 191, 191, 191,
    191, 191, 191, 191, 191, 191, 191, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 193, 193, 193, 193, 193, 193, 193, 193,
    193, 193, 193, 193, 193, 193, 193, 193, 193, 193, 193, 194, 194, 194, 194, 194,
};

namespace {

inline const uint8_t* Row(const VfImage* im, int32_t y) {
    return im->data + static_cast<ptrdiff_t>(y) * im->widthStep;
}

// The part of rect that every image of a histogram reads lies in.
bool ClipToImages(const int32_t rect[4], const VfImage* Y, const VfImage* U, const VfImage* V, bool chroma,
                  int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    // On a missing image the four outputs stay unwritten, so they may be used only after a true
    // result.
    if (Y == nullptr || Y->data == nullptr || (chroma && (U == nullptr || V == nullptr || U->data == nullptr ||
                                                          V->data == nullptr))) {
        return false;
    }
    int32_t maxX = Y->width - 1;
    int32_t maxY = Y->height - 1;
    if (chroma) {
        // The smaller chroma plane sets the limit, and a chroma sample covers two luma pixels per
        // axis.
        const int32_t cw = U->width < V->width ? U->width : V->width;
        const int32_t ch = U->height < V->height ? U->height : V->height;
        maxX = maxX < 2 * cw - 1 ? maxX : 2 * cw - 1;
        maxY = maxY < 2 * ch - 1 ? maxY : 2 * ch - 1;
    }
    *l = rect[0] < 0 ? 0 : rect[0];
    *t = rect[1] < 0 ? 0 : rect[1];
    *r = rect[2] > maxX ? maxX : rect[2];
    *b = rect[3] > maxY ? maxY : rect[3];
    // A rectangle wholly outside the images ends with its edges crossed and is reported as empty.
    return *l <= *r && *t <= *b;
}

// Adds to the histogram without clearing it, which lets the four ring strips collect in one array.
// The caller must zero it before the first call.
template <bool kDark>
void ColourHistogram(const int32_t rect[4], int32_t* histogram, const VfImage* Y, const VfImage* U,
                     const VfImage* V) {
    int32_t l, t, r, b;
    if (histogram == nullptr || !ClipToImages(rect, Y, U, V, true, &l, &t, &r, &b)) {
        return;
    }
    for (int32_t y = t; y <= b; ++y) {
        const uint8_t* py = Row(Y, y);
        const uint8_t* pu = Row(U, y >> 1);
        const uint8_t* pv = Row(V, y >> 1);
        for (int32_t x = l; x <= r; ++x) {
            const int32_t u = pu[x >> 1];
            const int32_t v = pv[x >> 1];
            // This layout must equal the one in BackProject, which looks colours up by the same
            // index. A chroma sample is counted once for each luma pixel it covers.
            const int32_t index = kDark ? 121 * ColourBin(py[x]) + 11 * DarkBin(u) + DarkBin(v)
                                        : 121 * ColourBin(py[x]) + 11 * ColourBin(u) + ColourBin(v);
            ++histogram[index];
        }
    }
}

// Ratio of face to scaled ring count in 1/128 units, clipped at 16.
inline int32_t Ratio(int32_t face, int32_t ring) {
    // Adding one to both counts avoids a division by zero for an empty ring bin. Face 30 against
    // ring 9 gives 31 * 128 / 10 = 396, about three times; from face 160 on the result is the cap
    // of 2048. The test also bounds the size of the product.
    if (face < 16 * (ring + 1)) {
        return ((face + 1) * 128) / (ring + 1);
    }
    return 2048;
}

// The product is taken in 64 bits since a count times a Q10 factor can exceed 32. The result
// rounds down: factor 307 turns 100 into 29.
inline int32_t ScaleRing(int32_t f, int32_t v) {
    return static_cast<int32_t>((static_cast<int64_t>(f) * v) >> 10);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct HistogramRects {
    int32_t inner[4];
    int32_t strips[4][4];
    // Area of the inner rectangle over area of the ring. It brings ring counts to the size of the
    // face area, so that the two histograms can be compared bin by bin.
    int32_t ringScale; // Q10
};

// Inner face rectangle by pose and output orientation, the four ring strips and the ring scale, in
// the coordinates of Y (the whole-frame search image geometry).
HistogramRects MakeRects(const TrackContext* ctx, const TrackState* s, int32_t v, const VfImage* Y) {
    // Take a box of 100, 50, 179, 129 in search coordinates as an example: W is 80, d is 10 and
    // half is 40. The first frontal row gives the inner rectangle 110, 60, 169, 149, and the ring
    // reaches out to 60, 10, 219, 169 if the image is large enough.
    HistogramRects h;
    const int32_t q = ctx->geo.zoomToSearch;
    const int32_t* m = s->measured + 4 * v;
    int32_t L = (q * m[0] + 512) >> 10;
    int32_t T = (q * m[1] + 512) >> 10;
    int32_t R = (q * m[2] + 512) >> 10;
    int32_t B = (q * m[3] + 512) >> 10;
    const int32_t W = R + 1 - L;
    const int32_t d = W >> 3;
    const int32_t half = W >> 1;
    const int32_t pose = s->pose[v];
    const int32_t o = ctx->outputOrientation;
    // (left, top, right, bottom) offsets in units of d; the chin side differs by orientation.
    static const int8_t kFrontal[4][4] = {{1, 1, -1, 2}, {1, 1, 2, -1}, {-2, 1, -1, -1}, {1, -2, -1, -1}};
    // The two yaw tables mirror each other: where one moves the left edge by -1 and the right by
    // -3, the other has 3 and 1. Change them together.
    static const int8_t kYaw[4][4] = {{-1, 1, -3, 2}, {1, 3, 2, 1}, {-2, -1, -1, -3}, {-1, -2, -3, -1}};
    static const int8_t kYawN[4][4] = {{3, 1, 1, 2}, {1, -1, 2, -3}, {-2, 3, -1, 1}, {3, -2, 1, -1}};
    // Orientations 1 to 3 use the first three rows; other values fall to the last row.
    const int32_t oi = o >= 1 && o <= 3 ? o - 1 : 3;
    const int8_t* k = pose == kPoseYaw60 ? kYaw[oi] : (pose == kPoseYawN60 ? kYawN[oi] : kFrontal[oi]);
    const int32_t lastX = Y->width - 1;
    const int32_t lastY = Y->height - 1;
    h.inner[0] = Clamp(L + k[0] * d, 0, lastX);
    h.inner[1] = Clamp(T + k[1] * d, 0, lastY);
    h.inner[2] = Clamp(R + k[2] * d, 0, lastX);
    h.inner[3] = Clamp(B + k[3] * d, 0, lastY);
    const int32_t L0 = L - half < 0 ? 0 : L - half;
    const int32_t T0 = T - half < 0 ? 0 : T - half;
    const int32_t R0 = R + half > lastX ? lastX : R + half;
    const int32_t B0 = B + half > lastY ? lastY : B + half;
    L = L < 0 ? 0 : L;
    T = T < 0 ? 0 : T;
    R = R > lastX ? lastX : R;
    B = B > lastY ? lastY : B;
    // Above, below, left and right of the face. The strips include the border lines of the face
    // box itself.
    const int32_t strips[4][4] = {{L0, T0, R0, T}, {L0, B, R0, B0}, {L0, T, L, B}, {R, T, R0, B}};
    memcpy(h.strips, strips, sizeof(strips));
    const int64_t iw = h.inner[2] - h.inner[0] + 1;
    const int64_t ih = h.inner[3] - h.inner[1] + 1;
    const int64_t inner = iw > 0 && ih > 0 ? iw * ih : 0;
    // Because the strips take in the box's border, only the interior inside it is subtracted. In
    // the example above this is 160 * 160 - 78 * 78 = 19516, and with an inner area of 60 * 90 the
    // scale is 283.
    const int64_t ring = static_cast<int64_t>(B0 - T0 + 1) * (R0 - L0 + 1) - static_cast<int64_t>(R - L - 1) * (B - T - 1);
    h.ringScale = ring > 0 ? static_cast<int32_t>((inner * 1024) / ring) : 0;
    return h;
}

using HistogramFn = void (*)(const int32_t*, int32_t*, const VfImage*, const VfImage*, const VfImage*);

// Log image of Y, filled at most once per frame unless asked afresh.
const VfImage* LogOf(TrackContext* ctx, const VfImage* Y, bool once) {
    // With once set, a second call in the same frame reuses the stored image. Without it the image
    // is filled again and the flag is left as it was.
    if (!once || ctx->logFilled == 0) {
        int32_t table[256];
        LogTransform(Y, ctx->logImage, table, 2);
        ctx->logFilled = once ? 1 : ctx->logFilled;
    }
    return ctx->logImage;
}

} // namespace

// Builds a 256-entry level table, leaves it in table for the caller, and applies it to the area
// common to both images. Source and destination may be the same image, because the level scan ends
// before the first pixel is written.
void LogTransform(const VfImage* src, VfImage* dst, int32_t* table, int32_t kind) {
    if (src == nullptr || dst == nullptr || table == nullptr || src->data == nullptr || dst->data == nullptr) {
        return;
    }
    const int32_t w = src->width < dst->width ? src->width : dst->width;
    const int32_t h = src->height < dst->height ? src->height : dst->height;
    if (kind == 1) {
        for (int32_t i = 0; i < 256; ++i) {
            table[i] = sigmoidTable[i];
        }
    } else {
        // The limits start at the wrong ends so that the first pixel sets both. The scan covers
        // the whole source, even when the destination is smaller.
        int32_t lo = fpvf_vfLogTab[255];
        int32_t hi = fpvf_vfLogTab[0];
        for (int32_t y = 0; y < src->height; ++y) {
            const uint8_t* row = Row(src, y);
            for (int32_t x = 0; x < src->width; ++x) {
                const int32_t v = fpvf_vfLogTab[row[x]];
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
        }
        // An image of one level would give a range of 0, so 1 is used; that level then maps to 0.
        const int32_t range = hi > lo ? hi - lo : 1;
        // This is 255 shifted left by 20, so step times a difference within the range fits 32
        // bits. Rounding down can leave the top level short of 255: for the full table range step
        // is 45 and the brightest level becomes 249.
        const int32_t step = 0xFF00000 / range;
        for (int32_t i = 0; i < 256; ++i) {
            const int32_t v = fpvf_vfLogTab[i];
            if (v < lo) {
                table[i] = 0;
            } else if (v - lo > range) {
                table[i] = 255;
            } else {
                table[i] = (step * (v - lo)) >> 20;
            }
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = Row(src, y);
        uint8_t* out = dst->data + static_cast<ptrdiff_t>(y) * dst->widthStep;
        for (int32_t x = 0; x < w; ++x) {
            out[x] = static_cast<uint8_t>(table[in[x]]);
        }
    }
}

// Stretches the search image in place. The sum is taken first because the transform overwrites the
// pixels, so rmsLuma receives the plain mean of the unstretched image, or 0 for an empty one.
void DarkStretchSearchImage(TrackContext* ctx) {
    VfImage* im = ctx->search;
    int64_t sum = 0;
    for (int32_t y = 0; y < im->height; ++y) {
        const uint8_t* row = Row(im, y);
        for (int32_t x = 0; x < im->width; ++x) {
            sum += row[x];
        }
    }
    int32_t table[256];
    LogTransform(im, im, table, 2);
    const int64_t area = static_cast<int64_t>(im->width) * im->height;
    ctx->rmsLuma = area > 0 ? static_cast<int32_t>(sum / area) : 0;
}

void fpvf_vfGetRectHistogram(const int32_t rect[4], int32_t* histogram, const VfImage* Y, const VfImage* U,
                             const VfImage* V) {
    ColourHistogram<false>(rect, histogram, Y, U, V);
}

// Differs from the normal count in the chroma channels alone, which go through DarkBin; luma still
// uses ColourBin. Its maps belong with BackProjectDark.
void fpvf_vfGetRectHistogram_Darkmode(const int32_t rect[4], int32_t* histogram, const VfImage* Y, const VfImage* U,
                                      const VfImage* V) {
    ColourHistogram<true>(rect, histogram, Y, U, V);
}

// Dropping two bits gives 64 grey bins: level 200 falls in bin 50. The unused chroma parameters
// keep the signature of HistogramFn.
void fpvf_vfGetRectHistogram_MONOmode(const int32_t rect[4], int32_t* histogram, const VfImage* Y, const VfImage*,
                                      const VfImage*) {
    int32_t l, t, r, b;
    if (histogram == nullptr || !ClipToImages(rect, Y, nullptr, nullptr, false, &l, &t, &r, &b)) {
        return;
    }
    for (int32_t y = t; y <= b; ++y) {
        const uint8_t* py = Row(Y, y);
        for (int32_t x = l; x <= r; ++x) {
            ++histogram[py[x] >> 2];
        }
    }
}

// Overwrites the ring counts with face-to-ring ratios and returns the largest, which
// UpdateHistogramPro needs next. A bin where the face does not exceed the scaled ring gets 0; at
// scale 512 a ring count of 100 becomes 50, so face 40 gives 0 and face 100 gives 253.
int32_t UpdateHistogramNor(int32_t bins, int32_t ringScale, int32_t* ring, const int32_t* face) {
    int32_t best = 0;
    for (int32_t i = 0; i < bins; ++i) {
        const int32_t b = ScaleRing(ringScale, ring[i]);
        const int32_t ratio = face[i] <= b ? 0 : Ratio(face[i], b);
        ring[i] = ratio;
        best = ratio > best ? ratio : best;
    }
    return best;
}

// Scales the ratios so that the largest lands at or just under 255, since 522240 is 255 * 2048.
// With maxRatio 396, s is 1318 and the best bin becomes 254. maxRatio must be the largest entry,
// or results could pass 255. A nonzero blend averages the new values with the old map.
void UpdateHistogramPro(int32_t maxRatio, int32_t bins, int32_t* ratios, int32_t* map, int32_t blend) {
    const int32_t s = 522240 / (maxRatio > 0 ? maxRatio : 1);
    for (int32_t i = 0; i < bins; ++i) {
        ratios[i] = (s * ratios[i]) >> 11;
        map[i] = blend != 0 ? (ratios[i] + map[i]) >> 1 : ratios[i];
    }
}

// Gives newly output tracks a histogram slot and a likelihood map, and refreshes the maps of
// tracks that already have one. Both compare the colours in the inner face rectangle with those in
// the ring around it. Returns 1 if a track found no free slot, else 0.
int32_t HistogramMaintenance(TrackContext* ctx, TrackState* s) {
    if (ctx == nullptr || s == nullptr) {
        return 0;
    }
    const int32_t live = s->count < s->slots ? s->count : s->slots;
    // Catches the step from no faces to some, so it must run before previousCount is overwritten
    // below.
    if (live > 0 && ctx->previousCount == 0) {
        ctx->newFace = 1;
        ctx->newFaceMode = ctx->searchMode;
        ctx->newFacePhase = 0;
        if (ctx->searchMode == 2) {
            ctx->quadrantFull = -1;
        }
    }
    if (live <= 0) {
        ctx->newFace = 0;
    }
    ctx->previousCount = s->count;
    const int32_t bins = ctx->mono ? kMonoBins : kColourBins;
    const int32_t mode = ctx->searchMode;
    int32_t status = 0;
    for (int32_t v = 0; v < live; ++v) {
        // A track is fresh while histId is 0, and is refreshed later only while colourFollow is 0.
        // Tracks that are neither keep their map unchanged.
        const bool fresh = s->age[v] > 0 && s->outputFlag[v] != 0 && s->histId[v] == 0;
        const bool refresh = !fresh && s->histId[v] != 0 && s->colourFollow[v] == 0;
        if (!fresh && !refresh) {
            continue;
        }
        int32_t slot = -1;
        if (fresh) {
            for (int32_t k = 0; k < s->slots; ++k) {
                if (s->slotTaken[k] == 0) {
                    slot = k;
                    break;
                }
            }
            if (slot < 0) {
                status = 1;
                continue;
            }
            // The id is the slot plus one, which leaves 0 to mean no histogram.
            s->histId[v] = slot + 1;
            s->slotTaken[slot] = 1;
            status = 0;
        } else {
            slot = s->histId[v] - 1;
            // Ids are checked before use because the slot selects the arrays written below.
            if (slot < 0 || slot >= s->slots) {
                continue;
            }
        }
        // Sources of the counts.
        const VfImage* Y = ctx->frameY;
        const VfImage* U = ctx->frameU;
        const VfImage* V = ctx->frameV;
        // In mode 0 the whole-frame images are kept only when contrastKind and fullSearch are both
        // set and logApplied is not. Y, U and V switch together so that their sizes match.
        if (mode == 0 && (ctx->contrastKind == 0 || ctx->fullSearch == 0 || ctx->logApplied != 0)) {
            Y = ctx->search;
            U = ctx->regionU;
            V = ctx->regionV;
        }
        const bool dark = (s->histFlags[v] & 1) != 0;
        // Grey tracks come before the dark test: a fresh one in mode 0 counts the search image as
        // it is, others a newly filled log image. Dark tracks share one log image per frame.
        if (s->greyHist[v] != 0) {
            if (fresh && mode == 0) {
                Y = ctx->search;
                U = ctx->regionU;
                V = ctx->regionV;
            } else {
                Y = LogOf(ctx, Y, false);
            }
        } else if (dark && ctx->logApplied == 0) {
            Y = LogOf(ctx, Y, true);
        }
        HistogramFn count = fpvf_vfGetRectHistogram;
        if (ctx->mono) {
            count = fpvf_vfGetRectHistogram_MONOmode;
        } else if (ctx->logApplied != 0 || dark) {
            count = fpvf_vfGetRectHistogram_Darkmode;
        }
        // The rectangles are clipped to the size of Y, so this has to follow the final choice of
        // image.
        const HistogramRects rects = MakeRects(ctx, s, v, Y);
        int32_t* face = FaceHistogram(s, slot);
        int32_t* map = LikelihoodMap(s, slot);
        // The count functions add to what is there, and work is shared by the tracks in turn, so
        // both arrays must be cleared here.
        memset(face, 0, sizeof(int32_t) * kColourBins);
        memset(s->work, 0, sizeof(int32_t) * kColourBins);
        count(rects.inner, face, Y, U, V);
        for (const auto& strip : rects.strips) {
            count(strip, s->work, Y, U, V);
        }
        // A fresh track has no earlier map to blend with, so its map is written outright. Equal
        // face and ring counts keep a ratio of 128 here, whereas UpdateHistogramNor sets them to
        // 0.
        if (fresh) {
            int32_t best = 0;
            for (int32_t i = 0; i < bins; ++i) {
                const int32_t b = ScaleRing(rects.ringScale, s->work[i]);
                s->work[i] = b;
                map[i] = face[i] < b ? 0 : Ratio(face[i], b);
                best = map[i] > best ? map[i] : best;
            }
            // Same scaling as in UpdateHistogramPro; a best of 0 leaves the map at zero without
            // dividing by it.
            const int32_t scale = 522240 / (best > 0 ? best : 1);
            for (int32_t i = 0; i < bins; ++i) {
                map[i] = (scale * map[i]) >> 11;
            }
        } else {
            const int32_t best = UpdateHistogramNor(bins, rects.ringScale, s->work, face);
            // Flags below 2 average the new map with the old one, which softens changes between
            // frames; larger flags replace it.
            UpdateHistogramPro(best, bins, s->work, map, s->histFlags[v] < 2 ? 1 : 0);
        }
    }
    if (live > 0) {
        ctx->contrastCycle = 0;
        ctx->contrastKind = 0;
    }
    return status;
}

} // namespace pexlin_track
