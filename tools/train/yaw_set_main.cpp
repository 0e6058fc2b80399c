// pexlin_yaw_set: photographs with one turned UMIST head pasted onto each, and their six-point
// groundtruth, for scoring the yaw tables on faces in real surroundings. --sheet writes the frames
// beside their head masks.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "train_data.h"

namespace {

void Usage() {
    fprintf(stderr, "usage: pexlin_yaw_set --data DIR --photos DIR --out DIR [--people LIST | --except LIST]\n"
                    "                      [--every K] [--start I] [--seed N] [--mirror] [--frames FROM,TO] [--sheet FILE]\n");
}

} // namespace

// Runs in one pass: options, frame choice, the optional sheet, then one pasted head per
// photograph. A bad command line exits with 2; a failed load or write, or an empty frame choice,
// exits with 1.
int main(int argc, char** argv) {
    std::string data = "../shared/data", photos, out, only, except, sheetPath;
    double from = 0.30, to = 0.42;
    int32_t every = 1, start = 0;
    uint64_t seed = 1;
    bool mirror = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mirror") {
            mirror = true;
            continue;
        }
        // Options from here on take a value, so a flag without one has to be handled above this
        // test, or it would swallow the next argument.
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "--data") {
            data = v;
        } else if (a == "--photos") {
            photos = v;
        } else if (a == "--out") {
            out = v;
        } else if (a == "--people") {
            only = v;
        } else if (a == "--except") {
            except = v;
        } else if (a == "--every") {
            every = atoi(v.c_str());
        } else if (a == "--start") {
            start = atoi(v.c_str());
        } else if (a == "--frames") {
            // Written as a negation so that NaN, which fails every comparison, is refused too.
            // Equal ends are accepted.
            if (sscanf(v.c_str(), "%lf,%lf", &from, &to) != 2 || !(from >= 0 && from <= to && to <= 1)) {
                Usage();
                return 2;
            }
        } else if (a == "--sheet") {
            sheetPath = v;
        } else if (a == "--seed") {
            seed = strtoull(v.c_str(), nullptr, 10);
        } else {
            Usage();
            return 2;
        }
    }
    // A step below 1 would keep the photograph loop from advancing, and a negative start would
    // become a huge index once cast to size_t.
    if (photos.empty() || out.empty() || every < 1 || start < 0) {
        Usage();
        return 2;
    }
    std::vector<std::string> people;
    std::vector<train::SourceFace> faces;
    std::string error;
    // The people list has to be filled before the frames are loaded from it. The short circuit
    // keeps the first failure's message in error.
    if (!train::PickUmistPeople(only, except, &people, &error) || !train::LoadYawFrames(data, people, &faces, &error, from, to)) {
        fprintf(stderr, "pexlin_yaw_set: %s\n", error.c_str());
        return 1;
    }
    if (mirror) {
        faces = train::WithMirrors(faces);
        // Keeps only the later half of the list WithMirrors returns: of 20 entries, the last 10
        // stay.
        faces.erase(faces.begin(), faces.begin() + static_cast<std::ptrdiff_t>(faces.size() / 2));
    }
    // Must come before faces.front() and rng.Below() below, which both need at least one frame.
    if (faces.empty()) {
        fprintf(stderr, "pexlin_yaw_set: no frame in that range\n");
        return 1;
    }
    mkdir(out.c_str(), 0755);
    if (!sheetPath.empty()) {
        // The frames beside their head masks, for a look at the cut.
        grey_image::Image sheet;
        // The first frame sets the cell size for the whole sheet. A larger frame is cropped to it,
        // and a smaller one leaves the rest of its cell black.
        const train::SourceFace& f0 = faces.front();
        sheet.width = 2 * f0.image.width;
        sheet.height = f0.image.height * static_cast<int32_t>(faces.size());
        sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height, 0);
        for (size_t i = 0; i < faces.size(); ++i) {
            const train::SourceFace& f = faces[i];
            for (int32_t y = 0; y < f.image.height && y < f0.image.height; ++y) {
                for (int32_t x = 0; x < f.image.width && x < f0.image.width; ++x) {
                    const size_t row = (i * static_cast<size_t>(f0.image.height) + static_cast<size_t>(y)) * static_cast<size_t>(sheet.width);
                    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(f.image.width) + static_cast<size_t>(x);
                    sheet.pixels[row + static_cast<size_t>(x)] = f.image.pixels[at];
                    sheet.pixels[row + static_cast<size_t>(f0.image.width + x)] = f.mask[at];
                }
            }
        }
        if (!grey_image::SavePgm(sheetPath, sheet)) {
            fprintf(stderr, "pexlin_yaw_set: cannot write %s\n", sheetPath.c_str());
            return 1;
        }
    }
    const std::string truthPath = out + "/groundtruth.txt";
    FILE* truth = fopen(truthPath.c_str(), "w");
    if (truth == nullptr) {
        fprintf(stderr, "pexlin_yaw_set: cannot write %s\n", truthPath.c_str());
        return 1;
    }
    // One generator serves the whole run, so a photograph's result depends on the draws made for
    // those before it. Adding or removing a photograph changes the ones that follow.
    train::Rng rng(seed * 0x9e3779b97f4a7c15ull + 5);
    const std::vector<std::string> names = grey_image::ListImages(photos);
    int32_t written = 0;
    // k stays the index in the full list and names the output: --start 1 --every 3 gives yaw1,
    // yaw4, yaw7. Runs with the same step and different starts below it don't overwrite each
    // other's pictures.
    for (size_t k = static_cast<size_t>(start); k < names.size(); k += static_cast<size_t>(every)) {
        grey_image::Image img;
        if (!grey_image::Load(photos + "/" + names[k], &img)) {
            continue;
        }
        const train::SourceFace& f = faces[rng.Below(static_cast<uint32_t>(faces.size()))];
        // Face box side S (log-uniform from 24 pixels to half the shorter side, at most 160); the frame
        // is scaled by S / box side and must fit in the photograph.
        const double scaleMax = std::min(std::min(img.width / static_cast<double>(f.image.width),
                                                  img.height / static_cast<double>(f.image.height)),
                                         160.0 / f.box.side);
        const double scaleMin = 24.0 / f.box.side;
        // The photograph cannot hold this frame with a 24-pixel face. Past this test the ratio in
        // pow is at least 1. The frame draw is already spent.
        if (scaleMax < scaleMin) {
            continue;
        }
        // Equal draws give equal ratios. For a box side of 60 and limits of 0.4 and 2.67, a draw
        // of 0.5 gives about 1.03, their geometric mean, not 1.53.
        const double s = scaleMin * pow(scaleMax / scaleMin, rng.Uniform());
        const double fw = f.image.width * s, fh = f.image.height * s;
        // scaleMax keeps the scaled frame within the photograph, so neither upper limit falls
        // below zero.
        const double ox = rng.Range(0, img.width - fw), oy = rng.Range(0, img.height - fh);
        const grey_image::Placement box = train::PasteIntoPhoto(f, s, ox, oy, &img);
        // Six points whose reference box (side 2.2 eye distances about the eyes and mouth centre) is the
        // pasted face box.
        const double cx = box.cx, cy = box.cy, d = box.side / 2.2, e = 0.4 * d;
        const std::string name = "yaw" + std::to_string(k) + ".pgm";
        // The picture is saved before its groundtruth line is written, so the list doesn't name a
        // picture that failed to save.
        if (!grey_image::SavePgm(out + "/" + name, img)) {
            fprintf(stderr, "pexlin_yaw_set: cannot write %s\n", name.c_str());
            fclose(truth);
            return 1;
        }
        // For a box side of 110, d is 50 and e is 20: the eyes lie at cx - 25 and cx + 25, 20
        // above the centre, and the mouth points at cx - 16.67, cx and cx + 16.67, 20 below it.
        fprintf(truth, "%s %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f\n", name.c_str(), cx - d / 2, cy - e,
                cx + d / 2, cy - e, cx, cy, cx - d / 3, cy + e, cx, cy + e, cx + d / 3, cy + e);
        ++written;
    }
    fclose(truth);
    printf("%d photographs with a turned face from %zu frames of %zu people in %s\n", written, faces.size(), people.size(),
           out.c_str());
    return 0;
}
