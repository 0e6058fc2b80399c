// Shape models on the outline's search road: point sets, the model record, similarity fitting,
// model projection, candidate ranking, 2-means clustering, the generator and the fast
// approximations.
#include "kst_shape_model.h"

#include <string.h>

namespace kst {

namespace {

// The copy through memcpy reads the bit pattern without breaking the aliasing rules, which a
// pointer cast would. The approximations below do integer arithmetic on these bits.
uint32_t BitsOf(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof(b));
    return b;
}

float FloatOf(uint32_t b) {
    float f;
    memcpy(&f, &b, sizeof(f));
    return f;
}

float X(const Shape2D* s, int32_t i) { return s->points[2 * i]; }
float Y(const Shape2D* s, int32_t i) { return s->points[2 * i + 1]; }

// Whole-number coordinate of the unweighted fit (truncated toward zero, kept in range).
float Whole(float v) {
    // The negated test also catches NaN, so NaN and out-of-range values come back unchanged
    // instead of reaching the cast, which would be undefined for them.
    if (!(v > -2147483520.0f && v < 2147483520.0f)) return v;
    return static_cast<float>(static_cast<int32_t>(v));
}

constexpr uint32_t kRandMultiplier = 1554115554u;

// Leaves out the root, so results may only be compared with other squared values, as KMeansCluster
// does with eps2.
float SquaredDistance(const float* a, const float* b, int32_t dim) {
    float d2 = 0.0f;
    for (int32_t d = 0; d < dim; ++d) {
        const float diff = a[d] - b[d];
        d2 += diff * diff;
    }
    return d2;
}
// Sizes the stack buffers of KMeansCluster: four floats hold two clusters of two dimensions, or
// one cluster of up to four.
constexpr int32_t kMaxCentroidFloats = 4;
constexpr int32_t kMaxClusters = 2;

}  // namespace

// Halving and negating the exponent in the bit pattern gives a first guess of 1/sqrt(x), two
// Newton steps sharpen it, and the product with x turns it into the root. For x = 4 the guess is
// about 0.483, then 0.4992, then 0.499998, so the result is just under 2. Zero gives exactly 0,
// because y stays finite. x must not be negative.
float FastSqrt(float x) {
    float y = FloatOf((0xBE6F0000u - BitsOf(x)) >> 1);
    y = y * (1.5f - y * (0.5f * x * y));
    y = y * (1.5f - y * (0.5f * x * y));
    return x * y;
}

// Same method as FastSqrt, but with a single Newton step and no final product, so it returns
// 1/sqrt(x) less exactly: about 0.4992 for x = 4. Zero gives a large finite number, not infinity.
float FastSqrtInver(float x) {
    const int32_t bits = static_cast<int32_t>(BitsOf(x));
    float y = FloatOf(0x5F375A86u - static_cast<uint32_t>(bits >> 1));
    y = y * (1.5f - y * (0.5f * x * y));
    return y;
}

// Subtracting the bits negates the exponent, and one Newton step refines the guess. For a = 3 the
// guess is 0.375 and the result 0.328, so expect errors of up to about 1.6 percent.
float InvFloat(float a) {
    float y = FloatOf(0x7F000000u - BitsOf(a));
    y = y * (2.0f - a * y);
    return y;
}

// Points are stored as x, y pairs and start at zero, which ShapeSetMean relies on. A count of 0
// still allocates one byte, so a null points pointer means failure only.
Shape2D* makeShape2D(MMemMgr manager, int32_t count) {
    if (count < 0) return nullptr;
    Shape2D* s = static_cast<Shape2D*>(MMemAlloc(manager, sizeof(Shape2D)));
    if (s == nullptr) return nullptr;
    const uint32_t bytes = static_cast<uint32_t>(count) * 2u * sizeof(float);
    s->count = count;
    s->points = static_cast<float*>(MMemAlloc(manager, bytes > 0 ? bytes : 1u));
    if (s->points == nullptr) {
        MMemFree(manager, s);
        return nullptr;
    }
    memset(s->points, 0, bytes);
    return s;
}

