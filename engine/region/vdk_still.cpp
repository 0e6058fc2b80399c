// Still-image face region: prior shapes from the points, the full graph cut over the crop,
// smoothing, the region filter, hole filling and, for pixel pairs, the forehead refinement.
#include <cstring>

#include "vdk_internal.h"

using vdk::Alloc;
using vdk::Clamp;
using vdk::Free;

namespace {

// Builds the face mask of a still image, one face after another. VDK_Image_Dravik checks the input
// and prepares the output, then StillFace crops and scales the image around each face, moves its
// points into crop coordinates and pastes the finished crop mask back. In between, Facematting_Img
// passes a single mask `o` through initial region, prior shapes, graph cut, smoothing, region
// filter and hole filling, each step overwriting the last, so their order matters. YUYV crops then
// go through Forehead, the other formats through a plain closing.
inline uint8_t& At(const VDK_RAWIMG* m, int32_t x, int32_t y) { return m->rows[y][x * m->channels]; }
inline int32_t ISqrt(int64_t dx, int64_t dy) {
    // The sum is formed in 64 bits and capped, because LSQRT takes a 32-bit argument.
    const int64_t s = dx * dx + dy * dy;
    return LSQRT(static_cast<uint32_t>(s > 0xFFFFFFFFll ? 0xFFFFFFFFll : s));
}
inline float Dist(PexPoint a, PexPoint b) {
    const float dx = static_cast<float>(a.x - b.x), dy = static_cast<float>(a.y - b.y);
    return FSQRT(dx * dx + dy * dy);
}

bool Supported(int32_t f) {
    return f == VDK_FMT_BGR888 || f == VDK_FMT_YUYV || f == VDK_FMT_NV21 || f == VDK_FMT_NV12;
}

// Forehead refinement of pixel-pair crops: inside a half disc on the forehead side, pixels take the
// foreground histogram's likelihood of their colour.
int32_t Forehead(MMemMgr memory, const VDK_IMAGE* crop, const VDK_FACEREC* f, VDK_RAWIMG* o) {
    const int32_t w = f->right - f->left, h = f->bottom - f->top, roll = f->roll;
    // With points of a count other than 16 or 95 these stay 0, the rectangle is empty and no pixel
    // is re-scored.
    int32_t cx = 0, cy = 0, r = 0;
    if (f->points == nullptr) {
        // Without points the disc comes from the box alone: 100 x 120 gives a radius of about 48.
        // The centre lies 0.4 of the way in from the forehead side, which is the top when upright,
        // the left near roll 90, the bottom near 180 and the right near 270.
        r = vdk::TruncClamp((w + h) * 0.22, 0, 1 << 20);
        if (roll >= 45 && roll <= 134) {
            cx = f->left + vdk::TruncClamp(0.4 * w, -(1 << 20), 1 << 20);
            cy = (f->top + f->bottom) / 2;
        } else if (roll >= 135 && roll <= 224) {
            cx = (f->left + f->right) / 2;
            cy = f->bottom - vdk::TruncClamp(0.4 * h, -(1 << 20), 1 << 20);
        } else if (roll >= 225 && roll <= 315) {
            cx = f->right - vdk::TruncClamp(0.4 * w, -(1 << 20), 1 << 20);
            cy = (f->top + f->bottom) / 2;
        } else {
            cx = (f->left + f->right) / 2;
            cy = f->top + vdk::TruncClamp(0.4 * h, -(1 << 20), 1 << 20);
        }
    } else if (f->pointCount == 95 || f->pointCount == 16) {
        const PexPoint* p = f->points;
        // The centre is the mean of four points, picked by layout. For 16 points they are the same
        // four that GetPriorCircle averages into m1.
        const int a[4] = {f->pointCount == 95 ? 39 : 0, f->pointCount == 95 ? 45 : 3, f->pointCount == 95 ? 51 : 4,
                          f->pointCount == 95 ? 57 : 7};
        cx = (p[a[0]].x + p[a[1]].x + p[a[2]].x + p[a[3]].x) / 4;
        cy = (p[a[0]].y + p[a[1]].y + p[a[2]].y + p[a[3]].y) / 4;
        r = f->pointCount == 95 ? vdk::TruncClamp(0.6 * Dist(p[0], p[18]), 0, 1 << 20)
                                : vdk::TruncClamp(0.65 * Dist(p[12], p[13]), 0, 1 << 20);
    }
    // The full square around the disc is cut to its forehead half. Rolls more than about 15
    // degrees from a quarter turn leave here with `o` unchanged, without even the closing.
    int32_t x0 = cx - r, x1 = cx + r, y0 = cy - r, y1 = cy + r;
    if (roll < 15 || roll > 345) y1 = cy;
    else if (roll >= 76 && roll <= 104) x1 = cx;
    else if (roll >= 166 && roll <= 194) y0 = cy;
    else if (roll >= 256 && roll <= 284) x0 = cx;
    else return 0;
    // Keeps the loops inside the crop; a disc wholly outside it collapses to an empty range.
    x0 = Clamp(x0, 0, crop->width - 1);
    x1 = Clamp(x1, 0, crop->width - 1);
    y0 = Clamp(y0, 0, crop->height - 1);
    y1 = Clamp(y1, 0, crop->height - 1);
    VDK_RAWIMG* disc = vfvideomskd_CreateImg(memory, crop->width, crop->height, 8, 1);
    // The bin counts must match the index computed below: 8 x 16 x 16.
    VDK_COLORHIST fg{{8, 16, 16}, 0, nullptr}, bg{{8, 16, 16}, 0, nullptr};
    auto finish = [&](int32_t st) {
        vfvideomskd_ReleaseImg(memory, &disc);
        vfvideomskd_HistRelease(memory, &fg);
        vfvideomskd_HistRelease(memory, &bg);
        return st;
    };
    if (disc == nullptr) return finish(VDK_ERR_NOMEM);
    // The radius may reach 2^20, whose square does not fit in 32 bits.
    const int64_t r2 = static_cast<int64_t>(r) * r;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            if (static_cast<int64_t>(x - cx) * (x - cx) + static_cast<int64_t>(y - cy) * (y - cy) <= r2) At(disc, x, y) = 255;
    int32_t st = vfvideomskd_HistCreate(memory, &fg);
    if (st == 0) st = vfvideomskd_HistCreate(memory, &bg);
    if (st == 0) st = vfvideomskd_Hist_YUYV_TriLinear(crop, o, 255, 0, &fg, &bg);
    if (st != 0) return finish(st);
    // After the tri-linear fill, total holds the peak bin. A zero peak means no foreground colour
    // to compare with, and the guard also prevents a division by zero.
    const int64_t peak = fg.total;
    if (peak != 0) {
        // Four bytes hold two pixels with shared chroma, so the start is rounded down to an even
        // column: x0 = 7 starts at 6. The disc test then rejects column 6.
        const int32_t first = 2 * (x0 / 2);
        const int32_t pairs = (x1 - first) / 2;
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* row = crop->plane[0] + static_cast<ptrdiff_t>(y) * crop->pitch[0];
            for (int32_t k = 0; k < pairs; ++k) {
                const int32_t x = first + 2 * k;
                const uint8_t* p = row + (x / 2) * 4;
                for (int e = 0; e < 2; ++e) {
                    // Pixels already set by the earlier steps are never lowered.
                    if (At(disc, x + e, y) != 255 || At(o, x + e, y) == 255) continue;
                    // First component 200 with chroma 120 and 150 gives 6 * 256 + 7 * 16 + 9 =
                    // 1657.
                    const int32_t b = (p[2 * e] >> 5) * 256 + (p[1] >> 4) * 16 + (p[3] >> 4);
                    // Scales against the peak: a bin of 30 with a peak of 60 gives 127. From here
                    // on the mask can hold values between 0 and 255.
                    const int64_t v = static_cast<int64_t>(fg.bins[b]) * 255 / peak;
                    At(o, x + e, y) = static_cast<uint8_t>(v < 255 ? (v < 0 ? 0 : v) : 255);
                }
            }
        }
    }
    return finish(vfvideomskd_CloseOperation3(memory, o, 1));
}

