#include "scan_replay.h"

#include <math.h>

#include <algorithm>

#include "fd_engine.h"

namespace eval {

namespace {

using pexlin_detect::FDGeometry;
using pexlin_detect::FDWindow;

constexpr int32_t kWindow = 20;

enum class Pass { kFirst, kFull, kFollowUp };

struct Scale {
    double s;
    Pass pass;
};

// The ladder as the scan walks it when every full scale keeps windows for its follow-up.
std::vector<Scale> Ladder(const FDGeometry& g) {
    std::vector<Scale> out;
    double s = g.startScale;
    bool follow = false;
    if (fabs(g.firstMarker - s) < 2.220446049250313e-16) {
        out.push_back({s, Pass::kFirst});
        s *= 1.0 / 1.2;
    }
    const double stop = 0.9999999999999998;
    do {
        out.push_back({s, follow ? Pass::kFollowUp : Pass::kFull});
        follow = !follow;
        s *= 1.0 / 1.2;
    } while (s >= stop);
    return out;
}

struct Window {
    int32_t x, y;  // in the reduced image
};

// Full-scale (or first-scale) positions with their neighbour probes.
std::vector<Window> Positions(int32_t Ws, int32_t Hs, int32_t k, int32_t rightTrim) {
    std::vector<Window> out;
    const FDWindow w = pexlin_detect::FDPositionWindow(Ws, Hs, rightTrim);
    if (w.Empty()) {
        return out;
    }
    const int64_t R = k > 1843.2 ? 1024 : 1536;
    const int32_t maxX = std::min(Ws, pexlin_detect::kFDScanMaxWidth) - kWindow;
    for (int64_t j = 0; static_cast<int64_t>(w.y0) * 1024 + j * R < static_cast<int64_t>(w.y1) * 1024; ++j) {
        const int32_t y = static_cast<int32_t>((static_cast<int64_t>(w.y0) * 1024 + 512 + j * R) >> 10);
        for (int64_t i = 0; static_cast<int64_t>(w.x0) * 1024 + i * R < static_cast<int64_t>(w.x1) * 1024; ++i) {
            const int32_t x = static_cast<int32_t>((static_cast<int64_t>(w.x0) * 1024 + 512 + i * R) >> 10);
            out.push_back({x, y});
            if (x + 1 <= maxX) {
                out.push_back({x + 1, y});
            }
            out.push_back({x, y + 1});
        }
    }
    return out;
}

}  // namespace

ReplayReach ReplayScan(const std::vector<Face>& faces, int32_t width, int32_t height, int32_t d) {
    ReplayReach r;
    r.reachable.assign(faces.size(), false);
    r.scale.assign(faces.size(), 0.0);
    FDGeometry g;
    if (faces.empty() || !pexlin_detect::FDComputeGeometry(width, height, d, &g)) {
        return r;
    }
    const float qf = floorf(g.zoom * 1024.0f);
    const int64_t q = static_cast<int64_t>(qf);
    const std::vector<Scale> ladder = Ladder(g);

    // Per scale and face: whether some window matches, and the best overlap of those that do.
    std::vector<std::vector<double>> best(ladder.size(), std::vector<double>(faces.size(), -1.0));
    std::vector<int32_t> sides(ladder.size(), 0);
    std::vector<Window> previous;  // the last full scale's windows, for its follow-up
    for (size_t i = 0; i < ladder.size(); ++i) {
        const Scale& sc = ladder[i];
        const int32_t Ws = static_cast<int32_t>(floor(g.W / sc.s)), Hs = static_cast<int32_t>(floor(g.H / sc.s));
        const int64_t k = static_cast<int64_t>(floor(sc.s * 1024));
        std::vector<Window> windows;
        if (sc.pass == Pass::kFollowUp) {
            for (const Window& w : previous) {
                const int32_t x = static_cast<int32_t>(((static_cast<int64_t>(w.x) * 78643 + 32768) >> 16) + 2);
                const int32_t y = static_cast<int32_t>(((static_cast<int64_t>(w.y) * 78643 + 32768) >> 16) + 2);
                if (x + kWindow <= Ws && y + kWindow <= Hs) {
                    windows.push_back({x, y});
                }
            }
        } else {
            windows = Positions(Ws, Hs, static_cast<int32_t>(k), sc.pass == Pass::kFirst ? 10 : 9);
            if (sc.pass == Pass::kFull) {
                previous = windows;
            }
        }
        const int64_t side = (kWindow * k + 512) >> 10;
        sides[i] = static_cast<int32_t>(side);
        for (const Window& w : windows) {
            const int64_t x = (k * w.x + 512) >> 10, y = (k * w.y + 512) >> 10;
            const int64_t left = (x * q) >> 10, top = (y * q) >> 10;
            const int64_t right = ((x + side - 1) * q) >> 10, bottom = ((y + side - 1) * q) >> 10;
            Detection det;
            det.box = {static_cast<double>(left), static_cast<double>(top), static_cast<double>(right - left + 1),
                       static_cast<double>(bottom - top + 1)};
            for (size_t f = 0; f < faces.size(); ++f) {
                if (MayMatch(det, faces[f])) {
                    best[i][f] = std::max(best[i][f], Overlap(det.box, ReferenceBox(faces[f])));
                }
            }
        }
    }
    // A perfect detector finds each face at the scale of its best window. The loop's test after each
    // scale reads the stop scale as that scale's start set it, from the faces found before it: a
    // face found at one scale stops the scan from the scale after next below 0.4 of its width.
    std::vector<size_t> own(faces.size(), ladder.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        double top = -1.0;
        for (size_t i = 0; i < ladder.size(); ++i) {
            if (best[i][f] > top) {
                top = best[i][f];
                own[f] = i;
            }
        }
    }
    double stop = 0.9999999999999998, stopTested = stop;
    int32_t widest = 0;
    for (size_t i = 0; i < ladder.size(); ++i) {
        if (i > 0 && ladder[i].s < stopTested) {
            break;
        }
        stop = std::max(stop, static_cast<double>(static_cast<float>(widest * 0.4 * 0.05)));
        stopTested = stop;
        for (size_t f = 0; f < faces.size(); ++f) {
            if (best[i][f] >= 0 && !r.reachable[f]) {
                r.reachable[f] = true;
                r.scale[f] = ladder[i].s;
            }
            if (own[f] == i) {
                widest = std::max(widest, sides[i]);  // the face list's widest face
            }
        }
    }
    return r;
}

}  // namespace eval
