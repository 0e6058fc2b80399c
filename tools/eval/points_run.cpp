// pexlin_eval points: the feature points of each hand-labelled face against its hand points.
#include "points_run.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eval_score.h"
#include "grey_image.h"
#include "points_score.h"
#include "sparse_scan.h"
#include "sparse_tables.h"
#include "vmjb.h"

namespace eval {

namespace {

// Measures detected feature points against hand-placed ones, per face and for two detection modes.
// RunPoints reads the truth file, and in detector mode the sparse table, through ReadText, gathers
// the faces by image and gives each face a box. It then asks VMJB_FeatureDetect for points in that
// box, once in mode 1 and once in mode 8, and hands them, or null where there are none, to the
// PointScore of that mode. Both reports are printed at the end. Bad arguments return 2 and an
// unusable truth file or table returns 1, while an unreadable image is reported and the run goes
// on.
void PointsUsage() {
    fprintf(stderr,
            "usage: pexlin_eval points --images DIR --truth FILE [--boxes truth|detector] [--sparse TABLE]\n"
            "FILE holds 29 or 6 hand points per face; detector boxes come from the sparse TABLE\n"
            "(default models/vfFaceSparseModelTable.bin).\n");
}

}  // namespace

bool ReadText(const std::string& path, std::string* out) {
    // Binary mode keeps the bytes unchanged, which the sparse table needs as much as the truth
    // text. When the open fails, *out keeps its old content.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

int RunPoints(int argc, char** argv) {
    std::string images, truthPath, boxes = "truth", sparsePath = "models/vfFaceSparseModelTable.bin";
    // Options start at index 2, after the program and command names, and come in pairs, so a last
    // option without a value ends in the usage text.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            PointsUsage();
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "--images") {
            images = v;
        } else if (a == "--truth") {
            truthPath = v;
        } else if (a == "--boxes") {
            boxes = v;
        } else if (a == "--sparse") {
            sparsePath = v;
        } else {
            PointsUsage();
            return 2;
        }
    }
    if (images.empty() || truthPath.empty() || (boxes != "truth" && boxes != "detector")) {
        PointsUsage();
        return 2;
    }
    std::string text;
    std::vector<PointFace> faces;
    int32_t bad = 0;
    if (!ReadText(truthPath, &text)) {
        fprintf(stderr, "pexlin_eval: cannot read %s\n", truthPath.c_str());
        return 1;
    }
    if (!ParsePointTruth(text, &faces, &bad)) {
        fprintf(stderr, "pexlin_eval: %s line %d: neither 29 nor 6 points\n", truthPath.c_str(), bad);
        return 1;
    }
    sparse_tables::Table detector;
    if (boxes == "detector") {
        std::string bytes;
        if (!ReadText(sparsePath, &bytes) ||
            sparse_tables::ReadTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     sparse_tables::Kind::kBase, &detector) != sparse_tables::Status::kOk) {
            fprintf(stderr, "pexlin_eval: cannot read the sparse table %s\n", sparsePath.c_str());
            return 1;
        }
    }
    // Holds indices into faces, so an image is loaded once however many faces it has, and images
    // are visited in name order.
    std::map<std::string, std::vector<size_t>> byImage;
    for (size_t i = 0; i < faces.size(); ++i) {
        byImage[faces[i].image].push_back(i);
    }
    PointScore mode1(1), mode8(8);
    for (const auto& entry : byImage) {
        grey_image::Image img;
        const bool loaded = grey_image::Load(images + "/" + entry.first, &img);
        if (!loaded) {
            fprintf(stderr, "pexlin_eval: cannot read %s/%s\n", images.c_str(), entry.first.c_str());
        }
        // The box of each face: its reference box, or the detection matched to it.
        std::vector<Box> box(entry.second.size());
        // Faces of an unreadable image start without a box. They still reach Add with null, so
        // they count in the total.
        std::vector<bool> have(entry.second.size(), loaded);
        if (loaded && boxes == "detector") {
            std::vector<Face> six;
            for (size_t i : entry.second) six.push_back(faces[i].six);
            const std::vector<Detection> dets = GroupHits(SparseHits(detector, img, ScanOptions()), 2);
            // six follows the order of entry.second, so faceOf gives a position in box and have,
            // not an index into faces. A negative value marks a detection matched to no face.
            const ImageScore sc = Score(six, dets);
            // Loading the image is not enough here: a face that no detection matches must stay
            // without a box.
            std::fill(have.begin(), have.end(), false);
            for (size_t d = 0; d < dets.size(); ++d) {
                if (sc.faceOf[d] >= 0) {
                    box[static_cast<size_t>(sc.faceOf[d])] = dets[d].box;
                    have[static_cast<size_t>(sc.faceOf[d])] = true;
                }
            }
        } else if (loaded) {
            for (size_t j = 0; j < entry.second.size(); ++j) box[j] = ReferenceBox(faces[entry.second[j]].six);
        }
        for (size_t j = 0; j < entry.second.size(); ++j) {
            const PointFace& face = faces[entry.second[j]];
            for (int32_t mode : {1, 8}) {
                PointScore& score = mode == 1 ? mode1 : mode8;
                if (!have[j]) {
                    score.Add(face, nullptr);
                    continue;
                }
                VMJB_POINT pts[VMJB_MAX_POINTS] = {};
                VMJB_IMAGE image = {img.width, img.height, 0x701, img.width, img.pixels.data()};
                VMJB_FACEINPUT request{};
                // Edges are rounded to whole pixels and held to the image, with right and bottom
                // as the last usable column and row. In a 640-pixel-wide image, a box with x 600.4
                // and w 50 gives left 600 and right 650, cut to 639.
                request.left = std::max(0, static_cast<int32_t>(lround(box[j].x)));
                request.top = std::max(0, static_cast<int32_t>(lround(box[j].y)));
                request.right = std::min(img.width - 1, static_cast<int32_t>(lround(box[j].x + box[j].w)));
                request.bottom = std::min(img.height - 1, static_cast<int32_t>(lround(box[j].y + box[j].h)));
                request.orientation = 1;
                request.points = pts;
                request.mode = mode;
                // A failed request counts as a face without points, like a missing box, and adds
                // no error values.
                if (VMJB_FeatureDetect(nullptr, &image, &request, nullptr, nullptr) != VMJB_OK) {
                    score.Add(face, nullptr);
                    continue;
                }
                Point got[VMJB_MAX_POINTS];
                // Entries the call leaves unwritten are still 0 from the initialiser. Pairings
                // decides which indices are read, so they stay out of the score as long as its
                // indices fit the mode.
                for (int32_t k = 0; k < VMJB_MAX_POINTS; ++k) got[k] = Point{static_cast<double>(pts[k].x), static_cast<double>(pts[k].y)};
                score.Add(face, got);
            }
        }
    }
    printf("mode 1\n%smode 8\n%s", mode1.Report().c_str(), mode8.Report().c_str());
    return 0;
}

}  // namespace eval
