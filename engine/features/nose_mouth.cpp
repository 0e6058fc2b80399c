// Nose and mouth points of the upright crop: cascade searches in boxes placed from the eye line, the
// mouth centre from the dark band between the lips, and the mouth corners followed along that band.
#include <math.h>
#include <string.h>

#include "vmjb_pipeline.h"

namespace pexlin_features {

namespace {

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
// Truncates toward zero and saturates outside the 32-bit range. Callers add 0.5 first to round a
// positive value: 26.25 + 0.5 becomes 26.
int32_t ToInt(double v) {
    return v >= 2147483647.0 ? INT32_MAX : (v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v));
}
// Keeps the low 16 bits and sign-extends them, so 40000 comes back as -25536.
int32_t S16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// Both edges are inclusive: left 10 and right 10 is one column wide. A box with crossed edges is
// not Valid and must not be measured or cut.
struct Box {
    int32_t left, top, right, bottom;
    int32_t Width() const { return right - left + 1; }
    int32_t Height() const { return bottom - top + 1; }
    bool Valid() const { return right >= left && bottom >= top; }
};

// A box lying wholly outside the crop comes back with crossed edges, such as left 120 and right 99
// in a crop 100 wide, so callers test Valid() afterwards.
Box Clip(Box b, const VfImage* crop) {
    b.left = Max(b.left, 0);
    b.top = Max(b.top, 0);
    b.right = Min(b.right, crop->width - 1);
    b.bottom = Min(b.bottom, crop->height - 1);
    return b;
}

// The box of the crop resized by nearest neighbour to w x h (both at least 1); null without memory.
VfImage* Window(const VfImage* crop, const Box& b, int32_t w, int32_t h, VfMemManager* arena, MMemMgr memory) {
    const int32_t rect[4] = {b.left, b.top, b.right, b.bottom};
    VfImage* roi = JORVATH_vfGetImageROI(crop, rect, arena);
    if (roi == nullptr) {
        return nullptr;
    }
    VfImage* out = vfCreateImage(Max(w, 1), Max(h, 1), kVfDepth8U, 1, arena);
    if (out != nullptr) {
        vfResize(memory, roi, out, 0);
    }
    vfReleaseImage(&roi, memory);
    return out;
}

// A missing table and a failed load both give null, so the caller needs one test.
VmjbHidHaarCascade* LoadTable(MMemMgr memory, const uint8_t* table, uint32_t bytes) {
    return table != nullptr ? vmjb_LoadHidCascade(memory, table, bytes) : nullptr;
}

// A detection of `cascade` over the box, resized to `columns` wide; the first rectangle in crop
// pixels through the window's scale.
int32_t Search(MMemMgr memory, const VfImage* crop, const Box& b, int32_t columns, VmjbHidHaarCascade* cascade,
               int32_t index, double* scale, int32_t rects[8]) {
    // An unusable box counts as no detection, and *scale keeps the value the caller gave it.
    if (!b.Valid()) {
        return 0;
    }
    *scale = b.Width() / static_cast<double>(columns);
    // This manager has no block and no capacity, so the window cannot take arena room and has to
    // be released below.
    VfMemManager heap = {nullptr, memory, 0, 0};
    // One scale serves both axes, which keeps the proportions: a box of 180 x 150 searched at 36
    // columns has scale 5 and becomes 36 x 30.
    VfImage* window = Window(crop, b, ToInt(b.Width() / *scale + 0.5), ToInt(b.Height() / *scale + 0.5), &heap, memory);
    if (window == nullptr) {
        return 0;
    }
    const int32_t n = vmjb_DetectBest(memory, window, nullptr, cascade, rects, index, nullptr, nullptr, 0);
    vfReleaseImage(&window, memory);
    return n;
}

// There is no bounds check; the caller keeps x and y inside the mask.
bool Set(const VfImage* im, int32_t x, int32_t y) { return im->data[y * im->widthStep + x] != 0; }

// A corner followed outward along the band, from the estimate (x, y); dir -1 left, +1 right.
void FollowCorner(const VfImage* b3, int32_t* px, int32_t* py, int32_t dir) {
    const int32_t w3 = b3->width;
    const int32_t h3 = b3->height;
    int32_t hx = -1;
    int32_t hy = -1;
    // Looks for the set pixel to start from: columns at growing distance k, the right one first,
    // and in each column rows at growing distance j, the lower one first. The first hit ends all
    // three loops.
    for (int32_t k = 0; k < w3 / 3 && hx < 0; ++k) {
        const int32_t cols[2] = {*px + k, *px - k};
        for (int32_t c = 0; c < 2 && hx < 0; ++c) {
            const int32_t x = cols[c];
            if ((c == 0 && x >= w3) || (c == 1 && x <= 0) || x < 0) continue;
            for (int32_t j = 0; j < h3 / 2 && hx < 0; ++j) {
                if (*py + j < h3 && *py + j >= 0 && Set(b3, x, *py + j)) {
                    hx = x, hy = *py + j;
                } else if (*py - j >= 0 && *py - j < h3 && Set(b3, x, *py - j)) {
                    hx = x, hy = *py - j;
                }
            }
        }
    }
    if (hx < 0) {
        return;  // the corner stays at its estimate
    }
    // The vertical run of set pixels through the hit decides which rows may connect to the next
    // column.
    int32_t top = hy;
    int32_t bottom = hy;
    while (top > 0 && Set(b3, hx, top - 1)) --top;
    while (bottom < h3 - 1 && Set(b3, hx, bottom + 1)) ++bottom;
    int32_t x = hx;
    // Moves one column while the neighbour has a set pixel within rows top to bottom. When
    // blocked, it widens the run in the current column and tries again, so a band that slopes away
    // is still followed. With run 8 to 10 and the next column set only at row 11, the walk goes on
    // if row 11 is set here too. It ends when widening adds nothing.
    for (;;) {
        const int32_t next = x + dir;
        bool moved = false;
        if (next >= 0 && next < w3) {
            for (int32_t r = top; r <= bottom && !moved; ++r) moved = Set(b3, next, r);
        }
        if (moved) {
            x = next;
            continue;
        }
        const int32_t t0 = top;
        const int32_t b0 = bottom;
        while (top > 0 && Set(b3, x, top - 1)) --top;
        while (bottom < h3 - 1 && Set(b3, x, bottom + 1)) ++bottom;
        if (top == t0 && bottom == b0) {
            break;
        }
    }
    int32_t sum = 0;
    int32_t n = 0;
    // The run was gathered over several columns, so rows unset in the final column are skipped.
    // Set rows 8, 9 and 11 give 28 / 3 = 9.
    for (int32_t r = top; r <= bottom; ++r) {
        if (Set(b3, x, r)) sum += r, ++n;
    }
    *px = x;
    *py = n > 0 ? sum / n : *py;
}

}  // namespace

