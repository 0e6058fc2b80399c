// Lip and mouth masks, their cuts and fills, and the eye-line fix.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "makeup_test_support.h"
#include "pexlin_models.h"
#include "vts_image.h"
#include "vts_lip.h"
#include "vts_paint.h"

namespace {

using namespace pexlin_makeup;

// A mask that owns its bytes, with m as a view into them. Rows are padded to a multiple of 4, so a
// width of 10 gives a pitch of 12. Right and bottom are exclusive. Don't copy it: the copy's
// m.data would still point into the first object's vector.
struct OwnMask {
    std::vector<uint8_t> bytes;
    VTS_AREA_MASK m;
    OwnMask(int32_t l, int32_t t, int32_t r, int32_t b, uint8_t v)
        : bytes(static_cast<size_t>((r - l + 3) & ~3) * (b - t), v), m{nullptr, (r - l + 3) & ~3, l, t, r, b} {
        m.data = bytes.data();
    }
    // Takes image coordinates, not offsets into the mask, and checks no bounds, so the point must
    // lie inside the box.
    uint8_t at(int32_t x, int32_t y) const { return bytes[(y - m.top) * m.pitch + (x - m.left)]; }
};

// Reads 0 outside the box, so tests can probe points without knowing how far a computed mask
// reaches.
int32_t MaskAt(const VTS_AREA_MASK& m, int32_t x, int32_t y) {
    if (x < m.left || x >= m.right || y < m.top || y >= m.bottom) return 0;
    return m.data[(y - m.top) * m.pitch + (x - m.left)];
}

TEST(MakeupLipMask, FlatUpperLipLimit) {
    // The corners lie on row 200, 64 apart. A middle point 4 rows above them still counts as flat,
    // 5 rows above does not, and one below the corners is flat as well.
    for (const auto& c : {std::pair<int32_t, int32_t>{196, 1}, {195, 0}, {205, 1}}) {
        const VTS_POINT p[3] = {{100, 200}, {132, c.first}, {164, 200}};
        EXPECT_EQ(vtsIsFlatUpperLip(p), c.second) << c.first;
    }
}

TEST(MakeupLipMask, TrimByTwoPointsAndRestoreTheDisc) {
    // The order of the two points picks the side to clear: the left hand of someone walking from
    // the first to the second. Left to right clears above the line, right to left clears below.
    // Row 36 itself goes with the lower part both times. The points may lie outside the mask.
    const VTS_POINT a = {-2, 36}, b = {120, 36};
    OwnMask m(0, 0, 120, 95, 255);
    vtsTrimMaskBy2Pt(&m.m, &a, &b, nullptr, 0);
    EXPECT_EQ(m.at(60, 35), 0);
    EXPECT_EQ(m.at(60, 36), 255);
    OwnMask n(0, 0, 120, 95, 255);
    vtsTrimMaskBy2Pt(&n.m, &b, &a, nullptr, 0);
    EXPECT_EQ(n.at(60, 35), 255);
    EXPECT_EQ(n.at(60, 36), 0);
    EXPECT_EQ(n.at(5, 94), 0);
    // A steep cut: walking down from (60, 0) to (60, 94) clears the right side; the disc on the
    // cut keeps the reference's bytes.
    OwnMask ref(0, 0, 120, 95, 7);
    OwnMask s(0, 0, 120, 95, 255);
    const VTS_POINT top = {60, 0}, bottom = {60, 94};
    // The value 7 can come only from the reference. It shows up 20 columns to either side of the
    // cut, over a cleared byte at x = 80 and a kept one at x = 40, while x = 10 and x = 115 lie
    // outside the disc and show the plain cut.
    vtsTrimMaskBy2Pt(&s.m, &top, &bottom, &ref.m, 1);
    EXPECT_EQ(s.at(10, 47), 255);
    EXPECT_EQ(s.at(115, 47), 0);
    EXPECT_EQ(s.at(80, 47), 7);
    EXPECT_EQ(s.at(40, 47), 7);
}

TEST(MakeupLipMask, InvertFromSeedMarksTheOutside) {
    makeup_test::GreyImage g(12, 10, 0);
    for (int32_t i = 3; i <= 8; ++i) {
        // The square must be closed, or the fill from (0, 0) would leak inside. Afterwards the
        // reached pixels are 255, while the outline drops from 255 to 0 and so can't be told from
        // the untouched inside.
        g.bytes[3 * 12 + i] = g.bytes[8 * 12 + i] = 255;
        g.bytes[i * 12 + 3] = g.bytes[i * 12 + 8] = 255;
    }
    VTS_MASK m = {g.bytes.data(), 12, 12, 10};
    ASSERT_EQ(vtsInvertFromSeed(nullptr, &m, 0, 0), VTS_OK);
    EXPECT_EQ(g.at(0, 0), 255);
    EXPECT_EQ(g.at(11, 9), 255);
    EXPECT_EQ(g.at(3, 3), 0);  // the outline
    EXPECT_EQ(g.at(5, 5), 0);  // the inside stays
}

TEST(MakeupLipMask, LipLineFollowsTheGapAndReachesTheCorners) {
    // Upper lip rows 2..5, gap 6..9, lower lip 10..14 in columns 4..15 of a 20 x 16 template.
    OwnMask t(0, 0, 20, 16, 0);
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 4; x < 16; ++x) {
            if ((y >= 2 && y <= 5) || (y >= 10 && y <= 14)) t.bytes[y * t.m.pitch + x] = 200;
        }
    }
    // A column without a lower lip takes the line between its neighbours.
    for (int32_t y = 10; y <= 14; ++y) t.bytes[y * t.m.pitch + 9] = 0;
    // The corner anchors sit one column outside the template, at x = -1 and x = 20. Columns 0..3
    // and 16..19 hold no lip, so there the line is drawn from the last lip columns, 4 and 15,
    // toward these anchors.
    const VTS_POINT anchors[6] = {{-1, 3}, {10, 0}, {20, 3}, {10, 15}, {10, 6}, {10, 9}};
    std::vector<int32_t> line(20);
    vtsFindLipLine(line.data(), &t.m, anchors);
    EXPECT_EQ(line[5], 8);   // (6 + 10) / 2
    EXPECT_EQ(line[9], 8);   // between its neighbours
    EXPECT_EQ(line[4], 8);
    EXPECT_EQ(line[0], 4);   // 8 + (-4 * -5) / -5, toward the first corner anchor
    EXPECT_EQ(line[19], 4);  // 8 + (4 * -5) / 5, toward the second
    // The line holds one row per column, so every entry has to be a valid row of the 16-row
    // template.
    for (int32_t v : line) {
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 16);
    }
    // Column 5 has its line at row 8: the lower lip at row 12 is cleared and the upper lip at row
    // 3 stays.
    vtsClearBelowLipLine(&t.m, line.data());
    EXPECT_EQ(t.at(5, 12), 0);
    EXPECT_EQ(t.at(5, 3), 200);
}

