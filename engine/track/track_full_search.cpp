// Sparse face search over the prepared search image: the scale ladder with its orientation passes,
// then the local check of every track and the batch association of the unpaired hits.
#include <string.h>

#include "track_zoom.h"

namespace pexlin_track {

using namespace pexlin_detect;

namespace {

// Each ladder step multiplies the scale by 5/6, the inverse of 1.2, so a start of 1.728 gives
// 1.44, 1.2 and 1.0.
constexpr double kStep = 0.8333333333333334;

// Orientations run from 1 to 4 and their seeds sit in entries 4 to 7, behind the stored candidates
// of the same orientations in entries 0 to 3.
FaceCandidate* SeedList(TrackContext* c, int32_t t) { return c->candidates[4 + t - 1]; }
int32_t& SeedCount(TrackContext* c, int32_t t) { return c->candidateCounts[4 + t - 1]; }

// Orientations of the passes of one step while no track is live.
int32_t PassOrientations(const TrackContext* c, int32_t out[4]) {
    // Writes the orientations in pass order and returns how many were written, at most the four
    // that fit in out.
    switch (c->orientationMode) {
    case 1:
    case 2: out[0] = 1, out[1] = 2, out[2] = 3; return 3;
    case 3:
    case 4:
    case 5:
    // Modes 3 to 6 pin one orientation, so mode 5 gives orientation 3.
    case 6: out[0] = c->orientationMode - 2; return 1;
    case 8:
        if ((c->posePhase & 1) != 0) {
            out[0] = 1, out[1] = 2;
            return 2;
        }
        out[0] = 1, out[1] = 2, out[2] = 3, out[3] = 4;
        return 4;
    case 9: out[0] = c->outputOrientation; return 1;
    default: out[0] = 1, out[1] = 2, out[2] = 3, out[3] = 4; return 4;
    }
}

// The level image of one step: the search image reduced by s (with its band on the two largest steps of
// a whole-frame search), its integrals and level images 1 to 3.
void PrepareLevel(TrackContext* c, double s, double s0) {
    c->currentScale = s;
    c->levelWidth = static_cast<int32_t>(c->geo.width / s);
    c->levelHeight = static_cast<int32_t>(c->geo.height / s);
    c->scaleQ10 = static_cast<int32_t>(s * 1024.0);
    // With s0 = 1.728 the threshold is 1.44 - 0.1 = 1.34, so 1.728 and 1.44 get the band and 1.2
    // does not. The 0.1 absorbs rounding in the repeated multiplication.
    c->borderFlag = s > s0 * kStep - 0.1 && c->searchMode == 0 ? 1 : 0;
    VfImage* l0 = c->levels[0];
    uint8_t* dst = l0->data + (c->borderFlag != 0 ? static_cast<ptrdiff_t>(kLevelBorder) * l0->widthStep + kLevelBorder : 0);
    // The ladder accepts a start a hair below 1.0, which truncates to 1023. The lower limit of
    // 1024 keeps the zoom from enlarging the image.
    ZoomYUV420Y_bilinear(dst, c->search->widthStep, c->scaleQ10 < 1024 ? 1024 : c->scaleQ10, l0->widthStep,
                         c->search->data, c->levelWidth, c->levelHeight);
    if (c->borderFlag != 0 && c->levelWidth > 0 && c->levelHeight > 0) {
        // The band repeats the reduced image's edge pixels, so that it adds no contrast of its own.
        const int32_t w = c->levelWidth;
        const int32_t h = c->levelHeight;
        for (int32_t y = kLevelBorder; y < kLevelBorder + h; ++y) {
            uint8_t* row = l0->data + static_cast<ptrdiff_t>(y) * l0->widthStep;
            memset(row, row[kLevelBorder], kLevelBorder);
            memset(row + kLevelBorder + w, row[kLevelBorder + w - 1], kLevelBorder);
        }
        const size_t bytes = static_cast<size_t>(w + 2 * kLevelBorder);
        // The side bands must be complete by now, because these copies take whole banded rows and
        // so fill the corners as well.
        for (int32_t y = 0; y < kLevelBorder; ++y) {
            memcpy(l0->data + static_cast<ptrdiff_t>(y) * l0->widthStep,
                   l0->data + static_cast<ptrdiff_t>(kLevelBorder) * l0->widthStep, bytes);
            memcpy(l0->data + static_cast<ptrdiff_t>(kLevelBorder + h + y) * l0->widthStep,
                   l0->data + static_cast<ptrdiff_t>(kLevelBorder + h - 1) * l0->widthStep, bytes);
        }
    }
    // The size grows only after the zoom and the band, which need the inner size. The integrals,
    // the smaller levels and the position limits then cover the band too.
    if (c->borderFlag != 0) {
        c->levelWidth += 2 * kLevelBorder;
        c->levelHeight += 2 * kLevelBorder;
    }
    // Squared sums are built on phase 0 steps only, the same steps on which Pass selects positions
    // and computes their variance.
    fpvf_vfSparseIntegral_FT(l0, c->integral, c->phase == 0 ? c->squared : nullptr, c->levelWidth, c->levelHeight,
                             nullptr, nullptr);
    for (int32_t l = 1; l < 4; ++l) {
        fpvf_ComputeimgpyramidbasedonIntegral(c->levels[l], c->integral, c->levelWidth, c->levelHeight, l, 0, 0);
    }
    // The brightness figure is taken once: any value of 0 or more blocks this block on later
    // steps.
    if (c->logApplied == 0 && c->searchMode == 0 && c->rmsLuma < 0) {
        if (c->contrastKind != 0 && c->stillImage == 0) {
            c->rmsLuma = 255;
        } else if (c->phase == 0 && c->levelWidth > 0 && c->levelHeight > 0) {
            int64_t sq;
            // The integral has one extra row and column, so the entry at (levelWidth, levelHeight)
            // is the sum of squares over the whole level. If every pixel is 100, the mean is 10000
            // and the root 100.
            const uint8_t* at = c->squared->data + static_cast<ptrdiff_t>(c->levelHeight) * c->squared->widthStep;
            if (c->squared->depth == kVfDepth64S) {
                memcpy(&sq, at + 8 * c->levelWidth, 8);
            } else {
                int32_t v;
                memcpy(&v, at + 4 * c->levelWidth, 4);
                sq = v;
            }
            const int64_t mean = sq / (static_cast<int64_t>(c->levelWidth) * c->levelHeight);
            // A negative mean stores -1, which leaves the figure unset, so that a later phase 0
            // step tries again.
            c->rmsLuma = mean < 0 ? -1 : IntSqrtTable(static_cast<int32_t>(mean > 0x7fffffff ? 0x7fffffff : mean));
        }
    }
}

// One pass in orientation t; 1 when the pass stopped on the workload budget.
int32_t Pass(LUTHidSparseCascade* frontal, TrackContext* c, TrackState* st, MMemMgr memory, int32_t t, bool first,
             VFT_FACERES* result, VFT_PROGRESS progress, int32_t progressValue) {
    const int32_t ti = t - 1;
    // All passes of a step share rawHits, so without a live track each orientation reloads the
    // hits it saved on the step before. Once a track is live, the seeds of all orientations are
    // dropped.
    if (st->count > 0) {
        for (int32_t k = 1; k <= 4; ++k) {
            SeedCount(c, k) = 0;
        }
    } else {
        fpvf_vfClearSeq(c->rawHits);
        for (int32_t k = 0; k < SeedCount(c, t); ++k) {
            fpvf_vfSeqPush(c->rawHits, &SeedList(c, t)[k], memory);
        }
    }
    if (first) {
        ReassociateOrientationCandidates(memory, st, c, t, result);
    }
    SparsePoint* block = c->positions[ti];
    // Positions are chosen on phase 0 steps only. A phase 1 step scans the block and count that
    // the step before left for this orientation.
    if (c->phase == 0) {
        for (int32_t p = 0; p < kPoseCount; ++p) {
            vfSetImagesForSparseClassifierCascade(c->cascades[p], 1.0);
        }
        // The position step is in 1/1024 pixel: 1.5 pixels for scales above about 1.8 and up to
        // 3.5, otherwise one. Scale 2.0736 gives 2123 and so 1536, while 1.728 gives 1769 and so
        // 1024.
        const int32_t step = c->scaleQ10 > 1843 && c->scaleQ10 <= 3584 ? 1536 : 1024;
        // The count is cleared before the size test, so that a level under 21 pixels on either
        // side scans nothing instead of old positions, here and on a following phase 1 step.
        c->positionCounts[ti] = 0;
        if (c->levelWidth - 21 >= 0 && c->levelHeight - 21 >= 0) {
            const uint16_t* tables[12];
            BuildSixSegmentCorners(tables, c->integral, t);
            c->maskScale = c->scaleQ10;
            SelectScanPositions(c, block, c->positionCapacity / 2, &c->positionCounts[ti], tables, 0,
                                (c->levelHeight - 21) * 1024 + 1, step, 0, (c->levelWidth - 21) * 1024 + 1, 1);
            fpvf_ComputeSparseInvVar(frontal, frontal->scaleCount - 1, block, c->positionCounts[ti]);
        }
    }
    const int32_t gap = c->phase == 0 ? 2 : 1;
    int32_t stopped = 0;
    for (int32_t p = 0; p < kPoseCount && stopped == 0; ++p) {
        stopped = ScanPoseCascade(memory, c->cascades[p], block, c->positionCounts[ti], p, gap, c, st, t, result,
                                  progress, progressValue);
    }
    // The 1.2 step has to store as well, because the ladder may jump from it straight past 1.0 and
    // end. A budget stop stores at once, since no further step follows.
    if (stopped != 0 || c->currentScale < 1.2000000000000002) {
        StoreOrientationCandidates(c, t);
    }
    // The count is tested again because the scan may have started a track. Otherwise the surviving
    // hits become this orientation's seeds for the next step, without those of height -1 and up to
    // candidateCapacity.
    if (st->count > 0) {
        for (int32_t k = 1; k <= 4; ++k) {
            SeedCount(c, k) = 0;
        }
    } else {
        int32_t n = 0;
        for (int32_t i = 0; i < c->rawHits->total && n < c->candidateCapacity; ++i) {
            FaceCandidate h;
            memcpy(&h, fpvf_vfGetSeqElem(c->rawHits, i, nullptr), sizeof(h));
            if (h.height != -1) {
                SeedList(c, t)[n++] = h;
            }
        }
        SeedCount(c, t) = n;
    }
    return stopped;
}

// Runs the ladder, checks each track locally, then either follows tracks by colour or associates
// the remaining hits. It returns 0 or VFT_ERR_NOMEM; an abort is reported through c->aborted only.
int32_t Search(MMemMgr memory, TrackState* st, TrackContext* c, LUTHidSparseCascade* frontal, VFT_FACERES* result,
               VfMemStorage* storage, VFT_PROGRESS progress, int32_t progressValue, VFT_ABORT abort,
               int32_t abortValue, bool twoScale) {
    c->noNewHit = 1;
    // The four work lists live in this child storage. The context only borrows them for the length
    // of this call.
    VfMemStorage* child = fpvf_vfCreateChildMemStorage(storage, memory);
    VfSeq* lists[4] = {};
    for (VfSeq*& l : lists) {
        l = child != nullptr ? fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), child, memory) : nullptr;
    }
    int32_t status = 0;
    if (lists[0] == nullptr || lists[1] == nullptr || lists[2] == nullptr || lists[3] == nullptr) {
        status = VFT_ERR_NOMEM;
    } else {
        c->rawHits = lists[0];
        c->scratch = lists[1];
        c->merged = lists[2];
        c->trackWindows = lists[3];
        // With the flags cleared here, a nonzero update after the ladder means the track was
        // matched during this search.
        for (int32_t j = 0; j < st->slots; ++j) {
            st->update[j] = 0;
        }
        double s0;
        if (twoScale) {
            const int32_t side = c->geo.width < c->geo.height ? c->geo.width : c->geo.height;
            const double e = (side - 1) / 20.0;
            double f = 1.0;
            // Finds the first power of 1.2 that reaches e and goes back one. For a shorter side of
            // 241, e is 12, f stops at about 12.84 and s0 is about 10.70. A side of 21 or less
            // gives 0.83, and the ladder returns at once.
            while (e > f) {
                f *= 1.2;
            }
            s0 = f / 1.2;
            for (int32_t k = 0; k < 4; ++k) {
                c->candidateCounts[k] = 0;
            }
        } else {
            // The fine search does not depend on the image size: it starts three steps above 1.0
            // or just one. It also keeps the candidates stored by earlier calls, which the other
            // branch clears.
            s0 = (c->newFace != 0 && c->geo.scale > 15) || ((c->searchMode == 1 || c->searchMode == 2) && c->contrastKind != 0)
                     ? 1.728
                     : 1.2;
        }
        c->labelCounter = 1;
        ScanScaleLadder(frontal, c, s0, memory, st, result, progress, progressValue);
        fpvf_vfClearSeq(c->merged);
        // Taken after the ladder, so tracks started there count as already present when the batch
        // association is judged below.
        const int32_t before = st->count;
        for (int32_t i = 0; i < st->count && i < st->slots; ++i) {
            // The box edges are inclusive: 10, 20, 49, 59 gives centre (30, 40) and size 40. Size
            // comes from the width alone.
            const int32_t* m = st->measured + 4 * i;
            const int32_t cx = (m[0] + m[2] + 1) >> 1;
            const int32_t cy = (m[1] + m[3] + 1) >> 1;
            const int32_t size = m[2] - m[0] + 1;
            LUTHidSparseCascade* cascade = PoseCascade(c, st->pose[i]);
            // A track the ladder has just matched is verified once more, in detection coordinates,
            // and dropped if its pose cascade finds nothing there.
            if (st->update[i] != 0 && st->age[i] > 0 && st->outputFlag[i] != 0 && st->histId[i] < 1) {
                int32_t x, y, d;
                TransformImageCoordinatestoDetectionCoordinates(cx, cy, size, c, &x, &y, &d);
                if (LocalCascadeSearch(memory, cascade, st, c, i, x, y, d, 1) == 0) {
                    DropTrack(st, i);
                    st->update[i] = 0;
                }
            } else {
                // The other tracks are searched around their last box. A changed update flag
                // counts as a new hit and selects association instead of colour following.
                const int32_t was = st->update[i];
                LocalCascadeSearch(memory, cascade, st, c, i, cx, cy, size, 0);
                if (st->update[i] != was) {
                    c->noNewHit = 0;
                }
                // The abort callback is polled only after these local searches. It ends the loop,
                // but the steps below still run on what has been found.
                if (abort != nullptr && abort(0, abortValue) != 0) {
                    c->aborted = 1;
                    break;
                }
            }
        }
        if (c->noNewHit != 0) {
            if (st->count > 0) {
                ColourFollowTracks(st, c);
            }
        } else {
            int32_t t = 1;
            if (st->count > 0) {
                t = c->outputOrientation;
            } else {
                // Without tracks, the orientation holding the most confident stored candidate
                // wins. A tie keeps the lower orientation, and no candidate above 0 leaves 1.
                int32_t best = 0;
                for (int32_t k = 0; k < 4; ++k) {
                    for (int32_t i = 0; i < c->candidateCounts[k]; ++i) {
                        if (c->candidates[k][i].confidence > best) {
                            best = c->candidates[k][i].confidence;
                            t = k + 1;
                        }
                    }
                }
            }
            ReassociateOrientationCandidates(memory, st, c, t, result);
            PurifyFaceSeqEle(memory, c->rawHits, c->scratch);
            AssociateCandidatesBatch(memory, c->rawHits, c->scratch, st, c);
            StoreOrientationCandidates(c, t);
            // The ladder left outputOrientation at the last orientation it tried, so when the
            // association starts the first track, the orientation that track came from must be
            // recorded.
            if (before == 0 && st->count > 0) {
                c->outputOrientation = t;
            }
            if (progress == nullptr && c->priority != 0) {
                ReplaceTracksByPriority(c->merged, st, c);
            }
        }
    }
    for (VfSeq* l : lists) {
        if (l != nullptr) {
            fpvf_vfClearSeq(l);
        }
    }
    // The lists vanish with the child storage, so the context must not keep pointers to them. This
    // cleanup also runs when a list could not be created.
    c->rawHits = c->scratch = c->merged = c->trackWindows = nullptr;
    fpvf_vfReleaseMemStorage(&child, memory);
    return status;
}

} // namespace

