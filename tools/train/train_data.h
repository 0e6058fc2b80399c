// Training windows of the sparse trainer: positives of each pose from the face sets, and the level
// planes of 20 x 20 windows that the trainer and the shared evaluator read.
#ifndef PEXLIN_TRAIN_DATA_H
#define PEXLIN_TRAIN_DATA_H

#include <stdint.h>

#include <string>
#include <vector>

#include "grey_image.h"

namespace train {

constexpr int32_t kWindow = 20;
constexpr int32_t kPlane = kWindow * kWindow;
constexpr int32_t kSampleBytes = 4 * kPlane;

// Windows as their four level planes (kSampleBytes each) and inverse norms.
struct SampleSet {
    std::vector<uint8_t> planes;
    std::vector<int32_t> invNorm;
    size_t Size() const { return invNorm.size(); }
    const uint8_t* Window(size_t i) const { return planes.data() + i * kSampleBytes; }
    // Adds a 20 x 20 grey window.
    void Add(const uint8_t* grey, int32_t step);
    void Append(const SampleSet& other, size_t index);
};

// Splitmix-style generator: the same numbers on every platform.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t Next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

// Faces of a vec file (count, pixels per sample, then per sample a byte and int16 grey values).
bool ReadVec(const std::string& path, int32_t width, int32_t height, std::vector<grey_image::Image>* out);

// One source face with its crop box in the common convention: for eye distance d the box is a
// square of side 2.2 d centred at x = (left eye x + right eye x + mouth centre x) / 3 and
// y = (eye midpoint y + mouth centre y) / 2; `angle` turns the box with the face.
struct SourceFace {
    grey_image::Image image;
    grey_image::Placement box;
    // Per pixel of image, 255 where it shows the head and 0 where it shows a plain studio backdrop
    // (HeadMask); empty when the whole image belongs to the face's own surroundings.
    std::vector<uint8_t> mask = {};
};

enum class Pose { kFrontal, kYaw60, kRoll30, kSmallFace };
bool ParsePose(const std::string& text, Pose* out);

struct PositiveOptions {
    Pose pose = Pose::kFrontal;
    int32_t copies = 1;  // jittered windows per source face (and per mirror, where mirrored)
    int32_t limit = 0;   // at most this many windows (0: all)
    uint64_t seed = 1;
    double angleJitter = -1.0; // degrees either side of the pose's angle (negative: 4 for roll, 5 otherwise)
    // Photographs that replace the backdrop of masked sources: each copy pastes the head onto a window
    // of one of them, picked at random with a random place and size (PasteOnBackdrop).
    const std::vector<grey_image::Image>* backdrops = nullptr;
};
// An --angle-jitter value the trainers take: -1 (the pose's own) or 0 to 20 degrees.
bool ValidAngleJitter(double degrees);

// The source faces of a pose from the data folder: the frontal vec faces (and their mirrors) for the
// frontal, roll and small-face tables, the UMIST frames of about 60 degrees for the yaw table.
bool LoadSources(const std::string& dataDir, Pose pose, std::vector<SourceFace>* out, std::string* error);
// The sixteen UMIST people (their sequence folder names, sorted).
std::vector<std::string> UmistPeople();
// The UMIST frames of about 60 degrees of the given people (folder names such as "1e"), with their head
// masks: frames `from` to `to` of the way from profile (0) to frontal (1), box a square of side 58
// around (46, 62).
bool LoadYawFrames(const std::string& dataDir, const std::vector<std::string>& people, std::vector<SourceFace>* out,
                   std::string* error, double from = 0.30, double to = 0.42);
// The people of a comma-separated list, or of UmistPeople without those of `except` (also a list);
// false when a name is not a UMIST person.
bool PickUmistPeople(const std::string& only, const std::string& except,
                     std::vector<std::string>* out, std::string* error);

// 255 on the head, 0 on the plain light backdrop of a studio frame, a two-pixel ramp between. The
// backdrop is what the image border reaches through smooth pixels (neighbours within 6 grey levels)
// no darker than 24 below the border's commonest bright grey; small specks of either are cleaned.
std::vector<uint8_t> HeadMask(const grey_image::Image& frame);
// The masked face with the backdrop replaced: each pixel mixes the frame and a window of `photo` of
// the frame's size, placed and sized at random (side 0.25 to 1.0 of the photograph's shorter side).
SourceFace PasteOnBackdrop(const SourceFace& face, const grey_image::Image& photo, Rng& rng);
// Pastes a masked face into a photograph, scaled by `scale` with its top-left corner at (x, y) of the
// photograph (clipped to it); returns the face box there.
grey_image::Placement PasteIntoPhoto(const SourceFace& face, double scale, double x, double y, grey_image::Image* photo);
// Up to `most` photographs of a list, evenly spread over it, loaded as grey images.
std::vector<grey_image::Image> LoadBackdrops(const std::vector<std::string>& paths, size_t most);
// The further frontal faces of the data folder (faces/cbcl-19x19.vec, 9,700 tightly cropped faces)
// and their mirrors, appended to out with their boxes. On the mean face the eyes lie near (5.4, 4.6)
// and (15.4, 4.5) and the mouth centre near (10.4, 16.4), so the box, scaled as the 24 x 24 faces',
// has side 21.5 around (10.4, 10.5) and reaches about two pixels past the right and bottom edges.
bool LoadExtraFrontal(const std::string& dataDir, std::vector<SourceFace>* out, std::string* error);
// Jittered windows of the sources: position, scale, angle, gain and offset; the roll pose turns the
// face 30 degrees counter-clockwise on screen, the small-face pose blurs it as a face of 8 to 12 pixels.
void MakePositives(const std::vector<SourceFace>& sources, const PositiveOptions& options, SampleSet* out);

// Photographs of a points file (one line per image: name, then x y of the 29 points; eyes are points
// 16 and 17, the mouth centre the mean of points 22, 23, 25 and 26) with their boxes, upright.
// With only given, the photographs whose paths (dir + "/" + name) it holds, the others skipped.
bool LoadPointFaces(const std::string& dir, std::vector<SourceFace>* out, std::string* error,
                    const std::vector<std::string>* only = nullptr);
// The faces and their left-right mirrors.
std::vector<SourceFace> WithMirrors(const std::vector<SourceFace>& faces);

// Paths of every k-th image of a folder in name order, the first included (the others can be kept
// for evaluation).
std::vector<std::string> EveryKthImage(const std::string& dir, int32_t k);
// Windows of face parts that must not pass as faces, `perFace` per face and as many mirrored: by
// turns a window of 0.45 to 0.75 of the box lying inside it, and a window of 0.8 to 1.2 of the box
// whose centre is moved by a third to two thirds of its side.
void MakePartNegatives(const std::vector<SourceFace>& faces, int32_t perFace, uint64_t seed, SampleSet* out);

// The three other quarter turns of every window of faces, added to out: faces that a scan turned by
// 90, 180 or 270 degrees would read.
void AddQuarterTurns(const SampleSet& faces, SampleSet* out);
// Negatives of turned faces for a pose's table: the quarter turns of `perPose` jittered faces of the
// pose and, for the roll pose, of as many upright faces as well.
void MakeTurnedFaces(const std::vector<SourceFace>& sources, Pose pose, int32_t perPose, uint64_t seed, SampleSet* out);

} // namespace train

#endif
