// Sequences in storages and their partition into classes.
#include <gtest/gtest.h>

#include <vector>

#include "fpvf_toolkit.h"
#include "pool_probe.h"

using namespace pexlin_detect;
using pexlin_test::ProbePool;

namespace {

// Covers growable sequences that live in storages, and their partition into classes. A sequence is
// a ring of blocks: pushes fill the last block, extend it in place where the storage allows, or
// add another, and clearing keeps the blocks for reuse. Partitioning reads one sequence through a
// caller's predicate and yields a second one with a label per element. Sequences have no release
// of their own and last as long as their storage, so this holder, which releases it at the end of
// the scope, must outlive them.
struct Storage {
    VfMemStorage* st = fpvf_vfCreateMemStorage(0, nullptr);
    ~Storage() { fpvf_vfReleaseMemStorage(&st, nullptr); }
};

// The sequence lives in st and must not be used once st is released. Pushing copies the value, so
// the address of the loop variable will do.
VfSeq* IntSeq(VfMemStorage* st, const std::vector<int32_t>& values) {
    VfSeq* s = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(int32_t), st, nullptr);
    for (int32_t v : values) {
        fpvf_vfSeqPush(s, &v, nullptr);
    }
    return s;
}

// Reads by index from 0 to total - 1, so the result is in push order even when the elements span
// several blocks.
std::vector<int32_t> Values(VfSeq* s) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < s->total; ++i) {
        out.push_back(*static_cast<int32_t*>(fpvf_vfGetSeqElem(s, i, nullptr)));
    }
    return out;
}

// The blocks form a ring without a null end, so the walk stops on coming back to the first. An
// empty sequence has no first block and must be handled before the loop.
int32_t Blocks(const VfSeq* s) {
    if (s->first == nullptr) {
        return 0;
    }
    int32_t n = 0;
    const VfSeqBlock* b = s->first;
    do {
        ++n;
        b = b->next;
    } while (b != s->first);
    return n;
}

TEST(VfSeq, CreationSetsSignatureAndDelta) {
    Storage s;
    struct Case {
        int32_t elem;
        int32_t delta;
    } cases[] = {{28, 36}, {12, 85}, {4, 256}, {1024, 1}};
    for (const Case& c : cases) {
        VfSeq* seq = fpvf_vfCreateSeq(0x1234abcd, kVfSeqHeaderSize, c.elem, s.st, nullptr);
        ASSERT_NE(seq, nullptr);
        // Only the low 16 bits of the given flags survive; the upper half is replaced by the
        // signature, so 0x1234abcd becomes 0x4299abcd.
        EXPECT_EQ(seq->flags, 0x4299abcdu);
        EXPECT_EQ(seq->delta, c.delta) << c.elem;
        EXPECT_EQ(seq->total, 0);
        EXPECT_EQ(seq->first, nullptr);
        EXPECT_EQ(seq->storage, s.st);
    }
    EXPECT_EQ(fpvf_vfCreateSeq(0, kVfSeqHeaderSize - 1, 4, s.st, nullptr), nullptr);
    EXPECT_EQ(fpvf_vfCreateSeq(0, kVfSeqHeaderSize, 0, s.st, nullptr), nullptr);
    EXPECT_EQ(fpvf_vfCreateSeq(0, kVfSeqHeaderSize, 4, nullptr, nullptr), nullptr);
}

