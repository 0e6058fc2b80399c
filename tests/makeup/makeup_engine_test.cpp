// The engine record, the input image, the model data and the format codes.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "component_checks.h"
#include "makeup_test_support.h"
#include "pexlin_models.h"

namespace {

using makeup_test::Engine;

// Appends the four bytes of v in the machine's own byte order. memcpy is used because the growing
// byte vector gives no alignment for an int32_t.
void PutWord(std::vector<uint8_t>* out, int32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    out->insert(out->end(), b, b + 4);
}

// One record: anchors, values, a template of one grey plane (or none for other formats).
std::vector<uint8_t> Record(int32_t type, std::vector<VTS_POINT> anchors, std::vector<int32_t> values, int32_t w,
                            int32_t h, int32_t format, int32_t pitch, uint8_t fill = 7) {
    // The words go out in the order type, anchor count, x and y of each anchor, value count,
    // values, width, height, format. Each plane then follows as a pitch word and pitch * h bytes.
    // Nothing is padded.
    std::vector<uint8_t> r;
    PutWord(&r, type);
    PutWord(&r, static_cast<int32_t>(anchors.size()));
    for (const VTS_POINT& a : anchors) {
        PutWord(&r, a.x);
        PutWord(&r, a.y);
    }
    PutWord(&r, static_cast<int32_t>(values.size()));
    for (int32_t v : values) {
        PutWord(&r, v);
    }
    PutWord(&r, w);
    PutWord(&r, h);
    PutWord(&r, format);
    // For 0x11 to 0x14 the low digit is the plane count, so 0x12 gives two planes. 0x33 has one
    // plane, and any other code writes no pixel data at all.
    const int32_t planes = (format >= 0x11 && format <= 0x14) ? (format & 0xF) : (format == 0x33 ? 1 : 0);
    for (int32_t i = 0; i < planes; ++i) {
        PutWord(&r, pitch);
        // The size depends on the pitch and not on w, so a test can build a record whose pitch is
        // too small while its data is still complete.
        r.insert(r.end(), static_cast<size_t>(pitch) * h, fill);
    }
    return r;
}

// Puts the records end to end with no separator, so a reader finds the next one only by working
// out the exact length of the one before.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(MakeupEngine, InitialEngineSetsDefaultsAndReleaseGivesEverythingBack) {
    Engine t;
    ASSERT_NE(t.e, nullptr);
    EXPECT_EQ(t.e->blushIntensity[0], 50);
    EXPECT_EQ(t.e->blushColor[0], 0x6D80E1u);
    EXPECT_EQ(t.e->blushColorCount, 1);
    EXPECT_EQ(t.e->irisIntensity, 50);
    EXPECT_EQ(t.e->lensIntensity, 50);
    EXPECT_EQ(t.e->type7Color[0], 0x45423Eu);
    EXPECT_EQ(t.e->type7Count, 1);
    EXPECT_EQ(t.e->image, nullptr);
    EXPECT_EQ(t.e->lipType, 0);
}

TEST(MakeupEngine, FailedAllocationGivesNullEngine) {
    pexlin_test::ArenaPool tiny(256);
    int dummy = 0;
    // The handle starts non-null so that the null check below proves the failed call cleared it.
    // The address is never used as an engine.
    VTS_CONTEXT e = reinterpret_cast<VTS_CONTEXT>(&dummy);
    EXPECT_EQ(VTS_InitialEngine(tiny.manager(), &e), VTS_ERR_NOMEM);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(VTS_InitialEngine(tiny.manager(), nullptr), VTS_ERR_NULL);
    // Releasing a null engine must be harmless, so cleanup code can call this after a failed
    // start.
    VTS_UnInitialEngine(nullptr);
    EXPECT_TRUE(tiny.AllGivenBack());
}

