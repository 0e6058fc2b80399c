// Multi-scale multi-pose scan: the scale ladder, position gathering on the skin mask, the five sparse
// poses per orientation (full, follow-up and first scales), grouping into the face list, and the Haar-LUT
// verification of every new face.
#include <math.h>
#include <string.h>

#include "fd_engine.h"
#include "fpvf_integral.h"

namespace pexlin_detect {

namespace {

// The scale loop multiplies the scale by this, so the scan runs from large faces to small ones:
// the window stays 20 pixels wide while the reduced image grows by 1.2 each step.
constexpr double kStep = 0.8333333333333334; // 1 / 1.2
constexpr int32_t kWindow = 20;

FaceCandidate* At(VfSeq* seq, int32_t i) { return static_cast<FaceCandidate*>(fpvf_vfGetSeqElem(seq, i, nullptr)); }

// Scan width of the reduced image: the 9-bit x field of the positions.
int32_t ScanWidth(const FDEngine* e) { return e->Ws < kFDScanMaxWidth ? e->Ws : kFDScanMaxWidth; }

// Entries of the position buffer from positions[a] to its end.
int32_t CapacityFrom(const FDEngine* e, int32_t a) {
    // The positions pointers all point into one buffer of positionCapacity entries that starts at
    // positions[0], so the entries before positions[a] are subtracted from the total.
    return static_cast<int32_t>(e->positionCapacity - (e->positions[a] - e->positions[0]));
}

// Arrays 0 to 2 end where the next one starts; the fourth has no successor and runs to the end of
// the buffer.
int32_t ArrayCapacity(const FDEngine* e, int32_t a) {
    return a < 3 ? static_cast<int32_t>(e->positions[a + 1] - e->positions[a]) : CapacityFrom(e, 3);
}

using Window = FDWindow;

Window PositionWindow(const FDEngine* e, int32_t rightTrim) { return FDPositionWindow(e->Ws, e->Hs, rightTrim); }

} // namespace

// From 60 pixels on the longer side, the range is trimmed along the shorter side, to about 5 to 85
// percent of it; a square image takes the column branch. Example: 100 by 80 with rightTrim 9 gives
// y0 = 4 - 9, raised to 0, y1 = 68 - 9 = 59, and x1 = min(91, 80) = 80.
FDWindow FDPositionWindow(int32_t reducedWidth, int32_t Hs, int32_t rightTrim) {
    const int32_t Ws = reducedWidth < kFDScanMaxWidth ? reducedWidth : kFDScanMaxWidth;
    FDWindow w{0, 0, Ws, Hs};
    if ((reducedWidth > Hs ? reducedWidth : Hs) >= 60) {
        if (Hs < reducedWidth) {
            w.y0 = (5 * Hs + 50) / 100 - 9;
            w.y0 = w.y0 < 0 ? 0 : w.y0;
            w.y1 = (85 * Hs + 50) / 100;
        } else {
            w.x0 = (5 * Ws + 50) / 100 - 9;
            w.x0 = w.x0 < 0 ? 0 : w.x0;
            w.x1 = (85 * Ws + 50) / 100;
        }
    }
    // The upper bounds never pass the size minus 20. Gather, stepping by one and a half pixels,
    // can round its last position up to the bound itself, and a window there still ends exactly at
    // the image edge.
    w.x1 = w.x1 - rightTrim < Ws - kWindow ? w.x1 - rightTrim : Ws - kWindow;
    w.y1 = w.y1 - 9 < Hs - kWindow ? w.y1 - 9 : Hs - kWindow;
    return w;
}

namespace {

// Skin positions of the window into out (at most capacity); returns their number.
int32_t Gather(FDEngine* e, const Window& w, int32_t R, SparsePoint* out, int32_t capacity) {
    const VfImage* mask = e->skinMask;
    // k is the scale with 10 fraction bits. The shift by 11 below divides by a further two,
    // because one mask cell stands for two source pixels: with k = 2048 and y = 30, the window
    // centre row 40 is source row 80 and mask row 40.
    const int64_t k = e->k;
    int32_t n = 0;
    // R is the step in 1/1024 pixel. With 1024 every row is visited; with 1536 the rounded rows
    // from 0 are 0, 2, 3, 5, 6 and so on. Columns advance the same way.
    for (int64_t j = 0; static_cast<int64_t>(w.y0) * 1024 + j * R < static_cast<int64_t>(w.y1) * 1024; ++j) {
        const int32_t y = static_cast<int32_t>((static_cast<int64_t>(w.y0) * 1024 + 512 + j * R) >> 10);
        const int64_t mr = (k * (y + 10)) >> 11;
        if (mr < 0 || mr >= mask->height) {
            continue;
        }
        const uint8_t* row = mask->data + static_cast<ptrdiff_t>(mr) * mask->widthStep;
        for (int64_t i = 0; static_cast<int64_t>(w.x0) * 1024 + i * R < static_cast<int64_t>(w.x1) * 1024; ++i) {
            const int32_t x = static_cast<int32_t>((static_cast<int64_t>(w.x0) * 1024 + 512 + i * R) >> 10);
            // Unlike the row, the column is the sum of two values rounded down separately, so it
            // can be one lower than a joint computation: with k = 1500 and x = 1 it is 7 + 0 = 7,
            // while (1500 * 11) >> 11 is 8.
            const int64_t mc = ((k * 10) >> 11) + ((k * x) >> 11);
            if (mc < 0 || mc >= mask->width || row[mc] != 1) {
                continue;
            }
            // A full buffer ends the gathering early. Since rows are walked from the top, the
            // positions lost are the lowest ones in the image.
            if (n >= capacity) {
                return n;
            }
            // Row and column share one integer, with x in the low 9 bits, and the output comes in
            // rising order. WorthTrying and the neighbour test in PushCandidate both depend on
            // that order. The inverse norm stays 0 until fpvf_ComputeSparseInvVar_32shift has run.
            out[n++] = SparsePoint{y * 512 + x, 0};
        }
    }
    return n;
}

void BindSparse(FDEngine* e) {
    // The cascades are bound at scale 1.0 because the image is reduced to fit the window, not the
    // window enlarged.
    for (LUTHidSparseCascade* c : e->sparse) {
        vfSetImagesForSparseClassifierCascade(c, 1.0);
    }
}

// The faces of the list at the current scale (found-faces sequence).
void FoundFacesAtScale(MMemMgr memory, FDFaceList* faces, VfSeq* found, FDEngine* e) {
    fpvf_vfClearSeq(found);
    // This is the inverse scale with 10 fraction bits, from source to reduced coordinates. The
    // limit of 1e9 keeps the conversion to an integer defined when the scale is tiny or zero.
    const float fs = 1024.0f / e->scaleF;
    const int64_t f = fs > 1.0e9f ? 1000000000 : static_cast<int64_t>(floorf(fs));
    for (int32_t i = 0; i < faces->count; ++i) {
        if (faces->states[i] == 0) {
            continue;
        }
        const __tag_rect& r = faces->rects[i];
        FaceCandidate c;
        memset(&c, 0, sizeof(c));
        c.x = static_cast<int32_t>((r.left * f) >> 10);
        c.y = static_cast<int32_t>((r.top * f) >> 10);
        // Rectangle edges are inclusive, hence the extra f for one more pixel. At scale 2, f =
        // 512, and a face from 100 to 159 becomes x = 50 and width (59 * 512 + 512) >> 10 = 30.
        c.width = static_cast<int32_t>(((static_cast<int64_t>(r.right) - r.left) * f + f) >> 10);
        c.height = static_cast<int32_t>(((static_cast<int64_t>(r.bottom) - r.top) * f + f) >> 10);
        fpvf_vfSeqPush(found, &c, memory);
    }
}

bool InFoundFace(VfSeq* found, int32_t position) {
    const int32_t cx = (position & 511) + 10;
    const int32_t cy = (position >> 9) + 10;
    for (int32_t i = 0; i < found->total; ++i) {
        const FaceCandidate& f = *At(found, i);
        if (f.x < cx && cx < f.x + f.width && f.y < cy && cy < f.y + f.height) {
            return true;
        }
    }
    return false;
}

// The found-faces sequence as plain bounds, so that the test per position reads no sequence blocks.
class FoundFaces {
public:
    // The bounds are a snapshot, so the sequence has to be filled before construction. With more
    // than 32 faces the boxes stay unset and Contains reads the sequence instead, which must then
    // remain unchanged while this object is in use.
    explicit FoundFaces(VfSeq* found) : seq_(found), n_(found->total) {
        if (n_ > kCached) {
            return;
        }
        for (int32_t i = 0; i < n_; ++i) {
            const FaceCandidate& f = *At(found, i);
            box_[i][0] = f.x;
            box_[i][1] = f.x + f.width;
            box_[i][2] = f.y;
            box_[i][3] = f.y + f.height;
        }
    }
    // Whether the window centre of the position lies strictly inside a found face.
    bool Contains(int32_t position) const {
        if (n_ == 0) {
            return false;
        }
        if (n_ > kCached) {
            return InFoundFace(seq_, position);
        }
        const int32_t cx = (position & 511) + 10;
        const int32_t cy = (position >> 9) + 10;
        for (int32_t i = 0; i < n_; ++i) {
            if (box_[i][0] < cx && cx < box_[i][1] && box_[i][2] < cy && cy < box_[i][3]) {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr int32_t kCached = 32;
    VfSeq* seq_;
    int32_t n_;
    int32_t box_[kCached][4];
};

// Records a detection and probes the window one pixel right, else one row down.
void PushCandidate(MMemMgr memory, const SparsePoint* point, const SparsePoint* next, const SparseWindowRunner& run,
                   VfSeq* seq, int32_t confidence, int32_t p, int32_t t, FDEngine* e) {
    const int64_t k = e->k;
    // Converts a position to source pixels with rounding and packs orientation and pose into the
    // code. With k = 2048, x = 40, y = 30, t = 2 and p = 3, the candidate is at (80, 60), 40 wide,
    // with code 35. FDVerifyFaces takes the code apart again.
    auto push = [&](int32_t pos, int32_t conf) {
        FaceCandidate cand;
        cand.confidence = conf;
        cand.code = 16 * t + p;
        cand.x = static_cast<int32_t>((k * (pos & 511) + 512) >> 10);
        cand.y = static_cast<int32_t>((k * (pos >> 9) + 512) >> 10);
        cand.width = static_cast<int32_t>((20 * k + 512) >> 10);
        cand.height = cand.width;
        cand.neighbours = 1;
        if (e->trace != nullptr && e->trace->hit != nullptr) {
            e->trace->hit(e->trace->user, cand, e->k);
        }
        return fpvf_vfSeqPush(seq, &cand, memory) != nullptr;
    };
    if (!push(point->position, confidence)) {
        return;
    }
    const int32_t x = point->position & 511;
    const int32_t maxX = ScanWidth(e) - kWindow;
    // The right neighbour is left out when it is the next list entry, since the caller's loop runs
    // that window itself and it would be recorded twice. Control then goes on to the window below.
    if (x + 1 <= maxX && !(next != nullptr && next->position == point->position + 1)) {
        // The neighbour borrows the inverse norm of the point; one pixel away it is taken as close
        // enough and not recomputed. It starts from stage 0 because the earlier stages may never
        // have run at this position.
        const SparsePoint right{point->position + 1, point->invNorm};
        int32_t conf = 0;
        if (SparseRunWindow(run, right, 0, kSparseAllStages, &conf) > 0) {
            push(right.position, conf);
            return;
        }
    }
    if ((point->position >> 9) + 1 <= e->Hs - kWindow) {
        const SparsePoint down{point->position + 512, point->invNorm};
        int32_t conf = 0;
        if (SparseRunWindow(run, down, 0, kSparseAllStages, &conf) > 0) {
            push(down.position, conf);
        }
    }
}

// Start of the kept-window list of pose p at orientation t in a full or follow-up scale.
SparsePoint* PoseList(FDEngine* e, int32_t t, int32_t p) {
    // The buffer holds the positions first, then the kept lists packed by orientation and pose.
    // With 1000 positions and hits of 5, 0 and 2 for the first three poses of orientation 1, the
    // list of pose 3 starts at entry 1007. The counts of all earlier lists must therefore be final
    // before this is called.
    int64_t at = e->positionCounts[0];
    for (int32_t o = 0; o < t - 1; ++o) {
        for (int32_t q = 0; q < 5; ++q) {
            at += e->hits[o][q];
        }
    }
    for (int32_t q = 0; q < p; ++q) {
        at += e->hits[t - 1][q];
    }
    return e->positions[0] + at;
}

// The stage test of the full-scale pass: run the window unless the one just before it was tried and
// rejected by these stages (last result 0 down to 1 - stages).
bool WorthTrying(int32_t position, int32_t last, int32_t lastResult, int32_t stages) {
    // With 3 stages, a window at 100 that returned -1 makes 101 be skipped. A skipped window does
    // not become the last one, so 102 is two away from 100 and runs.
    return position - last >= 2 || lastResult > 0 || lastResult <= -stages;
}

// Stages 0 to stages - 1 of one pose over the positions, skipping those centred in a found face (and,
// with skipFlat, those of inverse norm 0) and those right after a window these stages rejected; the
// passing ones go to the list (at most room). Returns their number.
int32_t FirstStagesPass(const SparseWindowRunner& run, const SparsePoint* pts, int32_t count, const FoundFaces& found,
                        int32_t stages, bool skipFlat, SparsePoint* list, int32_t room) {
    SparseFirstStages held;
    // The stage data is prepared once per pose and orientation and reused for every position in
    // the loop.
    SparseBuildFirstStages(run, stages, &held);
    int32_t last = -1;
    int32_t lastResult = 0;
    int32_t survivors = 0;
    for (int32_t i = 0; i < count; ++i) {
        const SparsePoint& pt = pts[i];
        if ((skipFlat && pt.invNorm == 0) || found.Contains(pt.position)) {
            continue;
        }
        if (WorthTrying(pt.position, last, lastResult, stages)) {
            const int32_t r = SparseRunFirst(run, held, pt, stages);
            last = pt.position;
            lastResult = r;
            // When the list is full, further passing windows are dropped, but their result still
            // steers the skipping of the next position.
            if (r > 0 && survivors < room) {
                list[survivors++] = pt;
            }
        }
    }
    return survivors;
}

// The later stages of the survivors of pose p (full scale): candidates, and the windows kept for the
// follow-up scale written over the list.
void ScanSurvivors(MMemMgr memory, const SparseWindowRunner& run, SparsePoint* list, int32_t survivors, int32_t t,
                   VfSeq* cands, FDEngine* e, int32_t p) {
    int32_t conf = 0;
    int32_t kept = 0;
    for (int32_t i = 0; i < survivors; ++i) {
        // Copied by value because the kept windows are written over the same list. At most one is
        // written per entry read, so the write index never gets ahead of i and the next entry is
        // still intact when PushCandidate looks at it.
        const SparsePoint s = list[i];
        const int32_t r = SparseRunWindow(run, s, 3, kSparseAllStages, &conf);
        if (r > 0) {
            PushCandidate(memory, &s, i + 1 < survivors ? &list[i + 1] : nullptr, run, cands, conf, p, t, e);
        }
        // Besides the detections, windows that were rejected only after stage 10 are kept, since
        // they may pass at the next, slightly finer scale.
        if (r > 0 || r < -10) {
            const int32_t x = s.position & 511;
            const int32_t y = s.position >> 9;
            // 78643 / 65536 is about 1.2, the growth of the image at the next scale. The added 2
            // keeps the window centre fixed: (x + 10) * 1.2 - 10 = 1.2 * x + 2, so x = 100 moves
            // to 122, and the centre 110 to 132.
            const int32_t nx = ((x * 78643 + 32768) >> 16) + 2;
            const int32_t ny = ((y * 78643 + 32768) >> 16) + 2;
            // Kept only where the next scale can still hold it in the 9-bit position field.
            if (nx <= kFDScanMaxWidth - kWindow) {
                list[kept++] = SparsePoint{nx + 512 * ny, s.invNorm};
            }
        }
    }
    // Updated only after the loop: PoseList adds this count to place the next pose's list, which
    // then starts right after the kept windows and overwrites the rest of the survivors.
    e->hits[t - 1][p] += kept;
}

// The five poses at orientation t over the positions of the scale, sharing the found faces and the
// cascade checks: in a full scale, pose after pose, stages 0 to 2 over the positions and the later
// stages of the survivors; in a follow-up scale the kept windows of each pose from stage 3.
void ScanPoses(MMemMgr memory, FDFaceList* faces, int32_t t, VfSeq* cands, FDEngine* e) {
    const int32_t count = e->positionCounts[0];
    if (count == 0) {
        return;
    }
    SparsePoint* pts = e->positions[0];
    FoundFacesAtScale(memory, faces, e->found, e);
    const FoundFaces found(e->found);
    SparseWindowRunner run[kPoseCount];
    for (int32_t p = 0; p < kPoseCount; ++p) {
        run[p] = SparseBindWindowRunner(e->sparse[p], t);
    }
    int32_t conf = 0;
    // A follow-up scale gathers nothing. It reads the lists the full scale before it left in the
    // buffer, with their old inverse norms, and finds them through the hits of that scale.
    if (e->scaleState != 0) {
        for (int32_t p = 0; p < kPoseCount; ++p) {
            if (e->sparse[p] == nullptr) {
                continue;
            }
            const SparsePoint* list = PoseList(e, t, p);
            const int32_t kept = e->hits[t - 1][p];
            for (int32_t i = 0; i < kept; ++i) {
                const SparsePoint s = list[i];
                // The full scale checked only the column against the widest scan when it kept a
                // window. The size of this reduced image, rounded down and limited to the level
                // buffers, is known only now, so both coordinates are tested again.
                if (found.Contains(s.position) || (s.position & 511) > ScanWidth(e) - kWindow ||
                    (s.position >> 9) > e->Hs - kWindow) {
                    continue;
                }
                if (SparseRunWindow(run[p], s, 3, kSparseAllStages, &conf) > 0) {
                    PushCandidate(memory, &s, i + 1 < kept ? &list[i + 1] : nullptr, run[p], cands, conf, p, t, e);
                }
            }
        }
        return;
    }
    for (int32_t p = 0; p < kPoseCount; ++p) {
        if (e->sparse[p] == nullptr) {
            continue;
        }
        SparsePoint* list = PoseList(e, t, p);
        // The list may use everything up to the end of the buffer. This room shrinks from pose to
        // pose and from orientation to orientation as kept lists pile up in front of it.
        const int32_t room = static_cast<int32_t>(e->positionCapacity - (list - pts));
        const int32_t survivors = FirstStagesPass(run[p], pts, count, found, 3, true, list, room);
        ScanSurvivors(memory, run[p], list, survivors, t, cands, e, p);
    }
}

// The first-scale variant differs from the full scale in three ways: two stages are run ahead
// instead of three, windows of inverse norm 0 are tried too, and no windows are kept for a
// follow-up. Its survivor list therefore starts right behind the positions and is overwritten by
// each pose.
void ScanPoseFirst(MMemMgr memory, FDFaceList* faces, LUTHidSparseCascade* c, SparsePoint* pts, int32_t t,
                   int32_t count, int32_t capacity, VfSeq* seq, FDEngine* e, int32_t p) {
    if (count == 0 || c == nullptr) {
        return;
    }
    constexpr int32_t kFirst = 2;
    const SparseWindowRunner run = SparseBindWindowRunner(c, t);
    FoundFacesAtScale(memory, faces, e->found, e);
    const FoundFaces found(e->found);
    SparsePoint* list = pts + count;
    const int32_t survivors = FirstStagesPass(run, pts, count, found, kFirst, false, list, capacity - count);
    int32_t conf = 0;
    for (int32_t i = 0; i < survivors; ++i) {
        const SparsePoint s = list[i];
        if (SparseRunWindow(run, s, kFirst, kSparseAllStages, &conf) > 0) {
            PushCandidate(memory, &s, i + 1 < survivors ? &list[i + 1] : nullptr, run, seq, conf, p, t, e);
        }
    }
}

VfSeq* PoseSeq(FDEngine* e, int32_t p) {
    VfSeq* seqs[5] = {e->candidates, e->pose1, e->pose2, e->pose3, e->pose4};
    return seqs[p];
}

void ScanFirstScale(MMemMgr memory, FDEngine* e, FDFaceList* faces) {
    const int32_t t = e->orientation;
    // Above a scale of about 1.8 (1843 / 1024) every pixel is scanned. Below it the reduced image
    // is larger, and a step of one and a half pixels holds down the number of windows.
    const int32_t R = e->k > 1843 ? 1024 : 1536;
    const Window w = PositionWindow(e, 10);
    if (w.Empty()) {
        return;
    }
    for (int32_t p = 0; p < 5; ++p) {
        e->hits[t - 1][p] = 0;
    }
    e->positionCounts[t - 1] = 0;
    BindSparse(e);
    const int32_t capacity = ArrayCapacity(e, t - 1);
    SparsePoint* pts = e->positions[t - 1];
    // Taking at most half the array guarantees room for the survivors behind the positions, as
    // there can never be more survivors than positions.
    const int32_t count = Gather(e, w, R, pts, capacity / 2);
    e->positionCounts[t - 1] = count;
    // The norms are computed once, through the front cascade, and shared by all five poses.
    fpvf_ComputeSparseInvVar_32shift(e->sparse[kPoseFront], 4, pts, count);
    for (int32_t p = 0; p < 5; ++p) {
        ScanPoseFirst(memory, faces, e->sparse[p], pts, t, count, capacity, PoseSeq(e, p), e, p);
        FDGroupCandidates(memory, PoseSeq(e, p), e->groups[t - 1], e);
    }
}

bool ModeCycles(int32_t mode) { return mode == 2 || mode == 8; }

// One orientation pass at the current scale.
void OrientationPass(MMemMgr memory, FDHandle* h, VFD_PROGRESS progress, int32_t user) {
    FDEngine* e = h->engine;
    FDFaceList* faces = h->faces;
    const int32_t t = e->orientation;
    // The scale equals the marker within double precision only at the marked scale, where each
    // orientation has its own part of the position buffer and each pose its own candidate
    // sequence.
    if (fabs(e->firstMarker - e->scale) < 2.220446049250313e-16) {
        ScanFirstScale(memory, e, faces);
        const bool lastOfCycle = (e->mode == 2 && t == 3) || (e->mode == 8 && t == 4);
        // A flip to 1 here makes ScaleStep return to 0 after a single shrink, so the next scale is
        // a full one. A state left at 0 becomes 1 there, and with no kept windows ScaleStep then
        // shrinks a second time.
        if ((e->mode >= 3 && e->mode <= 7) || lastOfCycle || e->groups[t - 1]->total > 0) {
            e->scaleState ^= 1;
        }
    } else {
        bool scan = true;
        // In a cycling mode without a lock, only orientation 1 gathers the positions and clears
        // the hits. The later orientations reuse those positions and append their kept lists, so
        // clearing again would lose the lists of the earlier ones.
        if (e->scaleState == 0 && (t == 1 || e->lock != 0 || !ModeCycles(e->mode))) {
            const Window w = PositionWindow(e, 9);
            BindSparse(e);
            for (auto& row : e->hits) {
                for (int32_t& v : row) {
                    v = 0;
                }
            }
            e->positionCounts[0] = 0;
            if (w.Empty()) {
                scan = false;
            } else {
                const int32_t R = e->k > 1843 ? 1024 : 1536;
                // Half of the buffer is left for the survivor lists that follow the positions.
                e->positionCounts[0] = Gather(e, w, R, e->positions[0], e->positionCapacity / 2);
                fpvf_ComputeSparseInvVar_32shift(e->sparse[kPoseFront], 4, e->positions[0], e->positionCounts[0]);
            }
        }
        if (scan) {
            ScanPoses(memory, faces, t, e->candidates, e);
            FDGroupCandidates(memory, e->candidates, e->groups[t - 1], e);
        }
    }
    // Output has to come before verification, because FDVerifyFaces clears this same group
    // sequence and uses it as its work list.
    FDOutputFaces(faces, e, e->groups[t - 1], e->scratch, memory, h->out, progress, user);
    FDVerifyFaces(memory, faces, e, progress);
}

// Full scales (state 0) alternate with follow-up scales (state 1). Without a lock the kept windows
// of all orientations count, otherwise only those of the locked one.
void ScaleStep(FDEngine* e) {
    const int32_t t = e->orientation;
    bool none = true;
    if (e->lock == 0) {
        if (ModeCycles(e->mode)) {
            e->orientation = 1;
        }
        for (auto& row : e->hits) {
            for (int32_t v : row) {
                none = none && v == 0;
            }
        }
    } else {
        for (int32_t v : e->hits[t - 1]) {
            none = none && v == 0;
        }
    }
    e->scale *= kStep;
    e->scaleState ^= 1;
    // A follow-up scale with no kept windows would have nothing to run, so it is passed over: from
    // scale 4.0 the next one is 2.78 and not 3.33, and it is a full scale.
    if (e->scaleState == 1 && none) {
        e->scaleState = 0;
        e->scale *= kStep;
    }
}

void UpdateMaxFaceFactor(FDEngine* e, const FDFaceList* faces) {
    for (int32_t i = 0; i < faces->count; ++i) {
        const int32_t width = faces->rects[i].right - faces->rects[i].left + 1;
        if (width > e->widest) {
            e->widest = width;
            // The scan may stop once the window covers less than 0.4 of the widest face; 0.05 is
            // one over the window side. A face 200 wide gives a stop scale of 4.0, where the
            // window covers 80 source pixels. The stop scale is only ever raised. Rejected faces
            // have a zeroed rectangle and count as width 1.
            const double stop = static_cast<double>(static_cast<float>(width * 0.4 * 0.05));
            e->stopScale = stop > e->stopScale ? stop : e->stopScale;
        }
    }
}

void PrepareScale(FDEngine* e) {
    e->scaleF = static_cast<float>(e->scale);
    e->Ws = static_cast<int32_t>(floor(e->W / e->scale));
    e->Hs = static_cast<int32_t>(floor(e->H / e->scale));
    // Rounding must not take the reduced size beyond the buffer of level 0, so both sides are
    // limited to it.
    e->Ws = e->Ws > e->levels[0]->width ? e->levels[0]->width : e->Ws;
    e->Hs = e->Hs > e->levels[0]->height ? e->levels[0]->height : e->Hs;
    e->k = static_cast<int32_t>(floor(e->scale * 1024.0));
    ZoomFDAndToGray_YUV422(e, nullptr, 0);
    const int32_t Wscan = ScanWidth(e);
    // The squared integral is requested only for full scales, as follow-up windows carry their
    // inverse norm with them. The integral also has to exist before the coarser levels, which are
    // derived from it.
    fpvf_vfSparseIntegral_32shift(e->levels[0], e->shortIntegral, e->scaleState == 0 ? e->squared : nullptr, Wscan,
                                  e->Hs, nullptr, nullptr);
    for (int32_t l = 1; l < 4; ++l) {
        fpvf_ComputeimgpyramidbasedonIntegral(e->levels[l], e->shortIntegral, Wscan, e->Hs, l, 0, 0);
    }
    if (e->trace != nullptr && e->trace->scale != nullptr) {
        e->trace->scale(e->trace->user, e->levels[0], Wscan, e->Hs, e->k, e->scaleState);
    }
}

// Final grouping of what the scale loop left in the candidate sequence. False when a split push failed.
bool FinalGrouping(MMemMgr memory, FDHandle* h, VfMemStorage* storage, VFD_PROGRESS progress, int32_t user) {
    FDEngine* e = h->engine;
    FDFaceList* faces = h->faces;
    if (ModeCycles(e->mode) && e->lock == 0) {
        VfSeq* split[3];
        for (VfSeq*& s : split) {
            s = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), storage, memory);
            if (s == nullptr) {
                return false;
            }
        }
        for (int32_t i = 0; i < e->candidates->total; ++i) {
            const FaceCandidate& c = *At(e->candidates, i);
            // Codes are 16 * t + p, and 16 * t - 1 also counts to orientation t. Hence 30 still
            // belongs to the first list, 31 to 46 to the second, and everything above to the
            // third.
            VfSeq* to = c.code < 31 ? split[0] : (c.code <= 46 ? split[1] : split[2]);
            if (fpvf_vfSeqPush(to, &c, memory) == nullptr) {
                return false;
            }
        }
        fpvf_vfClearSeq(e->candidates);
        for (int32_t o = 1; o <= 3; ++o) {
            e->orientation = o;
            FDGroupCandidates(memory, split[o - 1], e->groups[o - 1], e);
            FDOutputFaces(faces, e, e->groups[o - 1], e->scratch, memory, h->out, progress, user);
            VfSeq* to = e->candidates;
            // The first orientation that yields a group wins and ends the loop. Its candidates
            // wait in scratch, and the caller adds them back to the candidate sequence after
            // verification. Candidates of orientations without a group go straight back.
            const bool chosen = e->groups[o - 1]->total > 0;
            if (chosen) {
                e->lock = 2;
                to = e->scratch;
                fpvf_vfClearSeq(to);
            }
            for (int32_t i = 0; i < split[o - 1]->total; ++i) {
                fpvf_vfSeqPush(to, At(split[o - 1], i), memory);
            }
            if (chosen) {
                break;
            }
        }
        if (e->lock != 2) {
            e->orientation = 1;
        }
        return true;
    }
    // With a fixed or locked orientation only its own codes take part; for t = 2 these are 31 to
    // 47. The found sequence is free for use as a work list here because the scale loop, which
    // refills it for every scan, has ended.
    const int32_t t = e->orientation;
    fpvf_vfClearSeq(e->found);
    for (int32_t i = 0; i < e->candidates->total; ++i) {
        const FaceCandidate& c = *At(e->candidates, i);
        if (c.code >= 16 * t - 1 && c.code <= 16 * t + 15) {
            fpvf_vfSeqPush(e->found, &c, memory);
        }
    }
    FDGroupCandidates(memory, e->found, e->groups[t - 1], e);
    fpvf_vfClearSeq(e->candidates);
    for (int32_t i = 0; i < e->found->total; ++i) {
        fpvf_vfSeqPush(e->candidates, At(e->found, i), memory);
    }
    FDOutputFaces(faces, e, e->groups[t - 1], e->scratch, memory, h->out, progress, user);
    return true;
}

} // namespace

int32_t fpvf_vfHaarDetectObjects(MMemMgr memory, FDHandle* h, VfMemStorage* storage, VFD_PROGRESS progress,
                                 int32_t user) {
    FDEngine* e = h->engine;
    FDFaceList* faces = h->faces;
    int32_t result = 0;
    VfSeq** seqs[] = {&e->candidates, &e->found, &e->scratch, &e->groups[0], &e->groups[1], &e->groups[2],
                      &e->groups[3], &e->pose1, &e->pose2, &e->pose3, &e->pose4};
    // All pointers are cleared before the first is created, so that the cleanup at the end can
    // tell which sequences exist if creation stops halfway.
    for (VfSeq** s : seqs) {
        *s = nullptr;
    }
    bool ok = storage != nullptr;
    for (VfSeq** s : seqs) {
        if (!ok) {
            break;
        }
        *s = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), storage, memory);
        ok = *s != nullptr;
    }
    if (!ok) {
        result = 4;
    } else {
        // Modes 2 and 8 try three and four orientations per scale, the others one. Modes 3 to 6
        // fix the orientation to 1 to 4.
        const int32_t passes = e->mode == 2 ? 3 : (e->mode == 8 ? 4 : 1);
        if (e->mode >= 3 && e->mode <= 6) {
            e->orientation = e->mode - 2;
        }
        for (int32_t i = 0; i < e->maxFaces; ++i) {
            faces->states[i] = 0;
        }
        e->scaleState = 0;
        memset(e->hits, 0, sizeof(e->hits));
        memset(e->positionCounts, 0, sizeof(e->positionCounts));
        do {
            // Faces found at one scale raise the stop scale only here, at the start of the next.
            // The loop test below still uses the older value, so one more scale can run after a
            // large face is found.
            UpdateMaxFaceFactor(e, faces);
            PrepareScale(e);
            for (int32_t i = 0; i < passes; ++i) {
                if (ModeCycles(e->mode)) {
                    // Until a lock is set the orientation follows the pass number. Once a face has
                    // survived verification, its orientation is kept and each later scale gets a
                    // single pass.
                    if (e->lock == 0) {
                        e->orientation = i + 1;
                    } else if (i > 0) {
                        break;
                    }
                }
                OrientationPass(memory, h, progress, user);
                if (ModeCycles(e->mode) && e->lock == 0 && faces->count >= 1) {
                    bool any = false;
                    for (int32_t f = 0; f < faces->count; ++f) {
                        any = any || faces->states[f] != 0;
                    }
                    if (any) {
                        e->lock = 1;
                        break;
                    }
                }
            }
            ScaleStep(e);
        } while (e->scale >= e->stopScale);
        // The order matters: grouping may still add faces, these are then verified, and only after
        // that do the set-aside candidates return, so the final pass sees the full candidate
        // sequence.
        if (FinalGrouping(memory, h, storage, progress, user)) {
            FDVerifyFaces(memory, faces, e, progress);
            if (e->lock == 2) {
                for (int32_t i = 0; i < e->scratch->total; ++i) {
                    fpvf_vfSeqPush(e->candidates, At(e->scratch, i), memory);
                }
            }
            FDFinalPass(memory, faces, e);
        }
    }
    for (VfSeq** s : seqs) {
        if (*s != nullptr) {
            fpvf_vfClearSeq(*s);
            *s = nullptr;
        }
    }
    fpvf_vfReleaseMemStorage(&storage, memory);
    e->storage = nullptr;
    return result;
}

