// Scripted camera moves over still photographs: the window of a photograph each video frame shows.
#ifndef PEXLIN_HOST_PAN_VIDEO_H
#define PEXLIN_HOST_PAN_VIDEO_H

#include <cstdint>
#include <vector>

#include "yuv_image.h"

namespace host {

// A window of the photograph in its pixels: top-left corner and size (aspect of the output frame).
struct PanWindow {
    double x, y, w, h;
};

// Frame k of n of the move over a photograph of photoW x photoH for output frames of frameW x
// frameH: the largest window of the frame's aspect, zoomed in by up to zoom (1 = none) and back,
// swaying within the room the zoom leaves; always inside the photograph.
PanWindow PanWindowAt(int k, int n, int photoW, int photoH, int frameW, int frameH, double zoom);

// Frame k of n of a move that shows the whole photograph at first: the smallest window of the
// frame's aspect that holds the photograph, widened by 1 / fill (fill 1: the photograph touches two
// edges of the frame, below 1: a backdrop shows round it), then zoomed in by up to zoom and back,
// swaying sideways and a little up and down by up to sway of the window's size.
PanWindow FitWindowAt(int k, int n, int photoW, int photoH, int frameW, int frameH, double zoom, double fill,
                      double sway);

// Grey of the backdrop where a window reaches past the photograph.
constexpr uint8_t kBackdrop = 96;

// Samples the window bilinearly from an RGB photograph (3 bytes a pixel, rows packed) into out;
// frame pixels whose centre lies outside the photograph take the backdrop grey.
void RenderWindow(const uint8_t* rgb, int photoW, int photoH, const PanWindow& window, YuvImage* out);

// A photograph pasted over a background that fills the frame: the background (RGB, rows packed)
// scaled to the frame bilinearly, then the photograph at scale 1 with its top-left corner at
// (x, y); parts of the photograph outside the frame are cut off.
struct PastedPhoto {
    const uint8_t* rgb;
    int width, height;
    int x, y;
};
void RenderPasted(const uint8_t* backgroundRgb, int backgroundW, int backgroundH, const PastedPhoto& photo,
                  YuvImage* out);

// Where frame k of a paste pan puts the photograph: its left edge moves step pixels a frame from
// x0; its top edge stays at y0.
inline PastedPhoto PasteAt(const uint8_t* rgb, int width, int height, int x0, int y0, int step, int k)
{
    return {rgb, width, height, x0 + step * k, y0};
}

}  // namespace host

#endif
