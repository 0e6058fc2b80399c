// Outline work image: the face's crop scaled to 400 or 800 pixels wide, packed 4:2:2, turned
// upright about the face centre.
#include "kst_work_image.h"

#include <string.h>

#include <initializer_list>

namespace kst {

namespace {

// The crop is about twice the face width, so a face 400 wide gives an 800-pixel crop halved to
// 400, while a face of 401 keeps its 800 pixels at 800.
constexpr int32_t kWideFace = 400;
constexpr int32_t kNarrowWork = 400;
constexpr int32_t kWideWork = 800;

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// x + w / 2, wrapping rather than overflowing.
int32_t Centre(int32_t x, int32_t w) {
    // KST_RotResize has already checked that its centre fits int32, so the wrap matters just for
    // other callers of the rotation functions.
    return static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(w / 2));
}

// Nearest-sample scaling: an output byte copies one source byte, with no blending. The step is in
// 1/1024 source pixels, and lastRow and lastCol are the highest indices allowed, counted from src.
void ZoomPlane(uint8_t* out, int32_t srcPitch, int32_t step, int32_t outPitch, const uint8_t* src, int32_t outWidth,
               int32_t outHeight, int32_t lastRow, int32_t lastCol) {
    for (int32_t i = 0; i < outHeight; ++i) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(SampleIndex(i, step, 10, lastRow)) * srcPitch;
        uint8_t* o = out + static_cast<ptrdiff_t>(i) * outPitch;
        int32_t j = 0;
        for (; j + 4 <= outWidth; j += 4) {
            o[j] = row[SampleIndex(j, step, 10, lastCol)];
            o[j + 1] = row[SampleIndex(j + 1, step, 10, lastCol)];
            o[j + 2] = row[SampleIndex(j + 2, step, 10, lastCol)];
            o[j + 3] = row[SampleIndex(j + 3, step, 10, lastCol)];
        }
        // Finishes widths that are not a multiple of four; a width of 10 leaves two columns for
        // this loop.
        for (; j < outWidth; ++j) o[j] = row[SampleIndex(j, step, 10, lastCol)];
    }
}

// Packed 4:2:2 rows to planes; swapped: the Y1 V Y0 U order.
void ZoomPacked(uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcPitch, int32_t step, int32_t yPitch, const uint8_t* src,
                int32_t width, int32_t height, int32_t lastRow, int32_t lastCol, bool swapped) {
    const int32_t cPitch = yPitch / 2;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(SampleIndex(i, step, 10, lastRow)) * srcPitch;
        uint8_t* yo = y + static_cast<ptrdiff_t>(i) * yPitch;
        uint8_t* uo = u + static_cast<ptrdiff_t>(i) * cPitch;
        uint8_t* vo = v + static_cast<ptrdiff_t>(i) * cPitch;
        // Works in whole groups of four, so columns past the last multiple of four are not
        // written. The work widths of 400 and 800 leave none over.
        for (int32_t j = 0; j + 4 <= width; j += 4) {
            uint8_t luma[4];
            for (int k = 0; k < 4; ++k) luma[k] = row[2 * static_cast<ptrdiff_t>(SampleIndex(j + k, step, 10, lastCol))];
            // In the swapped order the first luma byte of a pair belongs to its second pixel. Four
            // neighbouring samples therefore arrive as Y1 Y0 Y3 Y2, and k ^ 1 puts them back in
            // order.
            for (int k = 0; k < 4; ++k) yo[j + k] = swapped ? luma[k ^ 1] : luma[k];
            for (int k = 0; k < 4; k += 2) {
                // A pixel pair takes four bytes and shares one U and one V, so the sampled column
                // is halved before scaling: column 7 lies in pair 3, at byte 12.
                const uint8_t* pair = row + 4 * static_cast<ptrdiff_t>(SampleIndex(j + k, step, 10, lastCol) / 2);
                uo[(j + k) / 2] = swapped ? pair[3] : pair[1];
                vo[(j + k) / 2] = swapped ? pair[1] : pair[3];
            }
        }
    }
}

