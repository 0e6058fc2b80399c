// Image and matrix headers, element-type tables and record layouts.
#include <gtest/gtest.h>

#include <vector>

#include "fpvf_toolkit.h"

using namespace pexlin_detect;

namespace {

// Checks how images and matrices are described in memory: row steps, type words, record sizes and
// the lookup tables that map a depth to a type and a type to its pixel size. An image header is
// set up first, either over caller-owned rows or in one block with its rows, and fpvf_vfGetMat
// then turns it into a matrix header over the same data. The expected values are tables of cases,
// many of them edge cases such as padded rows, a single row or a missing type.
TEST(VfImage, WidthStepPadsRowsToFourBytes) {
    struct Case {
        int32_t width;
        uint32_t depth;
        int32_t channels;
        // Bytes per row rounded up to a multiple of 4: 5 pixels of 3 channels need 15 and get 16,
        // while 42 signed 16-bit pixels need 84 and stay there.
        int32_t step;
    } cases[] = {{21, 8, 1, 24}, {512, kVfDepth16S, 1, 1024}, {512, kVfDepth32S, 1, 2048}, {1, 8, 1, 4},
                 {41, 8, 1, 44},  {42, kVfDepth16S, 1, 84},  {161, kVfDepth64S, 1, 1288}, {5, 8, 3, 16}};
    for (const Case& c : cases) {
        EXPECT_EQ(fpvf_vfImageWidthStep(c.width, c.depth, c.channels), c.step) << c.width;
    }
}

TEST(VfImage, CreateImageTakesHeaderAndRowsFromManager) {
    VfMemManager* m = fpvf_vfCreateMemManager(4096, nullptr);
    VfImage* im = fpvf_vfCreateImage(21, 3, 8, 1, m);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->headerSize, kVfImageHeaderSize);
    EXPECT_EQ(im->widthStep, 24);
    // Header and rows share one block, with the rows directly behind the header.
    EXPECT_EQ(im->data, reinterpret_cast<uint8_t*>(im) + sizeof(VfImage));
    // Three rows of 24 bytes make 72; the manager then rounds header plus rows up to its grain.
    EXPECT_EQ(m->used, ((kVfImageHeaderSize + 72) + kVfMemGrain - 1) / kVfMemGrain * kVfMemGrain);
    uint8_t rows[64];
    VfImage* header = fpvf_vfCreateImageHeader(16, 4, 8, 1, rows, m);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->data, rows);
    EXPECT_EQ(header->widthStep, 16);
    EXPECT_EQ(fpvf_vfCreateImage(-1, 3, 8, 1, m), nullptr);
    // 2^20 rows of 2^20 bytes are 2^40 bytes, more than 32 bits can hold, so the size must be
    // refused rather than wrapped to a small one.
    EXPECT_EQ(fpvf_vfCreateImage(1 << 20, 1 << 20, 8, 1, m), nullptr);
    fpvf_vfDestroyMemManager(&m);
}

TEST(VfImage, HeaderSizeIsTwentyEightOnArm) {
#if defined(__arm__)
    EXPECT_EQ(kVfImageHeaderSize, 28);
    EXPECT_EQ(kVfSeqHeaderSize, 56);
    EXPECT_EQ(kVfSeqBlockHead, 24);
#else
    GTEST_SKIP() << "the 28-, 56- and 24-byte sizes belong to the 32-bit layout";
#endif
}

