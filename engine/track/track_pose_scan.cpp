// Pose scan of one ladder step and orientation: visit order, early frontal rejection, kept windows for
// the follow-up step, tracked faces skipped, the workload budget; and the handling of each hit.
#include <string.h>

#include <initializer_list>

#include "track_engine.h"

namespace pexlin_track {

using pexlin_detect::VfSeq;

// Cost of one evaluation by 1 - result (passed, rejected at stage 0, 1, ...). A rejection at the frontal
// cascade's last stage (14) costs as much as a pass.
const int32_t vf_workload[16] = {793, 3, 13, 28, 48, 78, 123, 178, 243, 318, 403, 493, 593, 693, 793, 793};

namespace {

// A pass (1) reads entry 0 and costs 793, a rejection at the first stage (0) reads entry 1 and
// costs 3. Results above 1 count as a pass, and those below -14 use the last entry.
int32_t Cost(int32_t r) {
    const int32_t index = 1 - r;
    return vf_workload[index < 0 ? 0 : (index > 15 ? 15 : index)];
}

int32_t Run(LUTHidSparseCascade* cascade, const SparsePoint* q, int32_t t, int32_t* confidence) {
    return pexlin_detect::fpvf_runSparseClassifier(cascade, q, t, confidence, 0);
}

// Steps 1 to 3 of a hit: the window in frame pixels appended to the raw-hit list.
bool Record(MMemMgr memory, int32_t p, int32_t confidence, int32_t pose, TrackContext* c) {
    int32_t x = p & 255;
    int32_t y = p >> 8;
    int32_t side = 20;
    if (c->borderFlag != 0) {
        x -= 10;
        y -= 10;
        // What hangs over the left edge is added to y, and likewise from y to x: position (6, 30)
        // becomes (-4, 20) without the border and then (0, 24).
        if (x < 0) {
            y -= x;
            x = 0;
        }
        if (y < 0) {
            x -= y;
            y = 0;
        }
        // The level size includes 10 border pixels on each side. A window reaching past the image
        // part is cut to the smaller remaining length: with levelWidth 100 and x = 70 the side
        // becomes 10 if the height leaves at least as much.
        if (!(x + 19 < c->levelWidth - 20 && y + 19 < c->levelHeight - 20)) {
            const int32_t rx = c->levelWidth - 20 - x;
            const int32_t ry = c->levelHeight - 20 - y;
            side = rx < ry ? rx : ry;
        }
        side = side < 1 ? 1 : side;
    }
    const int32_t k = c->scaleQ10;
    const int32_t d = (k * side + 512) >> 10;
    const int32_t X = ((k * x + 512) >> 10) + (d >> 1);
    const int32_t Y = ((k * y + 512) >> 10) + (d >> 1);
    int32_t fx, fy, fs;
    TransformDetectionCoordinatestoImageCoordinates(X, Y, d, c, &fx, &fy, &fs);
    c->noNewHit = 0;
    // The transform works on centres, so half the side is taken off again to store the top left
    // corner.
    const FaceCandidate hit = {confidence, pose, fx - (fs >> 1), fy - (fs >> 1), fs, 0, 1};
    return pexlin_detect::fpvf_vfSeqPush(c->rawHits, &hit, memory) != nullptr;
}

int32_t Row(const SparsePoint& p) { return p.position >> 8; }

} // namespace

// Fills out with a grid of 3 lines of 4 corners, 4 pixels apart, which bound six 4 x 4 segments.
// The orientation t turns the grid so that the same index means the same part of the face: the
// default runs from (16, 16) back to row 8, column 4, while t = 1 starts at (4, 4).
void BuildSixSegmentCorners(const uint16_t* out[12], const VfImage* integral, int32_t t) {
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 4; ++j) {
            int32_t row, col;
            switch (t) {
            case 1: row = 4 + 4 * i, col = 4 + 4 * j; break;
            case 2: row = 4 + 4 * j, col = 4 + 4 * i; break;
            case 3: row = 16 - 4 * j, col = 16 - 4 * i; break;
            default: row = 16 - 4 * i, col = 16 - 4 * j; break;
            }
            // widthStep counts bytes, so the row offset is added before the cast, and col after it
            // in 16-bit elements.
            out[4 * i + j] = reinterpret_cast<const uint16_t*>(integral->data + static_cast<ptrdiff_t>(row) * integral->widthStep) + col;
        }
    }
}

// Tests the centre of the 20-pixel window, strictly inside: a track window at x = 30 with width 40
// covers centres 31 to 69. A null list covers nothing.
int32_t InTrackWindow(VfSeq* windows, int32_t position) {
    const int32_t x = (position & 255) + 10;
    const int32_t y = (position >> 8) + 10;
    for (int32_t i = 0; windows != nullptr && i < windows->total; ++i) {
        FaceCandidate w;
        memcpy(&w, pexlin_detect::fpvf_vfGetSeqElem(windows, i, nullptr), sizeof(w));
        if (w.x < x && x < w.x + w.width && w.y < y && y < w.y + w.height) {
            return 1;
        }
    }
    return 0;
}

