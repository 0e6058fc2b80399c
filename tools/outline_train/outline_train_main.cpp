// pexlin_outline_train LABELS NAMES IMAGES OUT_DIR [VALIDATION_COUNT [POOL [JITTERS [NEGATIVES
//                      [MOUTH_JITTERS [MOUTH_NEGATIVES [THREADS]]]]]]]
//
// Trains the outline model from 95-point labels (tools/label/outline95.py) of the images in IMAGES and
// their mirror images: the shape models, then the point classifiers of the global, eye, left-eye,
// right-eye and mouth single-level stages (JITTERS similarities per face, NEGATIVES window patches
// per point and similarity), then the mouth cascade sets and the selection cascade (MOUTH_JITTERS,
// MOUTH_NEGATIVES: 5 and 16 unless given).
// NAMES is a file whose lines start with every image name of the set (the hand points file); the
// last VALIDATION_COUNT names in sorted order (48 unless given) are held out. Writes
// OUT_DIR/kst_tables.bin (built-in tables) and OUT_DIR/outline_model.bin (the LUT block). The state
// after the point classifiers is kept in OUT_DIR/points_*.bin; a run that finds it there goes on
// from it with the three-level mouth search's shape models and cascades and the selection. Uses THREADS threads (at most and by default 4); fixed seeds, so equal input gives equal
// files whatever the thread count.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "grey_image.h"
#include "lut_train.h"
#include "shape_train.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return fclose(out) == 0 && ok;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteModel(const std::string& dir, const std::string& prefix, const outline_model::Tables& tables,
                const std::vector<int16_t>& luts) {
    outline_model::Status status;
    const std::vector<uint8_t> blob = outline_model::WriteTables(tables, &status);
    if (status != outline_model::Status::kOk) {
        fprintf(stderr, "tables: %s\n", outline_model::StatusText(status));
        return false;
    }
    const std::vector<uint8_t> model = outline_model::WriteModelData(luts, &status);
    if (status != outline_model::Status::kOk || !WriteFile(dir + "/" + prefix + "kst_tables.bin", blob) ||
        !WriteFile(dir + "/" + prefix + "outline_model.bin", model)) {
        fprintf(stderr, "cannot write the tables into %s\n", dir.c_str());
        return false;
    }
    printf("wrote %s/%skst_tables.bin (%zu bytes) and %s/%soutline_model.bin (%zu bytes)\n", dir.c_str(), prefix.c_str(),
           blob.size(), dir.c_str(), prefix.c_str(), model.size());
    return true;
}

bool ReadModel(const std::string& dir, const std::string& prefix, outline_model::Tables* tables,
               std::vector<int16_t>* luts) {
    const std::vector<uint8_t> blob = ReadFile(dir + "/" + prefix + "kst_tables.bin");
    const std::vector<uint8_t> model = ReadFile(dir + "/" + prefix + "outline_model.bin");
    return outline_model::ReadTables(blob.data(), blob.size(), tables) == outline_model::Status::kOk &&
           outline_model::ReadModelData(model.data(), model.size(), luts) == outline_model::Status::kOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr,
                "usage: %s LABELS NAMES IMAGES OUT_DIR [VALIDATION_COUNT [POOL [JITTERS [NEGATIVES [MOUTH_JITTERS "
                "[MOUTH_NEGATIVES [THREADS]]]]]]]\n",
                argv[0]);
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
    const std::string images = argv[3], outDir = argv[4];
    const size_t held = argc > 5 ? static_cast<size_t>(strtoul(argv[5], nullptr, 10)) : 48u;
    const int pool = argc > 6 ? atoi(argv[6]) : 40;
    const int jitters = argc > 7 ? atoi(argv[7]) : 3;
    const int negatives = argc > 8 ? atoi(argv[8]) : 6;
    const int mouthJitters = argc > 9 ? atoi(argv[9]) : 5;
    const int mouthNegatives = argc > 10 ? atoi(argv[10]) : 16;
    const int threads = argc > 11 ? std::min(std::max(atoi(argv[11]), 1), 4) : 4;
    const std::vector<std::string> last = outline_train::LastSorted(names, held);
    const std::set<std::string> validation(last.begin(), last.end());

    std::vector<std::unique_ptr<outline_train::GreyImage>> store;
    std::vector<outline_train::Face> faces;
    std::vector<outline_train::Shape> outlines;
    for (const outline_train::Sample& s : samples) {
        if (validation.count(s.name) != 0) continue;
        grey_image::Image img;
        if (!grey_image::Load(images + "/" + s.name, &img)) {
            fprintf(stderr, "cannot read %s\n", s.name.c_str());
            return 1;
        }
        auto plain = std::make_unique<outline_train::GreyImage>();
        plain->width = img.width;
        plain->height = img.height;
        plain->pixels = img.pixels;
        auto mirrored = std::make_unique<outline_train::GreyImage>(*plain);
        for (int32_t y = 0; y < img.height; ++y) {
            for (int32_t x = 0; x < img.width; ++x) {
                mirrored->pixels[static_cast<size_t>(y * img.width + x)] = img.At(img.width - 1 - x, y);
            }
        }
        // Pixel centres are whole numbers: x maps to width - 1 - x.
        const outline_train::Shape flipped = outline_train::Mirror(s.points, static_cast<float>(img.width - 1));
        faces.push_back({plain.get(), s.points});
        faces.push_back({mirrored.get(), flipped});
        outlines.push_back(s.points);
        outlines.push_back(flipped);
        store.push_back(std::move(plain));
        store.push_back(std::move(mirrored));
    }
    printf("labelled faces %zu, held out names %zu, training faces %zu (with mirrors)\n", samples.size(),
           validation.size(), faces.size());
    outline_model::Tables tables = outline_model::SizedTables();
    std::vector<int16_t> luts(outline_model::kModelLutValues, 0);
    if (ReadModel(outDir, "points_", &tables, &luts)) {
        printf("going on from %s/points_*.bin (shape models and point classifiers)\n", outDir.c_str());
        // The shape models of the three-level mouth search set the frame its cascades are trained
        // in: they are made again with them.
        if (!outline_train::TrainMouthShapeModels(outlines, outline_train::kMouthFrameExtent, &tables)) {
            fprintf(stderr, "mouth shape model training failed\n");
            return 1;
        }
    } else {
        tables = outline_model::SizedTables();
        luts.assign(outline_model::kModelLutValues, 0);
        if (!outline_train::TrainShapeModels(outlines, &tables)) {
            fprintf(stderr, "shape model training failed\n");
            return 1;
        }
        for (int m = 0; m < kst::format::kShapeModelCount; ++m) {
            const outline_model::ShapeData& s = tables.shapes[m];
            printf("shape model %d: %zu points, eigenvalues %.2f %.2f ... %.4f\n", m, s.mean.size() / 2, s.eigenvalues[0],
                   s.eigenvalues[1], s.eigenvalues.back());
        }
        if (!outline_train::TrainPointClassifiers(faces, &tables, &luts, threads, pool, jitters, negatives)) {
            fprintf(stderr, "classifier training failed\n");
            return 1;
        }
        if (!WriteModel(outDir, "points_", tables, luts)) return 1;
    }
    fflush(stdout);
    if (!outline_train::TrainMouthCascades(faces, &tables, &luts, threads, pool, mouthJitters, mouthNegatives, stdout)) {
        fprintf(stderr, "mouth cascade training failed\n");
        return 1;
    }
    if (!WriteModel(outDir, "", tables, luts)) return 1;
    return 0;
}