TEST(VfMat, GetMatDescribesImages) {
    // Sized for the largest case, 603 rows of 2048 bytes, and shared by all of them.
    std::vector<uint8_t> rows(512 * 4 * 603);
    struct Case {
        int32_t width;
        int32_t height;
        uint32_t depth;
        int32_t widthStep; // 0: computed
        bool filled;
        // The low bits give the element type and 0x200 marks rows without gaps. A 21-byte row
        // padded to 24 loses the mark, a 20-byte row keeps it.
        uint32_t type;
        int32_t step;
    } cases[] = {
        {512, 603, kVfDepth32S, 0, true, 0x42420203u, 2048},
        {21, 3, 8, 0, true, 0x42420000u, 24},     // padded rows: not continuous
        {20, 3, 8, 0, true, 0x42420200u, 20},     // continuous
        {16, 3, 16, 0, false, 0, 0},              // unsigned 16-bit has no type
        {512, 10, kVfDepth16S, 0, true, 0x42420202u, 1024},
        {100, 1, 8, 0, true, 0x42420000u, 0},     // one row: step 0
        {10, 2, 8, 0x7fffffff, true, 0x42420200u, 10},
        {10, 2, 8, 8, false, 0x42420000u, 0},     // row step too small: type set, step left
        {0, 2, 8, 0, false, 0, 0},
        {8, 2, kVfDepth64S, 0, true, 0x42420206u, 64},
    };
    for (const Case& c : cases) {
        VfImage im;
        fpvf_vfInitImageHeader(&im, c.width, c.height, c.depth, 1, rows.data());
        // The override has to follow the header set-up, which computes a step of its own.
        if (c.widthStep != 0) {
            im.widthStep = c.widthStep;
        }
        VfMat mat = {};
        int32_t coi = 7;
        VfMat* got = fpvf_vfGetMat(&im, &mat, &coi);
        // The header comes back even for the cases that are not filled, so a non-null result alone
        // does not mean that the matrix is usable.
        EXPECT_EQ(got, &mat);
        EXPECT_EQ(coi, 0);
        EXPECT_EQ(mat.type, c.type) << c.width << "x" << c.height;
        EXPECT_EQ(mat.step, c.step) << c.width << "x" << c.height;
        if (c.filled) {
            EXPECT_EQ(mat.data, rows.data());
            EXPECT_EQ(mat.rows, c.height);
            EXPECT_EQ(mat.cols, c.width);
        }
    }
}

TEST(VfMat, GetMatPassesMatricesAndRefusesOthers) {
    uint8_t data[4] = {};
    VfMat mat = {0x42420200u, 4, 0, data, 1, 4};
    VfMat header = {};
    // A matrix with data is returned itself; the spare header is needed only for images.
    EXPECT_EQ(fpvf_vfGetMat(&mat, &header, nullptr), &mat);
    mat.data = nullptr;
    EXPECT_EQ(fpvf_vfGetMat(&mat, &header, nullptr), nullptr);
    VfImage noData;
    fpvf_vfInitImageHeader(&noData, 4, 4, 8, 1, nullptr);
    EXPECT_EQ(fpvf_vfGetMat(&noData, &header, nullptr), nullptr);
    const uint32_t other[8] = {12345};
    EXPECT_EQ(fpvf_vfGetMat(other, &header, nullptr), nullptr);
    EXPECT_EQ(fpvf_vfGetMat(nullptr, &header, nullptr), nullptr);
    int32_t coi = 5;
    EXPECT_EQ(fpvf_vfGetMat(&noData, nullptr, &coi), nullptr);
    // The refused call leaves the caller's value alone, whereas an accepted image sets it to 0.
    EXPECT_EQ(coi, 5);
}

TEST(VfTypes, DepthAndPixelSizeTables) {
    // The positions fit bits / 4, plus one for signed depths: 8 bits is entry 2 with type 0,
    // signed 16 bits is entry 5 with type 2. Unsigned 16 bits, entry 4, holds 255 because it has
    // no type.
    const uint8_t depthToType[18] = {255, 255, 0, 1, 255, 2, 255, 255, 4, 3, 255, 255, 255, 255, 255, 255, 5, 6};
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(fpvf_cvDepthToType[i], depthToType[i]) << i;
    }
    const int32_t per[8] = {1, 1, 2, 4, 4, 8, 8, 0};
    for (int t = 0; t < 32; ++t) {
        // The low three bits pick the element size and the bits above hold channels minus one:
        // type 11 is 4 bytes * 2 channels = 8.
        EXPECT_EQ(fpvf_cvPixSize[t], per[t & 7] * (t / 8 + 1)) << t;
    }
}

TEST(VfRecords, SignaturesAndSizes) {
    VfMemStorage* st = fpvf_vfCreateMemStorage(0, nullptr);
    EXPECT_EQ(st->signature, 0x42890000u);
    VfSeq* seq = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, 28, st, nullptr);
    // The upper half of the flags is the signature; the lower half belongs to the caller.
    EXPECT_EQ(seq->flags & 0xffff0000u, 0x42990000u);
    EXPECT_EQ(seq->headerSize, static_cast<int32_t>(sizeof(VfSeq)));
    fpvf_vfReleaseMemStorage(&st, nullptr);
    EXPECT_EQ(sizeof(FaceCandidate), 28u);
}

} // namespace
