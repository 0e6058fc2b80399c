// The host program's still mode on the sample photograph, with the library as it ships: the output
// half of the side-by-side picture differs from the input half in the face and nowhere far from it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "stb_image.h"

namespace fs = std::filesystem;

namespace {

// The status stays -1 unless the program was started and exited normally, so a failed start cannot
// look like exit code 0.
struct HostRun {
    int status = -1;
    std::string out;
};

// Runs the host program through the shell and collects its standard output. The arguments are
// shell text: a colour such as #805030 needs quotes or it would begin a comment, and redirections
// work.
HostRun RunHost(const std::string& args)
{
    HostRun r;
    const std::string command = std::string(PEXLIN_HOST_PROGRAM) + " --lib " + PEXLIN_PLUGIN_LIBRARY + " " + args;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, so the program can't block on a full pipe or lose its
    // reader.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    const int status = pclose(p);
    // The exit code is only meaningful after a normal exit.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Tightly packed rows of three bytes per pixel, without padding.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// A file that can't be opened leaves the width at 0, which the caller asserts on.
Picture Load(const fs::path& path)
{
    Picture p;
    int n = 0;
    // The 3 forces three channels whatever the file holds; n receives the file's own count and is
    // not used.
    uint8_t* data = stbi_load(path.c_str(), &p.w, &p.h, &n, 3);
    if (data != nullptr) {
        p.rgb.assign(data, data + static_cast<size_t>(p.w) * p.h * 3);
        stbi_image_free(data);
    }
    return p;
}

// Pixels where the right half differs from the left, inside and outside one and a half face widths
// of the box.
void Compare(const Picture& side, int l, int t, int r, int b, int* inside, int* outside)
{
    const int half = side.w / 2;
    // The margin applies on all four sides: a face from column 200 to 300 gives m = 150, so
    // columns 50..449 count as near.
    const double m = 1.5 * (r - l);
    *inside = *outside = 0;
    for (int y = 0; y < side.h; ++y) {
        for (int x = 0; x < half; ++x) {
            const uint8_t* a = &side.rgb[(static_cast<size_t>(y) * side.w + x) * 3];
            // The same pixel in the output half; x itself stays in input coordinates, like the
            // face box.
            const uint8_t* c = &side.rgb[(static_cast<size_t>(y) * side.w + x + half) * 3];
            if (a[0] == c[0] && a[1] == c[1] && a[2] == c[2]) {
                continue;
            }
            const bool near = x >= l - m && x < r + m && y >= t - m && y < b + m;
            ++(near ? *inside : *outside);
        }
    }
}

TEST(HostStill, ChangesTheFaceOfTheSampleAndNothingFarFromIt)
{
    const fs::path out = fs::path(testing::TempDir()) / "pexlin_host_still";
    // Removes pictures of an earlier test execution, which Load could otherwise pick up.
    fs::remove_all(out);
    // The single-effect runs set the other default effects to 0, so a difference must come from
    // the named one.
    const struct {
        const char* name;
        std::string args;
    } runs[] = {
        {"the default levels", ""},
        {"slimming alone", "--slender 60 --soften 0"},
        {"blush alone, default colour", "--slender 0 --soften 0 --blush 60"},
        {"blush alone, given colour", "--slender 0 --soften 0 --blush 60 --blush-color 0x3040E0"},
        {"iris alone", "--slender 0 --soften 0 --iris 60 --iris-color '#805030'"},
        {"eye enlargement alone", "--slender 0 --soften 0 --eye 60"},
    };
    for (const auto& run : runs) {
        const HostRun r = RunHost("--still " + run.args + " --out " + out.string() + " " + PEXLIN_SAMPLE_PHOTO);
        ASSERT_EQ(r.status, 0) << run.name << "\n" << r.out;
        EXPECT_NE(r.out.find("result 0 (processed)"), std::string::npos) << run.name << "\n" << r.out;
        int l = 0, t = 0, rt = 0, b = 0;
        const size_t at = r.out.find("PX_ProcessImage: face ");
        ASSERT_NE(at, std::string::npos) << r.out;
        // All four numbers must be read, since the box decides what counts as far away.
        ASSERT_EQ(sscanf(r.out.c_str() + at, "PX_ProcessImage: face %d,%d,%d,%d", &l, &t, &rt, &b), 4);
        const Picture side = Load(out / "astronaut_still_side_by_side.png");
        ASSERT_GT(side.w, 0);
        int inside = 0, outside = 0;
        Compare(side, l, t, rt, b, &inside, &outside);
        EXPECT_GT(inside, 0) << run.name;
        EXPECT_EQ(outside, 0) << run.name;
    }
}

TEST(HostStill, RefusesColoursThatAreNotPacked)
{
    // 0x1000000 is one above the largest 24-bit value, 0xFFFFFF; the last case gives no value
    // before the photograph's path.
    for (const char* bad : {"--blush-color red", "--iris-color 0x1000000", "--blush-color -5", "--iris-color"}) {
        const HostRun r = RunHost(std::string("--still ") + bad + " " + PEXLIN_SAMPLE_PHOTO + " 2>/dev/null");
        // Requires exit code 1 exactly, so a run that ended with status -1 does not pass as a
        // refusal.
        EXPECT_EQ(r.status, 1) << bad;
    }
}

}  // namespace