// Copies half-height chroma rows to full height: row k to 2k and 2k + 1; an odd last row repeats the
// last half row.
void DoubleRows(const uint8_t* half, uint8_t* full, int32_t width, int32_t fullRows, int32_t halfRows) {
    for (int32_t r = 0; r < fullRows; ++r) {
        // The cap covers odd heights: 5 full rows from 2 half rows take rows 0, 0, 1, 1, 1.
        const int32_t k = Min(r / 2, halfRows - 1);
        memcpy(full + static_cast<ptrdiff_t>(r) * width, half + static_cast<ptrdiff_t>(k) * width,
               static_cast<size_t>(width));
    }
}

// Owns the scratch blocks of one call and frees them in reverse order on whichever return is
// taken. There is room for eight; KST_RotResize takes seven. A failed allocation is not recorded.
struct Buffers {
    MMemMgr manager;
    void* blocks[8] = {};
    int n = 0;
    uint8_t* Take(uint32_t bytes) {
        void* p = MMemAlloc(manager, bytes);
        if (p != nullptr) blocks[n++] = p;
        return static_cast<uint8_t*>(p);
    }
    ~Buffers() {
        for (int i = n - 1; i >= 0; --i) MMemFree(manager, blocks[i]);
    }
};

// The accepted layouts: 0x501 and 0x506 are packed in one plane, 0x601 and 0x603 have three
// planes, and 0x801 to 0x803 have luma plus interleaved chroma. A new format also needs its plane
// count in PlanesPresent and a case in ConvertCrop, whose default branch assumes the interleaved
// kind.
bool KnownFormat(uint32_t f) {
    return f == 0x501 || f == 0x506 || f == 0x601 || f == 0x603 || f == 0x801 || f == 0x802 || f == 0x803;
}

// Relies on KnownFormat having passed, since a format that matches neither test counts as three
// planes. Pitches must be positive, so images stored bottom-up are refused.
bool PlanesPresent(const __tag_VSVL_OFFSCREEN* s) {
    const int planes = (s->format == 0x501 || s->format == 0x506) ? 1 : (s->format >= 0x801 ? 2 : 3);
    for (int p = 0; p < planes; ++p) {
        if (s->plane[p] == nullptr || s->pitch[p] <= 0) return false;
    }
    return true;
}

