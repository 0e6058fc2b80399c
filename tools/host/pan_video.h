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

// Samples the window bilinearly from an RGB photograph (3 bytes a pixel, rows packed) into out.
void RenderWindow(const uint8_t* rgb, int photoW, int photoH, const PanWindow& window, YuvImage* out);

}  // namespace host

#endif
