// Face crop geometry: face size, crop rectangle, zoom, crop-and-zoom, clamping and the paste.
#include <cmath>

#include "vdk_internal.h"

using vdk::Clamp;

namespace {

constexpr float kPi = 3.1415927f;

inline int32_t Dist(const PexPoint& a, const PexPoint& b) {
    const float dx = static_cast<float>(a.x - b.x), dy = static_cast<float>(a.y - b.y);
    return vdk::TruncClamp(FSQRT(dx * dx + dy * dy), 0, 1 << 30);
}

inline int32_t Part(double f, int32_t v) { return vdk::TruncClamp(f * v, -(1 << 30), 1 << 30); }

}  // namespace

extern "C" {

// The two landmark counts give a point distance and ignore both roll and rectangle, though rect
// must still be non-null. Otherwise the rectangle's width is used, or its height when roll lies in
// 46..134 or 226..314: an 80x100 rectangle at roll 90 gives 100.
int32_t vfvideomskd_GetFaceSize(const __tag_rect* rect, const PexPoint* points, int32_t count, int32_t roll,
                                int32_t* size) {
    if (size == nullptr || rect == nullptr) {
        return VDK_ERR_FACE_SIZE;
    }
    if (points != nullptr && (count == 16 || count == 95)) {
        *size = count == 16 ? Dist(points[12], points[13]) : Dist(points[1], points[17]);
        return 0;
    }
    const bool side = (roll >= 46 && roll <= 134) || (roll >= 226 && roll <= 314);
    const int64_t s = side ? static_cast<int64_t>(rect->bottom) - rect->top : static_cast<int64_t>(rect->right) - rect->left;
    *size = static_cast<int32_t>(s < 0 ? s : (s > (1 << 30) ? (1 << 30) : s));
    return *size < 1 ? VDK_ERR_FACE_SIZE : 0;
}

int32_t vfvideomskd_GetCropRect(const __tag_rect* r, int32_t roll, int32_t W, int32_t H, int32_t tol,
                                __tag_rect* out) {
    if (out == nullptr || r == nullptr) {
        return VDK_ERR_PARAM;
    }
    const int32_t w = r->right - r->left, h = r->bottom - r->top;
    __tag_rect c;
    const bool nearAxis = std::abs(roll) < tol || std::abs(roll - 90) < tol || std::abs(roll - 180) < tol ||
                          std::abs(roll - 270) < tol || std::abs(roll - 360) < tol;
    // Within tol of a right angle the margins are fixed fractions of the rectangle, and the
    // direction of the wide ones turns with roll. A 100x100 rectangle at (100, 100) with roll 0
    // grows to (75, 40)..(225, 300) before clipping.
    if (nearAxis) {
        if (roll >= 46 && roll <= 134) {
            c = {r->left - Part(0.6, w), r->top - Part(0.25, h), r->right + w, r->bottom + Part(0.25, h)};
        } else if (roll >= 226 && roll <= 314) {
            c = {r->left - w, r->top - Part(0.25, h), r->right + Part(0.6, w), r->bottom + Part(0.25, h)};
        } else if (roll >= 135 && roll <= 225) {
            c = {r->left - Part(0.25, w), r->top - h, r->right + Part(0.25, w), r->bottom + Part(0.6, h)};
        } else {
            c = {r->left - Part(0.25, w), r->top - Part(0.6, h), r->right + Part(0.25, w), r->bottom + h};
        }
    } else {
        const float o = static_cast<float>(roll) * kPi / 180.0f;
        const float s = FSIN(o), co = FCOS(o);
        float m;
        // Exact right angles come here only when tol is 0 or less, as the branch above takes them
        // otherwise.
        if (roll == 0 || roll == 180) {
            m = static_cast<float>(h);
        } else if (roll == 90 || roll == 270) {
            m = static_cast<float>(w);
        } else {
            // t is the angle of the rectangle's diagonal from the vertical. Past it the roll
            // direction leaves through a vertical side, so m is w / |sin|; before it, h / |cos|.
            // Zero height sets t to a quarter turn instead of dividing by it.
            const float t = h > 0 ? FATAN(static_cast<float>(w) / static_cast<float>(h)) : kPi / 2;
            const bool sideways = (t < o && o < kPi - t) || (kPi + t < o && o < 2 * kPi - t);
            if ((sideways && s != 0.0f) || co == 0.0f) {
                m = static_cast<float>(w) / std::fabs(s);
            } else {
                m = static_cast<float>(h) / std::fabs(co);
            }
        }
        // The crop is the box around the rectangle moved back by m / 3 and forward by m along the
        // roll direction. For 100x100 at roll 30, m is about 115, which adds about 19 left, 33 up,
        // 57 right and 100 down.
        const int32_t a = vdk::TruncClamp(-m / 3 * s, -(1 << 28), 1 << 28);
        const int32_t b = vdk::TruncClamp(-m / 3 * co, -(1 << 28), 1 << 28);
        const int32_t g = vdk::TruncClamp(m * s, -(1 << 28), 1 << 28);
        const int32_t k = vdk::TruncClamp(m * co, -(1 << 28), 1 << 28);
        c = {r->left + (a < g ? a : g), r->top + (b < k ? b : k), r->right + (a > g ? a : g), r->bottom + (b > k ? b : k)};
    }
    // Right and bottom stop at the last pixel, W - 1 and H - 1. A rectangle wholly off the image
    // comes out inverted, still with status 0.
    c.left = c.left < 0 ? 0 : c.left;
    c.top = c.top < 0 ? 0 : c.top;
    c.right = c.right > W - 1 ? W - 1 : c.right;
    c.bottom = c.bottom > H - 1 ? H - 1 : c.bottom;
    *out = c;
    return 0;
}

// Takes the largest of q, sqrt(area / 20000) and size / 65, holds it to size / 45, then raises it
// to at least 1. A 400x200 crop at roll 0 with size 130 and q 1 gives 2, while size 60 caps it at
// 1.33.
int32_t vfvideomskd_GetZoomScale(const __tag_rect* crop, int32_t size, int32_t roll, float q, float* zoom) {
    if (crop == nullptr || zoom == nullptr) {
        return VDK_ERR_PARAM;
    }
    int32_t w = crop->right - crop->left, h = crop->bottom - crop->top;
    if (roll >= 20 && roll <= 340) {
        int32_t rw = 0, rh = 0;
        vfvideomskd_GetRolledSize(w, h, roll, &rw, &rh);
        w = rw;
        h = rh;
    }
    const float area = static_cast<float>(w) * static_cast<float>(h);
    float u = q;
    const float byArea = std::sqrt(area > 0.0f ? area / 20000.0f : 0.0f);
    u = byArea > u ? byArea : u;
    const float bySize = static_cast<float>(size) / 65.0f;
    u = bySize > u ? bySize : u;
    const float cap = static_cast<float>(size) / 45.0f;
    const float z = cap < u ? cap : u;
    *zoom = z > 1.0f ? z : 1.0f;
    return 0;
}

// NV21 and NV12 are zoomed into mid and then converted to YUYV; the other two formats are zoomed
// straight into out. The record in out is overwritten without a release, so it must not hold a
// buffer on entry.
int32_t vfvideomskd_CropZoomImage(MMemMgr memory, const VDK_IMAGE* src, float zoom, const __tag_rect* crop,
                                  VDK_IMAGE* out) {
    if (src == nullptr || crop == nullptr || out == nullptr) {
        return VDK_ERR_NULL;
    }
    // Written as a negated test so that NaN is rejected along with zero and negatives.
    if (!(zoom > 0.0f)) {
        return VDK_ERR_PARAM;
    }
    *out = VDK_IMAGE{};
    int32_t status;
    if (src->format == VDK_FMT_BGR888 || src->format == VDK_FMT_YUYV) {
        status = vfvideomskd_ImgLocZoom(memory, src, zoom, crop, out);
    } else if (src->format == VDK_FMT_NV21 || src->format == VDK_FMT_NV12) {
        VDK_IMAGE mid{};
        status = vfvideomskd_ImgLocZoom(memory, src, zoom, crop, &mid);
        if (status == 0) {
            status = vfvideomskd_ImgCreate(memory, out, VDK_FMT_YUYV, mid.width, mid.height);
        }
        if (status == 0) {
            status = vfvideomskd_ImgTrans(&mid, out);
        }
        vfvideomskd_ImgRelease(memory, &mid);
    } else {
        return VDK_ERR_FORMAT;
    }
    if (status == 0 && (out->plane[0] == nullptr || out->width <= 0 || out->height <= 0)) {
        status = VDK_ERR_PARAM;  // an empty crop is no result
    }
    if (status != 0) {
        vfvideomskd_ImgRelease(memory, out);
    }
    return status;
}

// Limits are inclusive pixel positions, so right 640 in a 640-wide image becomes 639; a width or
// height of 0 gives a limit of 0, not -1. A record with no points array is left as it is,
// rectangle included.
int32_t vfvideomskd_ClampFaceRec(VDK_FACEREC* face, int32_t width, int32_t height) {
    if (face == nullptr) {
        return VDK_ERR_NULL;
    }
    if (face->pointCount < 0) {
        return VDK_ERR_PARAM;
    }
    if (face->points == nullptr) {
        return 0;
    }
    const int32_t mx = width - 1 < 0 ? 0 : width - 1, my = height - 1 < 0 ? 0 : height - 1;
    face->left = Clamp(face->left, 0, mx);
    face->right = Clamp(face->right, 0, mx);
    face->top = Clamp(face->top, 0, my);
    face->bottom = Clamp(face->bottom, 0, my);
    for (int32_t i = 0; i < face->pointCount; ++i) {
        face->points[i].x = Clamp(face->points[i].x, 0, mx);
        face->points[i].y = Clamp(face->points[i].y, 0, my);
    }
    return 0;
}

int32_t vfvideomskd_PasteFaceMask(const VDK_RAWIMG* face, const __tag_rect* r, VDK_MASK* mask) {
    if (face == nullptr || r == nullptr || mask == nullptr || face->data == nullptr || mask->data == nullptr) {
        return VDK_ERR_NULL;
    }
    const int32_t span = r->right - r->left;
    if (span <= 0 || face->width <= 0 || face->height <= 0 || mask->width <= 0 || mask->height <= 0) {
        return 0;  // nothing to paste
    }
    const int32_t x0 = Clamp(r->left, 0, mask->width - 1), y0 = Clamp(r->top, 0, mask->height - 1);
    const int32_t x1 = Clamp(r->right, 0, mask->width), y1 = r->bottom < mask->height ? r->bottom : mask->height;
    // Q10 source step, taken from the widths and used for rows as well, so the face keeps its
    // proportions. A 128-wide face over a span of 256 steps by 512: column 3 reads source column
    // 1536 >> 10 = 1.
    const int64_t step = vdk::TruncClamp(1024.0f / (static_cast<float>(span) / static_cast<float>(face->width)), 0, 1 << 24);
    for (int32_t i = 0; i < y1 - y0; ++i) {
        const int64_t sy = (i * step) >> 10;
        if (sy >= face->height) break;
        const uint8_t* s = face->rows[sy];
        uint8_t* d = mask->data + static_cast<ptrdiff_t>(y0 + i) * mask->pitch;
        for (int32_t j = 0; j < x1 - x0; ++j) {
            const int64_t sx = (j * step) >> 10;
            if (sx >= face->width) continue;
            const uint8_t v = s[sx * face->channels];
            // Keeps the larger value, so overlapping faces merge and the order of pasting doesn't
            // matter.
            if (v > d[x0 + j]) d[x0 + j] = v;
        }
    }
    return 0;
}

}  // extern "C"
