// Aligned blocks, the bump arena and the image headers of both toolkit copies.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "vmjb_toolkit.h"

using namespace pexlin_features;
using pexlin_test::ArenaPool;

namespace {

// Sizes run from an empty request through odd ones to 70000 bytes, and each is served by both
// toolkit copies from one counting pool. Each block goes back through the free function of the
// copy that made it, so the final pool check fails if either copy leaks.
TEST(FeatureAlloc, BlocksAreAlignedAndGivenBack) {
    ArenaPool pool(1 << 20);
    for (uint32_t size : {0u, 1u, 31u, 4095u, 4096u, 70000u}) {
        void* a = vfAlloc(size, pool.manager());
        void* b = JORVATH_ecl_vfAlloc(size, pool.manager());
        ASSERT_NE(a, nullptr) << size;
        ASSERT_NE(b, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
        memset(a, 0xAB, size);  // the whole request is writable
        // One spare byte keeps the vector non-empty for the zero-size case, so data() is a real
        // pointer while memcmp still compares only the requested bytes.
        std::vector<uint8_t> zero(size + 1, 0);
        EXPECT_EQ(memcmp(b, zero.data(), size), 0) << "eye copy zero-fills";
        // The free functions take the address of the pointer because they also set it to null,
        // which the next two checks rely on.
        vfFree(&a, pool.manager());
        JORVATH_ecl_vfFree(&b, pool.manager());
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureAlloc, RefusesMoreThanOneGigabyte) {
    // One byte past the limit must already fail. The raw-size helper reports the same refusal as
    // 0, so a caller must test for 0 before using its result.
    EXPECT_EQ(vfAlloc(kVfAllocMax + 1, nullptr), nullptr);
    EXPECT_EQ(JORVATH_ecl_vfAlloc(kVfAllocMax + 1, nullptr), nullptr);
    EXPECT_EQ(vfAllocRawSize(kVfAllocMax + 1), 0u);
#if defined(__arm__)
    // The overhead is not constant: 40 bytes for an empty request but 72 for 4096 (4168 - 4096).
    // These totals are checked only on 32-bit Arm.
    EXPECT_EQ(vfAllocRawSize(0), 40u);
    EXPECT_EQ(vfAllocRawSize(4096), 4168u);
#endif
}

TEST(FeatureAlloc, FreeLeavesBlocksItDidNotMake) {
    // The forced alignment makes the two offsets meaningful: +4 is surely misaligned and +64
    // surely aligned. The second also has 64 zeroed bytes of the array in front of it.
    alignas(32) uint8_t bytes[128] = {};
    void* odd = bytes + 4;
    vfFree(&odd, nullptr);
    EXPECT_EQ(odd, bytes + 4);
    void* aligned = bytes + 64;  // 32-byte aligned, but not marked as one of ours
    vfFree(&aligned, nullptr);
    EXPECT_EQ(aligned, bytes + 64);
    // A null pointer and a null address are both accepted. There is nothing to assert here; the
    // test passes by returning.
    void* none = nullptr;
    vfFree(&none, nullptr);
    vfFree(nullptr, nullptr);
}

TEST(FeatureArena, AlignedArenaBlocksNeverReachTheMemoryServices) {
    ArenaPool pool(1 << 16);
    // The arena itself is one allocation from the pool, and blocks carved from it have no release
    // of their own.
    VfMemManager* arena = JORVATH_vfCreateMemManager(4096, pool.manager());
    ASSERT_NE(arena, nullptr);
    // Walk the arena until an allocation lands on a 32-byte boundary, then try to free it.
    int hits = 0;
    for (int i = 0; i < 64; ++i) {
        void* p = JORVATH_vfAllocMem(kVfArenaGrain, arena);
        if (reinterpret_cast<uintptr_t>(p) % 32 == 0) {
            // A copy is handed to the free function, so an unwanted clear shows up as a difference
            // from p.
            void* q = p;
            vfFree(&q, pool.manager());
            EXPECT_EQ(q, p);
            ++hits;
        }
    }
    // Without a single aligned block the loop would have tested nothing, so at least one hit is
    // required.
    EXPECT_GT(hits, 0);
    JORVATH_vfDestroyMemManager(&arena);
    EXPECT_EQ(arena, nullptr);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureArena, HeaderSizedArenaServesExactlyOneHeader) {
    ArenaPool pool(1 << 16);
    // The capacity is exactly what one header takes, so the first header fills the arena and the
    // second cannot fit. The second must then come from elsewhere instead of failing.
    VfMemManager* arena = JORVATH_vfCreateMemManager(VfArenaSize(sizeof(VfImage)), pool.manager());
    ASSERT_NE(arena, nullptr);
    uint8_t pixels[16] = {};
    VfImage* first = vfCreateImageHeader(4, 4, kVfDepth8U, 1, pixels, arena);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(first), arena->base);
    // A full arena is the precondition for the fallback that the next creation exercises.
    EXPECT_EQ(arena->used, arena->capacity);
    VfImage* second = vfCreateImageHeader(4, 4, kVfDepth8U, 1, pixels, arena);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 32, 0u) << "falls back to an aligned block";
    EXPECT_EQ(second->data, pixels);
    // The second header was created through the arena but is not part of it, so it has to be
    // released before the pool is checked.
    vfReleaseImageHeader(&second, pool.manager());
    EXPECT_EQ(second, nullptr);
    // The release may change the caller's pointer, so a second one is kept to read the header
    // afterwards and show that its memory still holds the width.
    VfImage* kept = first;
    vfReleaseImageHeader(&first, pool.manager());  // arena memory: left alone
    EXPECT_EQ(kept->width, 4);
    // Rewinding returns the same arena with its use count at 0; headers handed out earlier must
    // not be used after this.
    EXPECT_EQ(JORVATH_vfRewindMemManager(arena)->used, 0);
    JORVATH_vfDestroyMemManager(&arena);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureArena, RefusesEmptyCapacityAndRoundsRequests) {
    EXPECT_EQ(JORVATH_vfCreateMemManager(0, nullptr), nullptr);
    EXPECT_EQ(JORVATH_vfCreateMemManager(-5, nullptr), nullptr);
    // With a null manager the arena is still created, so no pool takes part in this test.
    VfMemManager* arena = JORVATH_vfCreateMemManager(64, nullptr);
    ASSERT_NE(arena, nullptr);
    for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(arena->base[i], 0) << "zero-filled at creation";
    uint8_t* a = static_cast<uint8_t*>(JORVATH_vfAllocMem(1, arena));
    uint8_t* b = static_cast<uint8_t*>(JORVATH_vfAllocMem(1, arena));
    // Requests are rounded up to the grain, so two one-byte requests lie a whole grain apart and
    // not one byte.
    EXPECT_EQ(b - a, kVfArenaGrain);
    JORVATH_vfDestroyMemManager(&arena);
    JORVATH_vfDestroyMemManager(&arena);  // cleared pointer: nothing
}

TEST(FeatureImages, CreatedImagesAreZeroedWithPaddedRows) {
    // Rows are padded to a multiple of 4 bytes. Five 3-channel bytes take 15 and become 16, three
    // 16-bit values take 6 and become 8, 33 bytes become 36, while seven 32-bit values take 28 and
    // need no padding.
    struct Case {
        int32_t width;
        uint32_t depth;
        int32_t channels;
        int32_t step;
    } cases[] = {{1, kVfDepth8U, 1, 4},   {5, kVfDepth8U, 3, 16},  {3, kVfDepth16S, 1, 8},
                 {7, kVfDepth32S, 1, 28}, {2, kVfDepth64S, 2, 32}, {33, kVfDepth8U, 1, 36}};
    ArenaPool pool(1 << 16);
    VfMemManager* arena = JORVATH_vfCreateMemManager(8192, pool.manager());
    ASSERT_NE(arena, nullptr);
    for (const Case& c : cases) {
        // The arena is zeroed when created, which would hide a missing clear in vfCreateImage.
        // Dirtying the unused tail forces the zeros to come from the image call, and starting at
        // the used offset leaves earlier images intact.
        memset(arena->base + arena->used, 0xCD, static_cast<size_t>(arena->capacity - arena->used));
        VfImage* im = vfCreateImage(c.width, 3, c.depth, c.channels, arena);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->headerSize, kVfImageHeaderSize);
        EXPECT_EQ(im->widthStep, c.step) << c.width;
        // The loop runs over widthStep and not the width, so the padding bytes must be zero as
        // well.
        for (int32_t i = 0; i < im->widthStep * 3; ++i) ASSERT_EQ(im->data[i], 0);
        VfImage* eye = JORVATH_ecl_vfCreateImage(c.width, 3, c.depth, c.channels, pool.manager());
        ASSERT_NE(eye, nullptr);
        EXPECT_EQ(eye->widthStep, c.step);
        for (int32_t i = 0; i < eye->widthStep * 3; ++i) ASSERT_EQ(eye->data[i], 0);
        JORVATH_ecl_vfReleaseImage(&eye, pool.manager());
        EXPECT_EQ(eye, nullptr);
    }
    // The images made in the arena are never released singly; destroying the arena ends them all.
    // The eye copy's images came from the pool and were released inside the loop.
    JORVATH_vfDestroyMemManager(&arena);
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureImages, MatrixViewsOfImages) {
    uint8_t pixels[64] = {};
    VfImage im;
    vfInitImageHeader(&im, 5, 3, kVfDepth8U, 3, pixels);
    VfMat m;
    // A non-zero start value proves that the call writes the 0.
    int32_t reserved = 7;
    ASSERT_EQ(vfGetMat(&im, &m, &reserved), &m);
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(m.type, kVfMatSignature | 16u);  // 3 channels, 15 bytes in rows of 16: not continuous
    EXPECT_EQ(m.step, 16);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 5);
    // An output header is required even when the source is already a matrix and nothing has to be
    // converted.
    EXPECT_EQ(vfGetMat(&m, nullptr, nullptr), nullptr);
    VfMat again;
    EXPECT_EQ(vfGetMat(&m, &again, nullptr), &m) << "a matrix is returned unchanged";

    VfImage row;
    vfInitImageHeader(&row, 4, 1, kVfDepth8U, 1, pixels);
    ASSERT_EQ(JORVATH_ecl_vfGetMat(&row, &m, nullptr), &m);
    // With a single row there is no next row to step to, so the step is 0 and the matrix counts as
    // continuous.
    EXPECT_EQ(m.step, 0);
    EXPECT_EQ(m.type, kVfMatSignature | kVfMatContinuous);

    VfImage bad;
    vfInitImageHeader(&bad, 4, 2, 16, 1, pixels);  // unsigned 16-bit has no element type
    EXPECT_EQ(vfGetMat(&bad, &m, nullptr), nullptr);
    int32_t size[2] = {9, 9};
    vfGetSize(size, &im);
    EXPECT_EQ(size[0], 5);
    EXPECT_EQ(size[1], 3);
    // The address holds neither an image nor a matrix header. The size must become 0 by 0 and not
    // keep the 5 by 3 from the call before.
    JORVATH_ecl_vfGetSize(size, pixels + 1);
    EXPECT_EQ(size[0], 0);
    EXPECT_EQ(size[1], 0);
}