Shape2DSet* makeShape2DSet(MMemMgr manager, int32_t count, int32_t points) {
    if (count < 0) return nullptr;
    Shape2DSet* set = static_cast<Shape2DSet*>(MMemAlloc(manager, sizeof(Shape2DSet)));
    if (set == nullptr) return nullptr;
    set->count = 0;
    const uint32_t bytes = static_cast<uint32_t>(count) * sizeof(Shape2D*);
    set->shapes = static_cast<Shape2D**>(MMemAlloc(manager, bytes > 0 ? bytes : 1u));
    if (set->shapes == nullptr) {
        MMemFree(manager, set);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        set->shapes[i] = makeShape2D(manager, points);
        if (set->shapes[i] == nullptr) {
            freeShape2DSet(manager, &set);
            return nullptr;
        }
        // The count grows only after a shape exists, since the slot array is not cleared. If the
        // third shape fails, count is 2 and freeShape2DSet touches just the two finished ones.
        set->count = i + 1;
    }
    return set;
}

// Takes the address of the pointer so that it can be cleared; a second call on the same variable
// then does nothing.
void freeShape2D(MMemMgr manager, Shape2D** shape) {
    if (shape == nullptr || *shape == nullptr) return;
    MMemFree(manager, (*shape)->points);
    MMemFree(manager, *shape);
    *shape = nullptr;
}

void freeShape2DSet(MMemMgr manager, Shape2DSet** set) {
    if (set == nullptr || *set == nullptr) return;
    for (int32_t i = 0; i < (*set)->count; ++i) freeShape2D(manager, &(*set)->shapes[i]);
    MMemFree(manager, (*set)->shapes);
    MMemFree(manager, *set);
    *set = nullptr;
}

// Must match the layout that makeShapeModel_buff carves out: 4n floats for the two point lists, n
// weights, 4m for the per-mode arrays and 2nm for the matrix. With n = 2 and m = 1 that is 8 + 2 +
// 4 + 4 = 18 floats. Neither argument may be negative.
size_t ShapeModelBytes(int32_t n, int32_t m) {
    const size_t un = static_cast<size_t>(n), um = static_cast<size_t>(m);
    return sizeof(ShapeModel) + 2 * sizeof(Shape2D) + 2 * un * sizeof(float*) +
           sizeof(float) * (4 * un + un + 4 * um + 2 * un * um);
}

// Builds the whole model inside one caller-owned block of at least ShapeModelBytes(n, m) bytes,
// aligned for pointers. The model holds pointers into that block, so it must not be moved or
// copied bytewise and lives only as long as the block. Never pass it to freeShapeModel, which
// frees each part separately.
ShapeModel* makeShapeModel_buff(void* block, int32_t n, int32_t m, float ratio) {
    if (block == nullptr || n < 0 || m < 0) return nullptr;
    memset(block, 0, ShapeModelBytes(n, m));
    uint8_t* p = static_cast<uint8_t*>(block);
    ShapeModel* model = reinterpret_cast<ShapeModel*>(p);
    p += sizeof(ShapeModel);
    model->n = n;
    model->m = m;
    model->ratio = ratio;
    model->mean = reinterpret_cast<Shape2D*>(p);
    p += sizeof(Shape2D);
    model->work = reinterpret_cast<Shape2D*>(p);
    p += sizeof(Shape2D);
    // The row pointers come before the floats; after an odd number of floats they could lose their
    // alignment on a 64-bit platform.
    model->eigenvectors = reinterpret_cast<float**>(p);
    p += 2 * static_cast<size_t>(n) * sizeof(float*);
    float* f = reinterpret_cast<float*>(p);
    model->mean->count = n;
    model->mean->points = f;
    f += 2 * n;
    model->work->count = n;
    model->work->points = f;
    f += 2 * n;
    model->weights = f;
    f += n;
    model->eigenvalues = f;
    f += m;
    model->params = f;
    f += m;
    model->lower = f;
    f += m;
    model->upper = f;
    f += m;
    // Row r starts r * m floats into the matrix. Rows 0 to n - 1 hold the x parts and rows n to 2n
    // - 1 the y parts, with one column per mode.
    for (int32_t r = 0; r < 2 * n; ++r) model->eigenvectors[r] = f + static_cast<ptrdiff_t>(r) * m;
    return model;
}

// Leaves dst->count alone, so dst needs room for src->count points. Source and destination may be
// the same shape.
void scaleShape2D(const Shape2D* src, Shape2D* dst, float factor) {
    if (src == nullptr || dst == nullptr) return;
    for (int32_t i = 0; i < 2 * src->count; ++i) dst->points[i] = src->points[i] * factor;
}

