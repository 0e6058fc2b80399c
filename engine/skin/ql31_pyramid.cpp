// Laplacian pyramid objects: geometry, placement, analysis, synthesis and release.
#include "ql31_pyramid.h"

#include <stddef.h>

#include <algorithm>

#include "ql31_memory.h"
#include "ql31_plane.h"
#include "ql31_pyramid_kernels.h"
#include "vql.h"

namespace pexlin_skin {

namespace {

// Splits an image into levels of halving size plus the signed differences between neighbours, and
// rebuilds it from them. A frame of block records is created first, then each block gets its
// geometry, then the position calls choose the part of the image it covers. Analysis runs from the
// finest level to the coarsest and synthesis runs back. A detail may live inside its level's own
// buffer; analysis then replaces the level by its detail, synthesis turns it back, and release
// must free that memory once. Block x and y locate the first valid sample, while data points at
// the corner of the border around it.
constexpr uint32_t kDetailBit = 0x100;

// Address of level-image point (px, py) in a block's buffer.
inline uint8_t* At(const QL31_CHANNEL_BLOCK& b, int32_t px, int32_t py) {
    // Column 0 of the buffer is image column b.x - b.left: with x 16 and left 4, image column 16
    // is buffer column 4. No clipping is done, so callers also form origins outside the buffer and
    // rely on their ranges to start inside it.
    const ptrdiff_t col = px - (b.x - b.left), row = py - (b.y - b.top);
    return b.data + (col + row * b.pitch) * QL31SampleBytes(b.format);
}
inline const uint8_t* FirstValid(const QL31_CHANNEL_BLOCK& b) {
    return b.data == nullptr ? nullptr
                             : b.data + (static_cast<ptrdiff_t>(b.left) + static_cast<ptrdiff_t>(b.top) * b.pitch) *
                                            QL31SampleBytes(b.format);
}
// A detail counts as shared when its first valid sample has the same address as the level's, even
// though the border widths, and so the data pointers, may differ. Analysis, synthesis and release
// all branch on this test.
inline bool Shares(const QL31_CHANNEL_BLOCK& level, const QL31_CHANNEL_BLOCK& detail) {
    return level.data != nullptr && FirstValid(level) == FirstValid(detail);
}
// The arguments are border widths per side, not coordinates, so the result is a border wide enough
// for both.
inline __tag_rect MaxRect(const __tag_rect& a, const __tag_rect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}
// In-image part of a block in level-image coordinates.
inline int32_t InStartX(const QL31_CHANNEL_BLOCK& b) { return std::max(0, b.x - b.left); }
inline int32_t InStartY(const QL31_CHANNEL_BLOCK& b) { return std::max(0, b.y - b.top); }
// Ends are exclusive and clipped to the image. In an image 100 wide, a block with x 96, left 2 and
// width 8 covers columns 94 to 101 and ends here at 100.
inline int32_t InEndX(const QL31_CHANNEL_BLOCK& b) { return std::min(b.imageWidth, b.x - b.left + b.width); }
inline int32_t InEndY(const QL31_CHANNEL_BLOCK& b) { return std::min(b.imageHeight, b.y - b.top + b.height); }

// Level geometry of one level and its detail.
int32_t InitLevels(MMemMgr mgr, QL31_PYRAMID* p, uint32_t code, int32_t W, int32_t H, const int32_t block[2],
                   const __tag_rect* outer, const __tag_rect* inner, int32_t n, int32_t share) {
    // Without a block size, one block spans the whole image.
    int32_t size[2] = {block != nullptr ? block[0] : W, block != nullptr ? block[1] : H};
    __tag_rect a = outer != nullptr ? *outer : __tag_rect{0, 0, 0, 0};
    const __tag_rect b = inner != nullptr ? *inner : __tag_rect{0, 0, 0, 0};
    const int32_t bytes = QL31SampleBytes(code);
    for (int32_t k = 0; k < n - 1; ++k) {
        // The level's border is at least the detail's on every side, which keeps the offset of a
        // shared detail below from going negative.
        const __tag_rect border = MaxRect(a, b);
        QL31_CHANNEL_BLOCK& level = p->level[k];
        int32_t res = QL31CB_Init_Ex(mgr, &level, code, &border, size, W, H);
        if (res != VQL_OK) return res;
        QL31_CHANNEL_BLOCK& detail = p->detail[k];
        if (share != 0) {
            detail.pitch = level.pitch;
            // Places the detail so that both first valid samples coincide: with borders of 8 and 2
            // it starts 6 columns and 6 rows into the level's buffer. The level has to be set up
            // first, since its data and pitch are used here, and both are stored in the detail
            // before its own initialisation.
            detail.data = level.data + static_cast<ptrdiff_t>(bytes) *
                                           ((level.left - b.left) + static_cast<ptrdiff_t>(level.pitch) * (level.top - b.top));
        }
        res = QL31CB_Init_Ex(mgr, &detail, code | kDetailBit, &b, size, W, H);
        if (res != VQL_OK) return res;
        // The next border is half of the one just used, rounded down at left and top and up at
        // right and bottom: 5 on each side becomes 2, 2, 3, 3. Block and image sizes round up, so
        // an image width of 101 goes to 51 and then 26.
        a = {border.left / 2, border.top / 2, (border.right + 1) / 2, (border.bottom + 1) / 2};
        size[0] = (size[0] + 1) >> 1;
        size[1] = (size[1] + 1) >> 1;
        W = (W + 1) >> 1;
        H = (H + 1) >> 1;
    }
    // The coarsest level has no detail, so it is set up outside the loop with the same border
    // rule.
    const __tag_rect border = MaxRect(a, b);
    return QL31CB_Init_Ex(mgr, &p->level[n - 1], code, &border, size, W, H);
}

// Subsampling of channels 1 and up of an interior format.
struct Subsampling {
    // Block and image sizes are judged separately, each from the high bits of the format. A code
    // of 0x20000000 halves only widths, 0x40000000 halves widths and heights, and codes with the
    // top three bits clear halve nothing.
    bool halfBlockX, halfBlockY, halfImageX, halfImageY;
};
Subsampling SubsamplingOf(uint32_t code) {
    const uint32_t top = code & 0xE0000000u;
    return {code >= 0x20000000u && code <= 0x5FFFFFFFu, code >= 0x40000000u && code <= 0x5FFFFFFFu,
            top != 0, top == 0x40000000u};
}

int32_t InitImagePyramid(MMemMgr mgr, QL31_IMAGE_PYRAMID* p, uint32_t format, int32_t W, int32_t H,
                         const int32_t block[2], const __tag_rect* outer, const __tag_rect* inner, int32_t n0,
                         int32_t n1, int32_t share) {
    // Drops the channel count in the low four bits and the subsampling bits at the top, leaving
    // the sample code that each single-channel pyramid is given.
    const uint32_t code = format & 0xFFF0;
    int32_t res = QL31PB_Init_Ex(mgr, &p->pyramid[0], code, W, H, block, outer, inner, n0, share);
    if (res != VQL_OK) return res;
    const Subsampling s = SubsamplingOf(format);
    // Channels from 1 up share one geometry. Block size and outer border shrink with the
    // subsampling, but the inner border is passed on unchanged.
    int32_t sub[2] = {block != nullptr ? block[0] : W, block != nullptr ? block[1] : H};
    __tag_rect a = outer != nullptr ? *outer : __tag_rect{0, 0, 0, 0};
    if (s.halfBlockX) {
        sub[0] /= 2;
        a.left /= 2;
        a.right /= 2;
    }
    if (s.halfBlockY) {
        sub[1] /= 2;
        a.top /= 2;
        a.bottom /= 2;
    }
    // Rounds down, unlike the step between levels: a width of 101 gives 50. QL31IPB_SetPos
    // recognises a halved channel by this.
    const int32_t w = s.halfImageX ? W / 2 : W, h = s.halfImageY ? H / 2 : H;
    for (int32_t c = 1; c < p->channels; ++c) {
        res = QL31PB_Init_Ex(mgr, &p->pyramid[c], code, w, h, sub, &a, inner, n1, share);
        if (res != VQL_OK) return res;
    }
    return VQL_OK;
}

void PlaceBlock(QL31_CHANNEL_BLOCK& b, int32_t xk, int32_t yk, int32_t bw, int32_t bh, int32_t W, int32_t H) {
    // Borders are kept in full and only the valid part is cut at the image edge. With W 100, xk
    // 96, bw 16 and borders of 2, the valid part is 4 and the width 8. A block that starts beyond
    // the image keeps just its borders.
    b.width = b.left + b.right + std::max(0, std::min(bw, W - xk));
    b.height = b.top + b.bottom + std::max(0, std::min(bh, H - yk));
    b.x = xk;
    b.y = yk;
}

void MoveBlock(QL31_CHANNEL_BLOCK& b, int32_t xk, int32_t yk) {
    b.x = xk;
    b.y = yk;
    // Takes off whatever part of the valid area passes the image edge: 16 valid columns moved to
    // 96 in an image of 100 lose 12. The size is only ever reduced here, so moving back does not
    // restore it; PlaceBlock sets it anew.
    b.width -= std::max(0, b.width + xk - b.imageWidth - b.right - b.left);
    b.height -= std::max(0, b.height + yk - b.imageHeight - b.bottom - b.top);
}

// Replaces a level by a source block of the same valid size.
void LoadLevel(QL31_CHANNEL_BLOCK& level, const QL31_CHANNEL_BLOCK& src) {
    const int32_t srcValidW = src.width - src.left - src.right, srcValidH = src.height - src.top - src.bottom;
    // Reduces to level.width - level.left minus the valid width of the source. The buffer, the
    // total size and the left border stay, and the right border absorbs the difference: width 24,
    // left 4 and 14 valid source columns give right 6.
    level.right = src.right + level.width + src.left - level.left - src.width;
    level.bottom = src.bottom + level.height + src.top - level.top - src.height;
    // The narrower of the two left and top borders is copied along with the valid area. The same
    // margin is taken on the right and bottom, so both blocks must have at least m columns and mt
    // rows there too.
    const int32_t m = std::min(level.left, src.left), mt = std::min(level.top, src.top);
    const int32_t bytes = QL31SampleBytes(level.format);
    const uint8_t* from = src.data + (static_cast<ptrdiff_t>(src.left - m) + static_cast<ptrdiff_t>(src.top - mt) * src.pitch) * bytes;
    uint8_t* to = level.data + (static_cast<ptrdiff_t>(level.left - m) + static_cast<ptrdiff_t>(level.top - mt) * level.pitch) * bytes;
    QL31JImgMemCpy(to, level.pitch * bytes, from, src.pitch * bytes, (srcValidW + 2 * m) * bytes, srcValidH + 2 * mt);
}

}  // namespace

bool QL31PyramidShares(const QL31_CHANNEL_BLOCK& level, const QL31_CHANNEL_BLOCK& detail) {
    return Shares(level, detail);
}

void QL31PyramidLoadLevel(QL31_CHANNEL_BLOCK& level, const QL31_CHANNEL_BLOCK& source) { LoadLevel(level, source); }

int32_t QL31PB_CreateFrame(MMemMgr mgr, QL31_PYRAMID* p, int32_t levels) {
    if (p->level != nullptr) return VQL_OK;
    if (levels > 0) {
        // One allocation holds the levels followed by the details, one fewer because the coarsest
        // has none. For 4 levels that is 7 records with the details starting at index 4, so
        // freeing p->level frees both. An existing frame is kept as it is, whatever count is asked
        // for.
        const int32_t bytes = (2 * levels - 1) * static_cast<int32_t>(sizeof(QL31_CHANNEL_BLOCK));
        QL31_CHANNEL_BLOCK* blocks = static_cast<QL31_CHANNEL_BLOCK*>(QL31JMemAlloc(mgr, bytes));
        if (blocks == nullptr) return VQL_ERR_NOMEM;
        // Cleared records have null data, which Shares and the release code test.
        for (int32_t i = 0; i < 2 * levels - 1; ++i) blocks[i] = QL31_CHANNEL_BLOCK{};
        p->level = blocks;
        p->detail = blocks + levels;
    }
    p->levels = levels;
    return VQL_OK;
}

int32_t QL31IPB_CreateFrame(MMemMgr mgr, QL31_IMAGE_PYRAMID* p, int32_t channels, int32_t levels0, int32_t levels1) {
    if (p->pyramid != nullptr) return VQL_OK;
    if (channels <= 0) return VQL_ERR_NULL;
    p->pyramid = static_cast<QL31_PYRAMID*>(QL31JMemAlloc(mgr, channels * static_cast<int32_t>(sizeof(QL31_PYRAMID))));
    if (p->pyramid == nullptr) return VQL_ERR_NOMEM;
    // All records are cleared and the channel count is stored before the first frame is created.
    // If a later one fails, a release can still walk every channel and tell the unfinished ones by
    // their null level.
    for (int32_t c = 0; c < channels; ++c) p->pyramid[c] = QL31_PYRAMID{};
    p->channels = channels;
    for (int32_t c = 0; c < channels; ++c) {
        const int32_t res = QL31PB_CreateFrame(mgr, &p->pyramid[c], c == 0 ? levels0 : levels1);
        if (res != VQL_OK) return res;
    }
    return VQL_OK;
}

int32_t QL31PB_Init_Ex(MMemMgr mgr, QL31_PYRAMID* p, uint32_t code, int32_t width, int32_t height,
                       const int32_t block[2], const __tag_rect* outer, const __tag_rect* inner, int32_t levels,
                       int32_t share) {
    if (levels <= 0) return VQL_OK;
    if (p->level == nullptr) {
        const int32_t res = QL31PB_CreateFrame(mgr, p, levels);
        if (res != VQL_OK) return res;
    }
    // The record array was sized for p->levels, so another count would index past it or leave
    // blocks unset.
    if (levels != p->levels) return VQL_ERR_NULL;
    return InitLevels(mgr, p, code, width, height, block, outer, inner, levels, share);
}

int32_t QL31PB_Create(MMemMgr mgr, QL31_PYRAMID* p, uint32_t code, int32_t width, int32_t height,
                      const int32_t block[2], const __tag_rect* outer, const __tag_rect* inner, int32_t levels,
                      int32_t share) {
    return QL31PB_Init_Ex(mgr, p, code, width, height, block, outer, inner, levels, share);
}

int32_t QL31IPB_Init_Ex(MMemMgr mgr, QL31_IMAGE_PYRAMID* p, uint32_t format, int32_t width, int32_t height,
                        const int32_t block[2], const __tag_rect* outer, const __tag_rect* inner, int32_t levels0,
                        int32_t levels1, int32_t share) {
    // Without levels for the further channels only channel 0 gets a pyramid, whatever the count in
    // the format.
    const int32_t channels = levels1 > 0 ? static_cast<int32_t>(format & 0xF) : 1;
    if (p->pyramid != nullptr) {
        // A reused frame keeps its records: the counts must be the ones it was made with.
        if (channels != p->channels) return VQL_ERR_NULL;
        for (int32_t c = 0; c < channels; ++c) {
            if (p->pyramid[c].levels != (c == 0 ? levels0 : levels1)) return VQL_ERR_NULL;
        }
    } else {
        const int32_t res = QL31IPB_CreateFrame(mgr, p, channels, levels0, levels1);
        if (res != VQL_OK) return res;
    }
    return InitImagePyramid(mgr, p, format, width, height, block, outer, inner, levels0, levels1, share);
}

int32_t QL31IPB_Create(MMemMgr mgr, QL31_IMAGE_PYRAMID* p, uint32_t format, int32_t width, int32_t height,
                       const int32_t block[2], const __tag_rect* outer, const __tag_rect* inner, int32_t levels0,
                       int32_t levels1, int32_t share) {
    const int32_t channels = levels1 > 0 ? static_cast<int32_t>(format & 0xF) : 1;
    const int32_t res = QL31IPB_CreateFrame(mgr, p, channels, levels0, levels1);
    if (res != VQL_OK) return res;
    // Takes the level counts from the frame and not from the arguments. If p already had a frame,
    // its counts win, whereas QL31IPB_Init_Ex refuses a mismatch.
    return InitImagePyramid(mgr, p, format, width, height, block, outer, inner, p->pyramid[0].levels,
                            p->channels > 1 ? p->pyramid[1].levels : 0, share);
}

int32_t QL31PB_SetPosEx(QL31_PYRAMID* p, int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight,
                        int32_t width, int32_t height) {
    const int32_t n = p->levels;
    for (int32_t k = 0; k < n; ++k) {
        // Shifting a 32-bit value by 32 or more is undefined, hence the cap.
        const int32_t s = std::min(k, 31);
        const int32_t xk = x >> s, yk = y >> s;
        PlaceBlock(p->level[k], xk, yk, blockWidth, blockHeight, width, height);
        if (k < n - 1) PlaceBlock(p->detail[k], xk, yk, blockWidth, blockHeight, width, height);
        // Block sizes round down while image sizes round up, as they did at setup. A block of 16
        // at x 40 becomes 8 at 20, 4 at 10 and 2 at 5; an x that is not a multiple of the coarsest
        // step is rounded down at the levels where it does not divide.
        blockWidth >>= 1;
        blockHeight >>= 1;
        width = (width + 1) >> 1;
        height = (height + 1) >> 1;
    }
    return n > 0 ? y >> std::min(n - 1, 31) : y;
}

int32_t QL31IPB_SetPosEx(QL31_IMAGE_PYRAMID* p, int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight,
                         int32_t width, int32_t height) {
    if (p->channels <= 0 || p->pyramid[0].levels <= 0) return 1;
    const QL31_CHANNEL_BLOCK& base = p->pyramid[0].level[0];
    for (int32_t c = 0; c < p->channels; ++c) {
        QL31_PYRAMID& py = p->pyramid[c];
        if (py.levels <= 0) continue;
        const QL31_CHANNEL_BLOCK& l0 = py.level[0];
        // The subsampling is recovered from the finest image widths: 101 against 50 gives 2. The
        // ratio is kept at 1 or more because it divides the coordinates below.
        const int32_t rx = l0.imageWidth > 0 ? std::max(1, base.imageWidth / l0.imageWidth) : 1;
        const int32_t ry = l0.imageHeight > 0 ? std::max(1, base.imageHeight / l0.imageHeight) : 1;
        QL31PB_SetPosEx(&py, x / rx, y / ry, blockWidth / rx, blockHeight / ry, width / rx, height / ry);
    }
    return 1;
}

// Moves the blocks without a new size. Blocks cut at an image edge stay cut, so use
// QL31PB_SetPosEx when the full size is needed again.
void QL31PB_SetPos(QL31_PYRAMID* p, int32_t x, int32_t y) {
    const int32_t n = p->levels;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t s = std::min(k, 31);
        MoveBlock(p->level[k], x >> s, y >> s);
        if (k < n - 1) MoveBlock(p->detail[k], x >> s, y >> s);
    }
}

