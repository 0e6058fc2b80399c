// Positive windows from the face sets.
#include "train_data.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "boost.h"
#include "sparse_eval.h"

namespace train {

// Turns face images into the 20 x 20 windows that the sparse trainer reads. The source loaders
// append SourceFace entries, an image with its face box and, for yaw frames, a head mask.
// MakePositives jitters those boxes, warps them to windows and hands the grey pixels to a
// SampleSet, which keeps level planes and inverse norms in two vectors that must grow together,
// since an index addresses both. Negatives come from the same boxes as face parts or as quarter
// turns of finished windows. Random choices flow from an Rng started with the caller's seed.
void SampleSet::Add(const uint8_t* grey, int32_t step) {
    sparse_tables::Planes p;
    sparse_tables::BuildPlanes(grey, kWindow, kWindow, step, &p);
    planes.insert(planes.end(), p.levels.begin(), p.levels.end());
    invNorm.push_back(sparse_tables::PlanesInvNorm(p, 0, 0));
}

// Copies a finished sample, planes and norm, without computing either again. index must be below
// other.Size(), and other must be a different set, because the insert may move this set's bytes
// while w still points into them.
void SampleSet::Append(const SampleSet& other, size_t index) {
    const uint8_t* w = other.Window(index);
    planes.insert(planes.end(), w, w + kSampleBytes);
    invNorm.push_back(other.invNorm[index]);
}

// Appends to out and returns false for a file that cannot be opened, a header that does not fit or
// a sample cut short. Images read before a short sample stay in out.
bool ReadVec(const std::string& path, int32_t width, int32_t height, std::vector<grey_image::Image>* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    int32_t head[3] = {0, 0, 0};
    // The header is 12 bytes in the machine's own byte order: the count, the pixels per sample
    // (576 for 24 x 24) and a third number that is read past.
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
                // Clamped before narrowing, since a plain cast would wrap: 300 becomes 255 and not
                // 44, -3 becomes 0 and not 253.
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
    SourceFace m{Mirror(f.image), f.box, {}};
    // Box positions are continuous, with pixel x spanning x to x + 1, so the mirror is width - cx:
    // 10.38 in a 19-pixel image becomes 8.62. Pixel indices mirror to width - 1 - x instead, as in
    // the mask below.
    m.box.cx = f.image.width - f.box.cx;
    const int32_t w = f.image.width;
    if (f.mask.size() == f.image.pixels.size()) {
        m.mask.resize(f.mask.size());
        for (size_t i = 0; i < f.mask.size(); ++i) {
            const size_t x = i % static_cast<size_t>(w), row = i - x;
            m.mask[row + static_cast<size_t>(w) - 1 - x] = f.mask[i];
        }
    }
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
            // Mirrored returns a finished copy before push_back can move the vector's storage, so
            // the reference to the last element still holds when it is read.
            out->push_back(Mirrored(out->back()));
        }
        return true;
    }
    return LoadYawFrames(dataDir, UmistPeople(), out, error);
}

std::vector<std::string> UmistPeople() {
    std::vector<std::string> people;
    for (const char* person : {"1e", "1f", "1g", "1h", "1i", "1j", "1k", "1l", "1m", "1n", "1o", "1p", "1q", "1r", "1s", "1t"}) {
        people.push_back(person);
    }
    return people;
}

// Both lists are checked, except first, though except has no effect once only is given. only keeps
// its order and its repeats, so a person named twice is listed twice. On false, out may hold the
// names accepted so far.
bool PickUmistPeople(const std::string& only, const std::string& except,
                     std::vector<std::string>* out, std::string* error) {
    const std::vector<std::string> all = UmistPeople();
    auto split = [&](const std::string& list, std::vector<std::string>* names) {
        std::stringstream in(list);
        std::string name;
        while (std::getline(in, name, ',')) {
            if (std::find(all.begin(), all.end(), name) == all.end()) {
                *error = "not a UMIST person: " + name;
                return false;
            }
            names->push_back(name);
        }
        return true;
    };
    std::vector<std::string> drop;
    out->clear();
    if (!split(except, &drop) || (!only.empty() && !split(only, out))) {
        return false;
    }
    if (only.empty()) {
        for (const std::string& p : all) {
            if (std::find(drop.begin(), drop.end(), p) == drop.end()) {
                out->push_back(p);
            }
        }
    }
    if (out->empty()) {
        *error = "no UMIST person left";
        return false;
    }
    return true;
}

