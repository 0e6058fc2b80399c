// Frames, face lists and init records the integrator tests build, over the stand-ins and over the
// real components alike.
#ifndef PEXLIN_TESTS_INTEGRATOR_FIXTURES_H
#define PEXLIN_TESTS_INTEGRATOR_FIXTURES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "vnr.h"

namespace integrator_test {

// A planar 4:2:0 frame with its own planes; fill(plane, index) gives the bytes, plane by plane in order.
struct I420Frame {
    std::vector<uint8_t> planes[3];
    __tag_VSVL_OFFSCREEN desc;

    template <typename Fill>
    I420Frame(int32_t w, int32_t h, Fill fill) {
        memset(&desc, 0, sizeof(desc));
        desc.format = PX_FMT_I420;
        desc.width = w;
        desc.height = h;
        const int32_t pitches[3] = {w, w / 2, w / 2};
        const int32_t rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
        for (int p = 0; p < 3; ++p) {
            planes[p].resize(static_cast<size_t>(pitches[p]) * static_cast<size_t>(rows[p]));
            for (size_t i = 0; i < planes[p].size(); ++i) planes[p][i] = fill(p, i);
            desc.plane[p] = planes[p].data();
            desc.pitch[p] = pitches[p];
        }
    }
};

// n faces side by side: face j is `first` moved right by j * step, with rolls[j] (0 past the list).
// The count is n; rectangles past the list's capacity are not written.
inline VnrFaceList FacesInARow(int32_t n, const __tag_rect& first, int32_t step,
                               const std::vector<int32_t>& rolls = {}) {
    VnrFaceList list;
    memset(&list, 0, sizeof(list));
    list.count = n;
    for (int32_t j = 0; j < n && j < VNR_MAX_FACES; ++j) {
        list.rect[j] = {first.left + step * j, first.top, first.right + step * j, first.bottom};
        list.roll[j] = static_cast<size_t>(j) < rolls.size() ? rolls[static_cast<size_t>(j)] : 0;
    }
    return list;
}

// An init record naming the two model blocks, nothing else set.
template <size_t N, size_t M>
VnrInitData ModelsInit(const uint8_t (&outline)[N], const uint8_t (&makeup)[M]) {
    VnrInitData init;
    memset(&init, 0, sizeof(init));
    init.outlineModel = outline;
    init.outlineModelLength = static_cast<int32_t>(N);
    init.makeupModel = makeup;
    init.makeupModelLength = static_cast<int32_t>(M);
    return init;
}

}  // namespace integrator_test

#endif
