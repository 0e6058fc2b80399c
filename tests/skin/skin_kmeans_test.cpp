// Integer k-means: the generator, the fixed start, the stop rules, wide sums and distances.
#include <gtest/gtest.h>

#include <vector>

#include "arena_pool.h"
#include "skin_kmeans.h"
#include "vql.h"

using namespace pexlin_skin;

namespace {

TEST(KMeansRandom, MinimalStandardSteps) {
    EXPECT_EQ(_Random(1), 48271);
    EXPECT_EQ(_Random(48271) % 2, 0);
    // Each step multiplies by 48271 and takes the remainder by 2^31 - 1. The product here is
    // 2,330,089,441, already too large for a signed 32-bit integer.
    EXPECT_EQ(_Random(48271), 182605794);  // 48271^2 mod (2^31 - 1)
    // The largest state is -1 modulo 2^31 - 1, so one step gives -48271, which is 2147435376 as a
    // positive remainder.
    EXPECT_EQ(_Random(2147483646), 2147483647 - 48271);
    int32_t s = 1;
    for (int i = 0; i < 10000; ++i) {
        s = _Random(s);
        // The state must stay within 1 and 2^31 - 2. From 0 the generator could never leave 0
        // again.
        ASSERT_GE(s, 1);
        ASSERT_LE(s, 2147483646);
    }
    EXPECT_EQ(s, 399268537);  // the 10000th value of the multiplier-48271 generator from 1
}

class KMeans : public ::testing::Test {
protected:
    pexlin_test::ArenaPool pool_{1 << 20};
    void TearDown() override { EXPECT_TRUE(pool_.AllGivenBack()); }
    // Takes samples as flat triples, so their number is size / 3. The labels start at 7, which is
    // no cluster number in these tests, so a 7 left over shows that the call did not write them.
    // counts needs room for k entries.
    int32_t Run(const std::vector<int32_t>& samples, int32_t k, std::vector<int8_t>* labels, int32_t* counts,
                int32_t iterations = 10, int32_t epsilon = 2) {
        const int32_t n = static_cast<int32_t>(samples.size() / 3);
        labels->assign(n, 7);
        return _cvkmeans2_Opti(pool_.manager(), samples.data(), n, 3, k, labels->data(), iterations, epsilon, counts);
    }
};

TEST_F(KMeans, IdenticalSamplesEndByTheShiftRule) {
    std::vector<int8_t> labels;
    int32_t counts[2] = {-1, -1};
    ASSERT_EQ(Run({5, 6, 7, 5, 6, 7}, 2, &labels, counts), 0);
    // Equal samples cannot be told apart, so both end in cluster 0. Cluster 1 stays empty, and its
    // count becomes 0 instead of the initial -1.
    EXPECT_EQ(labels, (std::vector<int8_t>{0, 0}));
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 0);
}

TEST_F(KMeans, OneSampleOrOneClusterLeavesTheOutputs) {
    std::vector<int8_t> labels;
    int32_t counts[3] = {-1, -1, -1};
    // With one sample or one cluster there is nothing to divide. The call succeeds at once and
    // writes neither labels nor counts, so a caller must not read them as results.
    ASSERT_EQ(Run({1, 2, 3}, 3, &labels, counts), 0);
    EXPECT_EQ(labels, (std::vector<int8_t>{7}));
    ASSERT_EQ(Run({1, 2, 3, 9, 9, 9}, 1, &labels, counts), 0);
    EXPECT_EQ(labels, (std::vector<int8_t>{7, 7}));
    EXPECT_EQ(counts[0], -1);
}

TEST_F(KMeans, NoIterationGivesTheRandomLabels) {
    std::vector<int32_t> samples(3 * 6, 0);
    std::vector<int8_t> labels;
    int32_t counts[3] = {-1, -1, -1};
    ASSERT_EQ(Run(samples, 3, &labels, counts, 0), 0);
    // The start is fixed: the generator runs from 1 and each label is its value modulo k. The
    // first two values, 48271 and 182605794, give labels 1 and 0.
    int32_t s = 1;
    for (int8_t l : labels) {
        s = _Random(s);
        EXPECT_EQ(l, s % 3);
    }
    // The counts are cleared but not filled without an iteration; left alone they would add up to
    // -3.
    EXPECT_EQ(counts[0] + counts[1] + counts[2], 0);
}

// Three separated groups, with squared contrasts as large as teeth samples give (65,025): the
// sums and distances pass 32 bits.
TEST_F(KMeans, SeparatesGroupsOfLargeValues) {
    std::vector<int32_t> samples;
    // The square of 65025 is 4,228,250,625, so one squared distance between the outer groups
    // passes the signed 32-bit range.
    const int32_t z[3] = {0, 30000, 65025};
    for (int g = 0; g < 3; ++g) {
        for (int i = 0; i < 40 + 10 * g; ++i) {
            samples.insert(samples.end(), {i % 7, i % 5 + g, z[g] + i % 3});
        }
    }
    std::vector<int8_t> labels;
    int32_t counts[3] = {};
    ASSERT_EQ(Run(samples, 3, &labels, counts), 0);
    // The groups hold 40, 50 and 60 samples, so they begin at 0, 40 and 90. Which number a group
    // gets is not fixed; only its members must agree.
    const int8_t first[3] = {labels[0], labels[40], labels[90]};
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(first[1], first[2]);
    EXPECT_NE(first[0], first[2]);
    size_t i = 0;
    for (int g = 0; g < 3; ++g) {
        for (int j = 0; j < 40 + 10 * g; ++j, ++i) ASSERT_EQ(labels[i], first[g]) << i;
        EXPECT_EQ(counts[first[g]], 40 + 10 * g);
    }
    // The same input gives the same clustering.
    std::vector<int8_t> again;
    int32_t counts2[3] = {};
    ASSERT_EQ(Run(samples, 3, &again, counts2), 0);
    EXPECT_EQ(again, labels);
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 3), std::vector<int32_t>(counts2, counts2 + 3));
}

TEST_F(KMeans, MoreClustersThanSamplesUsesOnlyTheSamples) {
    std::vector<int8_t> labels;
    int32_t counts[3] = {-1, -1, -1};
    ASSERT_EQ(Run({0, 0, 0, 100, 100, 100}, 3, &labels, counts), 0);
    EXPECT_NE(labels[0], labels[1]);
    // Two samples can fill two clusters at most, so the labels stay below 2 and the third count is
    // 0.
    EXPECT_LT(labels[0], 2);
    EXPECT_LT(labels[1], 2);
    EXPECT_EQ(counts[2], 0);
}

TEST(KMeansMemory, NoScratchAndNullArrays) {
    pexlin_test::ArenaPool tiny(256);
    std::vector<int32_t> samples(3 * 1000, 1);
    std::vector<int8_t> labels(1000);
    // Left uninitialised, as both calls below must fail and nothing reads it.
    int32_t counts[3];
    EXPECT_EQ(_cvkmeans2_Opti(tiny.manager(), samples.data(), 1000, 3, 3, labels.data(), 10, 2, counts), VQL_ERR_NOMEM);
    EXPECT_EQ(_cvkmeans2_Opti(nullptr, nullptr, 4, 3, 3, labels.data(), 10, 2, counts), VQL_ERR_NULL);
    EXPECT_TRUE(tiny.AllGivenBack());
}

}  // namespace