void QL31IPB_SetPos(QL31_IMAGE_PYRAMID* p, int32_t x, int32_t y) {
    if (p->channels <= 0) return;
    QL31PB_SetPos(&p->pyramid[0], x, y);
    if (p->pyramid[0].levels <= 0) return;
    const QL31_CHANNEL_BLOCK& base = p->pyramid[0].level[0];
    for (int32_t c = 1; c < p->channels; ++c) {
        QL31_PYRAMID& py = p->pyramid[c];
        if (py.levels <= 0) continue;
        // Works for odd sizes because the halved width was rounded down: 50 * 2 <= 101.
        const bool halfX = py.level[0].imageWidth * 2 <= base.imageWidth;
        const bool halfY = py.level[0].imageHeight * 2 <= base.imageHeight;
        QL31PB_SetPos(&py, halfX ? x / 2 : x, halfY ? y / 2 : y);
    }
}

int32_t QL31PB_Analysis(MMemMgr mgr, QL31_PYRAMID* p, const QL31_CHANNEL_BLOCK* sources) {
    const int32_t n = p->levels;
    if (n <= 1) return VQL_OK;
    // The array needs one entry per level; those with null data are skipped and the computed level
    // is kept.
    if (sources != nullptr && sources[0].data != nullptr) LoadLevel(p->level[0], sources[0]);
    for (int32_t k = 0; k < n - 1; ++k) {
        QL31_CHANNEL_BLOCK& L = p->level[k];
        QL31_CHANNEL_BLOCK& C = p->level[k + 1];
        // 1. Level k + 1 from level k.
        const int32_t hx = (L.x - L.left) / 2, hy = (L.y - L.top) / 2;
        // Output ranges count from hx, half the image column where L's buffer starts, so output
        // column i corresponds to column 2 * i of that buffer. With L.x 0 and left 4, hx is -2 and
        // x0 becomes 2: output 2 matches buffer column 4, which is image column 0.
        int32_t x0 = std::max(0, InStartX(C) - hx), x1 = InEndX(C) - hx;
        int32_t y0 = std::max(0, InStartY(C) - hy), y1 = InEndY(C) - hy;
        // Output columns must have a source column inside L's buffer; an odd width still allows
        // one more, so 9 columns give 5.
        if (2 * x1 > L.width) x1 = (L.width + 1) / 2;
        if (2 * y1 > L.height) y1 = (L.height + 1) / 2;
        int32_t res = QL31ReduceBlock(mgr, L.data, L.pitch, L.width, L.height, x0, x1, y0, y1, At(C, hx, hy), C.pitch,
                                      static_cast<int32_t>(L.format));
        if (res != VQL_OK) return res;
        QL31CB_AutoMirrorFill(&C, 0, 0);
        // 2. A given coarser level replaces the reduced one.
        if (sources != nullptr && sources[k + 1].data != nullptr) LoadLevel(C, sources[k + 1]);
        // 3. Detail k = level k - expansion of level k + 1.
        QL31_CHANNEL_BLOCK& D = p->detail[k];
        // Must come after the reduction. With shared memory this overwrites level k by its detail,
        // and nothing could be reduced from it afterwards. Level k + 1 is still intact here, since
        // it is only replaced in the next pass.
        res = QL31PyramidDetail(mgr, L, C, D, InStartX(D), InEndX(D), InStartY(D), InEndY(D), Shares(L, D));
        if (res != VQL_OK) return res;
        QL31CB_AutoMirrorFill(&D, 0, 0);
    }
    return VQL_OK;
}

