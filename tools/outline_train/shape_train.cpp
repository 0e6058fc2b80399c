// Shape models of the outline stages from 95-point labels.
#include "shape_train.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace outline_train {

namespace {

namespace format = kst::format;

// Both ends are included: Range(39, 50) gives 12 indices, and a first above last gives an empty
// list.
std::vector<int> Range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
}

// Mouth positions of the three-level mouth search: position k -> outline point.
const std::vector<int>& MouthPositions() {
    // Positions 0 to 11 must stay in front, because ModelPoints cuts them off as the kShapeMouth1
    // points. LowerLip also addresses this order by position, so a changed entry here changes
    // those models too.
    static const std::vector<int> order = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86};
    return order;
}

// Centroid at 0 and root-mean-square radius 1.
Shape Normalised(const Shape& s) {
    // Shapes hold x and y interleaved, so point i sits at 2 * i and 2 * i + 1.
    const size_t n = s.size() / 2;
    double cx = 0, cy = 0;
    for (size_t i = 0; i < n; ++i) {
        cx += s[2 * i];
        cy += s[2 * i + 1];
    }
    cx /= static_cast<double>(n);
    cy /= static_cast<double>(n);
    double r = 0;
    for (size_t i = 0; i < n; ++i) r += (s[2 * i] - cx) * (s[2 * i] - cx) + (s[2 * i + 1] - cy) * (s[2 * i + 1] - cy);
    r = sqrt(r / static_cast<double>(n));
    // If all points coincide the radius is 0; dividing by 1 instead gives a shape of zeros rather
    // than NaN.
    if (r <= 0) r = 1;
    Shape out(s.size());
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<float>((s[2 * i] - cx) / r);
        out[2 * i + 1] = static_cast<float>((s[2 * i + 1] - cy) / r);
    }
    return out;
}

// Generalised Procrustes mean with centroid 0 and radius 1.
Shape NormalisedMean(const std::vector<Shape>& shapes) {
    // The first shape sets the starting orientation, so the list must not be empty. Each round
    // aligns every shape to the current reference and averages the results into the next one.
    Shape ref = Normalised(shapes.front());
    for (int it = 0; it < 20; ++it) {
        Shape sum(ref.size(), 0.0f);
        for (const Shape& s : shapes) {
            const Shape a = AlignTo(s, ref);
            for (size_t i = 0; i < sum.size(); ++i) sum[i] += a[i];
        }
        for (float& v : sum) v /= static_cast<float>(shapes.size());
        // Keep the orientation of the previous reference.
        const Shape next = Normalised(AlignTo(Normalised(sum), ref));
        double change = 0;
        for (size_t i = 0; i < ref.size(); ++i) change += fabs(static_cast<double>(next[i]) - ref[i]);
        // The least-squares fit of one radius-1 shape to another scales by at most 1, so the
        // aligned mean can shrink. Normalising again keeps the radius from drifting down over the
        // rounds. The newest mean is kept even when the loop stops here.
        ref = Normalised(next);
        if (change < 1e-6) break;
    }
    return ref;
}

// The mean of shapes that already lie in a common frame, placed where their plain average lies.
Shape MeanInFrame(const std::vector<Shape>& shapes) {
    Shape average(shapes.front().size(), 0.0f);
    for (const Shape& s : shapes) {
        for (size_t i = 0; i < average.size(); ++i) average[i] += s[i];
    }
    for (float& v : average) v /= static_cast<float>(shapes.size());
    // NormalisedMean drops position, size and frame, so its result is fitted back onto the plain
    // average. Without this the part models would lie around the origin instead of inside the
    // frame of their parent stage.
    return AlignTo(NormalisedMean(shapes), average);
}

// The closed-lip and open-lip lower shapes that the mouth search builds from a position-order shape.
Shape LowerLip(const Shape& a, bool closed) {
    // k is a position in the MouthPositions order, not an outline point number; axis 0 is x and 1
    // is y.
    auto p = [&](int k, int axis) { return a[2 * static_cast<size_t>(k) + static_cast<size_t>(axis)]; };
    Shape out;
    auto put = [&](int k) {
        out.push_back(p(k, 0));
        out.push_back(p(k, 1));
    };
    auto blend = [&](int i, int j) {
        // The second point weighs more: x values of 10 and 20 give 0.3 * 10 + 0.7 * 20 = 17.
        out.push_back(0.3f * p(i, 0) + 0.7f * p(j, 0));
        out.push_back(0.3f * p(i, 1) + 0.7f * p(j, 1));
    };
    // The closed shape has 1 + 3 + 2 + 5 + 1 = 12 points, the open one only the 3 blends and
    // positions 15 to 19, so 8. The order of the points is the order of the model's coordinates,
    // and Store rejects a count that differs from kShapePoints.
    if (closed) put(11);
    blend(18, 12);
    blend(17, 13);
    blend(16, 14);
    if (closed) {
        put(7);
        put(6);
    }
    for (int k = 15; k <= 19; ++k) put(k);
    if (closed) put(0);
    return out;
}

