// Makes a test video from photographs: a scripted pan and zoom over each, one after the other,
// written as YUV4MPEG2 4:2:0.
//     pexlin_make_video --out FILE.y4m [--size WxH] [--frames N] [--zoom Z] [--fit F] [--sway S]
//                       [--paste BACKGROUND [--step P]] PHOTO...
// --fit F shows each photograph whole at first, F of the frame, on a grey backdrop (else the
// windows stay inside the photograph); --sway S is the sideways move as a share of the window.
// --paste puts each photograph unscaled over BACKGROUND (scaled to the frame) and moves it P pixels
// right a frame (default 40), its path centred in the frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pan_video.h"
#include "stb_image.h"
#include "y4m.h"

namespace {

int Usage() {
    fprintf(stderr,
            "usage: pexlin_make_video --out FILE.y4m [--size WxH] [--frames N] [--zoom Z] [--fit F] [--sway S] "
            "[--paste BACKGROUND [--step P]] PHOTO...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    int width = 1280, height = 720, frames = 60;
    double zoom = 1.4;
    double fill = 0.0;  // 0: windows inside the photograph
    double sway = 0.15;
    std::string background;
    int step = 40;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--size" && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0 || (width | height) & 1 ||
                width > 8192 || height > 8192) {
                fprintf(stderr, "--size wants even WxH up to 8192x8192\n");
                return 2;
            }
        } else if (a == "--frames" && i + 1 < argc) {
            frames = atoi(argv[++i]);
            if (frames <= 0 || frames > 100000) {
                return Usage();
            }
        } else if (a == "--zoom" && i + 1 < argc) {
            zoom = atof(argv[++i]);
            if (!(zoom >= 1.0 && zoom <= 8.0)) {
                fprintf(stderr, "--zoom wants 1 to 8\n");
                return 2;
            }
        } else if (a == "--fit" && i + 1 < argc) {
            fill = atof(argv[++i]);
            if (!(fill >= 0.1 && fill <= 1.0)) {
                fprintf(stderr, "--fit wants 0.1 to 1\n");
                return 2;
            }
        } else if (a == "--sway" && i + 1 < argc) {
            sway = atof(argv[++i]);
            if (!(sway >= 0.0 && sway <= 0.5)) {
                fprintf(stderr, "--sway wants 0 to 0.5\n");
                return 2;
            }
        } else if (a == "--paste" && i + 1 < argc) {
            background = argv[++i];
        } else if (a == "--step" && i + 1 < argc) {
            step = atoi(argv[++i]);
            if (step < -1000 || step > 1000) {
                fprintf(stderr, "--step wants -1000 to 1000\n");
                return 2;
            }
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            photos.push_back(a);
        }
    }
    if (out.empty() || photos.empty()) {
        return Usage();
    }
    host::Y4mHeader header;
    header.width = width;
    header.height = height;
    host::Y4mWriter writer;
    std::string error;
    if (!writer.Open(out, header, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int bw = 0, bh = 0, bc = 0;
    uint8_t* backgroundRgb = nullptr;
    if (!background.empty()) {
        backgroundRgb = stbi_load(background.c_str(), &bw, &bh, &bc, 3);
        if (backgroundRgb == nullptr) {
            fprintf(stderr, "%s: cannot read (%s)\n", background.c_str(), stbi_failure_reason());
            return 1;
        }
    }
    host::YuvImage frame;
    frame.Allocate(width, height);
    int written = 0;
    for (const std::string& photo : photos) {
        int w = 0, h = 0, channels = 0;
        uint8_t* rgb = stbi_load(photo.c_str(), &w, &h, &channels, 3);
        if (rgb == nullptr) {
            fprintf(stderr, "%s: cannot read (%s)\n", photo.c_str(), stbi_failure_reason());
            stbi_image_free(backgroundRgb);
            return 1;
        }
        const int x0 = (width - w - step * (frames - 1)) / 2, y0 = (height - h) / 2;
        for (int k = 0; k < frames; ++k) {
            if (backgroundRgb != nullptr) {
                host::RenderPasted(backgroundRgb, bw, bh, host::PasteAt(rgb, w, h, x0, y0, step, k), &frame);
                if (!writer.Write(frame)) {
                    fprintf(stderr, "%s: write failed\n", out.c_str());
                    stbi_image_free(rgb);
                    stbi_image_free(backgroundRgb);
                    return 1;
                }
                ++written;
                continue;
            }
            const host::PanWindow window = fill > 0.0
                                               ? host::FitWindowAt(k, frames, w, h, width, height, zoom, fill, sway)
                                               : host::PanWindowAt(k, frames, w, h, width, height, zoom);
            host::RenderWindow(rgb, w, h, window, &frame);
            if (!writer.Write(frame)) {
                fprintf(stderr, "%s: write failed\n", out.c_str());
                stbi_image_free(rgb);
                return 1;
            }
            ++written;
        }
        stbi_image_free(rgb);
    }
    stbi_image_free(backgroundRgb);
    if (!writer.Close()) {
        fprintf(stderr, "%s: write failed\n", out.c_str());
        return 1;
    }
    printf("wrote %s: %d frames of %dx%d\n", out.c_str(), written, width, height);
    return 0;
}
