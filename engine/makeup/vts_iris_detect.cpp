// Iris detection: the two iris circles of a face, their masks, the plausibility checks and the
// circles, rectangles and masks a caller may give.
#include <string.h>

#include "vts_color.h"
#include "vts_image.h"
#include "vts_iris.h"
#include "vts_math.h"

namespace pexlin_makeup {

namespace {

// Finds the two irises of a face and keeps eye crops, circles and masks in the engine, so later
// calls reuse the stages that are already there. VTS_IrisDetect derives the eye frame from the eye
// rectangles, makes the crops, searches or takes over the circles, builds the masks and judges the
// result. VTS_IrisMaskDetect runs it first and adds masks for circles given by a caller. Circles
// are stored in image pixels but worked on in the eye frame, whereas masks stay in the eye frame.
// The eye rectangles must be set before any detection.
template <typename T>
T* AllocZeroPair(MMemMgr mem) {
    T* p = static_cast<T*>(MMemAlloc(mem, 2 * sizeof(T)));
    if (p != nullptr) {
        // Zeroed entries read as masks without data, which is what the null tests on m.data rely
        // on.
        memset(p, 0, 2 * sizeof(T));
    }
    return p;
}

void Centres(const VtsEngine* e, int32_t l[2], int32_t r[2]) {
    l[0] = (e->eyeRect[0].left + e->eyeRect[0].right) / 2;
    l[1] = (e->eyeRect[0].top + e->eyeRect[0].bottom) / 2;
    r[0] = (e->eyeRect[1].left + e->eyeRect[1].right) / 2;
    r[1] = (e->eyeRect[1].top + e->eyeRect[1].bottom) / 2;
}

// Estimates circles from the eye rectangles alone: the centres of the boxes and a radius from the
// eye distance. For d 192 the radius is (10 + 24) / 2 + 1 = 18, and the added 1 keeps it above
// zero. The estimate is shown to the caller but not stored in the engine.
void Fallback(const VtsEngine* e, VTS_CIRCLE out[2]) {
    int32_t l[2], r[2];
    Centres(e, l, r);
    const int64_t dx = l[0] - r[0], dy = l[1] - r[1];
    const uint64_t d2 = static_cast<uint64_t>(dx * dx + dy * dy);
    // The square root takes 32 bits, so a larger squared distance is capped instead of wrapping.
    const int32_t d = static_cast<int32_t>(vtsLSQRT(d2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d2)));
    const int32_t radius = (10 * d / 192 + d / 8) / 2 + 1;
    out[0] = {l[0], l[1], radius};
    out[1] = {r[0], r[1], radius};
}

// The radius is scaled by the 16.16 zoom and rounded, so a trip to the frame and back may change
// it: at zoom 0x8000 a radius of 21 becomes 11, and at inverse zoom 0x20000 that returns as 22.
VTS_CIRCLE ToFrame(const VTS_CIRCLE& c, const VTS_EYE_FRAME& f) {
    int32_t p[2];
    Pos_Img2Mask(p, c.x, c.y, &f);
    return {p[0], p[1], static_cast<int32_t>((static_cast<int64_t>(f.zoom) * c.r + 0x8000) >> 16)};
}

VTS_CIRCLE ToImage(const VTS_CIRCLE& c, const VTS_EYE_FRAME& f) {
    int32_t p[2];
    Pos_Mask2Img(p, c.x, c.y, &f);
    return {p[0], p[1], static_cast<int32_t>((static_cast<int64_t>(c.r) * static_cast<uint32_t>(f.inverseZoom) + 0x8000) >> 16)};
}

// Passes when the mask holds enough weight for the circle. For r 10 the sum must reach 17067,
// about a fifth of a full disc of value 255, so an iris mostly hidden or missed by the mask fails.
int32_t CheckIrisMaskArea(const VTS_IRIS_MASK& m, int32_t r) {
    const int32_t w = m.right - m.left, h = m.bottom - m.top, pitch = (w + 3) & ~3;
    int64_t s = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            s += m.data[static_cast<ptrdiff_t>(y) * pitch + x];
        }
    }
    return static_cast<int64_t>(r) * r * 1024 < 6 * s ? 1 : 0;
}

