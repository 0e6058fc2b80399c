// pexlin_outline_eval TABLES MODEL IMAGES POINTS29 [VALIDATION_COUNT [hand|keypoints [select|single|three]]]
//
// Runs the five outline stages with the given built-in tables and LUT block on the held-out HELEN
// images (the last VALIDATION_COUNT names in sorted order, 48 unless given) and reports the error of
// the points with a hand-placed counterpart as a fraction of the inter-pupil distance: the starting
// shape, the outline after the global and eye stages, and after the mouth stage.
//   hand (default): the global shape is placed from the hand pupils and mouth corners and searched
//     over the pyramid as the global stage does, on the whole grey image.
//   keypoints: as the integrator runs it: the work image from KST_RotResize of the face box (the
//     box the feature-point evaluation takes from the hand pupils and mouth), the global stage
//     seeded from the 16 feature points (mode 1), every stage through its public call, the mouth
//     stage mapping back to image pixels.
// The last argument can force the mouth stage's path (its selection cascade choosing by default).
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

#include "grey_image.h"
#include "kst.h"
#include "kst_model.h"
#include "kst_stage_search.h"
#include "outline_model.h"
#include "shape_train.h"

namespace {

using outline_train::Shape;

// Reads the whole file as raw bytes; binary mode and the stream-buffer iterators keep whitespace
// and line ends. A file that cannot be opened gives an empty vector and no error here, so the
// checks on blob and model in main have to catch it.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Outline points (group mean) and their hand point (points29 order).
struct Check {
    // Doubles as the report row: checks with the same name pool their errors in one median.
    const char* name;
    // Outline indices averaged into one position; a single index stands for itself.
    std::vector<int> points;
    // Pair index, so its coordinates lie at floats 2 * hand and 2 * hand + 1.
    int hand;
};
const std::vector<Check>& Checks() {
    // Built on the first call and shared by later ones, since Score walks the list twice per image
    // or more. The pupils have no outline point of their own: the mean of a 12-point eye ring
    // stands in for each.
    static const std::vector<Check> checks = {
        {"eye corners", {39}, 8}, {"eye corners", {57}, 9}, {"eye corners", {45}, 10}, {"eye corners", {51}, 11},
        {"pupils", {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}, 16},
        {"pupils", {51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62}, 17},
        {"mouth corners", {75}, 22}, {"mouth corners", {81}, 23},
        {"brow ends", {19}, 0}, {"brow ends", {34}, 1}, {"brow ends", {24}, 2}, {"brow ends", {29}, 3},
        {"nose base", {68, 69}, 21}, {"chin", {9}, 28},
        {"lip top (78)", {78}, 24}, {"lip inner top (89)", {89}, 25}, {"lip inner bottom (93)", {93}, 26},
        {"lip bottom (84)", {84}, 27},
    };
    return checks;
}

// Per check group and overall (per image mean) errors of one outline.
void Score(const Shape& outline, const std::vector<float>& hand, std::map<std::string, std::vector<double>>* errs) {
    // Floats 32 to 35 are hand points 16 and 17, the pupils. They must not coincide, because each
    // error is divided by this distance.
    const double ipd = hypot(hand[32] - hand[34], hand[33] - hand[35]);
    // Each check weighs the same in the image mean, so the four eye corners together count four
    // times as much as the chin.
    double sum = 0;
    for (const Check& c : Checks()) {
        double x = 0, y = 0;
        for (int i : c.points) {
            x += outline[2 * static_cast<size_t>(i)];
            y += outline[2 * static_cast<size_t>(i) + 1];
        }
        x /= static_cast<double>(c.points.size());
        y /= static_cast<double>(c.points.size());
        // Scale-free error: a mean at (103, 204) against a hand point at (100, 200) with pupils 50
        // apart gives 5 / 50 = 0.1.
        const double e = hypot(x - hand[2 * static_cast<size_t>(c.hand)], y - hand[2 * static_cast<size_t>(c.hand) + 1]) / ipd;
        (*errs)[c.name].push_back(e);
        sum += e;
    }
    (*errs)["all (per-image mean)"].push_back(sum / static_cast<double>(Checks().size()));
}

// Takes its list by value because sorting reorders it; the caller's errors stay in image order.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // An even count averages the two middle values: {1, 2, 3, 10} gives 2.5. An empty list gives 0
    // instead of indexing past the end.
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// The global stage's pyramid search from an initial shape (its points in work pixels).
void GlobalSearch(kst::KstStage* s, Shape* outline) {
    using namespace kst;
    const KST_CONFIG& c = *s->configs[0];
    // Two of the stage's scratch shapes: `current` carries the outline in work pixels from level
    // to level, `framed` holds it in the frame of the level being searched.
    Shape2D* current = s->shapes[0];
    Shape2D* framed = s->shapes[1];
    for (int32_t i = 0; i < 95; ++i) SetPoint(current, i, (*outline)[2 * static_cast<size_t>(i)], (*outline)[2 * static_cast<size_t>(i) + 1]);
    // Goes down from startLevel to endLevel inclusive, each level starting from the outline the
    // one before left in `current`. The test against 0 keeps a negative endLevel from indexing
    // before the level arrays.
    for (int32_t l = c.startLevel; l >= c.endLevel && l >= 0; --l) {
        Affine4Param t;
        // Fits the outline to this level's mean shape. The same t then warps the image and carries
        // the found points back, so all three steps must stay within one level.
        ShapeAffine(current, s->meanSets[0]->shapes[l], nullptr, nullptr, framed, &t);
        WarpLevel(s->searchImage, t, s->levels[l]);
        for (int32_t k = 0; k < 95; ++k) {
            const LutListRT* list = s->lists[l][k];
            // A point that is masked off or has no classifier keeps its aligned position, and
            // still takes part in the model update below.
            if (c.globalMask[l][k] == 0 || list == nullptr) continue;
            const uint8_t R = c.searchRadius;
            // Half-width of the search window by point group. With R = 20 it is 15 for points 0 to
            // 18, 10 for 19 to 38, a fixed 6 for 39 to 74 and 20 from 75 on.
            const int32_t r = k <= 18 ? (3 * R) >> 2 : k <= 38 ? R >> 1 : k <= 74 ? 6 : R;
            // The window centre is fixed before the scan, so moving the point during the scan does
            // not shift the window.
            const int32_t cx = TruncInt(static_cast<double>(PointX(framed, k)) + 0.5);
            const int32_t cy = TruncInt(static_cast<double>(PointY(framed, k)) + 0.5);
            // The bounds are for the patch's top-left corner, 4 pixels before the point: cx = 100
            // and r = 6 scan corners 90 to 102, that is points 94 to 106. The limit width - 9
            // keeps x + 8 at or below width - 1, the last column of the sum image. A window wholly
            // outside gives x0 > x1, and the point stays put.
            const int32_t x0 = std::max(cx - r - 4, 0), x1 = std::min(cx + r - 4, s->levels[l].sum->width - 9);
            const int32_t y0 = std::max(cy - r - 4, 0), y1 = std::min(cy + r - 4, s->levels[l].sum->height - 9);
            // Starting at 0 means a point moves only for a positive score; with none it keeps its
            // aligned place. The strict comparison lets the first of equal scores win, in row
            // order.
            int32_t best = 0;
            for (int32_t y = y0; y <= y1; ++y) {
                for (int32_t x = x0; x <= x1; ++x) {
                    const int32_t score = RunLutListRT(list, s->levels[l].sum, s->levels[l].squares, x, y, 8, 8);
                    if (score > best) {
                        best = score;
                        // Adds the patch offset of 4 back, turning the corner into the point
                        // position.
                        SetPoint(framed, k, static_cast<float>(x + 4), static_cast<float>(y + 4));
                    }
                }
            }
        }
        // Has to come before the model update, which works on `current`; the hits found at this
        // level are in `framed` until then.
        ShapeAffineBack(framed, current, &t);
        if (c.useShapeModel != 0) ASMUpdate(s->models[0], current, nullptr, nullptr, c.shapeModes, 1.0f);
    }
    // Leaves whole pixel values, so the integer casts in main drop no fraction.
    for (int32_t i = 0; i < 95; ++i) {
        (*outline)[2 * static_cast<size_t>(i)] = static_cast<float>(RoundPoint(PointX(current, i)));
        (*outline)[2 * static_cast<size_t>(i) + 1] = static_cast<float>(RoundPoint(PointY(current, i)));
    }
}

}  // namespace

