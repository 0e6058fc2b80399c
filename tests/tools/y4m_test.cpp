/*
 * Checks the parsing of YUV4MPEG2 header lines and the passage of frames through a file on disk.
 * The header tests run tables of lines through ParseY4mHeader, comparing the fields of accepted
 * lines and demanding a message for refused ones. The stream tests put files in the test temp
 * directory: one writes two frames, closes the writer and reads them back, the other builds by
 * hand a file that ends inside its first frame.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "y4m.h"

namespace {

TEST(Y4mHeader, ParsesFourTwoZeroHeaders)
{
    // A line without F is expected to give 30:1, and one without C gives 420jpeg. The third row
    // puts C and H before W, so tag order must not matter.
    struct Case {
        const char* line;
        int width, height, num, den;
        const char* chroma;
    } cases[] = {
        {"YUV4MPEG2 W1280 H720 F30:1 Ip A1:1 C420jpeg", 1280, 720, 30, 1, "420jpeg"},
        {"YUV4MPEG2 W64 H48", 64, 48, 30, 1, "420jpeg"},
        {"YUV4MPEG2 C420mpeg2 H2 W4 F30000:1001 XYSCSS=420MPEG2", 4, 2, 30000, 1001, "420mpeg2"},
        {"YUV4MPEG2 W3 H5 C420paldv It", 3, 5, 30, 1, "420paldv"},
        {"YUV4MPEG2 W16 H16 C420", 16, 16, 30, 1, "420"},
    };
    for (const Case& c : cases) {
        host::Y4mHeader h;
        std::string error;
        ASSERT_TRUE(host::ParseY4mHeader(c.line, &h, &error)) << c.line << ": " << error;
        EXPECT_EQ(h.width, c.width) << c.line;
        EXPECT_EQ(h.height, c.height) << c.line;
        EXPECT_EQ(h.rateNum, c.num) << c.line;
        EXPECT_EQ(h.rateDen, c.den) << c.line;
        EXPECT_EQ(h.chroma, c.chroma) << c.line;
    }
}

TEST(Y4mHeader, RefusesOtherStreams)
{
    const char* const lines[] = {
        "",
        "YUV4MPEG W64 H48",
        "YUV4MPEG2 W64",
        "YUV4MPEG2 H48",
        "YUV4MPEG2 W0 H48",
        "YUV4MPEG2 W-64 H48",
        "YUV4MPEG2 W64x H48",
        "YUV4MPEG2 W99999999 H48",
        "YUV4MPEG2 W64 H48 C444",
        "YUV4MPEG2 W64 H48 C422",
        "YUV4MPEG2 W64 H48 Cmono",
        "YUV4MPEG2 W64 H48 C420p10",
        "YUV4MPEG2 W64 H48 F30",
        "YUV4MPEG2 W64 H48 F30:0",
    };
    for (const char* line : lines) {
        host::Y4mHeader h;
        std::string error;
        EXPECT_FALSE(host::ParseY4mHeader(line, &h, &error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

TEST(Y4mStream, WritesAndReadsFramesBack)
{
    const std::string path = testing::TempDir() + "y4m_stream_test.y4m";
    host::Y4mHeader header;
    header.width = 6;
    header.height = 4;
    host::YuvImage a, b;
    a.Allocate(6, 4);
    b.Allocate(6, 4);
    // Luma rises from 0 to 23 in one frame and falls from 200 to 177 in the other, so swapped or
    // repeated frames would show.
    for (size_t i = 0; i < a.y.size(); ++i) {
        a.y[i] = static_cast<uint8_t>(i);
        b.y[i] = static_cast<uint8_t>(200 - i);
    }
    a.u[5] = 7;
    b.v[0] = 9;
    std::string error;
    {
        host::Y4mWriter w;
        ASSERT_TRUE(w.Open(path, header, &error)) << error;
        ASSERT_TRUE(w.Write(a));
        ASSERT_TRUE(w.Write(b));
        ASSERT_TRUE(w.Close());
    }
    host::Y4mReader r;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    EXPECT_EQ(r.Header().width, 6);
    EXPECT_EQ(r.Header().height, 4);
    host::YuvImage f;
    ASSERT_TRUE(r.Next(&f, &error)) << error;
    EXPECT_EQ(f.y, a.y);
    EXPECT_EQ(f.u, a.u);
    ASSERT_TRUE(r.Next(&f, &error)) << error;
    EXPECT_EQ(f.y, b.y);
    EXPECT_EQ(f.v, b.v);
    // A clean end of stream returns false with the error left empty, which tells it apart from a
    // truncated frame.
    EXPECT_FALSE(r.Next(&f, &error));
    EXPECT_TRUE(error.empty()) << error;
    std::remove(path.c_str());
}

TEST(Y4mStream, ReportsTruncatedFrames)
{
    const std::string path = testing::TempDir() + "y4m_truncated_test.y4m";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // A 4x4 frame needs 16 + 4 + 4 = 24 bytes, but only ten follow the FRAME line.
    fputs("YUV4MPEG2 W4 H4 C420jpeg\nFRAME\n0123456789", f);
    fclose(f);
    host::Y4mReader r;
    std::string error;
    ASSERT_TRUE(r.Open(path, &error)) << error;
    host::YuvImage frame;
    EXPECT_FALSE(r.Next(&frame, &error));
    EXPECT_EQ(error, "truncated frame");
    std::remove(path.c_str());
}

}  // namespace