TEST(MakeupLipMask, CurvesFillTheLips) {
    const std::vector<VTS_POINT> square = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    const std::vector<VTS_POINT> inner = {{16, 16}, {24, 16}, {24, 24}, {16, 24}};
    VTS_CURVE o = {const_cast<VTS_POINT*>(square.data()), 4}, in = {const_cast<VTS_POINT*>(inner.data()), 4};
    pexlin_test::ArenaPool pool(1 << 20);
    VTS_AREA_MASK m;
    // The mask has to start zeroed. The same struct goes through three creating calls and is
    // released once, yet the pool ends with everything given back, so a creating call must deal
    // with whatever the mask already holds.
    memset(&m, 0, sizeof(m));
    ASSERT_EQ(vtsCreateLipMaskByCurve(pool.manager(), &o, nullptr, 1, &m), VTS_OK);
    EXPECT_EQ(MaskAt(m, 20, 20), 255);
    EXPECT_EQ(MaskAt(m, 10, 20), 255);  // the outline belongs to the mouth
    EXPECT_EQ(MaskAt(m, 5, 5), 0);
    EXPECT_EQ(m.left, 8);  // box widened by 2
    // With an inner curve the result is a ring: (12, 20) lies between the two squares and stays
    // set, (20, 20) lies in the opening and is cut out.
    ASSERT_EQ(vtsCreateLipMaskByCurve(pool.manager(), &o, &in, 1, &m), VTS_OK);
    EXPECT_EQ(MaskAt(m, 12, 20), 255);
    EXPECT_EQ(MaskAt(m, 20, 20), 0);
    // Using the outer curve as its own opening removes everything, the outline pixels included.
    ASSERT_EQ(vtsCreateLipMaskByCurve(pool.manager(), &o, &o, 1, &m), VTS_OK);
    int32_t any = 0;
    for (int32_t y = m.top; y < m.bottom; ++y) {
        for (int32_t x = m.left; x < m.right; ++x) any += MaskAt(m, x, y) != 0;
    }
    EXPECT_EQ(any, 0);
    vtsAreaMaskRelease(pool.manager(), &m);
    const VTS_CURVE none = {nullptr, 0};
    // An empty curve is refused as a wrong lip type, a missing one as a null argument.
    EXPECT_EQ(vtsCreateLipMaskByCurve(pool.manager(), &none, nullptr, 1, &m), VTS_ERR_LIP_TYPE);
    EXPECT_EQ(vtsCreateLipMaskByCurve(pool.manager(), nullptr, nullptr, 1, &m), VTS_ERR_NULL);
    EXPECT_TRUE(pool.AllGivenBack());
}

