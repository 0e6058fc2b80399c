// Hand-built detection tables that accept a planted face pattern, images with planted faces, and an
// engine made from those tables.
#ifndef PEXLIN_TESTS_FD_FIXTURE_H
#define PEXLIN_TESTS_FD_FIXTURE_H

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "fd_engine.h"
#include "haar_tables.h"
#include "sparse_tables.h"

namespace fd_fixture {

using namespace pexlin_detect;
namespace ht = haar_tables;
namespace st = sparse_tables;

constexpr uint8_t kSkin = 200;
constexpr uint8_t kDark = 40;
constexpr uint8_t kBackground = kDark;

// The planted pattern in model coordinates (20 x 20 upright window): a bright face with two dark eyes
// and a dark mouth.
inline uint8_t Pattern(double x, double y) {
    const bool eyes = y >= 6 && y < 10 && ((x >= 5 && x < 9) || (x >= 11 && x < 15));
    const bool mouth = y >= 13 && y < 16 && x >= 7 && x < 13;
    return eyes || mouth ? kDark : kSkin;
}

// Model coordinates of window point (c, r) seen in rotation 1..4 (top towards the top, the left, the
// right, the bottom).
inline void ModelOf(int32_t rotation, double c, double r, double* x, double* y) {
    switch (rotation) {
    case 2:
        *x = 20 - r;
        *y = c;
        break;
    case 3:
        *x = r;
        *y = 20 - c;
        break;
    case 4:
        *x = 20 - c;
        *y = 20 - r;
        break;
    default:
        *x = c;
        *y = r;
        break;
    }
}

// A planar 4:2:0 image of grey background and non-skin chroma.
struct Frame {
    int32_t width, height;
    std::vector<uint8_t> y, u, v;
    __tag_VSVL_OFFSCREEN desc;
    Frame(int32_t w, int32_t h) : width(w), height(h), y(static_cast<size_t>(w) * h, kBackground),
          u(static_cast<size_t>(w / 2) * (h / 2), 160), v(static_cast<size_t>(w / 2) * (h / 2), 100) {
        memset(&desc, 0, sizeof(desc));
        desc.format = 0x601;
        desc.width = w;
        desc.height = h;
        desc.plane[0] = y.data();
        desc.plane[1] = u.data();
        desc.plane[2] = v.data();
        desc.pitch[0] = w;
        desc.pitch[1] = w / 2;
        desc.pitch[2] = w / 2;
    }
    // A face of side `size` with its box at (x0, y0), in one of the four rotations; skin chroma over it.
    void Plant(int32_t x0, int32_t y0, int32_t size, int32_t rotation) {
        for (int32_t py = y0; py < y0 + size && py < height; ++py) {
            for (int32_t px = x0; px < x0 + size && px < width; ++px) {
                double mx, my;
                ModelOf(rotation, (px - x0 + 0.5) * 20.0 / size, (py - y0 + 0.5) * 20.0 / size, &mx, &my);
                y[static_cast<size_t>(py) * width + px] = Pattern(mx, my);
            }
        }
        for (int32_t cy = y0 / 2; cy < (y0 + size) / 2 && cy < height / 2; ++cy) {
            for (int32_t cx = x0 / 2; cx < (x0 + size) / 2 && cx < width / 2; ++cx) {
                u[static_cast<size_t>(cy) * (width / 2) + cx] = 100;
                v[static_cast<size_t>(cy) * (width / 2) + cx] = 160;
            }
        }
    }
};

// Sparse stage of seven point differences (forehead and the corners of the face against the eyes and
// the mouth); each votes +100 when the normalised difference is clearly positive, else -100; the stage
// passes when all seven do.
inline st::Stage SparseStage(bool reject) {
    st::Stage s;
    s.count[0] = 7;
    const int32_t pairs[7][4] = {{9, 2, 6, 7},  {9, 2, 12, 7}, {3, 12, 9, 14}, {1, 1, 6, 7},
                                 {17, 17, 9, 14}, {17, 1, 12, 7}, {1, 17, 9, 14}};
    for (const auto& q : pairs) {
        s.codes.push_back(st::PointCode(q[0], q[1], 1));
        s.codes.push_back(st::PointCode(q[2], q[3], 1));
    }
    for (int32_t j = 0; j < 7; ++j) {
        const int32_t scale = 1 << 18;
        s.quantScale.push_back(scale);
        s.quantOffset.push_back(static_cast<int32_t>((int64_t{24} << 35) / scale));
        for (int32_t b = 0; b < 48; ++b) {
            s.responses.push_back(static_cast<int16_t>(b >= 32 ? 100 : -100));
        }
    }
    s.threshold = reject ? 1 << 20 : 650;
    return s;
}

inline std::vector<uint8_t> SparseTable(bool reject) {
    st::Table t;
    for (int32_t i = 0; i < 5; ++i) {
        t.stages.push_back(SparseStage(reject));
    }
    return st::WriteTable(t, st::Kind::kBase);
}

inline ht::Feature HaarFeature(int32_t kind, ht::Box a, ht::Box b, int32_t scale) {
    ht::Feature f;
    f.kind = kind;
    f.a = a;
    f.b = b;
    f.scale = scale;
    f.offset = 0;
    for (int32_t i = 0; i < ht::kBins; ++i) {
        f.lut.push_back(static_cast<int16_t>(i >= 20 ? 100 : -100));
    }
    return f;
}

// Forehead brighter than the eye band (kind 2) and a dark mouth band (kind 4).
inline std::vector<uint8_t> HaarTable(bool reject) {
    ht::Table t;
    ht::Stage s;
    s.features = {HaarFeature(2, {4, 2, 12, 8}, {4, 2, 12, 4}, 19000),
                  HaarFeature(4, {7, 10, 6, 9}, {7, 13, 6, 3}, -19000)};
    s.threshold = reject ? 1 << 20 : 150;
    t.stages = {s};
    return ht::WriteTable(t, ht::Kind::kBase);
}

// Tables: the front cascades accept the pattern; the others accept it too when `allPoses`, else never.
struct Tables {
    std::vector<uint8_t> bytes[kFDTableCount];
    FDTables view;
    explicit Tables(bool allPoses = false) {
        bytes[0] = HaarTable(false);
        bytes[1] = HaarTable(!allPoses);
        bytes[3] = HaarTable(!allPoses);
        ht::DeriveMirror(bytes[1].data(), bytes[1].size(), &bytes[2]);
        ht::DeriveMirror(bytes[3].data(), bytes[3].size(), &bytes[4]);
        bytes[5] = SparseTable(false);
        bytes[6] = SparseTable(!allPoses);
        bytes[8] = SparseTable(!allPoses);
        st::DeriveMirror(bytes[6].data(), bytes[6].size(), &bytes[7]);
        st::DeriveMirror(bytes[8].data(), bytes[8].size(), &bytes[9]);
        for (int32_t i = 0; i < kFDTableCount; ++i) {
            view.bytes[i] = bytes[i].data();
            view.sizes[i] = static_cast<uint32_t>(bytes[i].size());
        }
    }
};

struct Result {
    std::vector<__tag_rect> rects;
    std::vector<int32_t> codes;
    VFD_FACERES res;
    explicit Result(int32_t n) : rects(static_cast<size_t>(n)), codes(static_cast<size_t>(n)) {
        res.rects = rects.data();
        res.orientations = codes.data();
        res.count = -1;
    }
};

} // namespace fd_fixture

#endif
