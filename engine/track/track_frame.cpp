// One video frame: the schedule of full searches and tracking frames, the search mode and its working
// images, the search step with its contrast handling, smoothing and delivery; and the still-image
// search over seven crops in up to four orientations.
#include <string.h>

#include "track_zoom.h"

namespace pexlin_track {

using namespace pexlin_detect;

namespace {

// One bit per frame class, so the classes of several tracks can be ORed into one set. Whole, mid
// and fine answer to search modes 0, 1 and 2. The four quadrant bits together answer to mode 3,
// and quadrant q has the bit 8 << q: 0 upper left, 1 lower left, 2 upper right, 3 lower right.
constexpr int32_t kClassWhole = 1;
constexpr int32_t kClassMid = 2;
constexpr int32_t kClassFine = 4;
constexpr int32_t kClassQuadrants = 8 | 16 | 32 | 64;

// Steps round 0, 1, 2, 3, 0. The -1 that ResetSchedule stores leads to quadrant 0, as does any
// value out of range.
int32_t NextQuadrant(int32_t q) { return q >= 3 || q < 0 ? 0 : q + 1; }

// The count is capped at the slots allocated, so a loop over the tracks cannot run past the end of
// the measured array.
int32_t LiveTracks(const TrackState* s) { return s->count < s->slots ? s->count : s->slots; }

// Frame class of one measured rectangle.
int32_t TrackClass(const TrackContext* c, const int32_t* m) {
    const TrackGeometryInfo& g = c->geo;
    const int32_t w = c->input.width;
    const int32_t h = c->input.height;
    // The rectangle's right and bottom edges are inclusive, hence the + 1 in the width.
    const int32_t W = m[2] - m[0] + 1;
    const int32_t cx = (m[0] + m[2] + 1) >> 1;
    const int32_t cy = (m[1] + m[3] + 1) >> 1;
    // U is the Q10 factor from a frame with a longer side of 320 to this one, so the limits 55, 39
    // and 29 below are face widths in pixels at that size. For 640 x 480, U is 2048 and the limits
    // become 110, 78 and 58.
    const int32_t U = ((w > h ? w : h) * 1024) / 320;
    // Frame pixels spanned by the mid region: the Q10 step times the working size, rounded to
    // nearest. The fine region is measured the same way.
    const int32_t midW = (g.mid * g.width + 512) >> 10;
    const int32_t midH = (g.mid * g.height + 512) >> 10;
    const bool inMid = g.midX <= cx && cx <= g.midX + midW && g.midY <= cy && cy <= g.midY + midH;
    const bool strictlyMid = g.midX < cx && cx < g.midX + midW && g.midY < cy && cy < g.midY + midH;
    const int32_t fineW = (g.fine * g.width + 512) >> 10;
    const int32_t fineH = (g.fine * g.height + 512) >> 10;
    const bool inFine = g.fineX < cx && cx < g.fineX + fineW && g.fineY < cy && cy < g.fineY + fineH;
    // Large faces need the whole frame. In a 640 x 480 frame a face 90 wide exceeds 78 but not
    // 110, so it is class whole when its centre lies outside the mid region and class mid when it
    // lies inside. Scales outside 9 to 16 give class whole for every size, in line with
    // AdvanceModeCycle, which gives them mode 0.
    if (g.scale < 9 || g.scale > 16 || W > ((55 * U) >> 10) || (W > ((39 * U) >> 10) && !inMid)) {
        return kClassWhole;
    }
    if (W > ((29 * U) >> 10) && strictlyMid) {
        return kClassMid;
    }
    if (inFine) {
        return kClassFine;
    }
    // What remains is a face too small for the classes above or off their regions; it belongs to
    // the quadrant that holds its centre.
    const bool left = cx < (w >> 1);
    const bool top = cy < (h >> 1);
    return left ? (top ? 8 : 16) : (top ? 32 : 64);
}

// With no live tracks the set is 0, which makes UpdateHitCounters put all four counters back to
// -1.
int32_t ClassSet(const TrackContext* c, const TrackState* s) {
    int32_t set = 0;
    for (int32_t i = 0; i < LiveTracks(s); ++i) {
        set |= TrackClass(c, s->measured + 4 * i);
    }
    return set;
}

// Counter k tells how many frames class k has waited for a search in its mode. -1 means no track
// is in the class; the first frame with one brings it to 0, and each further frame adds 1. The
// mode choosers clear the counter of the mode they pick, and must do so after this call or the
// update would count on top of the cleared value.
void UpdateHitCounters(TrackContext* c, int32_t classes) {
    const int32_t bits[4] = {kClassWhole, kClassMid, kClassFine, kClassQuadrants};
    for (int32_t k = 0; k < 4; ++k) {
        c->hitCounters[k] = (classes & bits[k]) != 0 ? c->hitCounters[k] + 1 : -1;
    }
}

// Mode of the next full search.
int32_t AdvanceModeCycle(TrackContext* c) {
    const int32_t s = c->geo.scale;
    const int32_t previous = c->modeCycle;
    int32_t next = 0;
    if (s < 9 || s > 16) {
        next = 0;
    } else if (s <= 10) {
        // Scales 9 and 10 alternate between the whole frame and the fine region, without the mid
        // and quadrant modes.
        next = previous <= 1 ? 2 : 0;
    } else if (c->newFace == 0) {
        switch (previous) {
        case 0: next = 1; break;
        case 1: next = 2; break;
        case 2:
            // Scales 11 to 15 repeat 0, 1, 2; scale 16 adds one quadrant to each round and repeats
            // 0, 1, 2, 3.
            next = s < 16 ? 0 : 3;
            if (next == 3) {
                c->quadrantFull = NextQuadrant(c->quadrantFull);
                // After four quadrant turns the next group starts from quadrantStart, which then
                // moves on by one, so successive groups begin in different quadrants. A group 0,
                // 1, 2, 3 with quadrantStart at 1 is followed by 1, 2, 3, 0, and the group after
                // that starts at 2.
                if (++c->quadrantCount > 4) {
                    c->quadrantFull = c->quadrantStart;
                    c->quadrantStart = NextQuadrant(c->quadrantStart);
                    c->quadrantCount = 1;
                }
            }
            break;
        default: next = 0; break;
        }
    } else if (c->newFaceMode >= 2) {
        next = 3;
        c->quadrantFull = NextQuadrant(c->quadrantFull);
        if (++c->newFacePhase > 4) {
            next = 0;
            c->newFacePhase = 0;
            c->newFace = 0;
        }
    } else {
        // The shorter new-face sequence: two searches alternate between whole and mid, and the
        // third is a fine one that clears newFace. From a previous mode of 0 the sequence is 1, 0,
        // 2.
        next = previous == 0 ? 1 : 0;
        if (++c->newFacePhase > 2) {
            next = 2;
            c->newFacePhase = 0;
            c->newFace = 0;
        }
    }
    c->modeCycle = next;
    return next;
}

// Regions of the mid-scale, fine and quadrant modes need a longer frame side of 240, 160 and 320 to
// lie inside the frame; below that the whole frame is searched instead.
bool ModeFits(const TrackContext* c, int32_t mode) {
    const int32_t m = c->input.width > c->input.height ? c->input.width : c->input.height;
    return !((mode == 1 && m < 240) || (mode == 2 && m < 160) || (mode == 3 && m < 320));
}

// Sets up a full search. modeCycle keeps the mode the cycle asked for even when ModeFits turns it
// into a whole-frame search, so on a small frame the cycle still moves on instead of sticking at
// the mode that does not fit.
void ChooseFullSearchMode(TrackContext* c, const TrackState* s, int32_t classes) {
    const int32_t cycle = AdvanceModeCycle(c);
    UpdateHitCounters(c, classes);
    c->hitCounters[cycle] = 0;
    const int32_t mode = ModeFits(c, cycle) ? cycle : 0;
    c->searchMode = mode;
    if (mode != 0) {
        return;
    }
    // The phases and the contrast cycle below advance on whole-frame searches alone: skinPhase
    // runs through 0, 1, 2 and posePhase through 1, 2, 3, 4.
    c->skinPhase = c->skinPhase >= 2 ? 0 : c->skinPhase + 1;
    c->posePhase = c->posePhase >= 4 || c->posePhase < 1 ? 1 : c->posePhase + 1;
    // With no tracks and normal light, six whole-frame searches use the contrast kinds 0, 0, 1, 0,
    // 0, 2 and then start again. A live track forces kind 0. In dark mode, or when the last search
    // ran on log-transformed images, a search without tracks leaves both the cycle and the kind as
    // they were.
    if (s->count > 0) {
        c->contrastKind = 0;
    } else if (c->darkMode == 0 && c->logApplied == 0) {
        ++c->contrastCycle;
        if (c->contrastCycle == 3) {
            c->contrastKind = 1;
        } else if (c->contrastCycle >= 6) {
            c->contrastKind = 2;
            c->contrastCycle = 0;
        } else {
            c->contrastKind = 0;
        }
    }
}

// Picks the mode whose class has waited longest, so tracks of different classes take turns. With
// counters 3, -1, 5, -1 after the update, mode 2 is chosen and its counter goes back to 0. A tie
// goes to the lower mode, because a later counter must be strictly greater.
void ChooseTrackingMode(TrackContext* c, int32_t classes) {
    UpdateHitCounters(c, classes);
    int32_t mode = 0;
    int32_t best = -1;
    for (int32_t k = 0; k < 4; ++k) {
        if (c->hitCounters[k] != -1 && (best == -1 || c->hitCounters[k] > best)) {
            best = c->hitCounters[k];
            mode = k;
        }
    }
    c->hitCounters[mode] = 0;
    if (!ModeFits(c, mode)) {
        mode = 0;
        c->hitCounters[0] = 0;
    } else if (mode == 3) {
        // Moves on to the next quadrant that holds a track. Mode 3 wins only when some quadrant
        // bit is set, so at most four steps find one; if just one quadrant is occupied, the fourth
        // step returns to it.
        for (int32_t k = 0; k < 4; ++k) {
            c->quadrantTrack = NextQuadrant(c->quadrantTrack);
            if ((classes & (8 << c->quadrantTrack)) != 0) {
                break;
            }
        }
    }
    c->searchMode = mode;
}

void PrepareWorkingImages(TrackContext* c, TrackState* s) {
    // imagesComplete stays 0 while the images are being rebuilt and goes to 1 once they all belong
    // to this frame.
    c->imagesComplete = 0;
    // The colour images are prepared first for a region mode or a contrast search. A plain
    // whole-frame search and a still image skip this step.
    if (!(c->searchMode == 0 && c->contrastKind == 0) && c->stillImage == 0) {
        PrepareFrameColourImages(c);
    }
    PrepareSearchImages(c, s);
    c->imagesComplete = 1;
}

// The search of one frame in the chosen mode, then post-processing, smoothing and histograms.
int32_t SearchStep(MMemMgr memory, TrackHandle* h, VFT_FACERES* result, VFT_PROGRESS progress,
                   int32_t progressValue, VFT_ABORT abort, int32_t abortValue) {
    TrackContext* c = h->context;
    TrackState* s = h->state;
    const bool full = c->fullSearch != 0;
    const int32_t mode = c->searchMode;
    // This value stands if the storage cannot be created. The search and smoothing are then
    // skipped, but the histogram upkeep below still runs.
    int32_t status = VFT_ERR_NOMEM;
    VfMemStorage* storage = fpvf_vfCreateMemStorage(0, memory);
    if (storage != nullptr) {
        // The mean luma of an earlier frame is cleared, so a later reading cannot be mistaken for
        // one that this whole-frame search was due to take.
        if (full && mode == 0) {
            c->rmsLuma = -1;
        }
        if (c->darkMode != 0) {
            int32_t table[256];
            // The whole-frame search takes the stretch that also measures the mean luma. The other
            // dark searches use the plain log transform, and the region modes apply it to frameY
            // as well, so that search image and luma plane are altered alike.
            if (full && mode == 0) {
                DarkStretchSearchImage(c);
            } else {
                LogTransform(c->search, c->search, table, c->contrastKind);
                if (mode != 0) {
                    LogTransform(c->frameY, c->frameY, table, c->contrastKind);
                }
            }
            c->logApplied = 1;
        } else {
            c->logApplied = 0;
            // In normal light the contrast kind chosen by the schedule is applied to full video
            // searches; tracking frames and still images keep the search image as it was prepared.
            // logApplied stays 0 here, so the contrast cycle can go on.
            if (full && c->contrastKind != 0 && c->stillImage == 0) {
                int32_t table[256];
                LogTransform(c->search, c->search, table, c->contrastKind);
            }
        }
        // A tracking frame searches around the known tracks and gets no abort callback, so it runs
        // to its end.
        if (!full) {
            status = fpvf_LocalSparseFaceDetect(memory, s, c, h->frontal, result, storage, 0, 0, nullptr, 0);
        } else if (mode == 0) {
            status = fpvf_vfSparseDetectObjects_TwoScale(memory, s, c, h->frontal, result, storage, progress,
                                                         progressValue, abort, abortValue);
        } else {
            status = fpvf_vfSparseDetectObjects_FineScale(memory, s, c, h->frontal, result, storage, progress,
                                                          progressValue, abort, abortValue);
        }
        // Every third whole-frame search flips orientationAlternate, so each of its two values
        // holds for three such searches.
        if (full && mode == 0 && ++c->wholeTurn > 2) {
            c->wholeTurn = 0;
            c->orientationAlternate ^= 1;
        }
        // A positive status means failure. Post-processing and smoothing are then left out,
        // because they would work on tracks the search did not update.
        if (status <= 0) {
            fpvf_PostProcessDarkMode(s, c);
            fpvf_vfExpSmooth(result, s, c);
        }
        fpvf_vfReleaseMemStorage(&storage, memory);
    }
    // The upkeep follows the smoothing, and its return value becomes the frame's status when the
    // search did not fail.
    const int32_t histogram = HistogramMaintenance(c, s);
    // Dark mode is switched after a full quadrant search, at a mean luma limit of 16. The change
    // acts from the next frame on, since this frame's images have already been used. Turning it on
    // clears contrastKind, which the schedule would otherwise leave standing while dark mode
    // lasts.
    if (full && mode == 3 && c->stillImage == 0) {
        if (c->rmsLuma > 16) {
            c->darkMode = 0;
        } else {
            c->darkMode = 1;
            c->contrastKind = 0;
        }
    }
    if (status > 0) {
        // A search that could not run delivers no faces rather than the last frame's again.
        result->count = 0;
        return status;
    }
    return histogram;
}

// Clamps to 0 .. n - 1 and then clears the lowest bit, so the result can only move down and stays
// in range. For n = 6, the value 7 becomes 5 and then 4.
int32_t EvenClamp(int32_t v, int32_t n) { return (v < 0 ? 0 : (v > n - 1 ? n - 1 : v)) & ~1; }

// Boxes of the delivered faces into a 0x801 frame: luma 255, chroma pairs 128, corners on even
// coordinates, everything kept inside the frame.
void DrawResultBoxes(const TrackFrame* f, const VFT_FACERES* result) {
    uint8_t* luma = f->planar.plane[0];
    uint8_t* chroma = f->planar.plane[1];
    if (luma == nullptr || chroma == nullptr || result->rects == nullptr) {
        return;
    }
    const int32_t w = f->width;
    const int32_t h = f->height;
    for (int32_t i = 0; i < result->count; ++i) {
        const __tag_rect& r = result->rects[i];
        const int32_t l = EvenClamp(r.left, w);
        const int32_t t = EvenClamp(r.top, h);
        const int32_t rr = EvenClamp(r.right, w);
        const int32_t b = EvenClamp(r.bottom, h);
        if (rr < l || b < t) {
            continue;
        }
        const size_t n = static_cast<size_t>(rr + 1 - l);
        memset(luma + static_cast<ptrdiff_t>(t) * f->pitch0 + l, 255, n);
        memset(luma + static_cast<ptrdiff_t>(b) * f->pitch0 + l, 255, n);
        // The chroma plane holds one two-byte pair for each 2 x 2 block of luma. It therefore has
        // half the rows but the same byte offset along a row, and an even l falls on the first
        // byte of a pair.
        memset(chroma + static_cast<ptrdiff_t>(t / 2) * f->planar.pitch1 + l, 128, n);
        memset(chroma + static_cast<ptrdiff_t>(b / 2) * f->planar.pitch1 + l, 128, n);
        for (int32_t y = t; y < b; ++y) {
            uint8_t* row = luma + static_cast<ptrdiff_t>(y) * f->pitch0;
            row[l] = 255;
            row[rr] = 255;
            // Two luma rows share one chroma row, so the sides are written once, on the even row.
            // Where an odd width puts rr in the last column, c[rr + 1] is still inside the row,
            // because FrameFitsEngine requires a chroma pitch of the width rounded up to even.
            if ((y & 1) == 0) {
                uint8_t* c = chroma + static_cast<ptrdiff_t>(y / 2) * f->planar.pitch1;
                c[l] = c[l + 1] = c[rr] = c[rr + 1] = 128;
            }
        }
    }
}

// The frame has the engine's size and format and rows the engine can read.
bool FrameFitsEngine(const TrackContext* c, const TrackFrame* f) {
    // 0x605 differs from 0x601 in the order of its two chroma planes, so the two are treated as
    // one format here. The engine may hold either, since its own 0x605 becomes 0x601 at the first
    // planar frame.
    const uint32_t engineFormat = c->format == 0x605 ? 0x601 : c->format;
    const uint32_t frameFormat = f->format == 0x605 ? 0x601 : f->format;
    if (f->width != c->input.width || f->height != c->input.height || frameFormat != engineFormat) {
        return false;
    }
    // The product is taken in 64 bits, so a large width cannot overflow and slip past the pitch
    // test.
    if (f->pitch0 < static_cast<int64_t>(f->width) * FrameRowBytesPerPixel(f->format)) {
        return false;
    }
    if (!IsPlanarFormat(f->format)) {
        return f->data != nullptr;
    }
    // An odd width needs one more chroma sample: 7 luma pixels take 4 samples, which is 4 bytes in
    // a separate plane or 8 in a plane of pairs. The pair formats have no third plane, so it is
    // not asked for.
    const int32_t chromaWidth = (f->width + 1) >> 1;
    const bool pairs = f->format == 0x801 || f->format == 0x802 || f->format == 0x803;
    if (f->planar.plane[0] == nullptr || f->planar.plane[1] == nullptr ||
        (!pairs && f->planar.plane[2] == nullptr)) {
        return false;
    }
    return f->planar.pitch1 >= (pairs ? 2 * chromaWidth : chromaWidth);
}

// Turns the caller's frame description into the record the engine reads. A 0x605 frame is
// relabelled 0x601 with planes 1 and 2 exchanged, so later steps meet a single plane order. Packed
// formats fill data alone and leave the planar part zero.
TrackFrame FrameRecord(const __tag_VSVL_OFFSCREEN* d) {
    TrackFrame f = {};
    f.width = d->width;
    f.height = d->height;
    f.pitch0 = d->pitch[0];
    if (IsPlanarFormat(d->format)) {
        const bool swap = d->format == 0x605;
        f.format = swap ? 0x601 : d->format;
        f.planar.pitch1 = d->pitch[1];
        f.planar.pitch2 = d->pitch[2];
        f.planar.plane[0] = d->plane[0];
        f.planar.plane[1] = swap ? d->plane[2] : d->plane[1];
        f.planar.plane[2] = swap ? d->plane[1] : d->plane[2];
    } else {
        f.format = d->format;
        f.data = d->plane[0];
    }
    return f;
}

// ---- Still image -------------------------------------------------------------------------------------

// What a still image replaces in the engine for its search.
struct StillSaved {
    uint32_t format;
    int32_t mono;
    VfImage input;
    TrackGeometryInfo geo;
    TrackRect searchArea;
    TrackRect outputArea;
};

void ReplaceForStill(TrackContext* c, StillSaved* saved) {
    *saved = {c->format, c->mono, c->input, c->geo, c->searchArea, c->outputArea};
    const int32_t X = c->geo.width;
    const int32_t P = c->geo.height;
    c->format = 0x601;
    c->mono = 0;
    c->input.width = 2 * X;
    c->input.height = 2 * P;
    c->input.widthStep = 2 * X;
    TrackGeometryInfo& g = c->geo;
    // Q10 steps from working to frame pixels: 2.0 for the whole frame, 1.0 for the fine region and
    // 1.5 for the mid one, each with its inverse (682 is 1024 / 1.5 rounded down). Both regions
    // are centred. With X = 160 the frame is 320 wide, the fine region starts at 80 and spans 160,
    // and the mid region starts at 40 and spans 240.
    g.zoomToFrame = 2048;
    g.zoomToSearch = 512;
    g.fine = 1024;
    g.fineInv = 1024;
    g.fineX = (2 * X - X + 1) >> 1;
    g.fineY = (2 * P - P + 1) >> 1;
    g.mid = 1536;
    g.midInv = 682;
    g.midX = (2 * X + 1 - ((1536 * X + 512) >> 10)) >> 1;
    g.midY = (2 * P + 1 - ((1536 * P + 512) >> 10)) >> 1;
}

void RestoreAfterStill(TrackContext* c, const StillSaved& saved) {
    c->format = saved.format;
    c->mono = saved.mono;
    c->input = saved.input;
    c->geo = saved.geo;
    c->searchArea = saved.searchArea;
    c->outputArea = saved.outputArea;
}

// Puts the schedule where the next frame is a full search. A modeCycle of 3 leads to mode 0 in the
// normal cycle, and quadrants at -1 lead to quadrant 0. Orientation mode 4 starts with output
// orientation 2, mode 5 with 3, and the others with 1.
void ResetSchedule(TrackContext* c, int32_t orientationMode) {
    c->modeCycle = 3;
    c->quadrantFull = -1;
    c->quadrantTrack = -1;
    c->contrastKind = 0;
    c->contrastCycle = 0;
    c->frameCounter = 0;
    c->orientationAlternate = 0;
    c->aborted = 0;
    c->outputOrientation = orientationMode == 4 ? 2 : (orientationMode == 5 ? 3 : 1);
}

// Appends the delivered rectangles whose centres lie in no kept one; false once the list is full.
bool MergeDelivered(const VFT_FACERES* result, __tag_rect* kept, int32_t* count, int32_t capacity) {
    for (int32_t i = 0; i < result->count && *count < capacity; ++i) {
        const __tag_rect& r = result->rects[i];
        const int32_t cx = (r.left + r.right + 1) >> 1;
        const int32_t cy = (r.top + r.bottom + 1) >> 1;
        bool inside = false;
        for (int32_t k = 0; k < *count && !inside; ++k) {
            // The test is strict and includes rectangles added earlier in this same call. The
            // first one kept wins: with 10 to 50 kept on both axes, a new face from 20 to 44 has
            // its centre at 32 and is dropped as the same face.
            inside = kept[k].left < cx && cx < kept[k].right && kept[k].top < cy && cy < kept[k].bottom;
        }
        if (!inside) {
            kept[(*count)++] = r;
        }
    }
    return *count < capacity;
}

// Multiplies by a Q10 factor in 64 bits and rounds down: 100 with a factor of 2560 (2.5) gives
// 250.
int32_t ScaleBack(int32_t v, int32_t f) {
    return static_cast<int32_t>((static_cast<int64_t>(v) * f) >> 10);
}

} // namespace

} // namespace pexlin_track

