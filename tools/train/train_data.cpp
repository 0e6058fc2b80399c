// Positive windows from the face sets.
#include "train_data.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "boost.h"
#include "sparse_eval.h"

namespace train {

void SampleSet::Add(const uint8_t* grey, int32_t step) {
    sparse_tables::Planes p;
    sparse_tables::BuildPlanes(grey, kWindow, kWindow, step, &p);
    planes.insert(planes.end(), p.levels.begin(), p.levels.end());
    invNorm.push_back(sparse_tables::PlanesInvNorm(p, 0, 0));
}

void SampleSet::Append(const SampleSet& other, size_t index) {
    const uint8_t* w = other.Window(index);
    planes.insert(planes.end(), w, w + kSampleBytes);
    invNorm.push_back(other.invNorm[index]);
}

bool ReadVec(const std::string& path, int32_t width, int32_t height, std::vector<grey_image::Image>* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    int32_t head[3] = {0, 0, 0};
    bool ok = fread(head, 4, 3, f) == 3 && head[1] == width * height && head[0] >= 0;
    std::vector<int16_t> vals(static_cast<size_t>(width) * height);
    for (int32_t i = 0; ok && i < head[0]; ++i) {
        uint8_t gap = 0;
        ok = fread(&gap, 1, 1, f) == 1 && fread(vals.data(), 2, vals.size(), f) == vals.size();
        if (ok) {
            grey_image::Image img;
            img.width = width;
            img.height = height;
            img.pixels.resize(vals.size());
            for (size_t j = 0; j < vals.size(); ++j) {
                img.pixels[j] = static_cast<uint8_t>(std::min<int32_t>(std::max<int32_t>(vals[j], 0), 255));
            }
            out->push_back(std::move(img));
        }
    }
    fclose(f);
    return ok;
}

bool ParsePose(const std::string& text, Pose* out) {
    if (text == "frontal") {
        *out = Pose::kFrontal;
    } else if (text == "yaw60") {
        *out = Pose::kYaw60;
    } else if (text == "roll30") {
        *out = Pose::kRoll30;
    } else if (text == "small") {
        *out = Pose::kSmallFace;
    } else {
        return false;
    }
    return true;
}

namespace {

grey_image::Image Mirror(const grey_image::Image& img) { return grey_image::QuarterTurn(img, 4); }

// A face's left-right mirror, its box mirrored with it.
SourceFace Mirrored(const SourceFace& f) {
    SourceFace m{Mirror(f.image), f.box};
    m.box.cx = f.image.width - f.box.cx;
    m.box.angle = -f.box.angle;
    return m;
}

} // namespace

bool LoadSources(const std::string& dataDir, Pose pose, std::vector<SourceFace>* out, std::string* error) {
    if (pose != Pose::kYaw60) {
        // The 24 x 24 faces: eyes near (8, 9) and (16, 9), mouth centre near (12, 18) on the mean face,
        // so d = 8 and the box has side 17.6 around (12, 13.5).
        std::vector<grey_image::Image> faces;
        const std::string path = dataDir + "/faces/frontal-24x24.vec";
        if (!ReadVec(path, 24, 24, &faces)) {
            *error = "cannot read " + path;
            return false;
        }
        const grey_image::Placement box{12.0, 13.5, 17.6, 0.0};
        for (const grey_image::Image& f : faces) {
            out->push_back({f, box});
            out->push_back(Mirrored(out->back()));
        }
        return true;
    }
    // UMIST: each sequence turns from profile (first frame) to frontal (last frame); frames at 30 to
    // 42 % of the way from the profile end are taken as 60 degrees of yaw, unmirrored (the mirror
    // table covers the other side). The head fills the 92 x 112 crop; the face box is a square of
    // side 58 around (46, 62).
    const std::string root = dataDir + "/faces/umist";
    static const char* const kPeople[] = {"1e", "1f", "1g", "1h", "1i", "1j", "1k", "1l",
                                          "1m", "1n", "1o", "1p", "1q", "1r", "1s", "1t"};
    for (const char* person : kPeople) {
        const std::vector<std::string> names = grey_image::ListImages(root + "/" + person);
        if (names.empty()) {
            *error = "no frames in " + root + "/" + person;
            return false;
        }
        const size_t n = names.size();
        for (size_t i = 0; i < n; ++i) {
            const double where = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 1.0;
            if (where < 0.30 || where > 0.42) {
                continue;
            }
            SourceFace sf;
            if (!grey_image::Load(root + "/" + person + "/" + names[i], &sf.image)) {
                *error = "cannot read " + names[i];
                return false;
            }
            sf.box = {46.0, 62.0, 58.0, 0.0};
            out->push_back(std::move(sf));
        }
    }
    return true;
}

bool LoadExtraFrontal(const std::string& dataDir, std::vector<SourceFace>* out, std::string* error) {
    constexpr int32_t kSide = 19;
    std::vector<grey_image::Image> faces;
    const std::string path = dataDir + "/faces/cbcl-19x19.vec";
    if (!ReadVec(path, kSide, kSide, &faces)) {
        *error = "cannot read " + path;
        return false;
    }
    const grey_image::Placement box{10.38, 10.48, 21.5, 0.0};
    for (const grey_image::Image& f : faces) {
        out->push_back({f, box});
        out->push_back(Mirrored(out->back()));
    }
    return true;
}

bool ValidAngleJitter(double degrees) { return degrees == -1.0 || (degrees >= 0.0 && degrees <= 20.0); }

void MakePositives(const std::vector<SourceFace>& sources, const PositiveOptions& options, SampleSet* out) {
    Rng rng(options.seed * 0x2545f4914f6cdd1dull + 17);
    const double kPi = 3.14159265358979323846;
    const double roll = options.pose == Pose::kRoll30 ? -30.0 : 0.0; // the warp turns content clockwise
    const double angleJitter =
        options.angleJitter >= 0.0 ? options.angleJitter : (options.pose == Pose::kRoll30 ? 4.0 : 5.0);
    std::vector<size_t> order(sources.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (size_t i = order.size(); i > 1; --i) {
        std::swap(order[i - 1], order[rng.Below(static_cast<uint32_t>(i))]);
    }
    for (int32_t c = 0; c < options.copies; ++c) {
        for (size_t oi : order) {
            if (options.limit > 0 && out->Size() >= static_cast<size_t>(options.limit)) {
                return;
            }
            const SourceFace& sf = sources[oi];
            grey_image::Placement p = sf.box;
            const double side = p.side * rng.Range(0.93, 1.07);
            p.cx += p.side * rng.Range(-0.05, 0.05);
            p.cy += p.side * rng.Range(-0.05, 0.05);
            p.side = side;
            p.angle += (roll + rng.Range(-angleJitter, angleJitter)) * kPi / 180.0;
            grey_image::Image w = grey_image::Warp(sf.image, p, kWindow);
            if (options.pose == Pose::kSmallFace) {
                const double small = rng.Range(8.0, 12.0);
                grey_image::Image tiny = grey_image::Reduce(w, kWindow / small);
                grey_image::Placement back{tiny.width / 2.0, tiny.height / 2.0, static_cast<double>(tiny.width), 0.0};
                w = grey_image::Warp(tiny, back, kWindow);
            }
            const double gain = rng.Range(0.75, 1.25), bias = rng.Range(-25.0, 25.0);
            for (uint8_t& px : w.pixels) {
                const double v = (px - 128.0) * gain + 128.0 + bias;
                px = static_cast<uint8_t>(std::min(std::max(v, 0.0), 255.0) + 0.5); // 255.5 truncates to 255
            }
            out->Add(w.pixels.data(), kWindow);
        }
    }
}

std::vector<SourceFace> WithMirrors(const std::vector<SourceFace>& faces) {
    std::vector<SourceFace> out = faces;
    for (const SourceFace& f : faces) {
        out.push_back(Mirrored(f));
    }
    return out;
}

std::vector<std::string> EveryKthImage(const std::string& dir, int32_t k) {
    std::vector<std::string> out;
    const std::vector<std::string> names = grey_image::ListImages(dir);
    for (size_t i = 0; k >= 1 && i < names.size(); i += static_cast<size_t>(k)) {
        out.push_back(dir + "/" + names[i]);
    }
    return out;
}

bool LoadPointFaces(const std::string& dir, std::vector<SourceFace>* out, std::string* error,
                    const std::vector<std::string>* only) {
    const std::string list = dir + "/points29.txt";
    std::ifstream f(list);
    if (!f) {
        *error = "cannot read " + list;
        return false;
    }
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string name;
        double v[58];
        if (!(in >> name)) {
            continue;
        }
        if (only != nullptr && std::find(only->begin(), only->end(), dir + "/" + name) == only->end()) {
            continue;
        }
        for (double& x : v) {
            if (!(in >> x)) {
                *error = "short line in " + list + ": " + name;
                return false;
            }
        }
        const double lx = v[32], ly = v[33], rx = v[34], ry = v[35];
        const double mx = (v[44] + v[46] + v[50] + v[52]) / 4, my = (v[45] + v[47] + v[51] + v[53]) / 4;
        const double d = hypot(rx - lx, ry - ly);
        SourceFace sf;
        if (!(d > 0) || !grey_image::Load(dir + "/" + name, &sf.image)) {
            *error = "cannot use " + name;
            return false;
        }
        sf.box = {(lx + rx + mx) / 3, ((ly + ry) / 2 + my) / 2, 2.2 * d, 0.0};
        out->push_back(std::move(sf));
    }
    if (out->empty()) {
        *error = "no faces in " + list;
        return false;
    }
    return true;
}

void MakePartNegatives(const std::vector<SourceFace>& faces, int32_t perFace, uint64_t seed, SampleSet* out) {
    Rng rng(Mix(seed, 0x7061727473ull));
    for (const SourceFace& sf : faces) {
        const grey_image::Placement& b = sf.box;
        for (int32_t c = 0; c < perFace; ++c) {
            grey_image::Placement p = b;
            if (c % 2 == 0) {
                p.side = b.side * rng.Range(0.45, 0.75);
                const double room = (b.side - p.side) / 2;
                p.cx += rng.Range(-room, room);
                p.cy += rng.Range(-room, room);
            } else {
                p.side = b.side * rng.Range(0.8, 1.2);
                const double along = p.side * rng.Range(1.0 / 3.0, 2.0 / 3.0) * (rng.Below(2) == 0 ? -1 : 1);
                const double across = p.side * rng.Range(-2.0 / 3.0, 2.0 / 3.0);
                const bool horizontal = rng.Below(2) == 0;
                p.cx += horizontal ? along : across;
                p.cy += horizontal ? across : along;
            }
            const grey_image::Image w = grey_image::Warp(sf.image, p, kWindow);
            out->Add(w.pixels.data(), kWindow);
            const grey_image::Image m = Mirror(w);
            out->Add(m.pixels.data(), kWindow);
        }
    }
}

void AddQuarterTurns(const SampleSet& faces, SampleSet* out) {
    grey_image::Image w;
    w.width = w.height = kWindow;
    for (size_t i = 0; i < faces.Size(); ++i) {
        w.pixels.assign(faces.Window(i), faces.Window(i) + kPlane);
        for (int32_t turns = 1; turns < 4; ++turns) {
            out->Add(grey_image::QuarterTurn(w, turns).pixels.data(), kWindow);
        }
    }
}

void MakeTurnedFaces(const std::vector<SourceFace>& sources, Pose pose, int32_t perPose, uint64_t seed, SampleSet* out) {
    PositiveOptions some;
    some.pose = pose;
    some.limit = perPose;
    some.seed = seed + 1;
    SampleSet faces;
    MakePositives(sources, some, &faces);
    AddQuarterTurns(faces, out);
    if (pose == Pose::kRoll30) {
        some.pose = Pose::kFrontal;
        SampleSet upright;
        MakePositives(sources, some, &upright);
        AddQuarterTurns(upright, out);
    }
}

} // namespace train