// Exit status 2 means bad arguments and 1 an input or a stage that could not be set up. An image
// whose search returns an error is counted and skipped, and the run still ends with 0.
int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s TABLES MODEL IMAGES POINTS29 [VALIDATION_COUNT]\n", argv[0]);
        return 2;
    }
    // Both buffers live until main returns, as each stage created in the image loop is given the
    // model bytes and the table views.
    const std::vector<uint8_t> blob = ReadAll(argv[1]), model = ReadAll(argv[2]);
    // The same blob is read twice: `views` feeds the runtime stages, `tables` supplies the mean
    // shape used for hand seeding.
    kst::KstTables views{};
    outline_model::Tables tables;
    if (kst::ParseTables(blob.data(), blob.size(), &views) != kst::TablesStatus::kOk ||
        outline_model::ReadTables(blob.data(), blob.size(), &tables) != outline_model::Status::kOk ||
        model.size() != kst::format::kModelDataBytes) {
        fprintf(stderr, "tables or model do not validate\n");
        return 1;
    }
    std::map<std::string, std::vector<float>> hand;
    std::vector<std::string> names;
    std::ifstream in(argv[4]);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name;
        // Skips blank lines, which hold no name.
        if (!(f >> name)) continue;
        // 29 points as x, y pairs; values missing at the end of a line stay 0.
        std::vector<float> p(58);
        for (float& v : p) f >> v;
        hand[name] = p;
        names.push_back(name);
    }
    const size_t held = argc > 5 ? static_cast<size_t>(strtoul(argv[5], nullptr, 10)) : 48u;
    const std::vector<std::string> validation = outline_train::LastSorted(names, held);
    const Shape& mean = tables.shapes[kst::format::kShapeGlobal].mean;
    // Anchor points of the mean: the pupils (eye ring means) and the mouth corners.
    auto anchorsOf = [](const Shape& s) {
        Shape out;
        // First indices of the two 12-point eye rings, 39 to 50 and 51 to 62. The output order,
        // ring, ring, point 75, point 81, must match that of `target` below, since the fit pairs
        // them by position.
        for (int first : {39, 51}) {
            double x = 0, y = 0;
            for (int i = first; i < first + 12; ++i) {
                x += s[2 * static_cast<size_t>(i)];
                y += s[2 * static_cast<size_t>(i) + 1];
            }
            out.push_back(static_cast<float>(x / 12));
            out.push_back(static_cast<float>(y / 12));
        }
        for (int i : {75, 81}) {
            out.push_back(s[2 * static_cast<size_t>(i)]);
            out.push_back(s[2 * static_cast<size_t>(i) + 1]);
        }
        return out;
    };
    const std::string seeding = argc > 6 ? argv[6] : "hand";
    if (seeding != "hand" && seeding != "keypoints") {
        fprintf(stderr, "seeding is hand or keypoints\n");
        return 2;
    }
    const std::string path = argc > 7 ? argv[7] : "select";
    if (path != "select" && path != "single" && path != "three") {
        fprintf(stderr, "mouth path is select, single or three\n");
        return 2;
    }
    // seedErrs is filled in hand mode only; the report prints a dash for it otherwise.
    std::map<std::string, std::vector<double>> seedErrs, eyeErrs, fitErrs;
    size_t failed = 0;
    for (const std::string& name : validation) {
        grey_image::Image img;
        if (!grey_image::Load(std::string(argv[3]) + "/" + name, &img)) {
            fprintf(stderr, "cannot read %s\n", name.c_str());
            return 1;
        }
        const std::vector<float>& h = hand[name];
        KST_POINT points[95];
        // Hand mode searches the image's own pixels through this view, without a copy; keypoints
        // mode repoints it at workBytes.
        KST_IMAGE work = {0x701, img.pixels.data(), img.width, img.height, img.width};
        KST_RECT box = {0, 0, img.width, img.height};
        // Identity mapping: in hand mode the work image is the image itself, and these defaults go
        // to the mouth stage as they are. In keypoints mode KST_RotResize is given box, rotation
        // and crop to fill.
        KST_ROTATION rotation = {{1, 0, 0, 0, 1, 0}};
        KST_CROP crop = {0, 0, img.width, img.width};
        // Declared outside the branch because work.data points into workBytes while the eye and
        // mouth stages run.
        std::vector<uint8_t> workBytes, chroma;
        int32_t res = KST_OK;
        if (seeding == "hand") {
            // Hand points 16, 17, 22 and 23: the pupils, then the mouth corners, in the order
            // anchorsOf returns them.
            const Shape target = {h[32], h[33], h[34], h[35], h[44], h[45], h[46], h[47]};
            double t[4];
            outline_train::FitSimilarity(anchorsOf(mean), target, t);
            Shape outline(190);
            for (size_t i = 0; i < 95; ++i) {
                // t holds a scaled rotation (t[0], t[1]) and a shift (t[2], t[3]): with t = {2, 0,
                // 10, 5} the point (3, 4) goes to (16, 13).
                const double x = mean[2 * i], y = mean[2 * i + 1];
                outline[2 * i] = static_cast<float>(t[0] * x - t[1] * y + t[2]);
                outline[2 * i + 1] = static_cast<float>(t[1] * x + t[0] * y + t[3]);
            }
            // Scored before the search, which overwrites the outline.
            Score(outline, h, &seedErrs);
            kst::KstStage* global = kst::CreateStage(kst::kStageGlobal, nullptr, model.data(), model.size(), &views);
            if (global == nullptr || kst::BeginSearch(global, nullptr, &work) != KST_OK) {
                fprintf(stderr, "global stage failed\n");
                return 1;
            }
            GlobalSearch(global, &outline);
            kst::EndSearch(global, nullptr);
            kst::ReleaseStage(&global, nullptr);
            for (size_t i = 0; i < 95; ++i) {
                points[i] = {static_cast<int32_t>(outline[2 * i]), static_cast<int32_t>(outline[2 * i + 1])};
            }
        } else {
            // The face box of the feature-point evaluation, on an I420 frame of the grey image.
            const double ey = 0.5 * (h[33] + h[35]);
            const double mx = 0.5 * (h[44] + h[46]), my = 0.5 * (h[45] + h[47]);
            // Pupils at (100, 100) and (150, 100) with mouth corners at (105, 160) and (145, 160)
            // give side 110 and centre (125, 130), so the box runs from (70, 75) to (180, 185).
            const double side = 2.2 * hypot(h[34] - h[32], h[35] - h[33]);
            const double cx = (h[32] + h[34] + mx) / 3.0, cy = 0.5 * (ey + my);
            // Each edge is clamped on its own, so a box over the image border gets smaller and is
            // not shifted.
            const int32_t left = std::max(0, static_cast<int32_t>(lround(cx - side / 2)));
            const int32_t top = std::max(0, static_cast<int32_t>(lround(cy - side / 2)));
            const int32_t right = std::min(img.width - 1, static_cast<int32_t>(lround(cx + side / 2)));
            const int32_t bottom = std::min(img.height - 1, static_cast<int32_t>(lround(cy + side / 2)));
            // I420 chroma planes are half size rounded up: a width of 641 needs 321 columns.
            const int32_t cw = (img.width + 1) / 2, ch = (img.height + 1) / 2;
            // 128 is neutral chroma, so the frame is grey; one buffer serves as both planes.
            chroma.assign(static_cast<size_t>(cw) * static_cast<size_t>(ch), 128);
            __tag_VSVL_OFFSCREEN frame = {0x601, img.width, img.height, {img.pixels.data(), chroma.data(), chroma.data(), nullptr},
                                          {img.width, cw, cw, 0}};
            workBytes.assign(KST_WORK_IMAGE_BYTES, 0);
            work.data = workBytes.data();
            res = KST_RotResize(nullptr, &frame, &work, KST_WORK_IMAGE_BYTES, PX_ORIENT_UP, left, top, right - left,
                                bottom - top, &box, &rotation, &crop);
            if (res == KST_OK) {
                kst::KstStage* s = kst::CreateStage(kst::kStageGlobal, nullptr, model.data(), model.size(), &views);
                res = s == nullptr ? KST_ERR_NOMEM
                                   : kst_search_global(reinterpret_cast<KST_HANDLE>(s), nullptr, &work, box.x, box.y, box.w,
                                                       box.h, points, nullptr, 1, 1);
                kst::ReleaseStage(&s, nullptr);
            }
        }
        // Each stage refines the outline in place, so it starts from what the stages before it
        // wrote.
        const kst::StageKind eyes[] = {kst::kStageEye, kst::kStageLeftEye, kst::kStageRightEye};
        for (kst::StageKind kind : eyes) {
            // After a failed stage the points cannot be relied on, so the remaining stages are
            // skipped.
            if (res != KST_OK) break;
            kst::KstStage* s = kst::CreateStage(kind, nullptr, model.data(), model.size(), &views);
            if (s == nullptr) {
                fprintf(stderr, "eye stage failed\n");
                return 1;
            }
            KST_HANDLE handle = reinterpret_cast<KST_HANDLE>(s);
            res = kind == kst::kStageEye       ? kst_search_eye(handle, nullptr, &work, 0, 0, 0, 0, points, nullptr, 1, 1)
                  : kind == kst::kStageLeftEye ? kst_search_lefteye(handle, nullptr, &work, 0, 0, 0, 0, points, nullptr, 1, 1)
                                               : kst_search_righteye(handle, nullptr, &work, 0, 0, 0, 0, points, nullptr, 1, 1);
            kst::ReleaseStage(&s, nullptr);
        }
        // Copied now because the mouth search writes its result over `points`.
        KST_POINT beforeMouth[95];
        memcpy(beforeMouth, points, sizeof(points));
        if (res == KST_OK) {
            kst::KstStage* s = kst::CreateStage(kst::kStageMouth, nullptr, model.data(), model.size(), &views);
            if (s == nullptr) {
                fprintf(stderr, "mouth stage failed\n");
                return 1;
            }
            if (path != "select") {
                // Acceptance by the selection cascade leads to the single-level path: a threshold
                // of -1e9 lets any score pass, 1e9 rejects them. The stage is created anew for
                // each image, so the override is repeated each time.
                for (float& t : s->selection.thresholds) t = path == "single" ? -1e9f : 1e9f;
            }
            res = kst_search_mouth(reinterpret_cast<KST_HANDLE>(s), nullptr, &work, 0, 0, 0, 0, points, nullptr, 1, 1,
                                   &rotation, &crop);
            kst::ReleaseStage(&s, nullptr);
            // The same mapping without refining, for the outline before the mouth stage.
            kst::KstStage* m = kst::CreateStage(kst::kStageMouth, nullptr, model.data(), model.size(), &views);
            if (res == KST_OK && m != nullptr) {
                // Without this mapping the earlier outline would stay in work pixels in keypoints
                // mode and could not be compared with hand points in image pixels.
                res = kst_search_mouth(reinterpret_cast<KST_HANDLE>(m), nullptr, &work, 0, 0, 0, 0, beforeMouth, nullptr, 1,
                                       0, &rotation, &crop);
            }
            kst::ReleaseStage(&m, nullptr);
        }
        if (res != KST_OK) {
            fprintf(stderr, "%s: outline failed (%d)\n", name.c_str(), res);
            ++failed;
            // A failed image adds nothing to the eye and mouth medians; in hand mode its seed
            // errors are already recorded.
            continue;
        }
        Shape outline(190), eyed(190);
        for (size_t i = 0; i < 95; ++i) {
            outline[2 * i] = static_cast<float>(points[i].x);
            outline[2 * i + 1] = static_cast<float>(points[i].y);
            eyed[2 * i] = static_cast<float>(beforeMouth[i].x);
            eyed[2 * i + 1] = static_cast<float>(beforeMouth[i].y);
        }
        Score(eyed, h, &eyeErrs);
        Score(outline, h, &fitErrs);
    }
    printf("validation images %zu (%zu failed), %s seeding, mouth path %s; median error / inter-pupil distance:\n",
           validation.size(), failed, seeding.c_str(), path.c_str());
    printf("  %-22s %6s %6s %6s\n", "points", "seed", "eyes", "mouth");
    // Rows come out in the map's alphabetical order, not in that of the check list, and there are
    // none if no image succeeded.
    for (const auto& kv : fitErrs) {
        const auto seedIt = seedErrs.find(kv.first);
        // The seed column is text so that it can show a dash; cutting to five characters
        // truncates, where the other columns round: 0.0318 shows as 0.031 here and 0.032 there.
        printf("  %-22s %6s %6.3f %6.3f\n", kv.first.c_str(),
               seedIt == seedErrs.end() ? "-" : std::to_string(Median(seedIt->second)).substr(0, 5).c_str(),
               Median(eyeErrs[kv.first]), Median(kv.second));
    }
    return 0;
}
