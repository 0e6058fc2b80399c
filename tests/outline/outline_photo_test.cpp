// The built-in outline model on real faces: the HELEN photographs held out of its training (the last
// 48 names in sorted order), run as the integrator runs the five stages (the work image of the face
// box, the global stage seeded from the feature points, the eye stages, the mouth stage mapping back
// to image pixels) and scored against the hand points.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "grey_image.h"
#include "kst.h"
#include "kst_model.h"
#include "pexlin_models.h"

namespace {

const std::string kHelen = std::string(PEXLIN_SHARED_DATA) + "/faces/helen";

struct Hand {
    std::string name;
    std::vector<float> p;  // the 29 points as x, y
};

// Reads the whole points file, one photograph a line, and keeps the last count names in sorted
// order. Sorting first makes the choice independent of the order of lines in the file. A missing
// file gives an empty list, and fewer names than count are all returned.
std::vector<Hand> HeldOut(size_t count) {
    std::ifstream in(kHelen + "/points29.txt");
    std::vector<Hand> all;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Hand h;
        // A blank line yields no name and is passed over.
        if (!(f >> h.name)) continue;
        h.p.resize(58);
        for (float& v : h.p) f >> v;
        all.push_back(h);
    }
    std::sort(all.begin(), all.end(), [](const Hand& a, const Hand& b) { return a.name < b.name; });
    // The first size minus count entries go: of 50 names with count 48, the first 2 are dropped.
    if (all.size() > count) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(count));
    return all;
}

// Outline points (the mean of a group) against a hand point (points29 order).
struct Check {
    const char* name;
    // Indices into the 95-point outline, averaged before the comparison.
    std::vector<int> points;
    // Index of a hand point, whose x is at p[2 * hand] and y right after it.
    int hand;
};
// Rows with the same name share one list of errors, so over 48 faces the pupils collect 96 values
// and the eye corners 192. A pupil has no single outline point here, so the mean of the twelve
// points of its eye stands for it.
const std::vector<Check> kChecks = {
    {"pupils", {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}, 16},
    {"pupils", {51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62}, 17},
    {"eye corners", {39}, 8}, {"eye corners", {57}, 9}, {"eye corners", {45}, 10}, {"eye corners", {51}, 11},
    {"mouth corners", {75}, 22}, {"mouth corners", {81}, 23},
    {"lip top", {78}, 24}, {"lip inner top", {89}, 25}, {"lip inner bottom", {93}, 26}, {"lip bottom", {84}, 27},
};

// The grey photograph as an I420 frame with neutral chroma (held in chroma).
__tag_VSVL_OFFSCREEN GreyFrame(grey_image::Image& img, std::vector<uint8_t>* chroma) {
    // Chroma sizes round up, so that an odd width or height still has its last column or row
    // covered: 5 pixels take 3 chroma samples.
    const int32_t cw = (img.width + 1) / 2, ch = (img.height + 1) / 2;
    chroma->assign(static_cast<size_t>(cw) * ch, 128);
    // Both chroma planes point at the same buffer, as their contents are equal. The frame only
    // borrows its pointers, so img and chroma must outlive it and must not be resized while it is
    // in use.
    return {0x601, img.width, img.height, {img.pixels.data(), chroma->data(), chroma->data(), nullptr}, {img.width, cw, cw, 0}};
}

// Takes its argument by value because it sorts it. An even count gives the upper of the two middle
// values: 48 errors give v[24]. An empty list gives 1e9, so that an upper bound on it fails
// instead of passing with nothing measured.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 1e9 : v[v.size() / 2];
}

// The built-in outline model and its look-up tables.
class OutlinePhotos : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests can use model and
    // views without checking them again.
    void SetUp() override {
        size_t tablesSize = 0;
        const uint8_t* blob = pexlin_model_find("kst_tables", &tablesSize);
        model = pexlin_model_find("outline_model", &modelSize);
        ASSERT_NE(blob, nullptr);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(kst::ParseTables(blob, tablesSize, &views), kst::TablesStatus::kOk);
    }

    const uint8_t* model = nullptr;
    size_t modelSize = 0;
    // Stages are created with the address of these views, so they are a member and live as long as
    // the test body.
    kst::KstTables views{};
};

