#include "detect_causes.h"

#include <math.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "sparse_eval.h"

namespace eval {

namespace {

const char* const kTableNames[5] = {"vfFaceSparseModelTable", "vfFaceSparseModelTableyaw60",
                                    "vfFaceSparseModelTableyawn60", "vfFaceSparseModelTableRoll30",
                                    "vfFaceSparseModelTableRolln30"};
// Each table's base: the mirrors (yaw -60, roll -30) read their quantisers and responses from it.
const int32_t kBaseOf[5] = {0, 1, 1, 3, 3};

bool Upright(int32_t code) { return code == 0 || code == 1 || code == 5 || code == 12; }

// The best result of each table over the 20 x 20 windows of the face's size near its box: 1 when a
// window passes every stage, else minus the furthest rejecting stage.
std::vector<int32_t> BestStages(const grey_image::Image& img, const Box& ref, const CauseTables& t, double zoom) {
    std::vector<int32_t> best(t.tables.size(), 0);
    for (double side = ref.w / 1.3; side <= ref.w * 1.3; side *= 1.1) {
        const double f = side / 20.0;  // input pixels per window pixel
        if (f < zoom) {
            continue;  // finer than the working image
        }
        const grey_image::Image r = grey_image::Reduce(img, f);
        if (r.width < 20 || r.height < 20) {
            continue;
        }
        sparse_tables::Planes planes;
        sparse_tables::BuildPlanes(r.pixels.data(), r.width, r.height, r.width, &planes);
        const double cx = (ref.x + ref.w / 2) / f - 10, cy = (ref.y + ref.h / 2) / f - 10;
        for (size_t i = 0; i < t.tables.size(); ++i) {
            const sparse_tables::Evaluator ev(t.tables[i], t.luts[i], r.width, r.height, 1);
            for (int32_t y = static_cast<int32_t>(floor(cy - 3)); y <= static_cast<int32_t>(ceil(cy + 3)); ++y) {
                for (int32_t x = static_cast<int32_t>(floor(cx - 3)); x <= static_cast<int32_t>(ceil(cx + 3)); ++x) {
                    if (x < 0 || y < 0 || x + 20 > r.width || y + 20 > r.height) {
                        continue;
                    }
                    const int32_t inv = sparse_tables::PlanesInvNorm(planes, x, y);
                    if (inv == 0) {
                        continue;
                    }
                    int32_t conf = 0;
                    const int32_t res = ev.Run(planes.Window(x, y), inv, 0, ev.StageCount(), 1, &conf);
                    if (res == 1 || (best[i] != 1 && res < best[i])) {
                        best[i] = res;
                    }
                }
            }
        }
    }
    return best;
}

}  // namespace

const char* MissCauseName(MissCause c) {
    switch (c) {
    case MissCause::kNoWindow: return "no scanned window would match";
    case MissCause::kLocked: return "the scan locked to another orientation";
    case MissCause::kStoppedByTrue: return "a larger true face stopped the scan above its size";
    case MissCause::kStoppedByFalse: return "a larger false face stopped the scan above its size";
    case MissCause::kSparseRejected: return "every sparse table rejected its windows";
    case MissCause::kGroupOrVerify: return "a sparse table passed, grouping or verification dropped it";
    }
    return "?";
}

bool CauseTables::Load(const std::string& dir, std::string* error) {
    names.assign(kTableNames, kTableNames + 5);
    tables.assign(5, {});
    luts.assign(5, {});
    for (int32_t i = 0; i < 5; ++i) {
        const std::string path = dir + "/" + kTableNames[i] + ".bin";
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const sparse_tables::Kind kind = kBaseOf[i] == i ? sparse_tables::Kind::kBase : sparse_tables::Kind::kMirror;
        if (!in || bytes.empty() ||
            sparse_tables::ReadTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kind, &tables[i]) !=
                sparse_tables::Status::kOk) {
            *error = "cannot read " + path;
            return false;
        }
    }
    for (int32_t i = 0; i < 5; ++i) {
        luts[i] = tables[kBaseOf[i]];
    }
    return true;
}

std::vector<Miss> ExplainMisses(const grey_image::Image& img, const std::vector<Face>& faces,
                                const std::vector<Detection>& dets, const std::vector<int32_t>& faceOf,
                                const std::vector<bool>& reach, const CauseTables& tables, int32_t workingSize,
                                std::vector<int32_t>* missOf) {
    std::vector<Miss> misses;
    missOf->assign(faces.size(), -1);
    std::vector<bool> matched(faces.size(), false);
    for (int32_t f : faceOf) {
        if (f >= 0) {
            matched[static_cast<size_t>(f)] = true;
        }
    }
    const double zoom = std::max(1.0, static_cast<double>(std::max(img.width, img.height)) / workingSize);
    bool anyUpright = false;
    for (const Detection& d : dets) {
        anyUpright = anyUpright || Upright(d.code);
    }
    for (size_t j = 0; j < faces.size(); ++j) {
        if (matched[j]) {
            continue;
        }
        Miss m;
        const Box ref = ReferenceBox(faces[j]);
        if (!reach[j]) {
            m.cause = MissCause::kNoWindow;
        } else if (!dets.empty() && !anyUpright) {
            m.cause = MissCause::kLocked;
        } else {
            // The widest reported face stops the scan at windows of 0.4 of its width; this face then
            // needs a window it would match (at most 2.5 reference sides) at or above that size.
            int32_t widest = -1;
            for (size_t i = 0; i < dets.size(); ++i) {
                if (widest < 0 || dets[i].box.w > dets[static_cast<size_t>(widest)].box.w) {
                    widest = static_cast<int32_t>(i);
                }
            }
            if (widest >= 0 && 0.4 * dets[static_cast<size_t>(widest)].box.w > 2.5 * ref.w) {
                m.cause = faceOf[static_cast<size_t>(widest)] >= 0 ? MissCause::kStoppedByTrue
                                                                   : MissCause::kStoppedByFalse;
            } else {
                const std::vector<int32_t> best = BestStages(img, ref, tables, zoom);
                int32_t furthest = -1;
                for (size_t i = 0; i < best.size(); ++i) {
                    if (best[i] == 1) {
                        furthest = static_cast<int32_t>(i);
                        break;
                    }
                    if (furthest < 0 || best[i] < best[static_cast<size_t>(furthest)]) {
                        furthest = static_cast<int32_t>(i);
                    }
                }
                if (furthest >= 0 && best[static_cast<size_t>(furthest)] == 1) {
                    m.cause = MissCause::kGroupOrVerify;
                } else {
                    m.cause = MissCause::kSparseRejected;
                    m.table = furthest;
                    m.stage = furthest >= 0 ? -best[static_cast<size_t>(furthest)] : 0;
                }
            }
        }
        (*missOf)[j] = static_cast<int32_t>(misses.size());
        misses.push_back(m);
    }
    return misses;
}

}  // namespace eval