int32_t ScanScaleLadder(LUTHidSparseCascade* frontal, TrackContext* c, double s0, MMemMgr memory, TrackState* st,
                        VFT_FACERES* result, VFT_PROGRESS progress, int32_t progressValue) {
    // The lock is 0 while no track exists, 1 when a pass has just started one, and 2 once the
    // ladder has settled on that track's orientation.
    int32_t lock = st->count > 0 ? 2 : 0;
    c->phase = 0;
    c->workload = 0;
    memset(c->keptCounts, 0, sizeof(c->keptCounts));
    for (int32_t k = 1; k <= 4; ++k) {
        SeedCount(c, k) = 0;
    }
    bool first = true;
    double s = s0;
    // A search image too small for one step ends here, after the counters and seeds have been
    // reset. Writing the test negated also catches a NaN.
    if (!(s0 > 0.9999999999999998)) {
        return 0;
    }
    while (true) {
        PrepareLevel(c, s, s0);
        int32_t orientations[4];
        int32_t passes;
        if (st->count > 0) {
            orientations[0] = c->outputOrientation;
            passes = 1;
        } else {
            passes = PassOrientations(c, orientations);
        }
        for (int32_t i = 0; i < passes; ++i) {
            // A lock of 1 uses up the next pass. If orientation 2 starts a track, orientation 3 is
            // skipped, and later steps run in outputOrientation alone.
            if (lock == 1) {
                lock = 2;
                break;
            }
            const int32_t t = orientations[i];
            // Set before the pass, so that if the pass starts a track, this already names its
            // orientation for the steps that follow.
            if (st->count == 0) {
                c->outputOrientation = t;
            }
            const int32_t stopped = Pass(frontal, c, st, memory, t, first, result, progress, progressValue);
            if (st->count > 0 && lock == 0) {
                // After the final orientation of a step there is no pass left to skip, so the lock
                // goes straight to 2. A 1 would cost the next step its pass.
                const bool last = (t == 4 && c->orientationMode > 6) || (t == 3 && c->orientationMode < 3);
                lock = last ? 2 : 1;
            }
            // The workload budget covers the whole ladder, so a stopped pass ends all remaining
            // orientations and scales.
            if (stopped != 0) {
                return 0;
            }
        }
        s *= kStep;
        c->phase ^= 1;
        int32_t near = 0;
        for (int32_t t = 0; t < 4; ++t) {
            near += c->keptCounts[t][0] + c->keptCounts[t][1] + c->keptCounts[t][2];
        }
        // Phase 1 steps only refine around kept hits. With none kept, the step is left out: 1.728
        // goes straight to 1.2, and 1.2 goes to 0.83, which ends the ladder.
        if (near == 0 && c->phase == 1) {
            s *= kStep;
            c->phase = 0;
        }
        first = false;
        if (s < 1.0) {
            break;
        }
    }
    return 0;
}

// Whole-range entry: the ladder starts from a scale derived from the image size, and the stored
// candidates of all orientations are cleared first.
int32_t fpvf_vfSparseDetectObjects_TwoScale(MMemMgr memory, TrackState* st, TrackContext* c,
                                            LUTHidSparseCascade* frontal, VFT_FACERES* result, VfMemStorage* storage,
                                            VFT_PROGRESS progress, int32_t progressValue, VFT_ABORT abort,
                                            int32_t abortValue) {
    return Search(memory, st, c, frontal, result, storage, progress, progressValue, abort, abortValue, true);
}

// Short entry: the ladder starts at 1.728 or 1.2, so only small reductions are scanned, and
// candidates stored by an earlier search still take part.
int32_t fpvf_vfSparseDetectObjects_FineScale(MMemMgr memory, TrackState* st, TrackContext* c,
                                             LUTHidSparseCascade* frontal, VFT_FACERES* result, VfMemStorage* storage,
                                             VFT_PROGRESS progress, int32_t progressValue, VFT_ABORT abort,
                                             int32_t abortValue) {
    return Search(memory, st, c, frontal, result, storage, progress, progressValue, abort, abortValue, false);
}

} // namespace pexlin_track
