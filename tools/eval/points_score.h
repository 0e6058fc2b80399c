// Scoring of feature points against hand-placed points: a 29-point file or a six-point ground
// truth, the hand points that correspond to the 4 points of mode 1 and the 16 of mode 8, and the
// errors as fractions of the inter-pupil distance.
#ifndef PEXLIN_POINTS_SCORE_H
#define PEXLIN_POINTS_SCORE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "eval_score.h"

namespace eval {

// One face of a truth file. `six` is always filled (for 29 points: pupils, nose tip, mouth corners
// and the lip centre); the 29 points only from a 29-point file.
struct PointFace {
    std::string image;
    Face six;
    bool has29 = false;
    Point p29[29];
    double Ipd() const;
};
// Lines "name x y ..." with 29 or 6 points; '#' lines are comments. False on another count (the
// line's number in *badLine).
bool ParsePointTruth(const std::string& text, std::vector<PointFace>* out, int32_t* badLine);
// The faces of either kind of file by image, by their six points (as ParseTruth gives them).
bool ParseFacesOfEitherKind(const std::string& text, std::map<std::string, std::vector<Face>>* out, int32_t* badLine);

enum class Group { kEye, kMouth, kOther };
// A compared point: the output point (or the mean of two output points) and the hand point.
struct Pairing {
    std::string name;
    int32_t a = 0, b = -1;  // output indices; b >= 0: the mean of a and b
    Point truth;
    Group group = Group::kOther;
};
// The pairs of a face for a mode (1 or 8).
std::vector<Pairing> Pairings(const PointFace& face, int32_t mode);

struct PointStats {
    double median = 0, p90 = 0;
    size_t count = 0;
};
// Nearest-rank median and 90th percentile.
PointStats Stats(std::vector<double> values);

class PointScore {
public:
    explicit PointScore(int32_t mode) : mode_(mode) {}
    // A face with the mode's output points, or none (points = nullptr) when the request failed.
    void Add(const PointFace& face, const Point* points);
    // "point NAME median M p90 P" per point in first-seen order, then "eyes median M",
    // "mouth median M" ("none" without a compared point) and "faces N of T".
    std::string Report() const;
    PointStats Of(const std::string& name) const;
    PointStats OfGroup(Group g) const;
    int32_t faces = 0, withPoints = 0;

private:
    int32_t mode_;
    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> errors_;
    std::map<Group, std::vector<double>> groups_;
};

} // namespace eval

#endif
