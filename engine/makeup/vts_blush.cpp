// Blush: a grey template warped onto each cheek's anchor triangle (mirrored for the second cheek),
// the eyes cut out, the colour multiplied in; and the multi-layer colour mix for colour templates.
#include <string.h>

#include "vts_image.h"
#include "vts_mask.h"
#include "vts_paint.h"
#include "vts_warp.h"

namespace pexlin_makeup {

namespace {

// Paints blush by warping a template so that its three anchors land on three cheek points, taking
// the eye areas out and multiplying the colour into the image. The setters store the model, up to
// four colours and up to four intensities in the engine, and VTS_Blush then picks a path from the
// template's format: one grey plane, several grey planes painted in turn, or layers mixed into one
// colour template first. Each path paints the first cheek, mirrors its private template copy and
// the anchors, and paints the second. The cheek points and eye masks come from the engine, so the
// outline must be set before painting.
constexpr int32_t kMaxChannels = 4;

// Packs three consecutive points into the form the warp calls take; p must hold at least three.
VTS_AFFINE Affine(const VTS_POINT* p) { return {p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y}; }


void MirrorAnchors(VTS_POINT* p, int32_t w) {
    for (int32_t i = 0; i < 3; ++i) {
        // The last column is w - 1, so with w = 100 an anchor at 30 moves to 69. Mirroring twice
        // restores the input.
        p[i].x = w - 1 - p[i].x;
    }
}

// The rectangle that `source` (template pixels) covers once warped, cut to the image; false when
// nothing of it lies inside.
bool PlaceInImage(const __tag_VSVL_OFFSCREEN* image, const __tag_rect& source, const VTS_AFFINE& from,
                  const VTS_AFFINE& to, __tag_rect* out) {
    __tag_rect r;
    vtsDeformRectByThreePts(&r, &source, &from, &to);
    const __tag_rect frame = {0, 0, image->width, image->height};
    vtsRectIntersect(out, &r, &frame);
    // Right and bottom are exclusive, so equal edges already mean an empty rectangle.
    return out->left < out->right && out->top < out->bottom;
}

// Paints one cheek from a grey mask. The mask's rectangle is in template pixels, the same frame as
// the anchors, so a cropped template still lines up. A cheek outside the image counts as success.
int32_t BlushCheek(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, const VTS_AREA_MASK* tmpl, const VTS_POINT* anchors,
                   const VTS_POINT* cheek, const VTS_AREA_MASK* eye, uint32_t colour, int32_t intensity) {
    const VTS_AFFINE from = Affine(anchors), to = Affine(cheek);
    // The warped template placed in the image, cut at all four borders: a cheek past the left or
    // top border starts at 0, and one wholly outside paints nothing.
    __tag_rect r;
    if (!PlaceInImage(image, {tmpl->left, tmpl->top, tmpl->right, tmpl->bottom}, from, to, &r)) {
        return VTS_OK;
    }
    VTS_AREA_MASK d;
    // Zeroed so that the release on the failure path gets a defined record even when creation did
    // not fill it.
    memset(&d, 0, sizeof(d));
    int32_t res = vtsAreaMaskCreate(mem, &d, &r);
    if (res == VTS_OK) {
        // Pixels the warp does not reach must stay 0, which means no blush there.
        vtsAreaMaskSet(&d, 0);
        res = vtsDeformMaskByThreePts(mem, tmpl, &from, &to, &d, nullptr, 0);
    }
    if (res != VTS_OK) {
        vtsAreaMaskRelease(mem, &d);
        return res;
    }
    if (eye != nullptr && eye->data != nullptr) {
        const __tag_rect a = {d.left, d.top, d.right, d.bottom}, b = {eye->left, eye->top, eye->right, eye->bottom};
        __tag_rect in;
        // Both rectangles are in image pixels. Looping over their overlap keeps the index into
        // each mask in range.
        vtsRectIntersect(&in, &a, &b);
        for (int32_t y = in.top; y < in.bottom; ++y) {
            for (int32_t x = in.left; x < in.right; ++x) {
                uint8_t* p = d.data + static_cast<ptrdiff_t>(y - d.top) * d.pitch + (x - d.left);
                const int32_t e = eye->data[static_cast<ptrdiff_t>(y - eye->top) * eye->pitch + (x - eye->left)];
                *p = static_cast<uint8_t>(*p > e ? *p - e : 0);
            }
        }
    }
    vtsImgColorByMask(image, &d, colour, vtsBlushLevel(intensity), VTS_BLEND_MULTIPLY);
    vtsAreaMaskRelease(mem, &d);
    return VTS_OK;
}

// Colour counterpart of BlushCheek: the warped template carries its own colours, so eye areas are
// faded to white rather than to 0.
int32_t BlushCheekMultiColor(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, const __tag_VSVL_OFFSCREEN* tmpl,
                             const VTS_POINT* anchors, const VTS_POINT* cheek, const VTS_AREA_MASK* eye,
                             int32_t intensity) {
    if (tmpl->format != VTS_IFMT_BGR) {
        return VTS_ERR_FORMAT;
    }
    const VTS_AFFINE from = Affine(anchors), to = Affine(cheek);
    __tag_rect at;
    if (!PlaceInImage(image, {0, 0, tmpl->width, tmpl->height}, from, to, &at)) {
        return VTS_OK;
    }
    __tag_VSVL_OFFSCREEN o;
    memset(&o, 0, sizeof(o));
    // The temporary image covers just the placed rectangle, so its pixel (0, 0) is image pixel
    // (at.left, at.top).
    int32_t res = vtsImgCreate(mem, &o, tmpl->format, at.right - at.left, at.bottom - at.top);
    if (res == VTS_OK) {
        vtsImgSet(&o, 255);  // white leaves the frame unchanged under a multiply
        res = vtsDeformImgByThreePts(mem, tmpl, 0, 0, &from, &to, &o, at.left, at.top, nullptr, 0);
    }
    if (res != VTS_OK) {
        vtsImgRelease(mem, &o);
        return res;
    }
    if (eye != nullptr && eye->data != nullptr) {
        const __tag_rect b = {eye->left, eye->top, eye->right, eye->bottom};
        __tag_rect in;
        vtsRectIntersect(&in, &at, &b);
        for (int32_t y = in.top; y < in.bottom; ++y) {
            for (int32_t x = in.left; x < in.right; ++x) {
                const uint32_t e = eye->data[static_cast<ptrdiff_t>(y - eye->top) * eye->pitch + (x - eye->left)];
                const uint32_t p = vtsImgGetPixel(&o, x - at.left, y - at.top);
                uint32_t out = 0;
                for (int32_t c = 0; c < 3; ++c) {
                    const uint32_t v = (p >> (16 - 8 * c)) & 0xFF;
                    // Moves each channel towards white by the eye value, with 128 for rounding.
                    // With v = 100, an eye value of 0 keeps 100, 128 gives 45568 >> 8 = 178, and
                    // 255 gives 254.
                    out |= ((v * (256 - e) + 255 * e + 128) >> 8) << (16 - 8 * c);
                }
                vtsImgSetPixel(&o, x - at.left, y - at.top, out);
            }
        }
    }
    vtsImgColorByMaskEx(image, &o, at.left, at.top, vtsBlushLevel(intensity), 0, VTS_BLEND_MULTIPLY);
    vtsImgRelease(mem, &o);
    return VTS_OK;
}

}  // namespace

// Turns an intensity into a blend level along two straight lines that meet at 50: 25 gives 32, 50
// gives 64, 75 gives 160 and 100 gives 256. Above 50 the level climbs three times as fast.
int32_t vtsBlushLevel(int32_t a) {
    // The products are formed in 64 bits because 192 * a can overflow 32 bits; the result is then
    // limited to the int32_t range.
    const int64_t v = a <= 50 ? 128 * static_cast<int64_t>(a) / 100 : (192 * static_cast<int64_t>(a) - 6400) / 50;
    return static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : (v < -0x7FFFFFFF ? -0x7FFFFFFF : v));
}