// Stores a hit, groups it at once, and may then try a neighbouring window so that the group can
// grow without waiting for the scan. end bounds the points q belongs to, so q[1] is not read past
// them.
void RecordHitAndProbe(MMemMgr memory, const SparsePoint* q, const SparsePoint* end, LUTHidSparseCascade* cascade,
                       int32_t confidence, int32_t pose, int32_t t, TrackContext* c, TrackState* s,
                       VFT_FACERES* result, VFT_PROGRESS progress, int32_t progressValue) {
    if (!Record(memory, q->position, confidence, pose, c)) {
        return;
    }
    const int32_t r = GroupSeqEleandDataAssociation(memory, c->rawHits, c->merged, c->scratch, c, s, result, progress,
                                                    progressValue);
    // After a result of 1 the probing goes on just when priority and fullSearch are both set and
    // there is no progress callback.
    if (r == 1 && (c->priority == 0 || c->fullSearch == 0 || progress != nullptr)) {
        return;
    }
    // More tracks than windows means the grouping has added a track. The windows are rebuilt to
    // cover it, and the true result tells the caller that probing is no longer needed.
    auto windowsBehind = [&]() {
        if (c->trackWindows != nullptr && s->count > c->trackWindows->total) {
            BuildTrackWindows(memory, s, c->trackWindows, c);
            return true;
        }
        return false;
    };
    if (windowsBehind()) {
        return;
    }
    const int32_t p = q->position;
    if (q + 1 < end && q[1].position == p + 1) {
        return; // the right neighbour is scanned anyway
    }
    // Tries one pixel to the right, then one row down, with the norm of q standing in for their
    // own. The first that passes ends the probing, even if it cannot be stored.
    for (const int32_t probe : {p + 1, p + 256}) {
        const SparsePoint n = {probe, q->invNorm};
        int32_t conf = 0;
        if (Run(cascade, &n, t, &conf) > 0) {
            if (Record(memory, probe, conf, pose, c)) {
                GroupSeqEleandDataAssociation(memory, c->rawHits, c->merged, c->scratch, c, s, result, progress,
                                              progressValue);
                windowsBehind();
            }
            return;
        }
    }
}