// The crop of the source in the planes y (W x H'), u and v (W/2 x H').
void ConvertCrop(const __tag_VSVL_OFFSCREEN* s, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t step,
                 int32_t W, int32_t H, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* halfU, uint8_t* halfV) {
    const int32_t cw = W / 2;
    // At least one chroma row, so that a crop one row high still has something for DoubleRows to
    // repeat.
    const int32_t halfRows = H / 2 > 0 ? H / 2 : 1;
    // The crop's right and bottom are the last pixels included, so these differences are the
    // highest sample indices, not counts.
    const int32_t lastRow = bottom - top;
    const int32_t lastCol = right - left;
    const uint8_t* p0 = s->plane[0];
    switch (s->format) {
    case 0x501:
    case 0x506: {
        // left must be even, as KST_RotResize makes it: an odd start would fall in the middle of a
        // pixel pair and mix up the chroma bytes.
        const uint8_t* src = p0 + static_cast<ptrdiff_t>(top) * s->pitch[0] + 2 * static_cast<ptrdiff_t>(left);
        ZoomPacked(y, u, v, s->pitch[0], step, W, src, W, H, lastRow, lastCol, s->format == 0x506);
        break;
    }
    case 0x601:
    case 0x603: {
        ZoomYUV422HY_kst(y, s->pitch[0], step, W, p0 + static_cast<ptrdiff_t>(top) * s->pitch[0] + left, W, H, lastRow,
                         lastCol);
        const bool half = s->format == 0x601;
        // 0x601 stores chroma at half height, 0x603 at full height. The limit is counted from the
        // crop's first chroma row: height 480 and top 100 give 240 rows, start row 50 and last
        // index 189. Rounding up keeps the final chroma row of an odd height.
        const int32_t chromaTop = half ? top / 2 : top;
        const int32_t chromaRows = half ? (s->height + 1) / 2 : s->height;
        const int32_t lastChromaRow = chromaRows - 1 - chromaTop;
        const int32_t lastChromaCol = (s->width + 1) / 2 - 1 - left / 2;
        const int32_t outRows = half ? halfRows : H;
        uint8_t* uo = half ? halfU : u;
        uint8_t* vo = half ? halfV : v;
        // The luma step also fits the chroma, because source and output are both half as wide.
        ZoomYUV422HY_kst(uo, s->pitch[1], step, cw, s->plane[1] + static_cast<ptrdiff_t>(chromaTop) * s->pitch[1] + left / 2,
                         cw, outRows, lastChromaRow, lastChromaCol);
        ZoomYUV422HY_kst(vo, s->pitch[2], step, cw, s->plane[2] + static_cast<ptrdiff_t>(chromaTop) * s->pitch[2] + left / 2,
                         cw, outRows, lastChromaRow, lastChromaCol);
        if (half) {
            DoubleRows(halfU, u, cw, H, halfRows);
            DoubleRows(halfV, v, cw, H, halfRows);
        }
        break;
    }
    default: {  // 0x801, 0x802, 0x803
        const bool full = s->format == 0x803;
        if (full) {
            ZoomYUV422HY_kst(y, s->pitch[0], step, W, p0 + static_cast<ptrdiff_t>(top) * s->pitch[0] + left, W, H,
                             lastRow, lastCol);
        } else {
            ZoomLPYIUV420Y_kst(y, s->pitch[0], step, W, p0 + static_cast<ptrdiff_t>(top) * s->pitch[0] + left, W, H,
                               lastRow, lastCol);
        }
        const int32_t chromaTop = full ? top : top / 2;
        const int32_t chromaRows = full ? s->height : (s->height + 1) / 2;
        const int32_t lastPair = (s->width + 1) / 2 - 1 - left / 2;
        // Interleaved pairs take two bytes for two pixels, so pair left / 2 begins at byte left;
        // this again needs an even left.
        const uint8_t* src = s->plane[1] + static_cast<ptrdiff_t>(chromaTop) * s->pitch[1] + left;
        const bool vFirst = s->format == 0x802;
        // 0x802 stores V before U. Swapping the output pointers lets one routine serve both
        // orders.
        uint8_t* firstOut = full ? (vFirst ? v : u) : (vFirst ? halfV : halfU);
        uint8_t* secondOut = full ? (vFirst ? u : v) : (vFirst ? halfU : halfV);
        // This routine samples with a shift of 11 where the luma uses 10, so the doubled step
        // keeps the same ratio.
        ZoomLPYIUV420UV_kst(firstOut, secondOut, 2 * step, cw, src, cw, full ? H : halfRows, s->pitch[1],
                            chromaRows - 1 - chromaTop, lastPair);
        if (!full) {
            DoubleRows(halfU, u, cw, H, halfRows);
            DoubleRows(halfV, v, cw, H, halfRows);
        }
        break;
    }
    }
}

// PntsRotateBack reads entries 0, 1, 2 and 5 of this layout, so the two have to change together.
void WriteRotation(KST_ROTATION* out, int32_t c, int32_t s, int32_t cx, int32_t cy) {
    if (out == nullptr) return;
    const int32_t m[6] = {c, s, cx, -s, c, cy};
    memcpy(out->m, m, sizeof(m));
}

