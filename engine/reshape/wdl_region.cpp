// Working points, key points, the working region and eye rectangles of one face, and exact turns.
#include <math.h>
#include <string.h>

#include "wdl_internal.h"

namespace wdl {

namespace {

// Outline points the base and expression slots come from.
constexpr int kOutlineLeftEyeOuter = 39;
constexpr int kOutlineLeftEyeInner = 45;
constexpr int kOutlineRightEyeInner = 51;
constexpr int kOutlineRightEyeOuter = 57;
constexpr int kOutlineMouthLeft = 75;
constexpr int kOutlineMouthRight = 81;
constexpr int kOutlineNoseWingLeft = 67;
constexpr int kOutlineNoseWingRight = 70;
constexpr int kOutlineContourLeft = 3;
constexpr int kOutlineContourRight = 15;
constexpr int32_t kOutlinePointCount = 95;

// Feature points of the base slots: outer eye corners and mouth corners.
constexpr int kFeatureBase[4] = {0, 7, 8, 10};
constexpr int32_t kFeaturePointCount = 16;
constexpr int32_t kCornerPointCount = 4;

constexpr int32_t kSlotCount = 24;
constexpr int32_t kPointLimit = 1 << 24;
constexpr int32_t kKeyCount = 12;

// Key point each of working slots 0 to 11 takes.
const uint8_t nWdlPtMap[kKeyCount] = {0, 7, 8, 10, 1, 2, 3, 4, 6, 5, 9, 11};

// Rounds down to an even value, negatives too: 7 gives 6 and -3 gives -4.
int32_t ClearBit0(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & ~1u); }
int32_t ClearBits01(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & ~3u); }

// Two points count as one when they are at most 2 pixels apart on both axes: (10, 10) and (12, 8)
// are near, (10, 10) and (13, 10) are not.
bool Near(const WdlPoint& a, const WdlPoint& b) {
    const int32_t dx = a.x - b.x, dy = a.y - b.y;
    return dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2;
}

bool NearAny(const WdlPoint* keys, int32_t i, int32_t from, int32_t to) {
    for (int32_t k = from; k <= to; ++k) {
        if (Near(keys[i], keys[k])) return true;
    }
    return false;
}

// The three stages of the collapse test, with one index carried through them.
void CollapseTest(const WdlPoint* keys, int32_t flags[3]) {
    // Stage two starts at key 4 when keys 0 to 3 are all apart. A hit at step s moves the start
    // back to key s: if keys 0 and 1 coincide, flags[0] is cleared and stage two begins by
    // comparing key 1 with keys 2 to 7.
    int32_t i = 4;
    for (int32_t s = 1; s <= 3; ++s) {
        if (NearAny(keys, s - 1, s, 3)) {
            flags[0] = 0;
            i = s;
            break;
        }
    }
    bool hit = false;
    // The index advances before the hit is examined, so stage three resumes at the key after the
    // collapsed one: a hit for key 5 leaves i at 6.
    while (i < 7) {
        hit = NearAny(keys, i, i + 1, 7);
        ++i;
        if (hit) {
            flags[1] = 0;
            break;
        }
    }
    // Without a hit i ends at 7, and key 7 is skipped so that stage three compares keys 8 to 11
    // among themselves.
    if (!hit && i == 7) i = 8;
    while (i < 11) {
        if (NearAny(keys, i, i + 1, 11)) {
            flags[2] = 0;
            break;
        }
        ++i;
    }
}

