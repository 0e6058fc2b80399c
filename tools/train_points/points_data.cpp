// Training windows of the feature-point cascades.
#include "points_data.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "train_data.h"

namespace points_train {

namespace {

using train::Rng;

double Dist(const Pt& a, const Pt& b) { return hypot(a.x - b.x, a.y - b.y); }

// Takes its own copy, because nth_element reorders it. An even count gives the upper of the two
// middle values: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v, double fallback) {
    if (v.empty()) {
        return fallback;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

double FacePoints::Ipd() const { return Dist(eyeL, eyeR); }

// Each line is a name and 29 x y pairs; blank lines are skipped, and a short line fails the whole
// read with *out untouched. The faces are sorted by name before the last skipLast are cut off, so
// which ones go does not follow the order of lines in the file.
bool ReadPoints29(const std::string& path, size_t skipLast, std::vector<FacePoints>* out, std::string* error) {
    std::ifstream f(path);
    if (!f) {
        *error = "cannot read " + path;
        return false;
    }
    std::vector<FacePoints> all;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ss(line);
        FacePoints p;
        double v[58];
        if (!(ss >> p.name)) {
            continue;
        }
        for (double& x : v) {
            if (!(ss >> x)) {
                *error = "short line for " + p.name + " in " + path;
                return false;
            }
        }
        auto at = [&v](int32_t i) { return Pt{v[2 * i], v[2 * i + 1]}; };
        p.eyeL = at(16);
        p.eyeR = at(17);
        p.wingL = at(18);
        p.wingR = at(19);
        p.nose = at(20);
        p.noseBase = at(21);
        p.mouthL = at(22);
        p.mouthR = at(23);
        // Lip centre: between the middle of the upper and lower lip points.
        p.mouthC = Pt{(v[48] + v[50] + v[52] + v[54]) / 4, (v[49] + v[51] + v[53] + v[55]) / 4};
        p.hasWings = true;
        all.push_back(p);
    }
    std::sort(all.begin(), all.end(), [](const FacePoints& a, const FacePoints& b) { return a.name < b.name; });
    // Without this limit the unsigned subtraction below would wrap to a huge size.
    if (skipLast > all.size()) {
        skipLast = all.size();
    }
    all.resize(all.size() - skipLast);
    *out = all;
    return true;
}

bool FeatureOfTable(const std::string& table, Feature* out) {
    if (table == "vfFaceModel") {
        *out = Feature::kFace;
    } else if (table == "vfNoseModel") {
        *out = Feature::kNose;
    } else if (table == "vfMouthModel") {
        *out = Feature::kMouth;
    } else if (table == "cascade_open_eye_jorvath") {
        *out = Feature::kEye;
    } else {
        return false;
    }
    return true;
}

// Measures on faces with wing points what PlaceFeature needs for faces without them, both as
// medians in pupil distances. With no usable face the defaults of NoseShape remain.
NoseShape LearnNoseShape(const std::vector<FacePoints>& faces) {
    std::vector<double> w, d;
    for (const FacePoints& p : faces) {
        const double ipd = p.Ipd();
        if (!p.hasWings || ipd < 1) {
            continue;
        }
        w.push_back(Dist(p.wingL, p.wingR) / ipd);
        const WindowPlace c = PlaceFeature(Feature::kNose, p, false, NoseShape());
        // Along the face's down direction.
        const double a = atan2(p.eyeR.y - p.eyeL.y, p.eyeR.x - p.eyeL.x);
        // Projects the way from nose point to window centre on the axis (-sin a, cos a). For level
        // eyes 60 apart, a nose at y 100 and a centre at y 106 give 0.1.
        d.push_back(((c.cy - p.nose.y) * cos(a) - (c.cx - p.nose.x) * sin(a)) / ipd);
    }
    NoseShape s;
    s.width = Median(w, s.width);
    s.down = Median(d, s.down);
    return s;
}

// Centre and width are in image pixels, and the window turns with the line from eyeL to eyeR.
// mirrored matters only for the mouth, whose sideways shift changes sign, and for the eye, where
// it selects eyeR.
WindowPlace PlaceFeature(Feature f, const FacePoints& p, bool mirrored, const NoseShape& nose, const MouthShape& mouth) {
    WindowPlace w;
    const double ipd = p.Ipd();
    w.angle = atan2(p.eyeR.y - p.eyeL.y, p.eyeR.x - p.eyeL.x);
    switch (f) {
        case Feature::kNose:
            if (p.hasWings) {
                w.cx = 0.5 * (p.wingL.x + p.wingR.x);
                w.cy = 0.5 * (0.5 * (p.wingL.y + p.wingR.y) + p.noseBase.y);
                w.width = 1.1 * Dist(p.wingL, p.wingR);
            } else {
                // Undoes the projection in LearnNoseShape: nose.down pupil distances along the
                // face's down axis, starting from the nose point.
                w.cx = p.nose.x - sin(w.angle) * nose.down * ipd;
                w.cy = p.nose.y + cos(w.angle) * nose.down * ipd;
                w.width = 1.1 * nose.width * ipd;
            }
            break;
        case Feature::kMouth: {
            // A mirrored patch shows the window's offset to the same side: its centre moves the other way.
            const double cd = Dist(p.mouthL, p.mouthR);
            const double along = (mirrored ? -1 : 1) * mouth.right * cd;
            const double down = mouth.down * cd;
            const double c = cos(w.angle), s = sin(w.angle);
            // The base point lies halfway between the middle of the corners and the lip centre;
            // along and down are then turned by the eye angle so that they follow the face.
            w.cx = 0.5 * (0.5 * (p.mouthL.x + p.mouthR.x) + p.mouthC.x) + along * c - down * s;
            w.cy = 0.5 * (0.5 * (p.mouthL.y + p.mouthR.y) + p.mouthC.y) + along * s + down * c;
            w.width = mouth.width * cd;
            break;
        }
        case Feature::kEye: {
            // The eye engine reports a found window (x, y) of its search window at (x + 2, y + 1), the
            // right eye's window mirrored: the window sits that far up and toward the window's left of
            // the pupil, in pixels of the search window (68 pixels over 18/24 of the face box, which is
            // kEyeBoxOverIpd pupil distances wide).
            const bool rightEye = mirrored;
            const Pt& e = rightEye ? p.eyeR : p.eyeL;
            const double px = 0.75 * kEyeBoxOverIpd * ipd / 68;
            const double along = rightEye ? -1 : 1;  // the window's x axis in the image
            const double c = cos(w.angle), s = sin(w.angle);
            w.cx = e.x - kEyeReadX * px * along * c + kEyeReadY * px * s;
            w.cy = e.y - kEyeReadX * px * along * s - kEyeReadY * px * c;
            w.width = 0.8 * ipd;
            break;
        }
        case Feature::kFace:
            // For level eyes at y 100, 60 apart, and a mouth centre at y 160, the window's centre
            // is at y 130 and its width is 132.
            w.cx = (p.eyeL.x + p.eyeR.x + p.mouthC.x) / 3;
            w.cy = 0.5 * (0.5 * (p.eyeL.y + p.eyeR.y) + p.mouthC.y);
            w.width = 2.2 * ipd;
            break;
    }
    return w;
}

// Patch position (u0, v0) falls on (cx, cy), and one patch pixel spans pixel image pixels each
// way. out must hold w * h bytes.
void Cut(const grey_image::Image& img, double cx, double cy, double pixel, double angle, bool mirror, int32_t w,
         int32_t h, double u0, double v0, uint8_t* out) {
    // Each patch pixel averages n x n samples, which limits aliasing when the image is shrunk:
    // pixel 2.3 gives 3 x 3, and 4 x 4 is the most.
    const int32_t n = std::max(1, std::min(4, static_cast<int32_t>(ceil(pixel))));
    const double co = cos(angle), si = sin(angle);
    for (int32_t v = 0; v < h; ++v) {
        for (int32_t u = 0; u < w; ++u) {
            double acc = 0;
            for (int32_t j = 0; j < n; ++j) {
                for (int32_t i = 0; i < n; ++i) {
                    double lx = (u + (i + 0.5) / n - u0) * pixel;
                    const double ly = (v + (j + 0.5) / n - v0) * pixel;
                    // Mirroring before the turn flips the patch about its own vertical axis,
                    // whatever the angle.
                    if (mirror) {
                        lx = -lx;
                    }
                    const double x = cx + lx * co - ly * si;
                    const double y = cy + lx * si + ly * co;
                    acc += grey_image::Sample(img, static_cast<float>(x), static_cast<float>(y));
                }
            }
            // The added 0.5 makes the cast below round to the nearest value; the limits there keep
            // it within a byte.
            const double m = acc / (n * n) + 0.5;
            out[static_cast<size_t>(v) * w + u] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, m)));
        }
    }
}