// Turns scaled into work: work pixel (m, j) takes the scaled pixel source(m, j) when it lies inside
// (column 0 and row 0 count as outside).
template <typename Source>
int32_t Rotate(const KST_IMAGE* scaled, KST_IMAGE* work, int32_t c, int32_t s, int32_t cx, int32_t cy,
               KST_ROTATION* out, Source source) {
    // Returns -1 for missing images, -2 when the sizes differ, 1 for a plain copy when no rotation
    // is requested, and 0 after a turn. The cosine c and sine s are merely recorded; source does
    // the actual mapping, so both must describe the same turn.
    if (scaled == nullptr || work == nullptr || scaled->data == nullptr || work->data == nullptr) return -1;
    if (scaled->width != work->width || scaled->height != work->height || scaled->pitch != work->pitch) return -2;
    const int32_t W = scaled->width;
    const int32_t H = scaled->height;
    if (out == nullptr) {
        if (work->data != scaled->data) {
            memcpy(work->data, scaled->data, static_cast<size_t>(scaled->pitch) * static_cast<size_t>(H));
        }
        return 1;
    }
    // Work pixels without a source stay zero. The work buffer must be separate from the scaled
    // one, because this clears it before any pixel is read. The size does not change with the
    // turn, so corners of a non-square image can be lost.
    memset(work->data, 0, static_cast<size_t>(work->pitch) * static_cast<size_t>(H));
    for (int32_t j = 0; j < H; ++j) {
        uint8_t* dst = work->data + static_cast<ptrdiff_t>(j) * work->pitch;
        for (int32_t m = 0; m < W; ++m) {
            int64_t xs = 0, ys = 0;
            source(m, j, &xs, &ys);
            if (xs <= 0 || ys <= 0 || xs >= W || ys >= H) continue;
            const uint8_t* row = scaled->data + static_cast<ptrdiff_t>(ys) * scaled->pitch;
            dst[2 * m] = row[2 * xs];
            // Chroma is shared by two columns, so it is taken once, from the source pixel of the
            // even column.
            if (m % 2 == 0) {
                const uint8_t* pair = row + 4 * (xs / 2);
                dst[2 * m + 1] = pair[1];
                dst[2 * m + 3] = pair[3];
            }
        }
    }
    WriteRotation(out, c, s, cx, cy);
    return 0;
}

}  // namespace

// Serves single chroma planes as well as luma, so a change to ZoomPlane's sampling reaches both.
void ZoomYUV422HY_kst(uint8_t* out, int32_t srcPitch, int32_t step, int32_t outPitch, const uint8_t* src,
                      int32_t outWidth, int32_t outHeight, int32_t lastRow, int32_t lastCol) {
    ZoomPlane(out, srcPitch, step, outPitch, src, outWidth, outHeight, lastRow, lastCol);
}

void ZoomLPYIUV420Y_kst(uint8_t* out, int32_t srcPitch, int32_t step, int32_t outPitch, const uint8_t* src,
                        int32_t outWidth, int32_t outHeight, int32_t lastRow, int32_t lastCol) {
    ZoomPlane(out, srcPitch, step, outPitch, src, outWidth, outHeight, lastRow, lastCol);
}

// Splits byte pairs into two planes: evenOut gets the first byte and oddOut the second. Which of
// them is U is up to the caller. lastPair counts pairs, not bytes.
void ZoomLPYIUV420UV_kst(uint8_t* evenOut, uint8_t* oddOut, int32_t step, int32_t outPitch, const uint8_t* src,
                         int32_t outWidth, int32_t outHeight, int32_t srcPitch, int32_t lastRow, int32_t lastPair) {
    for (int32_t i = 0; i < outHeight; ++i) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(SampleIndex(i, step, 11, lastRow)) * srcPitch;
        uint8_t* e = evenOut + static_cast<ptrdiff_t>(i) * outPitch;
        uint8_t* o = oddOut + static_cast<ptrdiff_t>(i) * outPitch;
        for (int32_t j = 0; j < outWidth; ++j) {
            const uint8_t* pair = row + 2 * static_cast<ptrdiff_t>(SampleIndex(j, step, 11, lastPair));
            e[j] = pair[0];
            o[j] = pair[1];
        }
    }
}

void ZoomYUV_YUV422_kst(uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcPitch, int32_t step, int32_t yPitch,
                        const uint8_t* src, int32_t width, int32_t height, int32_t lastRow, int32_t lastCol) {
    ZoomPacked(y, u, v, srcPitch, step, yPitch, src, width, height, lastRow, lastCol, false);
}

// Differs from ZoomYUV_YUV422_kst just in the byte order it expects; the output planes have the
// same layout.
void ZoomYVYU2_YUV_kst(uint8_t* y, uint8_t* u, uint8_t* v, int32_t srcPitch, int32_t step, int32_t yPitch,
                       const uint8_t* src, int32_t width, int32_t height, int32_t lastRow, int32_t lastCol) {
    ZoomPacked(y, u, v, srcPitch, step, yPitch, src, width, height, lastRow, lastCol, true);
}