void BuildKeys(const WdlPoint* slots, int32_t W, int32_t H, WdlPoint* k) {
    k[0] = slots[0];
    k[7] = slots[1];
    k[8] = slots[2];
    k[10] = slots[3];
    // Eye corners at most 5 pixels apart horizontally are set 6 apart, so that 3 * 6 / 10 still
    // moves k[3] and k[4] inward by 1 pixel.
    if (k[0].x - k[7].x <= 5 && k[7].x - k[0].x <= 5) k[7].x = k[0].x + 6;
    // P is three tenths of the mean vertical distance from eye to mouth corners; the sum holds two
    // distances, hence the 20. With eyes at y 100 and mouth corners at y 200 it is 30, which puts
    // k[1] at y 67, k[2] at 73, k[9] at 190 and k[11] at 220.
    const int32_t P = 3 * (k[10].y + k[8].y - k[7].y - k[0].y) / 20;
    k[3] = {k[0].x + 3 * (k[7].x - k[0].x) / 10, k[0].y + 3 * (k[7].y - k[0].y) / 10};
    k[4] = {k[7].x - 3 * (k[7].x - k[0].x) / 10, k[7].y - 3 * (k[7].y - k[0].y) / 10};
    k[1] = {k[0].x - k[0].y / 10, k[3].y - 10 * P / 9};
    k[2] = {k[3].x + k[0].y / 10, k[3].y - 9 * P / 10};
    k[5] = {k[4].x - k[4].y / 10, k[4].y - 9 * P / 10};
    k[6] = {k[7].x + k[7].y / 10, k[4].y - 10 * P / 9};
    k[9] = {(k[8].x + k[10].x) / 2, (k[8].y + k[10].y) / 2 - P / 3};
    k[11] = {(k[8].x + k[10].x) / 2, (k[8].y + k[10].y) / 2 + 2 * (P / 3)};
    // Derived keys can leave the frame, so clamping comes last. Keys pushed onto the same border
    // spot then count as near in CollapseTest.
    for (int32_t n = 0; n < kKeyCount; ++n) {
        k[n].x = Clamp(k[n].x, 0, W - 1);
        k[n].y = Clamp(k[n].y, 0, H - 1);
    }
}

// Clamps a rectangle to the image and aligns it: left and top even, width and height multiples of 4.
void AlignToImage(__tag_rect* r, int32_t width, int32_t height) {
    // The size is taken from the clamped edges before left and top are rounded, so the far edges
    // can only move inward: left 3 and right 25 in a width of 20 give w = 17, cut to 16, and a
    // span of 2 to 18. A rectangle wholly outside gets a size of zero or less, which the drivers
    // skip.
    int32_t left = r->left < 0 ? 0 : r->left;
    int32_t top = r->top < 0 ? 0 : r->top;
    const int32_t right = r->right > width ? width : r->right;
    const int32_t bottom = r->bottom > height ? height : r->bottom;
    const int32_t w = ClearBits01(right - left);
    const int32_t h = ClearBits01(bottom - top);
    left = ClearBit0(left);
    top = ClearBit0(top);
    *r = {left, top, left + w, top + h};
}

}  // namespace

// Turns rectangles and points in place, then shifts them so that the turned frame starts at (0, 0)
// again. A second call with the turned size and the negated angle restores the input. The angle
// must be a multiple of 90: for others both factors are 0 and all positions fall on the origin.
void wdlRotateRegions(int32_t W, int32_t H, __tag_rect* rects, int32_t rectCount, int32_t angle, WdlPoint* points,
                      int32_t pointCount, int32_t* turnedWidth, int32_t* turnedHeight) {
    int32_t a = angle % 360;
    if (a < 0) a += 360;
    const int32_t cs = a == 0 ? 1 : (a == 180 ? -1 : 0);
    const int32_t sn = a == 90 ? 1 : (a == 270 ? -1 : 0);
    auto turn = [&](int32_t x, int32_t y, int32_t* tx, int32_t* ty) {
        *tx = x * cs - y * sn;
        *ty = x * sn + y * cs;
    };
    // Corners use W and H themselves because right and bottom edges are exclusive. A 640 x 480
    // frame turned by 90 has minX -480 and becomes 480 x 640; the point (100, 50) goes to (-50,
    // 100) and, shifted, to (430, 100).
    const int32_t cx[4] = {0, W, 0, W}, cy[4] = {0, 0, H, H};
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int c = 0; c < 4; ++c) {
        int32_t tx, ty;
        turn(cx[c], cy[c], &tx, &ty);
        if (c == 0 || tx < minX) minX = tx;
        if (c == 0 || ty < minY) minY = ty;
        if (c == 0 || tx > maxX) maxX = tx;
        if (c == 0 || ty > maxY) maxY = ty;
    }
    for (int32_t n = 0; n < rectCount; ++n) {
        // The turn can swap the roles of the corners, so the smaller and larger coordinates are
        // picked again below.
        int32_t x0, y0, x1, y1;
        turn(rects[n].left, rects[n].top, &x0, &y0);
        turn(rects[n].right, rects[n].bottom, &x1, &y1);
        x0 -= minX;
        x1 -= minX;
        y0 -= minY;
        y1 -= minY;
        rects[n] = {x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0};
    }
    for (int32_t n = 0; n < pointCount; ++n) {
        int32_t tx, ty;
        turn(points[n].x, points[n].y, &tx, &ty);
        points[n] = {tx - minX, ty - minY};
    }
    if (turnedWidth != nullptr) *turnedWidth = maxX - minX;
    if (turnedHeight != nullptr) *turnedHeight = maxY - minY;
}

