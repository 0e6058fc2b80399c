// 4-connected flood over a grid with an explicit stack, shared by the mask walks.
#ifndef PEXLIN_SKIN_QL31_FLOOD_H
#define PEXLIN_SKIN_QL31_FLOOD_H

#include <stdint.h>

#include <algorithm>

#include "pexlin_types.h"

namespace pexlin_skin {

// Takes (x, y), then every 4-connected point of [x0, x1) x [y0, y1) that open() admits: take()
// runs on each as it is reached and must make open() refuse it from then on. stack holds points
// as y * stride + x; no point is pushed once it holds capacity - 4. Returns the bounding box
// (right and bottom inclusive).
template <typename Open, typename Take>
__tag_rect QL31Flood(int32_t* stack, int32_t capacity, int32_t stride, const __tag_rect& area, int32_t x, int32_t y,
                     Open open, Take take) {
    __tag_rect box = {x, y, x, y};
    int32_t top = 0;
    take(x, y);
    stack[top++] = y * stride + x;
    while (top > 0) {
        const int32_t idx = stack[--top];
        const int32_t px = idx % stride, py = idx / stride;
        box.left = std::min(box.left, px);
        box.right = std::max(box.right, px);
        box.top = std::min(box.top, py);
        box.bottom = std::max(box.bottom, py);
        const int32_t next[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
        for (const auto& n : next) {
            if (n[0] < area.left || n[1] < area.top || n[0] >= area.right || n[1] >= area.bottom) continue;
            if (top >= capacity - 4 || !open(n[0], n[1])) continue;
            take(n[0], n[1]);
            stack[top++] = n[1] * stride + n[0];
        }
    }
    return box;
}

}  // namespace pexlin_skin

#endif
