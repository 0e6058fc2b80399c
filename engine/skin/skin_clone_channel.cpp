// Clone sample blocks: one colour channel of an interior image moved to and from an 8-bit block,
// the mask template turned into the component source, and the filling and writing back of a block.
#include <stddef.h>

#include <algorithm>

#include "ql31_memory.h"
#include "skin_clone.h"

namespace pexlin_skin {

namespace {

// Where channel k of pixel (x, y) lives: bytes of the sample at (x >> sx, y >> sy) of a plane or
// buffer, at offset(x) within its row.
struct ChannelMap {
    // Can still be null after MapChannel returns true, because planes are taken as the image gives
    // them; both users test it before calling At.
    uint8_t* base;
    int32_t pitch;
    int32_t sx, sy;
    int32_t kind;  // 0 plane of samples, 1 pair plane, 2 three-byte, 3 YUYV, 4 UYVY, 5 Y1VY0U
    int32_t channel;
};

// Returns false for a format or channel it can't place. For the three-byte formats k is simply the
// byte within the pixel, so BGR888 and RGB888 are treated alike, without reordering.
bool MapChannel(const QL31_IMAGE& image, int32_t k, ChannelMap* m) {
    const uint32_t f = image.format;
    *m = ChannelMap{nullptr, image.pitch[0], 0, 0, 0, k};
    switch (f) {
    case QL31_FMT_GREY:
        if (k != 0) return false;
        m->base = image.plane[0] != nullptr ? image.plane[0] : image.data;
        return true;
    case QL31_FMT_YUV444PLANAR:
    case QL31_FMT_YUV422PLANAR:
    case QL31_FMT_YUV420PLANAR:
        if (k < 0 || k > 2) return false;
        m->base = image.plane[k];
        m->pitch = image.pitch[k];
        if (k > 0) {
            m->sx = f == QL31_FMT_YUV444PLANAR ? 0 : 1;
            m->sy = f == QL31_FMT_YUV420PLANAR ? 1 : 0;
        }
        return true;
    case QL31_FMT_YUV422LP:
    case QL31_FMT_YUV420LP:
        if (k < 0 || k > 2) return false;
        // Channels 1 and 2 share this plane and At picks the byte: channel 2 of pixel 5 is byte 2
        // * 2 + 2 - 1 = 5 of the row.
        m->base = image.plane[k == 0 ? 0 : 1];
        m->pitch = image.pitch[k == 0 ? 0 : 1];
        if (k > 0) {
            m->kind = 1;
            m->sx = 1;
            m->sy = f == QL31_FMT_YUV420LP ? 1 : 0;
        }
        return true;
    case QL31_FMT_YUV:
    case QL31_FMT_BGR888:
    case QL31_FMT_RGB888: m->kind = 2; break;
    case QL31_FMT_YUYV: m->kind = 3; break;
    case QL31_FMT_UYVY: m->kind = 4; break;
    case QL31_FMT_Y1VY0U: m->kind = 5; break;
    default: return false;
    }
    if (k < 0 || k > 2) return false;
    m->base = image.data;
    if (m->kind >= 3 && k > 0) m->sx = 1;
    return true;
}

// Byte of pixel (x, y) (image coordinates).
inline uint8_t* At(const ChannelMap& m, int32_t x, int32_t y) {
    uint8_t* row = m.base + static_cast<ptrdiff_t>(y >> m.sy) * m.pitch;
    const int32_t s = x >> m.sx;
    switch (m.kind) {
    case 0: return row + s;
    case 1: return row + 2 * s + m.channel - 1;
    case 2: return row + 3 * x + m.channel;
    // Four bytes hold two pixels. For x = 5, channel 0 is byte 10; the chroma pair index is 2, so
    // channel 1 is byte 9 and channel 2 byte 11.
    case 3: return m.channel == 0 ? row + 2 * x : row + 4 * s + (m.channel == 1 ? 1 : 3);
    case 4: return m.channel == 0 ? row + 2 * x + 1 : row + 4 * s + (m.channel == 1 ? 0 : 2);
    default:
        // The second pixel of a pair comes first in memory: x = 4 reads byte 8 + 2 = 10 and x = 5
        // reads byte 8.
        if (m.channel == 0) return row + 4 * (x >> 1) + ((x & 1) != 0 ? 0 : 2);
        return row + 4 * s + (m.channel == 1 ? 3 : 1);
    }
}

// Moves w x h pixels of channel k at image (x0, y0) to (load) or from the block at (bx, by).
// Loading spreads each subsampled sample over the pixels it covers; saving writes the first
// pixel of each pair or 2 x 2 group (and the region's first column or row when it starts inside one).
int32_t Transfer(const QL31_IMAGE* image, int32_t x0, int32_t y0, int32_t w, int32_t h, const QL31_BLOCK* block,
                 int32_t bx, int32_t by, int32_t k, bool load) {
    // Working on a by-value copy keeps the fields of the caller's record as they were, whatever
    // the plane conversion sets.
    QL31_IMAGE img = *image;
    if (QL31ImgChunky2Plannar(&img) != VQL_OK) return VQL_ERR_FORMAT;
    ChannelMap m;
    if (!MapChannel(img, k, &m) || m.base == nullptr) return VQL_ERR_FORMAT;
    const int32_t gx = (1 << m.sx) - 1, gy = (1 << m.sy) - 1;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t iy = y0 + y;
        // With sy = 1 and a region starting at image row 3, rows 3, 4 and 6 are written and 5 is
        // skipped. Without the y != 0 test the sample under row 3 would not be updated.
        if (!load && (iy & gy) != 0 && y != 0) continue;
        uint8_t* b = block->data + static_cast<ptrdiff_t>(by + y) * block->pitch + bx;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t ix = x0 + x;
            if (load) {
                b[x] = *At(m, ix, iy);
            } else if ((ix & gx) == 0 || x == 0) {
                *At(m, ix, iy) = b[x];
            }
        }
    }
    return 0;
}