// Passes when both the circle and the mask are clearly darker than the whole eye crop, as an iris
// should be against white and skin.
int32_t CheckIrisDarkness(const VTS_EYE_DATA& eye, const VTS_CIRCLE& c, const VTS_IRIS_MASK& m) {
    const int32_t ew = eye.right - eye.left, eh = eye.bottom - eye.top;
    const int32_t mw = m.right - m.left, mpitch = (mw + 3) & ~3;
    int64_t all = 0, nAll = 0, circ = 0, nCirc = 0, mask = 0, nMask = 0;
    const int64_t r2 = static_cast<int64_t>(c.r) * c.r;
    for (int32_t y = 0; y < eh; ++y) {
        for (int32_t x = 0; x < ew; ++x) {
            // The crop is packed without row padding, so its width is its pitch, unlike the mask
            // below.
            const uint32_t p = eye.pixels[static_cast<ptrdiff_t>(y) * ew + x];
            const int32_t Y = vtsRGB2Y((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
            all += Y;
            ++nAll;
            // Circle and mask are in eye-frame units, so the crop position is shifted by the
            // crop's corner before comparing.
            const int32_t fx = eye.left + x, fy = eye.top + y;
            const int64_t dx = fx - c.x, dy = fy - c.y;
            if (dx * dx + dy * dy < r2) {
                circ += Y;
                ++nCirc;
            }
            if (fx >= m.left && fx < m.right && fy >= m.top && fy < m.bottom &&
                m.data[static_cast<ptrdiff_t>(fy - m.top) * mpitch + (fx - m.left)] > 20) {
                mask += Y;
                ++nMask;
            }
        }
    }
    // With no pixel in one of the regions there is no mean to compare, and the eye counts as
    // implausible.
    if (nAll == 0 || nCirc == 0 || nMask == 0) {
        return 0;
    }
    const int64_t ma = all / nAll, mc = circ / nCirc, mm = mask / nMask;
    // Both means must lie below seven eighths of the crop's mean: for a crop mean of 120, 104
    // passes and 105 fails.
    return (mc * 8 < ma * 7 && mm * 8 < ma * 7) ? 1 : 0;
}

// Returns 1 when the mask lies almost wholly on skin-coloured pixels, so here 1 speaks against the
// iris, the reverse of the two checks above.
int32_t CheckIrisSkinShare(const __tag_VSVL_OFFSCREEN* image, const VTS_IRIS_MASK& m, const VTS_EYE_FRAME& f) {
    // The limits below are in YUV; for other layouts the check raises no objection.
    if (((image->format >> 20) & 0xF) != 2) {
        return 0;
    }
    // Reciprocal of the zoom with 15 extra bits, so the shifts below undo the scaling: zoom 0x8000
    // gives k 65536, and frame column 50 becomes 100. The zoom must not be zero.
    const uint32_t k = 0x80000000u / static_cast<uint32_t>(f.zoom);
    const int32_t w = m.right - m.left, h = m.bottom - m.top, pitch = (w + 3) & ~3;
    int64_t counted = 0, skin = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (m.data[static_cast<ptrdiff_t>(y) * pitch + x] == 0) {
                continue;
            }
            const int64_t xq = (static_cast<int64_t>(m.left + x) * k) >> 15;
            const int64_t yq = (static_cast<int64_t>(m.top + y) * k) >> 15;
            // Turns the unscaled position back by the eye roll with 16.16 sine and cosine,
            // rounding to the nearest pixel.
            const int64_t X = (f.cos * xq - f.sin * yq + 0x8000) >> 16;
            const int64_t Yp = (f.sin * xq + f.cos * yq + 0x8000) >> 16;
            // Positions outside the image are not counted.
            if (X < 0 || Yp < 0 || X >= image->width || Yp >= image->height) {
                continue;
            }
            const uint32_t p = vtsImgGetPixel(image, static_cast<int32_t>(X), static_cast<int32_t>(Yp));
            const int32_t Y = (p >> 16) & 0xFF, U = (p >> 8) & 0xFF, V = p & 0xFF;
            ++counted;
            // Skin is a box in U and V cut by two slanted lines, and dark pixels do not count. U
            // 110 with V 150 passes, while U 90 with V 135 lies in the box but fails the first
            // line, 246825 against 259072.
            if (Y > 100 && U >= 85 && U <= 134 && V >= 135 && V <= 179 && 1437 * V + 587 * U >= 259072 &&
                1437 * V + 48512 >= 1816 * U) {
                ++skin;
            }
        }
    }
    // More than eight ninths must be skin: of 900 counted pixels, 801 trip the check and 800 do
    // not. With nothing counted the result is 0.
    return skin * 9 > counted * 8 ? 1 : 0;
}