// Mixes one to four grey layers, each with its own colour, into one image of three bytes a pixel.
// Only the layers are checked, so out must be at least as large as they are and colours must hold
// one entry per layer.
int32_t vtsMixBGRbyMultiMask(const __tag_VSVL_OFFSCREEN* layers, const uint32_t* colours, __tag_VSVL_OFFSCREEN* out) {
    const uint32_t code = layers->format;
    const uint32_t n = code & 0xF;
    // The low four bits of the code give the number of planes, which also bounds the loops over
    // plane, pitch and colours.
    if (((code >> 20) & 0xF) != 1 || n == 0 || n > 4 || ((code >> 28) & 1) == 0) {
        return VTS_ERR_FORMAT;
    }
    for (uint32_t k = 0; k < n; ++k) {
        if (layers->plane[k] == nullptr || layers->pitch[k] < layers->width) {
            return VTS_ERR_FORMAT;
        }
    }
    // Each layer adds a factor of up to 255, and all but one are divided out again by 256. Three
    // layers shift by 16 and round with 32768; one layer shifts by 0 and has no rounding term.
    const uint32_t s = 8 * (n - 1), h = (1u << s) >> 1;
    for (int32_t y = 0; y < layers->height; ++y) {
        uint8_t* o = out->plane[0] + static_cast<ptrdiff_t>(y) * out->pitch[0];
        for (int32_t x = 0; x < layers->width; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                uint32_t P = 1;
                for (uint32_t k = 0; k < n; ++k) {
                    // Channel 0 takes bits 16 to 23 of the colour and lands in the first byte of
                    // the pixel.
                    const uint32_t m = layers->plane[k][static_cast<ptrdiff_t>(y) * layers->pitch[k] + x];
                    const uint32_t v = (colours[k] >> (16 - 8 * c)) & 0xFF;
                    // Fades from white to the layer's colour: mask 0 gives 255, and mask 128 with
                    // v = 100 gives 178. Four factors of 255 make 4228250625, which still fits
                    // uint32_t, even with the rounding term added.
                    P *= (v * m + 255 * (256 - m) + 128) >> 8;
                }
                // Adding n - 1 makes up for dividing by 256 instead of 255, so a pixel no layer
                // covers stays white: for two layers, (65025 + 128) >> 8 is 254, plus 1 is 255.
                const uint32_t value = ((P + h) >> s) + (n - 1);
                o[3 * x + c] = static_cast<uint8_t>(value > 255 ? 255 : value);
            }
        }
    }
    return VTS_OK;
}