std::vector<uint8_t> CutWindow(const TableShape& shape, const grey_image::Image& img, const WindowPlace& place, bool mirror,
                               int32_t k) {
    const int32_t pw = PatchWidth(shape, k), ph = PatchHeight(shape, k);
    // The training window's pixels in patch pixels: the whole patch for compact Haar, its top-left
    // window for the eye.
    const int32_t ww = shape.format == Format::kHaar ? shape.width : EyeWindowSide(k);
    const int32_t wh = shape.format == Format::kHaar ? shape.height : EyeWindowSide(k);
    std::vector<uint8_t> px(static_cast<size_t>(pw) * ph);
    // A mirrored patch keeps its window's top-left corner: mirror about the window's centre.
    Cut(img, place.cx, place.cy, place.width / ww, place.angle, mirror, pw, ph, 0.5 * ww, 0.5 * wh, px.data());
    return px;
}

// Faces are grouped by name so that an image with several of them is loaded once.
bool LoadLabelled(const std::string& dir, const std::vector<FacePoints>& faces, std::vector<LabelledImage>* out,
                  std::string* error) {
    std::map<std::string, std::vector<FacePoints>> by;
    for (const FacePoints& p : faces) {
        by[p.name].push_back(p);
    }
    for (const auto& e : by) {
        LabelledImage li;
        if (!grey_image::Load(dir + "/" + e.first, &li.image)) {
            *error = "cannot read " + dir + "/" + e.first;
            return false;
        }
        li.faces = e.second;
        out->push_back(std::move(li));
    }
    return true;
}