// Least-squares fit of u = a*x - b*y + tx, v = b*x + a*y + ty, which carries source onto target,
// solved in closed form from one pass of sums. The range includes last. For source (0,0), (2,0)
// and target (1,1), (1,5), D is 4 and the result is a = 0, b = 2, tx = 1, ty = 1.
void GetAffine4Param(const Shape2D* target, const Shape2D* source, const float* weights, const int32_t* mask,
                     Affine4Param* out, int32_t first, int32_t last) {
    if (out == nullptr) return;
    *out = {0.0f, 0.0f, 0.0f, 0.0f};
    if (target == nullptr || source == nullptr || first > last || first < 0) return;
    float S = 0, Sx = 0, Sy = 0, Sxx = 0, Su = 0, Sv = 0, Sa = 0, Sb = 0;
    for (int32_t i = first; i <= last && i < source->count && i < target->count; ++i) {
        if (mask != nullptr && mask[i] == 0) continue;
        float x = X(source, i), y = Y(source, i), u = X(target, i), v = Y(target, i);
        float w = 1.0f;
        // Null weights are not the same as weights of 1: without weights the coordinates are first
        // cut to whole numbers, so 3.7 counts as 3.
        if (weights != nullptr) {
            w = weights[i];
        } else {
            x = Whole(x);
            y = Whole(y);
            u = Whole(u);
            v = Whole(v);
        }
        S += w;
        Sx += w * x;
        Sy += w * y;
        Sxx += w * (x * x + y * y);
        Su += w * u;
        Sv += w * v;
        Sa += w * (x * u + y * v);
        Sb += w * (x * v - y * u);
    }
    const float D = S * Sxx - Sx * Sx - Sy * Sy;
    // D is zero when no point took part, or for a single point such as (3,4) with weight 1: 25 - 9
    // - 16. The output then stays all zeros, not the identity.
    if (D == 0.0f) return;
    out->a = (S * Sa - Sx * Su - Sy * Sv) / D;
    out->b = (S * Sb + Sy * Su - Sx * Sv) / D;
    out->tx = (Sxx * Su - Sx * Sa + Sy * Sb) / D;
    out->ty = (Sxx * Sv - Sy * Sa - Sx * Sb) / D;
}

// The fitted transform leads from reference to shape; its inverse is then applied, so out holds
// the shape in the reference's frame. ShapeAffineBack with the same transform undoes this.
// out->points must have room for shape->count points, and a null out yields the transform alone.
int32_t ShapeAffine(const Shape2D* shape, const Shape2D* reference, const float* weights, const int32_t* mask,
                    Shape2D* out, Affine4Param* transform) {
    if (shape == nullptr || reference == nullptr || transform == nullptr) return 0;
    GetAffine4Param(shape, reference, weights, mask, transform, 0, shape->count - 1);
    if (out == nullptr) return 0;
    const float a = transform->a, b = transform->b;
    const float norm = a * a + b * b;
    // The inverse of the rotation and scale is its transpose divided by a*a + b*b. After a failed
    // fit both are zero; the factor 1 avoids the division and all output points become zero.
    const float s = norm == 0.0f ? 1.0f : 1.0f / norm;
    out->count = shape->count;
    for (int32_t i = 0; i < shape->count; ++i) {
        const float dx = X(shape, i) - transform->tx, dy = Y(shape, i) - transform->ty;
        out->points[2 * i] = s * (a * dx + b * dy);
        out->points[2 * i + 1] = s * (-b * dx + a * dy);
    }
    return 0;
}

void ShapeAffineBack(const Shape2D* src, Shape2D* dst, const Affine4Param* t) {
    if (src == nullptr || dst == nullptr || t == nullptr) return;
    for (int32_t i = 0; i < src->count; ++i) {
        // Both coordinates are read before either is written, so src and dst may be the same
        // shape.
        const float x = X(src, i), y = Y(src, i);
        dst->points[2 * i] = t->a * x - t->b * y + t->tx;
        dst->points[2 * i + 1] = t->b * x + t->a * y + t->ty;
    }
}

