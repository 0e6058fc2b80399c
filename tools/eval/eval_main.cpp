// pexlin_eval: scores face detection over a folder of images against hand-placed points.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "confidence_run.h"
#include "detect_causes.h"
#include "engine_detect.h"
#include "eval_score.h"
#include "grey_image.h"
#include "points_run.h"
#include "points_score.h"
#include "scan_replay.h"
#include "sparse_scan.h"
#include "sparse_tables.h"

namespace {

// Scores face detection over a folder against marked faces, with detections from one of three
// sources: an engine, sparse tables scanned alone, or a file of earlier results. The sources and
// the truth are loaded before the image loop, so a bad input ends the run early. Each image is
// then loaded, optionally turned, detected on, and matched by eval::Score, and its counts go into
// totals printed at the end. With --causes the engine writes its steps into one shared trace,
// which must be read before the next Detect clears it. The points and confidence commands are
// handed over whole.
constexpr int32_t kWorkingSize = 600; // the plug-in's still path: size 30

// Goes to stderr so that results on stdout stay clean to pipe; each caller returns 2 right after
// it.
void Usage() {
    fprintf(stderr,
            "usage: pexlin_eval points --images DIR --truth FILE [--boxes truth|detector] [--sparse TABLE]\n"
            "       pexlin_eval confidence --images DIR --truth FILE --sparse TABLE [--rotate DEG]\n"
            "       pexlin_eval detect --images DIR [--truth FILE] [--out DETECTIONS] [--tracker] [--tables DIR] [--mode N]\n"
            "                          [--detections FILE] [--causes]\n"
            "                          [--sparse TABLE ... [--stages N] [--min-neighbours N (0: raw hits)]]\n"
            "--tables: the still-image detector's ten tables as DIR/<name>.bin (default models).\n"
            "--mode: its orientation mode, 2 to 9 (default 8, the plug-in's: all four quarter turns; 3: upright only).\n"
            "--sparse scans with sparse tables alone instead; --sparse may be repeated: the hits of all tables are grouped together.\n"
            "--rotate DEG turns every image and its points counter-clockwise first.\n"
            "--causes prints why each marked face was missed, and the totals per cause (the still-image detector);\n"
            "         for faces a sparse table passes, where the detection lost them (no hit on the scan's grid, single\n"
            "         hits, a group the output step left out, Haar verification with its table and stage, the final pass).\n"
            "--detections scores another detector's output (lines \"image x y w h score\", as --out writes) instead.\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "points") == 0) {
        return eval::RunPoints(argc, argv);
    }
    if (argc >= 2 && strcmp(argv[1], "confidence") == 0) {
        return eval::RunConfidence(argc, argv);
    }
    if (argc < 2 || strcmp(argv[1], "detect") != 0) {
        Usage();
        return 2;
    }
    std::string images, truthPath, outPath, detectionsPath, tableDir = "models";
    std::vector<std::string> sparse;
    bool tracker = false, causes = false;
    double rotate = 0;
    int32_t mode = 8;
    eval::ScanOptions scan;
    // Starts at 2 because argv[1] is the command. The two flags without a value are handled first
    // and continue, so that everything below may take the next argument as its value.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--tracker") {
            tracker = true;
            continue;
        }
        if (a == "--causes") {
            causes = true;
            continue;
        }
        // Reached by an option whose value is absent, and also by an unknown word at the end of
        // the line.
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        // The increment steps over the value, so a value that itself begins with dashes is still
        // taken as a value.
        const std::string v = argv[++i];
        if (a == "--images") {
            images = v;
        } else if (a == "--truth") {
            truthPath = v;
        } else if (a == "--out") {
            outPath = v;
        } else if (a == "--detections") {
            detectionsPath = v;
        } else if (a == "--sparse") {
            sparse.push_back(v);
        } else if (a == "--tables") {
            tableDir = v;
        } else if (a == "--mode") {
            // atoi gives 0 for text that is not a number, so the range check below turns that away
            // too.
            mode = atoi(v.c_str());
            if (mode < 2 || mode > 9) {
                Usage();
                return 2;
            }
        } else if (a == "--stages") {
            scan.stages = atoi(v.c_str());
        } else if (a == "--rotate") {
            rotate = atof(v.c_str());
        } else if (a == "--min-neighbours") {
            scan.minNeighbours = atoi(v.c_str());
        } else {
            Usage();
            return 2;
        }
    }
    if (images.empty()) {
        Usage();
        return 2;
    }
    // Sized up front so that tables[t] belongs to sparse[t]. From here on an empty vector means
    // that no sparse scan was asked for, and this is what lets an engine be made below.
    std::vector<sparse_tables::Table> tables(sparse.size());
    for (size_t t = 0; t < sparse.size(); ++t) {
        std::string bytes;
        if (!eval::ReadText(sparse[t], &bytes)) {
            fprintf(stderr, "pexlin_eval: cannot read %s\n", sparse[t].c_str());
            return 1;
        }
        const sparse_tables::Status s = sparse_tables::ReadTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                                 sparse_tables::Kind::kBase, &tables[t]);
        if (s != sparse_tables::Status::kOk) {
            fprintf(stderr, "pexlin_eval: %s: %s\n", sparse[t].c_str(), sparse_tables::StatusText(s));
            return 1;
        }
    }
    std::map<std::string, std::vector<eval::Detection>> given;
    if (!detectionsPath.empty()) {
        std::string text;
        int32_t bad = 0;
        if (!eval::ReadText(detectionsPath, &text) || !eval::ParseDetections(text, &given, &bad)) {
            fprintf(stderr, "pexlin_eval: cannot read %s (line %d)\n", detectionsPath.c_str(), bad);
            return 1;
        }
        // The boxes in the file have fixed coordinates in the unturned images, so a rotation would
        // leave them in the wrong place, and the other two options name a different source of
        // detections.
        if (!tables.empty() || tracker || rotate != 0) {
            fprintf(stderr, "pexlin_eval: --detections scores a file alone (no --sparse, --tracker or --rotate)\n");
            return 2;
        }
    }
    std::unique_ptr<eval::EngineDetector> engine;
    // The engine stays null when sparse tables or a detections file supply the boxes, and the
    // later code tests that pointer to tell the sources apart. --sparse therefore takes precedence
    // over --tracker.
    if (tables.empty() && detectionsPath.empty()) {
        std::string error;
        engine = tracker ? eval::MakeTrackerDetector() : eval::MakeStillDetector(tableDir, mode, &error);
        if (!engine) {
            fprintf(stderr, "pexlin_eval: %s\n", error.c_str());
            return 1;
        }
    }
    eval::CauseTables causeTables;
    if (causes) {
        std::string error;
        // The order matters: the tables are loaded only when the options fit together. A wrong
        // combination leaves error empty, and the message then ends without a reason.
        if (!engine || tracker || rotate != 0 || !causeTables.Load(tableDir, &error)) {
            fprintf(stderr, "pexlin_eval: --causes needs the still-image detector%s%s\n", error.empty() ? "" : ": ",
                    error.c_str());
            return 2;
        }
    }
    int32_t causeTotals[eval::kMissCauseCount] = {};
    int32_t lostTotals[eval::kLostStepCount] = {};
    int32_t verifyTotals[2][2] = {}; // [on a marked face][confirmed]
    int32_t notTried[4] = {};
    // The key is the text printed in the summary, so faces with the same table and the same
    // outcome fall together.
    std::map<std::string, int32_t> rejectedAt;  // "table stage N" -> faces
    std::map<int32_t, int32_t> singletonHits;    // hits per face -> faces
    eval::DetectTrace trace;
    if (causes && engine) {
        // The engine goes on writing through this pointer, so trace has to live until the last
        // Detect.
        engine->Observe(&trace);
    }
    // One row per table index and one column per stage. Stages are clamped to 63 when counted, so
    // the last column holds 63 and above; a table index must stay below 5. The first array counts
    // faces that no table passed, the second those lost although a table passes.
    std::vector<std::vector<int32_t>> stageTotals(5, std::vector<int32_t>(64, 0));
    std::vector<std::vector<int32_t>> stageTotalsScan(5, std::vector<int32_t>(64, 0));
    std::map<std::string, std::vector<eval::Face>> truth;
    // Without --truth the map stays empty, so every image counts as free of faces and every
    // detection on it as false.
    if (!truthPath.empty()) {
        std::string text;
        int32_t bad = 0;
        if (!eval::ReadText(truthPath, &text) || !eval::ParseFacesOfEitherKind(text, &truth, &bad)) {
            fprintf(stderr, "pexlin_eval: cannot read %s (line %d)\n", truthPath.c_str(), bad);
            return 1;
        }
    }
    const std::vector<std::string> names = grey_image::ListImages(images);
    if (names.empty()) {
        fprintf(stderr, "pexlin_eval: no images in %s\n", images.c_str());
        return 1;
    }
    // Collects the output text of the whole run; the file is opened only after the last image.
    std::string out;
    std::vector<double> ms;
    int32_t faces = 0, found = 0, falses = 0, falseOnEmpty = 0, unread = 0;
    // The still-image scan's own limits: faces it never looks at, whatever its tables.
    const bool stillScan = engine && !tracker && rotate == 0;
    // Faces some scanned window could match, and those of them that were found. The second can be
    // lower than found, since a face outside the scan's reach may still get a match.
    int32_t reachable = 0, foundInReach = 0;
    for (const std::string& name : names) {
        grey_image::Image img;
        if (!grey_image::Load(images + "/" + name, &img)) {
            fprintf(stderr, "pexlin_eval: cannot read %s\n", name.c_str());
            // An unreadable image enters neither the totals nor the timing, but it makes the exit
            // status 1.
            ++unread;
            continue;
        }
        grey_image::Turn turn;
        if (rotate != 0) {
            // The turned image replaces the original, so detection and scoring both work in turned
            // coordinates; turn is kept to move the marked points the same way further down.
            img = grey_image::Rotate(img, rotate, &turn);
        }
        grey_image::Chroma chroma;
        // The chroma is read from the file and so fits only the unturned image. When it cannot be
        // loaded, the engine gets null and works with neutral colour.
        const bool colour = engine && rotate == 0 && grey_image::LoadChroma(images + "/" + name, &chroma);
        // The clock starts after loading and turning and stops after grouping, so the median
        // covers detection alone and not decoding or scoring.
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<eval::Detection> dets;
        if (!detectionsPath.empty()) {
            const auto d = given.find(name);
            // A detector that found nothing still has to list the image name. An absent name
            // therefore counts as unread, while the image is scored with no detections and its
            // marked faces count as missed.
            if (d == given.end()) {
                fprintf(stderr, "pexlin_eval: %s has no line for %s\n", detectionsPath.c_str(), name.c_str());
                ++unread;
            } else {
                dets = d->second;
            }
        }
        if (engine) {
            std::string error;
            // A refusal is reported and the image still goes on to scoring, so its marked faces
            // stay in the total.
            if (!engine->Detect(img, colour ? &chroma : nullptr, &dets, &error)) {
                fprintf(stderr, "pexlin_eval: %s: %s\n", name.c_str(), error.c_str());
            }
        }
        for (const sparse_tables::Table& table : tables) {
            const std::vector<eval::Detection> hits = eval::SparseHits(table, img, scan);
            // The hits of all tables are pooled before grouping, so hits from different tables can
            // support the same face.
            dets.insert(dets.end(), hits.begin(), hits.end());
        }
        // Engine results never pass through here, because an engine exists only when tables is
        // empty. With 0 neighbours the raw hits are scored as they are.
        if (!tables.empty() && scan.minNeighbours > 0) {
            dets = eval::GroupHits(dets, scan.minNeighbours);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        out += eval::FormatDetections(name, dets);
        const auto it = truth.find(name);
        // A copy, so the points can be turned without changing the truth map.
        std::vector<eval::Face> here = it != truth.end() ? it->second : std::vector<eval::Face>();
        if (rotate != 0) {
            for (eval::Face& f : here) {
                for (eval::Point& p : f.p) {
                    turn.MapPoint(p.x, p.y, &p.x, &p.y);
                }
            }
        }
        const eval::ImageScore s = eval::Score(here, dets);
        faces += s.faces;
        found += s.found;
        falses += s.falseDetections;
        if (s.faces == 0) {
            falseOnEmpty += s.falseDetections;
        }
        // reach has one entry per face of here, in the same order, and is worked out from the
        // image size and the points, not from the pixels.
        if (stillScan) {
            const std::vector<bool> reach = eval::ReplayScan(here, img.width, img.height, kWorkingSize).reachable;
            std::vector<bool> matched(here.size(), false);
            // Score answers per detection; this turns the answer round into one flag per face.
            for (int32_t f : s.faceOf) {
                if (f >= 0) {
                    matched[static_cast<size_t>(f)] = true;
                }
            }
            for (size_t j = 0; j < here.size(); ++j) {
                reachable += reach[j] ? 1 : 0;
                // && binds tighter than ?:, so a face adds 1 only when it is both reachable and
                // matched.
                foundInReach += reach[j] && matched[j] ? 1 : 0;
            }
            if (causes) {
                // The listed faces: those verification saw counted by whether they match a marked face,
                // those off the marked faces printed with how they entered the list.
                for (const eval::TraceFace& f : trace.faces) {
                    bool onFace = false;
                    for (const eval::Face& face : here) {
                        eval::Detection d;
                        d.box = f.box;
                        // Asks only whether the box could match a face. The one-to-one assignment
                        // of Score plays no part, so several listed boxes may lie on the same
                        // face.
                        onFace = onFace || eval::MayMatch(d, face);
                    }
                    // verified is negative when verification did not look at the box, otherwise 0
                    // for rejected or 1 for confirmed, which serves directly as the second index.
                    if (f.verified >= 0) {
                        ++verifyTotals[onFace ? 1 : 0][f.verified];
                    }
                    if (!onFace) {
                        // takenVerified is tested first, so a box taken on its number of hits is
                        // named so whatever verified holds.
                        const char* how = f.takenVerified ? "three or more hits"
                                          : f.verified == 1 ? "confirmed"
                                          : f.verified == 0 ? "rejected"
                                                            : "not verified";
                        printf("listed off the faces %s: slot %d side %.0f code %d, %s\n", name.c_str(), f.slot, f.box.w,
                               f.code, how);
                    }
                }
                for (size_t i = 0; i < dets.size(); ++i) {
                    // This includes a second detection on a face that another detection has
                    // already taken.
                    if (s.faceOf[i] < 0) {
                        printf("false %s: side %.0f at %.0f %.0f, result code %d\n", name.c_str(), dets[i].box.w,
                               dets[i].box.x, dets[i].box.y, dets[i].code);
                    }
                }
                std::vector<int32_t> missOf;
                // missOf gives for each face its index in misses, or a negative number when there
                // is no miss to explain.
                const std::vector<eval::Miss> misses =
                    eval::ExplainMisses(img, here, dets, s.faceOf, reach, causeTables, kWorkingSize, &missOf);
                for (size_t j = 0; j < here.size(); ++j) {
                    if (missOf[j] < 0) {
                        continue;
                    }
                    const eval::Miss& m = misses[static_cast<size_t>(missOf[j])];
                    ++causeTotals[static_cast<int>(m.cause)];
                    // A rejection without a known table falls through to the plain line at the
                    // end, since there is no name or stage to print.
                    if (m.cause == eval::MissCause::kSparseRejected && m.table >= 0) {
                        printf("miss %s face %zu: %s (best %s, stage %d)\n", name.c_str(), j, eval::MissCauseName(m.cause),
                               causeTables.names[static_cast<size_t>(m.table)].c_str(), m.stage);
                        ++stageTotals[static_cast<size_t>(m.table)][static_cast<size_t>(std::min(m.stage, 63))];
                    } else if (m.cause == eval::MissCause::kGroupOrVerify) {
                        // Works from the trace of this image, which is still intact because the
                        // next Detect comes only with the next image.
                        const eval::Lost lost = eval::ExplainLost(here[j], trace, causeTables);
                        ++lostTotals[static_cast<int>(lost.step)];
                        std::string detail;
                        if (lost.step == eval::LostStep::kVerifyRejected) {
                            // With 3 passing windows the key is the table name and "windows pass
                            // but no two pair"; with none passing and stage 7 it is the table name
                            // and "stage 7".
                            const std::string key = causeTables.haarNames[static_cast<size_t>(lost.table)] +
                                                    (lost.passed > 0 ? std::string(", windows pass but no two pair")
                                                                     : " stage " + std::to_string(lost.stage));
                            ++rejectedAt[key];
                            detail = " (" + causeTables.haarNames[static_cast<size_t>(lost.table)] + ", orientation " +
                                     std::to_string(lost.orientation) + ": " + std::to_string(lost.passed) + " of " +
                                     std::to_string(lost.windows) + " windows pass; the deepest rejected one at stage " +
                                     std::to_string(lost.stage) + ", sum " + std::to_string(lost.sum) + " against " +
                                     std::to_string(lost.threshold) + ")";
                        } else if (lost.step == eval::LostStep::kScanRejects || lost.step == eval::LostStep::kNotTried) {
                            // Without a furthest table there is no detail and no entry in notTried
                            // or stageTotalsScan, so their sums can be lower than the matching
                            // lostTotals.
                            if (lost.scanTable >= 0) {
                                char b[256];
                                snprintf(b, sizeof(b),
                                         " (furthest %s, stage %d, window side %.0f; %d windows pass: %d on follow-up "
                                         "scales, %d outside the band of full scales, %d on the %d full-scale grid windows)",
                                         causeTables.names[static_cast<size_t>(lost.scanTable)].c_str(), lost.scanStage,
                                         lost.scanSide, lost.passes, lost.followUpPasses, lost.outsideBandPasses,
                                         lost.gridPasses, lost.gridWindows);
                                detail = b;
                                if (lost.step == eval::LostStep::kNotTried) {
                                    // NotTriedWhy has to stay within 0 to 3, the size of notTried
                                    // and of the loop that prints it.
                                    ++notTried[eval::NotTriedWhy(lost)];
                                }
                                if (lost.step == eval::LostStep::kScanRejects) {
                                    ++stageTotalsScan[static_cast<size_t>(lost.scanTable)]
                                                     [static_cast<size_t>(std::min(lost.scanStage, 63))];
                                }
                            }
                        } else if (lost.step == eval::LostStep::kSingletons) {
                            ++singletonHits[lost.hits];
                            detail = " (" + std::to_string(lost.hits) + " hits:";
                            for (const eval::TraceHit& hit : lost.hitList) {
                                char b[96];
                                snprintf(b, sizeof(b), " side %.0f pose %d orientation %d conf %d,", hit.box.w,
                                         eval::PoseOfCode(hit.code), eval::OrientationOfCode(hit.code), hit.confidence);
                                detail += b;
                            }
                            // Each hit ends in a comma, and the last one is overwritten by the
                            // closing bracket; with an empty hit list the colon is overwritten
                            // instead.
                            detail.back() = ')';
                        }
                        printf("miss %s face %zu: %s: %s%s\n", name.c_str(), j, eval::MissCauseName(m.cause),
                               eval::LostStepName(lost.step), detail.c_str());
                    } else {
                        printf("miss %s face %zu: %s\n", name.c_str(), j, eval::MissCauseName(m.cause));
                    }
                }
            }
        }
    }
    if (!outPath.empty()) {
        // Binary mode keeps the line ends as a bare newline on Windows too.
        std::ofstream f(outPath, std::ios::binary | std::ios::trunc);
        f << out;
        if (!f) {
            fprintf(stderr, "pexlin_eval: cannot write %s\n", outPath.c_str());
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    // An even count takes the mean of the middle two: for 1, 2, 4 and 9 ms that is ms[1] and
    // ms[2], giving 3. With every image unread the list is empty and the median is 0.
    const double median = ms.empty() ? 0 : (ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2);
    // Times are left out for a detections file, where the clock saw only a map lookup.
    if (detectionsPath.empty()) {
        printf("images %zu, faces %d, found %d (%.1f %%), false detections %d (%d on face-free images), median %.1f ms per image\n",
               ms.size(), faces, found, faces > 0 ? 100.0 * found / faces : 0.0, falses, falseOnEmpty, median);
    } else {
        printf("images %zu, faces %d, found %d (%.1f %%), false detections %d (%d on face-free images)\n", ms.size(),
               faces, found, faces > 0 ? 100.0 * found / faces : 0.0, falses, falseOnEmpty);
    }
    if (stillScan && faces > 0) {
        printf("some scanned window would match (ladder, grid, band, column cap, probes, 0.4 rule): %d (%.1f %%), of "
               "them found %d\n",
               reachable,
               100.0 * reachable / faces, foundInReach);
    }
    if (causes) {
        printf("missed faces by cause:\n");
        // The counter is cast to the enumeration, so its values must run from 0 without gaps.
        // Causes with no faces are printed as well.
        for (int c = 0; c < eval::kMissCauseCount; ++c) {
            printf("  %3d  %s\n", causeTotals[c], eval::MissCauseName(static_cast<eval::MissCause>(c)));
        }
        printf("two-hit faces verified: on a marked face %d confirmed, %d rejected; elsewhere %d confirmed, %d rejected\n",
               verifyTotals[1][1], verifyTotals[1][0], verifyTotals[0][1], verifyTotals[0][0]);
        printf("where the faces a sparse table passed were lost:\n");
        for (int c = 0; c < eval::kLostStepCount; ++c) {
            printf("  %3d  %s\n", lostTotals[c], eval::LostStepName(static_cast<eval::LostStep>(c)));
        }
        for (int w = 0; w < 4; ++w) {
            if (notTried[w] > 0) {
                printf("  no hit, though a table passes: %s: %d\n", eval::NotTriedName(w), notTried[w]);
            }
        }
        // The keys sort as text, so for one table "stage 10" comes before "stage 2"; the singleton
        // counts below sort as numbers.
        for (const auto& r : rejectedAt) {
            printf("  rejected by %s: %d\n", r.first.c_str(), r.second);
        }
        for (const auto& h : singletonHits) {
            printf("  singletons with %d matching hits: %d faces\n", h.first, h.second);
        }
        // Stages without faces are skipped and a table without faces prints no line. Counts of 3
        // at stage 5 and 1 at stage 9 give " stage 5: 3, stage 9: 1" once the last comma is
        // dropped.
        for (size_t t = 0; t < stageTotalsScan.size(); ++t) {
            std::string line;
            for (size_t st = 0; st < stageTotalsScan[t].size(); ++st) {
                if (stageTotalsScan[t][st] > 0) {
                    line += " stage " + std::to_string(st) + ": " + std::to_string(stageTotalsScan[t][st]) + ",";
                }
            }
            if (!line.empty()) {
                line.pop_back();
                printf("  scan's own windows rejected, furthest %s:%s\n", causeTables.names[t].c_str(), line.c_str());
            }
        }
        // The same layout for the faces that were rejected by the sparse tables themselves.
        for (size_t t = 0; t < stageTotals.size(); ++t) {
            std::string line;
            for (size_t st = 0; st < stageTotals[t].size(); ++st) {
                if (stageTotals[t][st] > 0) {
                    line += " stage " + std::to_string(st) + ": " + std::to_string(stageTotals[t][st]) + ",";
                }
            }
            if (!line.empty()) {
                line.pop_back();
                printf("  furthest table %s:%s\n", causeTables.names[t].c_str(), line.c_str());
            }
        }
    }
    return unread > 0 ? 1 : 0;
}
