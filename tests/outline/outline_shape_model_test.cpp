// Shape-model toolkit: the generator and clustering, candidate ranking, similarity fits and model
// projection, the fast approximations, the record lifecycles and the geometry helpers.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "arena_pool.h"
#include "kst_shape_model.h"

namespace {

using namespace kst;

// A Shape2D over a vector of its own.
struct Points {
    // The shape points into xy, so a Points must not be copied and xy must not be resized: either
    // could leave the shape on a buffer that is not its own.
    std::vector<float> xy;
    Shape2D shape;
    // The count is half the number of floats, so values go in as x, y pairs; an odd last float
    // would be stored but belong to no point.
    Points(std::initializer_list<float> v) : xy(v) { shape = {static_cast<int32_t>(xy.size() / 2), xy.data()}; }
    // Call this one with parentheses: Points work(4) is four zero points, whereas braces would
    // pick the list constructor and give one float and no points.
    explicit Points(int32_t n) : xy(2 * static_cast<size_t>(n), 0.0f) { shape = {n, xy.data()}; }
};

TEST(OutlineShapeToolkit, GeneratorSequence) {
    RandIntState s = {0xFFFFFFFFu, -1};
    const uint32_t want[5] = {0xA35E141Du, 0x04634C7Bu, 0x8F569183u, 0x9AF92CA0u, 0x506E0B0Fu};
    // Each call moves the state on through the pointer, so the words are pinned in order as well
    // as in value.
    for (uint32_t w : want) EXPECT_EQ(RandInt(&s), w);
}

TEST(OutlineShapeToolkit, KMeansDrawsItsFirstLabelsFromTheGenerator) {
    std::vector<float> data(20, 0.0f);
    int32_t labels[10];
    // The first 0 stands where other tests pass 10, and leaves the labels as drawn. The first five
    // match the lowest bits of the words in GeneratorSequence: 0xA35E141D is odd and gives 1,
    // while the fourth, 0x9AF92CA0, is even and gives 0. A change in the generator or its starting
    // state therefore shows up here too.
    ASSERT_EQ(KMeansCluster(nullptr, data.data(), 10, 2, 2, labels, 0, 1.0), 0);
    const int32_t want[10] = {1, 1, 1, 0, 1, 0, 0, 0, 1, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(labels[i], want[i]) << i;
}

TEST(OutlineShapeToolkit, KMeansSeparatesTwoGroups) {
    // Five points near (0, 0) and five near (100, 50), interleaved.
    std::vector<float> data;
    for (int i = 0; i < 10; ++i) {
        const bool far = i % 2 == 1;
        // The remainder spreads x a little inside each group. For i = 2 the vector is (2, 0), for
        // i = 5 it is (102, 49), so the spread of 2 is tiny beside the gap of about 100.
        data.push_back((far ? 100.0f : 0.0f) + static_cast<float>(i % 3));
        data.push_back((far ? 50.0f : 0.0f) - static_cast<float>(i % 2));
    }
    int32_t labels[10];
    ASSERT_EQ(KMeansCluster(nullptr, data.data(), 10, 2, 2, labels, 10, 1.0), 0);
    // Which group gets number 0 depends on the random start, so each label is compared with the
    // first member of its own group and not with a fixed number.
    for (int i = 2; i < 10; ++i) EXPECT_EQ(labels[i], labels[i % 2]) << i;
    EXPECT_NE(labels[0], labels[1]);
    // Equal input gives equal labels: the generator restarts on every call.
    int32_t again[10];
    ASSERT_EQ(KMeansCluster(nullptr, data.data(), 10, 2, 2, again, 10, 1.0), 0);
    EXPECT_EQ(memcmp(labels, again, sizeof(labels)), 0);
}

TEST(OutlineShapeToolkit, KMeansEdgeCasesAndItsFixedStores) {
    const float one[2] = {3.0f, 4.0f};
    // Starting at 7 shows that the call really writes the label, even though there is nothing to
    // divide.
    int32_t label = 7;
    EXPECT_EQ(KMeansCluster(nullptr, one, 1, 2, 2, &label, 10, 1.0), 0);
    EXPECT_EQ(label, 0);  // one vector: one cluster
    // All vectors equal: both clusters stay filled (an empty one takes a vector from the other).
    std::vector<float> same(20, 5.0f);
    int32_t labels[10];
    ASSERT_EQ(KMeansCluster(nullptr, same.data(), 10, 2, 2, labels, 10, 1.0), 0);
    int ones = 0;
    // Labels are 0 or 1, so their sum counts the members of cluster 1; a sum strictly between 0
    // and 10 means neither cluster is empty.
    for (int32_t l : labels) ones += l;
    EXPECT_GT(ones, 0);
    EXPECT_LT(ones, 10);
    // k' x dim above the four floats of the store, more than two clusters, nothing to cluster.
    std::vector<float> big(30, 1.0f);
    // Two clusters of 3 floats need 6, more than the store holds.
    EXPECT_EQ(KMeansCluster(nullptr, big.data(), 10, 3, 2, labels, 10, 1.0), -1);
    // Three clusters of 1 float would fit into four floats, so it is the limit of two clusters
    // that refuses this call.
    EXPECT_EQ(KMeansCluster(nullptr, big.data(), 10, 1, 3, labels, 10, 1.0), -1);
    EXPECT_EQ(KMeansCluster(nullptr, big.data(), 0, 2, 2, labels, 10, 1.0), -1);
    EXPECT_EQ(KMeansCluster(nullptr, big.data(), 10, 2, 0, labels, 10, 1.0), -1);
    EXPECT_EQ(KMeansCluster(nullptr, big.data(), 4, 4, 1, labels, 10, 1.0), 0);  // one cluster of 4 floats
}

TEST(OutlineShapeToolkit, RankedRectsKeepTheTenBest) {
    // The list only borrows this array, which the caller must size to the full capacity; count
    // tells how many entries are valid, so the array can start uninitialised.
    RankedRect items[kRankedRectCapacity];
    RankedRectList list = {0, items};
    // x repeats the score, so an entry can still be recognised after the list has shifted it.
    for (int32_t s = 100; s > 0; s -= 10) InsertSortRankedRects(&list, s, s, 0, 1, 1);
    ASSERT_EQ(list.count, 10);
    InsertSortRankedRects(&list, 5, 99, 0, 1, 1);  // below all ten: nothing changes
    EXPECT_EQ(list.items[9].score, 10);
    InsertSortRankedRects(&list, 60, 77, 0, 1, 1);  // equal to the fifth: goes before it
    EXPECT_EQ(list.count, 10);
    EXPECT_EQ(list.items[4].x, 77);
    EXPECT_EQ(list.items[5].x, 60);
    EXPECT_EQ(list.items[9].score, 20);  // the old tenth dropped

    RankedRect few[kRankedRectCapacity];
    RankedRectList short_ = {0, few};
    InsertSortRankedRects(&short_, 3, 0, 0, 0, 0);
    InsertSortRankedRects(&short_, 1, 1, 0, 0, 0);
    // Below capacity an insert raises the count and nothing is dropped: 3, 1 and then 2 end up as
    // 3, 2, 1.
    InsertSortRankedRects(&short_, 2, 2, 0, 0, 0);
    EXPECT_EQ(short_.count, 3);
    EXPECT_EQ(short_.items[1].score, 2);

    RankedRect mixed[4] = {{1, 0, 0, 0, 0}, {5, 1, 0, 0, 0}, {5, 2, 0, 0, 0}, {3, 3, 0, 0, 0}};
    RankedRectList m = {4, mixed};
    // Rectangles sort from the highest score down, so 1, 5, 5, 3 becomes 5, 5, 3, 1.
    BubbleSortRects(&m);
    EXPECT_EQ(mixed[0].x, 1);  // equal scores keep their order
    EXPECT_EQ(mixed[1].x, 2);
    EXPECT_EQ(mixed[2].score, 3);
    EXPECT_EQ(mixed[3].score, 1);
    int32_t values[5] = {4, -1, 9, 0, 4};
    // Unlike the rectangle sort, this one is ascending.
    BubbleSortInt(values, 5);
    const int32_t sorted[5] = {-1, 0, 4, 4, 9};
    EXPECT_EQ(memcmp(values, sorted, sizeof(values)), 0);
}

TEST(OutlineShapeToolkit, SimilarityFit) {
    Points a({10, 20, 30, 25, 15, 40, 0, 0});
    Affine4Param t;
    // The first shape is the target and the second the source, and the last two arguments are an
    // inclusive range, so 0 to 3 takes in all four points.
    GetAffine4Param(&a.shape, &a.shape, nullptr, nullptr, &t, 0, 3);
    EXPECT_FLOAT_EQ(t.a, 1.0f);
    EXPECT_NEAR(t.b, 0.0f, 1e-6);
    EXPECT_NEAR(t.tx, 0.0f, 1e-4);
    EXPECT_NEAR(t.ty, 0.0f, 1e-4);
    // Without weights the coordinates count as whole numbers: (0.9, 0.9) and (1.9, 1.9) are (0, 0), (1, 1).
    Points src({0.9f, 0.9f, 1.9f, 1.9f}), dst({0, 0, 2, 2});
    GetAffine4Param(&dst.shape, &src.shape, nullptr, nullptr, &t, 0, 1);
    EXPECT_FLOAT_EQ(t.a, 2.0f);
    EXPECT_FLOAT_EQ(t.tx, 0.0f);
    const float w[2] = {1.0f, 1.0f};
    GetAffine4Param(&dst.shape, &src.shape, w, nullptr, &t, 0, 1);
    EXPECT_FLOAT_EQ(t.a, 2.0f);
    // With weights the fractions count: both source coordinates average 1.4 and the target's
    // average 1, so the shift is 1 - 2 x 1.4 = -1.8.
    EXPECT_NEAR(t.tx, -1.8f, 1e-5);
    // One point, first > last, or a mask that leaves one point: the zero transform.
    GetAffine4Param(&a.shape, &a.shape, nullptr, nullptr, &t, 2, 2);
    // t still held a = 2 from the fit before, so the zero shows that the output is written even
    // when no fit is possible.
    EXPECT_EQ(t.a, 0.0f);
    GetAffine4Param(&a.shape, &a.shape, nullptr, nullptr, &t, 3, 1);
    EXPECT_EQ(t.a, 0.0f);
    const int32_t mask[4] = {0, 1, 0, 0};
    GetAffine4Param(&a.shape, &a.shape, nullptr, mask, &t, 0, 3);
    EXPECT_EQ(t.tx, 0.0f);
}

TEST(OutlineShapeToolkit, AffineThereAndBack) {
    // The reference turned by 90 degrees, doubled and moved: b = 2, a = 0, t = (50, 60).
    Points ref({0, 0, 10, 0, 10, 10, 0, 10}), shape(4);
    const Affine4Param turn = {0.0f, 2.0f, 50.0f, 60.0f};
    ShapeAffineBack(&ref.shape, &shape.shape, &turn);
    // Point 1 of the reference is (10, 0): x becomes 0 x 10 + 50 = 50 and y becomes 2 x 10 + 60 =
    // 80.
    EXPECT_FLOAT_EQ(shape.xy[2], 50.0f);
    EXPECT_FLOAT_EQ(shape.xy[3], 80.0f);
    Points back(4);
    Affine4Param t;
    // The two outputs run in opposite directions: t takes the reference to the shape, while back
    // receives the shape brought into the frame of the reference.
    EXPECT_EQ(ShapeAffine(&shape.shape, &ref.shape, nullptr, nullptr, &back.shape, &t), 0);
    EXPECT_NEAR(t.a, 0.0f, 1e-5);
    EXPECT_NEAR(t.b, 2.0f, 1e-5);
    EXPECT_NEAR(t.tx, 50.0f, 1e-3);
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(back.xy[i], ref.xy[i], 1e-3) << i;
}

// A model of 3 points and 2 modes: mode 0 moves every x, mode 1 every y, both unit length.
struct SmallModel {
    // The whole model lives inside this block, so it needs no free call, but it is valid only as
    // long as the block is, and a copied SmallModel would still point into the first one's block.
    std::vector<uint8_t> block;
    ShapeModel* model;
    SmallModel() : block(ShapeModelBytes(3, 2)) {
        model = makeShapeModel_buff(block.data(), 3, 2, 0.95f);
        const float mean[6] = {0, 0, 10, 0, 0, 10};
        memcpy(model->mean->points, mean, sizeof(mean));
        const float inv = 1.0f / sqrtf(3.0f);
        for (int j = 0; j < 3; ++j) {
            // Rows are coordinates and columns are modes. The rows hold all x first and then all
            // y, unlike the x, y pairs of a shape, so the y of point j is row 3 + j. Three entries
            // of 1/sqrt(3) have squares that add up to 1.
            model->eigenvectors[j][0] = inv;
            model->eigenvectors[3 + j][1] = inv;
        }
        for (int i = 0; i < 2; ++i) {
            // The root of 4 is 2, the same size as the upper and lower bounds set next to it.
            model->eigenvalues[i] = 4.0f;
            model->upper[i] = 2.0f;
            model->lower[i] = -2.0f;
        }
    }
};

TEST(OutlineShapeToolkit, ModelProjectionLimitsEachMode) {
    SmallModel m;
    ASSERT_EQ(m.model->n, 3);
    EXPECT_EQ(m.model->mean->count, 3);
    EXPECT_EQ(m.model->work->count, 3);
    // The last of the six rows ends exactly where the block ends, which ties the computed byte
    // count to the layout; a new field has to be added to both.
    EXPECT_EQ(m.model->eigenvectors[5] + 2, reinterpret_cast<float*>(m.block.data() + m.block.size()));
    // Every x moved by 1 and every y by 3 (with a wobble the modes cannot express).
    Points s({1, 3, 11, 4, 1, 12});
    // The shape is overwritten by its projection, which is why each call below starts from fresh
    // points. The y offsets 3, 4 and 2 give the coefficient 9/sqrt(3), and multiplying by
    // 1/sqrt(3) again moves every y by their average, 3.
    ASMRefeshShape(&s.shape, m.model, nullptr, -1, 0.0f);  // limit 0: nothing limited
    EXPECT_NEAR(m.model->params[0], sqrtf(3.0f), 1e-5);
    EXPECT_NEAR(m.model->params[1], 9.0f / sqrtf(3.0f), 1e-4);  // y offsets 3 + 4 + 2
    EXPECT_NEAR(s.xy[0], 1.0f, 1e-5);
    EXPECT_NEAR(s.xy[1], 3.0f, 1e-5);
    Points limited({1, 3, 11, 4, 1, 12});
    ASMRefeshShape(&limited.shape, m.model, nullptr, -1, 1.0f);  // each coefficient within +-2
    // The free coefficient was about 5.2 and is cut to 2, which moves y by 2/sqrt(3), about 1.15.
    // The x coefficient, about 1.73, is already within the limit.
    EXPECT_FLOAT_EQ(m.model->params[1], 2.0f);
    EXPECT_NEAR(limited.xy[1], 2.0f / sqrtf(3.0f), 1e-5);
    Points zero({1, 3, 11, 4, 1, 12});
    ASMRefeshShape(&zero.shape, m.model, nullptr, 0, 1.0f);  // no modes: the mean
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(zero.xy[i], m.model->mean->points[i]);
    // ASMUpdate: the model-constrained fit of a moved and scaled copy of the mean is that copy.
    Points moved({100, 50, 120, 50, 100, 70});
    // The points are the mean doubled and moved by (100, 50). Once that similarity is taken out no
    // offset remains for the modes, so the limit has nothing to cut. The fit used is left in the
    // model and read below.
    ASMUpdate(m.model, &moved.shape, nullptr, nullptr, -1, 1.0f);
    EXPECT_NEAR(moved.xy[2], 120.0f, 1e-3);
    EXPECT_NEAR(moved.xy[5], 70.0f, 1e-3);
    EXPECT_NEAR(m.model->similarity.a, 2.0f, 1e-5);
}

TEST(OutlineShapeToolkit, FastApproximations) {
    EXPECT_EQ(FastSqrt(0.0f), 0.0f);
    EXPECT_NEAR(FastSqrt(4.0f), 2.0f, 2.0f * 1e-5f);
    EXPECT_NEAR(FastSqrt(1018.8f), sqrtf(1018.8f), sqrtf(1018.8f) * 1e-5f);
    EXPECT_EQ(InvFloat(64.0f), 1.0f / 64.0f);
    const float hundredth = InvFloat(100.0f);
    // The estimate is about 1.5 percent below the true 0.01, while the power of two above comes
    // out exact; use it only where such an error is acceptable.
    EXPECT_NEAR(hundredth, 0.0098486f, 1e-6);
    EXPECT_LT(hundredth, 0.01f);
    for (float a : {3.0f, 7.5f, 1000.0f, 0.3f}) EXPECT_LE(InvFloat(a), 1.0f / a) << a;
    EXPECT_NEAR(FastSqrtInver(4.0f), 0.5f, 0.5f * 2e-3f);
}

TEST(OutlineShapeToolkit, RecordsAreGivenBack) {
    pexlin_test::ArenaPool pool(1u << 20);
    const MMemMgr mgr = pool.manager();
    Shape2D* s = makeShape2D(mgr, 7);
    ASSERT_NE(s, nullptr);
    // Index 13 is the last float of seven points, so this checks the zero fill at the far end.
    EXPECT_EQ(s->points[13], 0.0f);
    Shape2DSet* set = makeShape2DSet(mgr, 3, 5);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->shapes[2]->count, 5);
    ShapeModel* model = makeShapeModel(mgr, 4, 3, 0.95f);
    ASSERT_NE(model, nullptr);
    // Four points give eight rows and three modes three columns, so this writes the last element
    // of the matrix.
    model->eigenvectors[7][2] = 1.0f;
    ShapeCache* cache = makeShapeCache(mgr, 4, 7);
    ASSERT_NE(cache, nullptr);
    s->points[0] = 9.0f;
    // The cache was made for shapes of 7 points to match s. Filling copies s into the shapes of
    // the cache, of which index 3 is the last.
    fillShapeCache(cache, s);
    EXPECT_EQ(cache->shapes->shapes[3]->points[0], 9.0f);
    Shape2D* clone = cloneShape2D(mgr, s);
    Shape2D* moved = ShapeMoveToZero(mgr, s);
    ASSERT_NE(moved, nullptr);
    // The lowest x and y of s are both 0, so moving its corner to the origin shifts nothing and
    // the 9 stays.
    EXPECT_EQ(moved->points[0], 9.0f);
    // The free functions take the address of the pointer and set it to null, so a record freed
    // here cannot be used again by mistake through the same variable.
    freeShape2D(mgr, &s);
    freeShape2D(mgr, &clone);
    freeShape2D(mgr, &moved);
    freeShape2DSet(mgr, &set);
    freeShapeModel(mgr, &model);
    freeShapeCache(mgr, &cache);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(cache, nullptr);
    freeShape2D(mgr, &s);  // null records are ignored
    EXPECT_TRUE(pool.AllGivenBack());
    // A failure part-way gives back what was taken.
    for (uint32_t size = 64; size < 4096; size += 64) {
        pexlin_test::ArenaPool small(size);
        Shape2DSet* partial = makeShape2DSet(small.manager(), 6, 10);
        ShapeModel* pm = makeShapeModel(small.manager(), 6, 4, 0.95f);
        freeShape2DSet(small.manager(), &partial);
        freeShapeModel(small.manager(), &pm);
        EXPECT_TRUE(small.AllGivenBack()) << size;
    }
}

TEST(OutlineShapeToolkit, ShapeLikeDrawsPointsTowardsTheReference) {
    pexlin_test::ArenaPool pool(1u << 20);
    Points ref({0, 0, 10, 0, 10, 10, 0, 10});
    // The reference doubled and moved by (100, 100), with point 2 far off and left out by the mask.
    Points s({100, 100, 120, 100, 150, 170, 100, 120});
    const int32_t mask[4] = {1, 1, 0, 1};
    // Points 0, 1 and 3 fit exactly with scale 2 and shift (100, 100), so the reference's point 2,
    // (10, 10), lands on (120, 120) and replaces (150, 170).
    ASSERT_EQ(ShapeLike(pool.manager(), &ref.shape, &s.shape, mask, nullptr, 3.0f), 0);
    const float want[8] = {100, 100, 120, 100, 120, 120, 100, 120};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(s.xy[static_cast<size_t>(i)], want[i], 1e-3) << i;
    // A point farther than the threshold from the reference is drawn to it too.
    Points far({100, 100, 120, 100, 120, 120, 100, 127});
    const int32_t all[4] = {1, 1, 1, 1};
    Points work(4);
    // This variant works in a shape supplied by the caller instead of taking memory from a
    // manager.
    ASSERT_EQ(ShapeLike2(&ref.shape, &far.shape, &work.shape, all, nullptr, 1.0f), 0);
    // The far point takes part in the fit and pulls it towards itself, so the test asks only that
    // y comes down from 127, not that it reaches 120.
    EXPECT_LT(far.xy[7], 127.0f);
    EXPECT_EQ(ShapeLike(pool.manager(), &ref.shape, &s.shape, nullptr, nullptr, 3.0f), -1) << "needs the mask";
    EXPECT_TRUE(pool.AllGivenBack());
}

TEST(OutlineShapeToolkit, GeometryHelpers) {
    Points s({0, 0, 4, 0, 4, 2});
    float cx, cy;
    cogShape2D(&s.shape, &cx, &cy);
    EXPECT_FLOAT_EQ(cx, 8.0f / 3.0f);
    EXPECT_FLOAT_EQ(cy, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(ShapeWHRate(&s.shape), 2.0f);
    EXPECT_EQ(GetShapeMaxX(&s.shape), 4.0f);
    EXPECT_EQ(GetShapeMinY(&s.shape), 0.0f);
    Points fit(3);
    // One scale serves both axes: the smaller of 8/4 and 100/2 is 2. The result starts at the
    // corner (10, 20), so x = 4 goes to 18 and y = 2 to 24.
    fitShape2Rect(&s.shape, &fit.shape, 10, 20, 8, 100);
    EXPECT_FLOAT_EQ(fit.xy[2], 18.0f);
    EXPECT_FLOAT_EQ(fit.xy[5], 24.0f);
    Points mirror(3);
    const int32_t first[3] = {0, 1, 2}, second[3] = {1, 0, 2};
    MirrorShape(&s.shape, &mirror.shape, 10, 0, first, second);
    EXPECT_FLOAT_EQ(mirror.xy[0], 6.0f);   // point 0 from point 1: 10 - 4
    EXPECT_FLOAT_EQ(mirror.xy[2], 10.0f);  // point 1 from point 0
    // Point 2 is paired with itself, as a point on the mirror axis would be: 10 - 4 = 6.
    EXPECT_FLOAT_EQ(mirror.xy[4], 6.0f);
    EXPECT_NEAR(AngLine2X(0, 0, 1, 1), 45.0f, 1e-3);
    // A vertical line gives 0 and not 90, so a caller cannot tell it from a horizontal one by the
    // angle alone.
    EXPECT_EQ(AngLine2X(3, 0, 3, 5), 0.0f);
    EXPECT_NEAR(dist_pnt2line(5, 3, 0, 0, 10, 0), 3.0f, 1e-3);
    EXPECT_NEAR(PntDist(0, 0, 3, 4), 5.0f, 1e-4);
    // Each vector is given by its start and end points: (1, 2) and (3, 4) give 3 + 8 = 11.
    EXPECT_EQ(vector_dot_mul(0, 0, 1, 2, 0, 0, 3, 4), 11.0f);
    // The value is placed within the range and held to 0..1: 5 in 0..2 would be 2.5 and becomes 1.
    EXPECT_EQ(CutScale(5, 0, 2), 1.0f);
    EXPECT_EQ(CutScale(-1, 0, 2), 0.0f);
    EXPECT_EQ(CutScale(1, 2, 2), 0.0f) << "an empty range";
    float v[3] = {1, 2, 5};
    fNormalize(v, 3);
    // The values are divided in place by their sum: 5/8 = 0.625. The maximum checked further down
    // relies on this.
    EXPECT_FLOAT_EQ(v[2], 0.625f);
    float z[2] = {0, 0};
    fNormalize(z, 2);
    EXPECT_EQ(z[0], 0.0f);
    EXPECT_EQ(GetMaxValue(v, 3), 0.625f);
    const int32_t on[4] = {0, 3, 0, -1};
    // Any value other than zero counts as on, negative ones included.
    EXPECT_EQ(GetTurnOns(on, 4), 2);
    EXPECT_EQ(AbsVal(-2.5f), 2.5f);
    char out[32];
    ReplaceExt("a.b.txt", "bmp", out);
    EXPECT_STREQ(out, "a.b.bmp");
    // Without a dot in the name, the result is the extension alone and the name is lost.
    ReplaceExt("readme", "bmp", out);
    EXPECT_STREQ(out, "bmp");
    // Sub-shapes and vectors.
    Points full({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), packed(3);
    // Ranges include both ends: 0 to 0 and 3 to 4 make 1 + 2 = 3 points, which the packed shape
    // must have room for.
    const int32_t starts[2] = {0, 3}, ends[2] = {0, 4};
    ExtractSubShape(&full.shape, &packed.shape, 2, starts, ends);
    EXPECT_EQ(packed.xy[2], 6.0f);
    EXPECT_EQ(packed.xy[5], 9.0f);
    packed.xy[0] = -1;
    SaveSubShape(&full.shape, &packed.shape, 2, starts, ends);
    EXPECT_EQ(full.xy[0], -1.0f);
    float vec[10];
    Shape2Vector(&full.shape, vec);
    // The vector holds the five x values first, so index 5 is the y of point 0.
    EXPECT_EQ(vec[5], 1.0f);
    Points again(5);
    Vector2Shape(&again.shape, vec);
    EXPECT_EQ(again.xy, full.xy);
    EXPECT_NEAR(ShapeDist(&full.shape, &again.shape), 0.0f, 1e-6);
    Points noisy({0, 1, 2, 30, 4, 5, 6, 7, 8, 9});
    ShapeDenoise(&full.shape, &noisy.shape, 5.0f);
    // The y of point 1 is 27 away from the reference, beyond the limit of 5, so it takes the
    // reference value 3.
    EXPECT_EQ(noisy.xy[3], 3.0f);
}

TEST(OutlineShapeToolkit, SixParameterFit) {
    Points a({0, 0, 1, 0, 0, 1, 1, 1}), b(4);
    // b = a sheared: x' = x + 2y + 5, y' = 3x + y - 1.
    for (int i = 0; i < 4; ++i) {
        b.xy[2 * i] = a.xy[2 * i] + 2 * a.xy[2 * i + 1] + 5;
        b.xy[2 * i + 1] = 3 * a.xy[2 * i] + a.xy[2 * i + 1] - 1;
    }
    Affine6Param p;
    GetAffine6Param(&b.shape, &a.shape, nullptr, &p, 0, 3);
    // The order is the x and y factors of x', then those of y', then the two shifts.
    const float want[6] = {1, 2, 3, 1, 5, -1};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(p.p[i], want[i], 1e-4) << i;
    Points line({0, 0, 1, 1, 2, 2});
    GetAffine6Param(&line.shape, &line.shape, nullptr, &p, 0, 2);
    // Points on one line do not settle six parameters; p is then cleared and does not keep the fit
    // from before.
    for (float v : p.p) EXPECT_EQ(v, 0.0f) << "degenerate";
    Points target({9, 9, 9, 9, 9, 9, 9, 9});
    for (int i = 0; i < 8; ++i) target.xy[static_cast<size_t>(i)] = b.xy[static_cast<size_t>(i)] + (i == 3 ? 0.5f : 0.0f);
    // The target is replaced by its own fit. Index 3 is the y of point 1; on a square with three
    // parameters per axis, each point keeps 3/4 of its own error, and 0.5 x 3/4 = 0.375.
    Affine6Constrain(&a.shape, &target.shape, 0, 3);
    // The least-squares fit spreads the 0.5 over the square: 0.375 stays at point 1.
    EXPECT_NEAR(target.xy[3], b.xy[3] + 0.375f, 1e-3);
}

TEST(OutlineShapeToolkit, FittingVariants) {
    pexlin_test::ArenaPool pool(1u << 20);
    SmallModel m;
    Points s({1, 3, 11, 4, 1, 12});
    const float ones[3] = {1, 1, 1};
    ASSERT_EQ(BSTMUpdate(pool.manager(), m.model, &s.shape, ones, -1), 0);  // weights 1 keep the shape
    EXPECT_NEAR(s.xy[3], 4.0f, 1e-3);
    const int32_t locked[3] = {1, 0, 0};
    // The calls share s and the model, so each starts from what the one before left. After the
    // first, only the status and a finite coordinate are checked.
    ASSERT_EQ(ASMUpdateLocked(pool.manager(), m.model, &s.shape, locked), 0);
    ASSERT_EQ(ASMPerturbShape(pool.manager(), &s.shape, m.model, 0, 1.0f), 0);
    EXPECT_TRUE(isfinite(s.xy[0]));
    Shape2DSet* set = makeShape2DSet(pool.manager(), 1, 3);
    float w[3] = {};
    ASSERT_EQ(PntWeight(set, w), 0);
    EXPECT_EQ(w[2], 1.0f);
    freeShape2DSet(pool.manager(), &set);
    // The test itself frees only the set, so this also checks that the three fitting calls return
    // their working memory.
    EXPECT_TRUE(pool.AllGivenBack());
}

}  // namespace
