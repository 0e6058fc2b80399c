// Shape models of the outline stages from 95-point labels: label files, the mirror permutation of
// the layout, similarity alignment, generalised Procrustes means and principal components.
#ifndef PEXLIN_OUTLINE_SHAPE_TRAIN_H
#define PEXLIN_OUTLINE_SHAPE_TRAIN_H

#include <stddef.h>

#include <string>
#include <vector>

#include "outline_model.h"

namespace outline_train {

constexpr int kOutlinePoints = 95;

// x, y per point.
using Shape = std::vector<float>;

struct Sample {
    std::string name;
    Shape points;  // 95 points in image pixels
};

// One line per face: image name, then 95 x y pairs. False when the file cannot be read or a line is
// malformed.
bool ReadLabels(const std::string& path, std::vector<Sample>* out);

// The last `count` names in sorted order: the held-out validation split.
std::vector<std::string> LastSorted(std::vector<std::string> names, size_t count);

// mirror[i]: the point that outline point i becomes in the horizontally mirrored image.
const std::vector<int>& MirrorPermutation();
Shape Mirror(const Shape& outline, float width);

Shape Subset(const Shape& shape, const std::vector<int>& indices);

// src moved by the least-squares similarity onto dst (same point count).
Shape AlignTo(const Shape& src, const Shape& dst);

// Least-squares similarity t = (a, b, tx, ty) taking src onto dst: (x, y) -> (a x - b y + tx, b x + a y + ty).
void FitSimilarity(const Shape& src, const Shape& dst, double t[4]);

// Generalised Procrustes mean, placed so that the larger side of its bounding box is `extent` and the
// box is centred on (centre, centre).
Shape ProcrustesMean(const std::vector<Shape>& shapes, float extent, float centre);

// Eigen decomposition of a symmetric n x n matrix (row-major) by cyclic Jacobi rotations: values in
// descending order, vectors[row * n + k] the k-th vector.
void SymmetricEigen(std::vector<double> matrix, int n, std::vector<double>* values, std::vector<double>* vectors);

// Principal components of the shapes aligned onto `mean`: the first `modes` eigenvalues (pixels^2 of
// the mean's frame) and eigenvectors stored as 2n rows (x components, then y) of `modes` floats.
outline_model::ShapeData PrincipalModel(const std::vector<Shape>& shapes, const Shape& mean, int modes);

// Point lists of the stages' shape models, in the models' point order.
std::vector<int> ModelPoints(int model);

// Width of the mean mouth (corner to corner, its larger side) in the three-level mouth search's
// 200 x 200 level-0 frame.
constexpr float kMouthFrameExtent = 90.0f;

// All shape models of the tables from 95-point outlines (already mirrored as wanted).
bool TrainShapeModels(const std::vector<Shape>& outlines, outline_model::Tables* tables);

// The shape models of the three-level mouth search (the 20-point mouth in position order and its
// upper, closed lower and open lower lip models), the mean mouth `extent` wide in its frame.
bool TrainMouthShapeModels(const std::vector<Shape>& outlines, float extent, outline_model::Tables* tables);

}  // namespace outline_train

#endif