// e->irisCircles must be allocated before this is called.
void SetCircles(VtsEngine* e, const VTS_CIRCLE work[2]) {
    e->irisCircles[0] = ToImage(work[0], e->eyeFrame);
    e->irisCircles[1] = ToImage(work[1], e->eyeFrame);
}

}  // namespace

}  // namespace pexlin_makeup

using namespace pexlin_makeup;

extern "C" {

int32_t VTS_IrisDetect(VTS_CONTEXT e, VTS_CIRCLE* outLeft, VTS_CIRCLE* outRight) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    const __tag_rect* r = e->eyeRect;
    if (!(r[0].left < r[0].right) || !(r[1].left < r[1].right) || !(r[0].top < r[0].bottom) ||
        !(r[1].top < r[1].bottom)) {
        return VTS_ERR_EMPTY_EYE_RECT;
    }
    if (e->image == nullptr) {
        return VTS_ERR_NULL;
    }
    int32_t lc[2], rc[2];
    Centres(e, lc, rc);
    // The frame is rebuilt on each call from the current rectangles, which is why stored circles
    // are in image pixels and converted anew.
    e->eyeFrame = MakeEyeFrame(lc, rc);
    int32_t lm[2], rm[2];
    Pos_Img2Mask(lm, lc[0], lc[1], &e->eyeFrame);
    Pos_Img2Mask(rm, rc[0], rc[1], &e->eyeFrame);
    int32_t res = VTS_OK;
    VTS_CIRCLE* work = nullptr;
    // The loop runs once; a break jumps to the common end, which fills the outputs and frees work
    // on success and failure alike.
    do {
        if (e->eyesValid) {
            res = VTS_GetEyeMask(e, nullptr, nullptr);
            if (res != VTS_OK) break;
        }
        if (e->eyeData == nullptr) {
            e->eyeData = AllocZeroPair<VTS_EYE_DATA>(e->mem);
            if (e->eyeData == nullptr) {
                res = VTS_ERR_NOMEM;
                break;
            }
            res = CreateBothEyeData(e->mem, e->eyeData, e->image, e->eyeMaskBuilt[0] ? &e->eyeMask[0] : nullptr,
                                    e->eyeMaskBuilt[1] ? &e->eyeMask[1] : nullptr, lm, rm, &e->eyeFrame);
            if (res != VTS_OK) {
                // Half-made crops are dropped so that the next call builds them again.
                DropEyeData(e);
                break;
            }
        }
        work = AllocZeroPair<VTS_CIRCLE>(e->mem);
        if (work == nullptr) {
            res = VTS_ERR_NOMEM;
            break;
        }
        // Circles given by the caller or found by an earlier call replace the search.
        if (e->irisCircles != nullptr) {
            work[0] = ToFrame(e->irisCircles[0], e->eyeFrame);
            work[1] = ToFrame(e->irisCircles[1], e->eyeFrame);
        } else {
            res = DetectBothIris(e->mem, e->eyeData, work);
            if (res != VTS_OK) break;
            e->irisCircles = AllocZeroPair<VTS_CIRCLE>(e->mem);
            if (e->irisCircles == nullptr) {
                res = VTS_ERR_NOMEM;
                break;
            }
            SetCircles(e, work);
        }
        // Given circles stop here without masks or checks; VTS_IrisMaskDetect makes their masks on
        // demand.
        if (e->irisMasks != nullptr || e->irisGiven) {
            res = VTS_OK;
            break;
        }
        e->irisMasks = AllocZeroPair<VTS_IRIS_MASK>(e->mem);
        if (e->irisMasks == nullptr) {
            res = VTS_ERR_NOMEM;
            break;
        }
        res = CreateBothIrisMask(e->mem, e->image, e->eyeData, work, e->irisMasks, &e->eyeFrame);
        if (res != VTS_OK) {
            DropIrisMasks(e);
            break;
        }
        res = UpdateBothIrisAndMask(e->mem, e->irisMasks, work);
        if (res == VTS_OK) {
            res = PostProcessMask(e->mem, work, e->irisMasks);
        }
        if (res != VTS_OK) break;
        // UpdateBothIrisAndMask may have adjusted the circles in work, so the stored ones are
        // written again.
        SetCircles(e, work);
        bool ok = true;
        for (int32_t i = 0; i < 2; ++i) {
            // A mask with its colour flag set is excused from the darkness test; the area and skin
            // tests apply to both eyes regardless.
            if (e->irisMasks[i].colourFlag == 0 && !CheckIrisDarkness(e->eyeData[i], work[i], e->irisMasks[i])) {
                ok = false;
            }
        }
        for (int32_t i = 0; i < 2; ++i) {
            if (!CheckIrisMaskArea(e->irisMasks[i], work[i].r)) ok = false;
        }
        for (int32_t i = 0; i < 2; ++i) {
            if (CheckIrisSkinShare(e->image, e->irisMasks[i], e->eyeFrame)) ok = false;
        }
        res = ok ? VTS_OK : VTS_ERR_IRIS_IMPLAUSIBLE;
    } while (false);
    VTS_CIRCLE fallback[2];
    const VTS_CIRCLE* shown = e->irisCircles;
    // Past the early argument checks the caller gets circles even on an error: the stored ones, or
    // the estimate when none were found.
    if (shown == nullptr) {
        Fallback(e, fallback);
        shown = fallback;
    }
    if (outLeft != nullptr) *outLeft = shown[0];
    if (outRight != nullptr) *outRight = shown[1];
    if (work != nullptr) {
        MMemFree(e->mem, work);
    }
    return res;
}

