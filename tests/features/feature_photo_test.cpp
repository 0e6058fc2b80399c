// The feature points of the built-in tables on real faces: the HELEN photographs held out of
// training (the last 48 names in sorted order), scored against their hand points, mode 8 against
// mode 1 on the points they share, and turned photographs against upright ones.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eval_score.h"
#include "grey_image.h"
#include "pexlin_models.h"
#include "points_score.h"
#include "sparse_scan.h"
#include "sparse_tables.h"
#include "vmjb.h"

namespace {

const std::string kHelen = std::string(PEXLIN_SHARED_DATA) + "/faces/helen";

// The held-out faces: the last `count` lines of points29.txt in sorted order.
std::vector<eval::PointFace> HeldOut(size_t count) {
    std::ifstream in(kHelen + "/points29.txt");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) text += lines[i] + "\n";
    std::vector<eval::PointFace> faces;
    int32_t bad = 0;
    EXPECT_TRUE(eval::ParsePointTruth(text, &faces, &bad)) << bad;
    return faces;
}

VMJB_FACEINPUT Request(const eval::PointFace& f, int32_t w, int32_t h, VMJB_POINT* points, int32_t mode) {
    const eval::Box b = eval::ReferenceBox(f.six);
    VMJB_FACEINPUT r{};
    r.left = std::max(0, static_cast<int32_t>(lround(b.x)));
    r.top = std::max(0, static_cast<int32_t>(lround(b.y)));
    r.right = std::min(w - 1, static_cast<int32_t>(lround(b.x + b.w)));
    r.bottom = std::min(h - 1, static_cast<int32_t>(lround(b.y + b.h)));
    r.orientation = 1;
    r.points = points;
    r.mode = mode;
    return r;
}

// Upright pixel (x, y) of a w x h image in the image turned for orientation o (2: the face's up is the
// image's left... as the request reads it: crop (u, v) at (left + v, bottom - u)).
eval::Point Turn(int32_t o, int32_t w, int32_t h, double x, double y) {
    switch (o) {
        case 2: return {y, w - 1 - x};
        case 3: return {h - 1 - y, x};
        case 4: return {w - 1 - x, h - 1 - y};
        default: return {x, y};
    }
}

grey_image::Image Turned(const grey_image::Image& img, int32_t o) {
    grey_image::Image out;
    const bool swap = o == 2 || o == 3;
    out.width = swap ? img.height : img.width;
    out.height = swap ? img.width : img.height;
    out.pixels.assign(img.pixels.size(), 0);
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x) {
            const eval::Point q = Turn(o, img.width, img.height, x, y);
            out.pixels[static_cast<size_t>(lround(q.y)) * out.width + static_cast<size_t>(lround(q.x))] = img.At(x, y);
        }
    return out;
}

TEST(FeaturePhotos, HeldOutHelenFacesAgainstTheirHandPoints) {
    const std::vector<eval::PointFace> faces = HeldOut(48);
    ASSERT_EQ(faces.size(), 48u);
    eval::PointScore mode1(1), mode8(8);
    // Signed sideways errors of the mouth corners (image right positive), over the pupil distance.
    std::vector<double> leftSide, rightSide;
    for (const eval::PointFace& f : faces) {
        grey_image::Image img;
        ASSERT_TRUE(grey_image::Load(kHelen + "/" + f.image, &img)) << f.image;
        VMJB_IMAGE image = {img.width, img.height, 0x701, img.width, img.pixels.data()};
        VMJB_POINT p1[VMJB_MAX_POINTS], p8[VMJB_MAX_POINTS];
        VMJB_FACEINPUT r1 = Request(f, img.width, img.height, p1, 1);
        VMJB_FACEINPUT r8 = Request(f, img.width, img.height, p8, 8);
        ASSERT_EQ(VMJB_FeatureDetect(nullptr, &image, &r1, nullptr, nullptr), VMJB_OK) << f.image;
        ASSERT_EQ(VMJB_FeatureDetect(nullptr, &image, &r8, nullptr, nullptr), VMJB_OK) << f.image;
        // Mode 8 writes p0, p7, p8 and p10 where mode 1 does.
        const int32_t shared[4] = {0, 7, 8, 10};
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(p1[i].x, p8[shared[i]].x) << f.image << " point " << i;
            EXPECT_EQ(p1[i].y, p8[shared[i]].y) << f.image << " point " << i;
        }
        eval::Point g1[VMJB_MAX_POINTS], g8[VMJB_MAX_POINTS];
        for (int32_t k = 0; k < VMJB_MAX_POINTS; ++k) {
            g1[k] = {static_cast<double>(p1[k].x), static_cast<double>(p1[k].y)};
            g8[k] = {static_cast<double>(p8[k].x), static_cast<double>(p8[k].y)};
        }
        mode1.Add(f, g1);
        mode8.Add(f, g8);
        leftSide.push_back((p1[2].x - f.six.p[3].x) / f.Ipd());
        rightSide.push_back((p1[3].x - f.six.p[5].x) / f.Ipd());
    }
    // Medians over the pupil distance: the eye corners within the aim of 0.06; the mouth corners of
    // the band analysis within 0.075 (0.071, short of the 0.06 aim).
    EXPECT_LE(mode1.OfGroup(eval::Group::kEye).median, 0.06) << mode1.Report();
    EXPECT_LE(mode8.OfGroup(eval::Group::kEye).median, 0.06) << mode8.Report();
    EXPECT_LE(mode1.OfGroup(eval::Group::kMouth).median, 0.075) << mode1.Report();
    EXPECT_LE(mode8.OfGroup(eval::Group::kMouth).median, 0.075) << mode8.Report();
    // Both corners still come out to the image left of the hand corners: the built-in table by about
    // 0.037 and 0.054 of the pupil distance (a mouth window centred on the mouth gave 0.037 and 0.064).
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    EXPECT_GE(median(leftSide), -0.04) << median(leftSide);
    EXPECT_GE(median(rightSide), -0.06) << median(rightSide) << " right";
    // The cheek-to-cheek points are not scored; the chin and nose have a hand point.
    EXPECT_LE(mode8.Of("chin").median, 0.2) << mode8.Report();
    EXPECT_LE(mode8.Of("nose").median, 0.2) << mode8.Report();
}