TEST(FeatureImages, EyeCopyMatrixHeaders) {
    // A step of 0 or 0x7fffffff asks for the packed row: 3 columns of 4 bytes give 12. A given
    // step of 8 for 5-byte rows is kept but leaves gaps, so the matrix is not continuous, and 4 is
    // shorter than the row and is refused. A single row ends up with step 0.
    struct Case {
        int32_t rows, cols, type, step;
        bool accepted;
        int32_t wantStep;
        bool continuous;
    } cases[] = {
        {2, 5, kVfType8U, 0, true, 5, true},          {2, 5, kVfType8U, 8, true, 8, false},
        {2, 5, kVfType8U, 4, false, 0, false},        {1, 5, kVfType32S, 0, true, 0, true},
        {2, 3, kVfType32S, 0x7fffffff, true, 12, true}, {2, 3, kVfTypeInvalid, 0, false, 0, false},
        {0, 3, kVfType8U, 0, false, 0, false},
    };
    uint8_t data[64];
    for (const Case& c : cases) {
        VfMat m;
        // The fill pattern makes every 32-bit field read 0x11111111, so a refused call that wrote
        // rows would be noticed.
        memset(&m, 0x11, sizeof(m));
        JORVATH_ecl_vfInitMatHeader(&m, c.rows, c.cols, c.type, data, c.step);
        if (!c.accepted) {
            EXPECT_EQ(m.rows, 0x11111111) << "header untouched";
            continue;
        }
        EXPECT_EQ(m.step, c.wantStep);
        EXPECT_EQ((m.type & kVfMatContinuous) != 0, c.continuous);
        EXPECT_EQ(m.data, data);
    }
    ArenaPool pool(1 << 12);
    VfMat* h = JORVATH_ecl_vfCreateMatHeader(3, 5, kVfType8U, pool.manager());
    ASSERT_NE(h, nullptr);
    // Creating a header pads the row from 5 to 8 bytes, whereas initialising one with step 0 above
    // gives the packed 5. The two are not interchangeable when buffer sizes are worked out.
    EXPECT_EQ(h->step, 8);
    EXPECT_EQ(h->type & kVfMatContinuous, 0u);
    EXPECT_EQ(h->data, nullptr);
    // The header is a plain toolkit block, so the general free function gives it back; there is no
    // data to release with it.
    void* block = h;
    JORVATH_ecl_vfFree(&block, pool.manager());
    EXPECT_EQ(JORVATH_ecl_vfCreateMatHeader(3, 0, kVfType8U, pool.manager()), nullptr);
    EXPECT_EQ(JORVATH_ecl_vfCreateMatHeader(3, 5, kVfTypeInvalid, pool.manager()), nullptr);
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