int32_t VTS_IrisMaskDetect(VTS_CONTEXT e, VTS_IRIS_MASK* left, VTS_IRIS_MASK* right) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    int32_t res = VTS_IrisDetect(e, nullptr, nullptr);
    if (res != VTS_OK) {
        return res;
    }
    // After a successful detection the masks can be absent only when the caller gave the circles.
    // They are built here without UpdateBothIrisAndMask, so the given circles stay as they are.
    if (e->irisMasks == nullptr) {
        e->irisMasks = AllocZeroPair<VTS_IRIS_MASK>(e->mem);
        VTS_CIRCLE* work = AllocZeroPair<VTS_CIRCLE>(e->mem);
        if (e->irisMasks == nullptr || work == nullptr || e->irisCircles == nullptr || e->eyeData == nullptr) {
            if (work != nullptr) MMemFree(e->mem, work);
            DropIrisMasks(e);
            // Missing circles or crops are reported as no iris; otherwise it was an allocation
            // that failed.
            return e->irisCircles == nullptr || e->eyeData == nullptr ? VTS_ERR_NO_IRIS : VTS_ERR_NOMEM;
        }
        work[0] = ToFrame(e->irisCircles[0], e->eyeFrame);
        work[1] = ToFrame(e->irisCircles[1], e->eyeFrame);
        res = CreateBothIrisMask(e->mem, e->image, e->eyeData, work, e->irisMasks, &e->eyeFrame);
        if (res != VTS_OK) {
            DropIrisMasks(e);
        } else {
            res = PostProcessMask(e->mem, work, e->irisMasks);
        }
        MMemFree(e->mem, work);
        if (res != VTS_OK) {
            return res;
        }
    }
    VTS_IRIS_MASK* outs[2] = {left, right};
    for (int32_t i = 0; i < 2; ++i) {
        if (outs[i] != nullptr) {
            // The caller gets a pointer into the engine's own mask, not a copy, so it must not
            // free it or keep it once the masks are replaced.
            outs[i]->data = e->irisMasks[i].data;
            outs[i]->left = e->irisMasks[i].left;
            outs[i]->top = e->irisMasks[i].top;
            outs[i]->right = e->irisMasks[i].right;
            outs[i]->bottom = e->irisMasks[i].bottom;
        }
    }
    return VTS_OK;
}

