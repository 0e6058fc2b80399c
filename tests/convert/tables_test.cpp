// Colour adjustment arithmetic and the lookup tables of the YUV to RGB and YUV to YUV classes.
#include <gtest/gtest.h>

#include <string.h>

#include "convert_fixture.h"

using namespace convert_test;

namespace {

// Pins the colour arithmetic to exact numbers: first the fixed-point helpers called directly, then
// the tables that MakePara leaves in the parameter block it returns. Adjusted supplies the three
// colour settings with every other field zero apart from resample and kind. Most table checks read
// entries without running a conversion, while the flat-contrast test also compiles and runs the
// portable conversion to see the tables' effect on pixels.
MPPParam Adjusted(int32_t brightness, int32_t contrast, int32_t saturation) {
    MPPParam p;
    memset(&p, 0, sizeof p);
    p.resample = 1;
    p.kind = 1;
    p.brightness = brightness;
    p.contrast = contrast;
    p.saturation = saturation;
    return p;
}

TEST(Adjustment, FixedPointFactors) {
    EXPECT_EQ(MPPAdjustFactor(0), 256);
    // The results here agree with 256 + 4 * v, where 256 stands for 1.0. A negative v is halved
    // first, rounding down: -128 becomes -64 and gives 0, and -1 stays -1 and gives 252.
    EXPECT_EQ(MPPAdjustFactor(128), 768);
    EXPECT_EQ(MPPAdjustFactor(-128), 0);
    EXPECT_EQ(MPPAdjustFactor(-1), 252) << "negative values count half";
    EXPECT_EQ(MFixMul8(256, 123456), 123456);
    EXPECT_EQ(MFixMul8(768, 0x10000), 0x30000);
    EXPECT_EQ(MFixMul8(-256, 5), -5);
    EXPECT_EQ(MFixMul8(-256, -5), 5);
    // 128 * 3 = 384, which is 1.5 in units of 256 and rounds up to 2.
    EXPECT_EQ(MFixMul8(128, 3), 2) << "rounded on the lowest byte";
    EXPECT_EQ(MFixMul8(0, 0x7fffffff), 0);
    const MPPParam none = Adjusted(0, 0, 0);
    EXPECT_EQ(MPPAdjustGain(&none, 91881, true), 91881);
    EXPECT_EQ(MPPAdjustOffset(&none, -11760828, 91881), -11760828);
    const MPPParam flat = Adjusted(0, -128, 0);
    // 0x800000 is 128 in 16.16 fixed point.
    EXPECT_EQ(MPPAdjustOffset(&flat, 12345, 0), 0x800000) << "no contrast: everything at 128";
}

TEST(LookupTables, YuvToRgbLayoutFollowsTheDestinationDepth) {
    struct Case {
        uint32_t dst;
        int32_t size, y, u, v;
    };
    // The indices count 32-bit entries. Index 320 is byte 1280, right behind the clamp bytes, and
    // three tables of 256 entries end at (832 + 256) * 4 = 4352. In the smaller layout index 120
    // is byte 480 and the end is 3552.
    for (const Case& c : {Case{0x16000777, 4352, 320, 576, 832}, Case{0x17000777, 4352, 320, 576, 832},
                          Case{0x15000454, 3552, 120, 376, 632}}) {
        ParaPtr p = MakePara({c.dst, 8, 8, 0x50000811, 8, 8, Adjusted(0, 0, 0)});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->tableSize, c.size);
        EXPECT_EQ(p->yTableIndex, c.y);
        EXPECT_EQ(p->uTableIndex, c.u);
        EXPECT_EQ(p->vTableIndex, c.v);
        EXPECT_EQ(p->byteClamp, c.size == 4352 ? 1 : 0);
        if (c.size == 4352) {
            // Entry 512 + v holds v clamped to 0..255, so negative sums index below 512 and
            // overflowing ones from 768 on.
            EXPECT_EQ(p->table[511], 0);
            EXPECT_EQ(p->table[512 + 100], 100);
            EXPECT_EQ(p->table[1279], 255);
        } else {
            // Two clamps here, one to 31 with its zero at 64 and one to 63 with its zero at 288.
            EXPECT_EQ(p->table[64 + 17], 17);
            EXPECT_EQ(p->table[159], 31);
            EXPECT_EQ(p->table[288 + 40], 40);
            EXPECT_EQ(p->table[479], 63);
        }
        uint32_t y1;
        memcpy(&y1, p->table + 4 * (c.y + 1), 4);
        EXPECT_EQ(y1, 76605u << 4) << "Y * gain in 12.20";
    }
}

TEST(LookupTables, NoContrastFlattensEveryChannelTo128) {
    std::mt19937 rng(2);
    Image src(0x50000811, 16, 8, rng);
    Image dst(0x16000777, 16, 8, rng);
    // Brightness is set as well, to show that it does not shift the flat 128.
    ParaPtr p = MakePara({0x16000777, 16, 8, 0x50000811, 16, 8, Adjusted(60, -128, 0)});
    ASSERT_EQ(Compile_AnyToAny(p.get()), 0);
    const Band b(*p, dst, {0, 0, 16, 8});
    ReferenceAnyToAny(p.get(), 1, &b.scan, b.dstPitch, src.boundPitch, b.dstStart, src.bound);
    for (uint8_t v : dst.buf[0]) {
        ASSERT_EQ(v, 128);
    }
}

TEST(LookupTables, YuvToYuvChangesOnlyTheRange) {
    ParaPtr same = MakePara({0x50002811, 8, 8, 0x50000811, 8, 8, Adjusted(0, 0, 0)});
    EXPECT_EQ(same->yuvAdjust, 0) << "BT.601 studio to BT.709 studio: no table";
    EXPECT_EQ(same->tableSize, 0);

    ParaPtr toStudio = MakePara({0x50000811, 8, 8, 0x50001811, 8, 8, Adjusted(0, 0, 0)});
    ASSERT_EQ(toStudio->tableSize, 512);
    EXPECT_EQ(toStudio->table[0], 16);
    // 255 * 56066 / 65536 is about 218.15, and adding 16 gives 234.
    EXPECT_EQ(toStudio->table[255], 234) << "gain 56066 rounds 255 down to 234";
    EXPECT_EQ(toStudio->table[256 + 128], 128);
    EXPECT_EQ(toStudio->table[256 + 255], 239);

    ParaPtr toFull = MakePara({0x50001811, 8, 8, 0x50000811, 8, 8, Adjusted(0, 0, 0)});
    ASSERT_EQ(toFull->tableSize, 512);
    EXPECT_EQ(toFull->table[16], 0);
    EXPECT_EQ(toFull->table[235], 255);
    EXPECT_EQ(toFull->table[256 + 128], 128);

    // Both formats are the same, so brightness alone is what calls for a table. 250 + 20 would be
    // 270 and is held at 255.
    ParaPtr brighter = MakePara({0x50000811, 8, 8, 0x50000811, 8, 8, Adjusted(20, 0, 0)});
    ASSERT_EQ(brighter->tableSize, 512);
    EXPECT_EQ(brighter->table[100], 120);
    EXPECT_EQ(brighter->table[250], 255);
    EXPECT_EQ(brighter->table[256 + 77], 77) << "brightness leaves chroma";
}

} // namespace