// Projects the offsets from the mean onto each mode, clamps the coefficients and rebuilds the
// shape from them in place. The shape must hold n points already aligned to the mean. Masked-out
// points do not affect the coefficients but are rebuilt too, so the model fills them in.
void ASMRefeshShape(Shape2D* shape, ShapeModel* model, const int32_t* mask, int32_t modes, float limit) {
    if (shape == nullptr || model == nullptr) return;
    const int32_t n = model->n;
    // -1 selects all modes, other negative values none, and larger values are cut to m. With no
    // modes the result is the mean itself.
    const int32_t used = modes == -1 ? model->m : (modes < 0 ? 0 : (modes < model->m ? modes : model->m));
    float** E = model->eigenvectors;
    const Shape2D* mean = model->mean;
    for (int32_t i = 0; i < used; ++i) {
        float p = 0.0f;
        for (int32_t j = 0; j < n; ++j) {
            if (mask != nullptr && mask[j] == 0) continue;
            p += (X(shape, j) - X(mean, j)) * E[j][i] + (Y(shape, j) - Y(mean, j)) * E[n + j][i];
        }
        // A limit of 0 switches clamping off. Otherwise it scales both bounds: with upper = 10 and
        // limit = 1.5, a coefficient of 20 becomes 15.
        if (limit != 0.0f) {
            if (p > limit * model->upper[i]) {
                p = limit * model->upper[i];
            } else if (limit * model->lower[i] > p) {
                p = limit * model->lower[i];
            }
        }
        model->params[i] = p;
    }
    for (int32_t j = 0; j < n; ++j) {
        float x = X(mean, j), y = Y(mean, j);
        for (int32_t i = 0; i < used; ++i) {
            x += E[j][i] * model->params[i];
            y += E[n + j][i] * model->params[i];
        }
        shape->points[2 * j] = x;
        shape->points[2 * j + 1] = y;
    }
}

// Aligns to the mean, constrains in that frame, then maps back; the limits only make sense in the
// mean's frame, so the order matters. model->work, params and similarity are overwritten, so one
// model cannot serve two calls at once. The shape must have the model's point count.
void ASMUpdate(ShapeModel* model, Shape2D* shape, const float* weights, const int32_t* mask, int32_t modes, float limit) {
    if (model == nullptr || shape == nullptr) return;
    ShapeAffine(shape, model->mean, weights, mask, model->work, &model->similarity);
    ASMRefeshShape(model->work, model, mask, modes, limit);
    ShapeAffineBack(model->work, shape, &model->similarity);
}

// Keeps the list in descending order. A new entry goes before existing ones of equal score: adding
// 7 to 9, 7, 5 puts it at index 1. items must have room for kRankedRectCapacity entries.
void InsertSortRankedRects(RankedRectList* list, int32_t score, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (list == nullptr || list->items == nullptr) return;
    int32_t count = list->count < 0 ? 0 : (list->count > kRankedRectCapacity ? kRankedRectCapacity : list->count);
    int32_t at = count;
    for (int32_t i = 0; i < count; ++i) {
        if (list->items[i].score <= score) {
            at = i;
            break;
        }
    }
    if (at >= kRankedRectCapacity) return;
    // In a full list the shift starts at the last slot, which drops the lowest entry.
    const int32_t last = count < kRankedRectCapacity ? count : kRankedRectCapacity - 1;
    for (int32_t i = last; i > at; --i) list->items[i] = list->items[i - 1];
    list->items[at] = {score, x, y, width, height};
    list->count = count < kRankedRectCapacity ? count + 1 : kRankedRectCapacity;
}

void BubbleSortRects(RankedRectList* list) {
    if (list == nullptr || list->items == nullptr) return;
    for (int32_t start = 0; start < list->count - 1; ++start) {
        bool exchanged = false;
        // Each pass carries the highest remaining score up to start. The strict comparison keeps
        // entries of equal score in their order.
        for (int32_t i = list->count - 1; i > start; --i) {
            if (list->items[i].score > list->items[i - 1].score) {
                const RankedRect t = list->items[i];
                list->items[i] = list->items[i - 1];
                list->items[i - 1] = t;
                exchanged = true;
            }
        }
        if (!exchanged) break;
    }
}

uint32_t RandInt(RandIntState* state) {
    // Multiply-with-carry step: the low half of the 64-bit result is the new value, the high half
    // the next carry. From x = 0xFFFFFFFF and carry = -1, the first value is 2740851741 and the
    // carry 1554115553. The carry must be sign-extended for this start to work.
    const uint64_t t = static_cast<uint64_t>(state->x) * kRandMultiplier +
                       static_cast<uint64_t>(static_cast<int64_t>(state->carry));
    state->x = static_cast<uint32_t>(t);
    state->carry = static_cast<int32_t>(static_cast<uint32_t>(t >> 32));
    return state->x;
}