// The mouth corners in the boxes the face finder's sparse table gives (as the tracker hands them
// over): median within 0.075 of the pupil distance (0.072; the mouth window centred on the mouth
// and 1.15 corner distances wide gave 0.083).
TEST(FeaturePhotos, MouthCornersInTheFaceFindersBoxes) {
    const std::vector<eval::PointFace> faces = HeldOut(48);
    ASSERT_EQ(faces.size(), 48u);
    size_t bytes = 0;
    const uint8_t* data = pexlin_model_find("vfFaceSparseModelTable", &bytes);
    ASSERT_NE(data, nullptr);
    sparse_tables::Table table;
    ASSERT_EQ(sparse_tables::ReadTable(data, bytes, sparse_tables::Kind::kBase, &table), sparse_tables::Status::kOk);
    eval::PointScore score(1);
    for (const eval::PointFace& f : faces) {
        grey_image::Image img;
        ASSERT_TRUE(grey_image::Load(kHelen + "/" + f.image, &img)) << f.image;
        const std::vector<eval::Detection> dets = eval::GroupHits(eval::SparseHits(table, img, eval::ScanOptions()), 2);
        const eval::ImageScore sc = eval::Score({f.six}, dets);
        const eval::Detection* found = nullptr;
        for (size_t d = 0; d < dets.size(); ++d) {
            if (sc.faceOf[d] == 0) found = &dets[d];
        }
        if (found == nullptr) {
            score.Add(f, nullptr);
            continue;
        }
        VMJB_POINT p[VMJB_MAX_POINTS];
        VMJB_IMAGE image = {img.width, img.height, 0x701, img.width, img.pixels.data()};
        VMJB_FACEINPUT r{};
        r.left = std::max(0, static_cast<int32_t>(lround(found->box.x)));
        r.top = std::max(0, static_cast<int32_t>(lround(found->box.y)));
        r.right = std::min(img.width - 1, static_cast<int32_t>(lround(found->box.x + found->box.w)));
        r.bottom = std::min(img.height - 1, static_cast<int32_t>(lround(found->box.y + found->box.h)));
        r.orientation = 1;
        r.points = p;
        r.mode = 1;
        ASSERT_EQ(VMJB_FeatureDetect(nullptr, &image, &r, nullptr, nullptr), VMJB_OK) << f.image;
        eval::Point g[VMJB_MAX_POINTS];
        for (int32_t k = 0; k < VMJB_MAX_POINTS; ++k) g[k] = {static_cast<double>(p[k].x), static_cast<double>(p[k].y)};
        score.Add(f, g);
    }
    EXPECT_GE(score.withPoints, 44) << score.Report();
    EXPECT_LE(score.OfGroup(eval::Group::kMouth).median, 0.075) << score.Report();
    EXPECT_LE(score.OfGroup(eval::Group::kEye).median, 0.06) << score.Report();
}