// Checks the sizes against the format's counts before anything is written, so a mismatch leaves
// the model's slot as it was. The eigenvectors need one value per coordinate and mode: 2 * n * m.
bool Store(int model, const outline_model::ShapeData& data, outline_model::Tables* tables) {
    const size_t n = static_cast<size_t>(format::kShapePoints[model]), m = static_cast<size_t>(format::kShapeModes[model]);
    if (data.mean.size() != 2 * n || data.eigenvalues.size() != m || data.eigenvectors.size() != 2 * n * m) return false;
    tables->shapes[model] = data;
    return true;
}

}  // namespace

// Each line is a name followed by 2 * kOutlinePoints numbers; further fields are ignored. Empty
// lines are skipped, but a line of blanks alone fails because it has no name. On a malformed line
// the samples read before it remain in out.
bool ReadLabels(const std::string& path, std::vector<Sample>* out) {
    std::ifstream in(path);
    if (!in) return false;
    out->clear();
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        Sample s;
        if (!(fields >> s.name)) return false;
        s.points.resize(2 * kOutlinePoints);
        for (float& v : s.points) {
            if (!(fields >> v)) return false;
        }
        out->push_back(std::move(s));
    }
    return true;
}

// Duplicates go before the count is applied, so a repeated name takes one place: b, a, b, c with
// count 2 gives b, c. A count of 0 gives an empty list, and a count above the number of distinct
// names returns them all.
std::vector<std::string> LastSorted(std::vector<std::string> names, size_t count) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.size() > count) names.erase(names.begin(), names.end() - static_cast<std::ptrdiff_t>(count));
    return names;
}

// Entry i is the index that point i takes in the mirror image. The groups are appended in index
// order, so their order and lengths matter: 19 + 20 + 24 + 12 + 20 = 95 entries. The table is its
// own inverse, e.g. 19 goes to 34 and 34 to 19.
const std::vector<int>& MirrorPermutation() {
    static const std::vector<int> mirror = [] {
        std::vector<int> m;
        for (int i = 0; i < 19; ++i) m.push_back(18 - i);
        for (int v : {34, 33, 32, 31, 30, 29, 38, 37, 36, 35, 24, 23, 22, 21, 20, 19, 28, 27, 26, 25}) m.push_back(v);
        // Points 39 to 50 and 51 to 62 change places, so a mirrored face gives each eye model a
        // sample made from the opposite eye.
        for (int v : {57, 56, 55, 54, 53, 52, 51, 62, 61, 60, 59, 58, 45, 44, 43, 42, 41, 40, 39, 50, 49, 48, 47, 46}) {
            m.push_back(v);
        }
        // The sum of a pair is 137: 63 swaps with 74, and 68 with 69.
        for (int i = 63; i <= 74; ++i) m.push_back(137 - i);
        for (int v : {81, 80, 79, 78, 77, 76, 75, 86, 85, 84, 83, 82, 91, 90, 89, 88, 87, 94, 93, 92}) m.push_back(v);
        return m;
    }();
    return mirror;
}

// Reflects x and also renumbers the points, so each index keeps its meaning in the mirrored face.
// The width argument is the sum of a coordinate and its reflection: main passes 199 for an image
// 200 pixels wide, which takes x = 10 to 189.
Shape Mirror(const Shape& outline, float width) {
    const std::vector<int>& mirror = MirrorPermutation();
    Shape out(outline.size());
    for (size_t i = 0; i < mirror.size(); ++i) {
        const size_t j = static_cast<size_t>(mirror[i]);
        out[2 * j] = width - outline[2 * i];
        out[2 * j + 1] = outline[2 * i + 1];
    }
    return out;
}

// The output follows the order of indices, so this reorders points as well as selecting them; the
// mouth's position order comes about this way.
Shape Subset(const Shape& shape, const std::vector<int>& indices) {
    Shape out;
    for (int i : indices) {
        out.push_back(shape[2 * static_cast<size_t>(i)]);
        out.push_back(shape[2 * static_cast<size_t>(i) + 1]);
    }
    return out;
}

