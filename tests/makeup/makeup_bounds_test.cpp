// Faces at and past the image borders, wild key points, and masks whose build runs out of memory.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "makeup_test_support.h"
#include "vts_image.h"
#include "vts_paint.h"

namespace {

using makeup_test::FrontalOutline;
using makeup_test::ModelEngine;

// A planar 4:2:0 frame in a makeup code over its own bytes, filled with one skin colour.
struct Frame {
    int32_t w, h;
    std::vector<uint8_t> bytes;
    __tag_VSVL_OFFSCREEN img;
    Frame(int32_t width, int32_t height) : w(width), h(height), bytes(static_cast<size_t>(width) * height * 3 / 2) {
        memset(&img, 0, sizeof(img));
        img.format = VTS_FMT_I420;
        img.width = w;
        img.height = h;
        img.plane[0] = bytes.data();
        img.plane[1] = bytes.data() + static_cast<size_t>(w) * h;
        img.plane[2] = img.plane[1] + static_cast<size_t>(w / 2) * (h / 2);
        img.pitch[0] = w;
        img.pitch[1] = img.pitch[2] = w / 2;
        memset(bytes.data(), 170, static_cast<size_t>(w) * h);
        memset(img.plane[1], 110, static_cast<size_t>(w / 2) * (h / 2));
        memset(img.plane[2], 150, static_cast<size_t>(w / 2) * (h / 2));
    }
    uint8_t Y(int32_t x, int32_t y) const { return bytes[static_cast<size_t>(y) * w + x]; }
    uint8_t C(int32_t k, int32_t x, int32_t y) const { return img.plane[1 + k][static_cast<size_t>(y) * (w / 2) + x]; }
};

std::vector<VTS_POINT> Shifted(int32_t dx, int32_t dy) {
    std::vector<VTS_POINT> p = FrontalOutline();
    for (VTS_POINT& q : p) q = {q.x + dx, q.y + dy};
    return p;
}

// Blush on a frame that shows a window of a larger frame paints that window as the larger frame
// has it painted: a cheek cut by any border is painted where it lies inside, and a cheek wholly
// outside does not keep the other from being painted.
TEST(MakeupBlushAtTheBorders, WindowOfALargerFramePaintsTheSame) {
    const int32_t bigW = 800, bigH = 640, ox = 160, oy = 120;  // the face at (ox, oy) in the large frame
    ModelEngine big;
    const std::vector<VTS_POINT> whole = Shifted(ox, oy);
    ASSERT_EQ(VTS_SetInputKestrin(big.e, whole.data(), 95), VTS_OK);
    __tag_rect first, second;
    ASSERT_EQ(VTS_GetBlushArea(big.e, &first, &second), VTS_OK);
    ASSERT_LT(first.right, second.right);  // the first cheek is the left one
    Frame large(bigW, bigH);
    ASSERT_EQ(VTS_SetInputImage(big.e, &large.img), VTS_OK);
    ASSERT_EQ(VTS_SetBlushIntensity(big.e, 100), VTS_OK);
    ASSERT_EQ(VTS_Blush(big.e, &large.img), VTS_OK);
    const auto even = [](int32_t v) { return v & ~1; };
    const struct {
        const char* name;
        int32_t left, top;
    } windows[] = {
        {"first cheek wholly past the left border", even(first.right + 2), oy},
        {"first cheek cut by the left border", even((first.left + first.right) / 2), oy},
        {"both cheeks cut by the top border", ox, even((first.top + first.bottom) / 2)},
        {"both cheeks wholly past the top border", ox, even(std::max(first.bottom, second.bottom) + 2)},
        {"cut by the right and bottom borders", even((second.left + second.right) / 2) - 320,
         even((first.top + first.bottom) / 2) - 240},
    };
    for (const auto& win : windows) {
        SCOPED_TRACE(win.name);
        ModelEngine t;
        const std::vector<VTS_POINT> p = Shifted(ox - win.left, oy - win.top);
        ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
        Frame small(320, 240);
        ASSERT_EQ(VTS_SetInputImage(t.e, &small.img), VTS_OK);
        ASSERT_EQ(VTS_SetBlushIntensity(t.e, 100), VTS_OK);
        ASSERT_EQ(VTS_Blush(t.e, &small.img), VTS_OK);
        int32_t painted = 0, expected = 0, off = 0;
        for (int32_t y = 0; y < small.h; ++y) {
            for (int32_t x = 0; x < small.w; ++x) {
                const int32_t a = small.Y(x, y), b = large.Y(x + win.left, y + win.top);
                painted += a != 170;
                expected += b != 170;
                off += std::abs(a - b) > 1;
            }
        }
        for (int32_t k = 0; k < 2; ++k) {
            for (int32_t y = 0; y < small.h / 2; ++y) {
                for (int32_t x = 0; x < small.w / 2; ++x) {
                    off += std::abs(small.C(k, x, y) - large.C(k, x + win.left / 2, y + win.top / 2)) > 1;
                }
            }
        }
        EXPECT_EQ(off, 0);
        EXPECT_NEAR(painted, expected, expected / 100 + 2);
        if (win.top == oy) {
            EXPECT_GT(painted, 500);  // the second cheek at least
        }
    }
}

// A caller's blush template of a one-layer grey code without its plane is refused, not read.
TEST(MakeupBlushAtTheBorders, TemplateWithoutItsPlaneIsRefused) {
    ModelEngine t;
    const std::vector<VTS_POINT> p = FrontalOutline();
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    VTS_POINT anchors[3] = {{20, 80}, {94, 9}, {108, 140}};
    const VTS_TEMPLATE none = {{0x10100001u, 128, 112, {nullptr, nullptr, nullptr, nullptr}, {0, 0, 0, 0}}, anchors, 3};
    ASSERT_EQ(VTS_SetBlushModel(t.e, &none), VTS_OK);
    ASSERT_EQ(VTS_SetBlushIntensity(t.e, 50), VTS_OK);
    Frame f(320, 240);
    const std::vector<uint8_t> before = f.bytes;
    EXPECT_EQ(VTS_Blush(t.e, &f.img), VTS_ERR_FORMAT);
    EXPECT_EQ(f.bytes, before);
}

int32_t MaskAt(const VTS_AREA_MASK& m, int32_t x, int32_t y) {
    if (x < m.left || x >= m.right || y < m.top || y >= m.bottom) return 0;
    return m.data[(y - m.top) * m.pitch + (x - m.left)];
}

void SetLips(VTS_CONTEXT e, int32_t type, int32_t dx, int32_t dy, int32_t stretch = 1) {
    if (type == 2) {
        VTS_POINT outer[4] = {{100, 200}, {150, 180}, {200, 200}, {150, 228}};
        VTS_POINT inner[2] = {{150, 193}, {150, 207}};
        for (VTS_POINT& q : outer) q = {150 + (q.x - 150) * stretch + dx, 200 + (q.y - 200) * stretch + dy};
        for (VTS_POINT& q : inner) q = {q.x + dx, q.y + dy};
        const VTS_CURVE o = {outer, 4}, i = {inner, 2};
        ASSERT_EQ(VTS_SetLipKeyPts(e, &o, &i, 2), VTS_OK);
    } else {
        VTS_POINT outer[7] = {{100, 200}, {125, 188}, {150, 185}, {175, 188}, {200, 200}, {150, 228}, {125, 222}};
        VTS_POINT inner[7] = {{110, 200}, {130, 196}, {150, 195}, {170, 196}, {190, 200}, {150, 206}, {130, 204}};
        for (VTS_POINT& q : outer) q = {150 + (q.x - 150) * stretch + dx, 200 + (q.y - 200) * stretch + dy};
        for (VTS_POINT& q : inner) q = {q.x + dx, q.y + dy};
        const VTS_CURVE o = {outer, 7}, i = {inner, 7};
        ASSERT_EQ(VTS_SetLipKeyPts(e, &o, &i, 3), VTS_OK);
    }
}

// Lips cut by the image border: the mask over the image is the uncut mask's; the mask itself stays
// within the image and the reach of its softening.
TEST(MakeupMasksAtTheBorders, LipsCutByTheBorderKeepTheirBytesInside) {
    for (int32_t type : {2, 3}) {
        for (const auto& shift : {std::pair<int32_t, int32_t>{-130, 0}, {0, -195}, {60, 20}}) {
            SCOPED_TRACE(type);
            SCOPED_TRACE(shift.first);
            ModelEngine free, cut;
            SetLips(free.e, type, shift.first, shift.second);
            SetLips(cut.e, type, shift.first, shift.second);
            Frame f(200, 240);
            ASSERT_EQ(VTS_SetInputImage(cut.e, &f.img), VTS_OK);
            VTS_AREA_MASK a, b;
            ASSERT_EQ(VTS_GetLipMask(free.e, &a), VTS_OK);
            ASSERT_EQ(VTS_GetLipMask(cut.e, &b), VTS_OK);
            EXPECT_GE(b.left, -16);
            EXPECT_GE(b.top, -16);
            EXPECT_LE(b.right, 200 + 16);
            EXPECT_LE(b.bottom, 240 + 16);
            int32_t lips = 0, off = 0;
            for (int32_t y = 0; y < 240; ++y) {
                for (int32_t x = 0; x < 200; ++x) {
                    lips += MaskAt(a, x, y) > 128;
                    off += MaskAt(a, x, y) != MaskAt(b, x, y);
                }
            }
            EXPECT_GT(lips, 200);
            EXPECT_EQ(off, 0);
        }
    }
}

// A mask kept to one image is made again for an image of another size (the same size keeps it).
TEST(MakeupMasksAtTheBorders, MasksFollowTheImageSize) {
    ModelEngine t;
    SetLips(t.e, 2, 60, 20);  // lips from x = 150 to 250
    Frame narrow(200, 240), wide(320, 240), same(200, 240);
    ASSERT_EQ(VTS_SetInputImage(t.e, &narrow.img), VTS_OK);
    VTS_AREA_MASK cut, kept, whole;
    ASSERT_EQ(VTS_GetLipMask(t.e, &cut), VTS_OK);
    EXPECT_LE(cut.right, 200 + 16);
    ASSERT_EQ(VTS_SetInputImage(t.e, &same.img), VTS_OK);
    ASSERT_EQ(VTS_GetLipMask(t.e, &kept), VTS_OK);
    EXPECT_EQ(kept.data, cut.data);
    ASSERT_EQ(VTS_SetInputImage(t.e, &wide.img), VTS_OK);
    ASSERT_EQ(VTS_GetLipMask(t.e, &whole), VTS_OK);
    EXPECT_GT(whole.right, 240);
    int32_t beyond = 0;  // lip pixels beyond the narrow image's reach
    for (int32_t y = whole.top; y < whole.bottom; ++y)
        for (int32_t x = 200 + 16; x < whole.right; ++x) beyond += MaskAt(whole, x, y) > 128;
    EXPECT_GT(beyond, 100);
    VTS_AREA_MASK eyes[2];
    ASSERT_EQ(VTS_SetInputKestrin(t.e, FrontalOutline().data(), 95), VTS_OK);
    ASSERT_EQ(VTS_SetInputImage(t.e, &narrow.img), VTS_OK);
    ASSERT_EQ(VTS_GetEyeMask(t.e, &eyes[0], &eyes[1]), VTS_OK);
    EXPECT_LE(eyes[1].right, 200 + 16);
    ASSERT_EQ(VTS_SetInputImage(t.e, &wide.img), VTS_OK);
    ASSERT_EQ(VTS_GetEyeMask(t.e, &eyes[0], &eyes[1]), VTS_OK);
    EXPECT_GT(eyes[1].right, 216);
}

// Key points far outside the image give masks no larger than the image (not gigabytes).
TEST(MakeupMasksAtTheBorders, WildKeyPointsGiveMasksWithinTheImage) {
    for (int32_t type : {2, 3}) {
        SCOPED_TRACE(type);
        ModelEngine t;  // a 16 MB pool
        Frame f(320, 240);
        ASSERT_EQ(VTS_SetInputImage(t.e, &f.img), VTS_OK);
        SetLips(t.e, type, 0, 0, 600);  // lips 30,000 pixels wide
        VTS_AREA_MASK m;
        ASSERT_EQ(VTS_GetLipMask(t.e, &m), VTS_OK);
        EXPECT_GE(m.left, -16);
        EXPECT_LE(m.right, 320 + 16);
        EXPECT_LE(m.bottom, 240 + 16);
        VTS_AREA_MASK mouth;
        ASSERT_EQ(VTS_GetMouthMask(t.e, &mouth), VTS_OK);
        EXPECT_LE(mouth.right, 320 + 16);
        EXPECT_GT(MaskAt(mouth, 150, 200), 250);  // the image lies inside the huge mouth
    }
    // Eyes 20,000 pixels wide.
    ModelEngine t;
    Frame f(320, 240);
    ASSERT_EQ(VTS_SetInputImage(t.e, &f.img), VTS_OK);
    std::vector<VTS_POINT> p = FrontalOutline();
    for (VTS_POINT& q : p) q = {160 + (q.x - 160) * 200, 120 + (q.y - 120) * 200};
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    VTS_AREA_MASK eyes[2];
    ASSERT_EQ(VTS_GetEyeMask(t.e, &eyes[0], &eyes[1]), VTS_OK);
    for (const VTS_AREA_MASK& e : eyes) {
        EXPECT_LE(e.right, 320 + 16);
        EXPECT_LE(e.bottom, 240 + 16);
    }
}

// A lip or mouth mask build that runs out of memory reports it (the walk that marks the outside of
// the lip curves included) and keeps nothing: once memory is back, the next call builds the whole
// mask instead of handing out the part built before the failure.
TEST(MakeupMasksAtTheBorders, LipMaskCutShortByMemoryIsNotCached) {
    const struct {
        int32_t type;
        bool mouth;
    } kinds[] = {{2, false}, {3, false}, {3, true}};
    for (const auto& kind : kinds) {
        const int32_t type = kind.type;
        const auto get = [&kind](VTS_CONTEXT e, VTS_AREA_MASK* m) {
            return kind.mouth ? VTS_GetMouthMask(e, m) : VTS_GetLipMask(e, m);
        };
        SCOPED_TRACE(type);
        SCOPED_TRACE(kind.mouth ? "mouth" : "lips");
        ModelEngine reference;
        SetLips(reference.e, type, 0, 0);
        VTS_AREA_MASK full;
        ASSERT_EQ(get(reference.e, &full), VTS_OK);
        // One build with `budget` bytes of the pool left free; then, with memory back, the next call.
        const auto attempt = [&](uint32_t budget, bool check) {
            ModelEngine t;
            SetLips(t.e, type, 0, 0);
            VTS_CURVE outer, inner;
            if (type == 3) {
                EXPECT_EQ(VTS_GetFloatLipCurve(t.e, &outer, &inner), VTS_OK);
            }
            // The pool is filled but for one hole of `budget` bytes, so that every block of the
            // build comes from the hole.
            const MMemMgr pool = t.pool.manager();
            void* hole = MMemAlloc(pool, budget);
            std::vector<void*> held;
            for (uint32_t size = 1u << 24; size >= 16;) {
                void* b = MMemAlloc(pool, size);
                if (b != nullptr) held.push_back(b);
                else size /= 2;
            }
            if (hole != nullptr) MMemFree(pool, hole);
            VTS_AREA_MASK m;
            const int32_t res = get(t.e, &m);
            for (void* b : held) MMemFree(pool, b);
            const auto sameAsFull = [&](const VTS_AREA_MASK& a) {
                if (a.left != full.left || a.top != full.top || a.right != full.right || a.bottom != full.bottom) {
                    return false;
                }
                for (int32_t y = full.top; y < full.bottom; ++y)
                    for (int32_t x = full.left; x < full.right; ++x)
                        if (MaskAt(full, x, y) != MaskAt(a, x, y)) return false;
                return true;
            };
            if (res == VTS_OK) {
                // Success means the whole mask.
                EXPECT_TRUE(sameAsFull(m)) << budget;
            }
            if (res == VTS_OK || !check) return res;
            EXPECT_EQ(res, VTS_ERR_NOMEM) << budget;
            EXPECT_EQ(m.data, nullptr) << budget;
            VTS_AREA_MASK again;
            EXPECT_EQ(get(t.e, &again), VTS_OK) << budget;
            EXPECT_TRUE(sameAsFull(again)) << budget;
            return res;
        };
        // The smallest budget that builds the mask, then the failures just below it (late in the build).
        uint32_t lo = 64, hi = 1 << 20;
        ASSERT_EQ(attempt(hi, false), VTS_OK);
        while (hi - lo > 64) {
            const uint32_t mid = (lo + hi) / 2;
            (attempt(mid, false) == VTS_OK ? hi : lo) = mid;
        }
        int32_t failures = 0;
        for (uint32_t budget = hi - 32; budget + 4096 > hi && budget > 64; budget -= 64) {
            failures += attempt(budget, true) != VTS_OK;
        }
        EXPECT_GT(failures, 16);
    }
}

}  // namespace