// Warps the full template rectangle for each cheek, using mirrored anchors for the second. The
// results are not cut to the image, and on an error the outputs are left untouched.
int32_t vtsBlushArea(const VTS_POINT* first, const VTS_POINT* second, const VTS_TEMPLATE* tmpl, __tag_rect* outFirst,
                     __tag_rect* outSecond) {
    if (tmpl == nullptr) {
        return VTS_ERR_NO_TEMPLATE;
    }
    if (tmpl->count != 3 || tmpl->points == nullptr) {
        return VTS_ERR_BLUSH_ANCHORS;
    }
    const int32_t w = tmpl->image.width;
    const __tag_rect whole = {0, 0, w, tmpl->image.height};
    VTS_POINT anchors[3];
    memcpy(anchors, tmpl->points, sizeof(anchors));
    VTS_AFFINE from = Affine(anchors), to = Affine(first);
    vtsDeformRectByThreePts(outFirst, &whole, &from, &to);
    MirrorAnchors(anchors, w);
    from = Affine(anchors);
    to = Affine(second);
    vtsDeformRectByThreePts(outSecond, &whole, &from, &to);
    return VTS_OK;
}

// Paints both cheeks with one grey template. It works on a copy because the mask is flipped in
// place between the cheeks, which leaves the caller's template unchanged. If the second cheek
// fails, the first stays painted.
int32_t vtsBlush(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, const VTS_POINT* first, const VTS_POINT* second,
                 const VTS_AREA_MASK* firstEye, const VTS_AREA_MASK* secondEye, const VTS_TEMPLATE* tmpl,
                 uint32_t colour, int32_t intensity) {
    if (tmpl == nullptr || tmpl->image.format == 0) {
        return VTS_ERR_NO_TEMPLATE;
    }
    if (tmpl->count != 3 || tmpl->points == nullptr) {
        return VTS_ERR_POINT_COUNT;
    }
    if (tmpl->image.format != VTS_IFMT_GREY1 || tmpl->image.plane[0] == nullptr || tmpl->image.pitch[0] < tmpl->image.width) {
        return VTS_ERR_TEMPLATE_KIND;
    }
    const int32_t w = tmpl->image.width, h = tmpl->image.height;
    VTS_MASK copy;
    const int32_t made = vtsMaskCreate(mem, &copy, w, h);
    if (made != VTS_OK) {
        // Running out of memory is reported as such; another creation failure is put down to the
        // template.
        return made == VTS_ERR_NOMEM ? VTS_ERR_NOMEM : VTS_ERR_TEMPLATE_KIND;
    }
    // Rows are copied at the template's own pitch.
    vtsJImgMemCpy(copy.data, copy.pitch, tmpl->image.plane[0], tmpl->image.pitch[0], w, h);
    __tag_rect b;
    vtsMaskValid(&b, &copy, 0);
    // The data pointer is moved to the first pixel of b, because masks are indexed relative to
    // their own left and top.
    VTS_AREA_MASK s = {copy.data + static_cast<ptrdiff_t>(b.top) * copy.pitch + b.left, copy.pitch, b.left, b.top,
                       b.right, b.bottom};
    VTS_POINT anchors[3];
    memcpy(anchors, tmpl->points, sizeof(anchors));
    int32_t res = VTS_OK;
    // An empty rectangle means there is nothing to paint, and the call still succeeds.
    if (b.left < b.right && b.top < b.bottom) {
        res = BlushCheek(mem, image, &s, anchors, first, firstEye, colour, intensity);
        if (res == VTS_OK) {
            for (int32_t y = b.top; y < b.bottom; ++y) {
                uint8_t* row = copy.data + static_cast<ptrdiff_t>(y) * copy.pitch;
                // Swaps columns inside b only; with an odd width the middle column stays where it
                // is.
                for (int32_t j = 0; j < (b.right - b.left) / 2; ++j) {
                    const uint8_t t = row[b.left + j];
                    row[b.left + j] = row[b.right - 1 - j];
                    row[b.right - 1 - j] = t;
                }
            }
            // The flipped pixels stay in the same memory and only their position changes: with w =
            // 100, columns 10..40 become 60..90. The old left edge gives the new right edge.
            s.left = w - b.right;
            s.right = w - b.left;
            MirrorAnchors(anchors, w);
            res = BlushCheek(mem, image, &s, anchors, second, secondEye, colour, intensity);
        }
    }
    vtsMaskRelease(mem, &copy);
    return res;
}