int32_t QL31PyramidDetail(MMemMgr mgr, const QL31_CHANNEL_BLOCK& L, const QL31_CHANNEL_BLOCK& C,
                          QL31_CHANNEL_BLOCK& D, int32_t sx, int32_t ex, int32_t sy, int32_t ey, bool shared) {
    // Image position of the expanded coarse buffer's first sample. The ranges below are relative
    // to it and cut to twice the coarse size; if nothing is left, the detail is not touched.
    const int32_t px = 2 * (C.x - C.left), py = 2 * (C.y - C.top);
    const int32_t x0 = std::max(0, sx - px), x1 = std::min(ex - px, 2 * C.width);
    const int32_t y0 = std::max(0, sy - py), y1 = std::min(ey - py, 2 * C.height);
    if (x0 >= x1 || y0 >= y1) return VQL_OK;
    if (shared) {
        return QL31AnalysisBlock(mgr, At(D, px, py), L.pitch, x0, x1, y0, y1, C.data, C.pitch, C.width, C.height,
                                 static_cast<int32_t>(L.format));
    }
    // The expansion is written into D itself and then subtracted from L in place, so no extra
    // buffer is needed.
    int32_t res = QL31ExpandBlock(At(D, px, py), D.pitch, x0, x1, y0, y1, C.data, C.pitch, C.width, C.height,
                                  static_cast<int32_t>(L.format));
    if (res != VQL_OK) return res;
    // At this moment D holds the unsigned expansion, so it is passed with L's format.
    // QL31ImgSubtract rejects operands with different codes, and only the result carries D's
    // signed format.
    return QL31ImgSubtract(At(L, px + x0, py + y0), L.pitch, static_cast<int32_t>(L.format), At(D, px + x0, py + y0),
                           D.pitch, static_cast<int32_t>(L.format), At(D, px + x0, py + y0), D.pitch,
                           static_cast<int32_t>(D.format), x1 - x0, y1 - y0);
}

