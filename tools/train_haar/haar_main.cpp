// pexlin_train_haar: trains a built-in Haar look-up-table table stage by stage in a work folder,
// resuming from the stages written there, and derives the mirror tables.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "boost.h"
#include "haar_trainer.h"

namespace {

namespace ht = haar_tables;

void Usage() {
    fprintf(stderr,
            "usage: pexlin_train_haar --table NAME --work DIR [--model FILE] [--data DIR] [--negatives DIR]\n"
            "                         [--threads N] [--seed N] [--positives N] [--copies N]\n"
            "                         [--negatives-per-stage N] [--candidates N] [--hit-rate R] [--stages N]\n"
            "                         [--angle-jitter DEG]\n"
            "                         [--gate SPARSE_TABLE --gate-stages N [--gate-share R] [--verify-view]]\n"
            "                         [--turned-faces [--turned-share R] [--turned-from N]]\n"
            "                         [--face-photos DIR [--face-photos-stride K] [--face-photo-share R]] [--extra-faces]\n"
            "                         [--point-faces DIR [--point-faces-stride K] [--point-copies N]]\n"
            "       pexlin_train_haar --mirror BASE --table NAME --model FILE\n"
            "       pexlin_train_haar --recalibrate TABLE --table NAME --model FILE --hit-rate R [positive options]\n"
            "--recalibrate keeps TABLE's features and sets each stage's threshold again so that R of the positives\n"
            "the stages before it accept pass it.\n");
}

// Walks the ids from 0 to kBuiltinCount - 1 and compares layout names exactly. On a miss, out is
// left as it was.
bool FindBuiltin(const std::string& name, ht::Builtin* out) {
    for (int i = 0; i < ht::kBuiltinCount; ++i) {
        const ht::Builtin id = static_cast<ht::Builtin>(i);
        if (name == ht::Layout(id).name) {
            *out = id;
            return true;
        }
    }
    return false;
}

// Ids other than the two named fall to the frontal pose, so a new table with another pose needs
// its own case here. The result picks both the source faces and the pose of the positive windows,
// which keeps the two in step.
train::Pose PoseOf(ht::Builtin id) {
    switch (id) {
    case ht::Builtin::kYaw60:
        return train::Pose::kYaw60;
    case ht::Builtin::kRoll30:
        return train::Pose::kRoll30;
    default:
        return train::Pose::kFrontal;
    }
}

} // namespace

