// Negatives from the whole detector: windows turned into the frame of the table that read them, the
// detector's faces on a real photograph (upright, on its side and tilted) giving windows that table accepts
// upright, and the window files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <random>
#include <string>

#include "detector_mining.h"
#include "sparse_eval.h"
#include "train_fixture.h"

namespace st = sparse_tables;

namespace {

const std::string kModels = PEXLIN_MODEL_DIR;
const std::string kHelen = std::string(PEXLIN_SHARED_DATA) + "/faces/helen/100032540_1.jpg";

// Windows of set `pose` (0 front, 1 yaw, 2 roll) that its base table accepts read upright.
size_t AcceptedUpright(const train::ScanTables& t, int32_t set, const std::vector<std::vector<uint8_t>>& windows) {
    const int32_t pose = set == 0 ? 0 : (set == 1 ? 1 : 3);
    const st::Evaluator ev(t.tables[pose], t.luts[pose], 20, 20, 1);
    size_t pass = 0;
    for (const std::vector<uint8_t>& w : windows) {
        train::SampleSet one;
        one.Add(w.data(), 20);
        int32_t conf = 0;
        pass += ev.Run(one.Window(0), one.invNorm[0], 0, t.stages[pose], 1, &conf) == 1;
    }
    return pass;
}

TEST(DetectorMining, TurnedWindowsReadAsTheTurnedTableReadsTheImage) {
    train::ScanTables t;
    std::string error;
    ASSERT_TRUE(t.Load(kModels, &error)) << error;
    grey_image::Image photo;
    ASSERT_TRUE(grey_image::Load(kHelen, &photo));
    const grey_image::Image img = grey_image::Reduce(photo, 4.0);
    st::Planes planes;
    st::BuildPlanes(img.pixels.data(), img.width, img.height, img.width, &planes);
    // The front table and the roll pair (the mirror read through its base, mirrored).
    for (int32_t pose : {0, 3, 4}) {
        const int32_t base = pose == 4 ? 3 : pose;
        const st::Evaluator upright(t.tables[base], t.luts[base], 20, 20, 1);
        for (int32_t rotation = 1; rotation <= 4; ++rotation) {
            const st::Evaluator turned(t.tables[pose], t.luts[pose], img.width, img.height, rotation);
            const int32_t wrong = rotation % 4 + 1;
            const st::Evaluator other(t.tables[pose], t.luts[pose], img.width, img.height, wrong);
            int32_t windows = 0, differ = 0;
            for (int32_t y = 0; y + 20 <= img.height; y += 5) {
                for (int32_t x = 0; x + 20 <= img.width; x += 5) {
                    const int32_t inv = st::PlanesInvNorm(planes, x, y);
                    if (inv == 0) {
                        continue;
                    }
                    uint8_t w[400];
                    train::TableFrameWindow(img.pixels.data(), img.width, x, y, rotation, pose != base, w);
                    train::SampleSet one;
                    one.Add(w, 20);
                    ASSERT_EQ(one.invNorm[0], inv);
                    for (int32_t s = 0; s < upright.StageCount(); ++s) {
                        ASSERT_EQ(upright.StageSum(s, one.Window(0), inv), turned.StageSum(s, planes.Window(x, y), inv))
                            << "pose " << pose << " rotation " << rotation << " at " << x << "," << y << " stage " << s;
                    }
                    differ += upright.StageSum(0, one.Window(0), inv) != other.StageSum(0, planes.Window(x, y), inv);
                    ++windows;
                }
            }
            EXPECT_GT(windows, 100);
            EXPECT_GT(differ, windows / 4) << "another rotation reads the same";
        }
    }
}

TEST(DetectorMining, FacesTheDetectorReportsGiveWindowsItsTableAcceptsUpright) {
    const std::string root = train_fixture::TempDir("pexlin_mine");
    ASSERT_FALSE(root.empty());
    grey_image::Image photo;
    ASSERT_TRUE(grey_image::Load(kHelen, &photo));
    const std::string upright = root + "/upright.pgm", turned = root + "/turned.pgm", tilted = root + "/tilted.pgm";
    ASSERT_TRUE(grey_image::SavePgm(upright, photo));
    ASSERT_TRUE(grey_image::SavePgm(turned, grey_image::QuarterTurn(photo, 1)));
    grey_image::Turn turn;
    ASSERT_TRUE(grey_image::SavePgm(tilted, grey_image::Rotate(photo, 30.0, &turn)));
    train::ScanTables t;
    std::string error;
    ASSERT_TRUE(t.Load(kModels, &error)) << error;

    train::DetectorMiningOptions o;
    o.tableDir = kModels;
    o.images = {upright};
    o.threads = 2;
    train::MinedDetector plain;
    ASSERT_TRUE(train::MineDetector(o, &plain, &error)) << error;
    EXPECT_EQ(plain.runs, 1);
    ASSERT_GE(plain.faces[1], 1) << "the upright face";
    ASSERT_FALSE(plain.windows[0].empty());
    EXPECT_LE(plain.windows[0].size(), o.perFace * static_cast<size_t>(plain.faces[1] + plain.faces[2] + plain.faces[3] +
                                                                        plain.faces[4]));
    for (int32_t s = 0; s < 3; ++s) {
        EXPECT_EQ(AcceptedUpright(t, s, plain.windows[s]), plain.windows[s].size()) << "set " << s;
    }

    // The turned photograph in the plug-in's mode and one orientation at a time, each also mirrored:
    // a face on its side, whose windows the front table accepts once turned into its frame.
    o.images = {turned};
    o.modes = {8, 3, 4, 5, 6};
    o.mirrors = true;
    train::MinedDetector side;
    ASSERT_TRUE(train::MineDetector(o, &side, &error)) << error;
    EXPECT_EQ(side.runs, 10);
    EXPECT_GE(side.faces[2] + side.faces[4], 2) << "the face on its side, and its mirror";
    ASSERT_FALSE(side.windows[0].empty());
    for (int32_t s = 0; s < 3; ++s) {
        EXPECT_EQ(AcceptedUpright(t, s, side.windows[s]), side.windows[s].size()) << "set " << s;
    }

    // Tilted by 30 degrees: a roll face, whose windows the roll +30 table accepts in its frame (a
    // roll -30 face's mirrored).
    o.images = {tilted};
    o.modes = {8};
    train::MinedDetector roll;
    ASSERT_TRUE(train::MineDetector(o, &roll, &error)) << error;
    int64_t rollFaces = 0;
    for (int32_t c = 5; c <= 12; ++c) {
        rollFaces += roll.faces[c];
    }
    EXPECT_GE(rollFaces, 1);
    EXPECT_FALSE(roll.windows[2].empty());
    for (int32_t s = 0; s < 3; ++s) {
        EXPECT_EQ(AcceptedUpright(t, s, roll.windows[s]), roll.windows[s].size()) << "set " << s;
    }

    // Window files: written and read back as the same training windows; others refused.
    const std::string file = root + "/frontal.win";
    ASSERT_TRUE(train::WriteWindows(file, side.windows[0]));
    train::SampleSet back;
    ASSERT_TRUE(train::ReadWindows(file, &back, &error)) << error;
    ASSERT_EQ(back.Size(), side.windows[0].size());
    for (size_t i = 0; i < back.Size(); ++i) {
        train::SampleSet one;
        one.Add(side.windows[0][i].data(), 20);
        ASSERT_EQ(0, memcmp(one.Window(0), back.Window(i), train::kSampleBytes));
    }
    // Files of several mining rounds are read into one set, in turn.
    ASSERT_TRUE(train::ReadWindows(file, &back, &error)) << error;
    ASSERT_EQ(back.Size(), 2 * side.windows[0].size());
    EXPECT_EQ(0, memcmp(back.Window(0), back.Window(side.windows[0].size()), train::kSampleBytes));
    {
        std::ofstream cut(root + "/cut.win", std::ios::binary);
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(bytes.size() - 1);
        cut << bytes;
    }
    train::SampleSet none;
    EXPECT_FALSE(train::ReadWindows(root + "/cut.win", &none, &error));
    EXPECT_FALSE(train::ReadWindows(upright, &none, &error));
    EXPECT_EQ(none.Size(), 0u);

    o.tableDir = root; // no tables there
    EXPECT_FALSE(train::MineDetector(o, &side, &error));
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

} // namespace
