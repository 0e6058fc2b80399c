// Why a face was missed, decided in order: no matching window, the lock, a larger face's stop, the
// sparse tables (run for real on a photograph), and grouping or verification.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "detect_causes.h"
#include "grey_image.h"
#include "points_score.h"

namespace {

struct Photo {
    grey_image::Image img;
    eval::Face face;
};

// The first HELEN photograph with its six points.
const Photo& Helen() {
    static Photo p;
    if (p.img.width == 0) {
        std::ifstream in(std::string(PEXLIN_SHARED_DATA) + "/faces/helen/points29.txt");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<eval::PointFace> faces;
        int32_t bad = 0;
        EXPECT_TRUE(eval::ParsePointTruth(text, &faces, &bad));
        EXPECT_FALSE(faces.empty());
        EXPECT_TRUE(grey_image::Load(std::string(PEXLIN_SHARED_DATA) + "/faces/helen/" + faces[0].image, &p.img));
        p.face = faces[0].six;
    }
    return p;
}

const eval::CauseTables& Tables() {
    static eval::CauseTables t;
    if (t.tables.empty()) {
        std::string error;
        EXPECT_TRUE(t.Load(PEXLIN_MODEL_DIR, &error)) << error;
    }
    return t;
}

eval::Detection Det(double x, double y, double side, int32_t code) {
    eval::Detection d;
    d.box = {x, y, side, side};
    d.code = code;
    return d;
}

eval::Miss Explain(const grey_image::Image& img, const eval::Face& face, const std::vector<eval::Detection>& dets,
                   const std::vector<int32_t>& faceOf, bool reach, std::vector<int32_t>* missOf) {
    const std::vector<eval::Miss> m = eval::ExplainMisses(img, {face}, dets, faceOf, {reach}, Tables(), 600, missOf);
    EXPECT_EQ(m.size(), 1u);
    return m.empty() ? eval::Miss{} : m[0];
}

}  // namespace

TEST(DetectCauses, DecidesInOrder) {
    const Photo& p = Helen();
    ASSERT_GT(p.img.width, 0);
    const eval::Box ref = eval::ReferenceBox(p.face);
    std::vector<int32_t> missOf;

    // A face that was matched has no miss.
    EXPECT_TRUE(eval::ExplainMisses(p.img, {p.face}, {Det(ref.x, ref.y, ref.w, 1)}, {0}, {true}, Tables(), 600, &missOf)
                    .empty());
    EXPECT_EQ(missOf, std::vector<int32_t>({-1}));

    struct Case {
        const char* what;
        std::vector<eval::Detection> dets;
        std::vector<int32_t> faceOf;
        bool reach;
        eval::MissCause cause;
    };
    const std::vector<Case> cases = {
        {"out of the scan's reach", {}, {}, false, eval::MissCause::kNoWindow},
        {"every face reported on its side", {Det(0, 0, 40, 2), Det(50, 0, 40, 7)}, {-1, -1}, true,
         eval::MissCause::kLocked},
        {"a false face far wider than this one", {Det(0, 0, 8 * ref.w, 1)}, {-1}, true,
         eval::MissCause::kStoppedByFalse},
        // Nothing reported: the frontal table passes this upright face, so it was lost afterwards.
        {"a clear frontal face", {}, {}, true, eval::MissCause::kGroupOrVerify},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Explain(p.img, p.face, c.dets, c.faceOf, c.reach, &missOf).cause, c.cause) << c.what;
        EXPECT_EQ(missOf, std::vector<int32_t>({0})) << c.what;
    }

    // A second, far wider marked face that the detector did find stops the scan above this one.
    eval::Face wide = p.face;
    for (eval::Point& pt : wide.p) {
        pt = {pt.x * 8, pt.y * 8};
    }
    const eval::Box wref = eval::ReferenceBox(wide);
    const std::vector<eval::Miss> m = eval::ExplainMisses(p.img, {p.face, wide}, {Det(wref.x, wref.y, wref.w, 5)}, {1},
                                                          {true, true}, Tables(), 600, &missOf);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].cause, eval::MissCause::kStoppedByTrue);
    EXPECT_EQ(missOf, std::vector<int32_t>({0, -1}));
}

TEST(DetectCauses, FlatImageIsRejectedByTheSparseTables) {
    const Photo& p = Helen();
    grey_image::Image flat = p.img;
    std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t{128});
    std::vector<int32_t> missOf;
    const eval::Miss m = Explain(flat, p.face, {}, {}, true, &missOf);
    EXPECT_EQ(m.cause, eval::MissCause::kSparseRejected);
    EXPECT_GE(m.table, 0);
    EXPECT_EQ(m.stage, 0);  // no contrast: no window has a norm to be tried
}