void ZoomYUV422_kst(uint8_t* y, int32_t srcPitch, int32_t step, const uint8_t* src, int32_t width, int32_t height,
                    int32_t lastRow, int32_t lastCol) {
    // The width is cut to a multiple of four, and output rows lie that far apart: a width of 10
    // gives rows 8 bytes apart, not 10.
    const int32_t whole = width - width % 4;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(SampleIndex(i, step, 10, lastRow)) * srcPitch;
        uint8_t* o = y + static_cast<ptrdiff_t>(i) * whole;
        for (int32_t j = 0; j < whole; ++j) o[j] = row[2 * static_cast<ptrdiff_t>(SampleIndex(j, step, 10, lastCol))];
    }
}

void ZoomYUV422HUV_kst(uint8_t* uOut, uint8_t* vOut, int32_t step, int32_t outPitch, const uint8_t* uSrc,
                       const uint8_t* vSrc, int32_t outWidth, int32_t outHeight, int32_t srcPitch, int32_t lastRow,
                       int32_t lastCol) {
    for (int32_t k = 0; k < outHeight; ++k) {
        // Samples near the middle of the output row, in 64 bits so that tall images do not
        // overflow. With step 2048, rows 0 and 1 read source rows 1 and 3. The same offset serves
        // both planes, so they must share one pitch.
        const int64_t r64 = (512 + (2 * static_cast<int64_t>(k) + 1) * step) >> 11;
        const ptrdiff_t r = static_cast<ptrdiff_t>(r64 > lastRow ? lastRow : r64) * srcPitch;
        for (int32_t j = 0; j < outWidth; ++j) {
            const int32_t c = SampleIndex(j, step, 11, lastCol);
            uOut[static_cast<ptrdiff_t>(k) * outPitch + j] = uSrc[r + c];
            vOut[static_cast<ptrdiff_t>(k) * outPitch + j] = vSrc[r + c];
        }
    }
}

// Interleaves tightly packed planes as Y0 U Y1 V, with rows 2 * width bytes apart. The last column
// of an odd width would not be written.
void YUV2YUYV422_kst(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t width,
                     int32_t height) {
    const int32_t cw = width / 2;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* yr = y + static_cast<ptrdiff_t>(i) * width;
        const uint8_t* ur = u + static_cast<ptrdiff_t>(i) * cw;
        const uint8_t* vr = v + static_cast<ptrdiff_t>(i) * cw;
        uint8_t* o = out + 2 * static_cast<ptrdiff_t>(i) * width;
        for (int32_t j = 0; j + 1 < width; j += 2) {
            o[2 * j] = yr[j];
            o[2 * j + 1] = ur[j / 2];
            o[2 * j + 2] = yr[j + 1];
            o[2 * j + 3] = vr[j / 2];
        }
    }
}

int32_t RotateImg_90_YUV422(const KST_IMAGE* scaled, KST_IMAGE* work, int32_t x, int32_t y, int32_t w, int32_t h,
                            KST_ROTATION* out) {
    // Reads the pixel at (cx + (j - cy), cy - (m - cx)). With centre (200, 150), work pixel (210,
    // 150) comes from (200, 140), the same point PntsRotateBack finds for it.
    const int32_t cx = Centre(x, w), cy = Centre(y, h);
    return Rotate(scaled, work, 0, 1, cx, cy, out, [=](int32_t m, int32_t j, int64_t* xs, int64_t* ys) {
        *xs = static_cast<int64_t>(cx) - cy + j;
        *ys = static_cast<int64_t>(cx) + cy - m;
    });
}

int32_t RotateImg_270_YUV422(const KST_IMAGE* scaled, KST_IMAGE* work, int32_t x, int32_t y, int32_t w, int32_t h,
                             KST_ROTATION* out) {
    // The opposite quarter turn: with centre (200, 150), work pixel (210, 150) comes from (200,
    // 160).
    const int32_t cx = Centre(x, w), cy = Centre(y, h);
    return Rotate(scaled, work, 0, -1, cx, cy, out, [=](int32_t m, int32_t j, int64_t* xs, int64_t* ys) {
        *xs = static_cast<int64_t>(cx) + cy - j;
        *ys = static_cast<int64_t>(cy) - cx + m;
    });
}

