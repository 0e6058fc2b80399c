// Local re-search of tracked faces in 41 x 41 crops, and relocation by mean shift over their colour.
#include <string.h>

#include "track_zoom.h"

namespace pexlin_track {

using namespace pexlin_detect;

namespace {

// Follows tracked faces from frame to frame in two ways: LocalCascadeSearch runs the pose cascade
// over a small crop around the last rect, and ColourFollowTrack moves the rect by mean shift on a
// colour likelihood image. fpvf_LocalSparseFaceDetect clears the update flags, tries the cascade
// on some tracks, then hands those still unmarked to the colour path, which drops a track it
// cannot match. ColourFollowTracks uses colour alone. The flags in TrackState::update tie the
// steps together, and CompactTracks runs last in both, so track indices stay valid while the loops
// run. Rects are inclusive, and zoom factors are fixed point with 10 fraction bits.
struct Sources {
    const VfImage* Y;
    const VfImage* U;
    const VfImage* V;
};

// The images a track's colour is read from this frame.
Sources ColourSources(TrackContext* c, const TrackState* s, int32_t i) {
    // Starts from the full frame planes and switches to the search image with its region chroma
    // when searchMode is 0 and one of the three conditions holds. The choice does not depend on
    // the track.
    Sources src = {c->frameY, c->frameU, c->frameV};
    if (c->searchMode == 0 && (c->contrastKind == 0 || c->fullSearch == 0 || c->logApplied != 0)) {
        src = {c->search, c->regionU, c->regionV};
    }
    int32_t table[256];
    // A track with greyHist set gets logImage rewritten on each call, while the branch below fills
    // it once and notes that in logFilled, so later tracks reuse it.
    if (s->greyHist[i] != 0) {
        LogTransform(src.Y, c->logImage, table, 2);
        src.Y = c->logImage;
    } else if ((s->histFlags[i] & 1) != 0 && c->logApplied == 0) {
        if (c->logFilled == 0) {
            LogTransform(src.Y, c->logImage, table, 2);
            c->logFilled = 1;
        }
        src.Y = c->logImage;
    }
    return src;
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Zeroes an inclusive rect of a one-byte-per-pixel image after clipping it to the image. The l <=
// r test in the loop matters: a rect wholly outside would otherwise give memset a negative length
// turned into a huge one.
void ClearRect(VfImage* im, int32_t l, int32_t t, int32_t r, int32_t b) {
    l = Max(l, 0);
    t = Max(t, 0);
    r = Min(r, im->width - 1);
    b = Min(b, im->height - 1);
    for (int32_t y = t; y <= b && l <= r; ++y) {
        memset(im->data + static_cast<ptrdiff_t>(y) * im->widthStep + l, 0, static_cast<size_t>(r - l + 1));
    }
}

// Writes the likelihood of window w from the track's map. The order of the tests, mono, then dark,
// then colour, must match the histogram choice in MeanShiftRelocate, or the map and the check
// would use different bins.
void Project(const TrackContext* c, const TrackState* s, int32_t i, const TrackRect& w, const int32_t* map,
             const Sources& src) {
    if (c->mono != 0) {
        BackProjectMono(&w, c->likelihood, map, src.U, src.V, src.Y);
    } else if (c->logApplied != 0 || (s->histFlags[i] & 1) != 0) {
        BackProjectDark(&w, c->likelihood, map, src.U, src.V, src.Y);
    } else {
        BackProjectColour(&w, c->likelihood, map, src.U, src.V, src.Y);
    }
}

// Moves a window of fixed size by (dx, dy), kept inside the image; the move actually made is returned.
void MoveInside(TrackRect* w, int32_t dx, int32_t dy, int32_t W, int32_t H, int32_t* mx, int32_t* my) {
    // ww and wh are the size minus one, because the edges are inclusive. A window 80..99 in an
    // image 100 wide has ww = 19; asked to move by 5 it would end at 104, so l returns to 80 and
    // the reported move is 0.
    const int32_t ww = w->right - w->left;
    const int32_t wh = w->bottom - w->top;
    int32_t l = w->left + dx;
    int32_t t = w->top + dy;
    l = l + ww > W - 1 ? W - 1 - ww : l;
    t = t + wh > H - 1 ? H - 1 - wh : t;
    // The left and top limits come last, so a window larger than the image starts at 0 and sticks
    // out on the far side.
    l = l < 0 ? 0 : l;
    t = t < 0 ? 0 : t;
    *mx = l - w->left;
    *my = t - w->top;
    *w = {l, t, l + ww, t + wh};
}

// Frame rect of a track and its centre and size, for the history.
void OldRect(const TrackState* s, int32_t i, int32_t* cx, int32_t* cy, int32_t* size) {
    // With edges 10 and 29 the centre is (10 + 29 + 1) >> 1 = 20 and the size is 20. Callers must
    // read these before they overwrite measured.
    const int32_t* m = s->measured + 4 * i;
    *cx = (m[0] + m[2] + 1) >> 1;
    *cy = (m[1] + m[3] + 1) >> 1;
    *size = m[2] - m[0] + 1;
}

} // namespace

// A pose outside 0..kPoseSmallFace - 1 gets the kPoseSmallFace cascade, so the index stays within
// the table. The entry itself may be null, which LocalCascadeSearch checks.
LUTHidSparseCascade* PoseCascade(const TrackContext* ctx, int32_t pose) {
    return ctx->cascades[pose >= 0 && pose < kPoseSmallFace ? pose : kPoseSmallFace];
}

// Grows and shifts the window according to orientation and pose, lets it climb the likelihood for
// up to five steps, undoes the growth and shift, and accepts the place if its histogram matches
// the stored one. Returns 0 with rect untouched when there is no match, and 1 otherwise. slotStore
// holds the track's histogram first and its back-projection map kColourBins entries later.
int32_t MeanShiftRelocate(TrackState* s, TrackRect* rect, int32_t* slotStore, TrackContext* c, int32_t i, int32_t pose) {
    if (s == nullptr || rect == nullptr || slotStore == nullptr || c == nullptr) {
        return 0;
    }
    const Sources src = ColourSources(c, s, i);
    // The window indexes both the source image and the likelihood image, so it is held within the
    // smaller of the two.
    const int32_t W = Min(src.Y->width, c->likelihood->width);
    const int32_t H = Min(src.Y->height, c->likelihood->height);
    const int32_t w = rect->right - rect->left + 1;
    if (w < 1 || W < 1 || H < 1) {
        return 0;
    }
    const int32_t q = w >> 2;
    const int32_t o = c->outputOrientation;
    const bool stretched = c->logApplied != 0;
    TrackRect win = *rect;
    int32_t g = 0;
    int32_t sh = 0;
    // Grows one side, picked by the orientation, by a quarter of the width, capped by the room
    // left. With w = 40, H = 100 and bottom = 95, q is 10 but g is 4. g is kept so that the same
    // amount can be taken off after the search.
    if (!stretched) {
        switch (o) {
        case 4:
            g = Min(q, Max(win.top, 0));
            win.top -= g;
            break;
        case 2:
            g = Min(q, Max(W - 1 - win.right, 0));
            win.right += g;
            break;
        case 3:
            g = Min(q, Max(win.left, 0));
            win.left -= g;
            break;
        default:
            g = Min(q, Max(H - 1 - win.bottom, 0));
            win.bottom += g;
            break;
        }
        // The yaw poses look to one side: the window moves left/right (or up/down when rotated).
        if (pose == kPoseYaw60 || pose == kPoseYawN60) {
            const bool yaw = pose == kPoseYaw60;
            int32_t dx = 0, dy = 0;
            if (o == 2) {
                dy = yaw ? Min(q, Max(H - 1 - win.bottom, 0)) : -Min(q, Max(win.top, 0));
            } else if (o == 3) {
                dy = yaw ? -Min(q, Max(win.top, 0)) : Min(q, Max(H - 1 - win.bottom, 0));
            } else {
                dx = yaw ? -Min(q, Max(win.left, 0)) : Min(q, Max(W - 1 - win.right, 0));
            }
            // One of dx and dy is zero here, so sh is the length of the shift actually made, after
            // the cap at the border. It is needed to move the window back at the end.
            sh = dx != 0 ? (dx < 0 ? -dx : dx) : (dy < 0 ? -dy : dy);
            win = {win.left + dx, win.top + dy, win.right + dx, win.bottom + dy};
        }
    }
    win.right = Min(win.right, W - 1);
    win.bottom = Min(win.bottom, H - 1);
    win.top = Max(win.top, 0);
    win.left = Max(win.left, 0);
    // Clipping can leave nothing of a rect that lay outside the image; the steps below need at
    // least one pixel.
    if (win.right < win.left || win.bottom < win.top) {
        return 0;
    }
    const int32_t v = win.right - win.left + 1;
    const int32_t* map = slotStore + kColourBins;
    // Clears a margin of one window width on each side, so no likelihood of an earlier track
    // remains where this search can go. The travel limit of half a width below keeps the window
    // inside that margin.
    ClearRect(c->likelihood, win.left - v, win.top - v, win.right + v, win.bottom + v);
    Project(c, s, i, win, map, src);
    int32_t totalX = 0, totalY = 0;
    for (int32_t step = 0; step < 5; ++step) {
        int32_t m00, m10, m01;
        vfMoments_00_10_01(c->likelihood, &win, &m00, &m10, &m01);
        // An empty likelihood has no centroid, and the division below would be by zero. The window
        // stays where it is and the histogram check decides.
        if (m00 < 1) {
            break;
        }
        // The offset is the centroid minus the window's middle, counted from 1: for a width of 20
        // the term is (19 + 2) * 0.5 = 10.5, the mean of 1 to 20.
        const float fx = static_cast<float>(m10) / static_cast<float>(m00) -
                         static_cast<float>(win.right - win.left + 2) * 0.5f;
        const float fy = static_cast<float>(m01) / static_cast<float>(m00) -
                         static_cast<float>(win.bottom - win.top + 2) * 0.5f;
        TrackRect moved = win;
        int32_t mx, my;
        // The cast cuts toward zero, so an offset under one pixel on both axes gives no move and
        // ends the loop, as does a window held by the border.
        MoveInside(&moved, static_cast<int32_t>(fx), static_cast<int32_t>(fy), W, H, &mx, &my);
        if (mx == 0 && my == 0) {
            break;
        }
        const int64_t tx = totalX + mx;
        const int64_t ty = totalY + my;
        // Total travel is limited to half the window width: for v = 40 the limit is 1600 >> 2 =
        // 400, a radius of 20. The step that would exceed it is not taken and the previous window
        // stands.
        if (tx * tx + ty * ty > (static_cast<int64_t>(v) * v >> 2)) {
            break;
        }
        totalX = static_cast<int32_t>(tx);
        totalY = static_cast<int32_t>(ty);
        win = moved;
        Project(c, s, i, win, map, src);
    }
    // Takes g off the side it was added to. When logApplied is set nothing was grown, so the
    // selector is forced to 0 and the window is kept.
    switch (stretched ? 0 : o) {
    case 0: break;
    case 2: win.right -= g; break;
    case 3: win.left += g; break;
    case 4: win.top += g; break;
    default: win.bottom -= g; break;
    }
    // Colour check over the face part of the final window.
    const int32_t e = (win.right + 1 - win.left) >> 3;
    int32_t box[4];
    switch (o) {
    case 2: box[0] = win.left + e, box[1] = win.top + e, box[2] = win.right + 2 * e, box[3] = win.bottom - e; break;
    case 3: box[0] = win.left - 2 * e, box[1] = win.top + e, box[2] = win.right - e, box[3] = win.bottom - e; break;
    case 4: box[0] = win.left + e, box[1] = win.top - 2 * e, box[2] = win.right - e, box[3] = win.bottom - e; break;
    default: box[0] = win.left + e, box[1] = win.top + e, box[2] = win.right - e, box[3] = win.bottom + 2 * e; break;
    }
    box[0] = Max(box[0], 0);
    box[1] = Max(box[1], 0);
    box[2] = Min(box[2], W - 1);
    box[3] = Min(box[3], H - 1);
    // work is scratch shared by the tracks, so counts left from the previous track must go before
    // this histogram is added up.
    memset(s->work, 0, sizeof(int32_t) * kColourBins);
    if (c->mono != 0) {
        fpvf_vfGetRectHistogram_MONOmode(box, s->work, src.Y, src.U, src.V);
    } else if (stretched || (s->histFlags[i] & 1) != 0) {
        fpvf_vfGetRectHistogram_Darkmode(box, s->work, src.Y, src.U, src.V);
    } else {
        fpvf_vfGetRectHistogram(box, s->work, src.Y, src.U, src.V);
    }
    const int32_t bins = c->mono != 0 ? kMonoBins : kColourBins;
    // The histogram intersection: the sum of the smaller count in each bin, taken over the bins of
    // the current mode.
    int64_t inter = 0;
    for (int32_t b = 0; b < bins; ++b) {
        inter += Min(s->work[b], slotStore[b]);
    }
    const int64_t area = box[2] >= box[0] && box[3] >= box[1]
                             ? static_cast<int64_t>(box[2] - box[0] + 1) * (box[3] - box[1] + 1)
                             : 0;
    // f is the share of the area, in tenths, that must match. In mono mode it rises with the
    // window: 6 up to 20 pixels wide, 7 up to 32, then 8.
    int32_t f = 6;
    if (c->mono != 0) {
        const int32_t span = win.right - win.left;
        f = span <= 19 ? 6 : (span <= 31 ? 7 : 8);
    }
    // The default box of 30 x 45 has an area of 1350, so with f = 6 the sum must be at least 811.
    // An empty box has area 0 and fails when nothing was counted. The 64-bit sums keep the
    // products from overflowing.
    if (10 * inter <= f * area) {
        return 0;
    }
    // Undoes the yaw shift by moving sh the opposite way, again kept inside the image, so that
    // rect describes the face and not the shifted search window.
    if (!stretched && (pose == kPoseYaw60 || pose == kPoseYawN60)) {
        const bool yaw = pose == kPoseYaw60;
        int32_t dx = 0, dy = 0;
        if (o == 2) {
            dy = yaw ? -sh : sh;
        } else if (o == 3) {
            dy = yaw ? sh : -sh;
        } else {
            dx = yaw ? sh : -sh;
        }
        int32_t mx, my;
        MoveInside(&win, dx, dy, W, H, &mx, &my);
    }
    const int32_t ddx = win.left - rect->left;
    const int32_t ddy = win.top - rect->top;
    // A total move of one pixel or less counts as standing still and rect is left exactly as
    // given. ColourFollowTrack compares against that to avoid rounding the rect through two zooms.
    // Larger moves produce a square of the original width, cut at the image border.
    if ((ddx < 0 ? -ddx : ddx) + (ddy < 0 ? -ddy : ddy) <= 1) {
        return 1;
    }
    *rect = {win.left, win.top, Min(win.left + w - 1, W - 1), Min(win.top + w - 1, H - 1)};
    return 1;
}

// Moves one track by colour and returns true with update set, or drops the track and returns
// false. colourFollow counts the colour steps since the last cascade hit, as LocalCascadeSearch
// resets it. histId counts from 1, so 0 or a value above slots has no histogram to follow.
bool ColourFollowTrack(TrackState* s, TrackContext* c, int32_t i) {
    const int32_t limit = s->outputFlag[i] != 0 ? 1073741822 : 536870911;
    if (s->colourFollow[i] > limit || s->histId[i] < 1 || s->histId[i] > s->slots) {
        DropTrack(s, i);
        return false;
    }
    const int32_t zi = c->geo.zoomToSearch;
    const int32_t zf = c->geo.zoomToFrame;
    int32_t* m = s->measured + 4 * i;
    // Converts to search pixels with rounding: with zoomToSearch = 512, an edge at 101 becomes
    // (51712 + 512) >> 10 = 51.
    const TrackRect before = {(zi * m[0] + 512) >> 10, (zi * m[1] + 512) >> 10, (zi * m[2] + 512) >> 10,
                              (zi * m[3] + 512) >> 10};
    TrackRect r = before;
    // A zero from either call drops the track. The overlap test sees r after the relocation has
    // moved it.
    if (MeanShiftRelocate(s, &r, FaceHistogram(s, s->histId[i] - 1), c, i, s->pose[i]) == 0 ||
        TrackOverlapsOthers(&r, s, i, c) == 0) {
        DropTrack(s, i);
        return false;
    }
    int32_t ocx, ocy, ow;
    OldRect(s, i, &ocx, &ocy, &ow);
    int32_t n[4];
    // A still window is rebuilt from its old centre and size, not from the zoomed rect, so it does
    // not drift. An even size gains one pixel once: 10..29 gives centre 20, size 20 and the edges
    // 10..30, which then reproduce themselves.
    if (r.left == before.left && r.top == before.top && r.right == before.right && r.bottom == before.bottom) {
        n[0] = ocx - (ow >> 1), n[1] = ocy - (ow >> 1), n[2] = ocx + (ow >> 1), n[3] = ocy + (ow >> 1);
    } else {
        n[0] = (zf * r.left + 512) >> 10, n[1] = (zf * r.top + 512) >> 10;
        n[2] = (zf * r.right + 512) >> 10, n[3] = (zf * r.bottom + 512) >> 10;
    }
    s->update[i] = 1;
    s->age[i] += 1;
    s->colourFollow[i] += 1;
    // The second update is the first with two rects to compare, so the trends start here as the
    // change in size and centre.
    if (s->age[i] == 2) {
        s->sizeTrend[i] = (n[2] - n[0] + 1) - ow;
        s->cxTrend[i] = ((n[0] + n[2] + 1) >> 1) - ocx;
        s->cyTrend[i] = ((n[1] + n[3] + 1) >> 1) - ocy;
    }
    // The history receives the old centre and size, while measured takes the new rect right after.
    PushHistory(s, i, ocx, ocy, ow);
    memcpy(m, n, sizeof(n));
    return true;
}

void ColourFollowTracks(TrackState* s, TrackContext* c) {
    for (int32_t j = 0; j < s->slots; ++j) {
        s->update[j] = 0;
    }
    // The count is read once, before tracks are dropped, so the three uses below cover the same
    // slots.
    const int32_t live = Min(s->count, s->slots);
    for (int32_t j = 0; j < live; ++j) {
        ColourFollowTrack(s, c, j);
    }
    for (int32_t j = 0; j < live; ++j) {
        if (s->update[j] == 0) {
            continue;
        }
        const int32_t* a = s->measured + 4 * j;
        for (int32_t l = j + 1; l < live; ++l) {
            const int32_t* b = s->measured + 4 * l;
            // Of two followed tracks whose rects overlap with class 2, the one with the lower
            // index stays.
            if (s->update[l] != 0 && RectOverlapClass(b[0], b[1], b[2], b[3], a[0], a[1], a[2], a[3]) == 2) {
                // A duplicate goes as any dropped track does, its colour-histogram slot with it.
                DropTrack(s, l);
                // Clearing the flag keeps the dropped track from being compared again when the
                // outer loop reaches it.
                s->update[l] = 0;
            }
        }
    }
    CompactTracks(s, c);
}

// Looks for the face near (x, y) by scaling the surroundings into a crop and scanning it until a
// grouped hit is accepted. Mode 0 reads the frame and updates an existing track with its history;
// other modes read the search image, convert the result to frame pixels and set just the rect and
// histogram fields. Returns 1 on a hit; otherwise 0, with the track unchanged.
int32_t LocalCascadeSearch(MMemMgr memory, LUTHidSparseCascade* cascade, TrackState* s, TrackContext* c, int32_t i,
                           int32_t x, int32_t y, int32_t size, int32_t mode) {
    FrameView frame;
    if (cascade == nullptr || c->merged == nullptr || (mode == 0 && !FrameOf(c, &frame))) {
        return 0;
    }
    // Hits of an earlier search must not join the groups of this one.
    fpvf_vfClearSeq(c->merged);
    c->labelCounter = 1;
    // The first attempt may lower stageCount in a cascade that belongs to the context, so the
    // value is saved here and put back before returning.
    const int32_t keptStages = cascade->stageCount;
    vfSetImagesForSparseClassifierCascade(cascade, 1.0);
    // w is the width the face is scaled to in the crop, f widens the range of scanned positions,
    // step is the scan step in 1/1024 pixel, and bothModes marks the attempts that also run
    // outside mode 0.
    struct Attempt {
        int32_t w;
        float f;
        int32_t step;
        bool bothModes;
    };
    // The scanned window is always 20 pixels, so trying widths from 16 to 24 covers faces that
    // have grown or shrunk since the last rect.
    static const Attempt kAttempts[] = {
        {20, 1.2f, 1024, true}, {22, 1.44f, 1024, true}, {18, 1.0f, 1536, true},
        {24, 1.0f, 1024, false}, {16, 1.0f, 1024, false},
    };
    VfImage* crop = c->locals[0];
    int32_t found = 0;
    for (int32_t a = 0; a < 5 && found == 0; ++a) {
        const Attempt& at = kAttempts[a];
        if (!at.bothModes && mode != 0) {
            continue;
        }
        // The first attempt on a tracked face stops after at most 10 stages and accepts more
        // easily; the later attempts use the full cascade.
        cascade->stageCount = a == 0 && mode == 0 ? Min(10, keptStages) : keptStages;
        float z = static_cast<float>(size) / static_cast<float>(at.w);
        int32_t k = 1024;
        // Small faces are not enlarged: z stays at 1 and k at 1024. A size of 60 at width 20 gives
        // z = 3 and k = 3072. The cap keeps the conversion to int32_t in range.
        if (z < 1.0f) {
            z = 1.0f;
        } else {
            k = z < 2.0e6f ? static_cast<int32_t>(z * 1024.0f) : 2000000000;
        }
        memset(crop->data, 0, static_cast<size_t>(crop->widthStep) * kLocalSide);
        if (mode == 0) {
            WindowZoomNN(frame, crop->data, crop->widthStep, kLocalSide, kLocalSide, z, x, y);
        } else {
            ZoomYUV420Y_bilinear_rect(crop->data, crop->widthStep, c->search->data, c->search->widthStep,
                                      c->search->width, c->search->height, kLocalSide, kLocalSide, z, x, y);
        }
        // Must come before the integral image, since the pyramid levels and the cascade work from
        // what is built there.
        if (s->greyHist[i] != 0 && c->contrastKind == 0) {
            int32_t table[256];
            LogTransform(crop, crop, table, s->greyHist[i]);
        }
        fpvf_vfSparseIntegral_FT(crop, c->localIntegral, c->squared, kLocalSide, kLocalSide, nullptr, nullptr);
        for (int32_t l = 1; l < 4; ++l) {
            fpvf_ComputeimgpyramidbasedonIntegral(c->locals[l], c->localIntegral, kLocalSide, kLocalSide, l, 0, 0);
        }
        // For the first attempt n is 24, so mode 0 scans from max(0, 21 - 12 - 12) = 0 to 20,
        // while other modes take n >> 2 and start at 3.
        const int32_t n = static_cast<int32_t>(at.f * 20.0f);
        const int32_t sh = mode == 0 ? 1 : 2;
        const int32_t lo = Max(0, 21 - (n >> sh) - (n >> 1));
        const int32_t hi = Min(21, (n >> sh) + (n >> 1) + 20);
        for (int32_t r = lo * 1024; r < hi * 1024 && found == 0; r += at.step) {
            for (int32_t u = lo * 1024; u < hi * 1024 && found == 0; u += at.step) {
                // Rounds the fixed-point position. A step of 1536 starting at 1 visits 1, 3, 4, 6,
                // alternating gaps of two pixels and one.
                const int32_t row = (r + 512) >> 10;
                const int32_t col = (u + 512) >> 10;
                int32_t confidence = 0;
                if (fpvf_vfRunLUTSparseClassifierCascade(cascade, col, row, c->outputOrientation, &confidence) != 1) {
                    continue;
                }
                const FaceCandidate hit = {confidence, s->pose[i], col, row, 20, 0, 1};
                // A failed push sets found to -1, which ends all the loops and makes the result 0,
                // but still passes through the clean-up below.
                if (fpvf_vfSeqPush(c->merged, &hit, memory) == nullptr) {
                    found = -1;
                    break;
                }
                FaceCandidate M;
                // Zero means the hits so far give no group to accept, so the scan goes on and adds
                // more.
                if (GroupSeqElement(memory, c->merged, c, &M) == 0) {
                    continue;
                }
                // Pixel 20 of the crop lies at (x, y). With k = 3072, x = 200 and M.x = 10 the
                // left edge is 200 - 30 = 170; a width of 20 gives d = 60 and puts the centre back
                // at 200.
                int32_t X = x + ((k * (M.x - 20) + 512) >> 10);
                int32_t Y = y + ((k * (M.y - 20) + 512) >> 10);
                int32_t d = (k * M.width + 512) >> 10;
                int32_t cx = X + (d >> 1);
                int32_t cy = Y + (d >> 1);
                if (mode != 0) {
                    TransformDetectionCoordinatestoImageCoordinates(cx, cy, d, c, &cx, &cy, &d);
                }
                const int32_t half = d >> 1;
                int32_t box[4] = {cx - half, cy - half, cx + half, cy + half};
                bool clash = false;
                for (int32_t j = 0; j < Min(s->count, s->slots) && !clash; ++j) {
                    const int32_t* o = s->measured + 4 * j;
                    // A hit on a face that another track already took in this frame is passed
                    // over, so two tracks do not settle on one face. Tracks not yet updated do not
                    // block it.
                    clash = j != i && s->update[j] != 0 &&
                            RectOverlapClass(o[0], o[1], o[2], o[3], box[0], box[1], box[2], box[3]) == 2;
                }
                if (clash) {
                    continue;
                }
                const int32_t hmode = GetHistMode(c, col, row, 20);
                if (mode == 0) {
                    int32_t ocx, ocy, ow;
                    OldRect(s, i, &ocx, &ocy, &ow);
                    s->colourFollow[i] = 0;
                    s->update[i] = 1;
                    s->age[i] += 1;
                    if (s->age[i] == 2) {
                        s->sizeTrend[i] = 0;
                        s->cxTrend[i] = 0;
                        s->cyTrend[i] = 0;
                    }
                    PushHistory(s, i, ocx, ocy, ow);
                    // Bit 0 holds the histogram mode, and 2 is added when it differs from the last
                    // one: going from 0 to 1 stores 3.
                    s->histFlags[i] = hmode != (s->histFlags[i] & 1) ? hmode + 2 : hmode;
                } else {
                    s->histFlags[i] = hmode;
                }
                box[0] = Max(box[0], 0);
                box[1] = Max(box[1], 0);
                box[2] = Min(box[2], c->input.width - 1);
                box[3] = Min(box[3], c->input.height - 1);
                memcpy(s->measured + 4 * i, box, sizeof(box));
                if (c->contrastKind != 0) {
                    s->greyHist[i] = c->contrastKind;
                }
                found = 1;
            }
        }
    }
    if (c->merged->total > 0) {
        fpvf_vfClearSeq(c->merged);
    }
    cascade->stageCount = keptStages;
    return found > 0 ? 1 : 0;
}

// Updates the tracks for one frame and returns 0, or VFT_ERR_NOMEM when the working lists cannot
// be made, in which case no track is moved or dropped. The flags must be cleared first because the
// clash test in LocalCascadeSearch reads them.
int32_t fpvf_LocalSparseFaceDetect(MMemMgr memory, TrackState* s, TrackContext* c, LUTHidSparseCascade*,
                                   VFT_FACERES*, VfMemStorage* storage, int32_t, int32_t, VFT_ABORT abort,
                                   int32_t abortValue) {
    for (int32_t j = 0; j < s->slots; ++j) {
        s->update[j] = 0;
    }
    VfMemStorage* child = fpvf_vfCreateChildMemStorage(storage, memory);
    VfSeq* first = child != nullptr ? fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), child, memory)
                                    : nullptr;
    VfSeq* hits = child != nullptr ? fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), child, memory)
                                   : nullptr;
    int32_t status = 0;
    if (first == nullptr || hits == nullptr) {
        status = VFT_ERR_NOMEM;
    } else {
        c->merged = hits;
        const int32_t m = Min(s->count, s->slots);
        // With researchLevel 0 the cascade is skipped and the tracks go to the colour path.
        if (c->researchLevel != 0 && m > 0) {
            // The round-robin index is taken modulo the live count, so that only live slots are visited.
            int32_t a = c->roundRobin % m;
            // With four or more tracks, three are searched per frame in turn. For m = 5 and
            // roundRobin = 4 the slots are 4, 0 and 1, and the next frame starts at 2.
            int32_t n = 3;
            if (m < 4 || c->researchLevel == 2) {
                a = 0;
                n = m;
            }
            int32_t last = a;
            for (int32_t k = a; k < a + n; ++k) {
                const int32_t j = k % m;
                last = j;
                const int32_t* r = s->measured + 4 * j;
                LocalCascadeSearch(memory, PoseCascade(c, s->pose[j]), s, c, j, (r[0] + r[2] + 1) >> 1,
                                   (r[1] + r[3] + 1) >> 1, r[2] - r[0] + 1, 0);
                // An abort ends the cascade searches, but the remaining tracks are still followed
                // by colour and the storage is still released.
                if (abort != nullptr && abort(0, abortValue) != 0) {
                    c->aborted = 1;
                    break;
                }
            }
            c->roundRobin = last + 1;
        }
        for (int32_t j = 0; j < m; ++j) {
            // Tracks not searched this frame and tracks whose search failed both arrive here with
            // the flag at 0.
            if (s->update[j] == 0) {
                ColourFollowTrack(s, c, j);
            }
        }
        CompactTracks(s, c);
    }
    if (first != nullptr) {
        fpvf_vfClearSeq(first);
    }
    if (hits != nullptr) {
        fpvf_vfClearSeq(hits);
    }
    // The list lives in the child storage released next, so the pointer is cleared;
    // LocalCascadeSearch returns 0 when merged is null.
    c->merged = nullptr;
    fpvf_vfReleaseMemStorage(&child, memory);
    return status;
}

} // namespace pexlin_track