TEST_F(OutlinePhotos, HeldOutHelenFacesSeededAsTheIntegratorSeedsThem) {
    const std::vector<Hand> faces = HeldOut(48);
    // An unreadable or short points file stops the test here; otherwise the medians would come
    // from fewer faces.
    ASSERT_EQ(faces.size(), 48u);
    // Both maps are keyed by check name: eyes holds the errors of the outline before the mouth
    // stage, mouth those after it.
    std::map<std::string, std::vector<double>> eyes, mouth;
    std::vector<double> all;
    for (const Hand& f : faces) {
        grey_image::Image img;
        ASSERT_TRUE(grey_image::Load(kHelen + "/" + f.name, &img)) << f.name;
        const std::vector<float>& h = f.p;
        // The face box of the feature-point evaluation, on an I420 frame of the grey image.
        const double ipd = hypot(h[34] - h[32], h[35] - h[33]);
        // Point i lies at h[2 * i] and h[2 * i + 1], so 32 to 35 are the pupils (points 16 and 17)
        // and 44 to 47 the mouth corners (22 and 23).
        const double mx = 0.5 * (h[44] + h[46]), my = 0.5 * (h[45] + h[47]);
        // With the pupils 100 pixels apart the box is 220 pixels wide and high, centred across on
        // the mean of both pupils and the mouth centre, and down halfway between the eye line and
        // the mouth.
        const double side = 2.2 * ipd;
        const double cx = (h[32] + h[34] + mx) / 3.0, cy = 0.5 * (0.5 * (h[33] + h[35]) + my);
        // Each edge is clamped to the photograph on its own, so a face near the border gets a
        // smaller box that need not be square.
        const int32_t left = std::max(0, static_cast<int32_t>(lround(cx - side / 2)));
        const int32_t top = std::max(0, static_cast<int32_t>(lround(cy - side / 2)));
        const int32_t right = std::min(img.width - 1, static_cast<int32_t>(lround(cx + side / 2)));
        const int32_t bottom = std::min(img.height - 1, static_cast<int32_t>(lround(cy + side / 2)));
        std::vector<uint8_t> chroma;
        const __tag_VSVL_OFFSCREEN frame = GreyFrame(img, &chroma);
        std::vector<uint8_t> workBytes(KST_WORK_IMAGE_BYTES, 0);
        // Only the format and the buffer are given; the sizes start at 0 and are left to
        // KST_RotResize.
        KST_IMAGE work = {0x701, workBytes.data(), 0, 0, 0};
        KST_RECT box{};
        KST_ROTATION rotation{};
        KST_CROP crop{};
        // Besides the work image this yields box, the face on that image, which seeds the global
        // stage, and rotation and crop, which the mouth stage needs to map the points back.
        ASSERT_EQ(KST_RotResize(nullptr, &frame, &work, KST_WORK_IMAGE_BYTES, PX_ORIENT_UP, left, top, right - left,
                                bottom - top, &box, &rotation, &crop),
                  KST_OK)
            << f.name;
        KST_POINT points[95];
        memset(points, 0, sizeof(points));
        // The order matters: the global stage fills points, and the eye stages then refine them in
        // place.
        const kst::StageKind kinds[] = {kst::kStageGlobal, kst::kStageEye, kst::kStageLeftEye, kst::kStageRightEye};
        for (kst::StageKind kind : kinds) {
            kst::KstStage* s = kst::CreateStage(kind, nullptr, model, modelSize, &views);
            ASSERT_NE(s, nullptr);
            KST_HANDLE handle = reinterpret_cast<KST_HANDLE>(s);
            int32_t res = KST_OK;
            switch (kind) {
                case kst::kStageGlobal:
                    // Only the global stage is given the face box; the later ones start from the
                    // points already found and get zeros.
                    res = kst_search_global(handle, nullptr, &work, box.x, box.y, box.w, box.h, points, nullptr, 1, 1);
                    break;
                case kst::kStageEye: res = kst_search_eye(handle, nullptr, &work, 0, 0, 0, 0, points, nullptr, 1, 1); break;
                case kst::kStageLeftEye: res = kst_search_lefteye(handle, nullptr, &work, 0, 0, 0, 0, points, nullptr, 1, 1); break;
                default: res = kst_search_righteye(handle, nullptr, &work, 0, 0, 0, 0, points, nullptr, 1, 1); break;
            }
            // Released before the result is checked, since a failing ASSERT returns from the test
            // and would leak the stage.
            kst::ReleaseStage(&s, nullptr);
            ASSERT_EQ(res, KST_OK) << f.name << " stage " << kind;
        }
        KST_POINT beforeMouth[95];
        // At this point the outline is still in work image pixels.
        memcpy(beforeMouth, points, sizeof(points));
        for (KST_POINT* set : {points, beforeMouth}) {
            kst::KstStage* s = kst::CreateStage(kst::kStageMouth, nullptr, model, modelSize, &views);
            ASSERT_NE(s, nullptr);
            // The second run only maps the points back (no refining), for the outline before the mouth.
            const int32_t refine = set == points ? 1 : 0;
            // Both sets go through the same mapping, so both can be measured against the hand
            // points in photograph pixels.
            ASSERT_EQ(kst_search_mouth(reinterpret_cast<KST_HANDLE>(s), nullptr, &work, 0, 0, 0, 0, set, nullptr, 1, refine,
                                       &rotation, &crop),
                      KST_OK)
                << f.name;
            kst::ReleaseStage(&s, nullptr);
        }
        double sum = 0;
        for (const Check& c : kChecks) {
            // Filled in the order of the loop below: e[0] before the mouth stage, e[1] after it.
            double e[2];
            int idx = 0;
            for (const KST_POINT* set : {static_cast<const KST_POINT*>(beforeMouth), static_cast<const KST_POINT*>(points)}) {
                double x = 0, y = 0;
                for (int i : c.points) x += set[i].x, y += set[i].y;
                x /= static_cast<double>(c.points.size());
                y /= static_cast<double>(c.points.size());
                // Dividing by the pupil distance makes faces of different sizes comparable: 4
                // pixels off at a distance of 100 is 0.04.
                e[idx++] = hypot(x - h[2 * static_cast<size_t>(c.hand)], y - h[2 * static_cast<size_t>(c.hand) + 1]) / ipd;
            }
            eyes[c.name].push_back(e[0]);
            mouth[c.name].push_back(e[1]);
            sum += e[1];
        }
        // One mean per face over the rows of kChecks, each row weighing the same, taken from the
        // outline after the mouth stage.
        all.push_back(sum / static_cast<double>(kChecks.size()));
    }
    std::string report;
    for (const auto& kv : mouth) {
        char line[120];
        snprintf(line, sizeof line, "%-18s before the mouth stage %.3f, after %.3f\n", kv.first.c_str(), Median(eyes[kv.first]),
                 Median(kv.second));
        report += line;
    }
    // The eyes and pupils as the feature points and eye stages place them; the mouth stage keeps the
    // corners and lips it is given within bounds and does not move the eyes.
    EXPECT_LE(Median(mouth["pupils"]), 0.045) << report;
    EXPECT_LE(Median(mouth["eye corners"]), 0.06) << report;
    EXPECT_LE(Median(mouth["mouth corners"]), 0.07) << report;
    for (const char* lip : {"lip top", "lip inner top", "lip inner bottom", "lip bottom"}) {
        EXPECT_LE(Median(mouth[lip]), 0.09) << lip << "\n" << report;
    }
    // Exact equality is meant: if the mouth stage leaves the eyes alone, both runs map the same
    // points in the same way and give identical errors.
    EXPECT_EQ(Median(mouth["pupils"]), Median(eyes["pupils"])) << report;
    EXPECT_LE(Median(all), 0.075) << report;
    printf("%s", report.c_str());
}

