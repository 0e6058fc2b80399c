// Helpers of the shell tests: host frames, parameter sets and levels, byte comparison of records,
// and a watch for callers that overlap inside a stand-in.
#ifndef PEXLIN_TESTS_SHELL_TEST_SUPPORT_H
#define PEXLIN_TESTS_SHELL_TEST_SUPPORT_H

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "PlugInParameters.h"
#include "pexlin_plugin.h"
#include "pexlin_types.h"

namespace shell_test {

// A planar 4:2:0 host frame with its own pixels: luma 16 and chroma 128 until Randomize.
struct Frame {
    Frame(int32_t w, int32_t h, int32_t kind = HOST_FRAME_PREVIEW)
        : y(static_cast<size_t>(w * h), 16), u(static_cast<size_t>(w * h / 4), 128), v(static_cast<size_t>(w * h / 4), 128)
    {
        f.kind = kind;
        f.plane[0] = y.data();
        f.plane[1] = u.data();
        f.plane[2] = v.data();
        f.width = w;
        f.height = h;
        f.pitch[0] = w;
        f.pitch[1] = w / 2;
        f.pitch[2] = w / 2;
    }
    // Pseudo-random pixels seeded by `seed`, Y then U then V.
    void Randomize(unsigned seed)
    {
        std::mt19937 rng(seed);
        for (auto* p : {&y, &u, &v}) {
            for (uint8_t& b : *p) {
                b = static_cast<uint8_t>(rng());
            }
        }
    }
    // Every pixel, Y then U then V.
    std::vector<uint8_t> Pixels() const
    {
        std::vector<uint8_t> all(y);
        all.insert(all.end(), u.begin(), u.end());
        all.insert(all.end(), v.begin(), v.end());
        return all;
    }
    std::vector<uint8_t> y, u, v;
    HostFrame f{};
};

// The host's parameter set: input size (none when null), the three levels and the paused state.
inline android::PlugInParameters Params(const char* size, int slender, int soften, int eye,
                                        const char* paused = "false")
{
    android::PlugInParameters p;
    if (size != nullptr) {
        p.set(android::KEY_MM_PLUGIN_INPUT_SIZE, size);
    }
    p.set(android::KEY_MM_PLUGIN_SLENDERFACE_LEVEL, slender);
    p.set(android::KEY_MM_PLUGIN_SKINSOFTEN_LEVEL, soften);
    p.set(android::KEY_MM_PLUGIN_EYEENLARGMENET_LEVEL, eye);
    p.set(android::KEY_MM_PLUGIN_PAUSED_STATUS, paused);
    return p;
}

inline BEAUTY_PARAM Levels(int slender, int soften, int eye)
{
    BEAUTY_PARAM p = {};
    p.slenderFaceLevel = slender;
    p.skinSoftenLevel = soften;
    p.eyeEnlargementLevel = eye;
    return p;
}

// Records compared byte for byte.
template <typename T>
bool SameBytes(const T& a, const T& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// Counts the callers inside a stand-in; a second caller inside at the same time marks an overlap.
struct OverlapWatch {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    class Scope {
    public:
        // yields: times to yield on entry, widening the window in which a second caller would be seen.
        explicit Scope(OverlapWatch& watch, int yields = 0) : mWatch(watch)
        {
            if (mWatch.inside.fetch_add(1) != 0) {
                mWatch.overlapped = true;
            }
            for (int i = 0; i < yields; ++i) {
                std::this_thread::yield();
            }
        }
        ~Scope() { mWatch.inside.fetch_sub(1); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        OverlapWatch& mWatch;
    };
};

}  // namespace shell_test

#endif
