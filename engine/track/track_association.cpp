// Candidate pairing and track association: hits pair into merged candidates, merged candidates update
// or start tracks while the scan runs, unpaired hits are associated in batch after it.
#include <string.h>

#include "track_engine.h"

namespace pexlin_track {

using pexlin_detect::VfSeq;

namespace {

// A candidate array taken from the memory services, for the working copies of one call.
class Cands {
public:
    explicit Cands(MMemMgr memory) : memory_(memory) {}
    ~Cands() { MMemFree(memory_, v_); }
    Cands(const Cands&) = delete;
    Cands& operator=(const Cands&) = delete;

    // Capacity goes 0, 16, 32 and so on. The old array is freed only after the copy, so a failed
    // allocation leaves the contents intact. The argument must not be an element of this same
    // array, because growing frees that memory before the element is stored.
    bool Push(const FaceCandidate& c) {
        if (n_ == cap_) {
            const int32_t cap = cap_ == 0 ? 16 : 2 * cap_;
            FaceCandidate* v = static_cast<FaceCandidate*>(MMemAlloc(memory_, sizeof(FaceCandidate) * static_cast<uint32_t>(cap)));
            if (v == nullptr) {
                return false;
            }
            if (n_ > 0) {
                memcpy(v, v_, sizeof(FaceCandidate) * static_cast<size_t>(n_));
            }
            MMemFree(memory_, v_);
            v_ = v;
            cap_ = cap;
        }
        v_[n_++] = c;
        return true;
    }
    // The memory is kept, so refilling up to the earlier size cannot fail.
    void Clear() { n_ = 0; }
    int32_t size() const { return n_; }
    FaceCandidate& operator[](int32_t i) { return v_[i]; }
    const FaceCandidate& operator[](int32_t i) const { return v_[i]; }

private:
    MMemMgr memory_;
    FaceCandidate* v_ = nullptr;
    int32_t n_ = 0;
    int32_t cap_ = 0;
};

// The element is copied out, so a change to it reaches the sequence only through Put. The index
// must be below the sequence's total.
FaceCandidate Get(VfSeq* seq, int32_t i) {
    FaceCandidate c;
    memcpy(&c, pexlin_detect::fpvf_vfGetSeqElem(seq, i, nullptr), sizeof(c));
    return c;
}
void Put(VfSeq* seq, int32_t i, const FaceCandidate& c) {
    memcpy(pexlin_detect::fpvf_vfGetSeqElem(seq, i, nullptr), &c, sizeof(c));
}
// A null sequence counts as empty, which lets Load and the loops over optional lists run without
// their own test.
int32_t Total(const VfSeq* seq) { return seq != nullptr ? seq->total : 0; }

// On false the output holds only the candidates read before memory ran out; the callers then give
// up and leave the sequence unchanged.
bool Load(VfSeq* seq, Cands* out) {
    for (int32_t i = 0; i < Total(seq); ++i) {
        if (!out->Push(Get(seq, i))) {
            return false;
        }
    }
    return true;
}
void Store(const Cands& in, VfSeq* seq, MMemMgr memory) {
    pexlin_detect::fpvf_vfClearSeq(seq);
    for (int32_t i = 0; i < in.size(); ++i) {
        pexlin_detect::fpvf_vfSeqPush(seq, &in[i], memory);
    }
}

int32_t CentreX(const FaceCandidate& c) { return c.x + (c.width >> 1); }
// The width stands in for the height as well: candidates are square, and in the raw hit list the
// height field carries a pairing label instead of a size.
int32_t CentreY(const FaceCandidate& c) { return c.y + (c.width >> 1); }
bool CentreIn(const FaceCandidate& c, int32_t l, int32_t t, int32_t r, int32_t b) {
    const int32_t x = CentreX(c);
    const int32_t y = CentreY(c);
    // All four edges count as inside, which suits the inclusive rectangles of the tracks.
    return x >= l && x <= r && y >= t && y <= b;
}

// Marks every free candidate whose centre lies in the rect.
void UseUp(const Cands& c, int32_t* used, int32_t l, int32_t t, int32_t r, int32_t b) {
    for (int32_t k = 0; k < c.size(); ++k) {
        if (used[k] == 0 && CentreIn(c[k], l, t, r, b)) {
            used[k] = 1;
        }
    }
}

// Rect of a track found in this search, extended towards the chin side.
void FoundExtension(const TrackContext* ctx, const int32_t* m, bool batch, int32_t out[4]) {
    out[0] = m[0], out[1] = m[1], out[2] = m[2], out[3] = m[3];
    // The extension is a third of the track's width: a track from 100 to 199 is 100 wide and grows
    // by 33. Orientation 1 extends downwards, 2 to the right, 3 to the left, and 4 upwards but
    // only in the batch pass.
    const int32_t v = (m[2] + 1 - m[0]) / 3;
    switch (ctx->outputOrientation) {
    case 1: out[3] += v; break;
    case 2: out[2] += v; break;
    case 3: out[0] += v; break;
    case 4:
        if (batch) {
            out[1] -= v;
        }
        break;
    default: break;
    }
}

// Overlap sides may be negative when two rectangles are apart. Both must be positive here, or two
// negative sides would multiply into a false overlap.
int64_t Area(int32_t w, int32_t h) { return w > 0 && h > 0 ? static_cast<int64_t>(w) * h : 0; }

// Step 4: a track takes its best candidate.
void MatchTrack(TrackState* s, const TrackContext* ctx, int32_t i, const FaceCandidate& b) {
    int32_t* m = s->measured + 4 * i;
    s->colourFollow[i] = 0;
    // The update flag marks the track as found in this search, so later passes only clear
    // candidates around it instead of matching it again.
    s->update[i] = 1;
    s->age[i] += 1;
    s->pose[i] = b.code;
    // The second match decides whether the track may be output: it needs a candidate with more
    // than one neighbour, or a small one in orientation 1. A track that fails and was not flagged
    // before goes back to age 1, so its next match is tested again.
    if (s->age[i] == 2) {
        s->sizeTrend[i] = 0;
        s->cxTrend[i] = 0;
        s->cyTrend[i] = 0;
        const bool small = ctx->outputOrientation == 1 && b.width <= 24;
        if (b.neighbours > 1 || small) {
            s->outputFlag[i] = 1;
        }
        if (s->outputFlag[i] == 0) {
            s->age[i] = 1;
        }
    }
    // The history must be pushed before the rectangle is overwritten, as it takes the previous
    // centre and size. A rectangle from 100 to 199 is stored as centre 150 and size 100.
    PushHistory(s, i, (m[0] + m[2] + 1) >> 1, (m[1] + m[3] + 1) >> 1, m[2] + 1 - m[0]);
    m[0] = b.x;
    m[1] = b.y;
    // Right and bottom edges are inclusive, so x 100 with width 100 ends at 199; readers of the
    // rectangle add 1 to get the width back.
    m[2] = b.x + b.width - 1;
    m[3] = b.y + b.height - 1;
}

// Uses up the remaining candidates around a fresh match, which would otherwise start a second
// track on the same face. Orientation 3 widens the area on both sides, and orientation 4 does not
// widen it.
void ConsumeAfterMatch(const TrackContext* ctx, const Cands& c, int32_t* used, const FaceCandidate& b, int32_t v) {
    int32_t l = b.x, t = b.y, r = b.x + b.width, bt = b.y + b.height;
    switch (ctx->outputOrientation) {
    case 1: bt += v; break;
    case 2: r += v; break;
    case 3:
        l -= v;
        r += v;
        break;
    default: break;
    }
    UseUp(c, used, l, t, r, bt);
}

// The best free candidate in the track's rect by confidence and size agreement; all of them are used up.
int32_t BestFor(const TrackState* s, int32_t i, const Cands& c, int32_t* used) {
    const int32_t* m = s->measured + 4 * i;
    const int32_t tw = m[2] + 1 - m[0];
    const float tw2 = static_cast<float>(tw) * static_cast<float>(tw);
    int32_t best = -1;
    int32_t bestScore = 0;
    for (int32_t k = 0; k < c.size(); ++k) {
        if (used[k] != 0 || !CentreIn(c[k], m[0], m[1], m[2], m[3])) {
            continue;
        }
        // Marked before scoring, so candidates that lose are used up as well and cannot start a
        // track inside this one.
        used[k] = 1;
        // The confidence is scaled down as the areas differ. For a track 100 wide, a candidate 150
        // wide has ratio 2.25 and d 1.5625, which leaves a factor of 0.6875: confidence 100 scores
        // 68. At width 200 the factor is -0.8, so a positive confidence turns into a negative
        // score.
        const float ratio = static_cast<float>(static_cast<int64_t>(c[k].width) * c[k].width) / tw2;
        const float d = (ratio - 1.0f) * (ratio - 1.0f);
        const float score = (d / -5.0f + 1.0f) * static_cast<float>(c[k].confidence);
        // The score is limited first because converting a float outside the integer range is
        // undefined.
        const int32_t sc = score > 2.0e9f ? 2000000000 : (score < -2.0e9f ? -2000000000 : static_cast<int32_t>(score));
        // Starting from 0 with a strict comparison, a score of 0 or less cannot win and ties stay
        // with the earlier candidate. The result may therefore be -1 even though candidates were
        // used up.
        if (sc > bestScore) {
            bestScore = sc;
            best = k;
        }
    }
    return best;
}

// Update flag, age, measured rect and history of a track started from a candidate in slot j.
void SeedTrack(TrackState* s, int32_t j, const FaceCandidate& c) {
    int32_t* m = s->measured + 4 * j;
    m[0] = c.x;
    m[1] = c.y;
    m[2] = c.x + c.width - 1;
    m[3] = c.y + c.height - 1;
    const int32_t cx = (c.width + 2 * c.x) >> 1;
    const int32_t cy = (c.height + 2 * c.y) >> 1;
    // Both history entries of the centre and the size get the same value, so the new track starts
    // without any apparent movement.
    const int32_t h[6] = {cx, cx, cy, cy, c.width, c.width};
    memcpy(s->history + 6 * j, h, sizeof(h));
    s->update[j] = 1;
    s->age[j] = 1;
}

// A track started afresh from a candidate in slot j: nothing of the slot's previous use is kept.
void StartTrackIn(TrackState* s, int32_t j, const FaceCandidate& c, int32_t histFlags) {
    SeedTrack(s, j, c);
    s->pose[j] = c.code;
    s->outputFlag[j] = 1;
    s->colourFollow[j] = 0;
    // Only the reference to the histogram slot is cleared. When a live track is overwritten, its
    // slot must be freed beforehand, as ReplaceTracksByPriority does, or it would stay taken.
    s->histId[j] = 0;
    s->greyHist[j] = 0;
    s->histFlags[j] = histFlags;
}

// The track goes in at index count, so callers must first check that count is below maxFaces.
void StartTrack(TrackState* s, const FaceCandidate& c, int32_t histFlags) {
    StartTrackIn(s, s->count, c, histFlags);
    ++s->count;
}

// Steps 8 to 10: clusters of the candidates, one representative each, containment.
void Representatives(const TrackContext* ctx, Cands* s, Cands* reps, int32_t* label) {
    const int32_t n = s->size();
    for (int32_t k = 0; k < n; ++k) {
        label[k] = 0;
    }
    int32_t next = 1;
    // Each unlabelled candidate opens a group, which grows until a full pass adds nothing.
    // Membership is passed on: if A overlaps B and B overlaps C, all three share a label even when
    // A and C do not touch. Label 0 means not yet grouped.
    for (int32_t j = 0; j < n; ++j) {
        if (label[j] != 0) {
            continue;
        }
        const int32_t current = next++;
        label[j] = current;
        bool changed = true;
        while (changed) {
            changed = false;
            for (int32_t a = 0; a < n; ++a) {
                if (label[a] != current) {
                    continue;
                }
                const FaceCandidate& m = (*s)[a];
                for (int32_t v = 0; v < n; ++v) {
                    if (label[v] != 0 || v == a) {
                        continue;
                    }
                    const FaceCandidate& o = (*s)[v];
                    const int64_t am = Area(m.width, m.height);
                    const int64_t av = Area(o.width, o.height);
                    const int64_t big = am > av ? am : av;
                    const int64_t small = am > av ? av : am;
                    // The division truncates, so areas up to just under five times apart still
                    // pass: widths 40 and 89 give 7921 / 1600 = 4, while 40 and 90 give 5 and are
                    // kept apart. The zero test also protects the division.
                    if (small <= 0 || big / small > 4) {
                        continue;
                    }
                    const int32_t iw = (m.x + m.width < o.x + o.width ? m.x + m.width : o.x + o.width) -
                                       (m.x > o.x ? m.x : o.x);
                    const int32_t ih = (m.y + m.height < o.y + o.height ? m.y + m.height : o.y + o.height) -
                                       (m.y > o.y ? m.y : o.y);
                    const int64_t inter = Area(iw, ih);
                    // Overlapping more than half of either one is enough, so a 40 pixel square
                    // lying wholly inside an 80 pixel square joins it although it covers only a
                    // quarter of the larger.
                    if (inter > 0 && (2 * inter > am || 2 * inter > av)) {
                        label[v] = current;
                        changed = true;
                    }
                }
            }
        }
    }
    reps->Clear();
    for (int32_t l = 1; l < next; ++l) {
        int32_t rep = -1;
        for (int32_t k = 0; k < n; ++k) {
            if (label[k] != l) {
                continue;
            }
            if (rep < 0) {
                rep = k;
                continue;
            }
            const FaceCandidate& a = (*s)[rep];
            const FaceCandidate& b = (*s)[k];
            // More neighbours win. On a tie, orientation 1 moves on to any later candidate at most
            // 24 wide, while the other orientations need a higher confidence.
            if (b.neighbours > a.neighbours ||
                (b.neighbours == a.neighbours &&
                 (ctx->outputOrientation == 1 ? b.width <= 24 : b.confidence > a.confidence))) {
                rep = k;
            }
        }
        if (rep >= 0) {
            reps->Push((*s)[rep]);
        }
    }
    // Representatives strictly inside a much larger one are dropped.
    s->Clear();
    for (int32_t k = 0; k < reps->size(); ++k) {
        const FaceCandidate& c = (*reps)[k];
        bool inside = false;
        for (int32_t o = 0; o < reps->size() && !inside; ++o) {
            const FaceCandidate& b = (*reps)[o];
            // Grouping leaves apart a small candidate inside one of five or more times its area,
            // and this test removes it. A 30 pixel square at (50, 50) in a 100 pixel square at (0,
            // 0) goes, as 10000 exceeds 3600; a 50 pixel square would stay, because 10000 is not
            // more than 10000.
            inside = o != k && b.x < c.x && b.y < c.y && c.x + c.width < b.x + b.width &&
                     c.y + c.height < b.y + b.height && Area(b.width, b.height) > 4 * Area(c.width, c.height);
        }
        if (!inside) {
            s->Push(c);
        }
    }
}

// The index of the best reliable unchosen candidate by the output priority, or -1.
int32_t ChooseByPriority(const TrackContext* ctx, const Cands& s, const int32_t* flag) {
    const int32_t hw = ctx->input.width >> 1;
    const int32_t hh = ctx->input.height >> 1;
    int32_t best = -1;
    int64_t bestKey = 0;
    for (int32_t k = 0; k < s.size(); ++k) {
        // Flag 2 means reliable and not yet chosen; NewTracks sets it and changes it to 3 once the
        // candidate is taken.
        if (flag[k] != 2) {
            continue;
        }
        const FaceCandidate& c = s[k];
        int64_t key;
        if (ctx->priority == 1 || ctx->priority == 3) {
            const int32_t dx = CentreX(c) - hw;
            const int32_t dy = CentreY(c) - hh;
            // The distance is negated so that the largest key wins for every priority. In a 320 by
            // 240 frame a centre at (170, 110) gives -20.
            key = -(static_cast<int64_t>(dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy));
        } else if (ctx->priority == 2) {
            key = c.width;
        } else {
            key = c.confidence;
        }
        // The test on best is needed because distance keys are zero or negative and could not beat
        // the initial key.
        if (best < 0 || key > bestKey) {
            best = k;
            bestKey = key;
        }
    }
    return best;
}

// The pose and confidence of a merged pair in association.
void PairPose(const FaceCandidate& e, const FaceCandidate& l, FaceCandidate* m) {
    if (e.code == l.code) {
        m->code = e.code;
        m->confidence = e.confidence > l.confidence ? e.confidence : l.confidence;
    } else if (e.code == 0 || l.code == 0) {
        const FaceCandidate& f = e.code == 0 ? e : l;
        const FaceCandidate& o = e.code == 0 ? l : e;
        // Code 0 is preferred unless the other hit is at least 30 more confident: 100 against 129
        // keeps code 0 with confidence 129, while 100 against 130 takes the other code.
        if (static_cast<int64_t>(f.confidence) + 29 >= o.confidence) {
            m->code = 0;
            m->confidence = e.confidence > l.confidence ? e.confidence : l.confidence;
        } else {
            m->code = o.code;
            m->confidence = o.confidence;
        }
    } else {
        // Two different nonzero codes go to the more confident hit, with a tie going to the
        // earlier one.
        const FaceCandidate& w = l.confidence > e.confidence ? l : e;
        m->code = w.code;
        m->confidence = w.confidence;
    }
}

// Pairing of the newest hit; true with E and M when a pair formed.
bool PairNewest(VfSeq* hits, TrackContext* ctx, FaceCandidate* e, FaceCandidate* m) {
    // Only the last hit is examined, so this must run after every push. In this list the height
    // field is a label: a counter value while the hit is unpaired, and -1 once it belongs to a
    // pair.
    const int32_t n = Total(hits);
    if (n < 1) {
        return false;
    }
    FaceCandidate last = Get(hits, n - 1);
    if (n < 2) {
        last.height = ctx->labelCounter++;
        Put(hits, n - 1, last);
        return false;
    }
    int32_t found = -1;
    // The search runs backwards, so the most recent agreeing hit is taken.
    for (int32_t k = n - 2; k >= 0; --k) {
        const FaceCandidate c = Get(hits, k);
        if (CandidateAgrees(&c, &last) != 0) {
            found = k;
            break;
        }
    }
    const int32_t label = found >= 0 ? Get(hits, found).height : 0;
    // Reached without an agreeing hit, or when that hit has no label yet; the newest hit gets a
    // label of its own and waits for a partner.
    if (label == 0) {
        last.height = ctx->labelCounter++;
        Put(hits, n - 1, last);
        return false;
    }
    // The agreeing hit is already part of a pair, so the newest one is absorbed and the same face
    // is not reported a second time.
    if (label == -1) {
        last.height = -1;
        Put(hits, n - 1, last);
        return false;
    }
    *e = Get(hits, found);
    e->height = -1;
    Put(hits, found, *e);
    last.height = -1;
    Put(hits, n - 1, last);
    // Positions and width are averaged with halves rounded up: x values 100 and 103 give 102.
    m->x = (e->x + last.x + 1) >> 1;
    m->y = (e->y + last.y + 1) >> 1;
    m->width = (e->width + last.width + 1) >> 1;
    m->height = m->width;
    m->neighbours = 2;
    m->code = e->code;
    m->confidence = e->confidence > last.confidence ? e->confidence : last.confidence;
    PairPose(*e, last, m);
    return true;
}

// Zeroes the pair's area of the skin mask so that the scan does not look there again.
void BlankMask(TrackContext* ctx, const FaceCandidate& m) {
    VfImage* mask = ctx->skinMask;
    int32_t X, Y, d;
    TransformImageCoordinatestoDetectionCoordinates(m.x + (m.width >> 1), m.y + (m.width >> 1), m.width, ctx, &X,
                                                    &Y, &d);
    // The margin is about 15 percent of the size, 14 for d = 100. Mask coordinates are half the
    // detection ones, so with X and Y at 200 the square starts at 68 and has side 64.
    const int32_t Q = (307 * d) >> 11;
    const int32_t top = (Y - (d >> 1) - Q) >> 1 > 0 ? (Y - (d >> 1) - Q) >> 1 : 0;
    const int32_t left = (X - (d >> 1) - Q) >> 1 > 0 ? (X - (d >> 1) - Q) >> 1 : 0;
    int32_t side = (d + 2 * Q) >> 1;
    if (top + side > mask->height) {
        side = mask->height - top;
    }
    if (left + side > mask->width) {
        side = mask->width - left;
    }
    // A side cut down to zero or below leaves this loop empty, so no negative length reaches
    // memset.
    for (int32_t row = top; row < top + side - 1; ++row) {
        memset(mask->data + static_cast<ptrdiff_t>(row) * mask->widthStep + left, 0, static_cast<size_t>(side));
    }
}

int32_t* NewFlags(MMemMgr memory, int32_t n) {
    // At least one entry is allocated, so a null result means a memory failure and not an empty
    // list. The caller frees the array.
    int32_t* f = static_cast<int32_t*>(MMemAlloc(memory, sizeof(int32_t) * static_cast<uint32_t>(n > 0 ? n : 1)));
    if (f != nullptr) {
        memset(f, 0, sizeof(int32_t) * static_cast<size_t>(n > 0 ? n : 1));
    }
    return f;
}

// Steps 8 to 10 and the choice of new tracks; s ends holding the candidates not chosen.
int32_t NewTracks(const TrackContext* ctx, TrackState* st, Cands* s, Cands* reps, int32_t* flags, bool batch) {
    // The flags array serves first as group labels and is then overwritten with the selection
    // states, so its earlier contents are lost. It must have room for every candidate in s.
    Representatives(ctx, s, reps, flags);
    int32_t started = 0;
    for (int32_t k = 0; k < s->size(); ++k) {
        const FaceCandidate& c = (*s)[k];
        // After a complete scan a lone hit is accepted if its confidence is above 115. While the
        // scan runs it still needs a second hit, unless it is small and in orientation 1.
        const bool reliable = batch ? (c.neighbours > 1 || c.confidence > 115)
                                    : (c.neighbours > 1 || (ctx->outputOrientation == 1 && c.width <= 24));
        flags[k] = reliable ? 2 : 1;
    }
    // Each turn turns one flag from 2 to 3, so the loop ends even when no track is started.
    while (st->count < ctx->maxFaces) {
        const int32_t k = ChooseByPriority(ctx, *s, flags);
        if (k < 0) {
            break;
        }
        flags[k] = 3; // chosen
        const FaceCandidate& c = (*s)[k];
        if (batch) {
            // A candidate on a live track is not used; a track followed by colour takes its rectangle.
            bool onTrack = false;
            for (int32_t j = 0; j < st->count; ++j) {
                int32_t* m = st->measured + 4 * j;
                const int32_t iw = (m[2] < c.x + c.width - 1 ? m[2] : c.x + c.width - 1) - (m[0] > c.x ? m[0] : c.x) + 1;
                const int32_t ih = (m[3] < c.y + c.height - 1 ? m[3] : c.y + c.height - 1) - (m[1] > c.y ? m[1] : c.y) + 1;
                const int64_t inter = Area(iw, ih);
                if (2 * inter > Area(c.width, c.height) || 2 * inter > Area(m[2] - m[0] + 1, m[3] - m[1] + 1)) {
                    onTrack = true;
                    if (st->colourFollow[j] != 0) {
                        m[0] = c.x;
                        m[1] = c.y;
                        m[2] = c.x + c.width - 1;
                        m[3] = c.y + c.height - 1;
                    }
                }
            }
            // The candidate keeps flag 3, so it neither starts a track nor returns to the leftover
            // list.
            if (onTrack) {
                continue;
            }
        }
        StartTrack(st, c, batch ? GetHistMode(ctx, 0, 0, 0) : 0);
        ++started;
    }
    // The leftovers are gathered in reps first, because s is still being read; unreliable
    // candidates are among them and can gain support later.
    reps->Clear();
    for (int32_t k = 0; k < s->size(); ++k) {
        if (flags[k] != 3) {
            reps->Push((*s)[k]);
        }
    }
    s->Clear();
    for (int32_t k = 0; k < reps->size(); ++k) {
        s->Push((*reps)[k]);
    }
    return started;
}

} // namespace

// Clears the slot's state but leaves count and the rectangle alone; closing the gap is left to the
// caller.
void DropTrack(TrackState* s, int32_t i) {
    s->colourFollow[i] = 0;
    s->outputFlag[i] = 0;
    s->age[i] = 0;
    s->greyHist[i] = 0;
    const int32_t id = s->histId[i];
    // Histogram ids start at 1 and 0 means none, so id 3 frees entry 2 of slotTaken.
    if (id >= 1 && id <= s->slots) {
        s->slotTaken[id - 1] = 0;
    }
    s->histId[i] = 0;
}

void DropAllTracks(TrackContext* ctx, TrackState* s) {
    for (int32_t j = 0; j < s->slots; ++j) {
        DropTrack(s, j);
        s->update[j] = 0;
        s->slotTaken[j] = 0;
    }
    s->count = 0;
    // A frame counter of 0 allows the next batch association to start new tracks.
    ctx->frameCounter = 0;
    // The output orientation returns to the starting one of the mode: modes 1 to 3 give 1, and
    // modes 4, 5 and 6 give 2, 3 and 4. Other modes keep the current value.
    switch (ctx->orientationMode) {
    case 1:
    case 2:
    case 3: ctx->outputOrientation = 1; break;
    case 4: ctx->outputOrientation = 2; break;
    case 5: ctx->outputOrientation = 3; break;
    case 6: ctx->outputOrientation = 4; break;
    default: break;
    }
}

// Returns 1 only when the newest hit completes a pair. The hits are relabelled in each case, and
// out may be null if only the answer matters.
int32_t GroupSeqElement(MMemMgr, VfSeq* hits, TrackContext* ctx, FaceCandidate* out) {
    FaceCandidate e, m;
    if (hits == nullptr || ctx == nullptr || !PairNewest(hits, ctx, &e, &m)) {
        return 0;
    }
    // Pairs of the local search keep the first hit's pose and the larger confidence.
    const FaceCandidate last = Get(hits, Total(hits) - 1);
    m.code = e.code;
    m.confidence = e.confidence > last.confidence ? e.confidence : last.confidence;
    if (out != nullptr) {
        *out = m;
    }
    return 1;
}

// Called for each new hit while the scan runs. The merged list r carries candidates over from call
// to call, and the hit has an effect on tracks only when it completes a pair. Returns 1 once each
// track has been found and the face limit is reached; a failure or an unmatched track returns 0.
int32_t GroupSeqEleandDataAssociation(MMemMgr memory, VfSeq* q, VfSeq* r, VfSeq* s, TrackContext* ctx,
                                      TrackState* st, VFT_FACERES* result, ProgressFn progress,
                                      int32_t progressValue) {
    FaceCandidate e, m;
    if (q == nullptr || r == nullptr || ctx == nullptr || st == nullptr || !PairNewest(q, ctx, &e, &m)) {
        return 0;
    }
    BlankMask(ctx, m);
    // If the push fails, the association still goes on with the merged candidates collected
    // earlier, provided there are any.
    if (pexlin_detect::fpvf_vfSeqPush(r, &m, memory) == nullptr && Total(r) == 0) {
        return 0;
    }
    pexlin_detect::fpvf_vfClearSeq(s);
    Cands R(memory), S(memory);
    if (!Load(r, &R)) {
        return 0;
    }
    int32_t* used = NewFlags(memory, R.size());
    if (used == nullptr) {
        return 0;
    }
    int32_t status = 1;
    int32_t changed = 0;
    const int32_t n0 = st->count;
    for (int32_t i = 0; i < n0; ++i) {
        // A track already found in this search takes no new candidate, but it uses up those on its
        // extended rectangle so that the same face does not start another track.
        if (st->update[i] != 0) {
            int32_t ext[4];
            FoundExtension(ctx, st->measured + 4 * i, false, ext);
            UseUp(R, used, ext[0], ext[1], ext[2], ext[3]);
            continue;
        }
        const int32_t b = BestFor(st, i, R, used);
        if (b < 0) {
            status = 0;
            continue;
        }
        const FaceCandidate best = R[b];
        MatchTrack(st, ctx, i, best);
        ConsumeAfterMatch(ctx, R, used, best, best.width / 3);
        ++changed;
    }
    for (int32_t k = 0; k < R.size(); ++k) {
        if (used[k] == 0) {
            S.Push(R[k]);
        }
    }
    R.Clear();
    // At the face limit the free candidates are kept as they are. Otherwise new tracks are chosen
    // and S comes back with the rest. In both cases r ends with the leftovers for the next pair.
    if (st->count >= ctx->maxFaces) {
        for (int32_t k = 0; k < S.size(); ++k) {
            R.Push(S[k]);
        }
    } else if (S.size() > 0) {
        changed += NewTracks(ctx, st, &S, &R, used, false);
        R.Clear();
        for (int32_t k = 0; k < S.size(); ++k) {
            R.Push(S[k]);
        }
    }
    Store(R, r, memory);
    pexlin_detect::fpvf_vfClearSeq(s);
    if (status == 1) {
        status = st->count >= ctx->maxFaces ? 1 : 0;
    }
    MMemFree(memory, used);
    // The callback runs once per arming, and only after a change. The result is filled before it
    // and the flag is cleared first.
    if (changed > 0 && progress != nullptr && ctx->progressArmed != 0 && result != nullptr) {
        fpvf_vfExpSmooth(result, st, ctx);
        ctx->progressArmed = 0;
        progress(result, progressValue);
    }
    return status;
}

// Runs over the collected hits in one go. Tracks already found clear their surroundings, the
// others take their best candidate or follow by colour, and only then are new tracks considered.
// The return value is 0 on every path and tells the caller nothing.
int32_t AssociateCandidatesBatch(MMemMgr memory, VfSeq* q, VfSeq* s, TrackState* st, TrackContext* ctx) {
    if (q == nullptr || st == nullptr || ctx == nullptr) {
        return 0;
    }
    Cands Q(memory), S(memory), R(memory);
    if (!Load(q, &Q)) {
        return 0;
    }
    int32_t* used = NewFlags(memory, Q.size());
    if (used == nullptr) {
        return 0;
    }
    const int32_t n0 = st->count;
    const int32_t w = ctx->input.width;
    const int32_t h = ctx->input.height;
    for (int32_t i = 0; i < n0; ++i) {
        if (st->update[i] != 0) {
            int32_t ext[4];
            FoundExtension(ctx, st->measured + 4 * i, true, ext);
            UseUp(Q, used, ext[0], ext[1], ext[2], ext[3]);
            continue;
        }
        // A track not yet cleared for output gets neither a candidate nor colour following here.
        if (st->outputFlag[i] == 0) {
            continue;
        }
        const int32_t b = BestFor(st, i, Q, used);
        if (b < 0) {
            ColourFollowTrack(st, ctx, i);
            // Free candidates inside the followed track are used up.
            if (st->update[i] != 0) {
                const int32_t* m = st->measured + 4 * i;
                UseUp(Q, used, m[0], m[1], m[2], m[3]);
            }
            continue;
        }
        FaceCandidate best = Q[b];
        const int32_t* m = st->measured + 4 * i;
        const int32_t tw = m[2] + 1 - m[0];
        const int64_t bw2 = static_cast<int64_t>(best.width) * best.width;
        const int64_t tw2 = static_cast<int64_t>(tw) * tw;
        // When the areas differ by more than a factor of two, the candidate gives only its centre
        // and the track keeps its width. For a track 100 wide, a candidate at x 120 with width 60
        // is replaced by x 100 with width 100; one 71 wide is used unchanged, since 2 * 5041 is
        // not below 10000.
        if (2 * bw2 < tw2 || 2 * tw2 < bw2) {
            const int32_t half = tw >> 1;
            best.x = best.x + (best.width >> 1) - half;
            best.y = best.y + (best.height >> 1) - half;
            best.width = tw;
            best.height = tw;
            best.x = best.x > w - tw ? w - tw : best.x;
            best.y = best.y > h - tw ? h - tw : best.y;
            // The lower limit is applied last, so a square larger than the image ends at 0 and not
            // at a negative position.
            best.x = best.x < 0 ? 0 : best.x;
            best.y = best.y < 0 ? 0 : best.y;
        }
        MatchTrack(st, ctx, i, best);
        ConsumeAfterMatch(ctx, Q, used, best, best.width / 2);
    }
    CompactTracks(st, ctx);
    // New tracks need a free place and either a frame counter of 0 or no track at all. If so, q is
    // replaced by the candidates not chosen; otherwise it keeps all of its entries.
    if (st->count != ctx->maxFaces && (ctx->frameCounter == 0 || st->count == 0)) {
        for (int32_t k = 0; k < Q.size(); ++k) {
            if (used[k] == 0) {
                S.Push(Q[k]);
            }
        }
        if (S.size() > 0) {
            NewTracks(ctx, st, &S, &R, used, true);
        }
        Store(S, q, memory);
    }
    pexlin_detect::fpvf_vfClearSeq(s);
    MMemFree(memory, used);
    return 0;
}

void PurifyFaceSeqEle(MMemMgr memory, VfSeq* list, VfSeq* scratch) {
    if (list == nullptr) {
        return;
    }
    Cands kept(memory);
    for (int32_t i = 0; i < Total(list); ++i) {
        FaceCandidate c = Get(list, i);
        // Hits already merged into a pair are dropped. For the rest the label is replaced by the
        // real height, so the list can no longer be used for pairing afterwards.
        if (c.height != -1) {
            c.height = c.width;
            kept.Push(c);
        }
    }
    pexlin_detect::fpvf_vfClearSeq(scratch);
    Store(kept, list, memory);
}

// Saves the unpaired hits of orientation k, from 1 to 4, at index k - 1, for
// ReassociateOrientationCandidates to replay. Hits beyond the capacity are left out.
void StoreOrientationCandidates(TrackContext* ctx, int32_t k) {
    if (k < 1 || k > 4) {
        return;
    }
    FaceCandidate* list = ctx->candidates[k - 1];
    int32_t n = 0;
    for (int32_t i = 0; i < Total(ctx->rawHits) && n < ctx->candidateCapacity; ++i) {
        FaceCandidate c = Get(ctx->rawHits, i);
        if (c.height == -1) {
            continue;
        }
        // Height 0 means no label, so the hit is given a fresh one when it is replayed, and labels
        // from the earlier scan cannot link it to a wrong partner.
        c.height = 0;
        c.neighbours = 1;
        list[n++] = c;
    }
    ctx->candidateCounts[k - 1] = n;
}

void ReassociateOrientationCandidates(MMemMgr memory, TrackState* st, TrackContext* ctx, int32_t k,
                                      VFT_FACERES* result) {
    if (k < 1 || k > 4 || ctx->rawHits == nullptr) {
        return;
    }
    pexlin_detect::fpvf_vfClearSeq(ctx->rawHits);
    const int32_t n = ctx->candidateCounts[k - 1];
    for (int32_t i = 0; i < n && i < ctx->candidateCapacity; ++i) {
        // The hits are pushed and associated one at a time because pairing looks only at the
        // newest; pushing all of them first would leave the earlier ones unpaired.
        if (pexlin_detect::fpvf_vfSeqPush(ctx->rawHits, &ctx->candidates[k - 1][i], memory) == nullptr) {
            return;
        }
        GroupSeqEleandDataAssociation(memory, ctx->rawHits, ctx->merged, ctx->scratch, ctx, st, result, nullptr, 0);
    }
}

void ReplaceTracksByPriority(VfSeq* merged, TrackState* st, TrackContext* ctx) {
    if (merged == nullptr) {
        return;
    }
    const int32_t hw = ctx->input.width >> 1;
    const int32_t hh = ctx->input.height >> 1;
    auto distance = [&](int32_t x, int32_t y) {
        return static_cast<int64_t>(x > hw ? x - hw : hw - x) + (y > hh ? y - hh : hh - y);
    };
    for (int32_t n = 0; n < Total(merged); ++n) {
        const FaceCandidate u = Get(merged, n);
        // Free places are filled in list order without regard to the priority, which matters only
        // once the limit is reached.
        if (st->count < ctx->maxFaces) {
            StartTrack(st, u, 0);
            continue;
        }
        int64_t uKey;
        // Here a smaller key is better, the opposite of ChooseByPriority: the distance from the
        // centre is used as it is and the width is negated.
        if (ctx->priority == 1 || ctx->priority == 3) {
            uKey = distance(CentreX(u), CentreY(u));
        } else if (ctx->priority == 2) {
            uKey = -static_cast<int64_t>(u.width);
        } else {
            // Under the other priorities no track is replaced, and the candidate is passed over.
            continue;
        }
        int32_t worst = -1;
        int64_t worstKey = 0;
        for (int32_t j = 0; j < st->count; ++j) {
            const int32_t* m = st->measured + 4 * j;
            const int64_t key = ctx->priority == 2 ? -static_cast<int64_t>(m[2] - m[0] + 1)
                                                   : distance((m[0] + m[2] + 1) >> 1, (m[1] + m[3] + 1) >> 1);
            // Only a track strictly worse than the candidate can be replaced, and the worst of
            // those is taken. By width, tracks of 80 and 50 against a candidate of 60 have keys
            // -80 and -50 against -60, so the one 50 wide goes.
            if (key > uKey && (worst < 0 || key > worstKey)) {
                worst = j;
                worstKey = key;
            }
        }
        if (worst < 0) {
            continue;
        }
        const int32_t id = st->histId[worst];
        if (id >= 1 && id <= st->slots) {
            st->slotTaken[id - 1] = 0;
        }
        // The new face starts fresh: its own pose, no colour following, no histogram flags.
        StartTrackIn(st, worst, u, 0);
    }
}

void fpvf_PostProcessDarkMode(TrackState* st, TrackContext* ctx) {
    if (st->count <= 0 || ctx->logApplied == 0) {
        return;
    }
    const int32_t w = ctx->input.width;
    const int32_t h = ctx->input.height;
    for (int32_t j = 0; j < st->slots; ++j) {
        st->update[j] = 0;
    }
    for (int32_t j = 0; j < st->count && j < st->slots; ++j) {
        const int32_t* m = st->measured + 4 * j;
        // The rectangle must keep clear of the border: in a frame 320 wide, left has to be at
        // least 3 and right at most 317.
        const bool inside = m[0] > 2 && m[1] > 2 && m[2] < w - 2 && m[3] < h - 2;
        // A track near the border is kept while its colour-following count is 20 or less; beyond
        // that it is dropped.
        if (inside || st->colourFollow[j] <= 20) {
            st->update[j] = 1;
        } else {
            DropTrack(st, j);
        }
    }
    CompactTracks(st, ctx);
}

void BuildTrackWindows(MMemMgr memory, TrackState* st, VfSeq* list, TrackContext* ctx) {
    // Written as a negated comparison so that a scale that is not a number is refused along with
    // zero and negative ones.
    if (list == nullptr || !(ctx->currentScale > 0.0)) {
        return;
    }
    // The inverse scale is held in 1024ths. At scale 2 it is 512, so a face with X 200 and size
    // 100 gets a window starting at 75 plus the band, 50 wide.
    const int32_t a = static_cast<int32_t>(1024.0 / ctx->currentScale);
    // Windows in the scan's level coordinates, which on a bordered level start inside the band.
    const int32_t band = LevelBand(ctx);
    pexlin_detect::fpvf_vfClearSeq(list);
    for (int32_t j = 0; j < st->count && j < st->slots; ++j) {
        const int32_t* m = st->measured + 4 * j;
        int32_t X, Y, d;
        TransformImageCoordinatestoDetectionCoordinates((m[0] + m[2] + 1) / 2, (m[1] + m[3] + 1) / 2, m[2] - m[0] + 1,
                                                        ctx, &X, &Y, &d);
        FaceCandidate c = {0, 0, 0, 0, 0, 0, 0};
        c.x = ((a * (X - (d >> 1))) >> 10) + band;
        c.y = ((a * (Y - (d >> 1))) >> 10) + band;
        c.width = (a * d) >> 10;
        c.height = c.width;
        pexlin_detect::fpvf_vfSeqPush(list, &c, memory);
    }
}

} // namespace pexlin_track
