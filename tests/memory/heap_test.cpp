// Heap functions that ignore the manager, the null handle, and the plain memory copies.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mmem.h"

namespace {

TEST(HeapMemory, NullHandleGoesToTheProcessHeap) {
    // Blocks cross between these functions and malloc/free: the sanitizer reports any mismatch.
    uint8_t* p = static_cast<uint8_t*>(MMemAlloc(nullptr, 100));
    ASSERT_NE(p, nullptr);
    memset(p, 1, 100);
    free(p);
    void* q = malloc(50);
    MMemFree(nullptr, q);
    MMemFree(nullptr, nullptr);
}

TEST(HeapMemory, HugeFunctionsIgnoreTheManager) {
    std::vector<uint8_t> arena(4096);
    MMemMgr mgr = MMemMgrCreate(arena.data(), static_cast<uint32_t>(arena.size()));
    ASSERT_NE(mgr, nullptr);
    // The copy is taken after creation, so it already holds the headers MMemMgrCreate wrote and
    // the comparison at the end shows only later writes.
    const std::vector<uint8_t> pool = arena;

    uint8_t* p = static_cast<uint8_t*>(MHugeMemAlloc(mgr, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MHugeMemLock(mgr, p), p);
    MHugeMemUnlock(mgr, p);
    for (int i = 0; i < 64; ++i) p[i] = static_cast<uint8_t>(i);
    // 100000 bytes exceed the whole 4096-byte arena, so this request can succeed only outside the
    // pool; the block may move, hence the reassigned pointer.
    p = static_cast<uint8_t*>(MMemRealloc(mgr, p, 100000));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], i);
    // Shrinking to 32 keeps only the first 32 bytes, so the check below stops there.
    p = static_cast<uint8_t*>(MHugeMemReAlloc(mgr, p, 32));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(p[i], i);
    MHugeMemFree(mgr, p);

    EXPECT_EQ(arena, pool); // the pool was never touched
    MMemMgrDestroy(mgr);
}

TEST(HeapMemory, ReallocOfNullAllocates) {
    void* p = MMemRealloc(nullptr, nullptr, 16);
    ASSERT_NE(p, nullptr);
    free(p);
}

TEST(MemoryCopies, BehaveAsTheStandardFunctions) {
    uint8_t buf[16];
    for (int i = 0; i < 16; ++i) buf[i] = static_cast<uint8_t>(i);

    EXPECT_EQ(MMemMove(buf + 2, buf, 8), buf + 2); // forward overlap
    // Bytes 0 to 7 land at offsets 2 to 9; a plain ascending byte copy would overwrite its own
    // source and repeat 0, 1 instead.
    const uint8_t forward[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(memcmp(buf, forward, 16), 0);
    EXPECT_EQ(MMemMove(buf, buf + 4, 8), buf); // backward overlap
    // This starts from the previous result: offsets 4 to 11 (2 to 7, 10, 11) move to the front,
    // and offsets 8 to 15 stay as they were.
    const uint8_t backward[] = {2, 3, 4, 5, 6, 7, 10, 11, 6, 7, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(memcmp(buf, backward, 16), 0);

    uint8_t dst[8] = {};
    EXPECT_EQ(MMemCpy(dst, buf, 8), dst);
    EXPECT_EQ(memcmp(dst, buf, 8), 0);

    struct SetCase {
        int32_t value;
        uint8_t byte;
    };
    // Only the low byte of the value counts: 0x1234 fills with 0x34, and 0x100 with zero.
    for (const SetCase& c : {SetCase{0x1234, 0x34}, SetCase{-1, 0xFF}, SetCase{0x100, 0x00}, SetCase{-128, 0x80}}) {
        // The 9 at each end must survive, which shows that exactly four bytes are set.
        uint8_t fill[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(MMemSet(fill + 1, c.value, 4), fill + 1);
        const uint8_t want[6] = {9, c.byte, c.byte, c.byte, c.byte, 9};
        EXPECT_EQ(memcmp(fill, want, 6), 0) << c.value;
    }

    const uint8_t a[] = {1, 2, 3, 0x80};
    const uint8_t b[] = {1, 2, 4, 0x01};
    // The first difference decides: 3 < 4 at index 2, although 0x80 > 0x01 follows.
    EXPECT_LT(MMemCmp(a, b, 4), 0);
    EXPECT_GT(MMemCmp(b, a, 4), 0);
    EXPECT_EQ(MMemCmp(a, b, 2), 0);
    EXPECT_GT(MMemCmp(a + 3, b + 3, 1), 0); // bytes compare unsigned
    EXPECT_EQ(MMemCmp(nullptr, nullptr, 0), 0);
    EXPECT_EQ(MMemCpy(dst, nullptr, 0), dst);
}

} // namespace