// Adds one face to output. The crop, its mask and the point copy belong to this call and are
// released by finish on each exit.
int32_t StillFace(MMemMgr memory, const VDK_IMAGE* image, const VDK_FACEINFO* faces, int32_t i, VDK_MASK* output) {
    const __tag_rect& rect = faces->rects[i];
    const int32_t roll = faces->rolls[i];
    const VDK_POINTSET* ps = faces->pointSets != nullptr ? &faces->pointSets[i] : nullptr;
    const int32_t count = ps != nullptr && ps->points != nullptr ? ps->count : 0;
    PexPoint* pts = nullptr;
    VDK_IMAGE crop{};
    VDK_RAWIMG* o = nullptr;
    auto finish = [&](int32_t st) {
        vfvideomskd_ImgRelease(memory, &crop);
        vfvideomskd_ReleaseImg(memory, &o);
        Free(memory, pts);
        return st;
    };
    if (count > 0) {
        // The points are rescaled in place below, so a private copy is taken and `faces` stays in
        // image coordinates.
        pts = static_cast<PexPoint*>(Alloc(memory, sizeof(PexPoint) * static_cast<size_t>(count)));
        if (pts == nullptr) return finish(VDK_ERR_NOMEM);
        std::memcpy(pts, ps->points, sizeof(PexPoint) * static_cast<size_t>(count));
    }
    int32_t size = 0;
    // Must run before the points are moved into the crop, since rect is in image coordinates too.
    int32_t st = vfvideomskd_GetFaceSize(&rect, pts, count, roll, &size);
    if (st != 0) return finish(st);
    if (size <= 0) return finish(0);  // degenerate points: the face is skipped
    __tag_rect cr;
    vfvideomskd_GetCropRect(&rect, roll, image->width, image->height, 15, &cr);
    const float q = static_cast<float>(image->width) / static_cast<float>(output->width);
    float z = 1.0f;
    vfvideomskd_GetZoomScale(&cr, size, roll, q, &z);
    if ((st = vfvideomskd_CropZoomImage(memory, image, z, &cr, &crop)) != 0) return finish(st);
    o = vfvideomskd_CreateImg(memory, crop.width, crop.height, 8, 1);
    if (o == nullptr) return finish(VDK_ERR_NOMEM);
    // z counts image pixels per crop pixel: 301 with origin 100 and z = 2 gives 100.5, cut to 100.
    // Results may fall outside the crop, which is why ClampFaceRec follows.
    auto toCrop = [z](int32_t v, int32_t origin) {
        return vdk::TruncClamp(static_cast<float>(v - origin) / z, -(1 << 28), 1 << 28);
    };
    for (int32_t k = 0; k < count; ++k) {
        // Unlike the box edges, points are rounded by the added 0.5 and clamped at once, so later
        // steps get coordinates inside the crop.
        pts[k].x = Clamp(vdk::TruncClamp(static_cast<double>(static_cast<float>(pts[k].x - cr.left) / z) + 0.5, -(1 << 28), 1 << 28), 0, crop.width - 1);
        pts[k].y = Clamp(vdk::TruncClamp(static_cast<double>(static_cast<float>(pts[k].y - cr.top) / z) + 0.5, -(1 << 28), 1 << 28), 0, crop.height - 1);
    }
    // The record borrows pts, so pts must live until the matting call returns.
    VDK_FACEREC face = {toCrop(rect.left, cr.left), toCrop(rect.top, cr.top), toCrop(rect.right, cr.left),
                        toCrop(rect.bottom, cr.top), roll, count, pts};
    vfvideomskd_ClampFaceRec(&face, crop.width, crop.height);
    if ((st = vfvideomskd_Facematting_Img(memory, &crop, &face, o)) != 0) return finish(st);
    // Output may be smaller than the image: widths 1280 and 320 give m = 4, and a crop edge at 200
    // lands at 50. The width ratio serves both axes.
    const float m = static_cast<float>(image->width) / static_cast<float>(output->width);
    if (!(m > 0.0f)) return finish(VDK_ERR_SIZE);
    const __tag_rect pr = {vdk::TruncClamp(cr.left / m, -(1 << 28), 1 << 28), vdk::TruncClamp(cr.top / m, -(1 << 28), 1 << 28),
                           vdk::TruncClamp(cr.right / m, -(1 << 28), 1 << 28), vdk::TruncClamp(cr.bottom / m, -(1 << 28), 1 << 28)};
    return finish(vfvideomskd_PasteFaceMask(o, &pr, output));
}

}  // namespace