// Runs vtsBlush once per plane, each with its own colour and intensity, so the layers multiply on
// top of each other. It stops at the first failure, and planes painted before that stay in the
// image.
int32_t vtsBlush_ByChannel(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, const VTS_POINT* first, const VTS_POINT* second,
                           const VTS_AREA_MASK* firstEye, const VTS_AREA_MASK* secondEye, const VTS_TEMPLATE* tmpl,
                           const uint32_t* colours, const int32_t* intensities) {
    VTS_TEMPLATE* one = static_cast<VTS_TEMPLATE*>(MMemAlloc(mem, sizeof(VTS_TEMPLATE)));
    if (one == nullptr) {
        return VTS_ERR_NOMEM;
    }
    int32_t res = VTS_OK;
    const int32_t planes = static_cast<int32_t>(tmpl->image.format & 0xF);
    for (int32_t k = 0; k < planes && k < kMaxChannels && res == VTS_OK; ++k) {
        *one = *tmpl;
        memset(&one->image, 0, sizeof(one->image));
        one->image.format = VTS_IFMT_GREY1;
        one->image.width = tmpl->image.width;
        one->image.height = tmpl->image.height;
        // The temporary template borrows the plane and the anchor points, so only the record
        // itself is freed at the end.
        one->image.plane[0] = tmpl->image.plane[k];
        one->image.pitch[0] = tmpl->image.pitch[k];
        res = vtsBlush(mem, image, first, second, firstEye, secondEye, one, colours[k], intensities[k]);
    }
    MMemFree(mem, one);
    return res;
}

