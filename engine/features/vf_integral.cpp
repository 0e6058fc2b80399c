// Threshold, rectangle copy and the integral images of both toolkit copies.
#include <string.h>

#include "vmjb_filters.h"

namespace pexlin_features {

namespace {

// Builds summed-area tables of 8-bit images, and also holds a byte threshold and a rectangle crop.
// Both integral entry points check their arguments and end in IntegralRows: one goes through VfMat
// views and a raw-pointer function, the other straight from VfImage headers. A table has one more
// row and column than its source, with row 0 and column 0 zero, so four reads give any rectangle's
// sum without a border case. Entries go through StoreS32 and LoadS32, whose memcpy needs no
// alignment. Refused input returns early and leaves the tables untouched.
void StoreS32(uint8_t* p, int32_t v) { memcpy(p, &v, sizeof(v)); }
int32_t LoadS32(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Integral over byte rows; sums wrap in 32 bits.
void IntegralRows(const uint8_t* src, int32_t srcStep, uint8_t* sum, int32_t sumStep, uint8_t* sq, int32_t sqStep,
                  int32_t width, int32_t height) {
    memset(sum, 0, static_cast<size_t>(width + 1) * 4);
    if (sq != nullptr) {
        memset(sq, 0, static_cast<size_t>(width + 1) * 4);
    }
    // Source row y fills table row y + 1, each entry being the one above plus the running sum of
    // this row. Source rows {1, 2} and {3, 4} give 0 1 3 and then 0 4 10.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
        uint8_t* above = sum + static_cast<ptrdiff_t>(y) * sumStep;
        uint8_t* row = above + sumStep;
        StoreS32(row, 0);
        // Unsigned, so overflow wraps in a defined way. Differences of wrapped entries still give
        // the right rectangle sum as long as that sum itself fits.
        uint32_t run = 0;
        for (int32_t x = 0; x < width; ++x) {
            run += s[x];
            StoreS32(row + 4 * (x + 1), static_cast<int32_t>(static_cast<uint32_t>(LoadS32(above + 4 * (x + 1))) + run));
        }
        if (sq != nullptr) {
            uint8_t* sqAbove = sq + static_cast<ptrdiff_t>(y) * sqStep;
            uint8_t* sqRow = sqAbove + sqStep;
            StoreS32(sqRow, 0);
            uint32_t sqRun = 0;
            for (int32_t x = 0; x < width; ++x) {
                sqRun += static_cast<uint32_t>(ivmjb_vf8x32fSqrTab[s[x]]);
                StoreS32(sqRow + 4 * (x + 1),
                         static_cast<int32_t>(static_cast<uint32_t>(LoadS32(sqAbove + 4 * (x + 1))) + sqRun));
            }
        }
    }
}

bool IsImage(const void* p, const VfImage** image) {
    if (p == nullptr) {
        return false;
    }
    // The first four bytes are read as the header size before anything else is, so p must point to
    // at least four readable bytes. A matrix header fails here.
    int32_t first = 0;
    memcpy(&first, p, sizeof(first));
    if (first != kVfImageHeaderSize) {
        return false;
    }
    *image = static_cast<const VfImage*>(p);
    return (*image)->data != nullptr;
}

}  // namespace

// Entry i is i * i, up to 65025 for 255. The macros expand to 4, 16 and 64 entries, so four uses
// fill all 256 and a byte can index the table without a range check.
const int32_t ivmjb_vf8x32fSqrTab[256] = {
#define PEXLIN_SQ4(i) (i) * (i), ((i) + 1) * ((i) + 1), ((i) + 2) * ((i) + 2), ((i) + 3) * ((i) + 3)
#define PEXLIN_SQ16(i) PEXLIN_SQ4(i), PEXLIN_SQ4((i) + 4), PEXLIN_SQ4((i) + 8), PEXLIN_SQ4((i) + 12)
#define PEXLIN_SQ64(i) PEXLIN_SQ16(i), PEXLIN_SQ16((i) + 16), PEXLIN_SQ16((i) + 32), PEXLIN_SQ16((i) + 48)
    PEXLIN_SQ64(0), PEXLIN_SQ64(64), PEXLIN_SQ64(128), PEXLIN_SQ64(192)
#undef PEXLIN_SQ64
#undef PEXLIN_SQ16
#undef PEXLIN_SQ4
};

// Returns src on every path, so the result does not tell whether anything was written.
const VfImage* vfThreshold(const VfImage* src, VfImage* dst, int32_t thr, int32_t maxval) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) {
        return src;
    }
    // Over the source's size, as far as the destination holds it.
    const int32_t rows = src->height < dst->height ? src->height : dst->height;
    // Rows are compared in samples, not pixels: 10 pixels of 3 channels against 20 of 1 channel
    // gives min(30, 20) = 20 bytes per row.
    const int32_t bytesSrc = src->width * src->channels;
    const int32_t bytesDst = dst->width * dst->channels;
    const int32_t cols = bytesSrc < bytesDst ? bytesSrc : bytesDst;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s = src->data + static_cast<ptrdiff_t>(y) * src->widthStep;
        uint8_t* d = dst->data + static_cast<ptrdiff_t>(y) * dst->widthStep;
        for (int32_t x = 0; x < cols; ++x) {
            // For thr from 0 to 255 the difference lies in -255..255, so the shift leaves -1 when
            // the sample is above thr and 0 otherwise. With thr 100, a sample of 101 gives maxval
            // and 100 gives 0.
            d[x] = static_cast<uint8_t>(maxval & ((thr - static_cast<int32_t>(s[x])) >> 8));
        }
    }
    return src;
}