bool LoadYawFrames(const std::string& dataDir, const std::vector<std::string>& people, std::vector<SourceFace>* out,
                   std::string* error, double from, double to) {
    // UMIST: each sequence turns from profile (first frame) to frontal (last frame); frames at 30 to
    // 42 % of the way from the profile end are taken as 60 degrees of yaw, unmirrored (the mirror
    // table covers the other side). The head fills the 92 x 112 crop; the face box is a square of
    // side 58 around (46, 62).
    const std::string root = dataDir + "/faces/umist";
    for (const std::string& person : people) {
        const std::vector<std::string> names = grey_image::ListImages(root + "/" + person);
        if (names.empty()) {
            *error = "no frames in " + root + "/" + person;
            return false;
        }
        const size_t n = names.size();
        for (size_t i = 0; i < n; ++i) {
            // The last index maps to 1, hence n - 1. With 26 frames and the default 0.30 to 0.42,
            // indices 8, 9 and 10 (0.32, 0.36, 0.40) are kept. A single frame counts as frontal,
            // which also avoids dividing by zero.
            const double where = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 1.0;
            if (where < from || where > to) {
                continue;
            }
            SourceFace sf;
            if (!grey_image::Load(root + "/" + person + "/" + names[i], &sf.image)) {
                *error = "cannot read " + names[i];
                return false;
            }
            sf.box = {46.0, 62.0, 58.0, 0.0};
            sf.mask = HeadMask(sf.image);
            out->push_back(std::move(sf));
        }
    }
    return true;
}

namespace {

// Each pixel of a 0/1 map takes the majority of its 3 x 3 neighbourhood (edges repeated).
void Majority(int32_t w, int32_t h, std::vector<uint8_t>* map) {
    const std::vector<uint8_t> in = *map;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t n = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t u = std::min(std::max(x + dx, 0), w - 1), v = std::min(std::max(y + dy, 0), h - 1);
                    n += in[static_cast<size_t>(v) * w + u];
                }
            }
            (*map)[static_cast<size_t>(y) * w + x] = n >= 5 ? 1 : 0;
        }
    }
}

// 3 x 3 box mean (edges repeated).
void BoxMean(int32_t w, int32_t h, std::vector<uint8_t>* map) {
    const std::vector<uint8_t> in = *map;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t sum = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t u = std::min(std::max(x + dx, 0), w - 1), v = std::min(std::max(y + dy, 0), h - 1);
                    sum += in[static_cast<size_t>(v) * w + u];
                }
            }
            (*map)[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((sum + 4) / 9);
        }
    }
}

} // namespace

