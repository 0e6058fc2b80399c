// Mouth opening of teeth whitening: a region of the face mask that does not resemble the skin
// around it and is enclosed by it.
#include <algorithm>

#include "ql31_memory.h"
#include "skin_teeth.h"

using namespace pexlin_skin;

namespace {

// Explicit stack of 16-bit (x, y) pairs; nothing is pushed in its last four entries.
struct PairStack {
    uint16_t* xy;
    int32_t capacity;
    int32_t size;
    bool Room() const { return size < capacity - 4; }
    void Push(int32_t x, int32_t y) {
        xy[2 * size] = static_cast<uint16_t>(x);
        xy[2 * size + 1] = static_cast<uint16_t>(y);
        ++size;
    }
};

inline uint8_t* At(const QL31_MASK& m, int32_t x, int32_t y) { return m.data + static_cast<ptrdiff_t>(y) * m.pitch + x; }

struct Box {
    int32_t left, top, right, bottom;  // right and bottom exclusive
    bool Inside(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The half of the face where the mouth lies for the roll's code.
Box MouthBox(const QL31_MASK& face, int32_t code) {
    Box b = {face.left, face.top, face.right, face.bottom};
    switch (code) {
        case 4: case 8: case 9: b.bottom = (b.top + b.bottom) / 2; break;
        case 3: case 10: case 11: b.right = (b.left + b.right) / 2; break;
        case 2: case 6: case 7: b.left = (b.left + b.right) / 2; break;
        default: b.top = (b.top + b.bottom) / 2; break;
    }
    return b;
}

// Grows a hue-similar region from a seed over w; flags (bit 0) mark visited pixels and are
// cleared around the growth afterwards.
void Grow(const QL31_IMAGE& hue, QL31_MASK* w, const Box& box, PairStack* stack, int32_t sx, int32_t sy) {
    auto hueAt = [&](int32_t x, int32_t y) { return static_cast<int32_t>(hue.data[static_cast<ptrdiff_t>(y) * hue.pitch[0] + x]); };
    const int32_t hs = hueAt(sx, sy);
    int32_t pushes = 0;
    Box grown = {sx, sy, sx + 1, sy + 1};
    stack->size = 0;
    stack->Push(sx, sy);
    auto eligible = [&](int32_t x, int32_t y) { return box.Inside(x, y) && (*At(*w, x, y) & 1) == 0; };
    while (stack->size > 0) {
        const int32_t top = stack->size - 1;
        const int32_t x = stack->xy[2 * top], y = stack->xy[2 * top + 1];
        uint8_t* p = At(*w, x, y);
        const int32_t t = *p;
        if ((t & 1) != 0) {
            --stack->size;
            continue;
        }
        *p = static_cast<uint8_t>(t | 1);
        const int32_t d = hs - hueAt(x, y);
        const int32_t s = 255 - ((d * d * 5) >> 2);
        if (t > 219 || s <= 63 || s < t) {
            --stack->size;
            continue;
        }
        *p = static_cast<uint8_t>(s | 1);
        grown = {std::min(grown.left, x), std::min(grown.top, y), std::max(grown.right, x + 1), std::max(grown.bottom, y + 1)};
        --stack->size;
        if (!stack->Room()) continue;
        const int32_t next[4][2] = {{x, y + 1}, {x - 1, y}, {x + 1, y}, {x, y - 1}};
        for (const auto& n : next) {
            if (!eligible(n[0], n[1])) continue;
            stack->Push(n[0], n[1]);
            ++pushes;
        }
    }
    if (pushes + 1 < 2) return;
    const int32_t l = std::max(0, grown.left - 4), t = std::max(0, grown.top - 4);
    const int32_t r = std::min(w->width, grown.right + 4), b = std::min(w->height, grown.bottom + 4);
    for (int32_t y = t; y < b; ++y) {
        for (int32_t x = l; x < r; ++x) *At(*w, x, y) &= 0xFE;
    }
}

// +1 on the up to g pixels of every 0-run next to a set pixel, along one line.
void CountLine(uint8_t* p, ptrdiff_t step, int32_t n, int32_t g) {
    for (int32_t i = 1; i < n; ++i) {
        const uint8_t a = p[(i - 1) * step], b = p[i * step];
        if (a == 255 && b != 255) {
            for (int32_t j = i; j < n && j < i + g && p[j * step] != 255; ++j) ++p[j * step];
        } else if (a != 255 && b == 255) {
            for (int32_t j = i - 1; j >= 0 && j > i - 1 - g && p[j * step] != 255; --j) ++p[j * step];
        }
    }
}

// 4-connected flood of pixels equal to from, set to to; push count and sums of pushed x and y.
struct Component {
    int64_t n, sx, sy;
};

Component Flood(QL31_MASK* m, PairStack* stack, int32_t x0, int32_t y0, uint8_t from, uint8_t to) {
    Component c = {1, x0, y0};
    stack->size = 0;
    stack->Push(x0, y0);
    *At(*m, x0, y0) = to;
    while (stack->size > 0) {
        --stack->size;
        const int32_t x = stack->xy[2 * stack->size], y = stack->xy[2 * stack->size + 1];
        const int32_t next[4][2] = {{x, y + 1}, {x - 1, y}, {x + 1, y}, {x, y - 1}};
        for (const auto& nb : next) {
            if (!stack->Room()) break;
            if (nb[0] < 0 || nb[1] < 0 || nb[0] >= m->width || nb[1] >= m->height) continue;
            uint8_t* p = At(*m, nb[0], nb[1]);
            if (*p != from) continue;
            *p = to;
            stack->Push(nb[0], nb[1]);
            ++c.n;
            c.sx += nb[0];
            c.sy += nb[1];
        }
    }
    return c;
}

}  // namespace

namespace pexlin_skin {

int32_t QL31TW_GetMouthMask(MMemMgr mgr, const QL31_IMAGE* hue, const QL31_MASK* face, int32_t code,
                            const int32_t* points, int32_t count, QL31_MASK* mouth) {
    if (hue == nullptr || face == nullptr || mouth == nullptr || hue->data == nullptr || face->data == nullptr ||
        mouth->data == nullptr) {
        return VQL_ERR_NULL;
    }
    const int32_t width = mouth->width, height = mouth->height;
    if (hue->width < width || hue->height < height || face->width < width || face->height < height ||
        width > 0x10000 || height > 0x10000) {
        return VQL_ERR_SIZE;
    }
    QL31MaskSet(mouth, 0);
    mouth->left = mouth->top = mouth->right = mouth->bottom = 0;
    if (width <= 0 || height <= 0) return VQL_OK;
    QL31_MASK w = {};
    int32_t res = QL31MaskCreate(mgr, &w, width, height);
    if (res != VQL_OK) return res == VQL_ERR_NULL ? VQL_ERR_NOMEM : res;
    QL31MaskSet(&w, 0);
    const Box faceBox = {std::max(0, face->left), std::max(0, face->top), std::min(face->right, width),
                         std::min(face->bottom, height)};
    const int64_t cells = std::max<int64_t>({1, static_cast<int64_t>(faceBox.right - faceBox.left) * (faceBox.bottom - faceBox.top),
                                             static_cast<int64_t>(width) * height});
    PairStack stack = {static_cast<uint16_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(std::min<int64_t>(cells * 4, 0x7FFFFFF0)))),
                       static_cast<int32_t>(std::min<int64_t>(cells, 0x1FFFFFFC)), 0};
    if (stack.xy == nullptr) {
        QL31MaskRelease(mgr, &w);
        return VQL_ERR_NOMEM;
    }
    QL31_MASK clipped = *face;
    clipped.left = faceBox.left;
    clipped.top = faceBox.top;
    clipped.right = faceBox.right;
    clipped.bottom = faceBox.bottom;
    const Box box = MouthBox(clipped, code);
    const int32_t bw = box.right - box.left, bh = box.bottom - box.top;
    // Growth capacity: the pixels of the face rectangle.
    const int32_t growCapacity = stack.capacity;
    stack.capacity = static_cast<int32_t>(std::min<int64_t>(
        growCapacity, std::max<int64_t>(1, static_cast<int64_t>(faceBox.right - faceBox.left) * (faceBox.bottom - faceBox.top))));
    if (bw > 0 && bh > 0) {
        for (const int32_t row : {box.top, box.bottom - 1}) {
            int32_t first = -1, last = -1;
            for (int32_t x = box.left; x < box.right; ++x) {
                if (*At(*face, x, row) == 0) continue;
                if (first < 0) first = x;
                last = x;
            }
            for (int32_t x = first; first >= 0 && x <= last; ++x) Grow(*hue, &w, box, &stack, x, row);
            if (bh == 1) break;
        }
        for (int32_t r = 1; r < bh - 1; ++r) {
            const int32_t y = box.top + r;
            for (int32_t c = 0; c < bw - 1; ++c) {
                if (*At(*face, box.left + c, y) > 219) {
                    Grow(*hue, &w, box, &stack, box.left + c + 1, y);
                    break;
                }
            }
            for (int32_t c = bw - 2; c >= 0; --c) {
                if (*At(*face, box.left + c, y) > 219) {
                    Grow(*hue, &w, box, &stack, box.left + c, y);
                    break;
                }
            }
        }
    }
    stack.capacity = growCapacity;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = At(w, x, y);
            *p = *p > 64 ? 255 : 0;
        }
    }
    // Enclosure: pixels that see the skin within g in at least three of the four directions.
    const int32_t g = std::min(width, height) / 2;
    for (int32_t y = 0; y < height; ++y) CountLine(At(w, 0, y), 1, width, g);
    for (int32_t x = 0; x < width; ++x) CountLine(At(w, x, 0), w.pitch, height, g);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = At(w, x, y);
            *p = (*p >= 3 && *p <= 254) ? 255 : 0;
        }
    }
    // The opening: the component nearest the mouth points, or the largest without points.
    int64_t cx = 0, cy = 0;
    const bool withPoints = points != nullptr && count > 0;
    for (int32_t i = 0; withPoints && i < count; ++i) {
        cx += points[2 * i];
        cy += points[2 * i + 1];
    }
    if (withPoints) {
        cx /= count;
        cy /= count;
    }
    const int64_t minimum = static_cast<int64_t>(width) * height / 128;
    int32_t winX = -1, winY = -1;
    int64_t best = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (*At(w, x, y) != 255) continue;
            const Component c = Flood(&w, &stack, x, y, 255, 1);
            if (c.n <= minimum) continue;
            int64_t score = c.n;
            if (withPoints) {
                const int64_t dx = c.sx / c.n - cx, dy = c.sy / c.n - cy;
                score = -(dx * dx + dy * dy + 1);
            }
            if (winX < 0 || score > best) {
                best = score;
                winX = x;
                winY = y;
            }
        }
    }
    if (winX >= 0) {
        Flood(&w, &stack, winX, winY, 1, 2);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                if (*At(w, x, y) == 2) *At(*mouth, x, y) = 255;
            }
        }
        QL31MaskRange(mouth);
    }
    QL31JMemFree(mgr, stack.xy);
    QL31MaskRelease(mgr, &w);
    return VQL_OK;
}

}  // namespace pexlin_skin