VfImage* JORVATH_vfGetImageROI(const VfImage* src, const int32_t rect[4], VfMemManager* arena) {
    if (src == nullptr || rect == nullptr || src->data == nullptr) {
        return nullptr;
    }
    const int32_t x0 = rect[0];
    const int32_t y0 = rect[1];
    const int32_t x1 = rect[2];
    const int32_t y1 = rect[3];
    // Both corners are inclusive, so x1 == x0 is a valid one-pixel width. The rectangle {2, 3, 5,
    // 3} yields a 4 by 1 image.
    if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= src->width || y1 >= src->height) {
        return nullptr;
    }
    VfImage* out = vfCreateImage(x1 - x0 + 1, y1 - y0 + 1, src->depth, src->channels, arena);
    if (out == nullptr) {
        return nullptr;
    }
    // The low eight bits of depth count the bits per channel; masking drops the flags above them.
    // Three channels of 32 bits give 12 bytes.
    const int32_t pixel = src->channels * static_cast<int32_t>((src->depth & 0xffu) / 8);
    for (int32_t y = y0; y <= y1; ++y) {
        memcpy(out->data + static_cast<ptrdiff_t>(y - y0) * out->widthStep,
               src->data + static_cast<ptrdiff_t>(y) * src->widthStep + static_cast<ptrdiff_t>(x0) * pixel,
               static_cast<size_t>(out->width) * pixel);
    }
    return out;
}

void ivfIntegralImage_8u32s_C1R(const uint8_t* src, int32_t srcStep, int32_t* sum, int32_t sumStep, int32_t* sqsum,
                                int32_t sqsumStep, int32_t width, int32_t height) {
    if (src == nullptr || sum == nullptr || width <= 0 || height <= 0) {
        return;
    }
    // Table steps are in bytes and are rounded down to a multiple of 4, so 27 becomes 24. The
    // source step is used as given.
    IntegralRows(src, srcStep, reinterpret_cast<uint8_t*>(sum), sumStep & ~3, reinterpret_cast<uint8_t*>(sqsum),
                 sqsumStep & ~3, width, height);
}

void vfIntegral(const void* src, void* sum, void* sqsum) {
    VfMat sh;
    VfMat uh;
    VfMat qh;
    const VfMat* s = vfGetMat(src, &sh, nullptr);
    VfMat* u = vfGetMat(sum, &uh, nullptr);
    VfMat* q = sqsum != nullptr ? vfGetMat(sqsum, &qh, nullptr) : nullptr;
    // A squares argument that yields no matrix cancels the whole call, not just the squares.
    if (s == nullptr || u == nullptr || (sqsum != nullptr && q == nullptr)) {
        return;
    }
    // A 64-bit sum image is refused: the sums are 32-bit.
    if (VfMatElemType(s) != kVfType8U || VfMatElemType(u) != kVfType32S || u->cols != s->cols + 1 ||
        u->rows != s->rows + 1) {
        return;
    }
    if (q != nullptr && (VfMatElemType(q) != kVfType32S || q->cols != u->cols || q->rows != u->rows)) {
        return;
    }
    ivfIntegralImage_8u32s_C1R(s->data, VfMatRowBytes(s), reinterpret_cast<int32_t*>(u->data), VfMatRowBytes(u),
                               q != nullptr ? reinterpret_cast<int32_t*>(q->data) : nullptr,
                               q != nullptr ? VfMatRowBytes(q) : 0, s->cols, s->rows);
}

void JORVATH_ecl_vfIntegral(const VfImage* source, VfImage* sum, VfImage* sqsum) {
    const VfImage* s = nullptr;
    const VfImage* u = nullptr;
    const VfImage* q = nullptr;
    if (!IsImage(source, &s) || !IsImage(sum, &u) || (sqsum != nullptr && !IsImage(sqsum, &q))) {
        return;
    }
    // Empty sizes must be refused here, because IntegralRows clears width + 1 entries without
    // checking.
    if (s->depth != kVfDepth8U || s->channels != 1 || u->depth != kVfDepth32S || u->channels != 1 ||
        u->width != s->width + 1 || u->height != s->height + 1 || s->width <= 0 || s->height <= 0) {
        return;
    }
    if (q != nullptr && (q->depth != kVfDepth32S || q->channels != 1 || q->width != u->width || q->height != u->height)) {
        return;
    }
    IntegralRows(s->data, s->widthStep, u->data, u->widthStep, q != nullptr ? q->data : nullptr,
                 q != nullptr ? q->widthStep : 0, s->width, s->height);
}

}  // namespace pexlin_features