int32_t CheckTransfer(const QL31_IMAGE* image, const QL31_BLOCK* block) {
    if (image == nullptr || block == nullptr || block->data == nullptr) return VQL_ERR_NULL;
    if (image->width != block->width || image->height != block->height) return VQL_ERR_SIZE;
    // The block code must equal bits 4 to 15 of the image format: low bits 0x0013 call for a block
    // format of 0x0010.
    if (block->format != ((image->format & 0xFFFF) & ~0xFu)) return kQL31ErrBlockCode;
    return 0;
}

}  // namespace

// Gives the margin, in pixels per side, that a block keeps around the image area: 0x30000000 gives
// 2 across and 1 down, 0x50000000 gives 2 both ways.
int32_t* QL31BlkExt(int32_t out[2], uint32_t code) {
    out[0] = code < 0x20000000u ? 1 : 2;
    out[1] = (code >> 29) == 2 ? 2 : 1;
    return out;
}

int32_t QL31ImgLoadChannel(const QL31_IMAGE* image, QL31_BLOCK* block, int32_t channel) {
    const int32_t res = CheckTransfer(image, block);
    if (res != 0) return res;
    return Transfer(image, 0, 0, image->width, image->height, block, 0, 0, channel, true);
}

int32_t QL31ImgSaveChannel(QL31_IMAGE* image, const QL31_BLOCK* block, int32_t channel) {
    const int32_t res = CheckTransfer(image, block);
    if (res != 0) return res;
    return Transfer(image, 0, 0, image->width, image->height, block, 0, 0, channel, false);
}

uint8_t QL31ImgGetPixelV(const QL31_IMAGE* image, int32_t x, int32_t y, int32_t byteIndex) {
    return image->data[static_cast<ptrdiff_t>(y) * image->pitch[0] + static_cast<ptrdiff_t>(x) * (image->format & 0xF) +
                       byteIndex];
}

// Copies just the overlap of the two sizes; mask bytes beyond it keep what out held before the
// call.
int32_t QL31SetMskClone(const QL31_IMAGE* maskTemplate, QL31_MASK* out) {
    const uint32_t f = maskTemplate->format;
    const int32_t w = std::min(maskTemplate->width, out->width), h = std::min(maskTemplate->height, out->height);
    const bool planar = (f & 0x10000000u) != 0;
    if (planar || (f & 0xF) == 1) {
        const uint8_t* src = maskTemplate->plane[0] != nullptr ? maskTemplate->plane[0] : maskTemplate->data;
        if (src == nullptr) return VQL_ERR_FORMAT;
        QL31JImgMemCpy(out->data, out->pitch, src, maskTemplate->pitch[0], w, h);
    } else if ((f >> 29) == 0) {
        // A block header laid over the mask's own memory, so Transfer writes channel 0 straight
        // into the mask.
        const QL31_BLOCK view{out->data, 0x10, w, h, out->pitch};
        if (Transfer(maskTemplate, 0, 0, w, h, &view, 0, 0, 0, true) != 0) return VQL_ERR_FORMAT;
    } else {
        return VQL_ERR_FORMAT;
    }
    out->left = 0;
    out->top = 0;
    out->right = out->width;
    out->bottom = out->height;
    return 0;
}