using makeup_test::ModelEngine;

// An open mouth whose corners and opening midpoint lie on row 200, and one whose opening lies
// lower than the corners.
TEST(MakeupLipMask, TemplateLipsLeaveTheOpeningThatTheMouthMaskFills) {
    for (const int32_t topOfLip : {180, 197, 181}) {  // corner-line split, lip-line split, lower opening
        SCOPED_TRACE(topOfLip);
        ModelEngine t;
        // The opening's midpoint is normally (193 + 207) / 2 = 200, level with the corners. The
        // shift of 3 puts it on row 203, and the probes below move with it.
        const int32_t shift = topOfLip == 181 ? 3 : 0;
        const VTS_POINT outer[4] = {{100, 200}, {150, topOfLip}, {200, 200}, {150, 228}};
        const VTS_POINT inner[2] = {{150, 193 + shift}, {150, 207 + shift}};
        const VTS_CURVE o = {const_cast<VTS_POINT*>(outer), 4}, i = {const_cast<VTS_POINT*>(inner), 2};
        ASSERT_EQ(VTS_SetLipKeyPts(t.e, &o, &i, 2), VTS_OK);
        // These masks aren't released here: the engine keeps the lip mask and hands out the same
        // bytes on the next call.
        VTS_AREA_MASK lip, mouth;
        ASSERT_EQ(VTS_GetLipMask(t.e, &lip), VTS_OK);
        ASSERT_EQ(VTS_GetMouthMask(t.e, &mouth), VTS_OK);
        // The two masks complement each other at the middle of the opening: where the lip mask is
        // low, the mouth mask is high.
        EXPECT_LT(MaskAt(lip, 150, 200 + shift), 64);
        EXPECT_GT(MaskAt(mouth, 150, 200 + shift), 200);
        EXPECT_GT(MaskAt(lip, 150, 218), 128);  // lower lip
        EXPECT_EQ(MaskAt(lip, 150, 240), 0);
        EXPECT_EQ(MaskAt(lip, 60, 200), 0);
        // The cache serves the next call.
        VTS_AREA_MASK again;
        ASSERT_EQ(VTS_GetLipMask(t.e, &again), VTS_OK);
        EXPECT_EQ(again.data, lip.data);
    }
}