// Yields up to 2 * copies samples per face, half of them cut mirrored; patches that MakeSample
// refuses are left out.
std::vector<Sample> FeaturePositives(const TableShape& shape, Feature f, const std::vector<LabelledImage>& images,
                                     const NoseShape& nose, int32_t copies, uint64_t seed, const MouthShape& mouth) {
    std::vector<Sample> out;
    Rng rng(seed);
    const int32_t scales = shape.format == Format::kEye ? kEyeScales : 1;
    for (const LabelledImage& li : images) {
        for (const FacePoints& p : li.faces) {
            if (p.Ipd() < 8) {
                continue;
            }
            for (int32_t side = 0; side < 2; ++side) {
                // The eye of the right side is mirrored; nose and mouth are taken as they are and mirrored.
                const bool mirror = side == 1;
                const WindowPlace base = PlaceFeature(f, p, mirror, nose, mouth);
                for (int32_t c = 0; c < copies; ++c) {
                    WindowPlace w = base;
                    // Copy 0 is the exact placement; the others move by up to 4% of the window
                    // width each way, change size by up to 8% and turn by up to 0.12 radians.
                    if (c > 0) {
                        const double s = base.width;
                        w.cx += rng.Range(-0.04, 0.04) * s;
                        w.cy += rng.Range(-0.04, 0.04) * s;
                        w.width *= rng.Range(0.92, 1.08);
                        w.angle += rng.Range(-0.12, 0.12);
                    }
                    const int32_t k = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(scales)));
                    const std::vector<uint8_t> px = CutWindow(shape, li.image, w, mirror, k);
                    Sample smp;
                    if (MakeSample(shape, px.data(), k, &smp)) {
                        out.push_back(std::move(smp));
                    }
                }
            }
        }
    }
    return out;
}