// Votes for the backdrop's grey along the border, marks the border pixels that belong to it, runs
// inwards from them, then cleans, inverts and softens the map. Frames under 3 pixels on a side or
// without light border pixels come back as all head, so pasting leaves them unchanged.
std::vector<uint8_t> HeadMask(const grey_image::Image& frame) {
    const int32_t w = frame.width, h = frame.height;
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 255);
    if (w < 3 || h < 3) {
        return mask;
    }
    // The backdrop's grey: the commonest value (in bins of 8) of the border pixels of at least kLight.
    // The studio backdrops are a light grey (about 115 to 190); hair and clothes are darker, so no
    // backdrop pixel is darker than kFloor.
    constexpr int32_t kLight = 100, kFloor = 90;
    std::vector<uint8_t> border;
    for (int32_t x = 0; x < w; ++x) {
        border.push_back(frame.At(x, 0));
        border.push_back(frame.At(x, h - 1));
    }
    for (int32_t y = 1; y + 1 < h; ++y) {
        border.push_back(frame.At(0, y));
        border.push_back(frame.At(w - 1, y));
    }
    int32_t bins[32] = {};
    for (uint8_t v : border) {
        if (v >= kLight) {
            ++bins[v / 8];
        }
    }
    const int32_t top = static_cast<int32_t>(std::max_element(bins, bins + 32) - bins);
    if (bins[top] == 0) {
        return mask; // no light backdrop anywhere on the border
    }
    const int32_t grey = top * 8 + 4;
    // The backdrop's border pixels: those near that grey, and those joined to them along the border
    // through smooth steps (the backdrop darkens towards the bottom of the frame by up to some 50 levels).
    constexpr int32_t kNear = 24, kStep = 8, kDrift = 30;
    // Each border pixel enters once, clockwise from the top left, 2w + 2h - 4 in all (404 for 92 x
    // 112). Neighbours in the ring are then neighbours in the frame, last and first included,
    // which the growth below depends on.
    std::vector<int32_t> ring; // border pixels in order round the frame
    for (int32_t x = 0; x < w; ++x) {
        ring.push_back(x);
    }
    for (int32_t y = 1; y < h; ++y) {
        ring.push_back(y * w + w - 1);
    }
    for (int32_t x = w - 2; x >= 0; --x) {
        ring.push_back((h - 1) * w + x);
    }
    for (int32_t y = h - 2; y >= 1; --y) {
        ring.push_back(y * w);
    }
    const size_t rn = ring.size();
    std::vector<uint8_t> onRing(rn, 0);
    for (size_t i = 0; i < rn; ++i) {
        onRing[i] = abs(frame.pixels[static_cast<size_t>(ring[i])] - grey) <= kNear && frame.pixels[static_cast<size_t>(ring[i])] >= kFloor;
    }
    // Passes repeat until one adds nothing; marks are not taken back, so this ends. The step is
    // measured from the neighbour and not from grey, which lets a chain go past kNear: 124, 117,
    // 110 joins, a jump from 124 to 115 does not.
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < rn; ++i) {
            if (onRing[i] == 0) {
                continue;
            }
            for (size_t j : {(i + 1) % rn, (i + rn - 1) % rn}) {
                const int32_t v = frame.pixels[static_cast<size_t>(ring[j])];
                if (onRing[j] == 0 && v >= kFloor && abs(v - frame.pixels[static_cast<size_t>(ring[i])]) <= kStep) {
                    onRing[j] = 1;
                    grew = true;
                }
            }
        }
    }
    std::vector<uint8_t> backdrop(mask.size(), 0);
    for (size_t i = 0; i < rn; ++i) {
        backdrop[static_cast<size_t>(ring[i])] = onRing[i];
    }
    // Straight runs inwards from those pixels (rows from the left and right edges, columns from the top;
    // not up from the bottom, where neck and clothes meet the frame's edge), while the grey changes by at most kStep from pixel to pixel and at most kDrift from
    // the run's first pixel: the head's outline is an edge.
    auto run = [&](int32_t x, int32_t y, int32_t dx, int32_t dy) {
        if (backdrop[static_cast<size_t>(y) * w + x] == 0) {
            return;
        }
        // first bounds the slow drift and prev the single step. From 150 the run takes 143, 136,
        // 129 and 122, but a following 119 is 31 below the start and ends it.
        const int32_t first = frame.At(x, y);
        int32_t prev = first;
        for (x += dx, y += dy; x >= 0 && y >= 0 && x < w && y < h; x += dx, y += dy) {
            const int32_t v = frame.At(x, y);
            if (v < kFloor || abs(v - prev) > kStep || abs(v - first) > kDrift) {
                break;
            }
            backdrop[static_cast<size_t>(y) * w + x] = 1;
            prev = v;
        }
    };
    // Runs start from the border marks as they stood before the first run. Otherwise a row run
    // that crosses to the far side would make pixels there into new starting points, with a fresh
    // drift allowance.
    const std::vector<uint8_t> seeds = backdrop;
    for (int32_t y = 0; y < h; ++y) {
        if (seeds[static_cast<size_t>(y) * w] != 0) {
            run(0, y, 1, 0);
        }
        if (seeds[static_cast<size_t>(y) * w + w - 1] != 0) {
            run(w - 1, y, -1, 0);
        }
    }
    for (int32_t x = 0; x < w; ++x) {
        if (seeds[static_cast<size_t>(x)] != 0) {
            run(x, 0, 0, 1);
        }
    }
    // A stray line one pixel wide has 3 of 9 votes and vanishes; a gap of that width in the
    // backdrop has 6 and closes. This has to happen while the map holds 0 and 1, since Majority
    // sums the values as votes.
    Majority(w, h, &backdrop);
    Majority(w, h, &backdrop);
    for (size_t i = 0; i < mask.size(); ++i) {
        mask[i] = backdrop[i] != 0 ? 0 : 255;
    }
    // Across a straight edge the two passes give 0, 28, 85, 170, 227, 255, so a pasted head fades
    // into its new surroundings without a hard rim.
    BoxMean(w, h, &mask);
    BoxMean(w, h, &mask);
    return mask;
}