// Three modes share the option parsing and range checks. --mirror finishes early, without faces or
// a trainer. --recalibrate and training both load the faces, build the positives and the trainer,
// and part only after that. Usage and option errors mostly exit with 2, failures while working
// with 1.
int main(int argc, char** argv) {
    std::string table, work, model, data = "../shared/data", negDir, mirror, gate, photoDir, recalibrate;
    int32_t photoStride = 1, pointStride = 1, pointCopies = 10;
    std::string pointDir;
    train::HaarConfig cfg;
    // A stopAfter of 0 means no limit on the stages trained in this run.
    int32_t copies = 1, stopAfter = 0;
    // Used when --angle-jitter is not given. It passes through ValidAngleJitter like a given
    // value, so that function has to accept it, or each run without the option would be refused.
    double angleJitter = -1.0;
    bool turnedFaces = false;
    bool extraFaces = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--turned-faces") {
            turnedFaces = true;
            continue;
        }
        if (a == "--extra-faces") {
            extraFaces = true;
            continue;
        }
        if (a == "--verify-view") {
            cfg.verifyView = true;
            continue;
        }
        // The flags without a value are dealt with above, so that one of them may stand last on
        // the command line.
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "--table") {
            table = v;
        } else if (a == "--work") {
            work = v;
        } else if (a == "--model") {
            model = v;
        } else if (a == "--data") {
            data = v;
        } else if (a == "--negatives") {
            negDir = v;
        } else if (a == "--recalibrate") {
            recalibrate = v;
        } else if (a == "--mirror") {
            mirror = v;
        } else if (a == "--threads") {
            cfg.threads = atoi(v.c_str());
        } else if (a == "--seed") {
            cfg.seed = strtoull(v.c_str(), nullptr, 10);
        } else if (a == "--positives") {
            cfg.maxPositives = atoi(v.c_str());
        } else if (a == "--copies") {
            copies = atoi(v.c_str());
        } else if (a == "--negatives-per-stage") {
            cfg.negativesPerStage = atoi(v.c_str());
        } else if (a == "--candidates") {
            cfg.candidates = atoi(v.c_str());
        } else if (a == "--hit-rate") {
            cfg.hitRate = atof(v.c_str());
        } else if (a == "--angle-jitter") {
            angleJitter = atof(v.c_str());
        } else if (a == "--stages") {
            stopAfter = atoi(v.c_str());
        } else if (a == "--gate") {
            gate = v;
        } else if (a == "--gate-stages") {
            cfg.gateStages = atoi(v.c_str());
        } else if (a == "--gate-share") {
            cfg.gateShare = atof(v.c_str());
        } else if (a == "--turned-share") {
            cfg.turnedShare = atof(v.c_str());
        } else if (a == "--turned-from") {
            cfg.turnedFrom = atoi(v.c_str());
        } else if (a == "--face-photos") {
            photoDir = v;
        } else if (a == "--face-photos-stride") {
            photoStride = atoi(v.c_str());
        } else if (a == "--point-faces") {
            pointDir = v;
        } else if (a == "--point-faces-stride") {
            pointStride = atoi(v.c_str());
        } else if (a == "--point-copies") {
            pointCopies = atoi(v.c_str());
        } else if (a == "--face-photo-share") {
            cfg.facePhotoShare = atof(v.c_str());
        } else {
            Usage();
            return 2;
        }
    }
    // The comparison of gate.empty() with gateStages == 0 demands both gate options or neither: a
    // gate with 0 stages fails, and so does a count of 3 without a gate. The checks also cover
    // options that the chosen mode doesn't use, so the defaults in HaarConfig must pass them as
    // well.
    if (cfg.threads < 1 || cfg.threads > 8 || cfg.candidates < 1 || cfg.maxPositives < 2 || cfg.negativesPerStage < 2 ||
        copies < 1 || cfg.hitRate <= 0 || cfg.hitRate > 1 || cfg.gateStages < 0 || cfg.gateShare <= 0 ||
        cfg.gateShare > 1 || gate.empty() != (cfg.gateStages == 0) || cfg.turnedShare < 0 || cfg.turnedShare > 1 ||
        cfg.turnedFrom < 0 || photoStride < 1 || pointStride < 1 || pointCopies < 1 || cfg.facePhotoShare < 0 ||
        cfg.facePhotoShare > 1 || !train::ValidAngleJitter(angleJitter) ||
        ((!photoDir.empty() || cfg.verifyView) && gate.empty())) {
        fprintf(stderr, "pexlin_train_haar: an option is out of range (threads 1 to 8; --gate and --gate-stages go "
                        "together; --face-photos and --verify-view need --gate)\n");
        return 2;
    }
    // The initial id is only a placeholder; FindBuiltin replaces it or the run ends.
    ht::Builtin id = ht::Builtin::kFront;
    if (!FindBuiltin(table, &id)) {
        Usage();
        return 2;
    }
    const ht::BuiltinLayout& layout = ht::Layout(id);
    // Handled before the work folder is demanded, since a mirror is computed from the base file's
    // bytes alone. Here --table names the mirror to be made, while --mirror gives the path of the
    // base file.
    if (!mirror.empty()) {
        std::vector<uint8_t> base, out;
        if (layout.kind != ht::Kind::kMirror || model.empty() || !train::ReadFileBytes(mirror, &base)) {
            fprintf(stderr, "pexlin_train_haar: --mirror needs a mirror table name, a readable base and --model\n");
            return 2;
        }
        const ht::Status s = ht::DeriveMirror(base.data(), base.size(), &out);
        // Validation runs only when the derivation succeeded; otherwise v carries the derivation's
        // own status, so the message tells which step failed.
        const ht::Status v = s == ht::Status::kOk ? ht::ValidateBuiltin(out.data(), out.size(), id) : s;
        if (v != ht::Status::kOk || !train::WriteFileAtomic(model, out)) {
            fprintf(stderr, "pexlin_train_haar: mirror not written: %s\n", ht::StatusText(v));
            return 1;
        }
        printf("%s: %zu bytes\n", model.c_str(), out.size());
        return 0;
    }
    // The dash only satisfies the test for an empty work folder just below. The folder is not
    // created in this mode, and the recalibrate branch returns before Resume.
    if (!recalibrate.empty() && work.empty()) {
        work = "-"; // nothing is trained or resumed
    }
    // Only base tables can be trained or recalibrated; a mirror table's name is accepted with
    // --mirror alone.
    if (work.empty() || layout.kind != ht::Kind::kBase) {
        Usage();
        return 2;
    }
    if (!gate.empty()) {
        std::vector<uint8_t> bytes;
        // An unreadable file is given the status kTruncated, so the one test below covers a
        // missing file, a bad table and a table with too few stages. The gate is read straight
        // into cfg, which the trainer receives later.
        const sparse_tables::Status s = train::ReadFileBytes(gate, &bytes)
                                            ? sparse_tables::ReadTable(bytes.data(), bytes.size(), sparse_tables::Kind::kBase, &cfg.gate)
                                            : sparse_tables::Status::kTruncated;
        if (s != sparse_tables::Status::kOk || cfg.gateStages > static_cast<int32_t>(cfg.gate.stages.size())) {
            fprintf(stderr, "pexlin_train_haar: the gate %s is not a sparse base table of %d stages or more\n", gate.c_str(),
                    cfg.gateStages);
            return 1;
        }
    }
    cfg.structure = train::HaarBuiltinStructure(id);
    cfg.workDir = work;
    // Combines a fixed upper half with the table's id, so that each table has its own tag: id 2
    // gives 0x48410002.
    cfg.tag = static_cast<int32_t>(0x48410000u | static_cast<uint32_t>(id));
    // Waits until all options are parsed, because the default follows --data wherever that stood
    // on the command line.
    if (negDir.empty()) {
        negDir = data + "/negatives";
    }
    // ListImages gives bare names, so the folder is put in front of each.
    for (const std::string& n : grey_image::ListImages(negDir)) {
        cfg.negatives.push_back(negDir + "/" + n);
    }
    if (!photoDir.empty()) {
        cfg.facePhotos = train::EveryKthImage(photoDir, photoStride);
        printf("%zu face photographs\n", cfg.facePhotos.size());
    }
    std::vector<train::SourceFace> sources;
    std::string error;
    if (!train::LoadSources(data, PoseOf(id), &sources, &error)) {
        fprintf(stderr, "pexlin_train_haar: %s\n", error.c_str());
        return 1;
    }
    if (extraFaces) {
        // The extra faces are frontal and would be wrong examples for a table of the turned pose.
        // The roll table may take them.
        if (PoseOf(id) == train::Pose::kYaw60) {
            fprintf(stderr, "pexlin_train_haar: --extra-faces adds frontal faces, not for the yaw table\n");
            return 2;
        }
        if (!train::LoadExtraFrontal(data, &sources, &error)) {
            fprintf(stderr, "pexlin_train_haar: %s\n", error.c_str());
            return 1;
        }
    }
    // Shared settings for the positive windows. The marked photographs below start from a copy, so
    // pose and angle jitter set here hold for both groups.
    train::PositiveOptions po;
    po.pose = PoseOf(id);
    po.copies = copies;
    po.seed = cfg.seed;
    po.angleJitter = angleJitter;
    // Faces of large photographs come first, so that every stage's share of the positives holds
    // them: they are sampled as a verification crop samples them (bilinear, several source pixels
    // apart, no prefilter).
    train::SampleSet positives;
    if (!pointDir.empty()) {
        // Only every pointStride-th image is offered to LoadPointFaces, which limits the marked
        // photographs to that selection.
        const std::vector<std::string> only = train::EveryKthImage(pointDir, pointStride);
        std::vector<train::SourceFace> large;
        if (!train::LoadPointFaces(pointDir, &large, &error, &only)) {
            fprintf(stderr, "pexlin_train_haar: %s\n", error.c_str());
            return 1;
        }
        train::PositiveOptions pointOptions = po;
        pointOptions.copies = pointCopies;
        // A seed of its own, so the windows of the marked photographs don't repeat the random
        // draws used for the other sources.
        pointOptions.seed = cfg.seed + 2;
        // Mirrors are added only for this call; large itself stays as loaded, so the count printed
        // next is of photographs without their mirrors. This call has to stay ahead of the one for
        // sources to keep these windows at the front.
        train::MakePositives(train::WithMirrors(large), pointOptions, &positives);
        printf("%zu positive windows from %zu marked photographs\n", positives.Size(), large.size());
    }
    train::MakePositives(sources, po, &positives);
    printf("%s: %zu source faces, %zu positive windows, %zu negative images, %zu stages\n", table.c_str(),
           sources.size(), positives.Size(), cfg.negatives.size(), cfg.structure.features.size());
    // The folder may exist already, which is the normal case when a run is resumed.
    if (recalibrate.empty()) {
        mkdir(work.c_str(), 0755);
    }
    // cfg has to be complete by this point: gate, structure, tag, negatives and face photographs
    // were all filled in above.
    train::HaarTrainer trainer(cfg, positives);
    // The turned windows are made from the same sources and pose as the positives and handed over
    // before any stage is trained. The count printed is the trainer's own, not the size of the set
    // made here.
    if (turnedFaces) {
        train::SampleSet turned;
        train::MakeTurnedFaces(sources, po.pose, 10000, cfg.seed, &turned);
        trainer.AddTurnedFaces(turned);
        printf("%zu turned-face windows\n", trainer.TurnedFaces());
    }
    if (!recalibrate.empty()) {
        std::vector<uint8_t> bytes;
        ht::Table given;
        // The order matters: the bytes must be read before they are checked, and the check against
        // this id comes before the table is parsed, so a valid table of another name is refused as
        // well.
        if (model.empty() || !train::ReadFileBytes(recalibrate, &bytes) ||
            ht::ValidateBuiltin(bytes.data(), bytes.size(), id) != ht::Status::kOk ||
            ht::ReadTable(bytes.data(), bytes.size(), ht::Kind::kBase, &given) != ht::Status::kOk) {
            fprintf(stderr, "pexlin_train_haar: --recalibrate needs a readable %s table and --model\n", table.c_str());
            return 2;
        }
        if (!trainer.Recalibrate(given, cfg.hitRate, &error)) {
            fprintf(stderr, "pexlin_train_haar: %s\n", error.c_str());
            return 1;
        }
        // The result is taken from the trainer, not from given. It is validated as the named
        // built-in before the write, so a table that fails leaves an existing model file
        // untouched.
        const std::vector<uint8_t> out = ht::WriteTable(trainer.Table(), ht::Kind::kBase);
        const ht::Status v = ht::ValidateBuiltin(out.data(), out.size(), id);
        if (v != ht::Status::kOk || !train::WriteFileAtomic(model, out)) {
            fprintf(stderr, "pexlin_train_haar: table not written: %s\n", ht::StatusText(v));
            return 1;
        }
        printf("%s: %zu bytes, recalibrated at %.4f; positives accepted by every stage: %.4f\n", model.c_str(),
               out.size(), cfg.hitRate, trainer.PositivesAccepted());
        return 0;
    }
    // Must come before the first TrainStage, so that training goes on after the stages already in
    // the work folder.
    if (!trainer.Resume(&error)) {
        fprintf(stderr, "pexlin_train_haar: %s\n", error.c_str());
        return 1;
    }
    printf("resuming after %zu stages\n", trainer.Table().stages.size());
    // Output sent to a file or pipe is buffered; without the flush this line could stay unseen
    // while the stages train.
    fflush(stdout);
    // done counts the stages of this run, not those resumed. With 5 stages on disk and --stages 3,
    // training stops after stage 8, or sooner if the structure is complete. A negative count
    // trains none.
    for (int32_t done = 0; !trainer.Done() && (stopAfter == 0 || done < stopAfter); ++done) {
        if (!trainer.TrainStage(&error)) {
            fprintf(stderr, "pexlin_train_haar: %s\n", error.c_str());
            return 1;
        }
    }
    // The model is written only once every stage is there; a run that stops early leaves its
    // progress in the work folder. Started again on a finished folder, the loop above does nothing
    // and the model is simply written out.
    if (trainer.Done() && !model.empty()) {
        const std::vector<uint8_t> bytes = ht::WriteTable(trainer.Table(), ht::Kind::kBase);
        const ht::Status v = ht::ValidateBuiltin(bytes.data(), bytes.size(), id);
        if (v != ht::Status::kOk || !train::WriteFileAtomic(model, bytes)) {
            fprintf(stderr, "pexlin_train_haar: table not written: %s\n", ht::StatusText(v));
            return 1;
        }
        printf("%s: %zu bytes, complete\n", model.c_str(), bytes.size());
    }
    return 0;
}
