// Turned studio faces for the yaw table: the head cut from its plain backdrop, pasted onto photographs
// for training windows and for scored photographs, and the UMIST people and frames chosen.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "train_data.h"
#include "train_fixture.h"

namespace {

constexpr int32_t kW = 92, kH = 112;

// Inside the head of the synthetic frame: an ellipse about (34, 60), reaching column 56.
double HeadRadius(int32_t x, int32_t y) {
    const double u = (x + 0.5 - 34.0) / 22.0, v = (y + 0.5 - 60.0) / 48.0;
    return std::sqrt(u * u + v * v);
}

// A studio frame: a light backdrop darkening from 190 at the top to 145 at the bottom with a little
// noise, and a head with a dark outline, textured inside, with a cheek patch as light as the backdrop.
grey_image::Image StudioFrame() {
    return train_fixture::MakeImage(kW, kH, [](int32_t x, int32_t y) {
        const double r = HeadRadius(x, y);
        const int32_t noise = static_cast<int32_t>((x * 7 + y * 13) % 5) - 2;
        if (r > 1.0) {
            return 190 - (45 * y) / (kH - 1) + noise;
        }
        if (r > 0.93) {
            return 60 + noise;
        }
        if (x >= 38 && x < 48 && y >= 55 && y < 70) {
            return 182 + noise; // cheek as light as the backdrop
        }
        return 100 + ((x / 4 + y / 4) % 3) * 25 + noise;
    });
}

train::SourceFace StudioFace() {
    train::SourceFace f{StudioFrame(), {46.0, 62.0, 58.0, 0.0}};
    f.mask = train::HeadMask(f.image);
    return f;
}

TEST(YawBackdrop, HeadMaskCutsTheBackdropAlongTheHeadOutline) {
    const grey_image::Image frame = StudioFrame();
    const std::vector<uint8_t> mask = train::HeadMask(frame);
    ASSERT_EQ(mask.size(), frame.pixels.size());
    int32_t backdrop = 0, head = 0;
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const uint8_t m = mask[static_cast<size_t>(y) * kW + x];
            const double r = HeadRadius(x, y);
            if (r > 1.2) {
                EXPECT_EQ(m, 0) << x << "," << y;
                ++backdrop;
            } else if (r < 0.85) {
                EXPECT_EQ(m, 255) << x << "," << y; // the light cheek too
                ++head;
            }
        }
    }
    EXPECT_GT(backdrop, 2000);
    EXPECT_GT(head, 2000);
    // The edge is soft: some pixels lie between.
    int32_t between = 0;
    for (uint8_t m : mask) {
        between += m > 0 && m < 255;
    }
    EXPECT_GT(between, 50);
}

TEST(YawBackdrop, PastingKeepsTheHeadAndShowsThePhotographElsewhere) {
    const train::SourceFace face = StudioFace();
    const grey_image::Image photo = train_fixture::MakeImage(200, 150, [](int32_t, int32_t) { return 7; });
    train::Rng rng(3);
    const train::SourceFace pasted = train::PasteOnBackdrop(face, photo, rng);
    ASSERT_EQ(pasted.image.pixels.size(), face.image.pixels.size());
    EXPECT_TRUE(pasted.mask.empty());
    EXPECT_EQ(pasted.box.cx, face.box.cx);
    EXPECT_EQ(pasted.box.side, face.box.side);
    for (size_t i = 0; i < face.mask.size(); ++i) {
        if (face.mask[i] == 255) {
            EXPECT_EQ(pasted.image.pixels[i], face.image.pixels[i]);
        } else if (face.mask[i] == 0) {
            EXPECT_EQ(pasted.image.pixels[i], 7);
        } else {
            EXPECT_LE(pasted.image.pixels[i], std::max<uint8_t>(face.image.pixels[i], 7));
        }
    }

    // Into a photograph at half size: the head lands at the returned box, the rest stays.
    grey_image::Image big = train_fixture::MakeImage(120, 100, [](int32_t, int32_t) { return 9; });
    const grey_image::Placement box = train::PasteIntoPhoto(face, 0.5, 10.0, 20.0, &big);
    EXPECT_DOUBLE_EQ(box.cx, 10.0 + 46.0 * 0.5);
    EXPECT_DOUBLE_EQ(box.cy, 20.0 + 62.0 * 0.5);
    EXPECT_DOUBLE_EQ(box.side, 29.0);
    EXPECT_NEAR(big.At(27, 50), face.image.At(34, 60), 4); // inside the head (same texture tile)
    EXPECT_EQ(big.At(53, 24), 9);                      // backdrop at the top right of the frame
    EXPECT_EQ(big.At(5, 5), 9);                        // outside the frame
    EXPECT_EQ(big.At(100, 90), 9);
}

