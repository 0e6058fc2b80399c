// pexlin_outline_train LABELS NAMES OUT_TABLES [VALIDATION_COUNT]
//
// Trains the shape models of the outline stages from 95-point labels (tools/label/outline95.py) and
// their mirror images. NAMES is a file whose lines start with every image name of the set (the hand
// points file); the last VALIDATION_COUNT names in sorted order (48 unless given) are held out. Writes
// the built-in tables blob with the trained shape models; its classifier sections keep the sized
// defaults until the classifiers are trained.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "shape_train.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s LABELS NAMES OUT_TABLES [VALIDATION_COUNT]\n", argv[0]);
        return 2;
    }
    std::vector<outline_train::Sample> samples;
    if (!outline_train::ReadLabels(argv[1], &samples)) {
        fprintf(stderr, "cannot read labels %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> names;
    std::ifstream in(argv[2]);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name;
        if (f >> name) names.push_back(name);
    }
    const size_t held = argc > 4 ? static_cast<size_t>(strtoul(argv[4], nullptr, 10)) : 48u;
    const std::vector<std::string> last = outline_train::LastSorted(names, held);
    const std::set<std::string> validation(last.begin(), last.end());
    std::vector<outline_train::Shape> outlines;
    for (const outline_train::Sample& s : samples) {
        if (validation.count(s.name) != 0) continue;
        outlines.push_back(s.points);
        outlines.push_back(outline_train::Mirror(s.points, 0.0f));
    }
    printf("labelled faces %zu, held out names %zu, training shapes %zu (with mirrors)\n", samples.size(),
           validation.size(), outlines.size());
    outline_model::Tables tables = outline_model::SizedTables();
    if (!outline_train::TrainShapeModels(outlines, &tables)) {
        fprintf(stderr, "shape model training failed\n");
        return 1;
    }
    for (int m = 0; m < kst::format::kShapeModelCount; ++m) {
        const outline_model::ShapeData& s = tables.shapes[m];
        printf("shape model %d: %zu points, eigenvalues %.2f %.2f ... %.4f\n", m, s.mean.size() / 2, s.eigenvalues[0],
               s.eigenvalues[1], s.eigenvalues.back());
    }
    outline_model::Status status;
    const std::vector<uint8_t> blob = outline_model::WriteTables(tables, &status);
    if (status != outline_model::Status::kOk) {
        fprintf(stderr, "tables: %s\n", outline_model::StatusText(status));
        return 1;
    }
    FILE* out = fopen(argv[3], "wb");
    if (out == nullptr || fwrite(blob.data(), 1, blob.size(), out) != blob.size() || fclose(out) != 0) {
        fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    printf("wrote %s (%zu bytes)\n", argv[3], blob.size());
    return 0;
}