TEST(MakeupEngine, NullEngineIsRefusedEverywhere) {
    __tag_VSVL_OFFSCREEN img = {};
    // The points, curves and image passed below are real objects, so in those calls the null
    // engine is the only cause of the error. The model call also passes null data.
    VTS_POINT pts[95] = {};
    VTS_CURVE a = {}, b = {};
    EXPECT_EQ(VTS_SetInputImage(nullptr, &img), VTS_ERR_NULL);
    EXPECT_EQ(VTS_SetModelData(nullptr, nullptr, 10), VTS_ERR_NULL);
    EXPECT_EQ(VTS_SetInputKestrin(nullptr, pts, 95), VTS_ERR_NULL);
    EXPECT_EQ(VTS_SetLipKeyPts(nullptr, &a, &b, 2), VTS_ERR_NULL);
    EXPECT_EQ(VTS_GetLipKeyPts(nullptr, &a, &b, 2), VTS_ERR_NULL);
    EXPECT_EQ(VTS_GetEyebrowCurve(nullptr, &a, &b), VTS_ERR_NULL);
    EXPECT_EQ(VTS_GetEyeCurve(nullptr, &a, &b), VTS_ERR_NULL);
    EXPECT_EQ(VTS_GetCheekCurve(nullptr, &a), VTS_ERR_NULL);
    EXPECT_EQ(VTS_GetLipCurve(nullptr, &a, &b), VTS_ERR_NULL);
    EXPECT_EQ(VTS_GetFloatLipCurve(nullptr, &a, &b), VTS_ERR_NULL);
}

TEST(MakeupEngine, SetInputImageKeepsATranslatedCopyAndDropsIrisCircles) {
    Engine t;
    // An 8 by 8 image needs 64 luma bytes and 4 chroma rows of 8 bytes. The arrays can stay unset,
    // since the test compares only addresses, pitches and formats.
    uint8_t y[64], uv[32];
    const __tag_VSVL_OFFSCREEN nv12 = {VTS_FMT_NV12, 8, 8, {y, uv, nullptr, nullptr}, {8, 8, 0, 0}};
    EXPECT_EQ(VTS_SetInputImage(t.e, nullptr), VTS_ERR_NULL);
    ASSERT_EQ(VTS_SetInputImage(t.e, &nv12), VTS_OK);
    __tag_VSVL_OFFSCREEN* copy = t.e->image;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->format, 0x51200013u);
    // The copy covers the image record and not the pixels: it points at the caller's planes, so
    // those must outlive the engine's use of the image.
    EXPECT_EQ(copy->plane[1], uv);
    EXPECT_EQ(copy->pitch[0], 8);

    // The circles come from the engine's own pool because the next VTS_SetInputImage has to give
    // them back to it.
    t.e->irisCircles = static_cast<VTS_CIRCLE*>(MMemAlloc(t.pool.manager(), 2 * sizeof(VTS_CIRCLE)));
    t.e->irisGiven = 1;
    const __tag_VSVL_OFFSCREEN grey = {VTS_FMT_GREY1, 4, 2, {y, nullptr, nullptr, nullptr}, {4, 0, 0, 0}};
    ASSERT_EQ(VTS_SetInputImage(t.e, &grey), VTS_OK);
    EXPECT_EQ(t.e->image, copy);  // the copy is reused
    EXPECT_EQ(copy->format, 0x10100011u);
    // The reused copy must not keep the second plane or pitch of the earlier image, because grey
    // has just one plane.
    EXPECT_EQ(copy->plane[1], nullptr);
    EXPECT_EQ(copy->pitch[1], 0);
    EXPECT_EQ(t.e->irisCircles, nullptr);  // dropped even when the caller gave them
}

