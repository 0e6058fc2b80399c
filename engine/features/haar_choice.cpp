// The best detections of a cascade run, and the two mouth-band filters.
#include <string.h>

#include "vmjb_haar.h"

namespace pexlin_features {

// Image scale steps for indices 1 to 4; vmjb_DetectBest uses 1.2 for any other index.
const double kVmjbScaleSteps[4] = {1.5, 1.3, 1.3, 1.3};

// Writes up to two objects to rects as left, top, right and bottom, and returns how many. Index 0
// keeps the one with the highest confidence; any other index keeps the two with the most
// neighbours. Entries beyond the returned count are not touched.
int32_t vmjb_ChooseBest(VfSeq* objects, int32_t index, int32_t rects[8]) {
    if (objects == nullptr || rects == nullptr) {
        return 0;
    }
    int32_t held = 0;
    if (objects->total > 0) {
        VmjbHaarObject chosen[2];
        if (index == 0) {
            memcpy(&chosen[0], vfGetSeqElem(objects, 0, nullptr), sizeof(VmjbHaarObject));
            for (int32_t i = 1; i < objects->total; ++i) {
                VmjbHaarObject o;
                memcpy(&o, vfGetSeqElem(objects, i, nullptr), sizeof(o));
                // The strict comparison lets the earliest object win a tie.
                if (o.confidence > chosen[0].confidence) {
                    chosen[0] = o;
                }
            }
            held = 1;
        } else {
            for (int32_t i = 0; i < objects->total; ++i) {
                VmjbHaarObject o;
                memcpy(&o, vfGetSeqElem(objects, i, nullptr), sizeof(o));
                if (held == 0) {
                    chosen[0] = o;
                    held = 1;
                } else if (o.neighbours > chosen[0].neighbours) {
                    // The old leader moves down to second place before it is replaced. Neighbour
                    // counts 3, 5, 4 go from 3, to 5 and 3, to 5 and 4.
                    chosen[1] = chosen[0];
                    chosen[0] = o;
                    held = 2;
                } else if (held == 1 || o.neighbours > chosen[1].neighbours) {
                    // With one object held, the next that does not beat it becomes second whatever
                    // its count, because chosen[1] is not yet set.
                    chosen[1] = o;
                    held = 2;
                }
            }
        }
        for (int32_t i = 0; i < held; ++i) {
            rects[4 * i + 0] = chosen[i].x;
            rects[4 * i + 1] = chosen[i].y;
            rects[4 * i + 2] = chosen[i].x + chosen[i].width;
            rects[4 * i + 3] = chosen[i].y + chosen[i].height;
        }
    }
    return held;
}

// Runs the detector with temporary storage and reduces its sequence to the best rectangles. The
// count comes back negated when the detector leaves passed at zero, so rects can hold results even
// when the return value is negative.
int32_t vmjb_DetectBest(MMemMgr memory, const VfImage* image, const VfImage* mask, VmjbHidHaarCascade* cascade,
                        int32_t rects[8], int32_t index, VmjbProgress progress, void* user, int32_t progressArg) {
    if (cascade == nullptr || rects == nullptr) {
        return 0;
    }
    VfMemStorage* storage = vfCreateMemStorage(0, memory);
    if (storage == nullptr) {
        return 0;
    }
    vfClearMemStorage(storage, memory);
    const double step = index >= 1 && index <= 4 ? kVmjbScaleSteps[index - 1] : 1.2;
    int32_t passed = 0;
    VfSeq* seq = vmjb_vfHaarDetectObjects(memory, image, mask, cascade, storage, step, index, &passed, progress, user,
                                          progressArg);
    // The choice has to be made before the storage is released, as the sequence was built with
    // that storage.
    const int32_t held = seq != nullptr ? vmjb_ChooseBest(seq, index, rects) : 0;
    vfReleaseMemStorage(&storage, memory);
    return passed != 0 ? held : -held;
}

namespace {

// Fallback mask: black, with a 255 block over the middle half in each direction. An output 40 wide
// and 20 high gets columns 10 to 29 and rows 5 to 14. Raising the ends to at least 1 keeps a
// one-pixel image from ending up empty.
void DefaultBand(VfImage* out) {
    for (int32_t y = 0; y < out->height; ++y) memset(out->data + static_cast<ptrdiff_t>(y) * out->widthStep, 0, static_cast<size_t>(out->width));
    const int32_t y1 = (3 * out->height) >> 2 > 1 ? (3 * out->height) >> 2 : 1;
    const int32_t x1 = (3 * out->width) >> 2 > 1 ? (3 * out->width) >> 2 : 1;
    for (int32_t y = out->height >> 2; y < y1 && y < out->height; ++y) {
        for (int32_t x = out->width >> 2; x < x1 && x < out->width; ++x) out->data[static_cast<ptrdiff_t>(y) * out->widthStep + x] = 255;
    }
}

}  // namespace

// Marks horizontal bands that are darker than the rows above and below them, scaled to 8 bits. The
// parameter a is half the height of the sliding window; when that window does not fit the image,
// the default band is written instead.
void vmjb_MouthBandResponse(const VfImage* in, VfImage* out, VfMemManager* arena, int32_t a) {
    if (in == nullptr || out == nullptr || in->data == nullptr || out->data == nullptr || in->depth != kVfDepth8U ||
        out->depth != kVfDepth8U || in->channels != 1 || out->channels != 1 || in->width != out->width ||
        in->height != out->height) {
        return;
    }
    const int32_t w = in->width;
    const int32_t h = in->height;
    const MMemMgr memory = arena != nullptr ? arena->memory : nullptr;
    if (w <= 4 || a <= 0 || 2 * a >= h) {
        DefaultBand(out);
        return;
    }
    VfImage* response = vfCreateImage(w, h, kVfDepth16S, 1, arena);
    // The extra row and column allow box to use exclusive right and bottom edges, with indices up
    // to w and h.
    VfImage* sum = vfCreateImage(w + 1, h + 1, kVfDepth32S, 1, arena);
    // One image may exist while the other failed, so both go through release before the fallback
    // is written.
    if (response == nullptr || sum == nullptr) {
        vfReleaseImage(&response, memory);
        vfReleaseImage(&sum, memory);
        DefaultBand(out);
        return;
    }
    vfIntegral(in, sum, nullptr);
    const int32_t* I = reinterpret_cast<const int32_t*>(sum->data);
    const ptrdiff_t cols = sum->widthStep / 4;
    auto box = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        return static_cast<int64_t>(I[y1 * cols + x1]) - I[y0 * cols + x1] - I[y1 * cols + x0] + I[y0 * cols + x0];
    };
    int32_t peak = 0;
    const int32_t third = a / 3;
    for (int32_t y = a; y <= h - a - 1; ++y) {
        int16_t* row = reinterpret_cast<int16_t*>(response->data + static_cast<ptrdiff_t>(y) * response->widthStep);
        for (int32_t x = 2; x <= w - 3; ++x) {
            const int64_t all = box(x - 2, y - a, x + 2, y + a);
            const int64_t mid = box(x - 2, y - third, x + 2, y + third);
            // Subtracting three times the middle rows balances them against the full window. With
            // a = 6 the window has 48 pixels and the middle 16: a flat area gives 0, while a
            // middle of 50 within 100 gives 4000 - 2400 = 1600.
            const int16_t r = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(all - 3 * mid)));
            if (r > 0) {
                row[x] = r;
                peak = r > peak ? r : peak;
            }
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        const int16_t* row = reinterpret_cast<const int16_t*>(response->data + static_cast<ptrdiff_t>(y) * response->widthStep);
        uint8_t* o = out->data + static_cast<ptrdiff_t>(y) * out->widthStep;
        for (int32_t x = 0; x < w; ++x) {
            // Adding 1 avoids dividing by zero when nothing responded. With a peak of 1600, the
            // strongest pixel maps to 254 and one of 800 to 127.
            const int32_t v = row[x] > 0 ? 255 * row[x] / (peak + 1) : 0;
            o[x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    vfReleaseImage(&response, memory);
    vfReleaseImage(&sum, memory);
}

// Finds the grey level below or at which about nine tenths of the pixels lie, then thresholds the
// image there. If the histogram cannot be allocated, out is left unchanged.
void vfThresholdBrightest10(const VfImage* in, VfImage* out, VfMemManager* arena) {
    if (in == nullptr || out == nullptr || in->data == nullptr || in->depth != kVfDepth8U || in->channels != 1) {
        return;
    }
    const MMemMgr memory = arena != nullptr ? arena->memory : nullptr;
    void* bins = JORVATH_vfAllocMem(256 * 4, arena);
    if (bins == nullptr) {
        return;
    }
    int32_t* hist = static_cast<int32_t*>(bins);
    memset(hist, 0, 256 * 4);
    for (int32_t y = 0; y < in->height; ++y) {
        const uint8_t* row = in->data + static_cast<ptrdiff_t>(y) * in->widthStep;
        for (int32_t x = 0; x < in->width; ++x) hist[row[x]]++;
    }
    // The target count comes from the size of out, while the histogram counts in, so the nine
    // tenths hold only when both have the same size.
    const int32_t n = static_cast<int32_t>(0.9 * out->width * out->height);
    // Stays at -1 when the target truncates to zero, as for an output of one pixel.
    int32_t level = -1;
    if (n > 0) {
        int32_t count = 0;
        int32_t k = 0;
        while (k < 256 && count < n) count += hist[k++];
        // The loop has already stepped past the bin that reached the target. With n = 90 and
        // running counts of 85 at grey 120 and 93 at 121, the level is 121, leaving 7 of 100
        // pixels brighter.
        level = k - 1;
    }
    vfThreshold(in, out, level, 255);
    vfFree(&bins, memory);
}

}  // namespace pexlin_features