TEST(MakeupLipMask, SevenPointLipsFromTheCurves) {
    ModelEngine t;
    // Both sets run from the left corner over the upper lip to the right corner at index 4, then
    // back along the lower lip with two points.
    const VTS_POINT outer[7] = {{100, 200}, {125, 188}, {150, 185}, {175, 188}, {200, 200}, {150, 228}, {125, 222}};
    const VTS_POINT inner[7] = {{110, 200}, {130, 196}, {150, 195}, {170, 196}, {190, 200}, {150, 206}, {130, 204}};
    const VTS_CURVE o = {const_cast<VTS_POINT*>(outer), 7}, i = {const_cast<VTS_POINT*>(inner), 7};
    ASSERT_EQ(VTS_SetLipKeyPts(t.e, &o, &i, 3), VTS_OK);
    VTS_AREA_MASK lip, mouth;
    ASSERT_EQ(VTS_GetLipMask(t.e, &lip), VTS_OK);
    ASSERT_EQ(VTS_GetMouthMask(t.e, &mouth), VTS_OK);
    EXPECT_GT(MaskAt(lip, 150, 190), 128);
    EXPECT_LT(MaskAt(lip, 150, 200), 64);
    EXPECT_EQ(MaskAt(mouth, 150, 200), 255);
    EXPECT_EQ(MaskAt(lip, 150, 150), 0);
}

TEST(MakeupLipMask, Refusals) {
    makeup_test::Engine bare;
    VTS_AREA_MASK m;
    EXPECT_EQ(VTS_GetLipMask(nullptr, &m), VTS_ERR_NULL);
    // Key points are checked before the template. This engine has neither and reports the points;
    // once they are set, the same call reports the missing template.
    EXPECT_EQ(VTS_GetLipMask(bare.e, &m), VTS_ERR_NO_KEY_POINTS);
    const VTS_POINT outer[4] = {{100, 200}, {150, 180}, {200, 200}, {150, 228}};
    const VTS_POINT inner[2] = {{150, 193}, {150, 207}};
    const VTS_CURVE o = {const_cast<VTS_POINT*>(outer), 4}, i = {const_cast<VTS_POINT*>(inner), 2};
    ASSERT_EQ(VTS_SetLipKeyPts(bare.e, &o, &i, 2), VTS_OK);
    EXPECT_EQ(VTS_GetLipMask(bare.e, &m), VTS_ERR_NO_MASK_TEMPLATE);
    std::vector<uint8_t> planes(2 * 8 * 8, 0);
    VTS_POINT anchors[6] = {};
    // The template only points at planes and anchors, so both must stay alive for as long as slot
    // 10 is used.
    VTS_TEMPLATE two = {{VTS_IFMT_GREY2, 8, 8, {planes.data(), planes.data() + 64, nullptr, nullptr}, {8, 8, 0, 0}},
                        anchors, 6};
    bare.e->slots[10] = two;
    // The mouth mask needs a template of another kind than this two-plane one.
    EXPECT_EQ(VTS_GetMouthMask(bare.e, &m), VTS_ERR_TEMPLATE_KIND);
    // The template must bring six anchors to match the six lip points; five are refused.
    two.count = 5;
    const VTS_POINT six[6] = {};
    EXPECT_EQ(vtsCreateLipMask(nullptr, six, &m, &two), VTS_ERR_POINT_COUNT);
}