// Moves src by the similarity that fits it best to dst. Both need the same number of points in the
// same order, since point i is matched with point i.
Shape AlignTo(const Shape& src, const Shape& dst) {
    double t[4];
    FitSimilarity(src, dst, t);
    Shape out(src.size());
    for (size_t i = 0; i < src.size() / 2; ++i) {
        const double x = src[2 * i], y = src[2 * i + 1];
        out[2 * i] = static_cast<float>(t[0] * x - t[1] * y + t[2]);
        out[2 * i + 1] = static_cast<float>(t[1] * x + t[0] * y + t[3]);
    }
    return out;
}

// Closed-form least squares for u = t0 * x - t1 * y + t2, v = t1 * x + t0 * y + t3: rotation,
// uniform scale and shift, but no reflection. For src (0,0), (2,0) and dst (1,1), (1,5) the sums
// are sxx = 2, sa = 0, sb = 4, so t = {0, 2, 1, 1}, and (2,0) lands on (1,5).
void FitSimilarity(const Shape& src, const Shape& dst, double t[4]) {
    const size_t n = src.size() / 2;
    double mx = 0, my = 0, mu = 0, mv = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += src[2 * i];
        my += src[2 * i + 1];
        mu += dst[2 * i];
        mv += dst[2 * i + 1];
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    mu /= static_cast<double>(n);
    mv /= static_cast<double>(n);
    double sxx = 0, sa = 0, sb = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = src[2 * i] - mx, y = src[2 * i + 1] - my, u = dst[2 * i] - mu, v = dst[2 * i + 1] - mv;
        sxx += x * x + y * y;
        sa += x * u + y * v;
        sb += x * v - y * u;
    }
    // With all source points in one place there is no rotation or scale to find; the fit then only
    // shifts one centroid onto the other.
    t[0] = sxx > 0 ? sa / sxx : 1.0;
    t[1] = sxx > 0 ? sb / sxx : 0.0;
    t[2] = mu - (t[0] * mx - t[1] * my);
    t[3] = mv - (t[1] * mx + t[0] * my);
}

Shape ProcrustesMean(const std::vector<Shape>& shapes, float extent, float centre) {
    Shape mean = NormalisedMean(shapes);
    const size_t n = mean.size() / 2;
    float x0 = mean[0], x1 = mean[0], y0 = mean[1], y1 = mean[1];
    for (size_t i = 0; i < n; ++i) {
        x0 = std::min(x0, mean[2 * i]);
        x1 = std::max(x1, mean[2 * i]);
        y0 = std::min(y0, mean[2 * i + 1]);
        y1 = std::max(y1, mean[2 * i + 1]);
    }
    // One scale from the larger side serves both axes, so the proportions stay. The box centre,
    // not the centroid, is put at centre: extent 104 and centre 99.5 make the larger side run from
    // 47.5 to 151.5.
    const float side = std::max(x1 - x0, y1 - y0);
    const float scale = side > 0 ? extent / side : 1.0f;
    const float cx = 0.5f * (x0 + x1), cy = 0.5f * (y0 + y1);
    for (size_t i = 0; i < n; ++i) {
        mean[2 * i] = (mean[2 * i] - cx) * scale + centre;
        mean[2 * i + 1] = (mean[2 * i + 1] - cy) * scale + centre;
    }
    return mean;
}

