/*
 * Derives the rotation and zoom that turn a pair of eye centres into an upright eye frame, and
 * maps points and rectangles between that frame and the image. MakeEyeFrame combines the angle
 * from GetEyeRoll with the scale from GetEyeZoom, which in turn measures the box from GetEyeBox.
 * The mapping functions keep no state beyond the frame they are given. They round to whole pixels
 * at each step, so a round trip can miss its start slightly.
 */
#include "vts_iris.h"
#include "vts_math.h"

namespace pexlin_makeup {

namespace {

const float kPi = 3.14159274f;

// Rounds 16.16 to the nearest integer, halves upward: 1.5 gives 2 and -1.5 gives -1.
int32_t Shr16(int64_t v) { return static_cast<int32_t>((v + 0x8000) >> 16); }

}  // namespace

// The arctangent covers only half a turn, so the result is shifted by pi when l lies right of r
// and then brought up to zero or more. For l = (100, 100) and r = (50, 100) the roll is pi.
float GetEyeRoll(const int32_t l[2], const int32_t r[2]) {
    if (l[0] == r[0]) {
        return r[1] > l[1] ? kPi / 2 : 3 * kPi / 2;
    }
    float roll = vtsFATAN(static_cast<float>(r[1] - l[1]) / static_cast<float>(r[0] - l[0]));
    if (l[0] > r[0]) {
        roll += kPi;
    }
    if (roll < 0.0f) {
        roll += 2 * kPi;
    }
    return roll;
}

int32_t GetEyeBox(const int32_t l[2], const int32_t r[2], __tag_rect* lb, __tag_rect* rb) {
    const int64_t dy = 2 * static_cast<int64_t>(l[1]) - 2 * static_cast<int64_t>(r[1]);
    const int64_t dx = 2 * static_cast<int64_t>(l[0]) - 2 * static_cast<int64_t>(r[0]);
    const uint64_t d2 = static_cast<uint64_t>(dy * dy + dx * dx);
    // e is twice the eye distance, which saves a bit of precision until the final halving. For
    // centres (100, 100) and (420, 100), e is 640, f 100 and g 80: the left box spans x 50 to 150,
    // widened by a tenth to 160, and y 60 to 140.
    const int32_t e = static_cast<int32_t>(vtsLSQRT(d2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d2)));
    const int32_t f = 5 * e / 32, g = e / 8;
    lb->left = (2 * l[0] - f) >> 1;
    lb->right = (2 * l[0] + f) >> 1;
    lb->right += (lb->right - lb->left) / 10;
    lb->top = (2 * l[1] - g) >> 1;
    lb->bottom = (2 * l[1] + g) >> 1;
    rb->left = (2 * r[0] - f) >> 1;
    rb->right = (2 * r[0] + f) >> 1;
    rb->left -= (rb->right - rb->left) / 10;
    rb->top = (2 * r[1] - g) >> 1;
    rb->bottom = (2 * r[1] + g) >> 1;
    return 0;
}

// Finds the largest scale, at most 65536 (1.0), at which the rounded box area stays within 8192. A
// box of 110 by 80 has 8800 pixels and gets 63450, which makes it 106 by 77. The result is at
// least 1, so callers can divide by it.
int32_t GetEyeZoom(const int32_t l[2], const int32_t r[2]) {
    __tag_rect lb, rb;
    GetEyeBox(l, r, &lb, &rb);
    const int64_t bw = lb.right - lb.left, bh = lb.bottom - lb.top;
    if (bw * bh <= 8192) {
        return 65536;
    }
    auto fits = [bw, bh](int64_t z) { return ((bw * z + 0x8000) >> 16) * ((bh * z + 0x8000) >> 16) <= 8192; };
    // The fit shrinks as z grows: find the largest z that fits by bisection.
    int64_t lo = 1, hi = 65535;
    if (!fits(lo)) {
        return 1;
    }
    while (lo < hi) {
        // Rounding the middle up makes lo advance even when hi is lo + 1; rounding down would loop
        // forever there.
        const int64_t mid = (lo + hi + 1) / 2;
        if (fits(mid)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return static_cast<int32_t>(lo);
}

VTS_EYE_FRAME MakeEyeFrame(const int32_t l[2], const int32_t r[2]) {
    const float roll = GetEyeRoll(l, r);
    VTS_EYE_FRAME f;
    f.sin = static_cast<int32_t>(vtsFSIN(roll) * 65536.0f);
    f.cos = static_cast<int32_t>(vtsFCOS(roll) * 65536.0f);
    f.zoom = GetEyeZoom(l, r);
    f.inverseZoom = static_cast<int32_t>(static_cast<double>(4294967296.0f / static_cast<float>(f.zoom)) + 0.5);
    return f;
}

int32_t* Pos_Img2Mask(int32_t out[2], int32_t x, int32_t y, const VTS_EYE_FRAME* f) {
    const int64_t u = Shr16(static_cast<int64_t>(f->cos) * x + static_cast<int64_t>(f->sin) * y);
    const int64_t v = Shr16(static_cast<int64_t>(f->cos) * y - static_cast<int64_t>(f->sin) * x);
    out[0] = Shr16(f->zoom * u);
    out[1] = Shr16(f->zoom * v);
    return out;
}

// Undoes Pos_Img2Mask in reverse order, so the zoom comes off before the rotation is applied.
int32_t* Pos_Mask2Img(int32_t out[2], int32_t x, int32_t y, const VTS_EYE_FRAME* f) {
    const int64_t a = Shr16(static_cast<int64_t>(x) * f->inverseZoom);
    const int64_t b = Shr16(static_cast<int64_t>(y) * f->inverseZoom);
    out[0] = Shr16(f->cos * a - f->sin * b);
    out[1] = Shr16(f->sin * a + f->cos * b);
    return out;
}

namespace {

// Right and bottom are exclusive, so the last pixel inside is mapped and 1 is added back
// afterwards. The result is the upright bounds of the four mapped corners.
__tag_rect* MapRect(__tag_rect* out, const __tag_rect* in, const VTS_EYE_FRAME* f, bool toMask) {
    const int32_t corners[4][2] = {
        {in->left, in->top}, {in->right - 1, in->top}, {in->left, in->bottom - 1}, {in->right - 1, in->bottom - 1}};
    __tag_rect r = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const auto& c : corners) {
        int32_t p[2];
        if (toMask) {
            Pos_Img2Mask(p, c[0], c[1], f);
        } else {
            Pos_Mask2Img(p, c[0], c[1], f);
        }
        r.left = p[0] < r.left ? p[0] : r.left;
        r.top = p[1] < r.top ? p[1] : r.top;
        r.right = p[0] > r.right ? p[0] : r.right;
        r.bottom = p[1] > r.bottom ? p[1] : r.bottom;
    }
    r.right += 1;
    r.bottom += 1;
    *out = r;
    return out;
}

}  // namespace

__tag_rect* Rect_Img2Mask(__tag_rect* out, const __tag_rect* in, const VTS_EYE_FRAME* f) {
    return MapRect(out, in, f, true);
}

__tag_rect* Rect_Mask2Img(__tag_rect* out, const __tag_rect* in, const VTS_EYE_FRAME* f) {
    return MapRect(out, in, f, false);
}

}  // namespace pexlin_makeup