TEST(VfSeq, DeltaShrinksToWhatASmallBlockHolds) {
    VfMemStorage* st = fpvf_vfCreateMemStorage(200, nullptr);
    VfSeq* seq = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, 4, st, nullptr);
    // What is left of a 200-byte block after the storage's link and the sequence's block header,
    // rounded down to 8. The usual step of 256 four-byte elements would not fit.
    const int32_t d = (200 - static_cast<int32_t>(sizeof(VfMemBlock) + sizeof(VfSeqBlock))) & ~7;
    EXPECT_EQ(seq->delta, d / 4);
    // A 200-byte block can't hold more than 50 of these, so 500 pushes run through at least ten
    // storage blocks.
    for (int32_t i = 0; i < 500; ++i) {
        ASSERT_NE(fpvf_vfSeqPush(seq, &i, nullptr), nullptr);
    }
    std::vector<int32_t> expect(500);
    for (int32_t i = 0; i < 500; ++i) {
        expect[static_cast<size_t>(i)] = i;
    }
    EXPECT_EQ(Values(seq), expect);
    fpvf_vfReleaseMemStorage(&st, nullptr);
}

TEST(VfSeq, ExtendsItsLastBlockInPlace) {
    Storage s;
    VfSeq* seq = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), s.st, nullptr);
    FaceCandidate c = {};
    // One more than the step of 36, so the last push has to grow the sequence. Nothing else was
    // taken from the storage in between, so the block can be lengthened instead of adding a
    // second.
    for (int32_t i = 0; i < 37; ++i) {
        c.x = i;
        ASSERT_NE(fpvf_vfSeqPush(seq, &c, nullptr), nullptr);
    }
    EXPECT_EQ(seq->total, 37);
    EXPECT_EQ(Blocks(seq), 1);
    EXPECT_EQ(seq->first->count, 37);
    EXPECT_EQ(static_cast<FaceCandidate*>(fpvf_vfGetSeqElem(seq, 36, nullptr))->x, 36);
    // Another allocation in the storage stops in-place growth: the next block is new.
    ASSERT_NE(fpvf_vfMemStorageAlloc(s.st, 8, nullptr), nullptr);
    // Brings the total to 73; the last element, index 72, has to land in the new block.
    for (int32_t i = 37; i < 36 * 2 + 1; ++i) {
        c.x = i;
        fpvf_vfSeqPush(seq, &c, nullptr);
    }
    EXPECT_EQ(Blocks(seq), 2);
    VfSeqBlock* block = nullptr;
    EXPECT_EQ(static_cast<FaceCandidate*>(fpvf_vfGetSeqElem(seq, 72, &block))->x, 72);
    EXPECT_EQ(block, seq->first->prev);
    // A block's start index is the number of elements before it, here those of the first block.
    EXPECT_EQ(block->startIndex, seq->first->count);
}

TEST(VfSeq, IndexesCountFromEitherEnd) {
    Storage s;
    VfSeq* seq = IntSeq(s.st, {10, 11, 12, 13, 14});
    struct Case {
        int32_t index;
        int32_t value; // -1: null
    } cases[] = {{-5, 10}, {0, 10}, {-1, 14}, {4, 14}, {5, 10}, {9, 14}, {-6, -1}, {10, -1}, {INT32_MIN, -1}};
    for (const Case& c : cases) {
        int32_t* e = static_cast<int32_t*>(fpvf_vfGetSeqElem(seq, c.index, nullptr));
        if (c.value < 0) {
            EXPECT_EQ(e, nullptr) << c.index;
        } else {
            ASSERT_NE(e, nullptr) << c.index;
            EXPECT_EQ(*e, c.value) << c.index;
        }
    }
    EXPECT_EQ(fpvf_vfGetSeqElem(nullptr, 0, nullptr), nullptr);
}