// Same course as vtsBlush for a colour template, except that the whole image is warped and
// flipped, with no cropping to the used area.
int32_t vtsBlush_MultiColor(MMemMgr mem, __tag_VSVL_OFFSCREEN* image, const VTS_POINT* first, const VTS_POINT* second,
                            const VTS_AREA_MASK* firstEye, const VTS_AREA_MASK* secondEye, const VTS_TEMPLATE* tmpl,
                            int32_t intensity) {
    if (tmpl == nullptr || tmpl->image.format == 0) {
        return VTS_ERR_NO_TEMPLATE;
    }
    if (tmpl->count != 3 || tmpl->points == nullptr) {
        return VTS_ERR_POINT_COUNT;
    }
    if (tmpl->image.format != VTS_IFMT_BGR) {
        return VTS_ERR_TEMPLATE_KIND;
    }
    const int32_t w = tmpl->image.width;
    __tag_VSVL_OFFSCREEN copy;
    // Zeroed so that the release at the end gets a defined record even if creation fails.
    memset(&copy, 0, sizeof(copy));
    int32_t res = vtsImgCreate(mem, &copy, tmpl->image.format, w, tmpl->image.height);
    if (res == VTS_OK) {
        res = vtsImgCpy(&tmpl->image, &copy);
    }
    VTS_POINT anchors[3];
    memcpy(anchors, tmpl->points, sizeof(anchors));
    if (res == VTS_OK) {
        res = BlushCheekMultiColor(mem, image, &copy, anchors, first, firstEye, intensity);
    }
    if (res == VTS_OK) {
        for (int32_t y = 0; y < copy.height; ++y) {
            uint8_t* row = copy.plane[0] + static_cast<ptrdiff_t>(y) * copy.pitch[0];
            for (int32_t j = 0; j < w / 2; ++j) {
                for (int32_t c = 0; c < 3; ++c) {
                    const uint8_t t = row[3 * j + c];
                    // Whole pixels trade places while the three bytes inside each keep their
                    // order, so the colours survive the flip.
                    row[3 * j + c] = row[3 * (w - 1 - j) + c];
                    row[3 * (w - 1 - j) + c] = t;
                }
            }
        }
        MirrorAnchors(anchors, w);
        res = BlushCheekMultiColor(mem, image, &copy, anchors, second, secondEye, intensity);
    }
    vtsImgRelease(mem, &copy);
    return res;
}

}  // namespace pexlin_makeup

using namespace pexlin_makeup;