int32_t RotateImg_180_YUV422(const KST_IMAGE* scaled, KST_IMAGE* work, int32_t x, int32_t y, int32_t w, int32_t h,
                             KST_ROTATION* out) {
    // Mirrors both coordinates through the centre: with centre (200, 150), work pixel (210, 150)
    // comes from (190, 150).
    const int32_t cx = Centre(x, w), cy = Centre(y, h);
    return Rotate(scaled, work, -1, 0, cx, cy, out, [=](int32_t m, int32_t j, int64_t* xs, int64_t* ys) {
        *xs = 2 * static_cast<int64_t>(cx) - m;
        *ys = 2 * static_cast<int64_t>(cy) - j;
    });
}

// Takes points found in the turned work image back to the upright scaled one, using the same
// mapping the rotation used to fetch pixels. Both differences are read before anything is written,
// so in and out may be the same array.
void PntsRotateBack(const KST_POINT in[KST_POINT_COUNT], KST_POINT out[KST_POINT_COUNT], const KST_ROTATION* r) {
    if (in == nullptr || out == nullptr || r == nullptr) return;
    const int64_t c = r->m[0], s = r->m[1], cx = r->m[2], cy = r->m[5];
    for (int i = 0; i < KST_POINT_COUNT; ++i) {
        const int64_t dx = in[i].x - cx, dy = in[i].y - cy;
        out[i].x = static_cast<int32_t>(static_cast<uint32_t>(cx + c * dx + s * dy));
        out[i].y = static_cast<int32_t>(static_cast<uint32_t>(cy - s * dx + c * dy));
    }
}

}  // namespace kst

