// Painting and the lip masks, not built yet: they answer "format not handled", change no pixel
// and clear the outputs callers keep.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "makeup_test_support.h"

namespace {

// One engine serves the whole table, so the calls run in order and each paint call comes after the
// setters listed before it.
TEST(MakeupNotYetBuilt, PaintingCallsChangeNothing) {
    makeup_test::Engine t;
    const int32_t w = 64, h = 48;
    // I420 takes w * h luma bytes plus two quarter-size chroma planes: 3072 + 768 + 768 = 4608,
    // with chroma starting at 3072 and 3840.
    std::vector<uint8_t> pixels(w * h * 3 / 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The cast wraps at 256; as 11 is odd, neighbouring bytes always differ.
        pixels[i] = static_cast<uint8_t>(i * 11);
    }
    const std::vector<uint8_t> original = pixels;
    __tag_VSVL_OFFSCREEN image = {VTS_FMT_I420, w, h,
                                  {pixels.data(), pixels.data() + w * h, pixels.data() + w * h * 5 / 4, nullptr},
                                  {w, w / 2, w / 2, 0}};
    VTS_AREA_MASK maskA;
    // Non-zero filler makes the data pointer non-null, so the null check at the end can only pass
    // if the call cleared it.
    memset(&maskA, 0x5A, sizeof(maskA));
    VTS_POINT anchors[3] = {{1, 1}, {2, 2}, {3, 3}};
    // The template's plane is the start of the image buffer, so a write through it would show up
    // too.
    const VTS_TEMPLATE tmpl = {{VTS_FMT_GREY1, 8, 8, {pixels.data(), nullptr, nullptr, nullptr}, {8, 0, 0, 0}}, anchors, 3};
    const int32_t levels[2] = {40, 60};
    const uint32_t colours[2] = {0x6D80E1, 0x5B3DFE};
    VTS_CONTEXT e = t.e;
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } cases[] = {
        {"SetIrisIntensity", [&] { return VTS_SetIrisIntensity(e, 50); }},
        {"SetIrisColor", [&] { return VTS_SetIrisColor(e, 0x45423E); }},
        {"SetIrisModel", [&] { return VTS_SetIrisModel(e, &tmpl); }},
        {"IrisColor", [&] { return VTS_IrisColor(e, &image); }},
        {"SetBlushModel", [&] { return VTS_SetBlushModel(e, &tmpl); }},
        {"SetBlushIntensity", [&] { return VTS_SetBlushIntensity(e, 50); }},
        {"SetBlushMultiIntensity", [&] { return VTS_SetBlushMultiIntensity(e, levels, 2); }},
        {"SetBlushMultiColor", [&] { return VTS_SetBlushMultiColor(e, colours, 2); }},
        {"Blush", [&] { return VTS_Blush(e, &image); }},
        {"GetLipMask", [&] { return VTS_GetLipMask(e, &maskA); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), VTS_ERR_FORMAT) << c.name;
    }
    // Compared once after the loop, so a mismatch does not tell which call wrote.
    EXPECT_EQ(pixels, original);
    EXPECT_EQ(maskA.data, nullptr);
}

}  // namespace