TEST(VfSeq, ClearingKeepsBlocksAndPushesReuseThemInOrder) {
    Storage s;
    VfSeq* seq = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(FaceCandidate), s.st, nullptr);
    FaceCandidate c = {};
    std::vector<VfSeqBlock*> blocks;
    for (int32_t b = 0; b < 3; ++b) {
        // 36 elements of 28 bytes are exactly one growth step, so each round fills one block.
        for (int32_t i = 0; i < 36; ++i) {
            fpvf_vfSeqPush(seq, &c, nullptr);
        }
        // The ring makes the last block the one before the first.
        blocks.push_back(seq->first->prev);
        fpvf_vfMemStorageAlloc(s.st, 8, nullptr); // keeps every block separate
    }
    ASSERT_EQ(Blocks(seq), 3);
    EXPECT_EQ(fpvf_vfClearSeq(seq), seq);
    EXPECT_EQ(seq->total, 0);
    EXPECT_EQ(seq->first, nullptr);
    EXPECT_EQ(seq->freeBlocks, blocks[0]);
    // The storage's position is noted here; finding it unchanged after 108 pushes proves that they
    // used only the kept blocks.
    const VfMemBlock* top = s.st->top;
    const int32_t free = s.st->freeSpace;
    for (int32_t i = 0; i < 3 * 36; ++i) {
        c.x = i;
        fpvf_vfSeqPush(seq, &c, nullptr);
    }
    EXPECT_EQ(s.st->top, top);
    EXPECT_EQ(s.st->freeSpace, free);
    EXPECT_EQ(seq->first, blocks[0]);
    EXPECT_EQ(seq->first->next, blocks[1]);
    EXPECT_EQ(seq->first->prev, blocks[2]);
    EXPECT_EQ(static_cast<FaceCandidate*>(fpvf_vfGetSeqElem(seq, 107, nullptr))->x, 107);
    EXPECT_EQ(fpvf_vfClearSeq(nullptr), nullptr);
}

TEST(VfSeq, FailedGrowthLeavesSequenceUnchanged) {
    // Room for one default storage block of 8064 bytes but not for two, so growth must fail at
    // some point.
    std::vector<uint8_t> buffer(9000);
    MMemMgr mgr = MMemMgrCreate(buffer.data(), static_cast<uint32_t>(buffer.size()));
    VfMemStorage* st = fpvf_vfCreateMemStorage(0, mgr);
    VfSeq* seq = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, 4, st, mgr);
    int32_t pushed = 0;
    // Runs until a push returns null, which happens when the pool can't supply another block.
    for (int32_t v = 0; fpvf_vfSeqPush(seq, &v, mgr) != nullptr; ++v) {
        ++pushed;
    }
    EXPECT_GT(pushed, 1000);
    EXPECT_EQ(seq->total, pushed);
    // The last element is still the last successful push, so the failed one left neither a gap nor
    // a count behind.
    EXPECT_EQ(*static_cast<int32_t*>(fpvf_vfGetSeqElem(seq, -1, nullptr)), pushed - 1);
    fpvf_vfReleaseMemStorage(&st, mgr);
    EXPECT_EQ(ProbePool(mgr).usedBlocks, 0u);
}

// Looks the values up as an ordered pair in the list that user points to, so a relation listed as
// (0, 2) does not hold for (2, 0). That lets the cases below show that one direction is enough to
// join two elements.
int32_t SamePair(const void* a, const void* b, void* user) {
    const auto* pairs = static_cast<const std::vector<std::pair<int32_t, int32_t>>*>(user);
    const int32_t x = *static_cast<const int32_t*>(a);
    const int32_t y = *static_cast<const int32_t*>(b);
    for (const auto& p : *pairs) {
        if (p.first == x && p.second == y) {
            return 1;
        }
    }
    return 0;
}

