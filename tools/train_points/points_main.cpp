// pexlin_train_points: trains one feature-point cascade table, stage by stage, resumable from its
// work folder; the table is written only once every stage is trained.
//
//   pexlin_train_points --table NAME --data DIR --work DIR --out FILE [--threads N] [--seed N]
//       [--negatives N] [--candidates N] [--copies N] [--photos N] [--max-tries N] [--hit-rate R]
//       [--mouth-width W] [--mouth-right R] [--mouth-down D] [--mouth-pieces SHARE]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "boost.h"
#include "points_data.h"
#include "points_trainer.h"
#include "train_data.h"

namespace pt = points_train;

namespace {

// Exit status 2 marks a bad command line, so a calling script can tell it from the status 1
// returned for failures once work has begun.
int Usage() {
    fprintf(stderr,
            "usage: pexlin_train_points --table vfFaceModel|vfNoseModel|vfMouthModel|cascade_open_eye_jorvath "
            "--data DIR --work DIR --out FILE [--threads N] [--seed N] [--negatives N] [--candidates N] "
            "[--copies N] [--photos N] [--max-tries N] [--hit-rate R] [--mouth-width W] [--mouth-right R] "
            "[--mouth-down D] [--mouth-pieces SHARE]\n");
    return 2;
}

}  // namespace