// Each photograph turned by 90, 270 and 180 degrees, with its box turned, gives the upright points
// turned: the crop reads the same pixels, so every coarse point is the same; the fine stage samples a
// region whose sides and step round differently (its work image has a few pupil distances across
// 100-200 pixels), so its cheek and chin points mostly agree: median within 0.05 of the pupil
// distance, seven in eight within 0.15, none beyond 0.5.
TEST(FeaturePhotos, TurnedPhotographsGiveTheUprightPoints) {
    const std::vector<eval::PointFace> faces = HeldOut(48);
    ASSERT_FALSE(faces.empty());
    std::vector<double> fineOff;
    for (size_t n = 0; n < faces.size(); n += 4) {
        const eval::PointFace& f = faces[n];
        grey_image::Image img;
        ASSERT_TRUE(grey_image::Load(kHelen + "/" + f.image, &img)) << f.image;
        VMJB_IMAGE upright = {img.width, img.height, 0x701, img.width, img.pixels.data()};
        VMJB_POINT want[VMJB_MAX_POINTS];
        VMJB_FACEINPUT r = Request(f, img.width, img.height, want, 8);
        ASSERT_EQ(VMJB_FeatureDetect(nullptr, &upright, &r, nullptr, nullptr), VMJB_OK) << f.image;
        for (int32_t o = 2; o <= 4; ++o) {
            grey_image::Image t = Turned(img, o);
            VMJB_IMAGE image = {t.width, t.height, 0x701, t.width, t.pixels.data()};
            VMJB_POINT got[VMJB_MAX_POINTS];
            const eval::Point a = Turn(o, img.width, img.height, r.left, r.top);
            const eval::Point b = Turn(o, img.width, img.height, r.right, r.bottom);
            VMJB_FACEINPUT q = {static_cast<int32_t>(std::min(a.x, b.x)), static_cast<int32_t>(std::min(a.y, b.y)),
                                static_cast<int32_t>(std::max(a.x, b.x)), static_cast<int32_t>(std::max(a.y, b.y)), o, got, 8};
            ASSERT_EQ(VMJB_FeatureDetect(nullptr, &image, &q, nullptr, nullptr), VMJB_OK) << f.image << " o" << o;
            for (int32_t k = 0; k < VMJB_MAX_POINTS; ++k) {
                // Back into the upright image: turning by o, then by its inverse.
                const int32_t inverse = o == 2 ? 3 : (o == 3 ? 2 : 4);
                const eval::Point back = Turn(inverse, t.width, t.height, got[k].x, got[k].y);
                if (k >= 12 && k <= 14) {
                    const double d = hypot(back.x - want[k].x, back.y - want[k].y) / f.Ipd();
                    fineOff.push_back(d);
                    EXPECT_LE(d, 0.5) << f.image << " o" << o << " point " << k;
                    continue;
                }
                EXPECT_EQ(back.x, want[k].x) << f.image << " o" << o << " point " << k;
                EXPECT_EQ(back.y, want[k].y) << f.image << " o" << o << " point " << k;
            }
        }
    }
    // Most cheek and chin points land within a work-image pixel or two.
    std::sort(fineOff.begin(), fineOff.end());
    ASSERT_FALSE(fineOff.empty());
    EXPECT_LE(fineOff[fineOff.size() / 2], 0.05);
    EXPECT_LE(fineOff[fineOff.size() * 7 / 8], 0.15);
}

// A tracker's box may lie off the face by a tenth of its side. The eye near the box's edge then sits
// at the edge of its search box, where the cascade may take the nose bridge and the other eye's side
// for it, and the other search box finds that eye too; the eyes must still come out as two.
TEST(FeaturePhotos, EyesStayApartInBoxesMovedSideways) {
    const std::vector<eval::PointFace> faces = HeldOut(48);
    ASSERT_EQ(faces.size(), 48u);
    for (const double shift : {-0.1, 0.1}) {
        for (const eval::PointFace& f : faces) {
            grey_image::Image img;
            ASSERT_TRUE(grey_image::Load(kHelen + "/" + f.image, &img)) << f.image;
            VMJB_IMAGE image = {img.width, img.height, 0x701, img.width, img.pixels.data()};
            VMJB_POINT p[VMJB_MAX_POINTS];
            VMJB_FACEINPUT r = Request(f, img.width, img.height, p, 1);
            const int32_t dx = static_cast<int32_t>(lround(shift * (r.right - r.left)));
            r.left = std::max(0, r.left + dx);
            r.right = std::min(img.width - 1, r.right + dx);
            ASSERT_EQ(VMJB_FeatureDetect(nullptr, &image, &r, nullptr, nullptr), VMJB_OK) << f.image;
            EXPECT_GE(hypot(p[1].x - p[0].x, p[1].y - p[0].y), 0.6 * f.Ipd()) << f.image << " shift " << shift;
        }
    }
}

}  // namespace