// A grey (0x701) copy of a face's work image is the same picture as the packed 4:2:2 one: the
// global and eye stages, seeded by the feature points of each, give the same outline on both.
TEST_F(OutlinePhotos, GreyWorkImageGivesThePackedImagesOutline) {
    for (const Hand& f : HeldOut(6)) {
        grey_image::Image img;
        ASSERT_TRUE(grey_image::Load(kHelen + "/" + f.name, &img)) << f.name;
        const std::vector<float>& h = f.p;
        const double ipd = hypot(h[34] - h[32], h[35] - h[33]);
        const int32_t side = static_cast<int32_t>(2.2 * ipd);
        // The box is centred between the pupils and starts a third of its side above them: a side
        // of 220 puts the top 73 pixels above the eye line.
        const int32_t left = std::max(0, static_cast<int32_t>(0.5 * (h[32] + h[34]) - side / 2));
        const int32_t top = std::max(0, static_cast<int32_t>(0.5 * (h[33] + h[35]) - side / 3));
        std::vector<uint8_t> chroma;
        const __tag_VSVL_OFFSCREEN frame = GreyFrame(img, &chroma);
        std::vector<uint8_t> workBytes(KST_WORK_IMAGE_BYTES, 0);
        KST_IMAGE packed = {0x501, workBytes.data(), 0, 0, 0};
        KST_RECT box{};
        KST_ROTATION rotation{};
        KST_CROP crop{};
        ASSERT_EQ(KST_RotResize(nullptr, &frame, &packed, KST_WORK_IMAGE_BYTES, PX_ORIENT_UP, left, top, side, side, &box,
                                &rotation, &crop),
                  KST_OK)
            << f.name;
        const size_t pixels = static_cast<size_t>(packed.width) * static_cast<size_t>(packed.height);
        std::vector<uint8_t> grey(pixels);
        // The grey value is the first of each pixel's two bytes. Running one index through the
        // whole image relies on rows that lie end to end without padding.
        for (size_t i = 0; i < pixels; ++i) grey[i] = packed.data[2 * i];
        const KST_IMAGE images[] = {packed, {0x701, grey.data(), packed.width, packed.height, packed.width}};
        // The packed image's outline comes first, the grey one's second.
        KST_POINT outlines[2][95];
        for (int i = 0; i < 2; ++i) {
            KST_POINT* points = outlines[i];
            // The size is taken from the array, because points is only a pointer.
            memset(points, 0, sizeof(outlines[i]));
            const kst::StageKind kinds[] = {kst::kStageGlobal, kst::kStageEye, kst::kStageLeftEye, kst::kStageRightEye};
            for (kst::StageKind kind : kinds) {
                kst::KstStage* s = kst::CreateStage(kind, nullptr, model, modelSize, &views);
                ASSERT_NE(s, nullptr);
                KST_HANDLE handle = reinterpret_cast<KST_HANDLE>(s);
                // The global stage also takes its feature points from this image, so the
                // comparison covers the seeding as well as the searches.
                const KST_IMAGE* work = &images[i];
                int32_t res = KST_OK;
                switch (kind) {
                    case kst::kStageGlobal:
                        res = kst_search_global(handle, nullptr, work, box.x, box.y, box.w, box.h, points, nullptr, 1, 1);
                        break;
                    case kst::kStageEye: res = kst_search_eye(handle, nullptr, work, 0, 0, 0, 0, points, nullptr, 1, 1); break;
                    case kst::kStageLeftEye: res = kst_search_lefteye(handle, nullptr, work, 0, 0, 0, 0, points, nullptr, 1, 1); break;
                    default: res = kst_search_righteye(handle, nullptr, work, 0, 0, 0, 0, points, nullptr, 1, 1); break;
                }
                kst::ReleaseStage(&s, nullptr);
                ASSERT_EQ(res, KST_OK) << f.name << " format " << std::hex << work->format << " stage " << kind;
            }
        }
        // The mouth stage is not run, so these are work image pixels, and they must agree exactly,
        // with no tolerance.
        for (int p = 0; p < 95; ++p) {
            EXPECT_EQ(outlines[1][p].x, outlines[0][p].x) << f.name << " point " << p;
            EXPECT_EQ(outlines[1][p].y, outlines[0][p].y) << f.name << " point " << p;
        }
    }
}

}  // namespace
