// Why a face was missed, decided in order: no matching window, the lock, a larger face's stop, the
// sparse tables (run for real on a photograph), and grouping or verification; for the last, where
// the detection's own steps lost it.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "detect_causes.h"
#include "engine_detect.h"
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

// A HELEN photograph by name (the still-image detector verifies a two-hit face on 10407038_1.jpg
// and confirms it; on 100591971_1.jpg it misses the face and rejects a two-hit face elsewhere).
Photo HelenNamed(const std::string& name) {
    std::ifstream in(std::string(PEXLIN_SHARED_DATA) + "/faces/helen/points29.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<eval::PointFace> faces;
    int32_t bad = 0;
    EXPECT_TRUE(eval::ParsePointTruth(text, &faces, &bad));
    Photo p;
    for (const eval::PointFace& f : faces) {
        if (f.image == name) {
            EXPECT_TRUE(grey_image::Load(std::string(PEXLIN_SHARED_DATA) + "/faces/helen/" + name, &p.img));
            p.face = f.six;
        }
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

namespace {

eval::TraceFace ListedFace(const eval::Box& b, int32_t code, bool takenVerified, int32_t verified, const eval::Box& after) {
    eval::TraceFace f;
    f.box = b;
    f.code = code;
    f.takenVerified = takenVerified;
    f.verified = verified;
    f.after = after;
    return f;
}

eval::TraceGroup Group(const eval::Box& b, eval::LeftOut why) {
    eval::TraceGroup g;
    g.box = b;
    g.code = 15;
    g.neighbours = 2;
    g.leftOut = why;
    return g;
}

// A reduced image of the photograph as a scan scale holds it: factor f input pixels per pixel.
eval::TraceScale ScaleOf(const grey_image::Image& img, double f, double zoom) {
    const grey_image::Image r = grey_image::Reduce(img, f);
    eval::TraceScale s;
    s.width = std::min(r.width, 511);
    s.height = r.height;
    s.k = static_cast<int32_t>(floor(f / zoom * 1024));
    for (int32_t y = 0; y < s.height; ++y) {
        s.pixels.insert(s.pixels.end(), r.pixels.begin() + static_cast<ptrdiff_t>(y) * r.width,
                        r.pixels.begin() + static_cast<ptrdiff_t>(y) * r.width + s.width);
    }
    return s;
}

}  // namespace

// Where a face the sparse tables pass was lost, read from the steps of the detection: the latest
// step that holds a box matching the face decides.
TEST(DetectCauses, LostStepFromTheTrace) {
    const Photo& p = Helen();
    const eval::Box ref = eval::ReferenceBox(p.face);
    const eval::Box off{ref.x + 3 * ref.w, ref.y, ref.w, ref.w};
    eval::TraceHit hit;
    hit.box = ref;
    hit.code = 16;
    struct Case {
        const char* what;
        eval::DetectTrace trace;
        eval::LostStep step;
    };
    std::vector<Case> cases(9);
    cases[0] = {"one hit", {}, eval::LostStep::kSingletons};
    cases[0].trace.hits = {hit, hit};
    cases[0].trace.hits[1].box = off;
    cases[1] = {"a group in a listed face's region", {}, eval::LostStep::kRegion};
    cases[1].trace.groups = {Group(ref, eval::LeftOut::kRegion)};
    cases[2] = {"a group merged away", {}, eval::LostStep::kOverlap};
    cases[2].trace.groups = {Group(ref, eval::LeftOut::kOverlap), Group(off, eval::LeftOut::kNone)};
    cases[3] = {"a group inside a larger one", {}, eval::LostStep::kContained};
    cases[3].trace.groups = {Group(ref, eval::LeftOut::kContained)};
    cases[4] = {"a group never taken", {}, eval::LostStep::kGroupKept};
    cases[4].trace.groups = {Group(ref, eval::LeftOut::kNone)};
    cases[5] = {"confirmed where it is", {}, eval::LostStep::kFinalPass};
    cases[5].trace.faces = {ListedFace(ref, 15, false, 1, ref)};
    cases[6] = {"confirmed, moved away", {}, eval::LostStep::kBoxMoved};
    cases[6].trace.faces = {ListedFace(ref, 15, false, 1, off)};
    cases[7] = {"taken with three hits", {}, eval::LostStep::kFinalPass};
    cases[7].trace.faces = {ListedFace(ref, 15, true, -1, {})};
    cases[8] = {"a face elsewhere, and a rejected group here", {}, eval::LostStep::kContained};
    cases[8].trace.faces = {ListedFace(off, 15, true, -1, {})};
    cases[8].trace.groups = {Group(ref, eval::LeftOut::kContained)};
    for (Case& c : cases) {
        c.trace.hits.push_back(hit);
        EXPECT_EQ(eval::ExplainLost(p.face, c.trace, Tables()).step, c.step) << c.what;
    }
    const eval::Lost one = eval::ExplainLost(p.face, cases[0].trace, Tables());
    EXPECT_EQ(one.hits, 2);  // the one at the face, twice; not the one beside it
}

// With no hit at all, the tables are run over the scan's own reduced images: the face there passes,
// a flat image does not.
TEST(DetectCauses, NoHitSplitByTheScansOwnWindows) {
    const Photo& p = Helen();
    const eval::Box ref = eval::ReferenceBox(p.face);
    eval::DetectTrace trace;
    for (double side = ref.w / 1.3; side <= ref.w * 1.3; side *= 1.1) {
        trace.scales.push_back(ScaleOf(p.img, side / 20, 1.0));
    }
    const eval::Lost passed = eval::ExplainLost(p.face, trace, Tables());
    EXPECT_EQ(passed.step, eval::LostStep::kNotTried);
    EXPECT_EQ(passed.scanTable, 0);
    EXPECT_EQ(passed.scanStage, Tables().scanStages[0]);
    EXPECT_GT(passed.scanSide, ref.w / 1.4);

    for (eval::TraceScale& s : trace.scales) {
        std::fill(s.pixels.begin(), s.pixels.end(), uint8_t{90});
    }
    const eval::Lost flat = eval::ExplainLost(p.face, trace, Tables());
    EXPECT_EQ(flat.step, eval::LostStep::kScanRejects);
    EXPECT_EQ(flat.gridPasses, 0);
}

// The still-image detector observed: the same faces as unobserved, and a trace that holds what it
// did on the photograph, with verification replayed window by window on the crops it read.
TEST(DetectCauses, ObservedDetectionIsUnchangedAndReplays) {
    std::string error;
    std::unique_ptr<eval::EngineDetector> d = eval::MakeStillDetector(PEXLIN_MODEL_DIR, 8, &error);
    ASSERT_TRUE(d) << error;
    int32_t confirmed = 0, rejected = 0;
    struct Case {
        const char* name;
        bool found;
    };
    for (const Case& c : {Case{"10407038_1.jpg", true}, Case{"100591971_1.jpg", false}}) {
    const char* name = c.name;
    SCOPED_TRACE(name);
    d->Observe(nullptr);
    const Photo p = HelenNamed(name);
    ASSERT_GT(p.img.width, 0);
    std::vector<eval::Detection> plain, observed;
    ASSERT_TRUE(d->Detect(p.img, nullptr, &plain, &error)) << error;
    eval::DetectTrace trace;
    d->Observe(&trace);
    ASSERT_TRUE(d->Detect(p.img, nullptr, &observed, &error)) << error;
    ASSERT_EQ(plain.size(), observed.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].box.x, observed[i].box.x);
        EXPECT_EQ(plain[i].box.w, observed[i].box.w);
        EXPECT_EQ(plain[i].code, observed[i].code);
    }
    const eval::ImageScore s = eval::Score({p.face}, observed);
    EXPECT_EQ(s.found, c.found ? 1 : 0);
    EXPECT_FALSE(trace.scales.empty());
    for (const eval::TraceScale& sc : trace.scales) {
        EXPECT_EQ(sc.pixels.size(), static_cast<size_t>(sc.width) * sc.height);
    }
    int32_t atFace = 0;
    for (const eval::TraceHit& h : trace.hits) {
        eval::Detection det;
        det.box = h.box;
        atFace += eval::MayMatch(det, p.face) ? 1 : 0;
    }
    if (c.found) {
        EXPECT_GE(atFace, 2);
    }
    // The reported face entered the list.
    bool listed = false;
    int32_t replayed = 0;
    for (const eval::TraceFace& f : trace.faces) {
        eval::Detection det;
        det.box = f.box;
        listed = listed || eval::MayMatch(det, p.face);
        if (f.verified < 0) {
            EXPECT_TRUE(f.takenVerified);
            continue;
        }
        ++replayed;
        (f.verified == 1 ? confirmed : rejected) += 1;
        const int32_t pose = eval::PoseOfCode(f.code);
        const haar_tables::Table* base = pose == 2 || pose == 4 ? &Tables().haar[static_cast<size_t>(pose - 1)] : nullptr;
        const eval::VerifyReplay v =
            eval::ReplayVerification(Tables().haar[static_cast<size_t>(pose)], base, f.crop, eval::OrientationOfCode(f.code));
        EXPECT_EQ(v.windows, 507);
        // A confirmed crop has at least a pair of passing windows; one without passing windows was rejected.
        if (f.verified == 1) {
            EXPECT_GE(v.passed, 2);
        }
        if (v.passed == 0) {
            EXPECT_EQ(f.verified, 0);
            EXPECT_LE(v.sum, v.threshold);  // the deepest window's rejecting stage
        }
    }
    EXPECT_EQ(listed, c.found);
    EXPECT_GE(replayed, 1);
    }
    EXPECT_GE(confirmed, 1);
    EXPECT_GE(rejected, 1);
}
