// Runs of the host program on small generated inputs.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "stb_image.h"
#include "stb_image_write.h"

namespace fs = std::filesystem;

namespace {

// Exit status of the program with these arguments (its output goes to the test's log).
int RunHost(const std::vector<std::string>& args)
{
    // The fixed --lib comes before the caller's arguments. The "no such library" case relies on
    // this: it passes a second --lib and expects that one to decide the outcome.
    std::vector<std::string> all = {PEXLIN_HOST_PROGRAM, "--lib", PEXLIN_PLUGIN_LIBRARY};
    all.insert(all.end(), args.begin(), args.end());
    // execv wants a null-terminated array of char*. These pointers lead into the strings of `all`,
    // which must therefore not change or grow from here on.
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Flushed before the fork so that text still buffered here reaches the log ahead of what the
    // child prints.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit ends the child without running the exit handlers or
        // flushing the buffers copied from the test process, and 127 is a status no test expects.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A death by signal becomes 128 plus its number, so a crash with signal 11 gives 139 and
    // cannot pass for one of the expected statuses 0 to 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each test needs its own name, since whatever an earlier run left under that name is deleted
// first.
fs::path Scratch(const char* name)
{
    const fs::path dir = fs::path(testing::TempDir()) / "pexlin_host_run" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void WritePng(const fs::path& path, int w, int h)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            uint8_t* px = &rgb[static_cast<size_t>((r * w + c) * 3)];
            // At the largest size used, 64 x 48, the gradients end at 63 * 4 = 252 and 47 * 5 =
            // 235, so neither wraps around.
            px[0] = static_cast<uint8_t>(c * 4);
            px[1] = static_cast<uint8_t>(r * 5);
            px[2] = 120;
        }
    }
    ASSERT_NE(stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3), 0);
}

void WriteText(const fs::path& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

TEST(HostProgram, RunsARepeatedStillImage)
{
    const fs::path dir = Scratch("still");
    WritePng(dir / "tiny.png", 64, 48);
    const fs::path out = dir / "out";
    ASSERT_EQ(RunHost({"--repeat", "3", "--frame", "1", "--soften", "60", "--out", out.string(),
                       (dir / "tiny.png").string()}),
              0);
    const std::string header = "YUV4MPEG2 W64 H48 F30:1 Ip A1:1 C420jpeg\n";
    // A frame is the 6 bytes of "FRAME\n" plus 64 * 48 * 3 / 2 = 4608 bytes of 4:2:0 planes,
    // written three times for --repeat 3.
    EXPECT_EQ(fs::file_size(out / "tiny.y4m"), header.size() + 3 * (6 + 64 * 48 * 3 / 2));
    int w = 0, h = 0, n = 0;
    ASSERT_NE(stbi_info((out / "tiny_side_by_side.png").c_str(), &w, &h, &n), 0);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 48);
    EXPECT_TRUE(fs::exists(out / "library.log"));
}

TEST(HostProgram, RunsAVideo)
{
    const fs::path dir = Scratch("video");
    std::string video = "YUV4MPEG2 W32 H16 F25:1 C420jpeg\n";
    for (int f = 0; f < 2; ++f) {
        // One luma plane of 512 bytes, then two 16 x 8 chroma planes at the neutral value 128.
        video += "FRAME\n" + std::string(32 * 16, static_cast<char>(100 + f)) + std::string(2 * 16 * 8, '\x80');
    }
    WriteText(dir / "clip.y4m", video);
    const fs::path out = dir / "out";
    ASSERT_EQ(RunHost({"--out", out.string(), (dir / "clip.y4m").string()}), 0);
    EXPECT_EQ(fs::file_size(out / "clip.y4m"), std::string("YUV4MPEG2 W32 H16 F25:1 Ip A1:1 C420jpeg\n").size() +
                                                  2 * (6 + 32 * 16 * 3 / 2));
    EXPECT_TRUE(fs::exists(out / "clip_side_by_side.png"));
    // The processed video would be written over its own input: refused, the input kept.
    EXPECT_EQ(RunHost({"--out", dir.string(), (dir / "clip.y4m").string()}), 1);
    EXPECT_EQ(fs::file_size(dir / "clip.y4m"), video.size());
}

TEST(HostProgram, RefusesBadInputWithAnExitCode)
{
    const fs::path dir = Scratch("bad");
    WriteText(dir / "notes.png", "not an image");
    WritePng(dir / "odd.png", 63, 47);
    WriteText(dir / "wide.y4m", "YUV4MPEG2 W32 H16 C444\nFRAME\n");
    WriteText(dir / "short.y4m", "YUV4MPEG2 W32 H16 C420\nFRAME\nxx");
    WritePng(dir / "ok.png", 16, 16);
    const std::string out = (dir / "out").string();
    // Expected statuses: 1 for unusable arguments, 2 for input that cannot be read, 3 when the
    // library fails to load or refuses the picture.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"missing file", {"--out", out, (dir / "missing.png").string()}, 2},
        {"not an image", {"--out", out, (dir / "notes.png").string()}, 2},
        {"4:4:4 video", {"--out", out, (dir / "wide.y4m").string()}, 2},
        {"truncated video", {"--out", out, (dir / "short.y4m").string()}, 2},
        {"odd size refused by the library", {"--out", out, (dir / "odd.png").string()}, 3},
        {"no such library", {"--lib", (dir / "none.so").string(), "--out", out, (dir / "ok.png").string()}, 3},
        {"level out of range", {"--soften", "101", (dir / "ok.png").string()}, 1},
        {"frame beyond the input", {"--frame", "4", "--out", out, (dir / "ok.png").string()}, 1},
        {"unknown option", {"--bogus", (dir / "ok.png").string()}, 1},
        {"no input", {"--out", out}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunHost(c.args), c.status) << c.name;
    }
}

}  // namespace
