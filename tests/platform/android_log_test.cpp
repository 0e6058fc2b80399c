/*
 * Checks the log functions by comparing what they write to stderr, byte for byte, and the string
 * class by its value semantics. Log calls run inside Capture, which brackets them with gtest's
 * stderr redirection and returns the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "android/log.h"
#include "utils/String8.h"

namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture; data they share with a
// test has to be static.
std::string Capture(void (*emit)())
{
    testing::internal::CaptureStderr();
    emit();
    return testing::internal::GetCapturedStderr();
}

TEST(AndroidLogTest, WritesPriorityLetterTagAndText)
{
    const std::string out = Capture([] {
        __android_log_print(ANDROID_LOG_ERROR, "Plugin_Pexlin", ">>>>the user set with %d, height %d", 1280, 720);
        __android_log_print(ANDROID_LOG_WARN, "w", "x");
        __android_log_print(ANDROID_LOG_INFO, "i", "x");
        __android_log_print(ANDROID_LOG_DEBUG, "d", "x");
        __android_log_print(ANDROID_LOG_VERBOSE, "v", "x");
        __android_log_print(ANDROID_LOG_FATAL, "f", "x");
        // A priority outside the known set is still logged, with '?' as its letter.
        __android_log_print(42, "u", "x");
    });
    EXPECT_EQ(out,
              "E/Plugin_Pexlin: >>>>the user set with 1280, height 720\n"
              "W/w: x\nI/i: x\nD/d: x\nV/v: x\nF/f: x\n?/u: x\n");
}

TEST(AndroidLogTest, KeepsTrailingBlankAndFoldsOneTrailingNewline)
{
    const std::string out = Capture([] {
        __android_log_print(ANDROID_LOG_ERROR, "t", ">>>>>reconfigher the engine with input changed ");
        __android_log_print(ANDROID_LOG_ERROR, "t", "ends with newline\n");
        __android_log_print(ANDROID_LOG_ERROR, nullptr, "no tag");
        // The write variant does no formatting, so the percent sign comes through as it is.
        __android_log_write(ANDROID_LOG_ERROR, "t", "100% literal");
    });
    EXPECT_EQ(out,
              "E/t: >>>>>reconfigher the engine with input changed \n"
              "E/t: ends with newline\n"
              "E/: no tag\n"
              "E/t: 100% literal\n");
}

TEST(AndroidLogTest, CutsOverlongMessageToOneBoundedLine)
{
    static const std::string longText(3 * PEXLIN_LOG_LINE_MAX, 'a');
    static int result = 0;
    const std::string out = Capture([] { result = __android_log_print(ANDROID_LOG_ERROR, "t", "%s", longText.c_str()); });
    // The bound covers prefix, text and newline together, so the text is cut to leave room for the
    // newline.
    ASSERT_EQ(out.size(), static_cast<size_t>(PEXLIN_LOG_LINE_MAX - 1));
    EXPECT_EQ(result, PEXLIN_LOG_LINE_MAX - 1);
    EXPECT_EQ(out.compare(0, 5, "E/t: "), 0);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(String8Test, CopiesCompareAndTreatNullAsEmpty)
{
    android::String8 a("abc");
    android::String8 b = a;
    // Assigning to the copy must leave a unchanged.
    b = "abd";
    EXPECT_STREQ(a.string(), "abc");
    EXPECT_EQ(b.length(), 3u);
    EXPECT_LT(a.compare(b), 0);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a != b);
    android::String8 n(static_cast<const char*>(nullptr));
    EXPECT_TRUE(n.isEmpty());
    EXPECT_STREQ(n.string(), "");
    EXPECT_EQ(android::String8("abcdef", 3), a);
}

}  // namespace