void FDVerifyFaces(MMemMgr memory, FDFaceList* faces, FDEngine* e, VFD_PROGRESS) {
    // The scales are powers of 1.2 in order of trial, starting in the middle with 1.44, whose
    // window of 29 pixels matches the size to which the crop brings the face. kIndex gives the
    // rank of each scale counted down from the largest, so 2.0736 is 0 and 1.0 is 4.
    static const double kScales[5] = {1.44, 1.728, 1.2, 2.0736, 1.0};
    static const int32_t kIndex[5] = {2, 1, 3, 0, 4};
    const int32_t tNow = e->orientation;
    VfSeq* sg = e->groups[tNow - 1];
    fpvf_vfClearSeq(sg);
    LUTHidCascade* byPose[5] = {e->haarFront, e->haarYaw60, e->haarYawN60, e->haarRoll30, e->haarRollN30};
    for (int32_t i = 0; i < faces->count; ++i) {
        if (faces->states[i] == 0 || faces->verified[i] != 0) {
            continue;
        }
        const int32_t code = faces->codes[i];
        // Adding 1 before the shift brings code 16 * t - 1 to orientation t with offset -1, which
        // uses the front cascade like offset 0. Code 35 gives t = 2 and offset 3. An offset above
        // 4 has no cascade, and the face is rejected.
        const int32_t t = (code + 1) >> 4;
        const int32_t offset = code - 16 * t;
        LUTHidCascade* cascade = offset <= 0 ? byPose[0] : (offset <= 4 ? byPose[offset] : nullptr);
        const __tag_rect r = faces->rects[i];
        bool confirmed = false;
        if (cascade != nullptr && t >= 1 && t <= 4) {
            // The crop shows the face about 29 pixels wide: a width of 58 gives v = 2 and f =
            // 2048. Smaller faces are not enlarged; v stays 1 and f stays 1024.
            float v = static_cast<float>(r.right - r.left + 1) / 29.0f;
            int32_t f = 1024;
            if (v < 1.0f) {
                v = 1.0f;
            } else {
                f = static_cast<int32_t>(floorf(v * 1024.0f));
            }
            const int32_t cx = (r.left + r.right + 1) >> 1;
            const int32_t cy = (r.top + r.bottom + 1) >> 1;
            VfImage* crop = e->crop;
            ZoomFDYUV420Y_bilinear_rect(crop->data, crop->widthStep, e->full->data, e->full->widthStep, e->W, e->H,
                                        crop->width, crop->height, v, cx, cy);
            fpvf_vfIntegral_smallrect(crop, e->verifyIntegral, e->squared);
            // Margin of the verification integral: the last row and column repeated (zero pixels beyond).
            VfImage* vi = e->verifyIntegral;
            const int32_t pitch = vi->widthStep / 4;
            int32_t* base = reinterpret_cast<int32_t*>(vi->data);
            for (int32_t row = 0; row < vi->height; ++row) {
                base[row * pitch + vi->width] = base[row * pitch + vi->width - 1];
            }
            // Done after the column loop because the copied stretch, from column -1 to column
            // width, includes the entry just filled there. The buffer must have space for that
            // extra row and for the entry before each row.
            memcpy(base + vi->height * pitch - 1, base + (vi->height - 1) * pitch - 1,
                   sizeof(int32_t) * static_cast<size_t>(vi->width + 2));
            e->groupCounter = 1;
            for (int32_t si = 0; si < 5 && !confirmed; ++si) {
                const double scale = kScales[si];
                const int32_t J = static_cast<int32_t>(20.0 * scale + 0.5);
                // The search keeps the window centre within about a quarter of the window side
                // from crop pixel 25, the face centre. For J = 29, columns 5 to 17 are tried, with
                // centres from 19 to 31. The upper limits also keep the window inside the crop.
                int32_t lo = 25 - (J >> 2) - (J >> 1) + 1;
                lo = lo < 0 ? 0 : lo;
                const int32_t hiA = (J >> 2) + 25 - (J >> 1);
                const int32_t hiX = hiA < crop->width - J ? hiA : crop->width - J;
                const int32_t hiY = hiA < crop->height - J ? hiA : crop->height - J;
                const int32_t step = (si == 1 || si == 3) ? 1536 : 1024;
                vfSetImagesForHaarClassifierCascade(cascade, scale);
                for (int32_t ty = lo * 1024; ty < hiY * 1024 && !confirmed; ty += step) {
                    const int32_t row = (ty + 512) >> 10;
                    for (int32_t tx = lo * 1024; tx < hiX * 1024 && !confirmed; tx += step) {
                        const int32_t col = (tx + 512) >> 10;
                        int32_t conf = 0;
                        if (vfRunLUTHaarClassifierCascade(cascade, col, row, t, kIndex[si], &conf) < 1) {
                            continue;
                        }
                        FaceCandidate c;
                        c.confidence = conf;
                        c.code = offset + 16 * t;
                        // Maps the crop position back to the source around the face centre. With f
                        // = 2048, cx = 300 and column 11, x = 300 - 28 = 272, and a window of 29
                        // becomes 58 wide.
                        c.x = cx + ((f * (col - 25) + 512) >> 10);
                        c.y = cy + ((f * (row - 25) + 512) >> 10);
                        c.width = (J * f + 512) >> 10;
                        c.height = 0;
                        c.neighbours = 1;
                        c.x = c.x < 0 ? 0 : c.x;
                        c.y = c.y < 0 ? 0 : c.y;
                        if (c.x + c.width >= e->W) {
                            c.width = e->W - 1 - c.x;
                        }
                        // The width stands for both sides of the square, so it is cut for the
                        // bottom edge too, but only when that makes it smaller than the cut for
                        // the right edge already did.
                        if (c.y + c.width >= e->H && e->H - 1 - c.y < c.width) {
                            c.width = e->H - 1 - c.y;
                        }
                        if (fpvf_vfSeqPush(sg, &c, memory) == nullptr) {
                            si = 5;
                            break;
                        }
                        FaceCandidate merged;
                        // Hits of all scales tried so far gather in sg, and the grouping is
                        // repeated after each new one. A result of 1 accepts the face and ends all
                        // three loops, so the scales left are not run.
                        if (FDGroupSeqElement(memory, sg, e, &merged) == 1) {
                            // The side is rounded down to an even number, so a merged width of 57
                            // is stored as 56.
                            const int32_t side = 2 * (merged.width / 2);
                            faces->rects[i] = __tag_rect{merged.x, merged.y, merged.x + side, merged.y + side};
                            FDClearMaskSquare(e->skinMask, merged.x, merged.y, merged.width);
                            confirmed = true;
                        }
                    }
                }
            }
        }
        // Emptied before the next face, whose hits would otherwise be grouped with these.
        fpvf_vfClearSeq(sg);
        // A rejected face keeps its place in the list with state 0 and an empty rectangle; the
        // count is not reduced, so the indices of the other faces stay valid.
        if (!confirmed) {
            faces->states[i] = 0;
            faces->rects[i] = __tag_rect{0, 0, 0, 0};
        }
        if (e->trace != nullptr && e->trace->verify != nullptr) {
            e->trace->verify(e->trace->user, i, r, e->crop, code, confirmed ? 1 : 0, faces->rects[i]);
        }
        // Set for accepted and rejected faces alike, so later calls after each orientation pass
        // check only new entries.
        faces->verified[i] = 1;
    }
}

} // namespace pexlin_detect
