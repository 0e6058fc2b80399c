// Scoring of feature points against hand-placed points.
#include "points_score.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <sstream>
#include <utility>

namespace eval {

// Turns hand-point text into faces and detected points into error statistics. ParsePointTruth
// builds PointFace records from lines of either length, and ParseFacesOfEitherKind reduces them to
// six points keyed by image. For scoring, PointScore::Add asks Pairings which output indices to
// compare with which hand points, divides each distance by the inter-pupil distance and stores it
// under the point's name and its group. Of, OfGroup and Report hand those lists to Stats, so
// statistics are computed on request and faces may be added at any time before.
bool ParseFacesOfEitherKind(const std::string& text, std::map<std::string, std::vector<Face>>* out, int32_t* badLine) {
    std::vector<PointFace> faces;
    out->clear();
    if (!ParsePointTruth(text, &faces, badLine)) {
        return false;
    }
    for (const PointFace& f : faces) {
        (*out)[f.image].push_back(f.six);
    }
    return true;
}

double PointFace::Ipd() const { return hypot(six.p[1].x - six.p[0].x, six.p[1].y - six.p[0].y); }

// Faces are appended to *out without clearing it, and those read before a bad line stay there.
// *badLine is written only on failure.
bool ParsePointTruth(const std::string& text, std::vector<PointFace>* out, int32_t* badLine) {
    std::istringstream in(text);
    std::string line;
    int32_t n = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the reported number is the line's
        // real position in the text.
        ++n;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream ls(line);
        PointFace f;
        if (!(ls >> f.image)) {
            continue;
        }
        std::vector<double> v;
        double x = 0;
        // Reading stops at the first token that is not a number. What was read until then must
        // still come to 58 values (29 pairs) or 12 (6 pairs).
        while (ls >> x) {
            v.push_back(x);
        }
        if (v.size() == 58) {
            f.has29 = true;
            for (int32_t i = 0; i < 29; ++i) {
                f.p29[i] = Point{v[2 * static_cast<size_t>(i)], v[2 * static_cast<size_t>(i) + 1]};
            }
            // Pupils, nose tip, mouth corners, and the lip centre between the four lip points.
            f.six.p[0] = f.p29[16];
            f.six.p[1] = f.p29[17];
            f.six.p[2] = f.p29[20];
            f.six.p[3] = f.p29[22];
            // The second mouth corner goes to slot 5 because slot 4 is the lip centre; Pairings
            // reads the corners from 3 and 5.
            f.six.p[5] = f.p29[23];
            f.six.p[4] = Point{(f.p29[24].x + f.p29[25].x + f.p29[26].x + f.p29[27].x) / 4,
                               (f.p29[24].y + f.p29[25].y + f.p29[26].y + f.p29[27].y) / 4};
        } else if (v.size() == 12) {
            for (int32_t i = 0; i < 6; ++i) {
                f.six.p[i] = Point{v[2 * static_cast<size_t>(i)], v[2 * static_cast<size_t>(i) + 1]};
            }
        } else {
            *badLine = n;
            return false;
        }
        out->push_back(f);
    }
    return true;
}