// Lips of luma 120 with a highlight on the lower lip rising from 150 to 245 left to right.
TEST(MakeupLipGloss, KeepsTheBrightestPartOfTheLips) {
    ModelEngine t;
    // Four outer points followed by the two inner ones. They equal the points given to the engine,
    // so the lip mask and the gloss mask describe the same lips.
    const VTS_POINT P[6] = {{100, 200}, {150, 180}, {200, 200}, {150, 228}, {150, 193}, {150, 207}};
    const VTS_POINT outer[4] = {P[0], P[1], P[2], P[3]}, inner[2] = {P[4], P[5]};
    const VTS_CURVE o = {const_cast<VTS_POINT*>(outer), 4}, i = {const_cast<VTS_POINT*>(inner), 2};
    ASSERT_EQ(VTS_SetLipKeyPts(t.e, &o, &i, 2), VTS_OK);
    VTS_AREA_MASK lip;
    ASSERT_EQ(VTS_GetLipMask(t.e, &lip), VTS_OK);
    makeup_test::GreyImage g(320, 240, 120);
    for (int32_t y = 212; y < 222; ++y) {
        // The ramp gives 155 at x = 141, 200 at x = 150 and 230 at x = 156, which are the columns
        // probed below.
        for (int32_t x = 140; x < 160; ++x) g.bytes[y * 320 + x] = static_cast<uint8_t>(150 + 5 * (x - 140));
    }
    pexlin_test::ArenaPool pool(4 << 20);
    // At 100 the gloss grows with brightness and the dim end of the ramp gets none. At 0 even the
    // bright column stays empty.
    for (const int32_t amount : {100, 0}) {
        SCOPED_TRACE(amount);
        VTS_AREA_MASK gloss;
        memset(&gloss, 0, sizeof(gloss));
        ASSERT_EQ(vtsCreateLipGlossMask(pool.manager(), &g.img, P, &lip, amount, &t.e->slots[10], &gloss), VTS_OK);
        // The gloss mask keeps the box of the lip mask, so the two can be read with the same
        // coordinates.
        EXPECT_EQ(gloss.left, lip.left);
        EXPECT_EQ(gloss.bottom, lip.bottom);
        if (amount == 100) {
            EXPECT_GT(MaskAt(gloss, 156, 217), MaskAt(gloss, 150, 217));
            EXPECT_GT(MaskAt(gloss, 156, 217), 0);
            EXPECT_EQ(MaskAt(gloss, 141, 217), 0);
        } else {
            EXPECT_EQ(MaskAt(gloss, 156, 217), 0);
        }
        EXPECT_EQ(MaskAt(gloss, 120, 190), 0);  // dark lip
        vtsAreaMaskRelease(pool.manager(), &gloss);
    }
    // A lip mask wholly outside the image comes back as its copy.
    OwnMask away(400, 400, 420, 410, 90);
    VTS_AREA_MASK copy;
    memset(&copy, 0, sizeof(copy));
    ASSERT_EQ(vtsCreateLipGlossMask(pool.manager(), &g.img, P, &away.m, 100, &t.e->slots[10], &copy), VTS_OK);
    EXPECT_EQ(MaskAt(copy, 405, 405), 90);
    vtsAreaMaskRelease(pool.manager(), &copy);
    // The template is required even for this mask, whose result is a plain copy.
    EXPECT_EQ(vtsCreateLipGlossMask(pool.manager(), &g.img, P, &away.m, 100, nullptr, &copy), VTS_ERR_NO_MASK_TEMPLATE);
    EXPECT_TRUE(pool.AllGivenBack());
}

// The lip-line mask of the same template rows as a plain mask.
TEST(MakeupLipGloss, LipLineMaskFromAPlainTemplate) {
    ModelEngine t;
    const VTS_TEMPLATE& tmpl = t.e->slots[10];
    // This is a view of the template's first plane, not a copy. A plain mask carries no anchors,
    // so they are passed separately.
    const VTS_MASK plain = {tmpl.image.plane[0], tmpl.image.pitch[0], tmpl.image.width, tmpl.image.height};
    const VTS_POINT P[6] = {{100, 200}, {150, 180}, {200, 200}, {150, 228}, {150, 193}, {150, 207}};
    pexlin_test::ArenaPool pool(4 << 20);
    VTS_AREA_MASK m;
    memset(&m, 0, sizeof(m));
    ASSERT_EQ(_CreateLipLineMask(pool.manager(), P, &m, &plain, tmpl.points), VTS_OK);
    EXPECT_GT(MaskAt(m, 150, 218), 128);
    EXPECT_LT(MaskAt(m, 150, 200), 64);
    vtsAreaMaskRelease(pool.manager(), &m);
    EXPECT_TRUE(pool.AllGivenBack());
}

