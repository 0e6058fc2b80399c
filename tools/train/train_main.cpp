// pexlin_train: trains a built-in sparse table stage by stage in a work folder, resuming from the
// stages written there, and derives mirror tables.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "boost.h"
#include "detector_mining.h"
#include "sparse_tables.h"
#include "trainer.h"

namespace {

namespace st = sparse_tables;

// Command-line front end that reads the options in one pass and then takes the first mode that
// applies: mining detector windows, splicing two tables, deriving a mirror table, or training.
// Training gathers source faces and the optional negatives, turns the faces into positives and
// hands them with cfg to the Trainer, which continues from the work folder and adds stages until
// it is done or the --stages count is reached. Tables are validated before they are written.
// Errors go to stderr and give a nonzero exit code.
void Usage() {
    fprintf(stderr,
            "usage: pexlin_train --table NAME --work DIR [--model FILE] [--data DIR] [--negatives DIR]\n"
            "                    [--faces-vec FILE] [--features N,N,...] [--pose frontal|yaw60|roll30|small]\n"
            "                    [--threads N] [--seed N] [--positives N] [--copies N] [--negatives-per-stage N]\n"
            "                    [--candidates N] [--hit-rate R] [--stages N] [--angle-jitter DEG]\n"
            "                    [--part-faces DIR [--part-share R] [--part-windows N]] [--turned-faces]\n"
            "                    [--turned-photos] [--face-photos DIR [--face-photos-stride K]] [--extra-faces]\n"
            "                    [--detector-windows FILE [--detector-share R]] [--warm-start TABLE --warm-stages N]\n"
            "                    [--yaw-backdrops DIR [--yaw-backdrop-count N]] [--yaw-except LIST] [--yaw-frames FROM,TO]\n"
            "       pexlin_train --mirror BASE --table NAME --model FILE\n"
            "       pexlin_train --splice HEAD --tail TABLE --table NAME --model FILE\n"
            "       pexlin_train --mine-detector OUTDIR --tables DIR [--data DIR | --negatives DIR] [--hold-out K]\n"
            "                    [--mine-modes N,N,...] [--mine-mirrors] [--per-face N] [--threads N]\n"
            "--mine-detector runs the still-image detector with the tables DIR/<name>.bin over the face-free photographs\n"
            "(all but every K-th from the first with --hold-out K) in the given orientation modes (default 8) and writes\n"
            "the windows near every face it reports, as the reporting table reads them, to OUTDIR/frontal.win,\n"
            "yaw60.win and roll30.win (mirror tables' windows in their base's frame); --detector-windows takes such a\n"
            "file as negatives (at most the share R, default 0.2, of each stage; repeated, the files of several mining\n"
            "rounds together). --splice writes the stages of HEAD (a\n"
            "work folder's stages.bin) followed by the later stages of TABLE: a partial table in the form the detector\n"
            "loads, to evaluate the stages it runs before the last ones are trained.\n");
}

// Leaves *out alone when no built-in has that name. main then keeps the frontal id it started with
// and tells a free table apart by the false returned here.
bool FindBuiltin(const std::string& name, st::Builtin* out) {
    for (int i = 0; i < st::kBuiltinCount; ++i) {
        const st::Builtin id = static_cast<st::Builtin>(i);
        if (name == st::Layout(id).name) {
            *out = id;
            return true;
        }
    }
    return false;
}

// Built-ins without a case of their own fall to the frontal pose, mirror tables among them; main
// turns mirrors away before it asks.
train::Pose PoseOf(st::Builtin id) {
    switch (id) {
    case st::Builtin::kYaw60:
        return train::Pose::kYaw60;
    case st::Builtin::kRoll30:
        return train::Pose::kRoll30;
    case st::Builtin::kSmallFace:
        return train::Pose::kSmallFace;
    default:
        return train::Pose::kFrontal;
    }
}

// Runs the detector over the photographs and writes the windows behind its faces.
int MineDetectorMain(const std::string& outDir, const std::string& tables, const std::string& negDir,
                     const std::string& modes, int32_t holdOut, bool mirrors, int32_t perFace, int32_t threads) {
    train::DetectorMiningOptions o;
    o.tableDir = tables.empty() ? "models" : tables;
    o.mirrors = mirrors;
    o.threads = threads;
    o.perFace = static_cast<size_t>(perFace);
    o.modes.clear();
    // A comma moves on to the next number and the loop ends at the closing zero, so 3,8 gives two
    // modes and a comma at the end is accepted. An item without digits leaves end at c and is
    // refused, which also keeps the loop from standing still.
    for (const char* c = modes.c_str(); *c != 0;) {
        char* end = nullptr;
        const long m = strtol(c, &end, 10);
        if (end == c || m < 2 || m > 9) {
            fprintf(stderr, "pexlin_train: bad --mine-modes (orientation modes 2 to 9)\n");
            return 2;
        }
        o.modes.push_back(static_cast<int32_t>(m));
        c = *end == ',' ? end + 1 : end;
    }
    const std::vector<std::string> names = grey_image::ListImages(negDir);
    size_t held = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        // With K = 5 and 12 photographs, 0, 5 and 10 are held out and nine are mined.
        // EveryKthImage with the same K picks the held-out ones, so an evaluation over its list
        // sees no mined photograph. 0 mines them all.
        if (holdOut > 0 && i % static_cast<size_t>(holdOut) == 0) {
            ++held; // kept for evaluation (train::EveryKthImage)
            continue;
        }
        o.images.push_back(negDir + "/" + names[i]);
    }
    const auto start = std::chrono::steady_clock::now();
    train::MinedDetector mined;
    std::string error;
    if (!train::MineDetector(o, &mined, &error)) {
        fprintf(stderr, "pexlin_train: %s\n", error.c_str());
        return 1;
    }
    // The result is not looked at: the folder may exist already, and one that could not be made
    // shows up as a failed write below. Only the last part of the path is created.
    mkdir(outDir.c_str(), 0755);
    // The order must match mined.windows, where index 0 is frontal, 1 is yaw60 and 2 is roll30.
    static const char* const kFiles[3] = {"frontal.win", "yaw60.win", "roll30.win"};
    for (int32_t s = 0; s < 3; ++s) {
        if (!train::WriteWindows(outDir + "/" + kFiles[s], mined.windows[s])) {
            fprintf(stderr, "pexlin_train: cannot write %s/%s\n", outDir.c_str(), kFiles[s]);
            return 1;
        }
    }
    int64_t total = 0;
    printf("detector mining: %zu photographs (%zu held out), %lld runs; faces by result code:", o.images.size(), held,
           static_cast<long long>(mined.runs));
    for (int32_t c = 1; c <= 12; ++c) {
        printf(" %d:%lld", c, static_cast<long long>(mined.faces[c]));
        total += mined.faces[c];
    }
    printf("; %lld faces (%lld without a window); windows frontal %zu, yaw60 %zu, roll30 %zu; %.1f s\n",
           static_cast<long long>(total), static_cast<long long>(mined.bare), mined.windows[0].size(),
           mined.windows[1].size(), mined.windows[2].size(), train::Seconds(start));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string table, work, model, data = "../shared/data", negDir, facesVec, features, pose, mirror;
    train::Config cfg;
    std::string partFaces;
    bool turnedFaces = false;
    bool extraFaces = false;
    int32_t copies = 1, stopAfter = 0, partWindows = 40, photoStride = 1;
    std::string photoDir;
    double partShare = 0.1;
    double angleJitter = -1.0;
    std::string spliceHead, spliceTail;
    std::string mineOut, mineTables, mineModes = "8", warmTable;
    std::vector<std::string> detectorWindows;
    bool mineMirrors = false;
    int32_t holdOut = 0, perFace = 24, warmStages = 0;
    double detectorShare = 0.2;
    // Yaw faces pasted onto photographs in place of their studio backdrop, and UMIST people left out.
    std::string yawBackdrops, yawExcept;
    int32_t yawBackdropCount = 600;
    double yawFrom = 0.30, yawTo = 0.42; // UMIST frames taken, as the share of the way from profile to frontal
    // v looks one argument ahead and is null at the end of the line. Options with a value fetch it
    // through next, which moves i past it. When such an option is repeated the last value wins,
    // except for --detector-windows, which collects them.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto next = [&]() -> std::string {
            ++i;
            return v != nullptr ? v : "";
        };
        // The four switches come before the test for a missing value, because they take none and
        // may stand last on the line.
        if (a == "--turned-faces") {
            turnedFaces = true;
            continue;
        }
        if (a == "--extra-faces") {
            extraFaces = true;
            continue;
        }
        if (a == "--turned-photos") {
            cfg.photoVariants = 8;
            continue;
        }
        if (a == "--mine-mirrors") {
            mineMirrors = true;
            continue;
        }
        if (v == nullptr) {
            Usage();
            return 2;
        }
        if (a == "--table") {
            table = next();
        } else if (a == "--work") {
            work = next();
        } else if (a == "--model") {
            model = next();
        } else if (a == "--data") {
            data = next();
        } else if (a == "--negatives") {
            negDir = next();
        } else if (a == "--faces-vec") {
            facesVec = next();
        } else if (a == "--features") {
            features = next();
        } else if (a == "--pose") {
            pose = next();
        } else if (a == "--mirror") {
            mirror = next();
        } else if (a == "--threads") {
            cfg.threads = atoi(next().c_str());
        } else if (a == "--seed") {
            cfg.seed = strtoull(next().c_str(), nullptr, 10);
        } else if (a == "--positives") {
            cfg.maxPositives = atoi(next().c_str());
        } else if (a == "--copies") {
            copies = atoi(next().c_str());
        } else if (a == "--negatives-per-stage") {
            cfg.negativesPerStage = atoi(next().c_str());
        } else if (a == "--candidates") {
            cfg.candidates = atoi(next().c_str());
        } else if (a == "--hit-rate") {
            cfg.hitRate = atof(next().c_str());
        } else if (a == "--angle-jitter") {
            angleJitter = atof(next().c_str());
        } else if (a == "--part-faces") {
            partFaces = next();
        } else if (a == "--part-share") {
            partShare = atof(next().c_str());
        } else if (a == "--part-windows") {
            partWindows = atoi(next().c_str());
        } else if (a == "--stages") {
            stopAfter = atoi(next().c_str());
        } else if (a == "--face-photos") {
            photoDir = next();
        } else if (a == "--face-photos-stride") {
            photoStride = atoi(next().c_str());
        } else if (a == "--splice") {
            spliceHead = next();
        } else if (a == "--tail") {
            spliceTail = next();
        } else if (a == "--mine-detector") {
            mineOut = next();
        } else if (a == "--tables") {
            mineTables = next();
        } else if (a == "--mine-modes") {
            mineModes = next();
        } else if (a == "--hold-out") {
            holdOut = atoi(next().c_str());
        } else if (a == "--per-face") {
            perFace = atoi(next().c_str());
        } else if (a == "--detector-windows") {
            detectorWindows.push_back(next());
        } else if (a == "--detector-share") {
            detectorShare = atof(next().c_str());
        } else if (a == "--warm-start") {
            warmTable = next();
        } else if (a == "--warm-stages") {
            warmStages = atoi(next().c_str());
        } else if (a == "--yaw-backdrops") {
            yawBackdrops = next();
        } else if (a == "--yaw-backdrop-count") {
            yawBackdropCount = atoi(next().c_str());
        } else if (a == "--yaw-except") {
            yawExcept = next();
        } else if (a == "--yaw-frames") {
            // Both numbers must be read, in order and within 0 to 1; the negated form also refuses
            // NaN.
            if (sscanf(next().c_str(), "%lf,%lf", &yawFrom, &yawTo) != 2 || !(yawFrom >= 0 && yawFrom <= yawTo && yawTo <= 1)) {
                Usage();
                return 2;
            }
        } else {
            Usage();
            return 2;
        }
    }
    // atoi and atof give 0 for text that is no number, which the lower bounds refuse for counts
    // that must be at least 1. The shares are tested as !(in range) so that NaN fails too. The
    // warm-start test demands both options or neither: a table without a stage count, or a count
    // without a table, ends here.
    if (cfg.threads < 1 || cfg.threads > 8 || cfg.candidates < 1 || cfg.maxPositives < 2 || cfg.negativesPerStage < 2 ||
        copies < 1 || cfg.hitRate <= 0 || cfg.hitRate > 1 || !(partShare >= 0 && partShare <= 0.5) || partWindows < 1 ||
        partWindows > 10000 || photoStride < 1 || !train::ValidAngleJitter(angleJitter) || holdOut < 0 || perFace < 1 ||
        perFace > 1000 || !(detectorShare >= 0 && detectorShare <= 0.5) || warmStages < 0 || warmStages > 1000 ||
        (warmStages > 0) != !warmTable.empty() || yawBackdropCount < 1) {
        fprintf(stderr, "pexlin_train: an option is out of range (threads 1 to 8)\n");
        return 2;
    }
    // Mining comes before the table name is looked up because it needs none. Without --negatives
    // it scans the negatives folder under the data folder.
    if (!mineOut.empty()) {
        return MineDetectorMain(mineOut, mineTables, negDir.empty() ? data + "/negatives" : negDir, mineModes, holdOut,
                                mineMirrors, perFace, cfg.threads);
    }
    st::Builtin id = st::Builtin::kFrontal;
    const bool builtin = FindBuiltin(table, &id);
    if (!spliceHead.empty()) {
        std::vector<uint8_t> head, tail;
        st::Table h, t;
        // The order of the tests matters: the bytes must be read before ReadTable looks at them.
        // HEAD may not have more stages than TABLE, since the copy below starts at HEAD's stage
        // count inside TABLE.
        if (!builtin || st::Layout(id).kind != st::Kind::kBase || model.empty() || !train::ReadFileBytes(spliceHead, &head) ||
            !train::ReadFileBytes(spliceTail, &tail) ||
            st::ReadTable(head.data(), head.size(), st::Kind::kBase, &h) != st::Status::kOk ||
            st::ReadTable(tail.data(), tail.size(), st::Kind::kBase, &t) != st::Status::kOk ||
            h.stages.size() > t.stages.size()) {
            fprintf(stderr, "pexlin_train: --splice needs a base table name, readable tables and --model\n");
            return 2;
        }
        // Noted before the insert changes the size. With 5 stages in HEAD and 12 in TABLE, stages
        // 6 to 12 of TABLE are added and the result has 12 again; the rest of the table comes from
        // HEAD.
        const size_t own = h.stages.size();
        h.stages.insert(h.stages.end(), t.stages.begin() + static_cast<std::ptrdiff_t>(own), t.stages.end());
        const std::vector<uint8_t> bytes = st::WriteTable(h, st::Kind::kBase);
        // Checked as the very bytes to be written, so a table that does not fit the named built-in
        // never replaces the model file.
        const st::Status v = st::ValidateBuiltin(bytes.data(), bytes.size(), id);
        if (v != st::Status::kOk || !train::WriteFileAtomic(model, bytes)) {
            fprintf(stderr, "pexlin_train: spliced table not written: %s\n", st::StatusText(v));
            return 1;
        }
        printf("%s: %zu stages of %s, %zu of %s\n", model.c_str(), own, spliceHead.c_str(), h.stages.size() - own,
               spliceTail.c_str());
        return 0;
    }
    if (!mirror.empty()) {
        std::vector<uint8_t> base, out;
        if (!builtin || st::Layout(id).kind != st::Kind::kMirror || model.empty() || !train::ReadFileBytes(mirror, &base)) {
            fprintf(stderr, "pexlin_train: --mirror needs a mirror table name, a readable base and --model\n");
            return 2;
        }
        const st::Status s = st::DeriveMirror(base.data(), base.size(), &out);
        // A failed derivation skips the validation and carries its own status on, so the message
        // names the first thing that went wrong.
        const st::Status v = s == st::Status::kOk ? st::ValidateBuiltin(out.data(), out.size(), id) : s;
        if (v != st::Status::kOk || !train::WriteFileAtomic(model, out)) {
            fprintf(stderr, "pexlin_train: mirror not written: %s\n", st::StatusText(v));
            return 1;
        }
        printf("%s: %zu bytes\n", model.c_str(), out.size());
        return 0;
    }
    // A table name that is not built in has no stage structure of its own, so --features must give
    // one.
    if (work.empty() || (!builtin && features.empty())) {
        Usage();
        return 2;
    }
    if (builtin && st::Layout(id).kind != st::Kind::kBase) {
        fprintf(stderr, "pexlin_train: %s is a mirror; derive it with --mirror\n", table.c_str());
        return 2;
    }
    // The built-in's own pose is the default and --pose overrides it; a free table starts as
    // frontal.
    train::Pose p = builtin ? PoseOf(id) : train::Pose::kFrontal;
    if (!pose.empty() && !train::ParsePose(pose, &p)) {
        fprintf(stderr, "pexlin_train: unknown pose %s\n", pose.c_str());
        return 2;
    }
    // Without --features the name is known to be a built-in by now, so id is valid. With it the
    // given counts replace the structure, even for a built-in name, and the finished table is
    // later checked by the general rules only.
    if (features.empty()) {
        cfg.structure = train::BuiltinStructure(id);
    } else {
        std::vector<int32_t> f;
        for (const char* c = features.c_str(); *c != 0;) {
            char* end = nullptr;
            const long n = strtol(c, &end, 10);
            if (end == c || n < 1 || n > 1000) {
                fprintf(stderr, "pexlin_train: bad --features\n");
                return 2;
            }
            f.push_back(static_cast<int32_t>(n));
            c = *end == ',' ? end + 1 : end;
        }
        cfg.structure = train::FreeStructure(f);
    }
    cfg.workDir = work;
    // The built-in's number goes into the low bits, so the tag depends on which table is trained;
    // a free table gets 0.
    cfg.tag = builtin ? static_cast<int32_t>(0x53500000u | static_cast<uint32_t>(id)) : 0;
    if (negDir.empty()) {
        negDir = data + "/negatives";
    }
    for (const std::string& n : grey_image::ListImages(negDir)) {
        cfg.negatives.push_back(negDir + "/" + n);
    }

    if (!photoDir.empty()) {
        cfg.facePhotos = train::EveryKthImage(photoDir, photoStride);
        printf("%s: %zu face photographs, mined turned away from upright\n", table.c_str(), cfg.facePhotos.size());
    }
    std::vector<train::SourceFace> sources;
    std::string error;
    if (!facesVec.empty()) {
        std::vector<grey_image::Image> faces;
        if (!train::ReadVec(facesVec, 24, 24, &faces)) {
            fprintf(stderr, "pexlin_train: cannot read %s\n", facesVec.c_str());
            return 1;
        }
        for (const grey_image::Image& f : faces) {
            // The same box as LoadSources uses for 24 x 24 faces, but no mirrors are added. A
            // given vec file takes precedence over the pose's own sources, and its faces carry no
            // mask, so --yaw-backdrops leaves them as they are.
            sources.push_back({f, {12.0, 13.5, 17.6, 0.0}});
        }
    } else if (p == train::Pose::kYaw60) {
        std::vector<std::string> people;
        // Does not go through LoadSources, which takes all sixteen people and the default range:
        // here --yaw-except and --yaw-frames apply. The || keeps frames from being loaded when the
        // list of people is refused.
        if (!train::PickUmistPeople("", yawExcept, &people, &error) || !train::LoadYawFrames(data, people, &sources, &error, yawFrom, yawTo)) {
            fprintf(stderr, "pexlin_train: %s\n", error.c_str());
            return 1;
        }
    } else if (!train::LoadSources(data, p, &sources, &error)) {
        fprintf(stderr, "pexlin_train: %s\n", error.c_str());
        return 1;
    }
    if ((!yawBackdrops.empty() || !yawExcept.empty()) && p != train::Pose::kYaw60) {
        fprintf(stderr, "pexlin_train: --yaw-backdrops and --yaw-except are for the yaw table\n");
        return 2;
    }
    // Declared outside the block because po.backdrops points at it until MakePositives has run.
    std::vector<grey_image::Image> backdrops;
    if (!yawBackdrops.empty()) {
        std::vector<std::string> paths;
        for (const std::string& n : grey_image::ListImages(yawBackdrops)) {
            paths.push_back(yawBackdrops + "/" + n);
        }
        // Loads at most --yaw-backdrop-count photographs, spread over the folder, and fewer when
        // some are unreadable; only an empty result is an error.
        backdrops = train::LoadBackdrops(paths, static_cast<size_t>(yawBackdropCount));
        if (backdrops.empty()) {
            fprintf(stderr, "pexlin_train: no photograph in %s\n", yawBackdrops.c_str());
            return 1;
        }
        printf("%s: yaw faces pasted onto %zu photographs of %s\n", table.c_str(), backdrops.size(), yawBackdrops.c_str());
    }
    if (extraFaces) {
        if (p == train::Pose::kYaw60) {
            fprintf(stderr, "pexlin_train: --extra-faces adds frontal faces, not for the yaw table\n");
            return 2;
        }
        // Appended to sources before the turned faces are made, so those draw on the extra faces
        // as well.
        if (!train::LoadExtraFrontal(data, &sources, &error)) {
            fprintf(stderr, "pexlin_train: %s\n", error.c_str());
            return 1;
        }
    }
    if (!partFaces.empty()) {
        std::vector<train::SourceFace> photos;
        if (!train::LoadPointFaces(partFaces, &photos, &error)) {
            fprintf(stderr, "pexlin_train: %s\n", error.c_str());
            return 1;
        }
        // These photographs serve only as a source of negatives and are not added to sources. At
        // the default of 40 windows, each with its mirror, a photograph gives 80.
        train::MakePartNegatives(photos, partWindows, cfg.seed, &cfg.partNegatives);
        cfg.partShare = partShare;
        printf("%s: %zu part windows from %zu photographs, at most %.0f per stage\n", table.c_str(),
               cfg.partNegatives.Size(), photos.size(), partShare * cfg.negativesPerStage);
    }
    if (turnedFaces) {
        // Added to the set that may already hold the part windows, so both kinds share one
        // partShare. The share is set again because either option can be given alone.
        train::MakeTurnedFaces(sources, p, 10000, cfg.seed, &cfg.partNegatives);
        cfg.partShare = partShare;
        printf("%s: %zu part and turned-face windows, at most %.0f per stage\n", table.c_str(), cfg.partNegatives.Size(),
               partShare * cfg.negativesPerStage);
    }
    if (!detectorWindows.empty()) {
        for (const std::string& file : detectorWindows) {
            if (!train::ReadWindows(file, &cfg.detectorNegatives, &error)) {
                fprintf(stderr, "pexlin_train: %s\n", error.c_str());
                return 1;
            }
        }
        cfg.detectorShare = detectorShare;
        printf("%s: %zu detector windows, at most %.0f per stage\n", table.c_str(), cfg.detectorNegatives.Size(),
               detectorShare * cfg.negativesPerStage);
    }
    if (warmStages > 0) {
        std::vector<uint8_t> bytes;
        if (!train::ReadFileBytes(warmTable, &bytes) ||
            st::ReadTable(bytes.data(), bytes.size(), st::Kind::kBase, &cfg.warmStart) != st::Status::kOk) {
            fprintf(stderr, "pexlin_train: cannot read the table %s\n", warmTable.c_str());
            return 1;
        }
        cfg.warmStages = static_cast<size_t>(warmStages);
    }
    train::PositiveOptions po;
    po.pose = p;
    po.copies = copies;
    po.seed = cfg.seed;
    po.angleJitter = angleJitter;
    // Null keeps the yaw faces on their studio backdrop. MakeTurnedFaces above builds its own
    // options without backdrops, so its windows keep theirs either way.
    po.backdrops = backdrops.empty() ? nullptr : &backdrops;
    train::SampleSet positives;
    train::MakePositives(sources, po, &positives);
    // Printed before the samples are moved into the trainer, after which this set's contents can
    // no longer be relied on.
    printf("%s: %zu source faces, %zu positive windows, %zu negative images, %zu stages\n", table.c_str(), sources.size(),
           positives.Size(), cfg.negatives.size(), cfg.structure.features.size());

    mkdir(work.c_str(), 0755);
    train::Trainer trainer(cfg, std::move(positives));
    // Resume comes before the first TrainStage, so that training goes on after the stages in the
    // work folder and the count printed below is theirs.
    if (!trainer.Resume(&error)) {
        fprintf(stderr, "pexlin_train: %s\n", error.c_str());
        return 1;
    }
    printf("resuming after %zu stages\n", trainer.Table().stages.size());
    // Stages can take long, and stdout is buffered when it goes to a file or pipe.
    fflush(stdout);
    // done counts the stages of this run, not of the table: --stages 3 after resuming at 5 stops
    // at 8. With 0 the loop runs until the trainer is done.
    for (int32_t done = 0; !trainer.Done() && (stopAfter == 0 || done < stopAfter); ++done) {
        if (!trainer.TrainStage(&error)) {
            fprintf(stderr, "pexlin_train: %s\n", error.c_str());
            return 1;
        }
    }
    // The model file is written only for a complete table; a run cut short by --stages leaves it
    // untouched. Running again on a finished work folder skips the loop and goes straight to this
    // write.
    if (trainer.Done() && !model.empty()) {
        const std::vector<uint8_t> bytes = st::WriteTable(trainer.Table(), st::Kind::kBase);
        // A built-in trained to its own structure must match that built-in's layout. With
        // --features the structure is free, so the table gets the general check for a base table
        // instead.
        const st::Status v = builtin && features.empty() ? st::ValidateBuiltin(bytes.data(), bytes.size(), id)
                                                         : st::ValidateTable(bytes.data(), bytes.size(), st::Kind::kBase);
        if (v != st::Status::kOk || !train::WriteFileAtomic(model, bytes)) {
            fprintf(stderr, "pexlin_train: table not written: %s\n", st::StatusText(v));
            return 1;
        }
        printf("%s: %zu bytes, complete\n", model.c_str(), bytes.size());
    }
    return 0;
}