// Cyclic Jacobi method on a row-major n by n matrix that must be symmetric. Rotations drive the
// off-diagonal entries of the local copy towards 0, leaving the eigenvalues on its diagonal.
// Results are in descending order, with eigenvector k in column k of vectors.
void SymmetricEigen(std::vector<double> a, int n, std::vector<double>* values, std::vector<double>* vectors) {
    const size_t N = static_cast<size_t>(n);
    std::vector<double> v(N * N, 0.0);
    for (size_t i = 0; i < N; ++i) v[i * N + i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0, total = 0;
        for (size_t i = 0; i < N; ++i) {
            for (size_t j = 0; j < N; ++j) {
                total += a[i * N + j] * a[i * N + j];
                if (i != j) off += a[i * N + j] * a[i * N + j];
            }
        }
        // The limit is relative to the sum of all squares, so it does not depend on the scale of
        // the coordinates.
        if (off <= 1e-22 * total || off == 0.0) break;
        for (size_t p = 0; p < N; ++p) {
            for (size_t q = p + 1; q < N; ++q) {
                const double apq = a[p * N + q];
                if (fabs(apq) < 1e-300) continue;
                const double theta = (a[q * N + q] - a[p * N + p]) / (2.0 * apq);
                // The smaller root keeps the rotation within 45 degrees, which Jacobi needs to
                // converge steadily. For the matrix 2 1 / 1 2, theta is 0 and t is 1; the rotation
                // then leaves 1 and 3 on the diagonal and 0 beside them.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (fabs(theta) + sqrt(theta * theta + 1.0));
                const double c = 1.0 / sqrt(t * t + 1.0), s = t * c;
                for (size_t k = 0; k < N; ++k) {
                    const double akp = a[k * N + p], akq = a[k * N + q];
                    a[k * N + p] = c * akp - s * akq;
                    a[k * N + q] = s * akp + c * akq;
                }
                // The columns were rotated first; applying the same rotation to the rows completes
                // the two-sided product, which keeps the matrix symmetric and its eigenvalues
                // unchanged.
                for (size_t k = 0; k < N; ++k) {
                    const double apk = a[p * N + k], aqk = a[q * N + k];
                    a[p * N + k] = c * apk - s * aqk;
                    a[q * N + k] = s * apk + c * aqk;
                }
                // Gathering the same rotations in v turns its columns into the eigenvectors.
                for (size_t k = 0; k < N; ++k) {
                    const double vkp = v[k * N + p], vkq = v[k * N + q];
                    v[k * N + p] = c * vkp - s * vkq;
                    v[k * N + q] = s * vkp + c * vkq;
                }
            }
        }
    }
    std::vector<size_t> order(N);
    for (size_t i = 0; i < N; ++i) order[i] = i;
    // The stable sort keeps equal eigenvalues in index order, so the mode order is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a[x * N + x] > a[y * N + y]; });
    values->assign(N, 0.0);
    vectors->assign(N * N, 0.0);
    for (size_t k = 0; k < N; ++k) {
        const size_t c = order[k];
        (*values)[k] = a[c * N + c];
        // Sign: the largest component positive, so equal input gives equal tables.
        size_t big = 0;
        // On a tie in magnitude the strict comparison keeps the lowest row, so the sign choice
        // stays definite.
        for (size_t r = 0; r < N; ++r) {
            if (fabs(v[r * N + c]) > fabs(v[big * N + c])) big = r;
        }
        const double sign = v[big * N + c] < 0 ? -1.0 : 1.0;
        for (size_t r = 0; r < N; ++r) (*vectors)[r * N + k] = sign * v[r * N + c];
    }
}

// Aligns each shape to mean and takes the leading eigenvectors of the covariance of what remains,
// so position, rotation and size do not show up as modes. shapes must not be empty, and modes may
// be at most 2 * n.
outline_model::ShapeData PrincipalModel(const std::vector<Shape>& shapes, const Shape& mean, int modes) {
    const size_t n = mean.size() / 2, dim = 2 * n, m = static_cast<size_t>(modes);
    std::vector<double> cov(dim * dim, 0.0), d(dim);
    for (const Shape& s : shapes) {
        const Shape a = AlignTo(s, mean);
        for (size_t j = 0; j < n; ++j) {
            // Deviations are laid out with all x first, then all y, unlike the interleaved mean.
            // The eigenvector rows inherit this: row j is the x of point j, row n + j its y.
            d[j] = static_cast<double>(a[2 * j]) - mean[2 * j];
            d[n + j] = static_cast<double>(a[2 * j + 1]) - mean[2 * j + 1];
        }
        for (size_t r = 0; r < dim; ++r) {
            for (size_t c = 0; c < dim; ++c) cov[r * dim + c] += d[r] * d[c];
        }
    }
    for (double& v : cov) v /= static_cast<double>(shapes.size());
    std::vector<double> values, vectors;
    SymmetricEigen(cov, static_cast<int>(dim), &values, &vectors);
    outline_model::ShapeData out;
    out.mean = mean;
    // The covariance has no negative eigenvalues in exact arithmetic; rounding can give tiny ones,
    // which are cut to 0.
    for (size_t k = 0; k < m; ++k) out.eigenvalues.push_back(static_cast<float>(std::max(values[k], 0.0)));
    // Float rounding must not break the descending order.
    for (size_t k = 1; k < m; ++k) out.eigenvalues[k] = std::min(out.eigenvalues[k], out.eigenvalues[k - 1]);
    out.eigenvectors.resize(dim * m);
    // Keeps the first m columns, so the row stride changes from dim to m.
    for (size_t r = 0; r < dim; ++r) {
        for (size_t k = 0; k < m; ++k) out.eigenvectors[r * m + k] = static_cast<float>(vectors[r * dim + k]);
    }
    return out;
}