// Loads the destination around (x, y), margin included, then lays the template over it where the
// component is set. The solver later blends the template into these surroundings.
int32_t QL31SetInitBlk(const QL31_IMAGE* dst, int32_t x, int32_t y, const QL31_IMAGE* image,
                       const QL31_MASK* component, QL31_BLOCK* block, QL31_BLOCK* copy, int32_t channel) {
    int32_t e[2];
    QL31BlkExt(e, image->format);
    const int32_t ex = e[0], ey = e[1];
    const int32_t rx0 = std::max(0, x - ex), ry0 = std::max(0, y - ey);
    // With x = -5, ex = 1, a template 20 wide, a block 22 wide and a destination 100 wide, the
    // region is columns 0 to 15 and lands in block columns 6 to 21.
    const int32_t rx1 = std::min({dst->width, x + ex + image->width, x - ex + block->width});
    const int32_t ry1 = std::min({dst->height, y + ey + image->height, y - ey + block->height});
    // Nothing is left between the margins, so the call succeeds with block and copy untouched.
    if (rx1 - rx0 - 2 * ex < 1 || ry1 - ry0 - 2 * ey < 1) return 0;
    const int32_t bx = rx0 - (x - ex), by = ry0 - (y - ey);
    int32_t res = Transfer(dst, rx0, ry0, rx1 - rx0, ry1 - ry0, block, bx, by, channel, true);
    if (res != 0) return res;
    // Block pixels beyond the destination repeat the nearest loaded pixel: the solver reads the ring.
    const int32_t bx1 = bx + (rx1 - rx0), by1 = by + (ry1 - ry0);
    for (int32_t j = 0; j < block->height; ++j) {
        const int32_t sj = std::min(std::max(j, by), by1 - 1);
        uint8_t* row = block->data + static_cast<ptrdiff_t>(j) * block->pitch;
        const uint8_t* src = block->data + static_cast<ptrdiff_t>(sj) * block->pitch;
        for (int32_t i = 0; i < block->width; ++i) {
            // Loaded pixels are skipped, and they are the sole source of the repeats, so filling
            // in place can't read a value written by this loop.
            if (j >= by && j < by1 && i >= bx && i < bx1) continue;
            row[i] = src[std::min(std::max(i, bx), bx1 - 1)];
        }
    }
    // Must come before the template is laid in: the copy holds the plain destination.
    if (copy != nullptr && copy->data != nullptr) {
        QL31JImgMemCpy(copy->data, copy->pitch, block->data, block->pitch, std::min(block->width, copy->width),
                       std::min(block->height, copy->height));
    }
    QL31_IMAGE tpl = *image;
    ChannelMap m;
    const bool mapped = QL31ImgChunky2Plannar(&tpl) == VQL_OK && MapChannel(tpl, channel, &m) && m.base != nullptr;
    // An unmapped format can still be read as packed bytes, provided the channel number lies
    // within the pixel's byte count.
    if (!mapped && (tpl.data == nullptr || channel >= static_cast<int32_t>(tpl.format & 0xF))) return VQL_ERR_FORMAT;
    for (int32_t dy = ry0 + ey; dy < ry1 - ey; ++dy) {
        const int32_t v = dy - y;
        if (v < 0 || v >= component->height || v >= image->height) continue;
        const uint8_t* mrow = component->data + static_cast<ptrdiff_t>(v) * component->pitch;
        uint8_t* brow = block->data + static_cast<ptrdiff_t>(dy - (y - ey)) * block->pitch;
        for (int32_t dx = rx0 + ex; dx < rx1 - ex; ++dx) {
            const int32_t u = dx - x;
            // Values above 192 are copied as well, although the solver doesn't count them as
            // masked; it reads such pixels as fixed neighbours.
            if (u < 0 || u >= component->width || u >= image->width || mrow[u] <= 64) continue;
            brow[dx - (x - ex)] = mapped ? *At(m, u, v) : QL31ImgGetPixelV(&tpl, u, v, channel);
        }
    }
    return 0;
}

// Writes back the block without its margin, clipped to the destination; no overlap counts as
// success.
int32_t QL31SetBlk2Img(QL31_IMAGE* dst, int32_t x, int32_t y, const QL31_BLOCK* block, int32_t channel) {
    int32_t e[2];
    QL31BlkExt(e, dst->format);
    const int32_t x0 = std::max(0, x), x1 = std::min(dst->width, x + block->width - 2 * e[0]);
    const int32_t y0 = std::max(0, y), y1 = std::min(dst->height, y + block->height - 2 * e[1]);
    if (x0 >= x1 || y0 >= y1) return 0;
    // The margin comes from the destination format here and from the template format in
    // QL31SetInitBlk. Both must give the same pair, or the picture is written back shifted.
    return Transfer(dst, x0, y0, x1 - x0, y1 - y0, block, x0 - x + e[0], y0 - y + e[1], channel, false);
}

}  // namespace pexlin_skin
