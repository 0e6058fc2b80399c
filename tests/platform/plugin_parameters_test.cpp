/*
 * Checks a key/value parameter store purely through its setters, getters, copies and log output.
 * Values go in as text or as integers and come back out as text, integers, booleans or a width and
 * height pair, so most tests store under one form and read under another. Failed reads are part of
 * the contract: -1 for numbers, false for booleans, null for text. Each test builds its own
 * objects, so nothing carries over between tests and they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "PlugInParameters.h"

using android::PlugInParameters;

namespace {

TEST(PlugInParametersTest, ParsesInputSizeOnlyFromWellFormedText)
{
    struct Case {
        const char* text;  // null: key absent
        bool ok;
        int width;
        int height;
    };
    // Both halves must be plain digits around one lowercase x, with no sign, space or trailing
    // text. One bad half spoils both outputs: "12x7ab" gives -1 and -1, not 12 and -1. 2147483647
    // is the largest int, and one more is refused rather than clipped.
    const Case cases[] = {
        {"1280x720", true, 1280, 720},
        {"1920x1080", true, 1920, 1080},
        {"0x0", true, 0, 0},
        {"007x08", true, 7, 8},
        {"2147483647x1", true, 2147483647, 1},
        {nullptr, false, -1, -1},
        {"", false, -1, -1},
        {"x", false, -1, -1},
        {"1280", false, -1, -1},
        {"1280x", false, -1, -1},
        {"x720", false, -1, -1},
        {"-5x3", false, -1, -1},
        {"5x-3", false, -1, -1},
        {"+5x3", false, -1, -1},
        {"12abx7", false, -1, -1},
        {"12x7ab", false, -1, -1},
        {"1280X720", false, -1, -1},
        {" 1280x720", false, -1, -1},
        {"1280x720 ", false, -1, -1},
        {"1280x720x3", false, -1, -1},
        {"2147483648x1", false, -1, -1},
        {"1x99999999999999999999", false, -1, -1},
    };
    for (const Case& c : cases) {
        // A fresh object per row keeps the absent-key row from seeing text stored by an earlier
        // one.
        PlugInParameters params;
        if (c.text != nullptr) {
            params.set(android::KEY_MM_PLUGIN_INPUT_SIZE, c.text);
        }
        // No row expects 12345, so a match proves that the call wrote both outputs, even when it
        // returned false.
        int width = 12345;
        int height = 12345;
        // Building a std::string from a null pointer is undefined, hence the substitute label.
        const std::string label = c.text ? c.text : "(absent)";
        EXPECT_EQ(params.getPlugInInputSize(&width, &height), c.ok) << label;
        EXPECT_EQ(width, c.width) << label;
        EXPECT_EQ(height, c.height) << label;
    }
}

TEST(PlugInParametersTest, InputSizeToleratesNullOutputs)
{
    PlugInParameters params;
    params.set(android::KEY_MM_PLUGIN_INPUT_SIZE, "640x480");
    int height = 0;
    // A null output is skipped while the other half is still delivered and the result stays true.
    EXPECT_TRUE(params.getPlugInInputSize(nullptr, &height));
    EXPECT_EQ(height, 480);
    int width = 0;
    EXPECT_TRUE(params.getPlugInInputSize(&width, nullptr));
    EXPECT_EQ(width, 640);
}

TEST(PlugInParametersTest, ReadsIntegersAndBooleans)
{
    struct Case {
        const char* text;  // null: key absent
        int asInt;
        bool asBool;
    };
    // A result of -1 is ambiguous: the stored text "-1", an absent key and unreadable text all
    // give it. Booleans are true only for the exact text "true", so "1" reads as the number 1 but
    // as false. A leading plus is accepted here, unlike in the input size.
    const Case cases[] = {
        {nullptr, -1, false},
        {"30", 30, false},
        {"0", 0, false},
        {"100", 100, false},
        {"+7", 7, false},
        {"-1", -1, false},
        {"-25", -25, false},
        {"2147483647", 2147483647, false},
        {"-2147483648", -2147483647 - 1, false},
        {"2147483648", -1, false},
        {"99999999999999999999", -1, false},
        {"", -1, false},
        {"-", -1, false},
        {"abc", -1, false},
        {"12ab", -1, false},
        {" 5", -1, false},
        {"5 ", -1, false},
        {"0x10", -1, false},
        {"true", -1, true},
        {"false", -1, false},
        {"TRUE", -1, false},
        {"true ", -1, false},
        {"1", 1, false},
    };
    for (const Case& c : cases) {
        PlugInParameters params;
        if (c.text != nullptr) {
            params.set("k", c.text);
        }
        const std::string label = c.text ? c.text : "(absent)";
        EXPECT_EQ(params.getInt("k"), c.asInt) << label;
        EXPECT_EQ(params.getBoolean("k"), c.asBool) << label;
    }
}

TEST(PlugInParametersTest, IntegerSetStoresDecimalTextAndReplaces)
{
    PlugInParameters params;
    params.set(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL, 30);
    EXPECT_STREQ(params.get(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL), "30");
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so its
    // negated literal would have a wider type.
    params.set(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL, -2147483647 - 1);
    EXPECT_STREQ(params.get(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL), "-2147483648");
    EXPECT_EQ(params.getInt(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL), -2147483647 - 1);
    params.set(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL, "60");
    EXPECT_EQ(params.getInt(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL), 60);
}

TEST(PlugInParametersTest, IgnoresNullKeyAndValue)
{
    PlugInParameters params;
    params.set("k", "1");
    // A null value leaves the stored "1" in place; it does not erase the key.
    params.set("k", static_cast<const char*>(nullptr));
    params.set(nullptr, "2");
    // Covers the integer overload, which needs its own null key handling to hold.
    params.set(nullptr, 3);
    EXPECT_STREQ(params.get("k"), "1");
    EXPECT_EQ(params.get(nullptr), nullptr);
    EXPECT_EQ(params.getInt(nullptr), -1);
    EXPECT_FALSE(params.getBoolean(nullptr));
}

TEST(PlugInParametersTest, KeysAreDistinctAndReachableThroughTheClass)
{
    const char* keys[] = {
        android::KEY_MM_PLUGIN_SLENDERFACE_LEVEL, android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL,
        android::KEY_MM_PLUGIN_EYEENLARGMENET_LEVEL, android::KEY_MM_PLUGIN_INPUT_SIZE,
        android::KEY_MM_PLUGIN_PAUSED_STATUS,
    };
    PlugInParameters params;
    // All five values share one object, so two keys with equal text would collide: if entries 1
    // and 3 matched, entry 1 would read back 3.
    for (int i = 0; i < 5; ++i) {
        params.set(keys[i], i);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(params.getInt(keys[i]), i) << keys[i];
    }
    // These compare pointers, not characters, so the class members must refer to the same strings
    // as the namespace constants.
    EXPECT_EQ(PlugInParameters::KEY_MM_PLUGIN_INPUT_SIZE, android::KEY_MM_PLUGIN_INPUT_SIZE);
    EXPECT_EQ(PlugInParameters::KEY_MM_PLUGIN_PAUSED_STATUS, android::KEY_MM_PLUGIN_PAUSED_STATUS);
}

TEST(PlugInParametersTest, CopiesAreDeepAndIndependent)
{
    PlugInParameters original;
    original.set("a", "1");
    original.set(android::KEY_MM_PLUGIN_INPUT_SIZE, "1280x720");

    PlugInParameters copy(original);
    // Changing the source after the copy shows whether the two share storage.
    original.set("a", "2");
    original.set("b", "new");
    EXPECT_STREQ(copy.get("a"), "1");
    EXPECT_EQ(copy.get("b"), nullptr);
    int w = 0;
    int h = 0;
    EXPECT_TRUE(copy.getPlugInInputSize(&w, &h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);

    // Assignment replaces every entry of the target, including keys the source lacks.
    PlugInParameters assigned;
    assigned.set("stale", "x");
    assigned = original;
    EXPECT_EQ(assigned.get("stale"), nullptr);
    EXPECT_STREQ(assigned.get("a"), "2");
    EXPECT_STREQ(assigned.get("b"), "new");
    {
        // The source is destroyed at the end of this block, before the reads below, so the target
        // must own its text.
        PlugInParameters temporary;
        temporary.set("a", "3");
        assigned = temporary;
    }
    EXPECT_STREQ(assigned.get("a"), "3");
    EXPECT_STREQ(original.get("a"), "2");
}

TEST(PlugInParametersTest, SelfAssignmentKeepsEntries)
{
    PlugInParameters params;
    params.set("a", "1");
    params.set("b", 2);
    // Source and target are one object here; an assignment that cleared its target before copying
    // would lose both entries.
    PlugInParameters& alias = params;
    params = alias;
    EXPECT_STREQ(params.get("a"), "1");
    EXPECT_EQ(params.getInt("b"), 2);
}

TEST(PlugInParametersTest, DumpLogsEveryEntryInKeyOrder)
{
    PlugInParameters params;
    // Stored in reverse key order, so insertion order would fail the expected output.
    params.set("zeta", "last");
    params.set("alpha", 5);
    testing::internal::CaptureStderr();
    params.dump();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "D/PlugInParameters: dump: 2 entries\n"
              "D/PlugInParameters: alpha: 5\n"
              "D/PlugInParameters: zeta: last\n");
}

}  // namespace