// The order returned is the point order of the model. kShapeMouth0 and kShapeMouth4 hold the same
// 20 points in different orders, so their data cannot be exchanged.
std::vector<int> ModelPoints(int model) {
    switch (model) {
    case format::kShapeGlobal: return Range(0, 94);
    case format::kShapeEyes: return Range(39, 62);
    case format::kShapeEyeFirst:
    case format::kShapeLeftEye: return Range(39, 50);
    case format::kShapeEyeSecond:
    case format::kShapeRightEye: return Range(51, 62);
    case format::kShapeMouth0: return MouthPositions();
    case format::kShapeMouth1: return std::vector<int>(MouthPositions().begin(), MouthPositions().begin() + 12);
    case format::kShapeMouth4: return Range(75, 94);
    default: return {};  // the lower-lip models are built from the position-order mouth
    }
}

// Replaces only the four models of the three-level mouth search. main also calls it alone when it
// resumes from saved tables. A failure midway leaves the models stored so far in tables.
bool TrainMouthShapeModels(const std::vector<Shape>& outlines, float extent, outline_model::Tables* tables) {
    using namespace format;
    // Written as a negated comparison so that a NaN extent is refused too.
    if (outlines.empty() || !(extent > 0.0f)) return false;
    std::vector<Shape> shapes;
    for (const Shape& s : outlines) shapes.push_back(Subset(s, ModelPoints(kShapeMouth0)));
    const Shape mouthMean = ProcrustesMean(shapes, extent, 100.0f);
    if (!Store(kShapeMouth0, PrincipalModel(shapes, mouthMean, kShapeModes[kShapeMouth0]), tables)) return false;
    // The lip models live in the frame of the first mouth model.
    std::vector<Shape> mouths;
    // Whole mouths are aligned before they are cut, so each lip part keeps its place relative to
    // the rest of the mouth.
    for (const Shape& s : shapes) mouths.push_back(AlignTo(s, mouthMean));
    for (int model : {kShapeMouth1, kShapeMouth2, kShapeMouth3}) {
        std::vector<Shape> part;
        for (const Shape& m : mouths) {
            // The mouths are already in position order, so Range(0, 11) means positions here, not
            // outline points.
            part.push_back(model == kShapeMouth1 ? Subset(m, Range(0, 11)) : LowerLip(m, model == kShapeMouth2));
        }
        if (!Store(model, PrincipalModel(part, MeanInFrame(part), kShapeModes[model]), tables)) return false;
    }
    return true;
}

bool TrainShapeModels(const std::vector<Shape>& outlines, outline_model::Tables* tables) {
    if (outlines.empty()) return false;
    using namespace format;
    // Cuts one model's points out of every outline, still in image coordinates; ProcrustesMean and
    // PrincipalModel do the aligning.
    auto subsets = [&](int model) {
        std::vector<Shape> out;
        for (const Shape& s : outlines) out.push_back(Subset(s, ModelPoints(model)));
        return out;
    };
    // Stages with a 200 x 200 frame of their own: the mean's larger side and its centre there.
    struct Frame {
        int model;
        float extent;
        float centre;
    };
    const Frame frames[] = {{kShapeGlobal, 104.0f, 99.5f}, {kShapeEyes, 150.0f, 100.0f}, {kShapeLeftEye, 120.0f, 100.0f},
                            {kShapeRightEye, 120.0f, 100.0f}, {kShapeMouth4, 120.0f, 100.0f}};
    Shape eyesMean;
    for (const Frame& f : frames) {
        const std::vector<Shape> shapes = subsets(f.model);
        const Shape mean = ProcrustesMean(shapes, f.extent, f.centre);
        if (!Store(f.model, PrincipalModel(shapes, mean, kShapeModes[f.model]), tables)) return false;
        // The part models below are placed by this mean, so the kShapeEyes entry must stay in the
        // list.
        if (f.model == kShapeEyes) eyesMean = mean;
    }
    // Part models of the eye stage live in the frame of its first model.
    std::vector<Shape> eyes;
    // Both eyes are aligned as one shape, so the part means keep the spacing of the pair.
    for (const Shape& s : outlines) eyes.push_back(AlignTo(Subset(s, ModelPoints(kShapeEyes)), eyesMean));
    for (int model : {kShapeEyeFirst, kShapeEyeSecond}) {
        std::vector<Shape> part;
        // Indices count within the 24 eye points: 0 to 11 are outline points 39 to 50, and 12 to
        // 23 are 51 to 62.
        for (const Shape& e : eyes) part.push_back(Subset(e, model == kShapeEyeFirst ? Range(0, 11) : Range(12, 23)));
        if (!Store(model, PrincipalModel(part, MeanInFrame(part), kShapeModes[model]), tables)) return false;
    }
    return TrainMouthShapeModels(outlines, kMouthFrameExtent, tables);
}

}  // namespace outline_train