// Work runs in a fixed order: parse and check the options, load labelled faces, build positives,
// build the negative pool, then train or resume, check the bytes and write them. Every random step
// takes its seed from config.seed, so the same options and data give the same samples again, which
// a resumed run relies on.
int main(int argc, char** argv) {
    std::string table, data, work, out;
    pt::Config config;
    int32_t copies = 10, photos = 600;
    pt::MouthShape mouth;
    double mouthPieces = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so an option in last place is rejected here, before the name
        // is even compared.
        if (i + 1 >= argc) {
            return Usage();
        }
        const char* v = argv[++i];
        if (a == "--table") table = v;
        else if (a == "--data") data = v;
        else if (a == "--work") work = v;
        else if (a == "--out") out = v;
        else if (a == "--threads") config.threads = atoi(v);
        else if (a == "--seed") config.seed = strtoull(v, nullptr, 10);
        else if (a == "--negatives") config.negativesPerStage = atoi(v);
        else if (a == "--candidates") config.candidates = atoi(v);
        else if (a == "--copies") copies = atoi(v);
        else if (a == "--photos") photos = atoi(v);
        else if (a == "--max-tries") config.maxTries = strtoull(v, nullptr, 10);
        else if (a == "--hit-rate") config.hitRate = atof(v);
        else if (a == "--mouth-width") mouth.width = atof(v);
        else if (a == "--mouth-right") mouth.right = atof(v);
        else if (a == "--mouth-down") mouth.down = atof(v);
        else if (a == "--mouth-pieces") mouthPieces = atof(v);
        else return Usage();
    }
    pt::Feature feature;
    // BuiltinShape does more than check the name: it fills config.shape, which the sample cutting,
    // the pool and the trainer all read below.
    if (table.empty() || data.empty() || work.empty() || out.empty() || !pt::BuiltinShape(table, &config.shape) ||
        !pt::FeatureOfTable(table, &feature) || config.threads < 1 || copies < 1 || config.candidates < 1) {
        return Usage();
    }
    config.workDir = work;
    std::string error;

    // Labelled faces: the HELEN training names (its last 48 names in sorted order are kept for
    // validation). The CMU+MIT sets are for evaluation only.
    std::vector<pt::FacePoints> helen;
    std::vector<pt::LabelledImage> labelled;
    // The labelled images are loaded for the face table too, because the negative pool draws from
    // them whichever feature is trained.
    if (!pt::ReadPoints29(data + "/faces/helen/points29.txt", 48, &helen, &error) ||
        !pt::LoadLabelled(data + "/faces/helen", helen, &labelled, &error)) {
        fprintf(stderr, "pexlin_train_points: %s\n", error.c_str());
        return 1;
    }
    const pt::NoseShape nose = pt::LearnNoseShape(helen);

    std::vector<pt::Sample> positives;
    if (feature == pt::Feature::kFace) {
        std::vector<train::SourceFace> sources;
        if (!train::LoadSources(data, train::Pose::kFrontal, &sources, &error)) {
            fprintf(stderr, "pexlin_train_points: %s\n", error.c_str());
            return 1;
        }
        train::PositiveOptions po;
        po.seed = train::Mix(config.seed, 11);
        train::SampleSet set;
        train::MakePositives(sources, po, &set);
        for (size_t i = 0; i < set.Size(); ++i) {
            pt::Sample s;
            // Windows without a usable norm are dropped, so there can be fewer positives than
            // generated windows. The scale index is 0 because this branch serves a Haar table,
            // whose patches have one size.
            if (pt::MakeSample(config.shape, set.Window(i), 0, &s)) {
                positives.push_back(std::move(s));
            }
        }
    } else {
        positives = pt::FeaturePositives(config.shape, feature, labelled, nose, copies, train::Mix(config.seed, 11), mouth);
    }
    // Shuffled, so that the positives a stage takes come from every face.
    train::Rng shuffle(train::Mix(config.seed, 12));
    // Walks from the end and swaps each element with one at or before it. With three samples, the
    // last swaps with index 0 to 2, then the middle one with index 0 or 1.
    for (size_t i = positives.size(); i > 1; --i) {
        std::swap(positives[i - 1], positives[shuffle.Below(static_cast<uint32_t>(i))]);
    }

    pt::NegativePool pool;
    pool.shape = config.shape;
    pool.feature = feature;
    // The pool keeps a pointer, so labelled must stay alive and unchanged until training ends.
    pool.faces = &labelled;
    pool.nose = nose;
    pool.mouth = mouth;
    pool.mouthPieceShare = mouthPieces;
    std::vector<std::string> names = grey_image::ListImages(data + "/negatives");
    train::Rng pick(train::Mix(config.seed, 13));
    // The names are shuffled before the limit is applied, so a small photo count still samples the
    // whole folder instead of its first entries.
    for (size_t i = names.size(); i > 1; --i) {
        std::swap(names[i - 1], names[pick.Below(static_cast<uint32_t>(i))]);
    }
    // The limit counts loaded images, not names: with a limit of 600 and ten unreadable files met
    // on the way, 610 names are tried.
    for (size_t i = 0; i < names.size() && pool.photos.size() < static_cast<size_t>(photos); ++i) {
        grey_image::Image img;
        if (grey_image::Load(data + "/negatives/" + names[i], &img)) {
            pool.photos.push_back(std::move(img));
        }
    }
    printf("%s: %zu positives, %zu labelled images, %zu photographs; nose width %.3f, centre %.3f below the tip\n",
           table.c_str(), positives.size(), labelled.size(), pool.photos.size(), nose.width, nose.down);
    fflush(stdout);

    // The callback holds the pool by reference and is run by several mining threads at once, so
    // the pool must be complete before this point, must outlive the trainer, and Draw must not
    // change it.
    pt::Trainer trainer(config, std::move(positives),
                        [&pool](uint64_t seed, int32_t k, std::vector<uint8_t>* px) { return pool.Draw(seed, k, px); });
    // Must come before the loop, since the stages it restores decide where training goes on.
    if (!trainer.Resume(&error)) {
        fprintf(stderr, "pexlin_train_points: %s\n", error.c_str());
        return 1;
    }
    // TrainStage saves its result before returning, so an interrupted run loses no more than the
    // stage in progress.
    while (!trainer.Done()) {
        if (!trainer.TrainStage(&error)) {
            fprintf(stderr, "pexlin_train_points: %s\n", error.c_str());
            return 1;
        }
    }
    const std::vector<uint8_t> bytes = trainer.Bytes();
    // The check runs on the bytes in memory, so a table that fails it leaves the output file
    // untouched.
    const feature_tables::Status s = config.shape.format == pt::Format::kHaar
                                         ? feature_tables::CheckHaarBuiltin(table, bytes.data(), bytes.size())
                                         : feature_tables::CheckEyeBuiltin(bytes.data(), bytes.size());
    if (s != feature_tables::Status::kOk) {
        fprintf(stderr, "pexlin_train_points: trained table fails its structure check: %s\n", feature_tables::StatusText(s));
        return 1;
    }
    if (!train::WriteFileAtomic(out, bytes)) {
        fprintf(stderr, "pexlin_train_points: cannot write %s\n", out.c_str());
        return 1;
    }
    printf("wrote %s (%zu bytes)\n", out.c_str(), bytes.size());
    return 0;
}