extern "C" {

// Derives three points for FillEllipse from the 16-point layout: e[0] and e[2] extend the line
// through p[12] and p[13] at both ends, e[1] lies beyond p[14]. It reads up to p[15], so a shorter
// array is not allowed.
int32_t vfvideomskd_GetPriorEllipse(const PexPoint* p, PexPoint* e, int32_t w, int32_t h) {
    if (p == nullptr || e == nullptr) {
        return VDK_ERR_NULL;
    }
    const float dx = static_cast<float>(p[12].x - p[13].x), dy = static_cast<float>(p[12].y - p[13].y);
    const int32_t t = ISqrt(p[15].x - p[12].x, p[15].y - p[12].y), u = ISqrt(p[15].x - p[13].x, p[15].y - p[13].y);
    // Compares the distances from p[15] to both ends, which shifts the extension when the face is
    // turned sideways. The added 1 prevents a division by zero.
    const float v = static_cast<float>(t + 1) / static_cast<float>(u + 1);
    const float ax = 0.28f * dx, ay = 0.28f * dy;
    // Moves both ends by the offset between the midpoint of p[0] and p[7] and that of p[12] and
    // p[13].
    const int32_t sx = (p[0].x + p[7].x) / 2 - (p[12].x + p[13].x) / 2;
    const int32_t sy = (p[0].y + p[7].y) / 2 - (p[12].y + p[13].y) / 2;
    // The upper bound falls back to 0 for an empty size, so the clamp range is never inverted.
    auto fix = [w, h](float x, float y) {
        return PexPoint{Clamp(vdk::TruncClamp(x, -(1 << 28), 1 << 28), 0, w - 1 < 0 ? 0 : w - 1),
                        Clamp(vdk::TruncClamp(y, -(1 << 28), 1 << 28), 0, h - 1 < 0 ? 0 : h - 1)};
    };
    // With p[12].x 20, p[13].x 120 and v = 0.5, ax is -28, so the ends go to 6 and 176 before the
    // shift: the side nearer p[15] grows less.
    e[0] = fix(static_cast<float>(sx) + (static_cast<float>(p[12].x) + ax * v), static_cast<float>(sy) + (static_cast<float>(p[12].y) + ay * v));
    e[2] = fix(static_cast<float>(sx) + (static_cast<float>(p[13].x) - ax / v), static_cast<float>(sy) + (static_cast<float>(p[13].y) - ay / v));
    // Extends the step from p[15] to p[14] by 30 percent: y values 100 and 150 give 165.
    e[1] = fix(static_cast<float>(p[14].x) + 0.3f * static_cast<float>(p[14].x - p[15].x),
               static_cast<float>(p[14].y) + 0.3f * static_cast<float>(p[14].y - p[15].y));
    return 0;
}

// Places a circle of fixed radius 128 on the far side of m2 as seen from m1, so that its edge
// passes close to m2.
int32_t vfvideomskd_GetPriorCircle(const PexPoint* p, PexPoint* c, int32_t* radius) {
    if (p == nullptr || c == nullptr || radius == nullptr) {
        return VDK_ERR_NULL;
    }
    const PexPoint m1 = {(p[0].x + p[3].x + p[4].x + p[7].x) / 4, (p[0].y + p[3].y + p[4].y + p[7].y) / 4};
    const PexPoint m2 = {(p[8].x + p[9].x + p[10].x + p[11].x) / 4, (p[8].y + p[9].y + p[10].y + p[11].y) / 4};
    // The added 1 covers coinciding means, where the centre becomes m2. With m1.y 60 and m2.y 159
    // on one column, e is 100 and the centre y is 159 + 126 = 285, so the edge is at 157.
    const int32_t e = ISqrt(m1.x - m2.x, m1.y - m2.y) + 1;
    *c = {m2.x + (m2.x - m1.x) * 128 / e, m2.y + (m2.y - m1.y) * 128 / e};
    *radius = 128;
    return 0;
}

// Fills `o`, which must have the size of the crop, with the face mask. Points count only in sets
// of 16 or 95; otherwise the whole crop gets the prior value 128.
int32_t vfvideomskd_Facematting_Img(MMemMgr memory, const VDK_IMAGE* crop, const VDK_FACEREC* face, VDK_RAWIMG* o) {
    if (crop == nullptr || face == nullptr || o == nullptr || o->data == nullptr) {
        return VDK_ERR_NULL;
    }
    std::memset(o->data, 0, static_cast<size_t>(o->imageSize));
    VDK_RAWIMG* work = vfvideomskd_CreateImg(memory, o->width, o->height, 32, 1);
    VDK_RAWIMG* prior = vfvideomskd_CreateImg(memory, o->width, o->height, 8, 1);
    PexPoint* p16 = nullptr;
    VDK_IMAGE yuv{};
    auto finish = [&](int32_t st) {
        vfvideomskd_ReleaseImg(memory, &work);
        vfvideomskd_ReleaseImg(memory, &prior);
        vfvideomskd_ImgRelease(memory, &yuv);
        Free(memory, p16);
        return st;
    };
    if (work == nullptr || prior == nullptr) return finish(VDK_ERR_NOMEM);
    const bool has16 = face->points != nullptr && face->pointCount == 16;
    const bool has95 = face->points != nullptr && face->pointCount == 95;
    if (has16 || has95) {
        const PexPoint* p = face->points;
        // The prior shapes index the 16-point layout, so 95 points are reduced first. `face` keeps
        // its own points for the later steps.
        if (has95) {
            p16 = static_cast<PexPoint*>(Alloc(memory, sizeof(PexPoint) * 16));
            if (p16 == nullptr) return finish(VDK_ERR_NOMEM);
            vfvideomskd_Trans95ptsTo16pts(face->points, p16, o->width, o->height);
            p = p16;
        }
        PexPoint ellipse[3], centre;
        int32_t radius = 0;
        vfvideomskd_GetPriorEllipse(p, ellipse, o->width, o->height);
        vfvideomskd_FillEllipse(prior, ellipse, 128);
        vfvideomskd_GetPriorCircle(p, &centre, &radius);
        vfvideomskd_FillCircle(prior, centre.x, centre.y, radius, 128);
    } else {
        std::memset(prior->data, 128, static_cast<size_t>(prior->imageSize));
    }
    int32_t st;
    if (crop->format == VDK_FMT_BGR888) {
        // The converted copy feeds only Init_Face_Rgn; the graph cut below reads the original
        // crop.
        if ((st = vfvideomskd_ImgCreate(memory, &yuv, VDK_FMT_YUV, crop->width, crop->height)) != 0) return finish(st);
        vfvideomskd_ImgTrans(crop, &yuv);
        st = vfvideomskd_Init_Face_Rgn(memory, &yuv, face, o);
        // finish passes yuv to ImgRelease again, so that call must accept an image already
        // released.
        vfvideomskd_ImgRelease(memory, &yuv);
    } else {
        st = vfvideomskd_Init_Face_Rgn(memory, crop, face, o);
    }
    if (st != 0) return finish(st);
    // Pixels found by Init_Face_Rgn keep 255 and the rest take the prior, so the graph cut starts
    // from 255, 128 and 0.
    for (int32_t y = 0; y < o->height; ++y)
        for (int32_t x = 0; x < o->width; ++x)
            if (At(o, x, y) != 255) At(o, x, y) = At(prior, x, y);
    const __tag_rect rect = {face->left, face->top, face->right, face->bottom};
    if ((st = vfvideomskd_Grabcuts_Img(memory, crop, o, &rect, o)) != 0) return finish(st);
    if ((st = vfvideomskd_SmoothBinaryImg(memory, o, 2, 1, 100, 130)) != 0) return finish(st);
    // Selects which points guide the line eraser, so it must agree with the layout of
    // face->points, not with p16.
    const int32_t layout = has16 ? 1 : (has95 ? 2 : 0);
    if ((st = vfvideomskd_Region_Filter(memory, o, 1, layout, face)) != 0) return finish(st);
    // Hole filling works on 32-bit pixels, hence the round trip through work.
    vfvideomskd_U1to_I32(o, work);
    if ((st = vfvideomskd_Region_Filling(memory, work, 0)) != 0) return finish(st);
    vfvideomskd_I32to_U1(work, o);
    // Forehead does its own closing at the end, so none is added here.
    if (crop->format == VDK_FMT_YUYV) {
        return finish(Forehead(memory, crop, face, o));
    }
    return finish(vfvideomskd_CloseOperation3(memory, o, 1));
}

// Stops at the first face that fails and returns its status; faces pasted before it remain in
// output.
int32_t VDK_Image_Dravik(VDK_CONTEXT* ctx, const VDK_IMAGE* image, const VDK_FACEINFO* faces, VDK_MASK* output) {
    if (ctx == nullptr || image == nullptr || faces == nullptr || faces->rects == nullptr || output == nullptr) {
        return VDK_ERR_NULL;
    }
    if (faces->count < 1) {
        return VDK_ERR_NO_FACE;
    }
    if (!Supported(image->format)) {
        return VDK_ERR_FORMAT;
    }
    // The formats from VDK_FMT_NV21 upward that pass the check above keep chroma in a second
    // plane.
    if (image->plane[0] == nullptr || (image->format >= VDK_FMT_NV21 && image->plane[1] == nullptr)) {
        return VDK_ERR_NULL;
    }
    int32_t st = vdk::PrepareOutput(ctx, image, faces, output, false);
    if (st != 0) {
        return st;
    }
    // FaceinfoAdjust changes the records, so it works on a copy and the caller's data stays as
    // given.
    VDK_FACEINFO own{};
    st = vfvideomskd_FaceinfoCpy(ctx->memory, faces, &own);
    if (st == 0) st = vfvideomskd_FaceinfoAdjust(&own, image->width, image->height);
    // Must be set before the loop, as the context requires it before every graph cut.
    ctx->foreground = 1;
    for (int32_t i = 0; i < own.count && st == 0; ++i) {
        st = StillFace(ctx->memory, image, &own, i, output);
    }
    // Reached with any status, so the copy is released after a failure too.
    vfvideomskd_FaceinfoRelease(ctx->memory, &own);
    return st;
}

}  // extern "C"
