// Training windows of the feature-point cascades: hand-placed face points, the feature windows cut
// from them (nose wing to wing, mouth corner to corner, one open eye, the other mirrored), face
// windows of the frontal sets, and negative windows from face-free photographs and face regions
// away from the feature.
#ifndef PEXLIN_POINTS_DATA_H
#define PEXLIN_POINTS_DATA_H

#include <stdint.h>

#include <string>
#include <vector>

#include "grey_image.h"
#include "points_trainer.h"

namespace points_train {

struct Pt {
    double x = 0, y = 0;
};

// One face's hand points in its image. Nose wings and lip points are known on the 29-point set only.
struct FacePoints {
    std::string name;
    Pt eyeL, eyeR;  // pupils, image-left first
    Pt nose;        // nose tip
    Pt mouthL, mouthR, mouthC;
    bool hasWings = false;
    Pt wingL, wingR, noseBase;
    double Ipd() const;
};

// A 29-point file: the file name, then 29 x y pairs per line; names sorted. `validation` names (the
// last ones in sorted order) are left out when `skipLast` is set.
bool ReadPoints29(const std::string& path, size_t skipLast, std::vector<FacePoints>* out, std::string* error);

enum class Feature { kFace, kNose, kMouth, kEye };
bool FeatureOfTable(const std::string& table, Feature* out);

// Where a feature's window sits in a face: centre, width in image pixels and the eye-line angle.
// `mirror` selects the right eye (to be mirrored) for the eye.
struct WindowPlace {
    double cx = 0, cy = 0, width = 0, angle = 0;
};
// Ratios of the nose window learnt from the faces with nose wings, used where a face has none.
struct NoseShape {
    double width = 0.62;  // wing to wing over the inter-pupil distance
    double down = 0.02;   // window centre below the nose tip, over the inter-pupil distance
};
NoseShape LearnNoseShape(const std::vector<FacePoints>& faces);
// Where the eye engine reads an eye: a found window's corner moves by (kEyeReadX, kEyeReadY) pixels
// of its 68-pixel search window, and the face box it searches is kEyeBoxOverIpd pupil distances wide
// (the crop of a face box 2.2 pupil distances wide).
constexpr double kEyeReadX = 2, kEyeReadY = 1, kEyeBoxOverIpd = 2.2;
// The mouth window, in mouth-corner distances: its width, and how far its centre sits to the image
// right of and below the mouth centre (the middle of the corners and the lip centre). The mouth
// engine widens a found window into the region whose dark band gives the mouth centre, and its
// integer steps from the band image back to the crop land to the image left and above the band:
// the window is placed so that this reading is the mouth, and narrow enough that the mouth
// search's scales reach it on both sides.
struct MouthShape {
    double width = 0.8;
    double right = 0.04;
    double down = -0.05;
};
// The eye window is placed so that the engine's reading of it is the pupil. `mirrored` windows are
// cut mirrored (for the eye: the right eye), so that an offset in the window keeps its side in the
// mirrored patch.
WindowPlace PlaceFeature(Feature f, const FacePoints& p, bool mirrored, const NoseShape& nose,
                         const MouthShape& mouth = MouthShape());

// Cuts a patch of w x h pixels, pixel size `pixel` (image pixels), turned by `angle`, optionally
// mirrored, with image point (cx, cy) at patch position (u0, v0); each pixel averages up to 4 x 4
// bilinear samples.
void Cut(const grey_image::Image& img, double cx, double cy, double pixel, double angle, bool mirror, int32_t w,
         int32_t h, double u0, double v0, uint8_t* out);
// A patch for the shape at scale index k whose training window is `place`.
std::vector<uint8_t> CutWindow(const TableShape& shape, const grey_image::Image& img, const WindowPlace& place, bool mirror,
                               int32_t k);

struct LabelledImage {
    grey_image::Image image;
    std::vector<FacePoints> faces;
};
// Groups faces by image and loads the images of a folder.
bool LoadLabelled(const std::string& dir, const std::vector<FacePoints>& faces, std::vector<LabelledImage>* out,
                  std::string* error);

// Jittered positive samples of a feature: `copies` per face (and per mirror for nose and mouth).
std::vector<Sample> FeaturePositives(const TableShape& shape, Feature f, const std::vector<LabelledImage>& images,
                                     const NoseShape& nose, int32_t copies, uint64_t seed,
                                     const MouthShape& mouth = MouthShape());

// Negative windows: from the photographs, and (faceShare of the draws) from the labelled faces away
// from the feature.
struct NegativePool {
    TableShape shape;
    Feature feature = Feature::kFace;
    std::vector<grey_image::Image> photos;
    const std::vector<LabelledImage>* faces = nullptr;
    NoseShape nose;
    MouthShape mouth;
    double faceShare = 0.5;
    // Share of the face draws (mouth table) that are pieces of the mouth: windows of 0.4 to 0.65 of
    // the mouth window near its centre.
    double mouthPieceShare = 0;
    bool Draw(uint64_t seed, int32_t k, std::vector<uint8_t>* pixels) const;
};

} // namespace points_train

#endif
