// pexlin_eval confidence: per face, the highest confidence among the windows of the table that
// overlap its reference box; the spread of those values and of the windows that overlap no face.
#include "confidence_run.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "eval_score.h"
#include "grey_image.h"
#include "points_run.h"
#include "sparse_scan.h"
#include "sparse_tables.h"

namespace eval {

namespace {

void ConfidenceUsage() {
    fprintf(stderr,
            "usage: pexlin_eval confidence --images DIR --truth FILE --sparse TABLE [--rotate DEG]\n"
            "FILE holds six hand points per face; a window belongs to a face when it overlaps the face's\n"
            "reference box by at least 0.4.\n");
}

// Nearest-rank quantile: the position q * (n - 1) is rounded to an index, with no interpolation.
// For four values and q = 0.5 it is 1.5 + 0.5 = 2, the third smallest. v is a copy, so sorting
// leaves the caller's order alone, and an empty list gives 0 because size() - 1 would wrap round.
double Quantile(std::vector<double> v, double q) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void PrintSpread(const char* what, const std::vector<double>& v, int32_t of) {
    printf("%s: %zu of %d, confidence quartiles %.0f %.0f %.0f, 90th percentile %.0f\n", what, v.size(), of,
           Quantile(v, 0.25), Quantile(v, 0.5), Quantile(v, 0.75), Quantile(v, 0.9));
}

} // namespace

// Returns 2 for bad arguments, 1 when the truth file or table cannot be read, and 0 after printing
// both spreads. Options are read as name and value pairs from argv[2] on.
int RunConfidence(int argc, char** argv) {
    std::string images, truthPath, tablePath;
    double rotate = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--images") {
            images = v;
        } else if (a == "--truth") {
            truthPath = v;
        } else if (a == "--sparse") {
            tablePath = v;
        } else if (a == "--rotate") {
            rotate = atof(v.c_str());
        } else {
            ConfidenceUsage();
            return 2;
        }
    }
    // The loop above stops before a trailing option that has no value; the odd argc catches it
    // here.
    if ((argc % 2) != 0 || images.empty() || truthPath.empty() || tablePath.empty()) {
        ConfidenceUsage();
        return 2;
    }
    std::string text, bytes;
    std::map<std::string, std::vector<Face>> truth;
    int32_t bad = 0;
    if (!ReadText(truthPath, &text) || !ParseTruth(text, &truth, &bad)) {
        fprintf(stderr, "pexlin_eval: cannot read %s (line %d)\n", truthPath.c_str(), bad);
        return 1;
    }
    sparse_tables::Table table;
    if (!ReadText(tablePath, &bytes) ||
        sparse_tables::ReadTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                 sparse_tables::Kind::kBase, &table) != sparse_tables::Status::kOk) {
        fprintf(stderr, "pexlin_eval: cannot read the table %s\n", tablePath.c_str());
        return 1;
    }
    std::vector<double> atFaces, elsewhere;
    int32_t faces = 0;
    for (const std::string& name : grey_image::ListImages(images)) {
        const auto it = truth.find(name);
        grey_image::Image img;
        // An image without an entry in the truth is skipped before it is loaded, and neither kind
        // of skipped image adds to the face count.
        if (it == truth.end() || !grey_image::Load(images + "/" + name, &img)) {
            continue;
        }
        // A copy, because the rotation below moves the hand points. ReferenceBox is then taken
        // from the moved points, so boxes and windows share the rotated image's coordinates.
        std::vector<Face> here = it->second;
        if (rotate != 0) {
            grey_image::Turn turn;
            img = grey_image::Rotate(img, rotate, &turn);
            for (Face& f : here) {
                for (Point& p : f.p) {
                    turn.MapPoint(p.x, p.y, &p.x, &p.y);
                }
            }
        }
        const std::vector<Detection> hits = SparseHits(table, img, ScanOptions());
        // -1e30 marks a face that no window has reached; the loop over best drops it from atFaces,
        // while faces still counts it.
        std::vector<double> best(here.size(), -1e30);
        for (const Detection& d : hits) {
            bool onFace = false;
            for (size_t k = 0; k < here.size(); ++k) {
                // A window can raise the best of several faces, but goes to elsewhere only when it
                // belongs to none.
                if (Overlap(d.box, ReferenceBox(here[k])) >= 0.4) {
                    best[k] = std::max(best[k], d.score);
                    onFace = true;
                }
            }
            if (!onFace) {
                elsewhere.push_back(d.score);
            }
        }
        faces += static_cast<int32_t>(here.size());
        for (double b : best) {
            if (b > -1e30) {
                atFaces.push_back(b);
            }
        }
    }
    PrintSpread("faces with a window", atFaces, faces);
    PrintSpread("windows on no face", elsewhere, static_cast<int32_t>(elsewhere.size()));
    return 0;
}

} // namespace eval
