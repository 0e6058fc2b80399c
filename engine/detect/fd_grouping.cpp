// Candidate grouping, merging and output: the same-face rule, grouping by orientation, joining during
// verification, the output step into the face list, the final pass, and the result codes.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "fd_engine.h"

namespace pexlin_detect {

namespace {

FaceCandidate* At(VfSeq* seq, int32_t i) { return static_cast<FaceCandidate*>(fpvf_vfGetSeqElem(seq, i, nullptr)); }

// A null sequence counts as empty, which lets loops over optional sequences run without a check of
// their own.
int32_t Total(const VfSeq* seq) { return seq != nullptr ? seq->total : 0; }

// Orientation of a candidate code 16t - 1 .. 16t + 15.
int32_t OrientationOf(int32_t code) { return (code + 1) >> 4; }

// At least one element is allocated even when n is zero or less, so a null result signals failed
// allocation and not an empty list. Callers rely on every flag starting at 0.
int32_t* AllocFlags(int32_t n, MMemMgr memory) {
    const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 1u;
    int32_t* f = static_cast<int32_t*>(fpvf_vfAlloc(count * sizeof(int32_t), memory));
    if (f != nullptr) {
        memset(f, 0, count * sizeof(int32_t));
    }
    return f;
}

// The pointer arrives by value, so the caller's own variable still holds the old address
// afterwards and must not be used again unless it is reassigned.
void FreeFlags(int32_t* flags, MMemMgr memory) {
    void* p = flags;
    fpvf_vfFree(&p, memory);
}

// All four edges count as inside, which matches face rectangles that store right and bottom as the
// last pixel, x + width - 1.
bool Inside(int32_t cx, int32_t cy, const __tag_rect& r) {
    return cx >= r.left && cx <= r.right && cy >= r.top && cy <= r.bottom;
}

// A verified face's region: its rectangle widened by a twentieth of its size towards its chin.
__tag_rect VerifiedRegion(const __tag_rect& rect, int32_t code) {
    __tag_rect r = rect;
    // Taken from the width alone, with right inclusive: 100 to 199 is 100 wide and gives 5. A
    // rectangle narrower than 20 gets no margin.
    const int32_t e = (rect.right + 1 - rect.left) / 20;
    // The code is reduced to its orientation first: 15 gives (15 + 1) >> 4 = 1 and 31 gives 2.
    // Orientations outside 1 to 3 leave the rectangle as it is.
    switch (OrientationOf(code)) {
    case 1:
        r.bottom += e;
        break;
    case 2:
        r.right += e;
        break;
    case 3:
        r.left += e;
        break;
    default:
        break;
    }
    return r;
}

int64_t Area(const FaceCandidate& c) { return static_cast<int64_t>(c.width) * c.height; }

// Uses half-open boxes, so squares that merely touch give 0. The sums and the product are 64-bit
// because x + width or an area could overflow 32 bits.
int64_t Intersection(const FaceCandidate& a, const FaceCandidate& b) {
    const int64_t x0 = a.x > b.x ? a.x : b.x;
    const int64_t y0 = a.y > b.y ? a.y : b.y;
    const int64_t x1 = static_cast<int64_t>(a.x) + a.width < static_cast<int64_t>(b.x) + b.width
                           ? static_cast<int64_t>(a.x) + a.width
                           : static_cast<int64_t>(b.x) + b.width;
    const int64_t y1 = static_cast<int64_t>(a.y) + a.height < static_cast<int64_t>(b.y) + b.height
                           ? static_cast<int64_t>(a.y) + a.height
                           : static_cast<int64_t>(b.y) + b.height;
    return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0;
}

// Overlap labels, best member per label, containment and priority: steps shared by the output step
// and the final pass. `list` holds the groups to merge; the merged groups end in `into`.
struct MergeRules {
    // A larger number makes joining easier to reach: 5 needs an intersection above 60 percent of
    // one area, 4 needs one above 75 percent.
    int64_t overlapNum; // num * intersection > 3 * area
    bool finalPass;
};

// Labels the groups of list by overlap, and appends the best member of each label to into.
// Returns false when the labels could not be allocated (list is left as it is).
bool MergeOverlaps(VfSeq* list, VfSeq* into, int32_t t, const MergeRules& rules, MMemMgr memory) {
    const int32_t n = Total(list);
    int32_t* label = AllocFlags(n, memory);
    if (label == nullptr) {
        return false;
    }
    int32_t counter = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (label[i] != 0) {
            continue;
        }
        label[i] = ++counter;
        // Sweeps repeat until none adds a member, because a group labelled behind the current
        // position has not yet been compared as L. Labels therefore follow chains: if A overlaps B
        // and B overlaps C, all three share one label even when A and C do not meet.
        for (bool changed = true; changed;) {
            changed = false;
            for (int32_t l = 0; l < n; ++l) {
                if (label[l] != counter) {
                    continue;
                }
                const FaceCandidate& L = *At(list, l);
                for (int32_t m = 0; m < n; ++m) {
                    // A group keeps its first label. Earlier labels were already grown to
                    // completion, so no unlabelled group can still belong to one of them.
                    if (m == l || label[m] != 0) {
                        continue;
                    }
                    const FaceCandidate& M = *At(list, m);
                    const int64_t al = Area(L);
                    const int64_t am = Area(M);
                    const int64_t big = al > am ? al : am;
                    const int64_t small = al > am ? am : al;
                    // Drops empty groups before the division and keeps very different sizes apart.
                    // The division is integral: areas 10000 and 2025 give 4 and are compared,
                    // while 10000 and 2000 give 5 and are not.
                    if (small <= 0 || big / small > 4) {
                        continue;
                    }
                    const int64_t inter = rules.overlapNum * Intersection(L, M);
                    // Passing against either area is enough, so a smaller square lying inside a
                    // larger one joins it. With overlapNum 5, a 40 square inside a 60 square gives
                    // 5 * 1600 = 8000, above 3 * 1600 = 4800.
                    if (inter > 3 * al || inter > 3 * am) {
                        label[m] = counter;
                        changed = true;
                    }
                }
            }
        }
    }
    // Each label yields one group, in order of its first member. The winner is passed on with its
    // own values; nothing is averaged across the label.
    for (int32_t lab = 1; lab <= counter; ++lab) {
        int32_t best = -1;
        for (int32_t i = 0; i < n; ++i) {
            if (label[i] != lab) {
                continue;
            }
            if (best < 0) {
                best = i;
                continue;
            }
            const FaceCandidate& b = *At(list, best);
            const FaceCandidate& c = *At(list, i);
            if (c.neighbours > b.neighbours) {
                best = i;
            } else if (c.neighbours == b.neighbours) {
                // On equal neighbours at orientation 1, a later group narrower than 25 wins
                // whatever its confidence. Otherwise the higher confidence wins, and a full tie
                // keeps the earlier group.
                if (t == 1 && c.width < 25) {
                    best = i;
                } else if (c.confidence > b.confidence) {
                    best = i;
                }
            }
        }
        if (best >= 0) {
            fpvf_vfSeqPush(into, At(list, best), memory);
        }
    }
    FreeFlags(label, memory);
    return true;
}

// Copies into `into` every group of `from` that no much larger group contains.
void DropContained(VfSeq* from, VfSeq* into, MMemMgr memory) {
    const int32_t n = Total(from);
    for (int32_t i = 0; i < n; ++i) {
        const FaceCandidate& a = *At(from, i);
        bool contained = false;
        for (int32_t j = 0; j < n && !contained; ++j) {
            if (j == i) {
                continue;
            }
            const FaceCandidate& b = *At(from, j);
            // The container must have over four times the area and strictly enclose the left, top
            // and right edges, while its bottom is extended by its own width. A 100 square at (0,
            // 0) thus removes a 20 square at (40, 150), since 170 < 200.
            contained = Area(b) > 4 * Area(a) && b.x < a.x && b.y < a.y &&
                        static_cast<int64_t>(a.x) + a.width < static_cast<int64_t>(b.x) + b.width &&
                        static_cast<int64_t>(a.y) + a.height < static_cast<int64_t>(b.y) + b.height + b.width;
        }
        if (!contained) {
            fpvf_vfSeqPush(into, &a, memory);
        }
    }
}

// Index of the eligible (flag 2) group chosen by the priority, or -1.
int32_t ChoosePriority(VfSeq* list, const int32_t* flags, int32_t priority, int32_t cx, int32_t cy) {
    int32_t best = -1;
    int64_t bestKey = 0;
    for (int32_t i = 0; i < Total(list); ++i) {
        // Flag 2 marks a group that may be chosen, 1 one that is held back, and 0 one already
        // taken.
        if (flags[i] != 2) {
            continue;
        }
        const FaceCandidate& c = *At(list, i);
        int64_t key;
        if (priority == 2) {
            key = c.width;
        } else if (priority == 1) {
            // The sum of horizontal and vertical distance from the group's centre to (cx, cy),
            // negated so that the nearest group has the largest key. Half the width serves both
            // axes because groups are square.
            key = -(llabs(static_cast<int64_t>(c.x) + (c.width >> 1) - cx) +
                    llabs(static_cast<int64_t>(c.y) + (c.width >> 1) - cy));
        } else {
            key = c.confidence;
        }
        // The best < 0 test admits the first eligible group even when its key is negative, as
        // distance keys are. The strict comparison leaves ties with the lowest index.
        if (best < 0 || key > bestKey) {
            best = i;
            bestKey = key;
        }
    }
    return best;
}

// Adds a group to the face list at slot count.
void AddFace(FDFaceList* faces, const FaceCandidate& c, bool verified, const FDTrace* trace) {
    // There is no bounds check here, so the caller must make sure that count is below the list's
    // capacity. The slot at count must also be the free one, which is why the final pass compacts
    // the list before adding.
    const int32_t i = faces->count;
    faces->states[i] = 1;
    // Converts position and size to inclusive edges: x = 10 with width 20 becomes 10 to 29.
    faces->rects[i] = __tag_rect{c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
    faces->codes[i] = c.code;
    faces->verified[i] = verified ? 1 : 0;
    faces->count = i + 1;
    if (trace != nullptr && trace->face != nullptr) {
        trace->face(trace->user, i, faces->rects[i], c.code, verified ? 1 : 0);
    }
}

// Compares whole records byte by byte, so a group changed in any field counts as a different one.
bool SameCandidate(const FaceCandidate& a, const FaceCandidate& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Reports to the trace the groups of `before` that `after` no longer holds.
void TraceLeftOut(const FDTrace* trace, VfSeq* before, VfSeq* after, int32_t why) {
    // The comparison of every pair below runs only when a trace wants it. Call this before
    // clearing `before`, or there is nothing left to report.
    if (trace == nullptr || trace->dropped == nullptr) {
        return;
    }
    for (int32_t i = 0; i < Total(before); ++i) {
        bool kept = false;
        for (int32_t j = 0; j < Total(after) && !kept; ++j) {
            kept = SameCandidate(*At(before, i), *At(after, j));
        }
        if (!kept) {
            trace->dropped(trace->user, *At(before, i), why);
        }
    }
}

void AppendAll(VfSeq* from, VfSeq* into, MMemMgr memory) {
    for (int32_t i = 0; i < Total(from); ++i) {
        fpvf_vfSeqPush(into, At(from, i), memory);
    }
}

} // namespace

// Two squares match when their centres differ by at most a quarter of the larger width on each
// axis and the larger width is under 1.5 times the smaller. Widths 40 and 59 pass, since 59 < 60,
// with a centre tolerance of 14; widths 40 and 60 fail. The third parameter is unused and only
// completes the callback signature.
int32_t FDIsSameFace(const void* pa, const void* pb, void*) {
    const FaceCandidate& a = *static_cast<const FaceCandidate*>(pa);
    const FaceCandidate& b = *static_cast<const FaceCandidate*>(pb);
    const int64_t ax = static_cast<int64_t>(a.x) + (a.width >> 1);
    const int64_t ay = static_cast<int64_t>(a.y) + (a.width >> 1);
    const int64_t bx = static_cast<int64_t>(b.x) + (b.width >> 1);
    const int64_t by = static_cast<int64_t>(b.y) + (b.width >> 1);
    const int64_t L = a.width > b.width ? a.width : b.width;
    const int64_t S = a.width > b.width ? b.width : a.width;
    const int64_t g = L >> 2;
    return llabs(ax - bx) <= g && llabs(ay - by) <= g && L < ((3 * S) >> 1) ? 1 : 0;
}

// Replaces clusters of two or more candidates with their rounded mean in groups. Single candidates
// and those with codes outside this orientation's range go back into candidates, so a later call
// can still pair them.
void FDGroupCandidates(MMemMgr memory, VfSeq* candidates, VfSeq* groups, FDEngine* e) {
    if (candidates == nullptr || groups == nullptr || e == nullptr || candidates->total == 0) {
        return;
    }
    const int32_t t = e->orientation;
    // The accepted codes run from 16t - 1 to 16t + 4, so orientation 1 takes 15 to 20.
    const int32_t lo = 16 * t - 1;
    const int32_t hi = 16 * t + 4;
    fpvf_vfClearSeq(e->scratch);
    VfSeq* labels = nullptr;
    const int32_t classes = fpvf_vfPartitionSeq(memory, candidates, nullptr, &labels, FDIsSameFace, nullptr, 0);
    FaceCandidate* rec = nullptr;
    if (labels != nullptr) {
        rec = static_cast<FaceCandidate*>(
            fpvf_vfAlloc(static_cast<uint32_t>(classes + 1) * sizeof(FaceCandidate), memory));
    }
    if (rec == nullptr) {
        return; // nothing grouped; the candidates stay as they were
    }
    memset(rec, 0, static_cast<size_t>(classes + 1) * sizeof(FaceCandidate));
    for (int32_t i = 0; i < candidates->total; ++i) {
        const FaceCandidate& c = *At(candidates, i);
        // Out-of-range candidates were labelled along with the rest, so i still indexes labels
        // correctly. They wait in scratch because candidates is cleared before being refilled.
        if (c.code < lo || c.code > hi) {
            fpvf_vfSeqPush(e->scratch, &c, memory);
            continue;
        }
        const int32_t* lab = static_cast<const int32_t*>(fpvf_vfGetSeqElem(labels, i, nullptr));
        if (lab == nullptr || *lab < 0 || *lab > classes) {
            continue;
        }
        FaceCandidate& g = rec[*lab];
        g.neighbours += 1;
        // Once a cluster has code 16t - 1 it keeps it, and a member with 16t counts as 16t - 1;
        // otherwise the last member's code stands. For t = 1, members 17, 16, 18 give 17, then 15,
        // then still 15. FDResultCode has no entry for 16, so that code would map to 0.
        if (g.code != lo) {
            g.code = c.code == 16 * t ? lo : c.code;
        }
        // The first member sets the confidence outright, because comparing with the zeroed record
        // would lose a negative value. After that the maximum is kept.
        g.confidence = g.neighbours == 1 || c.confidence > g.confidence ? c.confidence : g.confidence;
        // Position and width hold running sums until the averaging loop below divides them by the
        // member count.
        g.x += c.x;
        g.y += c.y;
        g.width += c.width;
        g.height = g.width;
    }
    fpvf_vfClearSeq(labels);
    fpvf_vfClearSeq(candidates);
    for (int32_t k = 0; k < classes; ++k) {
        FaceCandidate g = rec[k];
        // A class made up only of out-of-range candidates has m = 0 and yields nothing here; its
        // members return through scratch.
        const int32_t m = g.neighbours;
        if (m >= 2) {
            // Mean rounded to nearest, computed as (m + 2 * sum) / (2m): three members summing to
            // 101 give 205 / 6 = 34, and a sum of 100 gives 33.
            g.x = static_cast<int32_t>((m + 2 * static_cast<int64_t>(g.x)) / (2 * m));
            g.y = static_cast<int32_t>((m + 2 * static_cast<int64_t>(g.y)) / (2 * m));
            g.width = static_cast<int32_t>((m + 2 * static_cast<int64_t>(g.width)) / (2 * m));
            g.height = g.width;
            if (e->trace != nullptr && e->trace->group != nullptr) {
                e->trace->group(e->trace->user, g);
            }
            fpvf_vfSeqPush(groups, &g, memory);
        } else if (m == 1) {
            fpvf_vfSeqPush(candidates, &g, memory);
        }
    }
    AppendAll(e->scratch, candidates, memory);
    void* p = rec;
    fpvf_vfFree(&p, memory);
}

// Matches the newest detection against the earlier ones and returns 1, with out filled, when it
// forms a new pair. The height field is reused here as a group number, with -1 meaning that the
// face has already been merged, so it can't be read as a size until FDPurifyFaceSeqEle restores
// it.
int32_t FDGroupSeqElement(MMemMgr, VfSeq* detections, FDEngine* e, FaceCandidate* out) {
    const int32_t total = Total(detections);
    if (total < 1 || e == nullptr) {
        return 0;
    }
    FaceCandidate* N = At(detections, total - 1);
    if (total == 1) {
        N->height = e->groupCounter++;
        return 0;
    }
    FaceCandidate* E = nullptr;
    // Searches backwards, so the most recent matching detection wins.
    for (int32_t i = total - 2; i >= 0; --i) {
        FaceCandidate* c = At(detections, i);
        if (FDIsSameFace(c, N, nullptr) != 0) {
            E = c;
            break;
        }
    }
    if (E == nullptr) {
        N->height = e->groupCounter++;
        return 0;
    }
    N->height = E->height;
    // A matching detection with height 0 is treated as having no group number, so the new one
    // starts its own and no merge takes place.
    if (N->height == 0) {
        N->height = e->groupCounter++;
        return 0;
    }
    // The match was merged earlier. The new detection has just inherited the -1, so it is marked
    // as used as well, and the face is not output a second time.
    if (N->height == -1) {
        return 0;
    }
    E->height = -1;
    N->height = -1;
    if (out != nullptr) {
        out->confidence = E->confidence > N->confidence ? E->confidence : N->confidence;
        out->code = E->code;
        // Mean of two rounded to nearest, halves upwards: 10 and 13 give (46 + 2) >> 2 = 12.
        out->x = (2 * (E->x + N->x) + 2) >> 2;
        out->y = (2 * (E->y + N->y) + 2) >> 2;
        out->width = (2 * (E->width + N->width) + 2) >> 2;
        out->height = out->width;
        out->neighbours = 2;
    }
    return 1;
}

// Zeroes a square given in image coordinates in a mask held at half scale. A square at (40, 20) of
// width 30 starts at column 20, row 10, with q = 15, and clears 14 rows of 15 bytes.
void FDClearMaskSquare(VfImage* mask, int32_t x, int32_t y, int32_t width) {
    if (mask == nullptr || mask->data == nullptr) {
        return;
    }
    const int32_t x0 = x < 0 ? 0 : x / 2;
    const int32_t y0 = y < 0 ? 0 : y / 2;
    // Rejecting starts outside the mask keeps q from turning negative when it is cut to the
    // remaining space below.
    if (x0 >= mask->width || y0 >= mask->height) {
        return;
    }
    // One q serves both axes, so hitting either border shortens rows and columns alike. When q is
    // 1 or less the loop does not run.
    int32_t q = width / 2;
    if (x0 + q >= mask->width) {
        q = mask->width - 1 - x0;
    }
    if (y0 + q >= mask->height) {
        q = mask->height - 1 - y0;
    }
    for (int32_t r = 0; r < q - 1; ++r) {
        memset(mask->data + static_cast<ptrdiff_t>(y0 + r) * mask->widthStep + x0, 0, static_cast<size_t>(q));
    }
}

// Known faces claim groups first, and the groups left over are merged, filtered and added as new
// faces while there is room. It returns 1 only when each unverified face found a group and the
// list is full. Groups not used as faces stay in groups for a later call.
int32_t FDOutputFaces(FDFaceList* faces, FDEngine* e, VfSeq* groups, VfSeq* scratch, MMemMgr memory,
                      VFD_FACERES* out, VFD_PROGRESS progress, int32_t user) {
    if (faces == nullptr || e == nullptr || Total(groups) == 0 || scratch == nullptr) {
        return 0;
    }
    fpvf_vfClearSeq(scratch);
    const int32_t ng = groups->total;
    int32_t* flags = AllocFlags(ng, memory);
    if (flags == nullptr) {
        return 0;
    }
    int32_t result = 1;
    int32_t outputs = 0;
    for (int32_t i = 0; i < faces->count; ++i) {
        __tag_rect region;
        // Verified faces keep their rectangle; they only suppress groups that fall in their
        // region.
        if (faces->verified[i] != 0) {
            region = VerifiedRegion(faces->rects[i], faces->codes[i]);
        } else {
            const __tag_rect& r = faces->rects[i];
            const int32_t size = r.right + 1 - r.left;
            int32_t best = -1;
            int32_t bestScore = 0;
            for (int32_t j = 0; j < ng; ++j) {
                if (flags[j] != 0) {
                    continue;
                }
                const FaceCandidate& g = *At(groups, j);
                if (!Inside(g.x + (g.width >> 1), g.y + (g.width >> 1), r)) {
                    continue;
                }
                // Set before scoring, so every group centred in the face is consumed, not just the
                // best, and none of them can turn into a second face.
                flags[j] = 1;
                const float ratio = static_cast<float>(g.width) * static_cast<float>(g.width) /
                                    (static_cast<float>(size) * static_cast<float>(size));
                // Confidence is reduced as the area ratio moves away from 1. A group 120 wide
                // against a face of 100 has ratio 1.44, so a confidence of 200 scores 192. From a
                // ratio of about 3.24 the score is no longer positive and the group can't win.
                const float score = floorf(static_cast<float>(g.confidence) * (1.0f - (ratio - 1.0f) * (ratio - 1.0f) / 5.0f));
                // 2147483520 is the largest float below 2^31, so the conversion to int32_t stays
                // in range.
                const int32_t s = score > 2147483520.0f ? 2147483520 : (score > 0.0f ? static_cast<int32_t>(score) : 0);
                if (s > 0 && (best < 0 || s > bestScore)) {
                    best = j;
                    bestScore = s;
                }
            }
            if (best < 0) {
                // The face keeps its old rectangle, but the call can no longer report completion.
                result = 0;
                continue;
            }
            FaceCandidate& b = *At(groups, best);
            ++outputs;
            const int64_t w2 = static_cast<int64_t>(b.width) * b.width;
            const int64_t s2 = static_cast<int64_t>(size) * size;
            // When the area changed by more than a factor of two, the face keeps its old size and
            // takes only the new centre. For size 100, widths 71 to 141 are accepted as they are;
            // a group of width 60 at x = 200 becomes width 100 at x = 180.
            if (w2 * 2 < s2 || w2 > 2 * s2) {
                b.x = b.x + (b.width >> 1) - (size >> 1);
                b.y = b.y + (b.width >> 1) - (size >> 1);
                b.width = size;
                b.height = size;
                // Moves the resized square back inside the image without changing its size.
                b.x = b.x < 0 ? 0 : b.x;
                b.y = b.y < 0 ? 0 : b.y;
                if (b.x + size - 1 > e->W - 1) {
                    b.x = e->W - size;
                }
                if (b.y + size - 1 > e->H - 1) {
                    b.y = e->H - size;
                }
            }
            faces->states[i] = 1;
            faces->rects[i] = __tag_rect{b.x, b.y, b.x + b.width - 1, b.y + b.height - 1};
            const int32_t d = b.width / 3;
            region = __tag_rect{b.x, b.y, b.x + b.width, b.y + b.height};
            switch (OrientationOf(faces->codes[i])) {
            case 1:
                region.bottom += d;
                break;
            case 2:
                region.right += d;
                break;
            case 3:
                region.left -= d;
                region.right += d;
                break;
            default:
                break;
            }
        }
        // Also suppresses groups centred just outside the face rectangle but inside the widened
        // region.
        for (int32_t j = 0; j < ng; ++j) {
            const FaceCandidate& g = *At(groups, j);
            if (flags[j] == 0 && Inside(g.x + g.width / 2, g.y + g.height / 2, region)) {
                flags[j] = 1;
            }
        }
    }
    for (int32_t j = 0; j < ng; ++j) {
        if (flags[j] == 0) {
            fpvf_vfSeqPush(scratch, At(groups, j), memory);
        } else if (e->trace != nullptr && e->trace->dropped != nullptr) {
            // The group that refreshed a face is flagged too, so it is reported here with reason 1
            // like those it displaced. Reason 2 below means lost in merging, and 3 means contained
            // in a larger group.
            e->trace->dropped(e->trace->user, *At(groups, j), 1);
        }
    }
    fpvf_vfClearSeq(groups);
    FreeFlags(flags, memory);
    flags = nullptr;
    // With no free slot, the remaining groups go back untouched.
    if (faces->count >= e->maxFaces) {
        AppendAll(scratch, groups, memory);
        fpvf_vfClearSeq(scratch);
    } else if (Total(scratch) > 0) {
        if (!MergeOverlaps(scratch, groups, e->orientation, MergeRules{5, false}, memory)) {
            // Without memory for labels the groups go on unmerged rather than being lost, as
            // groups was cleared above.
            AppendAll(scratch, groups, memory);
        }
        TraceLeftOut(e->trace, scratch, groups, 2);
        fpvf_vfClearSeq(scratch);
        DropContained(groups, scratch, memory);
        TraceLeftOut(e->trace, groups, scratch, 3);
        const int32_t n = Total(scratch);
        flags = AllocFlags(n, memory);
        fpvf_vfClearSeq(groups);
        if (flags == nullptr) {
            AppendAll(scratch, groups, memory);
        } else {
            for (int32_t i = 0; i < n; ++i) {
                // Orientation 1 accepts any group; the others need at least two neighbours. Groups
                // with flag 1 are never chosen but are kept for later.
                flags[i] = e->orientation == 1 || At(scratch, i)->neighbours > 1 ? 2 : 1;
            }
            while (faces->count < e->maxFaces) {
                const int32_t c = ChoosePriority(scratch, flags, e->priority, e->W >> 1, e->H >> 1);
                if (c < 0) {
                    break;
                }
                // Clearing the flag makes the next choice fall on another group and ends the loop
                // once no eligible one remains.
                flags[c] = 0;
                const FaceCandidate& g = *At(scratch, c);
                // Three or more neighbours make a face verified. Its square is then cleared from
                // the skin mask, and later calls no longer move its rectangle.
                const bool verified = g.neighbours > 2;
                AddFace(faces, g, verified, e->trace);
                if (verified) {
                    FDClearMaskSquare(e->skinMask, g.x, g.y, g.width);
                }
                ++outputs;
            }
            // Whatever did not become a face, held back or simply out of room, returns to groups.
            for (int32_t i = 0; i < n; ++i) {
                if (flags[i] != 0) {
                    fpvf_vfSeqPush(groups, At(scratch, i), memory);
                }
            }
            FreeFlags(flags, memory);
        }
        fpvf_vfClearSeq(scratch);
    }
    result = result != 0 && faces->count >= e->maxFaces ? 1 : 0;
    // The callback runs only when a face was refreshed or added in this call. The rectangles are
    // scaled after the smoothing step has filled and clipped them, since that step works in
    // detection coordinates.
    if (outputs > 0 && progress != nullptr && out != nullptr) {
        fpvf_vfFDExpSmooth(out, faces, e);
        float fx = e->zoom;
        float fy = e->zoom;
        // For this format the longer side gets an extra factor measured against 4:3. A 640 by 480
        // input gives exactly zoom, while 640 by 240 doubles fx.
        if (e->format == 0x802 && e->inputWidth > 0 && e->inputHeight > 0) {
            if (e->inputWidth > e->inputHeight) {
                fx = e->zoom * 3.0f * static_cast<float>(e->inputWidth) / (4.0f * static_cast<float>(e->inputHeight));
            } else {
                fy = e->zoom * 3.0f * static_cast<float>(e->inputHeight) / (4.0f * static_cast<float>(e->inputWidth));
            }
        }
        for (int32_t i = 0; i < out->count; ++i) {
            __tag_rect& r = out->rects[i];
            r.left = static_cast<int32_t>(static_cast<float>(r.left) * fx);
            r.right = static_cast<int32_t>(static_cast<float>(r.right) * fx);
            r.top = static_cast<int32_t>(static_cast<float>(r.top) * fy);
            r.bottom = static_cast<int32_t>(static_cast<float>(r.bottom) * fy);
        }
        progress(out, user);
    }
    return result;
}

// Adds faces from candidates that no existing face covers, after closing gaps in the list. Both
// faces and e must be non-null.
void FDFinalPass(MMemMgr memory, FDFaceList* faces, FDEngine* e) {
    VfSeq* cands = e->candidates;
    const int32_t n = Total(cands);
    int32_t* flags = AllocFlags(n, memory);
    if (flags != nullptr) {
        for (int32_t i = 0; i < faces->count; ++i) {
            const __tag_rect region =
                faces->states[i] == 0 ? faces->rects[i] : VerifiedRegion(faces->rects[i], faces->codes[i]);
            for (int32_t j = 0; j < n; ++j) {
                const FaceCandidate& c = *At(cands, j);
                if (flags[j] == 0 && Inside(c.x + c.width / 2, c.y + c.height / 2, region)) {
                    flags[j] = 1;
                }
            }
        }
    }
    // Compaction: the faces first, those moved from the end in reverse order.
    int32_t count = 0;
    // Each empty slot takes the last occupied one: with states 1, 0, 1, 0, 1 the fifth face moves
    // to the second slot and count becomes 3. The scan covers maxFaces slots rather than count, so
    // it also finds faces beyond a gap.
    for (int32_t s = 0; s < e->maxFaces; ++s) {
        if (faces->states[s] == 0) {
            for (int32_t l = e->maxFaces - 1; l > s; --l) {
                if (faces->states[l] != 0) {
                    faces->rects[s] = faces->rects[l];
                    faces->codes[s] = faces->codes[l];
                    faces->verified[s] = faces->verified[l];
                    faces->states[s] = faces->states[l];
                    faces->rects[l] = __tag_rect{0, 0, 0, 0};
                    faces->codes[l] = 0;
                    faces->verified[l] = 0;
                    faces->states[l] = 0;
                    break;
                }
            }
        }
        count += faces->states[s] != 0 ? 1 : 0;
    }
    faces->count = count;
    // Compaction has already happened by this point, so a failed allocation costs only the extra
    // faces.
    if (flags == nullptr) {
        return;
    }
    if (faces->count < e->maxFaces) {
        VfSeq* scratch = e->scratch;
        fpvf_vfClearSeq(scratch);
        for (int32_t j = 0; j < n; ++j) {
            if (flags[j] == 0) {
                fpvf_vfSeqPush(scratch, At(cands, j), memory);
            }
        }
        if (Total(scratch) > 0) {
            // The uncovered candidates are already in scratch, so cands can be emptied to receive
            // the merged groups. The indices in flags no longer refer to its contents from here
            // on.
            fpvf_vfClearSeq(cands);
            if (!MergeOverlaps(scratch, cands, e->orientation, MergeRules{4, true}, memory)) {
                AppendAll(scratch, cands, memory);
            }
            fpvf_vfClearSeq(scratch);
            DropContained(cands, scratch, memory);
            const int32_t m = Total(scratch);
            int32_t* elig = AllocFlags(m, memory);
            if (elig != nullptr) {
                for (int32_t i = 0; i < m; ++i) {
                    // Eligibility here depends on confidence above 100, not on orientation or
                    // neighbours as in the output step, and the faces are added as unverified.
                    elig[i] = At(scratch, i)->confidence > 100 ? 2 : 1;
                }
                while (faces->count < e->maxFaces) {
                    const int32_t c = ChoosePriority(scratch, elig, e->priority, e->Ws >> 1, e->Hs >> 1);
                    if (c < 0) {
                        break;
                    }
                    elig[c] = 0;
                    AddFace(faces, *At(scratch, c), false, e->trace);
                }
                FreeFlags(elig, memory);
            }
        } else {
            fpvf_vfClearSeq(cands);
        }
    }
    FreeFlags(flags, memory);
}

// Returns the row number, 1 to 12, of the row holding the code, or 0 for a code that is not
// listed. Code 49 is in the third row and gives 3.
int32_t FDResultCode(int32_t code) {
    static const int32_t kMap[12][3] = {{15, 17, 18}, {31, 33, 34}, {47, 49, 50}, {63, 65, 66},
                                        {19, 21, 24}, {36, 38, 39}, {35, 37, 40}, {68, 70, 71},
                                        {67, 69, 72}, {52, 54, 55}, {51, 53, 56}, {20, 22, 23}};
    for (int32_t r = 0; r < 12; ++r) {
        for (int32_t c = 0; c < 3; ++c) {
            if (kMap[r][c] == code) {
                return r + 1;
            }
        }
    }
    return 0;
}

// Builds a square around the rectangle's centre from its width; the height affects only the
// centre. Edges 10 and 29 with factor 1 give half = 10 and centre 20, so 10 to 30. The edges are
// passed by value, so out may be the same rectangle they came from.
__tag_rect* ResizeRectangle(__tag_rect* out, int32_t left, int32_t top, int32_t right, int32_t bottom, float factor) {
    if (out == nullptr) {
        return out;
    }
    const float h = floorf(static_cast<float>((right - left + 1) >> 1) * factor + 0.5f);
    // The limits keep the conversion to int32_t in range for very large factors.
    const int32_t half = h > 1.0e9f ? 1000000000 : (h < -1.0e9f ? -1000000000 : static_cast<int32_t>(h));
    const int32_t cx = (left + right + 1) >> 1;
    const int32_t cy = (top + bottom + 1) >> 1;
    *out = __tag_rect{cx - half, cy - half, cx + half, cy + half};
    return out;
}

// Fills the result list from the face list, clipping a local copy so that the stored faces keep
// their own rectangles.
void fpvf_vfFDExpSmooth(VFD_FACERES* out, FDFaceList* faces, FDEngine* e) {
    if (out == nullptr || faces == nullptr || e == nullptr) {
        return;
    }
    // A listCapacity of 0 means no limit.
    const int32_t count = faces->count < e->listCapacity || e->listCapacity == 0 ? faces->count : e->listCapacity;
    auto clip = [e](__tag_rect* r) {
        r->left = r->left < 0 ? 0 : r->left;
        r->top = r->top < 0 ? 0 : r->top;
        r->right = r->right >= e->W ? e->W - 1 : r->right;
        r->bottom = r->bottom >= e->H ? e->H - 1 : r->bottom;
    };
    for (int32_t i = 0; i < count; ++i) {
        // State 1 marks a face added or refreshed since the last report; 2 means it has been
        // passed on.
        if (faces->states[i] == 1) {
            faces->states[i] = 2;
        }
        __tag_rect r = faces->rects[i];
        clip(&r);
        const int32_t code = FDResultCode(faces->codes[i]);
        // Results 1 to 4, and 0 for unlisted codes, are squared up; higher ones keep their clipped
        // rectangle.
        if (code <= 4) {
            ResizeRectangle(&r, r.left, r.top, r.right, r.bottom, 1.0f);
            // The square may reach past the image: clipped again, so that callers get pixels they have.
            clip(&r);
        }
        out->rects[i] = r;
        out->orientations[i] = code;
    }
    out->count = count < e->outputLimit ? count : e->outputLimit;
}

} // namespace pexlin_detect

using pexlin_detect::FaceCandidate;
using pexlin_detect::FDEngine;
using pexlin_detect::FDFaceList;
using pexlin_detect::VfSeq;

extern "C" {

// Appends the four pose sequences to candidates without emptying them. A failed push returns 0 and
// leaves the elements already appended in place.
PEXLIN_EXPORT int32_t CollectRemainRect(MMemMgr memory, FDEngine* e) {
    if (e == nullptr || e->candidates == nullptr) {
        return 0;
    }
    VfSeq* poses[4] = {e->pose1, e->pose2, e->pose3, e->pose4};
    for (VfSeq* p : poses) {
        for (int32_t i = 0; i < pexlin_detect::Total(p); ++i) {
            if (pexlin_detect::fpvf_vfSeqPush(e->candidates, pexlin_detect::At(p, i), memory) == nullptr) {
                return 0;
            }
        }
    }
    return 1;
}

// Removes detections already merged by FDGroupSeqElement and restores height from width in the
// others, which ends its use as a group number. q and r must be different sequences, because r is
// cleared before q is read.
PEXLIN_EXPORT int32_t FDPurifyFaceSeqEle(MMemMgr memory, VfSeq* q, VfSeq* r) {
    if (q == nullptr || r == nullptr) {
        return 0;
    }
    pexlin_detect::fpvf_vfClearSeq(r);
    for (int32_t i = 0; i < q->total; ++i) {
        FaceCandidate c = *pexlin_detect::At(q, i);
        if (c.height != -1) {
            c.height = c.width;
            pexlin_detect::fpvf_vfSeqPush(r, &c, memory);
        }
    }
    pexlin_detect::fpvf_vfClearSeq(q);
    pexlin_detect::AppendAll(r, q, memory);
    return 1;
}

PEXLIN_EXPORT int32_t FDGroupSeqEleandDataAssociation(MMemMgr memory, VfSeq* q, VfSeq* r, VfSeq* s, FDEngine* e,
                                                      FDFaceList* faces, VFD_FACERES* out, VFD_PROGRESS progress,
                                                      int32_t user) {
    if (q == nullptr || r == nullptr || s == nullptr || e == nullptr || faces == nullptr) {
        return 0;
    }
    FaceCandidate merged;
    // The newest detection must already be the last element of q. merged is filled only when the
    // call returns 1, so it must not be read on the early return.
    if (pexlin_detect::FDGroupSeqElement(memory, q, e, &merged) == 0) {
        return 0;
    }
    const int32_t t = e->orientation;
    if (merged.code == 16 * t) {
        merged.code = 16 * t - 1;
    }
    // The merged square, enlarged by about 0.15 of its width on every side, leaves the mask.
    pexlin_detect::VfImage* mask = e->skinMask;
    if (mask != nullptr && mask->data != nullptr) {
        // 307 / 2048 is just under 0.15: a width of 100 gives o = 14 and a side of 64 in the
        // half-scale mask.
        const int32_t o = (307 * merged.width) >> 11;
        const int32_t y0 = merged.y - o < 0 ? 0 : (merged.y - o) >> 1;
        const int32_t x0 = merged.x - o < 0 ? 0 : (merged.x - o) >> 1;
        int32_t side = (merged.width + 2 * o) >> 1;
        const int32_t rows = y0 + side > mask->height ? mask->height - y0 : side;
        const int32_t cols = x0 + side > mask->width ? mask->width - x0 : side;
        // The cols > 0 test stops a start beyond the right border from becoming a huge size_t
        // length.
        for (int32_t row = 0; row < rows - 1 && cols > 0; ++row) {
            memset(mask->data + static_cast<ptrdiff_t>(y0 + row) * mask->widthStep + x0, 0, static_cast<size_t>(cols));
        }
    }
    // The pair enters r with neighbours = 2, which makes it eligible at every orientation in the
    // output step but not enough for a verified face.
    pexlin_detect::fpvf_vfSeqPush(r, &merged, memory);
    return pexlin_detect::FDOutputFaces(faces, e, r, s, memory, out, progress, user);
}

} // extern "C"