// The same seed and k give the same window as long as the pool is unchanged. A false return means
// that this seed has no window: it came too close to the feature, or there was no photograph or
// too small a one.
bool NegativePool::Draw(uint64_t seed, int32_t k, std::vector<uint8_t>* pixels) const {
    Rng rng(seed);
    // Faces are not a source when the feature is the face itself. Uniform comes last in the chain,
    // so the generator advances only when faces could be used.
    const bool fromFace = faces != nullptr && !faces->empty() && feature != Feature::kFace && rng.Uniform() < faceShare;
    const double aspect = static_cast<double>(shape.height) / shape.width;
    if (fromFace) {
        const LabelledImage& li = (*faces)[rng.Below(static_cast<uint32_t>(faces->size()))];
        const FacePoints& p = li.faces[rng.Below(static_cast<uint32_t>(li.faces.size()))];
        const bool mirror = rng.Below(2) == 1;
        const WindowPlace want = PlaceFeature(feature, p, mirror, nose, mouth);
        const WindowPlace face = PlaceFeature(Feature::kFace, p, false, nose);
        WindowPlace w;
        if (feature == Feature::kMouth && rng.Uniform() < mouthPieceShare) {
            // A piece of the mouth (a corner, half the lips) is not the mouth.
            w.angle = want.angle + rng.Range(-0.1, 0.1);
            // At most 0.65 of the mouth's width stays under the 0.7 where near below begins to
            // match, so these pieces need no such test.
            w.width = want.width * rng.Range(0.4, 0.65);
            w.cx = want.cx + rng.Range(-0.35, 0.35) * want.width;
            w.cy = want.cy + rng.Range(-0.2, 0.2) * want.width;
            *pixels = CutWindow(shape, li.image, w, mirror, k);
            return true;
        }
        w.angle = want.angle + rng.Range(-0.1, 0.1);
        w.width = want.width * rng.Range(0.6, 1.8);
        w.cx = face.cx + rng.Range(-0.55, 0.55) * face.width;
        w.cy = face.cy + rng.Range(-0.55, 0.55) * face.width;
        // Windows close to the feature itself (either eye for the eye) would be positives.
        auto near = [&](const WindowPlace& t) {
            // For a feature 40 pixels wide this matches centres within 14 pixels and widths
            // between 28 and 58.
            return hypot(w.cx - t.cx, w.cy - t.cy) < 0.35 * t.width && w.width > 0.7 * t.width && w.width < 1.45 * t.width;
        };
        if (near(want) || (feature == Feature::kEye && near(PlaceFeature(feature, p, !mirror, nose)))) {
            return false;
        }
        *pixels = CutWindow(shape, li.image, w, mirror, k);
        return true;
    }
    if (photos.empty()) {
        return false;
    }
    const grey_image::Image& img = photos[rng.Below(static_cast<uint32_t>(photos.size()))];
    // The widest window whose height still fits: a 640 x 480 image and a window twice as high as
    // wide give min(640, 240) = 240.
    const double maxWidth = std::min(static_cast<double>(img.width), img.height / aspect);
    const double minWidth = static_cast<double>(shape.width);
    if (maxWidth < minWidth) {
        return false;
    }
    // Window widths spread evenly in log scale from the table width to the whole image.
    WindowPlace w;
    // Between 20 and 320 pixels a draw of 0.5 gives 80, two doublings from either end.
    w.width = minWidth * exp(rng.Uniform() * log(maxWidth / minWidth));
    // Centres keep half a window from each border, so the window stays inside the image; the
    // limits meet when it fills that side.
    w.cx = rng.Range(0.5 * w.width, img.width - 0.5 * w.width);
    w.cy = rng.Range(0.5 * w.width * aspect, img.height - 0.5 * w.width * aspect);
    *pixels = CutWindow(shape, img, w, rng.Below(2) == 1, k);
    return true;
}

} // namespace points_train