// The box is carried over because the frame keeps its size. The result has no mask, as the new
// surroundings belong to the picture. Without a matching mask the pixels stay as they were and no
// random number is drawn.
SourceFace PasteOnBackdrop(const SourceFace& face, const grey_image::Image& photo, Rng& rng) {
    SourceFace out = face;
    out.mask.clear();
    const int32_t w = face.image.width, h = face.image.height;
    if (face.mask.size() != face.image.pixels.size() || photo.width < 1 || photo.height < 1 || w < 1 || h < 1) {
        return out;
    }
    // A square window of the photograph, warped to the frame's longer side; the frame takes its middle.
    const int32_t side = std::max(w, h);
    const double shorter = std::min(photo.width, photo.height);
    const double s = shorter * rng.Range(0.25, 1.0);
    // Half a side is kept free at each border, so the window lies inside the photograph. Braces
    // fix the evaluation from left to right, x before y, which keeps the random sequence the same
    // from one compiler to another.
    const grey_image::Placement where{rng.Range(s / 2, photo.width - s / 2), rng.Range(s / 2, photo.height - s / 2), s, 0.0};
    const grey_image::Image back = grey_image::Warp(photo, where, side);
    const int32_t ox = (side - w) / 2, oy = (side - h) / 2;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const int32_t a = face.mask[i];
            const int32_t b = back.At(x + ox, y + oy);
            // The added 127 rounds. With a = 85, a face pixel of 60 and a backdrop of 180 the sum
            // is 35827, which gives 140; a = 255 returns the face pixel exactly.
            out.image.pixels[i] = static_cast<uint8_t>((a * face.image.pixels[i] + (255 - a) * b + 127) / 255);
        }
    }
    return out;
}

// Walks the photograph's pixels under the scaled face and looks each one up in the face, so
// enlarging leaves no holes. A scale of zero or less paints nothing. The returned box is not
// clipped, even where the face is.
grey_image::Placement PasteIntoPhoto(const SourceFace& face, double scale, double x0, double y0, grey_image::Image* photo) {
    const int32_t w = face.image.width, h = face.image.height;
    grey_image::Image mask;
    mask.width = w;
    mask.height = h;
    mask.pixels = face.mask.size() == face.image.pixels.size() ? face.mask : std::vector<uint8_t>(face.image.pixels.size(), 255);
    const double fw = w * scale, fh = h * scale;
    const int32_t xa = std::max(0, static_cast<int32_t>(floor(x0))), ya = std::max(0, static_cast<int32_t>(floor(y0)));
    const int32_t xb = std::min(photo->width - 1, static_cast<int32_t>(ceil(x0 + fw)));
    const int32_t yb = std::min(photo->height - 1, static_cast<int32_t>(ceil(y0 + fh)));
    for (int32_t y = ya; scale > 0 && y <= yb; ++y) {
        for (int32_t x = xa; x <= xb; ++x) {
            // The pixel's centre is mapped back: with x0 = 100 and scale 0.5, x = 110 reads u =
            // 10.5 / 0.5 = 21. The bounds from floor and ceil can reach slightly too far, so
            // centres outside the face are skipped next.
            const double u = (x + 0.5 - x0) / scale, v = (y + 0.5 - y0) / scale;
            if (u < 0 || v < 0 || u > w || v > h) {
                continue;
            }
            const double a = grey_image::Sample(mask, static_cast<float>(u), static_cast<float>(v)) / 255.0;
            uint8_t& px = photo->pixels[static_cast<size_t>(y) * photo->width + x];
            const double mixed = a * grey_image::Sample(face.image, static_cast<float>(u), static_cast<float>(v)) + (1 - a) * px;
            px = static_cast<uint8_t>(std::min(std::max(mixed, 0.0), 255.0) + 0.5);
        }
    }
    return {x0 + face.box.cx * scale, y0 + face.box.cy * scale, face.box.side * scale, face.box.angle};
}