namespace {

// An expression region turned back by -angle in the W x H upright frame: its rectangle (aligned
// without clamping) and every point of its pairs.
void TurnRegionBack(WDL_EXPREGION* r, int32_t W, int32_t H, int32_t angle) {
    __tag_rect box = {r->left, r->top, r->right, r->bottom};
    wdlRotateRegions(W, H, &box, 1, -angle, nullptr, 0, nullptr, nullptr);
    const int32_t w = ClearBits01(box.right - box.left), h = ClearBits01(box.bottom - box.top);
    r->left = ClearBit0(box.left);
    r->top = ClearBit0(box.top);
    r->right = r->left + w;
    r->bottom = r->top + h;
    auto turn = [W, H, angle](int32_t* x, int32_t* y) {
        WdlPoint p = {*x, *y};
        wdlRotateRegions(W, H, nullptr, 0, -angle, &p, 1, nullptr, nullptr);
        *x = p.x;
        *y = p.y;
    };
    // The pairs must turn with their rectangle, because DoRegion later subtracts the region's left
    // and top from them.
    for (WDL_POINTPAIR* p = r->pointPairs; p != nullptr; p = p->next) {
        turn(&p->x, &p->y);
        turn(&p->dx_, &p->dy_);
    }
    for (WDL_LINEPAIR* l = r->linePairs; l != nullptr; l = l->next) {
        turn(&l->sx0, &l->sy0);
        turn(&l->sx1, &l->sy1);
        turn(&l->dx0, &l->dy0);
        turn(&l->dx1, &l->dy1);
    }
}

}  // namespace

// Centres an upright rectangle on the midpoint of a and b, about 1.2 times their distance wide and
// 0.8 times high. D has 10 fraction bits: (100, 200) and (200, 200) give D = 102400, w = 120 and h
// = 79, so 90 to 210 by 161 to 240.
void wdlEyeRect(const WdlPoint* a, const WdlPoint* b, __tag_rect* r) {
    const double dx = static_cast<double>(b->x) - a->x;
    const double dy = static_cast<double>(b->y) - a->y;
    double len = sqrt(dx * dx + dy * dy) * 1024.0 + 0.5;
    if (len > 2147483647.0) len = 2147483647.0;
    const int64_t D = static_cast<int64_t>(len);
    const int32_t w = static_cast<int32_t>((D * 1229) >> 20);
    const int32_t h = static_cast<int32_t>((D * 819) >> 20);
    r->left = (a->x + b->x + 1 - w) >> 1;
    r->top = (a->y + b->y + 1 - h) >> 1;
    r->right = r->left + w;
    r->bottom = r->top + h;
}