extern "C" {

int32_t VTS_SetBlushIntensity(VTS_CONTEXT e, int32_t intensity) {
    if (e == nullptr) {
        return VTS_ERR_NULL;
    }
    // Fills all the entries, so one value serves any number of channels. The channel count is left
    // alone.
    for (int32_t& v : e->blushIntensity) {
        v = intensity;
    }
    return VTS_OK;
}

// Lists hold four entries; longer lists are cut to four.
int32_t VTS_SetBlushMultiIntensity(VTS_CONTEXT e, const int32_t* intensities, int32_t n) {
    if (e == nullptr || (n > 0 && intensities == nullptr)) {
        return VTS_ERR_NULL;
    }
    if (n <= 0) {
        return VTS_ERR_BLUSH_CHANNELS;
    }
    // Six entries are cut to four. When fewer than four are given, the later entries keep their
    // earlier values.
    n = n > kMaxChannels ? kMaxChannels : n;
    memcpy(e->blushIntensity, intensities, static_cast<size_t>(n) * sizeof(int32_t));
    // The colour setter writes this same count, so the later call wins; VTS_Blush refuses a
    // template whose channel number differs from it.
    e->blushColorCount = n;
    return VTS_OK;
}

int32_t VTS_SetBlushMultiColor(VTS_CONTEXT e, const uint32_t* colours, int32_t n) {
    if (e == nullptr || (n > 0 && colours == nullptr)) {
        return VTS_ERR_NULL;
    }
    if (n <= 0) {
        return VTS_ERR_BLUSH_CHANNELS;
    }
    n = n > kMaxChannels ? kMaxChannels : n;
    memcpy(e->blushColor, colours, static_cast<size_t>(n) * sizeof(uint32_t));
    e->blushColorCount = n;
    return VTS_OK;
}

int32_t VTS_SetBlushModel(VTS_CONTEXT e, const VTS_TEMPLATE* blush) {
    if (e == nullptr || blush == nullptr) {
        return VTS_ERR_NULL;
    }
    // Only the record is copied. The planes and points stay the caller's and must remain valid for
    // as long as VTS_Blush or VTS_GetBlushArea may use them.
    e->slots[0] = *blush;
    // The format tests in VTS_Blush work on interior codes, so the makeup code is translated once
    // here. Whether the template is usable is decided only when painting.
    e->slots[0].image.format = InteriorCode(blush->image.format);
    return VTS_OK;
}

int32_t VTS_GetBlushArea(VTS_CONTEXT e, __tag_rect* first, __tag_rect* second) {
    if (e == nullptr || first == nullptr || second == nullptr) {
        return VTS_ERR_NULL;
    }
    // The engine keeps six cheek points in a row: the first three belong to one cheek, the next
    // three to the other.
    return vtsBlushArea(e->cheek, e->cheek + 3, &e->slots[0], first, second);
}

// Checks run from cheap to costly, and no pixel changes until one of the painting paths starts.
int32_t VTS_Blush(VTS_CONTEXT e, __tag_VSVL_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) {
        return VTS_ERR_NULL;
    }
    bool any = false;
    for (int32_t v : e->blushIntensity) {
        any = any || v > 0;
    }
    // With no intensity above 0 the call succeeds at once, even without a model or an outline.
    if (!any) {
        return VTS_OK;
    }
    const VTS_TEMPLATE& t = e->slots[0];
    const uint32_t F = t.image.format;
    // A template with three planes needs a count of 3. Without a model the test is skipped, so
    // that the missing template is what gets reported.
    if (F != 0 && e->blushColorCount != static_cast<int32_t>(F & 0xF)) {
        return VTS_ERR_BLUSH_CHANNELS;
    }
    __tag_VSVL_OFFSCREEN img;
    // Only the descriptor is copied, so painting through img changes the caller's pixels.
    VTS_TransToInteriorImgFmt(&img, image);
    if (e->eyesValid) {
        // The outputs are null because the masks are read from the engine's own eyeMask entries
        // below.
        const int32_t res = VTS_GetEyeMask(e, nullptr, nullptr);
        if (res != VTS_OK) {
            return res;
        }
    }
    const VTS_POINT* c0 = e->cheek;
    const VTS_POINT* c1 = e->cheek + 3;
    const VTS_AREA_MASK* m0 = &e->eyeMask[0];
    const VTS_AREA_MASK* m1 = &e->eyeMask[1];
    if (F != 0 && !e->cheekValid) {
        // No outline yet: the cheek triangles are all zero.
        return VTS_ERR_NO_KEY_POINTS;
    }
    // Format 0 is sent here too, because vtsBlush answers it with VTS_ERR_NO_TEMPLATE.
    if (F == 0 || F == VTS_IFMT_GREY1) {
        return vtsBlush(e->mem, &img, c0, c1, m0, m1, &t, e->blushColor[0], e->blushIntensity[0]);
    }
    if ((F >> 20 & 0xF) == 1 && (F & 0xF) >= 2 && (F & 0xF) <= 4) {
        return vtsBlush_ByChannel(e->mem, &img, c0, c1, m0, m1, &t, e->blushColor, e->blushIntensity);
    }
    if ((F & 0xF) >= 2) {
        // One interleaved plane: there are no grey planes to paint channel by channel.
        return VTS_ERR_TEMPLATE_KIND;
    }
    // What remains has a low nibble of 0 or 1. Its layers are mixed into a temporary colour
    // template, which is then painted with the first intensity alone.
    __tag_VSVL_OFFSCREEN work;
    memset(&work, 0, sizeof(work));
    int32_t res = vtsImgCreate(e->mem, &work, VTS_IFMT_BGR, t.image.width, t.image.height);
    if (res == VTS_OK) {
        res = vtsMixBGRbyMultiMask(&t.image, e->blushColor, &work);
    } else if (res != VTS_ERR_NOMEM) {
        res = VTS_ERR_FORMAT;
    }
    if (res == VTS_OK) {
        // Borrows the planes of work and the model's anchors, so work may be released only after
        // painting.
        VTS_TEMPLATE colourTmpl = {work, t.points, t.count};
        res = vtsBlush_MultiColor(e->mem, &img, c0, c1, m0, m1, &colourTmpl, e->blushIntensity[0]);
    }
    vtsImgRelease(e->mem, &work);
    return res;
}

}  // extern "C"