int32_t QL31IPB_Analysis(MMemMgr mgr, QL31_IMAGE_PYRAMID* p) {
    for (int32_t c = 0; c < p->channels; ++c) {
        const int32_t res = QL31PB_Analysis(mgr, &p->pyramid[c], nullptr);
        if (res != VQL_OK) return res;
    }
    return VQL_OK;
}

int32_t QL31CB_Synthesis(MMemMgr mgr, QL31_CHANNEL_BLOCK* level, const QL31_CHANNEL_BLOCK* detail,
                         const QL31_CHANNEL_BLOCK* coarser) {
    // A view of the level's memory with the detail's borders. Expansion and border fill then work
    // on the area the detail covers, and the detail's own record stays unchanged.
    QL31_CHANNEL_BLOCK view = *detail;
    view.format = level->format;
    view.pitch = level->pitch;
    view.data = level->data + static_cast<ptrdiff_t>(QL31SampleBytes(level->format)) *
                                  ((level->left - detail->left) + static_cast<ptrdiff_t>(level->pitch) * (level->top - detail->top));
    const QL31_CHANNEL_BLOCK& C = *coarser;
    // The negated image position of the expanded coarse buffer, so adding ex turns an image column
    // into a column of the expansion.
    const int32_t ex = 2 * (C.left - C.x), ey = 2 * (C.top - C.y);
    const int32_t x0 = std::max(0, ex + InStartX(view)), x1 = std::min(ex + InEndX(view), 2 * C.width);
    const int32_t y0 = std::max(0, ey + InStartY(view)), y1 = std::min(ey + InEndY(view), 2 * C.height);
    int32_t res = VQL_OK;
    if (x0 < x1 && y0 < y1) {
        uint8_t* origin = At(view, -ex, -ey);
        // In shared memory the level's place holds the detail, and expanding over it would destroy
        // it. QL31SynthesisBlock therefore works on that memory directly, while separate buffers
        // allow an expansion into the level followed by an addition.
        if (FirstValid(view) == FirstValid(*detail)) {
            res = QL31SynthesisBlock(mgr, origin, view.pitch, x0, x1, y0, y1, C.data, C.pitch, C.width, C.height,
                                     static_cast<int32_t>(level->format));
        } else {
            res = QL31ExpandBlock(origin, view.pitch, x0, x1, y0, y1, C.data, C.pitch, C.width, C.height,
                                  static_cast<int32_t>(level->format));
            if (res == VQL_OK) {
                uint8_t* v = At(view, x0 - ex, y0 - ey);
                res = QL31ImgAdd(v, view.pitch, static_cast<int32_t>(view.format), At(*detail, x0 - ex, y0 - ey),
                                 detail->pitch, static_cast<int32_t>(detail->format), v, view.pitch,
                                 static_cast<int32_t>(view.format), x1 - x0, y1 - y0);
            }
        }
    }
    if (res != VQL_OK) return res;
    QL31CB_AutoMirrorFill(&view, 0, 0);
    return VQL_OK;
}