// Accepts a mouth box that covers at least 40% of the area expected below the nose; without a nose
// there is nothing to compare and the box passes. For nw = 40, e is 68 and q is 27, so the
// expected box is 55 columns by 35 rows, starting 12 rows below p[15]. Its area is 1925 and the
// overlap must reach 770.
int32_t isValidMouth(const int32_t box[4], int32_t noseCount, const VmjbPointSet* pts, const VfImage* crop) {
    if (noseCount < 1) {
        return 1;
    }
    const VMJB_POINT* p = pts->p;
    const int32_t nw = p[17].x + 1 - p[16].x;
    const int32_t e = 17 * nw / 10;
    const int32_t q = 4 * e / 10;
    const int32_t x0 = Max(0, p[15].x - q);
    const int32_t x1 = Min(crop->width - 1, p[15].x + q);
    const int32_t y0raw = p[15].y + 3 * nw / 10;
    // Capping both rows at the last one leaves the expected box at least one row high when the
    // nose sits near the bottom and nw is positive.
    const int32_t y0 = Min(crop->height - 1, y0raw);
    const int32_t y1 = Min(crop->height - 1, y0raw + e / 2);
    // Each extent is floored at 0 on its own; otherwise two negative extents would multiply to a
    // positive overlap.
    const int32_t ow = Max(0, Min(x1, box[2]) - Max(x0, box[0]) + 1);
    const int32_t oh = Max(0, Min(y1, box[3]) - Max(y0, box[1]) + 1);
    const double expected = static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1);
    return static_cast<double>(ow) * oh >= 0.4 * expected ? 1 : 0;
}

