// Detection scoring.
#include "eval_score.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <sstream>

namespace eval {

// Reads marked faces and detections from text, pairs them one to one, and writes detections back
// as text. A face is reduced to a reference box; overlap with it, or the eyes and mouth lying
// inside the detection, makes a candidate pair, and Score picks among the candidates. ParseTruth
// adds to the map it is given, while ParseDetections empties it first; both keep what they read
// before a malformed line.
bool ParseTruth(const std::string& text, std::map<std::string, std::vector<Face>>* out, int32_t* badLine) {
    std::istringstream in(text);
    std::string line;
    int32_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Counting \r as blank lets empty lines with Windows line ends pass.
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        std::istringstream ls(line);
        std::string name;
        Face f;
        ls >> name;
        bool ok = true;
        for (Point& p : f.p) {
            ok = ok && static_cast<bool>(ls >> p.x >> p.y);
        }
        std::string rest;
        // Exactly twelve numbers must follow the name; one more word also makes the line
        // malformed.
        if (!ok || (ls >> rest)) {
            if (badLine != nullptr) {
                *badLine = number;
            }
            return false;
        }
        (*out)[name].push_back(f);
    }
    return true;
}

// Eyes at (40,50) and (60,50) with the mouth centre at (50,72) give d = 20, side 44 and centre
// (50,61), so the box starts at (28,39).
Box ReferenceBox(const Face& f) {
    const Point& le = f.p[0];
    const Point& re = f.p[1];
    const Point& mc = f.p[4];
    const double d = hypot(re.x - le.x, re.y - le.y), s = 2.2 * d;
    const double cx = (le.x + re.x + mc.x) / 3.0, cy = ((le.y + re.y) / 2.0 + mc.y) / 2.0;
    return {cx - s / 2, cy - s / 2, s, s};
}

double Overlap(const Box& a, const Box& b) {
    const double iw = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const double ih = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    // Boxes that merely touch count as apart.
    if (iw <= 0 || ih <= 0) {
        return 0;
    }
    const double inter = iw * ih, uni = a.w * a.h + b.w * b.h - inter;
    return uni > 0 ? inter / uni : 0;
}

namespace {

bool Inside(const Box& b, const Point& p) { return p.x >= b.x && p.x <= b.x + b.w && p.y >= b.y && p.y <= b.y + b.h; }

} // namespace

bool MayMatch(const Detection& d, const Face& f) {
    const Box ref = ReferenceBox(f);
    if (Overlap(d.box, ref) >= 0.3) {
        return true;
    }
    // Admits loose boxes: one centred on the reference box with twice its side overlaps only 0.25
    // but passes here, while three times the side is too wide.
    return Inside(d.box, f.p[0]) && Inside(d.box, f.p[1]) && Inside(d.box, f.p[4]) && d.box.w <= 2.5 * ref.w;
}

ImageScore Score(const std::vector<Face>& faces, const std::vector<Detection>& dets) {
    struct Pair {
        double overlap, score;
        size_t det, face;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < dets.size(); ++i) {
        for (size_t j = 0; j < faces.size(); ++j) {
            if (MayMatch(dets[i], faces[j])) {
                pairs.push_back({Overlap(dets[i].box, ReferenceBox(faces[j])), dets[i].score, i, j});
            }
        }
    }
    // Full ties keep the order of detections, then faces, so results are repeatable.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        return a.overlap != b.overlap ? a.overlap > b.overlap : a.score > b.score;
    });
    ImageScore s;
    s.faces = static_cast<int32_t>(faces.size());
    s.faceOf.assign(dets.size(), -1);
    std::vector<bool> taken(faces.size(), false);
    for (const Pair& p : pairs) {
        // Pairs come best first, so a pair is skipped once either side is taken.
        if (s.faceOf[p.det] < 0 && !taken[p.face]) {
            s.faceOf[p.det] = static_cast<int32_t>(p.face);
            taken[p.face] = true;
            ++s.found;
        }
    }
    s.falseDetections = static_cast<int32_t>(dets.size()) - s.found;
    return s;
}

std::string FormatDetections(const std::string& image, const std::vector<Detection>& dets) {
    if (dets.empty()) {
        return image + "\n";
    }
    std::string out;
    char line[256];
    for (const Detection& d : dets) {
        // The name stays outside the fixed buffer, so its length does not matter. code is not
        // written and reads back as 0.
        snprintf(line, sizeof line, " %.1f %.1f %.1f %.1f %.4g\n", d.box.x, d.box.y, d.box.w, d.box.h, d.score);
        out += image + line;
    }
    return out;
}

bool ParseDetections(const std::string& text, std::map<std::string, std::vector<Detection>>* out, int32_t* badLine) {
    out->clear();
    int32_t lineNo = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNo;
        char name[1024];
        Detection d;
        // Returns 1 for a bare name and 6 for a full line; 2 to 5 means a number is missing or
        // unreadable.
        const int n = sscanf(line.c_str(), "%1023s %lf %lf %lf %lf %lf", name, &d.box.x, &d.box.y, &d.box.w, &d.box.h,
                             &d.score);
        if (n <= 0) {
            continue;  // an empty line
        }
        if (n != 1 && n != 6) {
            *badLine = lineNo;
            return false;
        }
        // Creates the entry even for a bare name, which tells "nothing found" from "not listed".
        std::vector<Detection>& dets = (*out)[name];
        if (n == 6) {
            dets.push_back(d);
        }
    }
    return true;
}

} // namespace eval