int32_t QL31PB_Synthesis(MMemMgr mgr, QL31_PYRAMID* p) {
    // Each step reads the level rebuilt by the step before, so the order must run from coarse to
    // fine. With one level there is nothing to do.
    for (int32_t k = p->levels - 2; k >= 0; --k) {
        const int32_t res = QL31CB_Synthesis(mgr, &p->level[k], &p->detail[k], &p->level[k + 1]);
        if (res != VQL_OK) return res;
    }
    return VQL_OK;
}

int32_t QL31CB_Reduce(MMemMgr mgr, const QL31_CHANNEL_BLOCK* fine, QL31_CHANNEL_BLOCK* coarse, int32_t clip) {
    const QL31_CHANNEL_BLOCK& F = *fine;
    QL31_CHANNEL_BLOCK& C = *coarse;
    // Without clipping the whole coarse buffer is computed, borders included. fx is how far its
    // doubled origin lies inside the fine buffer: origins 14 and 24 give 28 - 24 = 4, so 4 fewer
    // fine columns are available.
    if (clip == 0) {
        const int32_t sx = C.x - C.left, sy = C.y - C.top;
        const int32_t fx = 2 * sx - (F.x - F.left), fy = 2 * sy - (F.y - F.top);
        return QL31ReduceBlock(mgr, At(F, 2 * sx, 2 * sy), F.pitch, F.width - fx, F.height - fy, 0, C.width, 0,
                               C.height, C.data, C.pitch, static_cast<int32_t>(F.format));
    }
    const int32_t sx = InStartX(C), sy = InStartY(C);
    const int32_t validW = C.width - C.left - C.right, validH = C.height - C.top - C.bottom;
    // With clipping only valid coarse samples backed by in-image fine samples are written. The end
    // rounds up, so fine columns ending at 101 still produce coarse column 50.
    const int32_t x0 = std::max(F.x / 2, C.x) - sx, x1 = std::min(C.x + validW, (InEndX(F) + 1) >> 1) - sx;
    const int32_t y0 = std::max(F.y / 2, C.y) - sy, y1 = std::min(C.y + validH, (InEndY(F) + 1) >> 1) - sy;
    return QL31ReduceBlock(mgr, At(F, 2 * sx, 2 * sy), F.pitch, InEndX(F) - 2 * sx, InEndY(F) - 2 * sy, x0, x1, y0, y1,
                           At(C, sx, sy), C.pitch, static_cast<int32_t>(F.format));
}