TEST(VfPartition, LabelsClassesInOrderOfFirstMember) {
    struct Case {
        std::vector<int32_t> elements;
        std::vector<std::pair<int32_t, int32_t>> related; // ordered pairs of element values
        int32_t setMode;
        std::vector<int32_t> labels;
        int32_t classes;
    } cases[] = {
        {{0, 1, 2}, {{0, 2}}, 0, {0, 1, 0}, 2},
        {{0, 1, 2}, {{2, 0}}, 0, {0, 1, 0}, 2}, // one order is enough
        {{}, {}, 0, {}, 0},
        {{5, -1, 7}, {}, 1, {0, -1, 1}, 2},
        {{5, -1, 7}, {{5, -1}, {-1, 7}}, 1, {0, -1, 1}, 2}, // excluded elements join nothing
        {{5, -1, 7}, {{5, -1}, {-1, 7}}, 0, {0, 0, 0}, 1},
        {{0, 1, 2, 3, 4, 5}, {{1, 3}, {3, 5}, {4, 0}}, 0, {0, 1, 2, 1, 0, 1}, 3},
    };
    for (const Case& c : cases) {
        Storage s;
        VfSeq* seq = IntSeq(s.st, c.elements);
        VfSeq* labels = nullptr;
        // The case is const, while the callback's user pointer is a plain void*, so a copy is
        // passed.
        auto related = c.related;
        const int32_t n = fpvf_vfPartitionSeq(nullptr, seq, nullptr, &labels, SamePair, &related, c.setMode);
        EXPECT_EQ(n, c.classes);
        ASSERT_NE(labels, nullptr);
        EXPECT_EQ(Values(labels), c.labels);
    }
}

TEST(VfPartition, ManyElementsAcrossBlocksAndNoLeak) {
    std::vector<uint8_t> buffer(1 << 20);
    MMemMgr mgr = MMemMgrCreate(buffer.data(), static_cast<uint32_t>(buffer.size()));
    VfMemStorage* st = fpvf_vfCreateMemStorage(0, mgr);
    VfSeq* seq = fpvf_vfCreateSeq(0, kVfSeqHeaderSize, sizeof(int32_t), st, mgr);
    // More than the step of 256 four-byte elements, so the sequence has to grow repeatedly.
    for (int32_t i = 0; i < 700; ++i) {
        fpvf_vfSeqPush(seq, &i, mgr);
    }
    auto mod7 = [](const void* a, const void* b, void*) -> int32_t {
        return (*static_cast<const int32_t*>(a) % 7) == (*static_cast<const int32_t*>(b) % 7);
    };
    VfSeq* labels = nullptr;
    EXPECT_EQ(fpvf_vfPartitionSeq(mgr, seq, st, &labels, mod7, nullptr, 0), 7);
    ASSERT_EQ(labels->total, 700);
    for (int32_t i = 0; i < 700; i += 97) {
        // The values 0 to 6 come first and each opens a class, so the label of i is i % 7.
        EXPECT_EQ(*static_cast<int32_t*>(fpvf_vfGetSeqElem(labels, i, nullptr)), i % 7);
    }
    // The nodes' blocks went back to the storage as spares: a second partition takes no new pool block
    // beyond what its labels need.
    const uint32_t blocks = ProbePool(mgr).usedBlocks;
    // The new labels replace the pointer only; the first label sequence stays in the storage until
    // that is released.
    EXPECT_EQ(fpvf_vfPartitionSeq(mgr, seq, st, &labels, mod7, nullptr, 0), 7);
    EXPECT_LE(ProbePool(mgr).usedBlocks, blocks + 1);
    fpvf_vfReleaseMemStorage(&st, mgr);
    EXPECT_EQ(ProbePool(mgr).usedBlocks, 0u);
}

TEST(VfPartition, NullArgumentsGiveZero) {
    Storage s;
    VfSeq* seq = IntSeq(s.st, {1});
    VfSeq* labels = nullptr;
    // Each call leaves out one required argument: the sequence, the place for the labels, the
    // predicate. All return 0 classes and leave labels null.
    EXPECT_EQ(fpvf_vfPartitionSeq(nullptr, nullptr, nullptr, &labels, SamePair, nullptr, 0), 0);
    EXPECT_EQ(fpvf_vfPartitionSeq(nullptr, seq, nullptr, nullptr, SamePair, nullptr, 0), 0);
    EXPECT_EQ(fpvf_vfPartitionSeq(nullptr, seq, nullptr, &labels, nullptr, nullptr, 0), 0);
    EXPECT_EQ(labels, nullptr);
}

} // namespace