void wdlCalcBubbleRect(WdlPoint* p1, WdlPoint* p2, WdlPoint* p3, WdlPoint* p4, int32_t intensity, __tag_rect* eyes) {
    const float f = static_cast<float>(intensity) / 50.0f;
    auto widen = [f](WdlPoint* a, WdlPoint* b) {
        // The shift per side is distance * intensity / 800, so 80 pixels at intensity 100 move
        // each point by 10. The points are changed in place.
        const int32_t d = b->x - a->x > 1 ? b->x - a->x : 1;
        const int32_t s = static_cast<int32_t>(static_cast<float>(d) * f * 0.0625f);
        a->x -= s;
        b->x += s;
    };
    widen(p1, p2);
    wdlEyeRect(p1, p2, &eyes[0]);
    widen(p3, p4);
    wdlEyeRect(p3, p4, &eyes[1]);
    // Overlapping eyes are divided at the middle of the overlap, since the two eye warps run one
    // after the other: edges 200 and 210 both become 205.
    if (eyes[1].left < eyes[0].right) {
        const int32_t mid = (eyes[1].left + eyes[0].right) >> 1;
        eyes[1].left = mid;
        eyes[0].right = mid;
    }
}

// Grows the face region for the slim warp, shifts and aligns it as rects[0], and places the eyes
// in rects[1] and rects[2], so rects needs three entries. Everything stays in the upright frame;
// the caller turns it back.
void wdlGetDistortRegion(int32_t W, int32_t H, int32_t slimIntensity, int32_t eyeIntensity, WDL_WARPMODEL* model,
                         __tag_rect* rects, int32_t* count) {
    model->scanKind = 1;
    const int32_t i = slimIntensity;
    // k drives the vertical growth linearly. f drives the width and flattens above 65, so that
    // strong levels widen the region less: at 100, f is 1.115 and k is 1.4. The pieces join
    // without a jump, at 455 / 500 for level 65 and 535 / 500 for level 85.
    const float k = static_cast<float>(7 * i) / 500.0f;
    float f = k;
    if (i >= 86) {
        f = static_cast<float>((1.5 * i + 407.5) / 500.0);
    } else if (i >= 66) {
        f = static_cast<float>((4.0 * i + 195.0) / 500.0);
    }
    __tag_rect R = model->region;
    const int32_t dxw = static_cast<int32_t>(static_cast<float>(R.right - R.left) * f * 0.125f);
    R.left -= dxw;
    R.right += dxw;
    const float kh = static_cast<float>(R.bottom - R.top) * k;
    R.top -= static_cast<int32_t>(kh * 0.25f);
    R.bottom += static_cast<int32_t>(kh / 6.0f);
    if (R.left < 0) R.left = 0;
    if (R.top < 0) R.top = 0;
    if (R.right > W) R.right = W;
    if (R.bottom > H) R.bottom = H;
    int32_t cx = 0, cy = 0;
    // cx and cy are used as Q16 fractions of the grown size that shift the corner, with 0x8000
    // added for rounding: cx = 6554 and w = 400 move x by 40. The far edges are then cut to the
    // frame.
    wdlGetCenterSharpChin(&cx, &cy, model);
    int32_t w = R.right - R.left;
    int32_t h = R.bottom - R.top;
    int32_t x = R.left + static_cast<int32_t>((static_cast<int64_t>(cx) * w + 0x8000) / 65536);
    int32_t y = R.top + static_cast<int32_t>((static_cast<int64_t>(cy) * h + 0x8000) / 65536);
    if (x + w > W) w = W - x;
    if (y + h > H) h = H - y;
    x = ClearBit0(x);
    y = ClearBit0(y);
    w = ClearBits01(w);
    h = ClearBits01(h);
    // This field stays in the upright frame: the caller turns back the list's rectangles and the
    // model's points, but not this region.
    model->region = {x, y, x + w, y + h};
    rects[0] = model->region;
    // The eye entries are not included in the count, so WDL_Transform runs one region and
    // EnlargeEyes reads the eyes by index. At level 0 they keep their earlier values.
    if (eyeIntensity != 0) {
        // Through nWdlPtMap these are keys 0, 3, 4 and 7: the first eye covers the first three
        // tenths of the line from key 0 to key 7, the second the last three tenths. The copies are
        // made relative to the region's corner.
        WdlPoint p[4] = {model->points[0], model->points[6], model->points[7], model->points[1]};
        for (WdlPoint& q : p) {
            q.x -= x;
            q.y -= y;
        }
        __tag_rect eyes[2];
        wdlCalcBubbleRect(&p[0], &p[1], &p[2], &p[3], eyeIntensity, eyes);
        for (int e = 0; e < 2; ++e) {
            // An eye starting outside the region is moved in at full size; only the far side is
            // cut. With w = 200, l = 160 and ew = 50 the width becomes 39, then 36.
            const int32_t l = eyes[e].left > 0 ? eyes[e].left : 0;
            const int32_t t = eyes[e].top > 0 ? eyes[e].top : 0;
            int32_t ew = eyes[e].right - eyes[e].left;
            int32_t eh = eyes[e].bottom - eyes[e].top;
            if (l + ew > w) ew = w - l - 1;
            if (t + eh > h) eh = h - t - 1;
            const int32_t left = x + ClearBit0(l);
            const int32_t top = y + ClearBit0(t);
            rects[1 + e] = {left, top, left + ClearBits01(ew), top + ClearBits01(eh)};
        }
    }
    *count = 1;
}

}  // namespace wdl

