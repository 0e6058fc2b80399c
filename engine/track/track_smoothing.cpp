// Track smoothing with output hysteresis, and compaction of the track slots.
#include "track_engine.h"

namespace pexlin_track {

namespace {

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Double exponential update of one freshly measured slot.
void Smooth(TrackState* s, int32_t j) {
    const int32_t* r = s->measured + 4 * j;
    const int32_t W = r[2] + 1 - r[0];
    const int32_t mx = (r[0] + r[2] + 1) >> 1;
    const int32_t my = (r[1] + r[3] + 1) >> 1;
    // The first measurement is taken as it is, since there is no earlier value to blend with.
    if (s->age[j] == 1) {
        s->size[j] = W;
        s->cx[j] = mx;
        s->cy[j] = my;
        return;
    }
    const int32_t* hist = s->history + 6 * j;
    const int32_t k = s->stability;
    const int32_t a = s->trendWeight;
    // Weighted mean with the new width counted twice: 100 with history 96 and 92 gives 97.
    const int32_t ms = ((2 * W + hist[4] + hist[5]) * 256 + 512) >> 10;
    // About 0.7 of the prediction and 0.3 of the measurement: size 100 without trend and a
    // measured 110 gives 103.
    const int32_t size = (717 * (s->size[j] + s->sizeTrend[j]) + 307 * ms + 512) >> 10;
    // Needs the previous size, so it must run before the new one is stored. The centre trends
    // below follow the same order.
    s->sizeTrend[j] = (614 * s->sizeTrend[j] + 410 * (size - s->size[j]) + 512) >> 10;
    s->size[j] = size;
    const int32_t cx3 = (341 * (hist[0] + hist[1] + mx) + 512) >> 10;
    // The stability k weights the measured mean against the prediction; at 1024 the prediction is
    // ignored.
    const int32_t cx = ((1024 - k) * (s->cx[j] + s->cxTrend[j]) + k * cx3 + 512) >> 10;
    s->cxTrend[j] = (a * (cx - s->cx[j]) + (1024 - a) * s->cxTrend[j] + 512) >> 10;
    s->cx[j] = cx;
    const int32_t cy3 = (341 * (hist[2] + hist[3] + my) + 512) >> 10;
    const int32_t cy = ((1024 - k) * (s->cy[j] + s->cyTrend[j]) + k * cy3 + 512) >> 10;
    s->cyTrend[j] = (a * (cy - s->cy[j]) + (1024 - a) * s->cyTrend[j] + 512) >> 10;
    s->cy[j] = cy;
}

// The stored output box, moved when the centre or the size changed enough.
void Hysteresis(TrackState* s, int32_t j, int32_t longerSide) {
    const int32_t size = s->size[j];
    const int32_t half = size >> 1;
    const int32_t cx = s->cx[j];
    const int32_t cy = s->cy[j];
    int32_t* p = s->output + 4 * j;
    const int32_t pw = p[2] + 1 - p[0];
    const int32_t pcx = (p[0] + p[2] + 1) >> 1;
    const int32_t pcy = (p[1] + p[3] + 1) >> 1;
    // Large faces, above a fifth of the longer frame side, must shift by over a tenth of the box
    // width; smaller ones by over a twentieth.
    const int32_t f = longerSide < 5 * size ? 10 : 20;
    bool moves = f * Abs(pcx - cx) > pw || f * Abs(pcy - cy) > pw;
    if (!moves) {
        // A size change counts above a fifth of the stored width: from 101, a size of 122 moves
        // the box and 120 does not.
        moves = 5 * Abs(pw - size) > pw;
    }
    if (moves) {
        p[0] = cx - half;
        p[1] = cy - half;
        p[2] = cx + half;
        p[3] = cy + half;
    }
}

} // namespace

void fpvf_vfExpSmooth(VFT_FACERES* result, TrackState* s, TrackContext* ctx) {
    if (result == nullptr || s == nullptr || ctx == nullptr) {
        return;
    }
    if (s->count <= 0 || result->rects == nullptr) {
        result->count = 0;
        return;
    }
    const int32_t w = ctx->input.width;
    const int32_t h = ctx->input.height;
    const int32_t longerSide = w > h ? w : h;
    const int32_t live = s->count < s->slots ? s->count : s->slots;
    int32_t delivered = 0;
    for (int32_t j = 0; j < live; ++j) {
        if (s->update[j] == 1) {
            // Marks the measurement as used, so another call without a new one does not smooth it
            // twice.
            s->update[j] = 2;
            Smooth(s, j);
        }
        // Such tracks are still smoothed above, but not delivered.
        if (s->age[j] <= 0 || s->outputFlag[j] == 0) {
            continue;
        }
        Hysteresis(s, j, longerSide);
        const int32_t* p = s->output + 4 * j;
        int32_t l = p[0];
        int32_t t = p[1];
        int32_t r = p[2];
        int32_t b = p[3];
        if (s->pose[j] == kPoseSmallFace) {
            const int32_t hw = (r + 1 - l) >> 1;
            const int32_t gx = (l + r + 1) >> 1;
            const int32_t gy = (t + b + 1) >> 1;
            // Small-face boxes are widened by 1.3 around their centre, so a half width of 10
            // becomes 13. The stored box stays unscaled, which keeps the enlargement from
            // accumulating.
            const int32_t g = static_cast<int32_t>(static_cast<float>(hw) * 1.3f + 0.5f);
            l = gx - g;
            t = gy - g;
            r = gx + g;
            b = gy + g;
        }
        // Taken before clipping, so the test below can compare the visible part with the full box.
        const int32_t hw = (r + 1 - l) >> 1;
        const TrackRect& area = ctx->outputArea;
        l = l < area.left ? area.left : l;
        t = t < area.top ? area.top : t;
        r = r > area.right ? area.right : r;
        b = b > area.bottom ? area.bottom : b;
        // Drops a box when clipping leaves half of it or less: one from 0 to 100 cut at left 60
        // fails, as 60 + 50 is not below 100.
        if (l + hw < r && t + hw < b) {
            result->rects[delivered] = {l, t, r, b};
            ++delivered;
        }
    }
    result->count = delivered;
    // The orientation keeps its earlier value when no face is delivered.
    if (delivered > 0) {
        result->orientation = static_cast<uint32_t>(ctx->outputOrientation);
    }
    if (result->count > ctx->outputNumber) {
        result->count = ctx->outputNumber;
    }
}

// Closes gaps by moving the last used slot into the first free one, so the order of tracks may
// change: with 0, 2 and 3 in use, slot 3 moves to 1.
void CompactTracks(TrackState* s, TrackContext* ctx) {
    if (s == nullptr || ctx == nullptr) {
        return;
    }
    const int32_t n = s->slots;
    for (int32_t i = 0; i < n; ++i) {
        if (s->update[i] != 0) {
            continue;
        }
        int32_t j = n - 1;
        while (j > i && s->update[j] == 0) {
            --j;
        }
        // No used slot lies above i, so the live ones are already contiguous.
        if (j <= i) {
            break;
        }
        s->update[i] = s->update[j];
        for (int32_t q = 0; q < 4; ++q) {
            s->measured[4 * i + q] = s->measured[4 * j + q];
            s->output[4 * i + q] = s->output[4 * j + q];
        }
        for (int32_t q = 0; q < 6; ++q) {
            s->history[6 * i + q] = s->history[6 * j + q];
        }
        s->size[i] = s->size[j];
        s->cx[i] = s->cx[j];
        s->cy[i] = s->cy[j];
        s->cxTrend[i] = s->cxTrend[j];
        s->cyTrend[i] = s->cyTrend[j];
        s->sizeTrend[i] = s->sizeTrend[j];
        s->age[i] = s->age[j];
        s->colourFollow[i] = s->colourFollow[j];
        s->outputFlag[i] = s->outputFlag[j];
        s->pose[i] = s->pose[j];
        // Only the id moves; the histogram store and slotTaken are left as they are.
        s->histId[i] = s->histId[j];
        s->greyHist[i] = s->greyHist[j];
        s->histFlags[i] = s->histFlags[j];
        // Frees the source slot, so the search from the end passes over it next time.
        s->update[j] = 0;
        s->age[j] = 0;
        s->colourFollow[j] = 0;
        s->outputFlag[j] = 0;
        s->histId[j] = 0;
        s->histFlags[j] = 0;
    }
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        count += s->update[i] != 0 ? 1 : 0;
    }
    // Recounted from the update marks. Live tracks now fill slots 0 to count - 1, the range that
    // FillSkinMask and fpvf_vfExpSmooth walk.
    s->count = count;
}

} // namespace pexlin_track