TEST(MakeupEngine, SetInputImageWithoutMemoryLeavesNoCopy) {
    pexlin_test::ArenaPool pool(8 << 20);
    VTS_CONTEXT e = nullptr;
    ASSERT_EQ(VTS_InitialEngine(pool.manager(), &e), VTS_OK);
    // Take every block the pool has left.
    std::vector<void*> taken;
    // Each size is requested until it fails and is then halved, from 4 MiB down to 8 bytes. Large
    // blocks go first and the smaller sizes use up what remains between them.
    for (uint32_t size = 1u << 22; size >= 8; size /= 2) {
        while (void* p = MMemAlloc(pool.manager(), size)) {
            taken.push_back(p);
        }
    }
    uint8_t px[4] = {};
    const __tag_VSVL_OFFSCREEN grey = {VTS_FMT_GREY1, 2, 2, {px, nullptr, nullptr, nullptr}, {2, 0, 0, 0}};
    EXPECT_EQ(VTS_SetInputImage(e, &grey), VTS_ERR_NOMEM);
    EXPECT_EQ(e->image, nullptr);
    // Once the blocks are returned the same engine has to accept the image, which shows that the
    // earlier failure left it usable.
    for (void* p : taken) {
        MMemFree(pool.manager(), p);
    }
    EXPECT_EQ(VTS_SetInputImage(e, &grey), VTS_OK);
    VTS_UnInitialEngine(e);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(MakeupFormats, MakeupCodesTranslateAndOthersPass) {
    const struct {
        // The last three pairs map a code to itself. With 0x10100011 among them, an image that was
        // already translated can pass through again unchanged.
        uint32_t in, out;
    } cases[] = {
        {0x11, 0x10100011}, {0x12, 0x10100012}, {0x13, 0x10100013}, {0x14, 0x10100014}, {0x23, 0x21200013},
        {0x123, 0x25200013}, {0x223, 0x51200013}, {0x323, 0x52200013}, {0x423, 0x50200013}, {0x523, 0x30200013},
        {0x623, 0x24200013}, {0x723, 0x22200013}, {0x823, 0x00200013}, {0x923, 0x23200013}, {0xA23, 0x36200013},
        {0xB23, 0x10200013}, {0x33, 0x00700013}, {0x133, 0x00600013}, {0x233, 0x01600013},
        {0x601, 0x601},      {0x10100011, 0x10100011}, {0, 0},
    };
    for (const auto& c : cases) {
        uint8_t p = 0;
        // Width, height and the four pitches all differ, and the planes alternate between set and
        // null, so a field copied to the wrong place would show.
        const __tag_VSVL_OFFSCREEN in = {c.in, 3, 5, {&p, nullptr, &p, nullptr}, {1, 2, 3, 4}};
        __tag_VSVL_OFFSCREEN out;
        EXPECT_EQ(VTS_TransToInteriorImgFmt(&out, &in), &out);
        EXPECT_EQ(out.format, c.out) << std::hex << c.in;
        EXPECT_EQ(out.width, 3);
        EXPECT_EQ(out.plane[2], &p);
        EXPECT_EQ(out.pitch[3], 4);
        // In place only the format word changes.
        __tag_VSVL_OFFSCREEN self = in;
        VTS_TransToInteriorImgFmt(&self, &self);
        EXPECT_EQ(memcmp(&self, &out, sizeof(out)), 0);
    }
}

TEST(MakeupModel, BuiltInBlockFillsEverySlot) {
    size_t size = 0;
    const uint8_t* block = pexlin_model_find("makeup_model", &size);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(size, static_cast<size_t>(VTS_MODEL_DATA_SIZE));
    Engine t;
    ASSERT_EQ(VTS_SetModelData(t.e, block, static_cast<int32_t>(size)), VTS_OK);
    for (int32_t slot = 0; slot < VTS_TEMPLATE_SLOTS; ++slot) {
        EXPECT_NE(t.e->slots[slot].image.format, 0u) << slot;
        EXPECT_GT(t.e->slots[slot].image.width, 0) << slot;
        // The template planes point into the model block itself, so the block must stay in memory
        // for as long as the engine uses the templates.
        const uint8_t* plane = t.e->slots[slot].image.plane[0];
        EXPECT_TRUE(plane >= block && plane < block + size) << slot;
    }
    const VTS_TEMPLATE& eye = t.e->slots[14];
    EXPECT_EQ(eye.image.width, 200);
    EXPECT_EQ(eye.image.height, 86);
    EXPECT_EQ(eye.image.format, 0x10100011u);
    ASSERT_EQ(eye.count, 4);
    // Anchors may lie outside their template: this one is left of column 0, and the last one at y
    // = 88 is below an image 86 rows high.
    EXPECT_EQ(eye.points[0].x, -4);
    EXPECT_EQ(eye.points[0].y, 52);
    EXPECT_EQ(eye.points[3].x, 94);
    EXPECT_EQ(eye.points[3].y, 88);
    const VTS_TEMPLATE& lens = t.e->slots[1];
    EXPECT_EQ(lens.image.format, 0x00700013u);
    EXPECT_EQ(lens.image.pitch[0], 768);
    EXPECT_EQ(lens.image.plane[1], nullptr);
    EXPECT_EQ(t.e->blushColorCount, 1);
    // This differs from the engine's starting colour 0x6D80E1, so it must have come from the
    // block.
    EXPECT_EQ(t.e->blushColor[0], 0x5B3DFEu);
    EXPECT_EQ(t.e->type7Count, 1);
    EXPECT_EQ(t.e->type7Color[0], 0x0102FFu);
    // The lip template's opening holds the centre, as the lip builders expect.
    const VTS_TEMPLATE& lip = t.e->slots[10];
    // A sample is found at row * pitch + column. Column 60 is 0 at row 47, inside the opening, and
    // 255 at row 20, on the lip.
    EXPECT_EQ(lip.image.plane[0][47 * lip.image.pitch[0] + 60], 0);
    EXPECT_EQ(lip.image.plane[0][20 * lip.image.pitch[0] + 60], 255);
}

TEST(MakeupModel, RecordsReplaceSlotsAndColourLists) {
    Engine t;
    // This marks the second colour before loading. The record brings a single colour, so the mark
    // must survive while the count becomes 1.
    t.e->blushColor[1] = 0x111111;
    const std::vector<uint8_t> block = Join({
        Record(0, {{1, 2}, {3, 4}, {5, 6}}, {0x123456}, 4, 3, 0x11, 4),
        Record(16, {{9, 9}}, {1, 2, 3, 4, 5, 6}, 2, 2, 0x11, 2),  // skipped, and the next is read right
        Record(-1, {}, {}, 0, 0, 0x23, 0),
        Record(5, {}, {}, 6, 2, 0x23, 0),                        // no pixels
        Record(7, {}, {10, 20}, 1, 1, 0x12, 1),
    });
    ASSERT_EQ(VTS_SetModelData(t.e, block.data(), static_cast<int32_t>(block.size())), VTS_OK);
    EXPECT_EQ(t.e->blushColorCount, 1);
    EXPECT_EQ(t.e->blushColor[0], 0x123456u);
    EXPECT_EQ(t.e->blushColor[1], 0x111111u);  // the other colours keep what they held
    EXPECT_EQ(t.e->slots[0].count, 3);
    EXPECT_EQ(t.e->slots[0].points[2].y, 6);
    EXPECT_EQ(t.e->slots[0].image.pitch[0], 4);
    const VTS_TEMPLATE& packed = t.e->slots[5];
    // The format word is translated even for a record without pixels, while its plane stays null
    // and its pitch 0. Code that uses a slot cannot take a set format as proof of pixels.
    EXPECT_EQ(packed.image.format, 0x21200013u);
    EXPECT_EQ(packed.image.plane[0], nullptr);
    EXPECT_EQ(packed.image.pitch[0], 0);
    EXPECT_EQ(packed.points, nullptr);
    // The values of a type 7 record go to a list of their own, so its two values set the count to
    // 2 and leave the blush colours alone.
    EXPECT_EQ(t.e->type7Count, 2);
    EXPECT_EQ(t.e->type7Color[1], 20u);
    EXPECT_EQ(t.e->slots[7].image.format, 0x10100012u);
    EXPECT_NE(t.e->slots[7].image.plane[1], nullptr);
}

TEST(MakeupModel, MalformedBlocksAreRefusedBeforeAnythingChanges) {
    // This record takes 68 bytes: 8 for type and anchor count, 24 for anchors, 8 for the value
    // count and value, 12 for the image header, 4 for the pitch and 12 for pixels.
    const std::vector<uint8_t> good = Record(0, {{1, 2}, {3, 4}, {5, 6}}, {0x123456}, 4, 3, 0x11, 4);
    std::vector<uint8_t> negativeCount = good;
    const int32_t minusOne = -1;
    // Byte 4 is where the anchor count starts, right after the type word.
    memcpy(&negativeCount[4], &minusOne, 4);
    std::vector<uint8_t> countPastEnd = good;
    // At 8 bytes an anchor this count asks for 2^31 bytes, one more than a signed 32-bit integer
    // can hold. The length check must therefore not be fooled by an overflowing product.
    const int32_t huge = 1 << 28;
    memcpy(&countPastEnd[4], &huge, 4);
    const std::vector<uint8_t> narrowPitch = Record(3, {}, {}, 8, 2, 0x11, 4);
    const std::vector<uint8_t> tooManyColours = Record(0, {}, {1, 2, 3, 4, 5}, 1, 1, 0x11, 4);
    const std::vector<uint8_t> tooManyAnchors =
        Record(4, std::vector<VTS_POINT>(VTS_MAX_ANCHORS + 1, VTS_POINT{1, 1}), {}, 1, 1, 0x11, 4);
    const std::vector<uint8_t> noPixelBlush = Record(0, {{1, 2}, {3, 4}, {5, 6}}, {0x123456}, 8, 8, 0x23, 0);
    const std::vector<uint8_t> unknownGreyBlush =
        Record(0, {{1, 2}, {3, 4}, {5, 6}}, {0x123456}, 8, 8, static_cast<int32_t>(0x10100001), 0);
    const struct {
        const char* name;
        std::vector<uint8_t> block;
        // The length is kept apart from the block so that a good record can be cut short. A length
        // of 6, for example, ends in the middle of the anchor count.
        int32_t length;
    } cases[] = {
        {"one byte short", good, static_cast<int32_t>(good.size()) - 1},
        {"cut in the header", good, 6},
        {"negative anchor count", negativeCount, static_cast<int32_t>(negativeCount.size())},
        {"anchor count past the end", countPastEnd, static_cast<int32_t>(countPastEnd.size())},
        {"pitch below the width", narrowPitch, static_cast<int32_t>(narrowPitch.size())},
        {"five blush colours", tooManyColours, static_cast<int32_t>(tooManyColours.size())},
        {"too many anchors", tooManyAnchors, static_cast<int32_t>(tooManyAnchors.size())},
        {"good record then a cut one", Join({good, good}), static_cast<int32_t>(2 * good.size() - 3)},
        // Blush records whose format carries no pixels: blush would read planes that are not there.
        {"blush record of packed YUV", noPixelBlush, static_cast<int32_t>(noPixelBlush.size())},
        {"blush record of an unknown grey code", unknownGreyBlush, static_cast<int32_t>(unknownGreyBlush.size())},
    };
    for (const auto& c : cases) {
        // A fresh engine for each case means that the slot and colour checks below see only what
        // this block did.
        Engine t;
        // Only the bytes the length allows are readable.
        std::vector<uint8_t> exact(c.block.begin(), c.block.begin() + c.length);
        EXPECT_EQ(VTS_SetModelData(t.e, exact.data(), c.length), VTS_ERR_NULL) << c.name;
        // In the case of two records the first is complete, yet slot 0 must stay empty. The whole
        // block has to be checked before any record is applied.
        EXPECT_EQ(t.e->slots[0].image.format, 0u) << c.name;
        EXPECT_EQ(t.e->blushColor[0], 0x6D80E1u) << c.name;
    }
    Engine t;
    EXPECT_EQ(VTS_SetModelData(t.e, nullptr, 10), VTS_ERR_NULL);
    // A length of zero or less counts as an empty block: the call succeeds and leaves the slots as
    // they were.
    EXPECT_EQ(VTS_SetModelData(t.e, good.data(), 0), VTS_OK);
    EXPECT_EQ(VTS_SetModelData(t.e, good.data(), -5), VTS_OK);
    EXPECT_EQ(t.e->slots[0].image.format, 0u);
}

TEST(MakeupEngine, VersionRecordIsStatic) {
    const COMPONENT_VERSION* v = VTS_GetCommonVersion();
    ASSERT_NE(v, nullptr);
    // Two calls must return the same address, so the caller gets a shared record and has nothing
    // to release.
    EXPECT_EQ(v, VTS_GetCommonVersion());
    EXPECT_TRUE(pexlin_test::HasVersion(*v, {1, 2, 0, 141, "Velmora_Tessaly_1.2.0.141", "02/04/2013"}));
}

}  // namespace