// A grey face with a dotted lash line along the first eye's upper lid.
TEST(MakeupEyeLine, FillsTheGapsOfTheLashLine) {
    makeup_test::Engine t;
    makeup_test::GreyImage g(200, 120, 150);
    std::vector<VTS_POINT> p = makeup_test::Outline95();
    // The corners are 80 apart, wide enough for the fix to act; the next test shows that 31 is too
    // narrow.
    const VTS_POINT eye[4] = {{40, 60}, {80, 48}, {120, 60}, {80, 70}};
    for (int32_t k = 0; k < 4; ++k) {
        p[39 + 3 * k] = eye[k];
        p[51 + 3 * k] = eye[k];  // the second eye on the first: the same band again
    }
    p[51] = {41, 60};
    ASSERT_EQ(VTS_SetInputKestrin(t.e, p.data(), 95), VTS_OK);
    VTS_CURVE first;
    ASSERT_EQ(VTS_GetEyeCurve(t.e, &first, nullptr), VTS_OK);
    // The first curve starts with its upper lid, and this is the number of points in that part.
    // Painting every second one leaves single-point gaps in the lash line.
    const int32_t upper = t.e->eyeLine[0];
    for (int32_t i = 0; i < upper; i += 2) {
        const VTS_POINT q = first.points[i];
        g.bytes[q.y * 200 + q.x] = 20;
    }
    // The copy is taken after the dots are painted, so any difference found later comes from the
    // fix alone.
    const std::vector<uint8_t> before = g.bytes;
    g.img.format = VTS_FMT_GREY1;
    ASSERT_EQ(VTS_AutoEyeLineFix(t.e, &g.img), VTS_OK);
    int32_t darker = 0, lighter = 0, far = 0;
    for (int32_t y = 0; y < 120; ++y) {
        for (int32_t x = 0; x < 200; ++x) {
            const int32_t a = before[y * 200 + x], b = g.at(x, y);
            darker += b < a;
            lighter += b > a;
            // Counts changes outside rows 35..70, a band around the eye, whose points span rows 48
            // to 70.
            far += (b != a && (y < 35 || y > 70)) ? 1 : 0;
        }
    }
    EXPECT_GT(darker, 100);
    // The fix may only darken pixels: gaps are filled toward the lash colour, and the dots are not
    // lifted toward the skin.
    EXPECT_EQ(lighter, 0);
    EXPECT_EQ(far, 0);
    EXPECT_LT(g.at(81, 48), 100);  // a gap between two dark dots
}

TEST(MakeupEyeLine, SmallEyesAndBandsOutsideTheImage) {
    makeup_test::GreyImage g(200, 64, 150);
    const VTS_POINT small[3] = {{10, 30}, {25, 25}, {41, 30}};  // 31 apart
    // Eyes this narrow are skipped, and that counts as success, not as an error.
    EXPECT_EQ(vtsFixEyeLineSkin(nullptr, &g.img, small, 3), VTS_OK);
    const VTS_POINT low[3] = {{40, 62}, {80, 58}, {120, 62}};  // the lower band edge leaves the image
    // These corners are 80 apart, so width is no obstacle, but the band doesn't fit into the 64
    // rows. The call fails without having written a pixel, which the loop below confirms for both
    // calls.
    EXPECT_EQ(vtsFixEyeLineSkin(nullptr, &g.img, low, 3), VTS_ERR_POINT_COUNT);
    for (uint8_t v : g.bytes) ASSERT_EQ(v, 150);
    // A single point makes no line and is refused.
    EXPECT_EQ(vtsFixEyeLineSkin(nullptr, &g.img, low, 1), VTS_ERR_POINT_COUNT);
    EXPECT_EQ(VTS_AutoEyeLineFix(nullptr, &g.img), VTS_ERR_NULL);
}

}  // namespace