int32_t QL31CB_Expand(const QL31_CHANNEL_BLOCK* coarse, QL31_CHANNEL_BLOCK* fine, int32_t clip) {
    const QL31_CHANNEL_BLOCK& C = *coarse;
    QL31_CHANNEL_BLOCK& F = *fine;
    if (clip == 0) {
        const int32_t sx = C.x - C.left, sy = C.y - C.top;
        const int32_t x0 = (F.x - F.left) - 2 * sx, y0 = (F.y - F.top) - 2 * sy;
        return QL31ExpandBlock(At(F, 2 * sx, 2 * sy), F.pitch, x0, x0 + F.width, y0, y0 + F.height, C.data, C.pitch,
                               C.width, C.height, static_cast<int32_t>(C.format));
    }
    const int32_t sx = InStartX(C), sy = InStartY(C);
    const int32_t fineValidEndX = F.x - F.left + F.width - F.right, fineValidEndY = F.y - F.top + F.height - F.bottom;
    int32_t mx = std::min(2 * InEndX(C), InEndX(F)), my = std::min(2 * InEndY(C), InEndY(F));
    // Output may run one column past the valid end when the image and the coarse block reach that
    // far: a valid end of 48 with a limit of 52 gives 49. As the test is strict, the extra column
    // stays within the limit; rows are treated alike.
    if (fineValidEndX < mx) mx = fineValidEndX + 1;
    if (fineValidEndY < my) my = fineValidEndY + 1;
    const int32_t x0 = std::max(2 * C.x, F.x) - 2 * sx, y0 = std::max(2 * C.y, F.y) - 2 * sy;
    return QL31ExpandBlock(At(F, 2 * sx, 2 * sy), F.pitch, x0, mx - 2 * sx, y0, my - 2 * sy, At(C, sx, sy), C.pitch,
                           InEndX(C) - sx, InEndY(C) - sy, static_cast<int32_t>(C.format));
}