// Phase 0 scans the count points of block and keeps promising windows behind them; other phases
// evaluate the windows kept earlier. Kept windows lie pose after pose, so phase 0 must run the
// poses in ascending order for the counts of the lower ones to be right. Returns 1 when the
// workload exceeds the budget and nothing is tracked.
int32_t ScanPoseCascade(MMemMgr memory, LUTHidSparseCascade* cascade, SparsePoint* block, int32_t count,
                        int32_t pose, int32_t gap, TrackContext* c, TrackState* s, int32_t t, VFT_FACERES* result,
                        VFT_PROGRESS progress, int32_t progressValue) {
    const int32_t ti = t >= 1 && t <= 4 ? t - 1 : 0;
    if (count > 0 && cascade != nullptr && block != nullptr) {
        BuildTrackWindows(memory, s, c->trackWindows, c);
        const bool windows = c->trackWindows != nullptr && c->trackWindows->total > 0;
        const bool exception = c->newFace != 0 && c->geo.scale > 15;
        // With 0 no result can count as near, so neighbours are not skipped; with -2 the
        // rejections 0 and -1, the first two stages, do.
        const int32_t nbThreshold = exception ? 0 : -2;
        const SparsePoint* end = block + count;
        // One evaluation of window q (not inside a tracked face) with its cost and hit; false when skipped.
        auto evaluate = [&](const SparsePoint& q, const SparsePoint* last, int32_t* r) {
            if (windows && InTrackWindow(c->trackWindows, q.position) != 0) {
                // A window on a tracked face costs no workload, and r is left untouched.
                return false;
            }
            int32_t confidence = 0;
            *r = Run(cascade, &q, t, &confidence);
            c->workload += Cost(*r);
            if (*r > 0) {
                RecordHitAndProbe(memory, &q, last, cascade, confidence, pose, t, c, s, result, progress,
                                  progressValue);
            }
            return true;
        };
        if (c->phase == 0) {
            int32_t keepStart = count;
            for (int32_t p = 0; p < pose; ++p) {
                keepStart += c->keptCounts[ti][p];
            }
            const int32_t half = c->positionCapacity / 2;
            int32_t room = half - count;
            // Room is the smaller of what half the capacity leaves after the points and what lies
            // behind keepStart. With capacity 1000, count 300 and 50 windows kept by lower poses
            // it is min(200, 650) = 200.
            room = room < c->positionCapacity - keepStart ? room : c->positionCapacity - keepStart;
            room = room < 0 ? 0 : room;
            int32_t kept = 0;
            int32_t i = 0;
            while (i < count) {
                const int32_t y = Row(block[i]);
                int32_t j = i;
                while (j < count && Row(block[j]) == y) {
                    ++j;
                }
                int32_t k = j;
                // Points are expected row by row. i..j is one row and j..k the row gap - 1 below
                // it, if that comes next; the two are scanned together.
                if (j < count && Row(block[j]) == y + (gap - 1) && gap > 1) {
                    while (k < count && Row(block[k]) == y + (gap - 1)) {
                        ++k;
                    }
                }
                int32_t a = i;
                int32_t b = j;
                while (a < j || b < k) {
                    // Visits both rows from left to right, the upper one first at equal x, so a
                    // rejection there can strike out the point below before it is reached.
                    const bool lower = b < k && (a >= j || (block[b].position & 255) < (block[a].position & 255));
                    const int32_t qi = lower ? b++ : a++;
                    SparsePoint& q = block[qi];
                    // invNorm also carries the skip state: 0 removes the point for good, while a
                    // negative value skips it once and is restored here, so a later pose sees it
                    // again.
                    if (q.invNorm == 0) {
                        continue;
                    }
                    if (q.invNorm < 0) {
                        q.invNorm = -q.invNorm;
                        continue;
                    }
                    int32_t r = 0;
                    if (!evaluate(q, end, &r)) {
                        continue;
                    }
                    // Keeps passes and windows that got past the first nine stages, as long as
                    // there is room.
                    if ((r > 0 || r < -8) && kept < room) {
                        // The same window on the next level (1.2 times larger, bordered alike): its place in
                        // the reduced image times 1.2, moved by 2 to keep the centre, the band put back.
                        const int32_t band = LevelBand(c);
                        const int32_t x = (q.position & 255) - band;
                        const int32_t yy = (q.position >> 8) - band;
                        // 78643 / 65536 is about 1.2. With a band of 10, column 60 is 50 in the
                        // image, scales to 60, and is stored as 60 + 2 + 10 = 72.
                        const int32_t sx = (x * 78643 + 32768) >> 16;
                        const int32_t sy = (yy * 78643 + 32768) >> 16;
                        block[keepStart + kept] = {(sy + 2 + band) * 256 + sx + 2 + band, q.invNorm};
                        ++kept;
                    }
                    const bool near = r <= 0 && r > nbThreshold;
                    if (pose == kPoseFrontal) {
                        // An early frontal rejection strikes out the next point of the same row if
                        // it is within gap - 1 columns, and from the upper row also the point
                        // straight below. The zeros stay in block for later passes over it.
                        if (near && !exception) {
                            const int32_t p = q.position;
                            if (!lower) {
                                if (a < j && block[a].position - p >= 1 && block[a].position - p <= gap - 1) {
                                    block[a].invNorm = 0;
                                }
                                if (b < k && block[b].position == p + 256 * (gap - 1)) {
                                    block[b].invNorm = 0;
                                }
                            } else if (b < k && block[b].position - p >= 1 && block[b].position - p <= gap - 1) {
                                block[b].invNorm = 0;
                            }
                        }
                        // Passes and rejections at the first three stages are finished here;
                        // points that got further stay for the other poses.
                        if (!(r < -2)) {
                            q.invNorm = 0;
                        }
                    } else if (near) {
                        const int32_t next = lower ? b : a;
                        const int32_t limit = lower ? k : j;
                        // Other poses skip the next point in the row just once by turning its norm
                        // negative. The test for a positive norm keeps a removed point removed and
                        // a marked one from being turned back.
                        if (next < limit && block[next].position - q.position >= 1 &&
                            block[next].position - q.position <= gap - 1 && block[next].invNorm > 0) {
                            block[next].invNorm = -block[next].invNorm;
                        }
                    }
                }
                i = k;
            }
            // The follow-up phase finds this pose's windows by these counts.
            c->keptCounts[ti][pose] = kept;
        } else {
            int32_t start = count;
            for (int32_t p = 0; p < pose; ++p) {
                start += c->keptCounts[ti][p];
            }
            const int32_t n = c->keptCounts[ti][pose];
            for (int32_t w = 0; w < n && start + w < c->positionCapacity; ++w) {
                int32_t r = 0;
                // The end passed on is that of this pose's windows, so the neighbour test does not
                // look into the next pose's.
                evaluate(block[start + w], block + start + n, &r);
            }
        }
    }
    // With a track present the scan is never reported as over budget.
    return c->workload > kWorkloadBudget && s->count == 0 ? 1 : 0;
}

} // namespace pexlin_track
