// Scoring of face detections against six hand-placed points per face.
#ifndef PEXLIN_EVAL_SCORE_H
#define PEXLIN_EVAL_SCORE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace eval {

struct Point {
    double x = 0, y = 0;
};

// Left eye, right eye, nose, left mouth corner, mouth centre, right mouth corner.
struct Face {
    Point p[6];
};

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};

struct Detection {
    Box box;
    double score = 0;
    int32_t code = 0;  // the still-image detector's orientation code (1 to 12), 0 when unknown
};

// Ground truth: lines "name x y x y ..." with six points; '#' starts a comment line. False on a
// malformed line (its number in *badLine).
bool ParseTruth(const std::string& text, std::map<std::string, std::vector<Face>>* out, int32_t* badLine);

// The face's reference box: a square of side 2.2 d (d the eye distance) centred at
// x = (left eye x + right eye x + mouth centre x) / 3, y = (eye midpoint y + mouth centre y) / 2.
Box ReferenceBox(const Face& f);
double Overlap(const Box& a, const Box& b); // intersection over union

// Whether a detection may match a face: overlap at least 0.3 with the reference box, or both eyes
// and the mouth centre inside the detection and the detection at most 2.5 reference sides wide.
bool MayMatch(const Detection& d, const Face& f);

struct ImageScore {
    int32_t faces = 0, found = 0, falseDetections = 0;
    std::vector<int32_t> faceOf; // per detection: the matched face or -1
};
// Pairs assigned greedily by descending overlap (ties: higher score first), each face and each
// detection at most once; detections left over are false.
ImageScore Score(const std::vector<Face>& faces, const std::vector<Detection>& dets);

// Lines "image x y w h score", or the image name alone when it has no detection.
std::string FormatDetections(const std::string& image, const std::vector<Detection>& dets);
// Reads what FormatDetections writes (another detector's output in the same form): every image
// named gets an entry, with no detections for a name alone on its line. False on a malformed line
// (its number in *badLine).
bool ParseDetections(const std::string& text, std::map<std::string, std::vector<Detection>>* out, int32_t* badLine);

} // namespace eval

#endif
