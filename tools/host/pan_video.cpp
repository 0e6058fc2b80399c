/*
 * Works out which part of a photograph each video frame shows and renders it as a 4:2:0 frame. The
 * two window functions are pure arithmetic on the frame index and sizes, so frames can be computed
 * in any order. Their window goes to RenderWindow, which samples it into a temporary RGB buffer
 * and converts that. RenderPasted takes the same path for its background but copies the photograph
 * in before the conversion. Both renderers take the frame size from the output image, so it must
 * be allocated beforehand.
 */
#include "pan_video.h"

#include <algorithm>
#include <cmath>

namespace host {

PanWindow PanWindowAt(int k, int n, int photoW, int photoH, int frameW, int frameH, double zoom) {
    const double aspect = static_cast<double>(frameW) / frameH;
    double w = photoW, h = photoW / aspect;
    // Keeps the window inside the photograph: for 4000x1000 and a 1280x720 frame, the full width
    // would need a height of 2250, so the height becomes 1000 and the width about 1778.
    if (h > photoH) {
        h = photoH;
        w = photoH * aspect;
    }
    // Runs from 0 to 1 inclusive, so the last frame returns to the first one's window; a single
    // frame takes 0 instead of dividing by zero.
    const double t = n > 1 ? static_cast<double>(k) / (n - 1) : 0.0;
    const double pi = 3.14159265358979323846;
    // Zoom in and back out once while the window sways sideways and a little up and down within
    // the room the zoom leaves, keeping to the upper middle where faces of portraits are.
    const double z = 1.0 + (zoom - 1.0) * std::sin(pi * t);
    w /= z;
    h /= z;
    // Stays within 0.15 to 0.85 of the spare width, and fy within 0.1 to 0.3 of the spare height,
    // so the window cannot leave the photograph while zoom is at least 1.
    const double fx = 0.5 + 0.35 * std::sin(2 * pi * t);
    const double fy = 0.2 + 0.1 * std::sin(4 * pi * t);
    return {(photoW - w) * fx, (photoH - h) * fy, w, h};
}

PanWindow FitWindowAt(int k, int n, int photoW, int photoH, int frameW, int frameH, double zoom, double fill,
                      double sway) {
    const double aspect = static_cast<double>(frameW) / frameH;
    double w = photoW, h = photoW / aspect;
    // The opposite test to PanWindowAt, so the window grows to hold the photograph: 3000x4000 in a
    // 1280x720 frame gives about 7111x4000.
    if (h < photoH) {
        h = photoH;
        w = photoH * aspect;
    }
    const double t = n > 1 ? static_cast<double>(k) / (n - 1) : 0.0;
    const double pi = 3.14159265358979323846;
    // Dividing by fill widens the window, so fill must be above 0; 0.5 doubles both sides at the
    // start.
    const double z = (1.0 + (zoom - 1.0) * std::sin(pi * t)) * fill;
    w /= z;
    h /= z;
    // The shift scales with the current window, so it covers the same share of the frame at any
    // zoom: sway 0.15 moves the picture at most 192 pixels each way in a 1280 wide frame.
    const double cx = photoW / 2.0 + sway * w * std::sin(2 * pi * t);
    const double cy = photoH / 2.0 + 0.5 * sway * h * std::sin(4 * pi * t);
    return {cx - w / 2, cy - h / 2, w, h};
}

namespace {

// The window of the photograph sampled bilinearly into an RGB frame of fw x fh.
void SampleWindow(const uint8_t* rgb, int photoW, int photoH, const PanWindow& window, int fw, int fh,
                  std::vector<uint8_t>& frame) {
    frame.assign(static_cast<size_t>(fw) * fh * 3, 0);
    for (int y = 0; y < fh; ++y) {
        const double py = window.y + (y + 0.5) * window.h / fh;
        // Pixel centres lie at half coordinates, so subtracting 0.5 gives the row index; a window
        // of the frame's own size at whole offsets then copies pixels exactly.
        const double sy = py - 0.5;
        // Rounds down below zero too: py 0.2 gives sy -0.3, row -1 and weight 0.7, and the clamps
        // below turn both rows into row 0.
        const int y0 = static_cast<int>(std::floor(sy));
        const double wy = sy - y0;
        const int ya = y0 < 0 ? 0 : (y0 >= photoH ? photoH - 1 : y0);
        const int yb = y0 + 1 < 0 ? 0 : (y0 + 1 >= photoH ? photoH - 1 : y0 + 1);
        for (int x = 0; x < fw; ++x) {
            const double px = window.x + (x + 0.5) * window.w / fw;
            const double sx = px - 0.5;
            if (px < 0 || py < 0 || px >= photoW || py >= photoH) {
                for (int c = 0; c < 3; ++c) {
                    frame[(static_cast<size_t>(y) * fw + x) * 3 + c] = kBackdrop;
                }
                continue;
            }
            const int x0 = static_cast<int>(std::floor(sx));
            const double wx = sx - x0;
            const int xa = x0 < 0 ? 0 : (x0 >= photoW ? photoW - 1 : x0);
            const int xb = x0 + 1 < 0 ? 0 : (x0 + 1 >= photoW ? photoW - 1 : x0 + 1);
            for (int c = 0; c < 3; ++c) {
                const double p00 = rgb[(static_cast<size_t>(ya) * photoW + xa) * 3 + c];
                const double p01 = rgb[(static_cast<size_t>(ya) * photoW + xb) * 3 + c];
                const double p10 = rgb[(static_cast<size_t>(yb) * photoW + xa) * 3 + c];
                const double p11 = rgb[(static_cast<size_t>(yb) * photoW + xb) * 3 + c];
                const double v = (p00 * (1 - wx) + p01 * wx) * (1 - wy) + (p10 * (1 - wx) + p11 * wx) * wy;
                frame[(static_cast<size_t>(y) * fw + x) * 3 + c] = static_cast<uint8_t>(v + 0.5);
            }
        }
    }
}

}  // namespace

void RenderWindow(const uint8_t* rgb, int photoW, int photoH, const PanWindow& window, YuvImage* out) {
    std::vector<uint8_t> frame;
    SampleWindow(rgb, photoW, photoH, window, out->width, out->height, frame);
    RgbToI420(frame.data(), out->width, out->height, out);
}

void RenderPasted(const uint8_t* backgroundRgb, int backgroundW, int backgroundH, const PastedPhoto& photo,
                  YuvImage* out) {
    const int fw = out->width, fh = out->height;
    std::vector<uint8_t> frame;
    SampleWindow(backgroundRgb, backgroundW, backgroundH,
                 {0.0, 0.0, static_cast<double>(backgroundW), static_cast<double>(backgroundH)}, fw, fh, frame);
    const int x0 = photo.x < 0 ? 0 : photo.x;
    const int x1 = photo.x + photo.width > fw ? fw : photo.x + photo.width;
    for (int y = photo.y < 0 ? 0 : photo.y; y < fh && y < photo.y + photo.height; ++y) {
        // Holds when the photograph lies wholly beside the frame; without it the negative width
        // would turn into a huge size_t in the copy.
        if (x1 <= x0) break;
        // Skips the columns cut off at the left: with photo.x -30, x0 is 0 and each row is read
        // from its pixel 30.
        const uint8_t* from = photo.rgb + (static_cast<size_t>(y - photo.y) * photo.width + (x0 - photo.x)) * 3;
        uint8_t* to = frame.data() + (static_cast<size_t>(y) * fw + x0) * 3;
        std::copy(from, from + static_cast<size_t>(x1 - x0) * 3, to);
    }
    RgbToI420(frame.data(), fw, fh, out);
}

}  // namespace host