using wdl::WdlPoint;

// Prepares one face: gathers its points, turns them upright, derives region and keys, then fills
// the warp model or the expression regions and gives the rectangles in image coordinates. The list
// in out belongs to the context and is rewritten by the next call, so the caller must not free it.
extern "C" int32_t WDL_GetTransformRegion(WDL_CONTEXT* ctx, const __tag_VSVL_OFFSCREEN* image,
                                          const __tag_rect* faceRect, int32_t orientation, const int32_t* points,
                                          int32_t pointCount, int32_t mode, int32_t intensity, WDL_REGIONLIST** out) {
    using namespace wdl;
    if (ctx == nullptr || image == nullptr || faceRect == nullptr || points == nullptr || out == nullptr) {
        return WDL_ERR_PARAM;
    }
    if (ctx->regions == nullptr || ctx->regions->rects == nullptr || ctx->model == nullptr) return WDL_ERR_PARAM;
    const int32_t width = image->width, height = image->height;
    if (width <= 0 || height <= 0) return WDL_ERR_PARAM;
    const uint32_t format = image->format;
    if (!IsYuvFormat(format)) return WDL_ERR_UNSUPPORTED;
    const bool oddW = (width & 1) != 0, oddH = (height & 1) != 0;
    if (oddW && (format == 0x501 || format == 0x506 || format == 0x803 || format == 0x603)) return WDL_ERR_PARAM;
    if ((oddW || oddH) && (format == 0x601 || format == 0x605)) return WDL_ERR_PARAM;
    // The unsigned cast refuses negative levels as well.
    if (static_cast<uint32_t>(intensity) > 100u) return WDL_ERR_PARAM;
    if (pointCount != kCornerPointCount && pointCount != kFeaturePointCount && pointCount != kOutlinePointCount) {
        return WDL_ERR_UNSUPPORTED;
    }
    // Expression modes 4 and 5 need the full outline.
    if ((mode == WDL_MODE_EXPRESSION_2 || mode == WDL_MODE_NOSE_HIGHLIGHT) && pointCount != kOutlinePointCount) {
        return WDL_ERR_PARAM;
    }

    // One block holds the slots with the keys behind them, so each later exit frees a single
    // pointer. It is cleared because the shorter point sets fill only slots 0 to 3.
    WdlPoint* slots = static_cast<WdlPoint*>(MMemAlloc(ctx->manager, sizeof(WdlPoint) * (kSlotCount + kKeyCount)));
    if (slots == nullptr) return WDL_ERR_NOMEM;
    memset(slots, 0, sizeof(WdlPoint) * (kSlotCount + kKeyCount));
    WdlPoint* keys = slots + kSlotCount;
    ctx->format = format;
    ctx->width = width;
    ctx->height = height;
    ctx->mode = mode;
    ctx->intensity = intensity;

    // Coordinates far beyond any frame are held at +-2^24, so that the point arithmetic below cannot
    // overflow; for a real image such a point is as far outside as the one given.
    auto pt = [points](int n) {
        return WdlPoint{Clamp(points[2 * n], -kPointLimit, kPointLimit),
                        Clamp(points[2 * n + 1], -kPointLimit, kPointLimit)};
    };
    int32_t used = 4;
    if (pointCount == kCornerPointCount) {
        for (int n = 0; n < 4; ++n) slots[n] = pt(n);
    } else if (pointCount == kFeaturePointCount) {
        for (int n = 0; n < 4; ++n) slots[n] = pt(kFeatureBase[n]);
    } else {
        used = kSlotCount;
        slots[0] = pt(kOutlineLeftEyeOuter);
        slots[1] = pt(kOutlineRightEyeOuter);
        slots[2] = pt(kOutlineMouthLeft);
        slots[3] = pt(kOutlineMouthRight);
        const WdlPoint p45 = pt(kOutlineLeftEyeInner), p51 = pt(kOutlineRightEyeInner);
        const WdlPoint p67 = pt(kOutlineNoseWingLeft), p70 = pt(kOutlineNoseWingRight);
        slots[14] = p67;
        slots[15] = p70;
        slots[16] = pt(kOutlineContourLeft);
        slots[17] = pt(kOutlineContourRight);
        // With p45 at (200, 100), p51.x = 240 and p67.y = 160, q is 10, slot 12 is (210, 140), two
        // thirds of the way down, and slot 20 is (210, 90), a sixth above the eye corner.
        const int32_t q = (p51.x - p45.x) / 4;
        slots[12] = {p45.x + q, p45.y + 2 * (p67.y - p45.y) / 3};
        slots[13] = {p51.x - q, p51.y + 2 * (p70.y - p51.y) / 3};
        slots[20] = {p45.x + q, p45.y - (p67.y - p45.y) / 6};
        slots[23] = {p51.x - q, p51.y - (p70.y - p51.y) / 6};
    }

    int32_t angle = 0;
    if (orientation == PX_ORIENT_90) angle = 90;
    else if (orientation == PX_ORIENT_270) angle = 270;
    else if (orientation == PX_ORIENT_180) angle = 180;
    // From here on W and H describe the upright frame, swapped at 90 and 270. The region and key
    // formulas place the eyes above the mouth, so the turn must precede them.
    int32_t W = width, H = height;
    if (angle != 0) {
        __tag_rect face = *faceRect;
        wdlRotateRegions(width, height, &face, 1, angle, slots, used, &W, &H);
    }

    int32_t minX = W, minY = H, maxX = 0, maxY = 0;
    for (int n = 0; n < 4; ++n) {
        if (slots[n].x < minX) minX = slots[n].x;
        if (slots[n].x > maxX) maxX = slots[n].x;
        if (slots[n].y < minY) minY = slots[n].y;
        if (slots[n].y > maxY) maxY = slots[n].y;
    }
    const int32_t dx = maxX - minX, dy = maxY - minY;
    // The box of the base points grows by two fifths of its width on both sides, three fifths of
    // its height upward and two fifths downward. Points spanning 200 to 300 by 100 to 200 give 160
    // to 340 by 40 to 240. The added 1 rounds left and top up to even.
    __tag_rect region = {ClearBit0(minX + 1 - 2 * dx / 5), ClearBit0(minY + 1 - 3 * dy / 5),
                         ClearBit0(maxX + 2 * dx / 5), ClearBit0(maxY + 2 * dy / 5)};
    if (region.bottom <= region.top) region.bottom = region.top + 2;
    if (region.right <= region.left) region.right = region.left + 2;
    if (region.top < 0) region.top = 0;
    if (region.left < 0) region.left = 0;
    if (region.right > W) region.right = ClearBit0(W);
    if (region.bottom > H) region.bottom = ClearBit0(H);

    BuildKeys(slots, W, H, keys);
    int32_t flags[3] = {1, 1, 1};
    CollapseTest(keys, flags);
    // Only a collapse in all three stages refuses the face. A partial one reaches wdlGetExpression
    // as group flags and does not affect the warp modes.
    if (flags[0] == 0 && flags[1] == 0 && flags[2] == 0) {
        MMemFree(ctx->manager, slots);
        return WDL_ERR_PARAM;
    }
    for (int n = 0; n < kKeyCount; ++n) slots[n] = keys[nWdlPtMap[n]];

    WDL_REGIONLIST* list = ctx->regions;
    WDL_WARPMODEL* model = ctx->model;
    int32_t turnRects = 1;
    WdlPoint* turnPoints = nullptr;
    int32_t turnPointCount = 0;
    if (mode >= 0 && mode <= 2) {
        model->region = region;
        for (int n = 0; n < kKeyCount; ++n) model->points[n] = slots[n];
        const int32_t s = mode == WDL_MODE_EYE_ENLARGE ? 0 : intensity;
        const int32_t e = mode == WDL_MODE_SLIM_FACE ? 0 : intensity;
        wdlGetDistortRegion(W, H, s, e, model, list->rects, &list->count);
        model->orientation = orientation;
        // Eye rectangles are turned back only if this call computed them.
        turnRects = e != 0 ? 3 : 1;
        turnPoints = model->points;
        turnPointCount = kKeyCount;
    } else {
        __tag_rect bounds = region;
        if (bounds.left < 0) bounds.left = 0;
        if (bounds.top < 0) bounds.top = 0;
        if (bounds.right > W) bounds.right = W;
        if (bounds.bottom > H) bounds.bottom = H;
        WDL_FACEPARAMS* params = ctx->faceParams;
        // Only this face's regions: none of an earlier call that was not followed by a transform,
        // and none of a failed build.
        wdlReleaseExpRegion(ctx->manager, params);
        wdlInitFaceParams(params, kKeyCount, &slots[0].x, intensity, &bounds);
        const int32_t res = wdlGetExpression(ctx->manager, params, mode, flags);
        params->points = nullptr;  // the working points go with this call
        if (res != WDL_OK) {
            wdlReleaseExpRegion(ctx->manager, params);
            MMemFree(ctx->manager, slots);
            return res;
        }
        if (mode == WDL_MODE_NOSE_HIGHLIGHT) {
            ctx->transformParams->highlightIntensity = intensity;
            ctx->transformParams->noseWidth = slots[23].x - slots[20].x;
        }
        // The regions in image coordinates, kept inside the image: the cheek regions widen the face's
        // bounds and can reach past the frame when the outline does. The list then gives each
        // region's own rectangle (the driver finds a region by it) and the regions are not turned
        // again below. The list has room for three regions.
        list->count = 0;
        for (WDL_EXPREGION* r = params->regions; r != nullptr; r = r->next) {
            __tag_rect box;
            if (angle != 0) {
                TurnRegionBack(r, W, H, angle);
                box = {r->left, r->top, r->right, r->bottom};
                AlignToImage(&box, width, height);
            } else {
                box = {r->left < 0 ? 0 : r->left, r->top < 0 ? 0 : r->top,
                       r->right > width ? ClearBit0(width) : r->right,
                       r->bottom > height ? ClearBit0(height) : r->bottom};
            }
            r->left = box.left;
            r->top = box.top;
            r->right = box.right;
            r->bottom = box.bottom;
            // Regions beyond the third are clipped but not listed, so WDL_Transform does not
            // process them.
            if (list->count < kRegionSlots) list->rects[list->count++] = box;
        }
        turnRects = 0;
    }

    if (angle != 0) {
        wdlRotateRegions(W, H, list->rects, turnRects, -angle, turnPoints, turnPointCount, nullptr, nullptr);
        // Turning back can undo the alignment, since a coordinate may become the frame size minus
        // itself: x 100 in an upright frame 481 wide returns as 381. The rectangles are therefore
        // aligned again, now against the image.
        for (int32_t n = 0; n < turnRects; ++n) AlignToImage(&list->rects[n], width, height);
    }
    ctx->angle = angle;
    ctx->uprightWidth = W;
    ctx->uprightHeight = H;
    *out = list;
    MMemFree(ctx->manager, slots);
    return WDL_OK;
}
