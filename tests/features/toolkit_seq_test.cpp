// Storages, sequences and their partition, in both toolkit copies.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "vmjb_toolkit.h"

using namespace pexlin_features;
using pexlin_test::ArenaPool;

namespace {

// The two copies behind one set of calls, so every case runs against both.
struct Copy {
    // Used as the suffix of the generated test names, so it must be unique and made of characters
    // that GoogleTest accepts there.
    const char* name;
    VfMemStorage* (*createStorage)(int32_t, MMemMgr);
    VfMemStorage* (*createChild)(VfMemStorage*, MMemMgr);
    void (*clearStorage)(VfMemStorage*, MMemMgr);
    void (*releaseStorage)(VfMemStorage**, MMemMgr);
    // The arguments are flags, header size, element size, storage and manager, in that order. The
    // first three share a type, so a swap would compile.
    VfSeq* (*createSeq)(int32_t, int32_t, int32_t, VfMemStorage*, MMemMgr);
    void* (*push)(VfSeq*, const void*, MMemMgr);
    // The last argument can receive the block that holds the element; the tests pass null for it.
    void* (*elem)(VfSeq*, int32_t, VfSeqBlock**);
    VfSeq* (*clearSeq)(VfSeq*);
    // After the manager come the source sequence, the storage for the labels (null is accepted),
    // the label output, the predicate with its user pointer, and the switch for set mode.
    int32_t (*partition)(MMemMgr, VfSeq*, VfMemStorage*, VfSeq**, VfSeqPredicate, void*, int32_t);
};

// Entries are matched to the fields by position. The field types all differ, so a wrong order does
// not compile, but a function of the other copy in a row would, and the suite would then test one
// copy twice.
const Copy kCopies[] = {
    {"vf", vfCreateMemStorage, vfCreateChildMemStorage, vfClearMemStorage, vfReleaseMemStorage, vfCreateSeq,
     vfSeqPush, vfGetSeqElem, vfClearSeq, vfPartitionSeq},
    {"ecl", JORVATH_ecl_vfCreateMemStorage, JORVATH_ecl_vfCreateChildMemStorage, JORVATH_ecl_vfClearMemStorage,
     JORVATH_ecl_vfReleaseMemStorage, JORVATH_ecl_vfCreateSeq, JORVATH_ecl_vfSeqPush, JORVATH_ecl_vfGetSeqElem,
     JORVATH_ecl_vfClearSeq, JORVATH_ecl_vfPartitionSeq},
};

// The fixture holds no state; each TEST_P below runs once per row of kCopies and reads its
// functions through GetParam.
class SeqCopies : public ::testing::TestWithParam<Copy> {};

// Reads one element through the copy under test. A missing element becomes -999, so no test may
// store that value as data. The memcpy avoids any assumption about the element's alignment.
int32_t Value(VfSeq* seq, int32_t i, const Copy& c) {
    void* p = c.elem(seq, i, nullptr);
    if (p == nullptr) return -999;
    int32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

TEST_P(SeqCopies, BlockSizesAndElementsPerBlock) {
    const Copy& c = GetParam();
    // Zero and negative requests select the default of 8064 bytes, other sizes are rounded up to a
    // multiple of 8 (100 becomes 104), and a tiny request is raised until 8 bytes remain beside
    // the block link.
    struct Case {
        int32_t asked;
        int32_t blockSize;
    } cases[] = {{0, 8064}, {-3, 8064}, {100, 104}, {104, 104}, {1, kVfBlockLink + 8}};
    ArenaPool pool(1 << 20);
    for (const Case& k : cases) {
        VfMemStorage* st = c.createStorage(k.asked, pool.manager());
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->blockSize, k.blockSize) << k.asked;
        EXPECT_EQ(st->signature, kVfStorageSignature);
        c.releaseStorage(&st, pool.manager());
        EXPECT_EQ(st, nullptr);
    }
    // 24-byte elements in 104-byte blocks: the room after the link and the block record, not 1024 / 24
    // (3 elements on the 32-bit layout: (104 - 28) & ~7 = 72 bytes).
    VfMemStorage* st = c.createStorage(100, pool.manager());
    VfSeq* seq = c.createSeq(0, kVfSeqHeaderSize, 24, st, pool.manager());
    const int32_t room = (104 - kVfBlockLink - static_cast<int32_t>(sizeof(VfSeqBlock))) & ~7;
    // The sequence header lives in a storage block too. Whether it fits in 104 bytes depends on
    // the pointer size, so both outcomes are covered and the expected one is worked out from the
    // constants.
    if (kVfSeqHeaderSize <= 104 - kVfBlockLink) {
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(seq->delta, room / 24);
#if defined(__arm__)
        EXPECT_EQ(seq->delta, 3);
#endif
    } else {
        EXPECT_EQ(seq, nullptr) << "the header does not fit a block beside its link";
    }
    // Sequences have no release of their own; their headers and elements go with the storage.
    c.releaseStorage(&st, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST_P(SeqCopies, GrowsAcrossBlocksAndIndexesWithWrapAround) {
    const Copy& c = GetParam();
    ArenaPool pool(1 << 20);
    // Small blocks are chosen on purpose: 500 elements of 4 bytes need 2000 bytes, so they cannot
    // fit in fewer than eight blocks of 256.
    VfMemStorage* st = c.createStorage(256, pool.manager());
    VfSeq* seq = c.createSeq(7, kVfSeqHeaderSize, sizeof(int32_t), st, pool.manager());
    ASSERT_NE(seq, nullptr);
    // The caller's flag bits are merged with the signature and not replaced by it.
    EXPECT_EQ(seq->flags, kVfSeqSignature | 7u);
    const int32_t n = 500;
    for (int32_t i = 0; i < n; ++i) {
        int32_t* p = static_cast<int32_t*>(c.push(seq, &i, pool.manager()));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(*p, i);
    }
    EXPECT_EQ(seq->total, n);
    EXPECT_NE(seq->first->next, seq->first) << "several blocks";
    // An index wraps once in either direction, so the valid range is -n to 2n - 1. With n = 500,
    // index 505 reads element 5, -500 reads element 0 and 999 reads element 499, while 1000 and
    // -501 find nothing.
    struct Case {
        int32_t index;
        int32_t value;
    } cases[] = {{0, 0}, {1, 1}, {n - 1, n - 1}, {-1, n - 1}, {-n, 0}, {n, 0}, {n + 5, 5},
                 {2 * n - 1, n - 1}, {2 * n, -999}, {-n - 1, -999}};
    for (const Case& k : cases) EXPECT_EQ(Value(seq, k.index, c), k.value) << k.index;
    // Every element is where a walk over the blocks finds it.
    VfSeqBlock* b = seq->first;
    int32_t seen = 0;
    // The blocks form a ring whose last block points back to the first, so the walk tests for the
    // end after each step and not before the first one.
    do {
        // A block's start index equals the number of elements in the blocks before it.
        EXPECT_EQ(b->startIndex, seen);
        for (int32_t i = 0; i < b->count; ++i) {
            int32_t v;
            memcpy(&v, b->data + 4 * i, 4);
            EXPECT_EQ(v, seen + i);
        }
        seen += b->count;
        b = b->next;
    } while (b != seq->first);
    EXPECT_EQ(seen, n);
    c.releaseStorage(&st, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST_P(SeqCopies, ClearedSequenceReusesItsBlocks) {
    const Copy& c = GetParam();
    ArenaPool pool(1 << 20);
    VfMemStorage* st = c.createStorage(512, pool.manager());
    VfSeq* seq = c.createSeq(0, kVfSeqHeaderSize, 12, st, pool.manager());
    ASSERT_NE(seq, nullptr);
    // Each round fills, clears and refills. Repeating it shows that blocks are still reused after
    // several clears.
    for (int32_t round = 0; round < 3; ++round) {
        for (int32_t i = 0; i < 300; ++i) {
            int32_t e[3] = {i, round, -i};
            ASSERT_NE(c.push(seq, e, pool.manager()), nullptr);
        }
        // Sampled while the sequence is full, so the refill of the same 300 elements has an exact
        // count to match.
        const uint32_t used = pool.Usage().usedBlocks;
        EXPECT_EQ(c.clearSeq(seq), seq);
        EXPECT_EQ(seq->total, 0);
        EXPECT_EQ(c.elem(seq, 0, nullptr), nullptr);
        for (int32_t i = 0; i < 300; ++i) {
            int32_t e[3] = {i, round, -i};
            ASSERT_NE(c.push(seq, e, pool.manager()), nullptr);
        }
        EXPECT_EQ(pool.Usage().usedBlocks, used) << "no new storage block after a clear";
        int32_t last[3];
        memcpy(last, c.elem(seq, -1, nullptr), sizeof(last));
        EXPECT_EQ(last[0], 299);
        // The next round has to begin empty, otherwise its elements would be appended and the
        // block count would grow.
        c.clearSeq(seq);
    }
    c.releaseStorage(&st, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST_P(SeqCopies, ChildStorageBorrowsAndReturnsBlocks) {
    const Copy& c = GetParam();
    ArenaPool pool(1 << 20);
    VfMemStorage* root = c.createStorage(1024, pool.manager());
    // Gives the root a block in use before any child exists, so that borrowed blocks have to be
    // told apart from the root's own current one.
    ASSERT_NE(c.createSeq(0, kVfSeqHeaderSize, 4, root, pool.manager()), nullptr);
    VfMemStorage* child = c.createChild(root, pool.manager());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->blockSize, root->blockSize);
    VfSeq* seq = c.createSeq(0, kVfSeqHeaderSize, 64, child, pool.manager());
    ASSERT_NE(seq, nullptr);
    // Pushing null reserves the room for an element without copying anything in. A hundred
    // elements of 64 bytes are 6400 bytes, so the child has to take several blocks of 1024.
    for (int32_t i = 0; i < 100; ++i) ASSERT_NE(c.push(seq, nullptr, pool.manager()), nullptr);
    const uint32_t used = pool.Usage().usedBlocks;
    c.clearStorage(child, pool.manager());
    // A cleared child keeps no block at all, unlike the root below, which keeps its blocks and
    // goes back to the first.
    EXPECT_EQ(child->bottom, nullptr);
    EXPECT_EQ(pool.Usage().usedBlocks, used) << "blocks go back to the parent, not to the pool";
    // The parent's current block is unchanged and its spare blocks serve a new child.
    VfMemStorage* again = c.createChild(root, pool.manager());
    VfSeq* seq2 = c.createSeq(0, kVfSeqHeaderSize, 64, again, pool.manager());
    for (int32_t i = 0; i < 100; ++i) ASSERT_NE(c.push(seq2, nullptr, pool.manager()), nullptr);
    EXPECT_EQ(pool.Usage().usedBlocks, used + 1) << "only the new child's record";
    // Children go before their parent, because their blocks return to it and it must still exist
    // to take them.
    c.releaseStorage(&again, pool.manager());
    c.releaseStorage(&child, pool.manager());
    c.clearStorage(root, pool.manager());
    EXPECT_EQ(root->top, root->bottom);
    // After the clear the whole first block is free again, apart from the link at its start.
    EXPECT_EQ(root->freeSpace, root->blockSize - kVfBlockLink);
    c.releaseStorage(&root, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

// Symmetric but not transitive: 10 and 11 are near, 11 and 13 are near, yet 10 and 13 are not. The
// partition has to join such chains, which the cases below depend on.
int32_t Near(const void* a, const void* b, void*) {
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x - y <= 2 && y - x <= 2;
}

// Holds one way only: the partition must join when either order holds.
int32_t OneWay(const void* a, const void* b, void*) {
    int32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return y == x + 1;
}

TEST_P(SeqCopies, PartitionLabelsClassesInOrderOfFirstAppearance) {
    const Copy& c = GetParam();
    // In the second row 13 joins 10 only through 11. In the OneWay row 3 leads to 4 and 4 to 5,
    // although 5 comes first in the sequence. In set mode negative entries count as empty places:
    // they get the label -1 and form no class, so the last row has two classes.
    struct Case {
        std::vector<int32_t> values;
        VfSeqPredicate predicate;
        int32_t isSet;
        int32_t classes;
        std::vector<int32_t> labels;
    } cases[] = {
        {{}, Near, 0, 0, {}},
        {{10, 50, 11, 52, 13, 100}, Near, 0, 3, {0, 1, 0, 1, 0, 2}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, Near, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{5, 3, 4, 20}, OneWay, 0, 2, {0, 0, 0, 1}},
        {{10, -1, 11, -7, 40}, Near, 1, 2, {0, -1, 0, -1, 1}},
    };
    ArenaPool pool(1 << 20);
    for (const Case& k : cases) {
        VfMemStorage* st = c.createStorage(0, pool.manager());
        VfSeq* seq = c.createSeq(0, kVfSeqHeaderSize, 4, st, pool.manager());
        for (int32_t v : k.values) c.push(seq, &v, pool.manager());
        VfSeq* labels = nullptr;
        // No label storage is given here, so releasing st has to give back the labels as well for
        // the final pool check to hold. An empty source still yields a label sequence, with no
        // elements.
        EXPECT_EQ(c.partition(pool.manager(), seq, nullptr, &labels, k.predicate, nullptr, k.isSet), k.classes);
        ASSERT_NE(labels, nullptr);
        ASSERT_EQ(labels->total, static_cast<int32_t>(k.labels.size()));
        for (size_t i = 0; i < k.labels.size(); ++i) {
            EXPECT_EQ(Value(labels, static_cast<int32_t>(i), c), k.labels[i]) << i;
        }
        EXPECT_EQ(c.partition(pool.manager(), seq, nullptr, nullptr, Near, nullptr, 0), 0);
        // Without a predicate the call returns 0 and also clears the output, which still held the
        // labels of the first call.
        EXPECT_EQ(c.partition(pool.manager(), seq, nullptr, &labels, nullptr, nullptr, 0), 0);
        EXPECT_EQ(labels, nullptr);
        c.releaseStorage(&st, pool.manager());
    }
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST_P(SeqCopies, LargePartitionAcrossManyBlocks) {
    const Copy& c = GetParam();
    ArenaPool pool(1 << 22);
    VfMemStorage* st = c.createStorage(512, pool.manager());
    VfSeq* seq = c.createSeq(0, kVfSeqHeaderSize, 4, st, pool.manager());
    for (int32_t i = 0; i < 400; ++i) {
        // For example, i = 1 gives 1000 and i = 5 gives 1001, which are near, while different
        // groups stay at least 999 apart. The groups first appear in the order 0 to 3, so the
        // expected label is simply i % 4.
        const int32_t v = (i % 4) * 1000 + i / 4 % 2;  // four groups of near values
        c.push(seq, &v, pool.manager());
    }
    VfSeq* labels = nullptr;
    // The labels go into the same storage as the source, so both sequences share its blocks.
    EXPECT_EQ(c.partition(pool.manager(), seq, st, &labels, Near, nullptr, 0), 4);
    for (int32_t i = 0; i < 400; ++i) ASSERT_EQ(Value(labels, i, c), i % 4);
    c.releaseStorage(&st, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

INSTANTIATE_TEST_SUITE_P(BothCopies, SeqCopies, ::testing::ValuesIn(kCopies),
                         [](const ::testing::TestParamInfo<Copy>& p) { return std::string(p.param.name); });

TEST(EyeCopySeq, BlockSizeAndStoragePositions) {
    ArenaPool pool(1 << 20);
    VfMemStorage* st = JORVATH_ecl_vfCreateMemStorage(1024, pool.manager());
    VfSeq* seq = JORVATH_ecl_vfCreateSeq(0, kVfSeqHeaderSize, 24, st, pool.manager());
    ASSERT_NE(seq, nullptr);
    const int32_t room = (1024 - kVfBlockLink - static_cast<int32_t>(sizeof(VfSeqBlock))) & ~7;
    // A count that fits is kept as asked. Zero, a negative count or one too large for a block
    // gives as many 24-byte elements as a whole block holds.
    struct Case {
        int32_t delta;
        int32_t want;
    } cases[] = {{5, 5}, {0, room / 24}, {1000, room / 24}, {-1, room / 24}};
    for (const Case& k : cases) {
        JORVATH_ecl_vfSetSeqBlockSize(seq, k.delta);
        EXPECT_EQ(seq->delta, k.want) << k.delta;
    }
    VfMemStoragePos pos;
    JORVATH_ecl_vfSaveMemStoragePos(st, &pos);
    // The allocation must change the position, otherwise restoring it would prove nothing.
    ASSERT_NE(JORVATH_ecl_vfMemStorageAlloc(st, 800, pool.manager()), nullptr);
    EXPECT_NE(st->freeSpace, pos.freeSpace);
    JORVATH_ecl_vfRestoreMemStoragePos(st, &pos);
    EXPECT_EQ(st->top, pos.top);
    EXPECT_EQ(st->freeSpace, pos.freeSpace);
    VfMemStoragePos bad = {st->top, st->blockSize + 8};
    JORVATH_ecl_vfRestoreMemStoragePos(st, &bad);
    EXPECT_EQ(st->freeSpace, pos.freeSpace) << "a free count beyond the block size is ignored";
    // A position without a block means the start of the storage. After this the sequence's own
    // memory may be handed out again, so seq must not be used any more.
    VfMemStoragePos none = {nullptr, 0};
    JORVATH_ecl_vfRestoreMemStoragePos(st, &none);
    EXPECT_EQ(st->top, st->bottom);
    EXPECT_EQ(st->freeSpace, st->blockSize - kVfBlockLink);
    JORVATH_ecl_vfReleaseMemStorage(&st, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(FeatureStorage, RefusesRequestsLargerThanABlock) {
    ArenaPool pool(1 << 16);
    VfMemStorage* st = vfCreateMemStorage(128, pool.manager());
    // The limit is the block size less the link. Eight bytes more can never fit in any block, so
    // the request fails, while the exact limit takes a whole block.
    EXPECT_EQ(vfMemStorageAlloc(st, static_cast<uint32_t>(128 - kVfBlockLink + 8), pool.manager()), nullptr);
    EXPECT_NE(vfMemStorageAlloc(st, static_cast<uint32_t>(128 - kVfBlockLink), pool.manager()), nullptr);
    // The next calls each break one condition: a header shorter than the base header, an element
    // size of zero, and a missing storage or parent.
    EXPECT_EQ(vfCreateSeq(0, kVfSeqHeaderSize - 1, 4, st, pool.manager()), nullptr);
    EXPECT_EQ(vfCreateSeq(0, kVfSeqHeaderSize, 0, st, pool.manager()), nullptr);
    EXPECT_EQ(vfCreateSeq(0, kVfSeqHeaderSize, 4, nullptr, pool.manager()), nullptr);
    EXPECT_EQ(vfCreateChildMemStorage(nullptr, pool.manager()), nullptr);
    vfReleaseMemStorage(&st, pool.manager());
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