// Writes one label per vector, alternating between averaging and reassigning. It returns -1 before
// touching labels if an argument is unusable or the centroids exceed the fixed buffers. Fewer
// vectors than k lowers the number of clusters to n.
int32_t KMeansCluster(MMemMgr /*manager*/, const float* data, int32_t n, int32_t dim, int32_t k, int32_t* labels,
                      int32_t iterations, double epsilon) {
    if (data == nullptr || labels == nullptr || n <= 0 || dim <= 0 || k <= 0) return -1;
    const int32_t kk = n < k ? n : k;
    if (kk > kMaxClusters || kk * dim > kMaxCentroidFloats) return -1;
    // The generator starts from the same state on each call, so equal input gives equal labels.
    RandIntState rng = {0xFFFFFFFFu, -1};
    float centroids[kMaxCentroidFloats] = {};
    float previous[kMaxCentroidFloats] = {};
    int32_t counts[kMaxClusters] = {};
    const uint32_t ukk = static_cast<uint32_t>(kk), un = static_cast<uint32_t>(n);
    for (int32_t i = 0; i < n; ++i) labels[i] = static_cast<int32_t>(RandInt(&rng) % ukk);
    const double eps2 = epsilon * epsilon;
    for (int32_t it = 0; it < iterations; ++it) {
        float sums[kMaxCentroidFloats] = {};
        for (int32_t c = 0; c < kk; ++c) counts[c] = 0;
        for (int32_t i = 0; i < n; ++i) {
            ++counts[labels[i]];
            for (int32_t d = 0; d < dim; ++d) sums[labels[i] * dim + d] += data[i * dim + d];
        }
        for (int32_t c = 0; c < kk; ++c) {
            if (counts[c] > 0) {
                const float r = static_cast<float>(1.0 / counts[c]);
                for (int32_t d = 0; d < dim; ++d) centroids[c * dim + d] = sums[c * dim + d] * r;
            } else {
                // An empty cluster has no average, so it restarts from a randomly drawn data
                // vector.
                const int32_t v = static_cast<int32_t>(RandInt(&rng) % un);
                for (int32_t d = 0; d < dim; ++d) centroids[c * dim + d] = data[v * dim + d];
            }
        }
        // The first round has no earlier centroids to compare with; twice the threshold keeps it
        // from stopping there. With epsilon = 0 the test never succeeds and all iterations run.
        double shift = 2.0 * eps2;
        if (it > 0) {
            float largest = 0.0f;
            for (int32_t c = 0; c < kk; ++c) {
                const float d2 = SquaredDistance(centroids + c * dim, previous + c * dim, dim);
                if (d2 > largest) largest = d2;
            }
            shift = largest;
        }
        for (int32_t i = 0; i < n; ++i) {
            float best = 1.0e8f;
            for (int32_t c = 0; c < kk; ++c) {
                const float d2 = SquaredDistance(data + i * dim, centroids + c * dim, dim);
                // The strict comparison gives ties to the lower cluster number.
                if (d2 < best) {
                    best = d2;
                    labels[i] = c;
                }
            }
        }
        // Tested after the reassignment, so the labels always belong to the newest centroids.
        if (shift < eps2) break;
        memcpy(previous, centroids, sizeof(previous));
    }
    // The last reassignment may have emptied a cluster. Three identical vectors all land in
    // cluster 0, and the loop below then moves one of them, leaving counts of 2 and 1.
    for (int32_t c = 0; c < kk; ++c) counts[c] = 0;
    for (int32_t i = 0; i < n; ++i) ++counts[labels[i]];
    for (int32_t c = 0; c < kk; ++c) {
        if (counts[c] != 0) continue;
        // Take a vector from a cluster that keeps at least one; an empty cluster that cannot be
        // filled is skipped.
        for (int32_t attempt = 0; attempt < 64 * n; ++attempt) {
            const int32_t r = static_cast<int32_t>(RandInt(&rng) % un);
            if (counts[labels[r]] >= 2) {
                --counts[labels[r]];
                labels[r] = c;
                ++counts[c];
                break;
            }
        }
    }
    return 0;
}

}  // namespace kst
