// A 95-point face outline placed by hand on samples/astronaut.jpg (512 x 512), in the outline's
// point order: contour, brows, eyes, nose, outer and inner lips.
#ifndef PEXLIN_TOOLS_ASTRONAUT_OUTLINE_H
#define PEXLIN_TOOLS_ASTRONAUT_OUTLINE_H

#include <math.h>
#include <stdint.h>

#include <vector>

namespace reshape_demo {

constexpr int kOutlinePoints = 95;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kSampleWidth = 512;
constexpr int32_t kSampleHeight = 512;
// The face box around the outline.
constexpr int32_t kFaceLeft = 176, kFaceTop = 80, kFaceRight = 280, kFaceBottom = 184;

// (x, y) pairs of the 95 points.
inline std::vector<int32_t> AstronautOutline() {
    std::vector<int32_t> p;
    auto add = [&p](double x, double y) {
        p.push_back(static_cast<int32_t>(lround(x)));
        p.push_back(static_cast<int32_t>(lround(y)));
    };

    // 0-18: contour from the image-left temple down to the chin (9) and up to the other temple.
    for (int i = 0; i <= 18; ++i) {
        const double t = kPi - kPi * i / 18.0;
        add(227.0 + 44.0 * cos(t), 105.0 + 75.0 * sin(t));
    }
    // 19-28 and 29-38: brows as rings (upper edge out and back along the lower edge).
    // The image-left brow runs from its outer end, the image-right one from its inner end.
    auto brow = [&add](double ax, double ay, double bx, double by) {
        add(ax, ay);
        for (int k = 1; k <= 4; ++k) {
            const double f = k / 5.0;
            add(ax + (bx - ax) * f, ay + (by - ay) * f - 3.0 * sin(kPi * f));
        }
        add(bx, by);
        for (int k = 4; k >= 1; --k) {
            const double f = k / 5.0;
            add(ax + (bx - ax) * f, ay + (by - ay) * f + 1.5 - 1.0 * sin(kPi * f));
        }
    };
    brow(190, 95, 212, 92);
    brow(234, 92, 257, 94);
    // 39-50 and 51-62: eyes as rings of 12 (corner, upper lid, other corner, lower lid back).
    auto eye = [&add](double ax, double ay, double bx, double by) {
        add(ax, ay);
        for (int k = 1; k <= 5; ++k) {
            const double f = k / 6.0;
            add(ax + (bx - ax) * f, ay + (by - ay) * f - 3.5 * sin(kPi * f));
        }
        add(bx, by);
        for (int k = 5; k >= 1; --k) {
            const double f = k / 6.0;
            add(ax + (bx - ax) * f, ay + (by - ay) * f + 2.5 * sin(kPi * f));
        }
    };
    eye(193, 101, 210, 102);
    eye(236, 102, 254, 101);
    // 63-74: nose, down the image-left side, the base, up the image-right side.
    const double nose[12][2] = {{218, 105}, {216, 113}, {214, 121}, {212, 127}, {214, 131}, {219, 133},
                                {228, 133}, {233, 131}, {235, 127}, {233, 121}, {231, 113}, {229, 105}};
    for (const auto& q : nose) add(q[0], q[1]);
    // 75-86: outer lip line; 78 the top centre, 84 the bottom centre.
    const double outer[12][2] = {{201, 141}, {207, 138}, {215, 137}, {224, 137}, {233, 137}, {240, 138},
                                 {246, 140}, {240, 147}, {232, 151}, {224, 152}, {215, 151}, {207, 147}};
    for (const auto& q : outer) add(q[0], q[1]);
    // 87-94: inner lip line.
    const double inner[8][2] = {{205, 141}, {214, 140}, {224, 140}, {234, 140},
                                {242, 141}, {234, 146}, {224, 147}, {214, 146}};
    for (const auto& q : inner) add(q[0], q[1]);
    return p;
}

}  // namespace reshape_demo

#endif