// Mean spread of the grey over the window's right-hand quarter, where the backdrop shows beside the
// synthetic head.
double RightSpread(const uint8_t* w) {
    double sum = 0, sq = 0;
    int32_t n = 0;
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 16; x < 20; ++x) {
            const double v = w[y * 20 + x];
            sum += v;
            sq += v * v;
            ++n;
        }
    }
    const double m = sum / n;
    return std::sqrt(std::max(0.0, sq / n - m * m));
}

TEST(YawBackdrop, PositivesShowAPhotographBehindTheHeadOnlyWhenGiven) {
    const std::vector<train::SourceFace> sources{StudioFace()};
    const std::vector<grey_image::Image> photos{
        train_fixture::MakeImage(300, 240, [](int32_t x, int32_t y) { return ((x / 3 + y / 3) % 2) * 200 + 20; })};
    train::PositiveOptions o;
    o.pose = train::Pose::kYaw60;
    o.copies = 50;
    train::SampleSet plain, pasted;
    train::MakePositives(sources, o, &plain);
    o.backdrops = &photos;
    train::MakePositives(sources, o, &pasted);
    ASSERT_EQ(plain.Size(), 50u);
    ASSERT_EQ(pasted.Size(), 50u);
    int32_t busyPlain = 0, busyPasted = 0;
    for (size_t i = 0; i < 50; ++i) {
        busyPlain += RightSpread(plain.Window(i)) > 30;
        busyPasted += RightSpread(pasted.Window(i)) > 30;
    }
    EXPECT_EQ(busyPlain, 0);
    EXPECT_GE(busyPasted, 45);

    // Sources without a mask are never pasted.
    std::vector<train::SourceFace> unmasked = sources;
    unmasked[0].mask.clear();
    train::SampleSet kept;
    train::MakePositives(unmasked, o, &kept);
    o.backdrops = nullptr;
    train::SampleSet again;
    train::MakePositives(unmasked, o, &again);
    EXPECT_EQ(kept.planes, again.planes);
}

TEST(YawBackdrop, PeopleAndFramesAreChosenByNameAndPlaceInTheTurn) {
    const std::string root = train_fixture::TempDir("pexlin_yaw_people");
    ASSERT_FALSE(root.empty());
    const std::string person = root + "/faces/umist/1e";
    ASSERT_EQ(system(("mkdir -p " + person).c_str()), 0);
    // 11 frames: frame i lies i / 10 of the way from profile to frontal.
    for (int32_t i = 0; i < 11; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/1e%03d.pgm", i);
        grey_image::Image f = StudioFrame();
        f.pixels[0] = static_cast<uint8_t>(i); // tells the frames apart
        ASSERT_TRUE(grey_image::SavePgm(person + name, f));
    }
    std::vector<train::SourceFace> faces;
    std::string error;
    ASSERT_TRUE(train::LoadYawFrames(root, {"1e"}, &faces, &error)) << error;
    ASSERT_EQ(faces.size(), 2u); // 0.3 and 0.4
    EXPECT_EQ(faces[0].image.pixels[0], 3);
    EXPECT_EQ(faces[1].image.pixels[0], 4);
    EXPECT_EQ(faces[0].mask.size(), faces[0].image.pixels.size());
    faces.clear();
    ASSERT_TRUE(train::LoadYawFrames(root, {"1e"}, &faces, &error, 0.0, 0.15)) << error;
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[1].image.pixels[0], 1);
    EXPECT_FALSE(train::LoadYawFrames(root, {"1f"}, &faces, &error)); // no frames there

    std::vector<std::string> people;
    ASSERT_TRUE(train::PickUmistPeople("", "1h,1n,1t", &people, &error)) << error;
    EXPECT_EQ(people.size(), 13u);
    EXPECT_EQ(std::count(people.begin(), people.end(), "1n"), 0);
    ASSERT_TRUE(train::PickUmistPeople("1h,1t", "", &people, &error)) << error;
    EXPECT_EQ(people, (std::vector<std::string>{"1h", "1t"}));
    EXPECT_FALSE(train::PickUmistPeople("", "1h,2x", &people, &error));
    EXPECT_FALSE(train::PickUmistPeople("2x", "", &people, &error));
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

TEST(YawBackdrop, MirroredFacesMirrorTheirMasks) {
    const train::SourceFace face = StudioFace();
    const std::vector<train::SourceFace> both = train::WithMirrors({face});
    ASSERT_EQ(both.size(), 2u);
    const train::SourceFace& m = both[1];
    ASSERT_EQ(m.mask.size(), face.mask.size());
    for (int32_t y = 0; y < kH; y += 7) {
        for (int32_t x = 0; x < kW; x += 5) {
            EXPECT_EQ(m.mask[static_cast<size_t>(y) * kW + (kW - 1 - x)], face.mask[static_cast<size_t>(y) * kW + x]);
        }
    }
    EXPECT_DOUBLE_EQ(m.box.cx, kW - face.box.cx);
}

} // namespace