// Reads p[0] and p[7], writes the nose points p[15] to p[17], then the mouth centre p[18], then
// the corners p[8] and p[10]. The order matters, because each stage places its box from the points
// before it. The band stage is optional: without its arena the result is still kVmjbOk and the
// corners keep their previous values.
int32_t vmjb_NoseAndMouth(MMemMgr memory, const VmjbTables* tables, const VfImage* crop, int32_t a,
                          VmjbPointSet* pts, VMJB_PROGRESS progress, void* user, int32_t total) {
    // A nonzero answer cancels before any cascade is loaded or point written.
    if (progress != nullptr && progress(3 * total / 4, 0, user) != 0) {
        return kVmjbCancelled;
    }
    if (tables == nullptr || crop == nullptr || pts == nullptr) {
        return kVmjbNoMemory;
    }
    VMJB_POINT* p = pts->p;
    const int32_t cw = crop->width;
    const int32_t ch = crop->height;
    const int32_t dx = p[7].x - p[0].x;
    const int32_t dy = p[7].y - p[0].y;
    // The distance between p[0] and p[7] is the unit for the search boxes that follow.
    const int32_t d = static_cast<int32_t>(sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
    const int32_t mx = (p[0].x + p[7].x) / 2;
    const int32_t my = (p[0].y + p[7].y) / 2;

    // Nose.
    VmjbHidHaarCascade* nose = LoadTable(memory, tables->nose, tables->noseBytes);
    if (nose == nullptr) {
        return kVmjbNoMemory;
    }
    // A level line would divide by zero, so it gets a right angle directly. Then co is about 0 and
    // si is 1, and the nose box runs straight down: for d = 100 it covers 50 columns either side
    // of mx and rows my + 20 to my + 110.
    const double theta = dy == 0 ? M_PI / 2 : atan(fabs(static_cast<double>(dx)) / fabs(static_cast<double>(dy)));
    const double co = cos(theta);
    const double si = sin(theta);
    // The fabs calls above lose the direction of the tilt; sigma restores it, moving the box left
    // when p[7] is lower than p[0] and right when it is higher.
    const double sigma = dy >= 0 ? 1.0 : -1.0;
    const int32_t a1 = ToInt(mx - sigma * 0.2 * co * d + 0.5);
    const int32_t a2 = ToInt(mx - sigma * 1.1 * co * d + 0.5);
    const int32_t b1 = ToInt(my + 0.2 * si * d + 0.5);
    const int32_t b2 = ToInt(my + 1.1 * si * d + 0.5);
    const Box noseBox = {Max(0, ToInt(Min(a1, a2) - 0.5 * si * d + 0.5)), Max(0, ToInt(b1 - 0.5 * co * d + 0.5)),
                         Min(cw - 1, ToInt(Max(a1, a2) + 0.5 * si * d + 0.5)), Min(ch - 1, ToInt(b2 + 0.5 * co * d + 0.5))};
    int32_t rects[8] = {};
    double sN = 1.0;
    const int32_t rN = Search(memory, crop, noseBox, 36, nose, 2, &sN, rects);
    // Without a detection the nose is placed from the line alone: for dx = 100 it lies 80 rows
    // below the midpoint, with the side points 10 columns either way.
    if (rN == 0) {
        p[15] = {mx, (8 * dx) / 10 + my};
        p[16] = {p[15].x - dx / 10, p[15].y};
        p[17] = {p[15].x + dx / 10, p[15].y};
    } else {
        // Window coordinates go back to the crop through the scale and the box origin. With
        // columns 10 to 25, sN = 3 and left = 40, the centre is (17.5 + 0.5) * 3 + 40 = 94 and the
        // sides are 70 and 115.
        p[15] = {ToInt((0.5 * (rects[0] + rects[2]) + 0.5) * sN + noseBox.left),
                 ToInt((0.5 * (rects[1] + rects[3]) + 0.5) * sN + noseBox.top)};
        p[16] = {ToInt(noseBox.left + rects[0] * sN), p[15].y};
        p[17] = {ToInt(noseBox.left + rects[2] * sN), p[15].y};
    }
    if (p[15].y > ch - 1) p[15].y = ch - 1;
    if (p[16].x < 0) p[16].x = 0;
    if (p[17].x > cw - 1) p[17].x = cw - 1;
    vmjb_vfReleaseHidHaarClassifierCascade(&nose, memory);

    // Mouth detection.
    VmjbHidHaarCascade* mouth = LoadTable(memory, tables->mouth, tables->mouthBytes);
    // The nose cascade is already released, so nothing is held on this return, but p[15] to p[17]
    // have been written.
    if (mouth == nullptr) {
        return kVmjbNoMemory;
    }
    const int32_t cwBase = ch - a;
    // A lower limit for the bottom of the mouth box. With ch = 300, a = 100 and cw = 200 it is 161
    // + 26 + 20 = 207.
    const int32_t t = ToInt(0.806 * cwBase + 0.5) + ToInt((ToInt(0.3 * cw + 0.5) / 2) * 0.875 + 0.5) + ToInt(0.1 * cwBase + 0.5);
    Box mouthBox = {3 * cw / 20, my + d / 2, 17 * cw / 20, Max(my + 18 * d / 10, t)};
    // A box starting in the last quarter of the crop would leave too little to search, so it
    // starts at half height instead.
    if (mouthBox.top >= 75 * ch / 100) mouthBox.top = ch / 2;
    if (mouthBox.bottom >= ch) mouthBox.bottom = ch - 1;
    double sM = 1.0;
    const int32_t rM = Search(memory, crop, mouthBox, 54, mouth, 3, &sM, rects);
    int32_t M[4] = {0, 0, 0, 0};
    if (rM != 0) {
        p[18] = {ToInt((0.5 * (rects[0] + rects[2]) + 0.5) * sM + mouthBox.left),
                 ToInt((0.5 * (rects[1] + rects[3]) + 0.5) * sM + mouthBox.top)};
        M[0] = ToInt(mouthBox.left + rects[0] * sM);
        M[1] = ToInt(mouthBox.top + rects[1] * sM);
        M[2] = ToInt(mouthBox.left + rects[2] * sM);
        M[3] = ToInt(mouthBox.top + rects[3] * sM);
    }
    vmjb_vfReleaseHidHaarClassifierCascade(&mouth, memory);

    // Mouth region.
    const int32_t L = rN != 0 ? ToInt(1.2 * 0.5 *
                                      (hypot(static_cast<double>(p[15].x - p[0].x), static_cast<double>(p[15].y - p[0].y)) +
                                       hypot(static_cast<double>(p[15].x - p[7].x), static_cast<double>(p[15].y - p[7].y))))
                              : 9 * d / 10;
    const int32_t nw = S16(p[17].x + 1 - p[16].x);
    Box R;
    if (rM >= 1 && isValidMouth(M, rN, pts, crop) == 1) {
        const int32_t rw = S16(M[2] + 1 - M[0]);
        const int32_t rh = S16(M[3] + 1 - M[1]);
        // The detection grows by a quarter of its width on each side, 15% of its height above and
        // 25% below: 80 x 40 gains 20, 6 and 10 pixels.
        R = {M[0] - rw / 4, M[1] - (3 * rh) / 20, M[2] + rw / 4, M[3] + rh / 4};
        if (R.left < 0) R.left = 0;
        if (R.right >= cw) R.right = cw - 1;
        // A region reaching above the nose centre slides below it with its height unchanged, so
        // the nostrils stay out of the band search.
        if (rN > 0 && R.top < p[15].y) {
            const int32_t height = R.bottom - R.top;
            R.top = p[15].y + nw / 5;
            R.bottom = R.top + height;
        }
    } else {
        // Uses the same proportions as the expected box in isValidMouth.
        const int32_t e = 17 * nw / 10;
        if (p[15].y + 3 * nw / 10 < ch - 1) {
            R.top = p[15].y + 3 * nw / 10;
            R.bottom = R.top + e / 2;
        } else {
            // With the nose too near the bottom, the region ends at the last row and starts at the
            // nose row, or a little above the last row if the nose is on it.
            R.bottom = ch - 1;
            R.top = p[15].y < ch - 1 ? p[15].y : (3 * nw / 10 < ch - 1 ? ch - 1 - 3 * nw / 10 : ch - 1);
        }
        R.left = p[15].x - 4 * e / 10;
        R.right = p[15].x + 4 * e / 10;
    }
    R = Clip(R, crop);

    // Both band analyses from one arena sized from R and the corner box.
    const int64_t rArea = R.Valid() ? static_cast<int64_t>(R.Width()) * R.Height() : 0;
    // Predicts the unclipped corner box before p[18] is final: L = 50 gives 61 columns and 36
    // rows. The 64-bit arithmetic lets the capacity be tested before it is narrowed.
    const int64_t bSide = 2LL * (6 * Max(L, 0) / 10) + 1;
    const int64_t bArea = bSide * (7LL * Max(L, 0) / 10 + 1);
    const int64_t wide = 64 + (R.Valid() ? R.Width() * 20LL / Max(R.Height(), 1) : 0) + bSide * 20 / Max(1, 7 * L / 10 + 1);
    const int64_t capacity = 2 * (rArea + bArea) + 8 * wide * 21 * 8 + 8192;
    if (capacity > (1LL << 28)) {
        return kVmjbOk;
    }
    VfMemManager* arena = JORVATH_vfCreateMemManager(static_cast<int32_t>(capacity), memory);
    if (arena == nullptr) {
        return kVmjbOk;
    }
    if (R.Valid()) {
        // The region is brought to 20 rows, so s1 is the number of crop pixels per window row.
        const double s1 = R.Height() / 20.0;
        VfImage* A = Window(crop, R, ToInt(R.Width() / s1), 20, arena, memory);
        VfImage* A2 = A != nullptr ? vfCreateImage(A->width, 20, kVfDepth8U, 1, arena) : nullptr;
        VfImage* A3 = A != nullptr ? vfCreateImage(A->width, 20, kVfDepth8U, 1, arena) : nullptr;
        if (A != nullptr && A2 != nullptr && A3 != nullptr) {
            vmjb_MouthBandResponse(A, A2, arena, 3);
            vfThresholdBrightest10(A2, A3, arena);
            int64_t sx = 0, sy = 0, n = 0;
            for (int32_t y = 0; y < A3->height; ++y)
                for (int32_t x = 0; x < A3->width; ++x)
                    if (Set(A3, x, y)) sx += x, sy += y, ++n;
            // Avoids dividing by zero on an empty mask; the sums are then 0 and the point falls on
            // the region's top left corner.
            n = n > 0 ? n : 1;
            // Replaces the detection centre with the mean position of the mask. Mean (24, 9) with
            // s1 = 2 and origin (60, 150) gives (108, 168).
            p[18] = {ToInt(static_cast<double>(sx / n) * s1 + R.left), ToInt(static_cast<double>(sy / n) * s1 + R.top)};
        }
        vfReleaseImage(&A, memory);
        vfReleaseImage(&A2, memory);
        vfReleaseImage(&A3, memory);
    }
    const Box B = {Max(0, p[18].x - 6 * L / 10), Max(0, p[18].y - 3 * L / 10), Min(cw - 1, p[18].x + 6 * L / 10),
                   Min(ch - 1, p[18].y + 4 * L / 10)};
    if (B.Valid()) {
        const double s2 = B.Height() / 20.0;
        VfImage* B1 = Window(crop, B, ToInt(B.Width() / s2), 20, arena, memory);
        VfImage* B2 = B1 != nullptr ? vfCreateImage(B1->width, 20, kVfDepth8U, 1, arena) : nullptr;
        VfImage* B3 = B1 != nullptr ? vfCreateImage(B1->width, 20, kVfDepth8U, 1, arena) : nullptr;
        VfStructuringElement* column = JORVATH_vfCreateStructuringElementEx(memory, 1, 3, 0, 1, kVfShapeRect, nullptr);
        if (B1 != nullptr && B2 != nullptr && B3 != nullptr && column != nullptr) {
            // A minimum over three rows thickens dark lines vertically, so a thin lip line is less
            // likely to break up.
            JORVATH_vfErode(memory, B1, B1, column, 1);
            vmjb_MouthBandResponse(B1, B2, arena, 6);
            vfThresholdBrightest10(B2, B3, arena);
            const int32_t w3 = B3->width;
            const int32_t h3 = B3->height;
            int64_t rows = 0, n = 0;
            for (int32_t y = 0; y < h3; ++y)
                for (int32_t x = 0; x < w3; ++x)
                    if (Set(B3, x, y)) rows += y, ++n;
            const int32_t ym = static_cast<int32_t>(rows / (n > 0 ? n : 1));
            // Estimates each corner from its own end of the line: 0.15 dx inward and 1.1 dx down,
            // with dy shifting both sideways to follow the tilt.
            const int32_t cL = ToInt((p[0].x + 0.15 * dx + 0.5) - dy + 0.5);
            const int32_t eL = ToInt(p[0].y + 1.1 * dx + 0.5);
            const int32_t cR = ToInt((p[7].x - 0.15 * dx + 0.5) - dy + 0.5);
            const int32_t eR = ToInt(p[7].y + 1.1 * dx + 0.5);
            int32_t xL = ToInt((cL - B.left) / s2);
            int32_t yL = ToInt((eL - B.top) / s2);
            int32_t xR = ToInt((cR - B.left) / s2);
            int32_t yR = ToInt((eR - B.top) / s2);
            // Holding the estimates to the outer thirds keeps them from crossing: in a window 60
            // wide, xL stays within 0 to 20 and xR within 40 to 59.
            xL = Min(Max(xL, 0), w3 / 3);
            xR = Min(Max(xR, 2 * w3 / 3), w3 - 1);
            if (yL <= 0 || yL >= h3) yL = h3 / 2;
            if (yR <= 0 || yR >= h3) yR = h3 / 2;
            // FollowCorner overwrites its inputs, so the columns are kept for the fallback below.
            const int32_t estL = xL;
            const int32_t estR = xR;
            FollowCorner(B3, &xL, &yL, -1);
            FollowCorner(B3, &xR, &yR, +1);
            const double vx = xR - xL;
            const double vy = yR - yL;
            const int32_t l = static_cast<int32_t>(sqrt(vx * vx + vy * vy));
            const double denom = static_cast<double>(d) * l;
            // The cosine between the corner line and the line from p[0] to p[7] must exceed 0.99,
            // which is about 8 degrees. A zero length on either side counts as disagreement.
            const bool agree = denom > 0 && fabs(dx * vx + dy * vy) / denom > 0.99;
            if (!agree) {
                // Only the corner farther from the mean mask row goes back to its estimate. With
                // ym = 10, yL = 16 and yR = 11 the left one is reset; a tie resets the right one.
                const int32_t farL = yL > ym ? yL - ym : ym - yL;
                const int32_t farR = yR > ym ? yR - ym : ym - yR;
                if (farL > farR) {
                    xL = estL, yL = ym;
                } else {
                    xR = estR, yR = ym;
                }
            }
            p[8] = {ToInt(xL * s2 + B.left), ToInt(yL * s2 + B.top)};
            p[10] = {ToInt(xR * s2 + B.left), ToInt(yR * s2 + B.top)};
        }
        // The element was made from memory and not from the arena, so destroying the arena would
        // not free it.
        JORVATH_vfReleaseStructuringElement(&column, memory);
        vfReleaseImage(&B1, memory);
        vfReleaseImage(&B2, memory);
        vfReleaseImage(&B3, memory);
    }
    // Must follow the image releases, since vfFree may read the words ahead of a block to look for
    // its mark.
    JORVATH_vfDestroyMemManager(&arena);
    return kVmjbOk;
}

}  // namespace pexlin_features