// A 29-point face gives 4 pairs in mode 1 and 12 in mode 8; a six-point face gives 2 and 5, since
// it has no eye corners, brows or chin to compare.
std::vector<Pairing> Pairings(const PointFace& f, int32_t mode) {
    std::vector<Pairing> out;
    auto add = [&out](const char* name, int32_t a, int32_t b, Point truth, Group g) {
        Pairing p;
        p.name = name;
        p.a = a;
        p.b = b;
        p.truth = truth;
        p.group = g;
        out.push_back(p);
    };
    // Output indices: mode 1 writes p0, p7, p8, p10 as 0..3; mode 8 writes pi at i.
    const bool m8 = mode == 8;
    const int32_t eyeL = 0, eyeR = m8 ? 7 : 1, mouthL = m8 ? 8 : 2, mouthR = m8 ? 10 : 3;
    if (f.has29) {
        add("eye-left-outer", eyeL, -1, f.p29[8], Group::kEye);
        add("eye-right-outer", eyeR, -1, f.p29[9], Group::kEye);
    }
    add("mouth-left", mouthL, -1, f.six.p[3], Group::kMouth);
    add("mouth-right", mouthR, -1, f.six.p[5], Group::kMouth);
    // The pairs below use indices up to 15, while mode 1 fills just 0 to 3.
    if (!m8) {
        return out;
    }
    if (f.has29) {
        add("eye-left-inner", 3, -1, f.p29[10], Group::kEye);
        add("eye-right-inner", 4, -1, f.p29[11], Group::kEye);
        add("brow-left-outer", 1, -1, f.p29[0], Group::kOther);
        add("brow-left-inner", 2, -1, f.p29[2], Group::kOther);
        add("brow-right-inner", 5, -1, f.p29[3], Group::kOther);
        add("brow-right-outer", 6, -1, f.p29[1], Group::kOther);
        add("chin", 14, -1, f.p29[28], Group::kOther);
    } else {
        // Eye centres only: the middle of each eye's two corners.
        add("eye-left-centre", 0, 3, f.six.p[0], Group::kEye);
        add("eye-right-centre", 4, 7, f.six.p[1], Group::kEye);
    }
    add("nose", 15, -1, f.six.p[2], Group::kOther);
    return out;
}

PointStats Stats(std::vector<double> v) {
    PointStats s;
    s.count = v.size();
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    auto rank = [&v](double q) {
        // Nearest rank, counted from 1 and held to 1..size. With 5 values the median has rank
        // ceil(2.5) = 3, so v[2], and the 90th percentile has rank ceil(4.5) = 5, so v[4].
        const size_t r = static_cast<size_t>(ceil(q * static_cast<double>(v.size())));
        return v[std::min(v.size(), std::max<size_t>(r, 1)) - 1];
    };
    s.median = rank(0.5);
    s.p90 = rank(0.9);
    return s;
}

void PointScore::Add(const PointFace& face, const Point* points) {
    ++faces;
    if (points == nullptr) {
        return;
    }
    ++withPoints;
    // The lower limit avoids a division by zero when both pupils have the same position.
    const double ipd = std::max(face.Ipd(), 1e-9);
    for (const Pairing& p : Pairings(face, mode_)) {
        Point got = points[p.a];
        if (p.b >= 0) {
            got = Point{0.5 * (points[p.a].x + points[p.b].x), 0.5 * (points[p.a].y + points[p.b].y)};
        }
        // An offset of 3 and 4 pixels at an inter-pupil distance of 60 gives 5 / 60 = 0.083.
        const double e = hypot(got.x - p.truth.x, got.y - p.truth.y) / ipd;
        // The map sorts by name, so order_ keeps the first-seen order for Report. The test must
        // come before errors_[p.name] creates the entry.
        if (errors_.find(p.name) == errors_.end()) {
            order_.push_back(p.name);
        }
        errors_[p.name].push_back(e);
        groups_[p.group].push_back(e);
    }
}

PointStats PointScore::Of(const std::string& name) const {
    const auto it = errors_.find(name);
    // An unknown name gives a count of 0, which tells it apart from a real median of 0.
    return it == errors_.end() ? PointStats() : Stats(it->second);
}

PointStats PointScore::OfGroup(Group g) const {
    const auto it = groups_.find(g);
    return it == groups_.end() ? PointStats() : Stats(it->second);
}

std::string PointScore::Report() const {
    std::string out;
    char line[160];
    for (const std::string& n : order_) {
        const PointStats s = Of(n);
        snprintf(line, sizeof line, "point %s median %.4f p90 %.4f\n", n.c_str(), s.median, s.p90);
        out += line;
    }
    // A group without a compared point (eye corners on six points) says so rather than 0.
    for (const auto& g : {std::make_pair("eyes", Group::kEye), std::make_pair("mouth", Group::kMouth)}) {
        const PointStats s = OfGroup(g.second);
        if (s.count == 0) {
            snprintf(line, sizeof line, "%s median none\n", g.first);
        } else {
            snprintf(line, sizeof line, "%s median %.4f\n", g.first, s.median);
        }
        out += line;
    }
    snprintf(line, sizeof line, "faces %d of %d\n", withPoints, faces);
    out += line;
    return out;
}

} // namespace eval