std::vector<grey_image::Image> LoadBackdrops(const std::vector<std::string>& paths, size_t most) {
    std::vector<grey_image::Image> out;
    const size_t n = std::min(most, paths.size());
    for (size_t k = 0; k < n; ++k) {
        grey_image::Image img;
        // Picks 0, 2, 5 and 7 for 4 of 10 paths. With nothing to pick the loop does not run, so n
        // is not zero in this division. Unreadable images and those under 8 pixels are dropped
        // without a substitute, so the result can be shorter than n.
        if (grey_image::Load(paths[k * paths.size() / n], &img) && img.width >= 8 && img.height >= 8) {
            out.push_back(std::move(img));
        }
    }
    return out;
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

// Each copy goes through the shuffled sources and adds one window per source. The limit counts
// what out already holds, so a caller that wants that many new windows passes an empty set, as
// MakeTurnedFaces does.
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
    // A Fisher-Yates shuffle from the end. With a limit below the number of sources it makes the
    // cut a random sample instead of the first faces in load order.
    for (size_t i = order.size(); i > 1; --i) {
        std::swap(order[i - 1], order[rng.Below(static_cast<uint32_t>(i))]);
    }
    for (int32_t c = 0; c < options.copies; ++c) {
        for (size_t oi : order) {
            if (options.limit > 0 && out->Size() >= static_cast<size_t>(options.limit)) {
                return;
            }
            SourceFace pasted;
            const bool paste = options.backdrops != nullptr && !options.backdrops->empty() && !sources[oi].mask.empty();
            if (paste) {
                const std::vector<grey_image::Image>& photos = *options.backdrops;
                pasted = PasteOnBackdrop(sources[oi], photos[rng.Below(static_cast<uint32_t>(photos.size()))], rng);
            }
            const SourceFace& sf = paste ? pasted : sources[oi];
            grey_image::Placement p = sf.box;
            // The new side is kept apart until the centre has moved, so the shifts are shares of
            // the unscaled box: at 17.6 the centre moves by up to 0.88 pixels and the side becomes
            // 16.4 to 18.8.
            const double side = p.side * rng.Range(0.93, 1.07);
            p.cx += p.side * rng.Range(-0.05, 0.05);
            p.cy += p.side * rng.Range(-0.05, 0.05);
            p.side = side;
            p.angle += (roll + rng.Range(-angleJitter, angleJitter)) * kPi / 180.0;
            grey_image::Image w = grey_image::Warp(sf.image, p, kWindow);
            if (options.pose == Pose::kSmallFace) {
                // Shrinking the finished window and warping it back to 20 pixels removes detail
                // that a face of that size would not have. A size of 10 reduces by 20 / 10 = 2.
                const double small = rng.Range(8.0, 12.0);
                grey_image::Image tiny = grey_image::Reduce(w, kWindow / small);
                grey_image::Placement back{tiny.width / 2.0, tiny.height / 2.0, static_cast<double>(tiny.width), 0.0};
                w = grey_image::Warp(tiny, back, kWindow);
            }
            const double gain = rng.Range(0.75, 1.25), bias = rng.Range(-25.0, 25.0);
            for (uint8_t& px : w.pixels) {
                // Gain turns about the grey 128, then the bias shifts: 200 with gain 1.25 and bias
                // -25 gives 90 + 128 - 25 = 193.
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
        // Point p has its x at v[2p] and its y at v[2p + 1], so points 16 and 17 start at 32 and
        // 34.
        const double lx = v[32], ly = v[33], rx = v[34], ry = v[35];
        const double mx = (v[44] + v[46] + v[50] + v[52]) / 4, my = (v[45] + v[47] + v[51] + v[53]) / 4;
        const double d = hypot(rx - lx, ry - ly);
        SourceFace sf;
        if (!(d > 0) || !grey_image::Load(dir + "/" + name, &sf.image)) {
            *error = "cannot use " + name;
            return false;
        }
        // Eyes at (80, 100) and (120, 100) with the mouth at (100, 150) give d = 40 and a box of
        // side 88 around (100, 125).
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
                // room is how far the smaller window can move and still lie inside the box: side
                // 88 and window 44 leave 22 each way.
                const double room = (b.side - p.side) / 2;
                p.cx += rng.Range(-room, room);
                p.cy += rng.Range(-room, room);
            } else {
                p.side = b.side * rng.Range(0.8, 1.2);
                // along is the guaranteed move, at least a third of the window's side, so the
                // window is not centred on the face; across may be near zero. horizontal decides
                // which of the two goes to x.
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

// faces and out must be different sets: adding to the set being walked would raise its Size() with
// each turn and the loop would not end.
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

// copies stays 1, so each MakePositives call yields at most one face per source, and each face
// gives three windows: a perPose of 10000 gives up to 30000, or 60000 for the roll pose.
void MakeTurnedFaces(const std::vector<SourceFace>& sources, Pose pose, int32_t perPose, uint64_t seed, SampleSet* out) {
    PositiveOptions some;
    some.pose = pose;
    some.limit = perPose;
    // One past the caller's seed, so the jitter differs from that of positives made with seed
    // itself.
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