// Circles are in image pixels. Two circles with nonzero radius are taken over; a null pointer or a
// zero radius on either side withdraws the input, so the next detection searches again.
int32_t VTS_SetInputIrisCircle(VTS_CONTEXT e, const VTS_CIRCLE* left, const VTS_CIRCLE* right) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    if (left != nullptr && right != nullptr && left->r != 0 && right->r != 0) {
        if (e->irisCircles == nullptr) {
            e->irisCircles = AllocZeroPair<VTS_CIRCLE>(e->mem);
            if (e->irisCircles == nullptr) {
                return VTS_ERR_NOMEM;
            }
        } else if (memcmp(&e->irisCircles[0], left, sizeof(VTS_CIRCLE)) == 0 &&
                   memcmp(&e->irisCircles[1], right, sizeof(VTS_CIRCLE)) == 0) {
            e->irisGiven = 1;
            return VTS_OK;
        }
        // Masks built for other circles would no longer fit, so they are dropped and rebuilt on
        // demand.
        DropIrisMasks(e);
        e->irisCircles[0] = *left;
        e->irisCircles[1] = *right;
        e->irisGiven = 1;
        return VTS_OK;
    }
    e->irisGiven = 0;
    FreeIrisCircles(e);
    return VTS_OK;
}

// Only stores the rectangles; whether they are empty is tested in VTS_IrisDetect.
int32_t VTS_SetInputEyeRect(VTS_CONTEXT e, const __tag_rect* left, const __tag_rect* right) {
    if (e == nullptr || left == nullptr || right == nullptr) {
        return VTS_ERR_NULL;
    }
    e->eyeRect[0] = *left;
    e->eyeRect[1] = *right;
    return VTS_OK;
}

// Takes copies of both masks, with coordinates in the eye frame. Both are checked before either is
// stored, so a rejected call leaves the engine's masks unchanged.
int32_t VTS_SetInputIrisMask(VTS_CONTEXT e, const VTS_IRIS_MASK* left, const VTS_IRIS_MASK* right) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    if (left == nullptr || right == nullptr) {
        return VTS_ERR_NULL;
    }
    const VTS_IRIS_MASK* in[2] = {left, right};
    for (int32_t i = 0; i < 2; ++i) {
        const int64_t w = static_cast<int64_t>(in[i]->right) - in[i]->left, h = static_cast<int64_t>(in[i]->bottom) - in[i]->top;
        // The limit of 4096 per side keeps the byte count within 32 bits, and the 64-bit
        // differences above cannot overflow for extreme coordinates.
        if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || in[i]->data == nullptr) {
            return VTS_ERR_NULL;
        }
    }
    if (e->irisMasks == nullptr) {
        e->irisMasks = AllocZeroPair<VTS_IRIS_MASK>(e->mem);
        if (e->irisMasks == nullptr) {
            return VTS_ERR_NOMEM;
        }
    }
    for (int32_t i = 0; i < 2; ++i) {
        VTS_IRIS_MASK& m = e->irisMasks[i];
        if (m.data != nullptr) {
            MMemFree(e->mem, m.data);
        }
        // Copies the caller's data pointer as well, which the allocation below must replace at
        // once so that the engine owns its buffer.
        m = *in[i];
        const uint32_t bytes = static_cast<uint32_t>((m.bottom - m.top) * ((m.right - m.left + 3) & ~3));
        m.data = static_cast<uint8_t*>(MMemAlloc(e->mem, bytes));
        if (m.data == nullptr) {
            return VTS_ERR_NOMEM;
        }
        // The caller's rows must be padded to a multiple of four: a mask 21 wide and 10 high is
        // read as 240 bytes.
        memcpy(m.data, in[i]->data, bytes);
    }
    return VTS_OK;
}

}  // extern "C"