using namespace pexlin_track;

extern "C" {

// Handles one frame from checks to delivery: validate, point the input header at the frame, decide
// between full search and tracking, choose the mode, build the images, search, then count the
// frame. The still-image search calls it once per crop with stillImage set, having chosen the mode
// itself.
int32_t VMFPVF_FaceFeatureDetect(MMemMgr memory, VFT_ENGINE engine, TrackFrame* frame, VFT_FACERES* result,
                                 int32_t orientation, VFT_PROGRESS progress, int32_t progressValue, VFT_ABORT abort,
                                 int32_t abortValue) {
    TrackHandle* raw = reinterpret_cast<TrackHandle*>(engine);
    // Tested before Parts, which returns null for any missing part; a handle that lacks just the
    // frontal cascade would otherwise be reported as a bad parameter rather than as a lack of
    // memory.
    if (raw != nullptr && raw->frontal == nullptr && raw->context != nullptr && raw->state != nullptr &&
        frame != nullptr && result != nullptr) {
        return VFT_ERR_NOMEM;
    }
    TrackHandle* h = Parts(engine);
    if (h == nullptr || frame == nullptr || result == nullptr) {
        return VFT_ERR_PARAM;
    }
    TrackContext* c = h->context;
    TrackState* s = h->state;
    // A frame read with another geometry than the engine's would be read out of its buffers.
    if (!FrameFitsEngine(c, frame)) {
        return VFT_ERR_PARAM;
    }
    // With no tracking frames between full searches, nothing is carried over: each frame starts
    // without tracks and is searched in full.
    if (c->trackingFrameNumber == 0 && s->count > 0) {
        DropAllTracks(c, s);
    }
    if (c->trackingEnabled == 0 && c->stillImage == 0) {
        result->count = 0;
        return VFT_ERR_DISABLED;
    }
    // In mode 9 the caller names the orientation, and a value outside 1 to 4 counts as 1. The
    // still-image search switches to this mode so that it can step through the orientations.
    if (c->orientationMode == 9) {
        c->outputOrientation = orientation >= 1 && orientation <= 4 ? orientation : 1;
    }
    if (IsPlanarFormat(c->format)) {
        // For planar formats input.data holds the address of the frame record, not of pixels, so
        // readers must go by the format first. The address is good for this call's frame and is
        // set anew on the next.
        c->input.data = reinterpret_cast<uint8_t*>(frame);
        if (c->format == 0x605) {
            c->format = 0x601;
        }
    } else {
        c->input.data = frame->data;
        c->input.widthStep = frame->pitch0;
    }
    c->progressFlag = progress != nullptr ? 1 : 0;
    // One full search is followed by trackingFrameNumber tracking frames. With 2, the counter
    // reads 0 (full), 1 and 2 (tracking), then 3, which exceeds 2 and goes back to 0 for the next
    // full search. A pending new face cuts the run short.
    if (c->frameCounter > c->trackingFrameNumber || c->newFace != 0) {
        c->frameCounter = 0;
    }
    c->aborted = 0;
    c->fullSearch = c->frameCounter == 0 || s->count == 0 ? 1 : 0;
    // The classes come from the rectangles measured in earlier frames, so they must be taken
    // before the search moves the tracks.
    const int32_t classes = ClassSet(c, s);
    // The caller has already set searchMode and the quadrant. Fixed phases make every crop of a
    // still image be searched in the same way, and the video schedule does not advance.
    if (c->stillImage != 0) {
        c->skinPhase = 0;
        c->posePhase = 1;
        c->progressArmed = 0;
    } else {
        if (s->count == 0) {
            c->progressArmed = 1;
        }
        if (c->fullSearch != 0) {
            ChooseFullSearchMode(c, s, classes);
        } else {
            ChooseTrackingMode(c, classes);
        }
    }
    PrepareWorkingImages(c, s);
    // The log image of dark faces is made from this frame's images when it is first needed.
    c->logFilled = 0;
    const bool full = c->fullSearch != 0;
    // The progress and abort callbacks are passed on for full searches; tracking frames run
    // without them.
    const int32_t status = SearchStep(memory, h, result, full ? progress : nullptr, progressValue,
                                      full ? abort : nullptr, abortValue);
    // With no tracks left the counter stays 0, so the next frame is a full search again.
    c->frameCounter = s->count > 0 ? c->frameCounter + 1 : 0;
    if (c->drawResults != 0 && c->format == 0x801) {
        DrawResultBoxes(frame, result);
    }
    return status;
}

int32_t VFT_FaceFeatureDetect(MMemMgr memory, VFT_ENGINE engine, const __tag_VSVL_OFFSCREEN* frame,
                              VFT_FACERES* result, int32_t orientation, VFT_PROGRESS progress, int32_t progressValue,
                              VFT_ABORT abort, int32_t abortValue) {
    if (frame == nullptr) {
        return VFT_ERR_PARAM;
    }
    TrackFrame record = FrameRecord(frame);
    return VMFPVF_FaceFeatureDetect(memory, engine, &record, result, orientation, progress, progressValue, abort,
                                    abortValue);
}

// Searches a single image with the video engine: the image is zoomed into a frame of twice the
// working size, and each crop goes through VMFPVF_FaceFeatureDetect as a full search. Engine
// settings are swapped for the duration and put back on every path after stillImage is set. The
// live tracks are dropped along the way, so video tracking starts afresh afterwards.
int32_t VMFPVF_StillImageFaceDetection(MMemMgr memory, VFT_ENGINE engine, TrackFrame* image, VFT_FACERES* result,
                                       const TrackGeometry* geometry, VFT_PROGRESS progress, int32_t progressValue,
                                       VFT_ABORT abort, int32_t abortValue) {
    TrackHandle* h = Parts(engine);
    if (h == nullptr || image == nullptr || result == nullptr || geometry == nullptr) {
        return VFT_ERR_PARAM;
    }
    TrackContext* c = h->context;
    const int32_t X = c->geo.width;
    const int32_t P = c->geo.height;
    result->count = 0;
    // One working side of at least 160 is enough; the call is refused when both are shorter.
    if ((X < 160 && P < 160) || c->maxFaces <= 0 || result->rects == nullptr) {
        return VFT_ERR_PARAM;
    }
    // The still image must have rows the conversion can read.
    const int32_t rowBytes = FrameRowBytesPerPixel(geometry->format);
    if (rowBytes == 0 || geometry->width < 1 || geometry->height < 1 || geometry->width > kMaxFrameSide ||
        geometry->height > kMaxFrameSide || geometry->pitch0 < static_cast<int64_t>(geometry->width) * rowBytes) {
        return VFT_ERR_PARAM;
    }
    // Every crop overwrites result, so the faces found so far are gathered in a list of their own.
    __tag_rect* kept = static_cast<__tag_rect*>(
        MMemAlloc(memory, sizeof(__tag_rect) * static_cast<uint32_t>(c->maxFaces)));
    if (kept == nullptr) {
        return VFT_ERR_NOMEM;
    }
    // Set after the checks and the first allocation, so the early returns above leave the engine
    // as it was.
    c->stillImage = 1;
    c->aborted = 0;
    const int32_t keptMode = c->orientationMode;
    c->orientationMode = 9;
    int32_t status = VFT_OK;
    // saved is filled only when this holds, and the restore further down depends on the same flag.
    const bool replaced = c->geo.scale <= 16;
    StillSaved saved;
    TrackFrame* converted = nullptr;
    if (!replaced) {
        status = VFT_ERR_PARAM;
    } else {
        ReplaceForStill(c, &saved);
        converted = static_cast<TrackFrame*>(MMemAlloc(memory, sizeof(TrackFrame)));
        // Luma of 2X by 2P pixels: for a working size of 160 x 120 that is 76800 bytes.
        const uint32_t lumaBytes = static_cast<uint32_t>(4 * X * P);
        if (converted != nullptr) {
            memset(converted, 0, sizeof(*converted));
            converted->planar.plane[0] = static_cast<uint8_t*>(MMemAlloc(memory, lumaBytes));
            converted->planar.plane[1] = static_cast<uint8_t*>(MMemAlloc(memory, lumaBytes / 2));
            converted->planar.plane[2] = static_cast<uint8_t*>(MMemAlloc(memory, lumaBytes / 2));
        }
        if (converted == nullptr || converted->planar.plane[0] == nullptr || converted->planar.plane[1] == nullptr ||
            converted->planar.plane[2] == nullptr) {
            status = VFT_ERR_NOMEM;
        }
    }
    if (status == VFT_OK) {
        converted->width = 2 * X;
        converted->height = 2 * P;
        converted->format = 0x601;
        converted->pitch0 = 2 * X;
        converted->planar.pitch1 = X;
        converted->planar.pitch2 = X;
        // The frame starts out black with neutral chroma, so whatever part the zoomed image does
        // not cover holds no picture content or leftover memory.
        memset(converted->planar.plane[0], 0, static_cast<size_t>(4 * X * P));
        memset(converted->planar.plane[1], 128, static_cast<size_t>(2 * X * P));
        memset(converted->planar.plane[2], 128, static_cast<size_t>(2 * X * P));
        int32_t cw = 0;
        int32_t ch = 0;
        // f is the Q10 factor that later takes face coordinates back to the image, and cw x ch is
        // the part of the frame the image fills. Search and output are limited to that part.
        const int32_t f = ZoomInput2Yuv420(converted, 2 * X, 2 * P, 2 * X, image, geometry, &cw, &ch);
        c->searchArea = {0, 0, cw - 1, ch - 1};
        c->outputArea = c->searchArea;
        const int32_t orientations = keptMode > 5 ? 4 : 3;
        int32_t count = 0;
        int32_t foundIn = 1;
        bool room = true;
        // An orientation is finished over its crops before the count is looked at, so the next one
        // is tried only when this one found nothing. Modes above 5 allow a fourth orientation.
        for (int32_t o = 1; o <= orientations && count == 0 && c->aborted == 0 && room; ++o) {
            for (int32_t k = 0; k < 7 && room; ++k) {
                // Crops 0, 1 and 2 are the whole, mid and fine modes; crops 3 to 6 are mode 3 with
                // quadrants 0 to 3.
                c->searchMode = k <= 2 ? k : 3;
                if (k >= 3) {
                    c->quadrantFull = k - 3;
                }
                // Each crop must be a full search; the call below raises the counter when it
                // leaves tracks behind.
                c->frameCounter = 0;
                const int32_t before = count;
                VMFPVF_FaceFeatureDetect(memory, engine, converted, result, o, progress, progressValue, abort,
                                         abortValue);
                room = MergeDelivered(result, kept, &count, c->maxFaces);
                if (count > before) {
                    foundIn = o;
                }
                // Tracks of this crop must not reach the next one, where they would be followed as
                // if from an earlier video frame. The merge comes first, so the faces of an
                // aborted crop are kept too.
                DropAllTracks(c, h->state);
                if (c->aborted != 0) {
                    break;
                }
            }
        }
        // Kept faces are delivered in the image's coordinates, also when the search was aborted.
        for (int32_t i = 0; i < count; ++i) {
            result->rects[i] = {ScaleBack(kept[i].left, f), ScaleBack(kept[i].top, f), ScaleBack(kept[i].right, f),
                                ScaleBack(kept[i].bottom, f)};
        }
        result->count = count;
        // When no face was found this stays at orientation 1.
        result->orientation = static_cast<uint32_t>(foundIn);
    } else {
        result->count = 0;
    }
    c->orientationMode = keptMode;
    c->stillImage = 0;
    if (replaced) {
        RestoreAfterStill(c, saved);
    }
    // Runs after the orientation mode is back, and starts the video schedule over, because the
    // crops changed the frame counter, mode and quadrant.
    ResetSchedule(c, keptMode);
    if (converted != nullptr) {
        // The planes go before the record that holds their addresses. This also runs when one of
        // the allocations failed.
        for (uint8_t* p : converted->planar.plane) {
            MMemFree(memory, p);
        }
        MMemFree(memory, converted);
    }
    MMemFree(memory, kept);
    return status;
}

int32_t VFT_StillImageFaceDetection(MMemMgr memory, VFT_ENGINE engine, const __tag_VSVL_OFFSCREEN* image,
                                    VFT_FACERES* result, VFT_PROGRESS progress, int32_t progressValue,
                                    VFT_ABORT abort, int32_t abortValue) {
    if (image == nullptr) {
        return VFT_ERR_PARAM;
    }
    TrackFrame record = FrameRecord(image);
    // The geometry takes its format from the record, not the image: for a 0x605 image the planes
    // are already exchanged, and the label must match that order.
    const TrackGeometry geometry = {image->width, image->height, record.format, image->pitch[0]};
    return VMFPVF_StillImageFaceDetection(memory, engine, &record, result, &geometry, progress, progressValue, abort,
                                          abortValue);
}

} // extern "C"