void QL31PB_Release(MMemMgr mgr, QL31_PYRAMID* p) {
    if (p == nullptr) return;
    if (p->level != nullptr) {
        for (int32_t k = 0; k < p->levels - 1; ++k) {
            // A shared detail has no buffer of its own, so only a separate one is released. The
            // test compares addresses in both blocks and has to run before either is released;
            // clearing the pointer then keeps the detail from referring to the level's freed
            // memory.
            if (!Shares(p->level[k], p->detail[k])) QL31CB_Release(mgr, &p->detail[k]);
            p->detail[k].data = nullptr;
            QL31CB_Release(mgr, &p->level[k]);
        }
        if (p->levels > 0) QL31CB_Release(mgr, &p->level[p->levels - 1]);
    }
    QL31PB_ReleaseFrame(mgr, p);
}

// Frees only the records, levels and details together. Sample buffers must be released before
// this, as QL31PB_Release does, because their addresses are lost with the records. The reset
// fields let the pyramid take a new frame.
void QL31PB_ReleaseFrame(MMemMgr mgr, QL31_PYRAMID* p) {
    if (p == nullptr) return;
    QL31JMemFree(mgr, p->level);
    p->level = nullptr;
    p->detail = nullptr;
    p->levels = 0;
}

void QL31IPB_Release(MMemMgr mgr, QL31_IMAGE_PYRAMID* p) {
    if (p == nullptr) return;
    for (int32_t c = 0; p->pyramid != nullptr && c < p->channels; ++c) QL31PB_Release(mgr, &p->pyramid[c]);
    QL31IPB_ReleaseFrame(mgr, p);
}

// The per-channel frames go first, since their pointers are stored in the array freed after the
// loop. After QL31IPB_Release they are already empty, and this walk only resets them again.
void QL31IPB_ReleaseFrame(MMemMgr mgr, QL31_IMAGE_PYRAMID* p) {
    if (p == nullptr) return;
    for (int32_t c = 0; p->pyramid != nullptr && c < p->channels; ++c) QL31PB_ReleaseFrame(mgr, &p->pyramid[c]);
    QL31JMemFree(mgr, p->pyramid);
    p->pyramid = nullptr;
    p->channels = 0;
}

}  // namespace pexlin_skin