// Crops around the face, scales through separate planes, packs the result and turns it. The scaled
// copy is kept apart because the turn reads it while writing work. Errors up to the allocations
// leave the outputs untouched; an unknown orientation is reported after work, face and crop are
// filled, with rotation unset. Crop holds the origin, source width and work width, so source x is
// about left + workX * e / W.
extern "C" int32_t KST_RotResize(MMemMgr manager, const __tag_VSVL_OFFSCREEN* source, KST_IMAGE* work,
                                 uint32_t workBytes, int32_t orientation, int32_t x, int32_t y, int32_t w, int32_t h,
                                 KST_RECT* face, KST_ROTATION* rotation, KST_CROP* crop) {
    using namespace kst;
    if (source == nullptr || work == nullptr || work->data == nullptr || face == nullptr || rotation == nullptr ||
        crop == nullptr) {
        return KST_ERR_NULL;
    }
    if (!KnownFormat(source->format)) return KST_ERR_FORMAT;
    if (!PlanesPresent(source) || source->width <= 0 || source->height <= 0 || w <= 0) return KST_ERR_CROP;

    // A square of twice the face width, half a face width above and left of the face.
    const int64_t wc = w & ~1;
    const int64_t half = wc / 2;
    // Rounds down to an even column so that packed and interleaved chroma start on a whole pair. A
    // face at x = 301, y = 220 with w = 201 gives wc = 200, left = 200, top = 120, right = 600 and
    // bottom = 520.
    int64_t left = (static_cast<int64_t>(x) - half) & ~static_cast<int64_t>(1);
    int64_t top = static_cast<int64_t>(y) - half;
    int64_t right = left + 2 * wc;
    int64_t bottom = top + 2 * wc;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    // The limits are the last valid indices, which ConvertCrop relies on for its sample limits.
    if (right > source->width - 1) right = source->width - 1;
    if (bottom > source->height - 1) bottom = source->height - 1;
    const int64_t e = right - left;
    const int64_t f = bottom - top;
    // Catches a face whose crop lies outside the frame, and a width of 1, which rounds down to an
    // empty crop.
    if (e <= 0 || f <= 0) return KST_ERR_CROP;

    const int32_t W = w > kWideFace ? kWideWork : kNarrowWork;
    // Keeps the crop's proportions after clamping: e = 400 and f = 300 at W = 400 give H = 300.
    const int64_t H = (W * f) / e;
    // Source pixels per work pixel in 1/1024 units: 800 crop pixels into 400 give 2048.
    const int64_t step = (e * 1024) / W;
    const uint64_t bytes = 2u * static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
    // A very flat crop can round to no rows at all: f = 1 and e = 800 at W = 400 give H = 0. The
    // byte count must also fit the caller's buffer.
    if (H <= 0 || step <= 0 || bytes > workBytes || bytes > UINT32_MAX / 2) return KST_ERR_CROP;
    const int32_t Hs = static_cast<int32_t>(H);
    // The face rectangle in work pixels, and its centre, must be int32 values: a face reaching
    // millions of crop widths past the frame has none.
    const int64_t box[4] = {((x - left) * W) / e, ((y - top) * W) / e, (static_cast<int64_t>(w) * W) / e,
                            (static_cast<int64_t>(h) * W) / e};
    for (int64_t v : {box[0], box[1], box[2], box[3], box[0] + box[2] / 2, box[1] + box[3] / 2}) {
        if (v < INT32_MIN || v > INT32_MAX) return KST_ERR_CROP;
    }

    Buffers buf{manager};
    KST_IMAGE* scaled = reinterpret_cast<KST_IMAGE*>(buf.Take(sizeof(KST_IMAGE)));
    if (scaled == nullptr) return KST_ERR_NOMEM;
    const uint32_t planeBytes = static_cast<uint32_t>(W) * static_cast<uint32_t>(Hs);
    uint8_t* packed = buf.Take(static_cast<uint32_t>(bytes));
    // Each allocation depends on the one before, so a failure carries through and testing halfV
    // covers the whole chain.
    uint8_t* yPlane = packed != nullptr ? buf.Take(planeBytes) : nullptr;
    uint8_t* uPlane = yPlane != nullptr ? buf.Take(planeBytes / 2 + 1) : nullptr;
    uint8_t* vPlane = uPlane != nullptr ? buf.Take(planeBytes / 2 + 1) : nullptr;
    const uint32_t halfBytes = static_cast<uint32_t>(W / 2) * static_cast<uint32_t>(Hs / 2 > 0 ? Hs / 2 : 1);
    uint8_t* halfU = vPlane != nullptr ? buf.Take(halfBytes) : nullptr;
    uint8_t* halfV = halfU != nullptr ? buf.Take(halfBytes) : nullptr;
    if (halfV == nullptr) return KST_ERR_NOMEM;

    ConvertCrop(source, static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                static_cast<int32_t>(bottom), static_cast<int32_t>(step), W, Hs, yPlane, uPlane, vPlane, halfU, halfV);
    YUV2YUYV422_kst(yPlane, uPlane, vPlane, packed, W, Hs);
    *scaled = {0x501, packed, W, Hs, 2 * W};

    // This is the rectangle before the turn. The turn goes about its centre, so that centre stays
    // in place in the work image.
    face->x = static_cast<int32_t>(box[0]);
    face->y = static_cast<int32_t>(box[1]);
    face->w = static_cast<int32_t>(box[2]);
    face->h = static_cast<int32_t>(box[3]);

    // For the upright case this copy is the final image. The size and pitch must be set before the
    // switch, because the rotation compares them with the scaled image.
    memcpy(work->data, packed, static_cast<size_t>(bytes));
    work->format = 0x501;
    work->width = W;
    work->height = Hs;
    work->pitch = 2 * W;

    int32_t result = KST_OK;
    switch (orientation) {
    // No turn is stored as cosine 1 and sine 0, so PntsRotateBack returns the points unchanged and
    // callers need no special case.
    case PX_ORIENT_UP: WriteRotation(rotation, 1, 0, face->x + face->w / 2, face->y + face->h / 2); break;
    case PX_ORIENT_90: RotateImg_90_YUV422(scaled, work, face->x, face->y, face->w, face->h, rotation); break;
    case PX_ORIENT_270: RotateImg_270_YUV422(scaled, work, face->x, face->y, face->w, face->h, rotation); break;
    case PX_ORIENT_180: RotateImg_180_YUV422(scaled, work, face->x, face->y, face->w, face->h, rotation); break;
    default: result = KST_ERR_ORIENTATION; break;
    }
    *crop = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(e), W};
    return result;
}
