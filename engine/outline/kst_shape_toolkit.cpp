// Shape toolkit functions without a caller inside the outline component: geometry of point sets,
// sub-shapes, means, separately allocated models, shape caches, fitting variants and small
// statistics.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "kst_shape_model.h"

namespace kst {

namespace {

float& Xr(Shape2D* s, int32_t i) { return s->points[2 * i]; }
float& Yr(Shape2D* s, int32_t i) { return s->points[2 * i + 1]; }
float X(const Shape2D* s, int32_t i) { return s->points[2 * i]; }
float Y(const Shape2D* s, int32_t i) { return s->points[2 * i + 1]; }

// axis is 0 for x and 1 for y, added to the even index of each pair. Null and empty shapes give 0,
// so the extents computed from these values are 0 as well.
template <typename Pick>
float Extreme(const Shape2D* s, int axis, Pick better) {
    if (s == nullptr || s->count <= 0) return 0.0f;
    float v = s->points[axis];
    for (int32_t i = 1; i < s->count; ++i) {
        if (better(s->points[2 * i + axis], v)) v = s->points[2 * i + axis];
    }
    return v;
}

bool Less(float a, float b) { return a < b; }
bool More(float a, float b) { return a > b; }

// Copies runs of points (or values) between a full list and a packed one.
template <typename Copy>
void Runs(int32_t runs, const int32_t* starts, const int32_t* ends, Copy copy) {
    if (starts == nullptr || ends == nullptr) return;
    // k runs on across the runs and both run ends are included. Starts {2, 7} with ends {3, 7}
    // pair full positions 2, 3, 7 with packed positions 0, 1, 2. A run whose end lies before its
    // start adds nothing.
    int32_t k = 0;
    for (int32_t r = 0; r < runs; ++r) {
        for (int32_t i = starts[r]; i <= ends[r]; ++i) copy(i, k++);
    }
}

// Solves the 3 x 3 system m x = r by Cramer's rule; false for a zero determinant.
bool Solve3(const double m[3][3], const double r[3], double x[3]) {
    // Expansion along the first row. The same lambda serves the system matrix and the three
    // matrices with a replaced column.
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    // x is left unwritten here, so callers must check the result before using it.
    if (d == 0.0) return false;
    for (int c = 0; c < 3; ++c) {
        double a[3][3];
        memcpy(a, m, sizeof(a));
        // Cramer's rule: unknown c is the determinant with column c replaced by the right side,
        // divided by d. The copy is renewed for each c because the replacement destroys a column.
        for (int row = 0; row < 3; ++row) a[row][c] = r[row];
        x[c] = det(a) / d;
    }
    return true;
}

}  // namespace

// Plain average of the points. Either output may be null, and a null or empty shape yields 0 for
// both.
void cogShape2D(const Shape2D* shape, float* cx, float* cy) {
    float sx = 0.0f, sy = 0.0f;
    if (shape != nullptr) {
        for (int32_t i = 0; i < shape->count; ++i) {
            sx += X(shape, i);
            sy += Y(shape, i);
        }
    }
    const bool any = shape != nullptr && shape->count > 0;
    if (cx != nullptr) *cx = any ? sx / static_cast<float>(shape->count) : 0.0f;
    if (cy != nullptr) *cy = any ? sy / static_cast<float>(shape->count) : 0.0f;
}

// Moves src->count points without setting dst->count, so dst must already be large enough. It may
// be src itself.
void transShape2D(const Shape2D* src, Shape2D* dst, float dx, float dy) {
    if (src == nullptr || dst == nullptr) return;
    for (int32_t i = 0; i < src->count; ++i) {
        Xr(dst, i) = X(src, i) + dx;
        Yr(dst, i) = Y(src, i) + dy;
    }
}

void zoomShape2D(Shape2D* shape, float factor) {
    if (shape == nullptr) return;
    float cx = 0.0f, cy = 0.0f;
    // The centroid is fixed before any point moves, and it stays in place. Points with x = 0 and 4
    // and a factor of 2 have their centre at 2 and go to -2 and 6.
    cogShape2D(shape, &cx, &cy);
    for (int32_t i = 0; i < shape->count; ++i) {
        Xr(shape, i) = (X(shape, i) - cx) * factor + cx;
        Yr(shape, i) = (Y(shape, i) - cy) * factor + cy;
    }
}

// Returns a new shape whose smallest x and y are 0; the caller frees it with freeShape2D. The
// input is not changed.
Shape2D* ShapeMoveToZero(MMemMgr manager, const Shape2D* shape) {
    if (shape == nullptr) return nullptr;
    Shape2D* out = makeShape2D(manager, shape->count);
    if (out == nullptr) return nullptr;
    transShape2D(shape, out, -GetShapeMinX(shape), -GetShapeMinY(shape));
    return out;
}

// Uses one scale for both axes, so proportions are kept: the larger extent of the shape is fitted
// to the smaller side of the rectangle. A 10 by 20 shape in a 100 by 60 rectangle gets scale 60 /
// 20 = 3 and becomes 30 by 60. It starts at (x, y) and is not centred.
void fitShape2Rect(const Shape2D* src, Shape2D* dst, float x, float y, float width, float height) {
    if (src == nullptr || dst == nullptr) return;
    const float minX = GetShapeMinX(src), minY = GetShapeMinY(src);
    const float ex = GetShapeMaxX(src) - minX, ey = GetShapeMaxY(src) - minY;
    const float extent = ex > ey ? ex : ey;
    const float side = width < height ? width : height;
    // If all points coincide the extent is 0; scale 0 then puts them all on (x, y) instead of
    // dividing by zero.
    const float scale = extent > 0.0f ? side / extent : 0.0f;
    for (int32_t i = 0; i < src->count; ++i) {
        Xr(dst, i) = (X(src, i) - minX) * scale + x;
        Yr(dst, i) = (Y(src, i) - minY) * scale + y;
    }
}

// Flips x about the width and swaps the two partners of each pair, so a point keeps its meaning
// after the flip. With width 100, p = (30,5) and q = (72,6) become q = (70,5) and p = (28,6). Both
// index tables need src->count entries, and a point on the middle axis is paired with itself.
void MirrorShape(const Shape2D* src, Shape2D* dst, int32_t width, int32_t /*unused*/, const int32_t* first,
                 const int32_t* second) {
    if (src == nullptr || dst == nullptr || first == nullptr || second == nullptr) return;
    const float w = static_cast<float>(width);
    for (int32_t i = 0; i < src->count; ++i) {
        const int32_t p = first[i], q = second[i];
        if (p < 0 || q < 0 || p >= src->count || q >= src->count || p >= dst->count || q >= dst->count) continue;
        // All four values are read before writing, which allows src and dst to be the same. In
        // that case each pair may be listed only once, since a second visit would flip it back.
        const float px = X(src, p), py = Y(src, p), qx = X(src, q), qy = Y(src, q);
        Xr(dst, q) = w - px;
        Yr(dst, q) = py;
        Xr(dst, p) = w - qx;
        Yr(dst, p) = qy;
    }
}

float ShapeWHRate(const Shape2D* shape) {
    const float h = GetShapeMaxY(shape) - GetShapeMinY(shape);
    // A shape without height gives 0 instead of a division by zero; a null shape ends here too,
    // because its extremes are all 0.
    return h != 0.0f ? (GetShapeMaxX(shape) - GetShapeMinX(shape)) / h : 0.0f;
}

float GetShapeMinX(const Shape2D* s) { return Extreme(s, 0, Less); }
float GetShapeMinY(const Shape2D* s) { return Extreme(s, 1, Less); }
float GetShapeMaxX(const Shape2D* s) { return Extreme(s, 0, More); }
float GetShapeMaxY(const Shape2D* s) { return Extreme(s, 1, More); }

// dst->count sets how many points are taken, and index needs that many entries. A bad index leaves
// its destination point as it was. Use separate shapes, because a point could otherwise be
// overwritten before it is read.
void GetSubShape(const Shape2D* src, Shape2D* dst, const int32_t* index) {
    if (src == nullptr || dst == nullptr || index == nullptr) return;
    for (int32_t i = 0; i < dst->count; ++i) {
        if (index[i] < 0 || index[i] >= src->count) continue;
        Xr(dst, i) = X(src, index[i]);
        Yr(dst, i) = Y(src, index[i]);
    }
}

void ExtractSubShape(const Shape2D* shape, Shape2D* packed, int32_t runs, const int32_t* starts, const int32_t* ends) {
    if (shape == nullptr || packed == nullptr) return;
    Runs(runs, starts, ends, [&](int32_t i, int32_t k) {
        // A skipped point still uses up its packed position, so the later ones keep their places
        // and SaveSubShape finds them with the same runs.
        if (i < 0 || i >= shape->count || k >= packed->count) return;
        Xr(packed, k) = X(shape, i);
        Yr(packed, k) = Y(shape, i);
    });
}

// Reverse of ExtractSubShape: given the same runs, it puts the packed points back where they came
// from. Points outside the runs stay unchanged.
void SaveSubShape(Shape2D* shape, const Shape2D* packed, int32_t runs, const int32_t* starts, const int32_t* ends) {
    if (shape == nullptr || packed == nullptr) return;
    Runs(runs, starts, ends, [&](int32_t i, int32_t k) {
        if (i < 0 || i >= shape->count || k >= packed->count) return;
        Xr(shape, i) = X(packed, k);
        Yr(shape, i) = Y(packed, k);
    });
}

// A single run from first to last, both included: 3 and 5 copy three points into positions 0 to 2.
void ExtractSubShape2(const Shape2D* shape, Shape2D* packed, int32_t first, int32_t last) {
    const int32_t s[1] = {first}, e[1] = {last};
    ExtractSubShape(shape, packed, 1, s, e);
}

void SaveSubShape2(Shape2D* shape, const Shape2D* packed, int32_t first, int32_t last) {
    const int32_t s[1] = {first}, e[1] = {last};
    SaveSubShape(shape, packed, 1, s, e);
}

// Plain arrays carry no length, so nothing is checked here. The caller must keep the runs inside
// list and give packed room for the sum of the run lengths.
void ExtractSubList(const int32_t* list, int32_t* packed, int32_t runs, const int32_t* starts, const int32_t* ends) {
    if (list == nullptr || packed == nullptr) return;
    Runs(runs, starts, ends, [&](int32_t i, int32_t k) { packed[k] = list[i]; });
}

// Writes back by the same runs as ExtractSubList, under the same unchecked bounds.
void SaveSubList(int32_t* list, const int32_t* packed, int32_t runs, const int32_t* starts, const int32_t* ends) {
    if (list == nullptr || packed == nullptr) return;
    Runs(runs, starts, ends, [&](int32_t i, int32_t k) { list[i] = packed[k]; });
}

// Changes from x, y pairs to all x followed by all y, the row order of the model's eigenvectors.
// Points (1,2), (3,4) become 1, 3, 2, 4. The vector needs 2 * count floats.
void Shape2Vector(const Shape2D* shape, float* vector) {
    if (shape == nullptr || vector == nullptr) return;
    for (int32_t i = 0; i < shape->count; ++i) {
        vector[i] = X(shape, i);
        vector[shape->count + i] = Y(shape, i);
    }
}

// shape->count decides where the y half begins, so it must be set to the vector's point count
// before the call.
void Vector2Shape(Shape2D* shape, const float* vector) {
    if (shape == nullptr || vector == nullptr) return;
    for (int32_t i = 0; i < shape->count; ++i) {
        Xr(shape, i) = vector[i];
        Yr(shape, i) = vector[shape->count + i];
    }
}

// Takes over the count but never reallocates, so dst->points must already have room for src->count
// points. memmove allows both to share the same points.
void copyShape2D(Shape2D* dst, const Shape2D* src) {
    if (dst == nullptr || src == nullptr) return;
    dst->count = src->count;
    memmove(dst->points, src->points, 2 * static_cast<size_t>(src->count) * sizeof(float));
}

// The copy has its own points and must be released by the caller. Null comes back for a null
// source or a failed allocation.
Shape2D* cloneShape2D(MMemMgr manager, const Shape2D* src) {
    if (src == nullptr) return nullptr;
    Shape2D* out = makeShape2D(manager, src->count);
    if (out != nullptr) copyShape2D(out, src);
    return out;
}

Shape2D* ShapeSetMean(MMemMgr manager, const Shape2DSet* set) {
    if (set == nullptr || set->count <= 0 || set->shapes[0] == nullptr) return nullptr;
    Shape2D* mean = makeShape2D(manager, set->shapes[0]->count);
    // The fresh shape is zeroed, as ShapeSetMean2 requires. The first shape of the set decides the
    // number of points.
    if (mean != nullptr) ShapeSetMean2(set, mean);
    return mean;
}

// Adds onto what mean already holds, so it must be zero on entry: values 4 and 6 give 5 from a
// zero start but 6 from a start of 2. The divisor is the size of the set, even for points that a
// shorter shape does not have.
void ShapeSetMean2(const Shape2DSet* set, Shape2D* mean) {
    if (set == nullptr || mean == nullptr || set->count <= 0) return;
    for (int32_t s = 0; s < set->count; ++s) {
        const Shape2D* shape = set->shapes[s];
        for (int32_t i = 0; i < 2 * mean->count && i < 2 * shape->count; ++i) mean->points[i] += shape->points[i];
    }
    for (int32_t i = 0; i < 2 * mean->count; ++i) mean->points[i] /= static_cast<float>(set->count);
}

// Gives the same model as makeShapeModel_buff, but with each part allocated on its own, so it must
// be released with freeShapeModel. The record is cleared first so that a failure partway leaves
// null pointers for the parts not yet made.
ShapeModel* makeShapeModel(MMemMgr manager, int32_t n, int32_t m, float ratio) {
    if (n < 0 || m < 0) return nullptr;
    ShapeModel* model = static_cast<ShapeModel*>(MMemAlloc(manager, sizeof(ShapeModel)));
    if (model == nullptr) return nullptr;
    memset(model, 0, sizeof(*model));
    model->n = n;
    model->m = m;
    model->ratio = ratio;
    const uint32_t fm = static_cast<uint32_t>(m > 0 ? m : 1) * sizeof(float);
    const uint32_t fn = static_cast<uint32_t>(n > 0 ? n : 1) * sizeof(float);
    model->mean = makeShape2D(manager, n);
    model->work = makeShape2D(manager, n);
    model->weights = static_cast<float*>(MMemAlloc(manager, fn));
    model->eigenvalues = static_cast<float*>(MMemAlloc(manager, fm));
    model->lower = static_cast<float*>(MMemAlloc(manager, fm));
    model->upper = static_cast<float*>(MMemAlloc(manager, fm));
    model->params = static_cast<float*>(MMemAlloc(manager, fm));
    // The extra row pointer makes slot 0 exist even for n = 0. That slot owns the value block,
    // which has no other pointer in the model.
    model->eigenvectors = static_cast<float**>(MMemAlloc(manager, static_cast<uint32_t>(2 * n + 1) * sizeof(float*)));
    float* values = static_cast<float*>(MMemAlloc(manager, static_cast<uint32_t>(2 * n) * fm + 4u));
    if (model->mean == nullptr || model->work == nullptr || model->weights == nullptr || model->eigenvalues == nullptr ||
        model->lower == nullptr || model->upper == nullptr || model->params == nullptr ||
        model->eigenvectors == nullptr || values == nullptr) {
        // The row table is not cleared yet, so slot 0 must be set before freeShapeModel reads it.
        // Without a row table the value block has no owner and is freed directly.
        if (model->eigenvectors != nullptr) model->eigenvectors[0] = values;
        else if (values != nullptr) MMemFree(manager, values);
        freeShapeModel(manager, &model);
        return nullptr;
    }
    memset(values, 0, static_cast<size_t>(2 * n) * fm);
    for (int32_t r = 0; r < 2 * n; ++r) model->eigenvectors[r] = values + static_cast<ptrdiff_t>(r) * m;
    // With n = 0 the loop above stores nothing, yet slot 0 must still hold the block so that it
    // gets freed.
    if (n == 0) model->eigenvectors[0] = values;
    for (float* a : {model->weights, model->eigenvalues, model->lower, model->upper, model->params}) {
        memset(a, 0, a == model->weights ? fn : fm);
    }
    return model;
}

// Accepts partly built models, because each part is checked or passed to a function that ignores
// null. It is meant for makeShapeModel only; a model built in a single block has no separately
// allocated parts.
void freeShapeModel(MMemMgr manager, ShapeModel** model) {
    if (model == nullptr || *model == nullptr) return;
    ShapeModel* m = *model;
    freeShape2D(manager, &m->mean);
    freeShape2D(manager, &m->work);
    for (float* a : {m->weights, m->eigenvalues, m->lower, m->upper, m->params}) {
        if (a != nullptr) MMemFree(manager, a);
    }
    if (m->eigenvectors != nullptr) {
        // All rows point into one block that begins at row 0, so this frees the entire matrix. It
        // has to happen before the row table goes.
        if (m->eigenvectors[0] != nullptr) MMemFree(manager, m->eigenvectors[0]);
        MMemFree(manager, m->eigenvectors);
    }
    MMemFree(manager, m);
    *model = nullptr;
}

// Makes capacity shapes of the given point count and one integer per slot. The integers are not
// initialised, and used starts at 0, so no slot counts as filled.
ShapeCache* makeShapeCache(MMemMgr manager, int32_t capacity, int32_t points) {
    if (capacity < 0 || points < 0) return nullptr;
    ShapeCache* cache = static_cast<ShapeCache*>(MMemAlloc(manager, sizeof(ShapeCache)));
    if (cache == nullptr) return nullptr;
    cache->used = 0;
    cache->capacity = capacity;
    cache->points = points;
    cache->values = static_cast<int32_t*>(MMemAlloc(manager, static_cast<uint32_t>(capacity > 0 ? capacity : 1) * 4u));
    cache->shapes = makeShape2DSet(manager, capacity, points);
    // Checked only after both allocations, so freeShapeCache finds two defined pointers whichever
    // one failed.
    if (cache->values == nullptr || cache->shapes == nullptr) {
        freeShapeCache(manager, &cache);
        return nullptr;
    }
    return cache;
}

void freeShapeCache(MMemMgr manager, ShapeCache** cache) {
    if (cache == nullptr || *cache == nullptr) return;
    if ((*cache)->values != nullptr) MMemFree(manager, (*cache)->values);
    freeShape2DSet(manager, &(*cache)->shapes);
    MMemFree(manager, *cache);
    *cache = nullptr;
}

// Copies the shape into each slot that is large enough, without touching used or values. The copy
// also takes over the count: an 8-point slot filled with 5 points then accepts at most 5.
void fillShapeCache(ShapeCache* cache, const Shape2D* shape) {
    if (cache == nullptr || shape == nullptr || cache->shapes == nullptr) return;
    for (int32_t i = 0; i < cache->shapes->count; ++i) {
        if (cache->shapes->shapes[i]->count >= shape->count) copyShape2D(cache->shapes->shapes[i], shape);
    }
}

// Brings the shape into the reference's frame, replaces outlying points with the reference's own,
// and maps the result back. The threshold is therefore measured in reference units, whatever the
// size of the shape. work needs room for shape->count points, and mask is required while weights
// may be null.
int32_t ShapeLike2(const Shape2D* reference, Shape2D* shape, Shape2D* work, const int32_t* mask, const float* weights,
                   float threshold) {
    if (reference == nullptr || shape == nullptr || work == nullptr || mask == nullptr) return -1;
    Affine4Param transform;  // of this call only
    ShapeAffine(shape, reference, weights, mask, work, &transform);
    for (int32_t i = 0; i < work->count && i < reference->count; ++i) {
        const float d = PntDist(X(work, i), Y(work, i), X(reference, i), Y(reference, i));
        // Points left out of the fit are always replaced. Others are replaced when too far off:
        // (13,14) against (10,10) is about 5 away and fails a threshold of 4.
        if (mask[i] == 0 || d > threshold) {
            Xr(work, i) = X(reference, i);
            Yr(work, i) = Y(reference, i);
        }
    }
    ShapeAffineBack(work, shape, &transform);
    return 0;
}

// Supplies the scratch shape for ShapeLike2 and frees it again. The return value is -1 for missing
// arguments or memory, in which case the shape is unchanged.
int32_t ShapeLike(MMemMgr manager, const Shape2D* reference, Shape2D* shape, const int32_t* mask, const float* weights,
                  float threshold) {
    if (shape == nullptr) return -1;
    Shape2D* work = makeShape2D(manager, shape->count);
    if (work == nullptr) return -1;
    const int32_t res = ShapeLike2(reference, shape, work, mask, weights, threshold);
    freeShape2D(manager, &work);
    return res;
}

// Fits the model as ASMUpdate does, but then shifts each coefficient by twice its upper bound
// before rebuilding, which pushes the shape away from its best fit. It works in its own scratch
// shape and leaves model->work alone, though model->params is overwritten. The shape must have the
// model's point count.
int32_t ASMPerturbShape(MMemMgr manager, Shape2D* shape, ShapeModel* model, int32_t modes, float limit) {
    if (shape == nullptr || model == nullptr) return -1;
    Shape2D* work = makeShape2D(manager, model->n);
    if (work == nullptr) return -1;
    Affine4Param t;
    ShapeAffine(shape, model->mean, nullptr, nullptr, work, &t);
    const int32_t n = model->n;
    // Zero or a negative number means all modes here, unlike in ASMRefeshShape, where 0 means
    // none. Coefficients are still computed for all m modes; only the rebuild is limited.
    const int32_t used = modes <= 0 || modes > model->m ? model->m : modes;
    for (int32_t i = 0; i < model->m; ++i) {
        float p = 0.0f;
        for (int32_t j = 0; j < n; ++j) {
            p += (X(work, j) - X(model->mean, j)) * model->eigenvectors[j][i] +
                 (Y(work, j) - Y(model->mean, j)) * model->eigenvectors[n + j][i];
        }
        if (p > limit * model->upper[i]) p = limit * model->upper[i];
        if (p < limit * model->lower[i]) p = limit * model->lower[i];
        // The shift comes after the clamp, so the result may lie outside the bounds: with upper =
        // 3, limit = 1 and p = 5, the clamp gives 3 and the stored value is 9. A limit of 0 clamps
        // to 0 here and does not switch clamping off.
        model->params[i] = p + 2.0f * model->upper[i];
    }
    for (int32_t j = 0; j < n; ++j) {
        float x = X(model->mean, j), y = Y(model->mean, j);
        for (int32_t i = 0; i < used; ++i) {
            x += model->eigenvectors[j][i] * model->params[i];
            y += model->eigenvectors[n + j][i] * model->params[i];
        }
        Xr(work, j) = x;
        Yr(work, j) = y;
    }
    ShapeAffineBack(work, shape, &t);
    freeShape2D(manager, &work);
    return 0;
}

// Blends each point between its observed and its modelled position. The weights serve twice, in
// the alignment and in the blend, and need one entry per model point. The shape must have n points
// as well.
int32_t BSTMUpdate(MMemMgr manager, ShapeModel* model, Shape2D* shape, const float* weights, int32_t modes) {
    if (model == nullptr || shape == nullptr || weights == nullptr) return -1;
    Shape2D* aligned = makeShape2D(manager, model->n);
    Shape2D* fitted = makeShape2D(manager, model->n);
    if (aligned == nullptr || fitted == nullptr) {
        // freeShape2D ignores null, so both calls are correct whichever allocation failed.
        freeShape2D(manager, &aligned);
        freeShape2D(manager, &fitted);
        return -1;
    }
    Affine4Param t;
    ShapeAffine(shape, model->mean, weights, nullptr, aligned, &t);
    // The projection works in place, so it gets a copy; the aligned points are still needed for
    // the blend.
    copyShape2D(fitted, aligned);
    ASMRefeshShape(fitted, model, nullptr, modes, 1.0f);
    for (int32_t i = 0; i < aligned->count; ++i) {
        const float w = weights[i];
        // Weight 1 keeps the aligned point and weight 0 takes the model's. With w = 0.25, aligned
        // 8 and fitted 4 give 2 + 3 = 5. The blend runs before mapping back, while both shapes
        // share the mean's frame.
        Xr(aligned, i) = w * X(aligned, i) + (1.0f - w) * X(fitted, i);
        Yr(aligned, i) = w * Y(aligned, i) + (1.0f - w) * Y(fitted, i);
    }
    ShapeAffineBack(aligned, shape, &t);
    freeShape2D(manager, &aligned);
    freeShape2D(manager, &fitted);
    return 0;
}

// Repeats restore, align, constrain and map back for exactly 100 rounds, with no convergence test,
// so the free points settle around the locked ones. Each round ends with the model's shape, so
// locked points finish at modelled positions, not exactly at their input. model->work, params and
// similarity are overwritten.
int32_t ASMUpdateLocked(MMemMgr manager, ShapeModel* model, Shape2D* shape, const int32_t* locked) {
    if (model == nullptr || shape == nullptr || locked == nullptr) return -1;
    Shape2D* input = cloneShape2D(manager, shape);
    Shape2D* current = cloneShape2D(manager, model->mean);
    if (input == nullptr || current == nullptr) {
        freeShape2D(manager, &input);
        freeShape2D(manager, &current);
        return -1;
    }
    for (int32_t round = 0; round < 100; ++round) {
        // The previous round moved the locked points too; resetting them to the input makes them
        // pull on the next fit.
        for (int32_t i = 0; i < shape->count; ++i) {
            if (locked[i] != 0) {
                Xr(shape, i) = X(input, i);
                Yr(shape, i) = Y(input, i);
            }
        }
        // The first round aligns to the mean, later ones to the constrained shape of the round
        // before, which is kept in current.
        ShapeAffine(shape, current, nullptr, nullptr, model->work, &model->similarity);
        ASMRefeshShape(model->work, model, nullptr, -1, 1.0f);
        ShapeAffineBack(model->work, shape, &model->similarity);
        copyShape2D(current, model->work);
    }
    freeShape2D(manager, &input);
    freeShape2D(manager, &current);
    return 0;
}

// Least-squares fit of a full affine map from source to target through the 3 x 3 normal equations.
// Sums are kept in double, since they hold products of coordinates. The range includes last, and
// the output is all zeros unless a solution is found.
void GetAffine6Param(const Shape2D* target, const Shape2D* source, const float* weights, Affine6Param* out,
                     int32_t first, int32_t last) {
    if (out == nullptr) return;
    memset(out, 0, sizeof(*out));
    if (target == nullptr || source == nullptr || first < 0 || first > last) return;
    double m[3][3] = {}, rx[3] = {}, ry[3] = {};
    for (int32_t i = first; i <= last && i < source->count && i < target->count; ++i) {
        // Without weights each point counts as 1 and keeps its fraction; GetAffine4Param truncates
        // coordinates in that case.
        const double w = weights != nullptr ? weights[i] : 1.0;
        const double x = X(source, i), y = Y(source, i), u = X(target, i), v = Y(target, i);
        const double row[3] = {x, y, 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += w * row[r] * row[c];
            rx[r] += w * row[r] * u;
            ry[r] += w * row[r] * v;
        }
    }
    double px[3], py[3];
    // The matrix is singular for fewer than three points or points on one line. Both solutions are
    // computed before out is written, so it never holds half a result.
    if (!Solve3(m, rx, px) || !Solve3(m, ry, py)) return;
    // Storage order is the 2 x 2 part row by row in p[0] to p[3], then the x and y shifts in p[4]
    // and p[5].
    out->p[0] = static_cast<float>(px[0]);
    out->p[1] = static_cast<float>(px[1]);
    out->p[4] = static_cast<float>(px[2]);
    out->p[2] = static_cast<float>(py[0]);
    out->p[3] = static_cast<float>(py[1]);
    out->p[5] = static_cast<float>(py[2]);
}

// Replaces the points of b in the range with the best affine image of a, removing whatever an
// affine map cannot explain. Points outside the range stay. The range needs a nonnegative start
// and three points not on one line, otherwise the transform is all zeros.
void Affine6Constrain(const Shape2D* a, Shape2D* b, int32_t first, int32_t last) {
    if (a == nullptr || b == nullptr) return;
    Affine6Param t;  // of this call only
    GetAffine6Param(b, a, nullptr, &t, first, last);
    for (int32_t i = first < 0 ? 0 : first; i <= last && i < a->count && i < b->count; ++i) {
        const float x = X(a, i), y = Y(a, i);
        Xr(b, i) = t.p[0] * x + t.p[1] * y + t.p[4];
        Yr(b, i) = t.p[2] * x + t.p[3] * y + t.p[5];
    }
}

// Rates each point by how steady its distances to the other points are across the set: the weight
// is one over the summed variances. Distances of 3 and 5 in two shapes have mean 4 and add a
// variance of 1. Every shape must have at least as many points as the first.
int32_t PntWeight(const Shape2DSet* set, float* weights) {
    if (set == nullptr || weights == nullptr || set->count <= 0) return -1;
    const int32_t n = set->shapes[0]->count;
    // One shape has no variance to measure, so all points count equally.
    if (set->count == 1) {
        for (int32_t j = 0; j < n; ++j) weights[j] = 1.0f;
        return 0;
    }
    float* dist = static_cast<float*>(malloc(sizeof(float) * static_cast<size_t>(set->count)));
    if (dist == nullptr) return -1;
    for (int32_t j = 0; j < n; ++j) {
        float total = 0.0f;
        for (int32_t l = 0; l < n; ++l) {
            float mean = 0.0f;
            for (int32_t s = 0; s < set->count; ++s) {
                const Shape2D* sh = set->shapes[s];
                dist[s] = PntDist(X(sh, j), Y(sh, j), X(sh, l), Y(sh, l));
                mean += dist[s];
            }
            mean /= static_cast<float>(set->count);
            float var = 0.0f;
            for (int32_t s = 0; s < set->count; ++s) var += (dist[s] - mean) * (dist[s] - mean);
            total += var / static_cast<float>(set->count);
        }
        // A variance sum of 0 gives weight 0 to avoid the division.
        weights[j] = total > 0.0f ? 1.0f / total : 0.0f;
    }
    free(dist);
    // Saved first because the loop overwrites weights[0] at once. Weights 4 and 2 become 1 and
    // 0.5. If the first weight is 0, the others stay unscaled.
    const float w0 = weights[0];
    if (w0 != 0.0f) {
        for (int32_t j = 0; j < n; ++j) weights[j] /= w0;
    }
    return 0;
}

// The root comes from FastSqrt, so distances are close approximations, but coincident points give
// exactly 0.
float PntDist2(float x1, float y1, float x2, float y2) {
    const float dx = x1 - x2, dy = y1 - y2;
    return FastSqrt(dx * dx + dy * dy);
}

float PntDist(float x1, float y1, float x2, float y2) { return PntDist2(x1, y1, x2, y2); }

// Each argument points to an x, y pair. Null gives 0, which looks the same as two coincident
// points.
float PntDist3(const float* p, const float* q) {
    if (p == nullptr || q == nullptr) return 0.0f;
    return PntDist2(p[0], p[1], q[0], q[1]);
}

// A sum over the points both shapes have, not an average, so it grows with the number of points.
float ShapeDist(const Shape2D* s1, const Shape2D* s2) {
    if (s1 == nullptr || s2 == nullptr) return 0.0f;
    float d = 0.0f;
    for (int32_t i = 0; i < s1->count && i < s2->count; ++i) d += PntDist(X(s1, i), Y(s1, i), X(s2, i), Y(s2, i));
    return d;
}

// Moves from a away from b: t = 0 gives a, t = -1 gives b, and a positive t goes beyond a. For 10
// and 6 with t = 0.5 the result is 12. The optional distances are between a and b and do not
// depend on t. out may be either input.
void LinearShape(Shape2D* out, const Shape2D* a, const Shape2D* b, float t, float* distances) {
    if (out == nullptr || a == nullptr || b == nullptr) return;
    for (int32_t i = 0; i < a->count && i < b->count; ++i) {
        const float ax = X(a, i), ay = Y(a, i), bx = X(b, i), by = Y(b, i);
        Xr(out, i) = ax + t * (ax - bx);
        Yr(out, i) = ay + t * (ay - by);
        if (distances != nullptr) distances[i] = PntDist(ax, ay, bx, by);
    }
}

void ShapeDenoise(const Shape2D* reference, Shape2D* shape, float threshold) {
    if (reference == nullptr || shape == nullptr) return;
    for (int32_t i = 0; i < 2 * shape->count && i < 2 * reference->count; ++i) {
        // Works on single coordinates, so x can be replaced while y of the same point stays. A
        // difference equal to the threshold is replaced as well.
        if (AbsVal(shape->points[i] - reference->points[i]) >= threshold) shape->points[i] = reference->points[i];
    }
}

// Dot product of the vector from point 1 to point 2 with the vector from point 3 to point 4.
float vector_dot_mul(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) {
    return (x2 - x1) * (x4 - x3) + (y2 - y1) * (y4 - y3);
}

// Signed length of the first vector along the second, negative when they point in opposite
// directions. A second vector without length gives 0.
float vector_project(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) {
    const float len = PntDist(x3, y3, x4, y4);
    return len != 0.0f ? vector_dot_mul(x1, y1, x2, y2, x3, y3, x4, y4) / len : 0.0f;
}

float dist_pnt2line(float px, float py, float ax, float ay, float bx, float by) {
    const float d = PntDist(px, py, ax, ay);
    const float r = vector_project(ax, ay, px, py, ax, ay, bx, by);
    const float h = d * d - r * r;
    // For a point on the line, rounding in the approximate roots can make h slightly negative,
    // which FastSqrt cannot take.
    return h > 0.0f ? FastSqrt(h) : 0.0f;
}

// Slope angle in degrees between -90 and 90; swapping the two points does not change it. A
// vertical line returns 0, the same as a horizontal one, because the division is avoided.
float AngLine2X(float x1, float y1, float x2, float y2) {
    if (x1 - x2 == 0.0f) return 0.0f;
    return static_cast<float>(atan(static_cast<double>((y1 - y2) / (x1 - x2))) * 57.2958);
}

int32_t GetTurnOns(const int32_t* values, int32_t n) {
    int32_t on = 0;
    // Any nonzero value adds 1, whatever its size. The null check sits in the loop condition, so a
    // null list counts 0.
    for (int32_t i = 0; values != nullptr && i < n; ++i) on += values[i] != 0 ? 1 : 0;
    return on;
}

// An empty or null list gives 0, which a caller cannot tell from a real maximum of 0.
float GetMaxValue(const float* values, int32_t n) {
    if (values == nullptr || n <= 0) return 0.0f;
    float v = values[0];
    for (int32_t i = 1; i < n; ++i) v = values[i] > v ? values[i] : v;
    return v;
}

// Starts from the first value, not from 0, so lists of only positive values work; empty input
// gives 0.
float GetMinValue(const float* values, int32_t n) {
    if (values == nullptr || n <= 0) return 0.0f;
    float v = values[0];
    for (int32_t i = 1; i < n; ++i) v = values[i] < v ? values[i] : v;
    return v;
}

// Sorts in ascending order, the opposite of BubbleSortRects. Each pass brings the smallest
// remaining value to start, and a pass without an exchange ends the work early.
void BubbleSortInt(int32_t* values, int32_t n) {
    if (values == nullptr) return;
    for (int32_t start = 0; start < n - 1; ++start) {
        bool exchanged = false;
        for (int32_t i = n - 1; i > start; --i) {
            if (values[i] < values[i - 1]) {
                const int32_t t = values[i];
                values[i] = values[i - 1];
                values[i - 1] = t;
                exchanged = true;
            }
        }
        if (!exchanged) break;
    }
}

float AbsVal(float x) { return x > 0.0f ? x : -x; }

// Clamps v to the range, then maps it to 0 through 1: with bounds 10 and 20, 15 gives 0.5 and 25
// gives 1.
float CutScale(float v, float low, float high) {
    // The negated test rejects empty and reversed ranges as well as NaN bounds, so the division
    // below has a positive divisor.
    if (!(high > low)) return 0.0f;
    const float c = v < low ? low : (v > high ? high : v);
    return (c - low) / (high - low);
}

// Scales the values to a sum of 1: 1 and 3 become 0.25 and 0.75. A sum of 0 leaves them unchanged,
// and a negative sum flips their signs.
void fNormalize(float* values, int32_t n) {
    if (values == nullptr) return;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum += values[i];
    if (sum == 0.0f) return;
    for (int32_t i = 0; i < n; ++i) values[i] /= sum;
}

void ReplaceExt(const char* name, const char* extension, char* out) {
    if (name == nullptr || extension == nullptr || out == nullptr) return;
    const char* dot = strrchr(name, '.');
    if (dot == nullptr) {
        strcpy(out, extension);
        return;
    }
    // The dot is kept from the name, so the extension is passed without one: "a.txt" with "bin"
    // gives "a.bin". out needs room for keep plus the extension and its terminator.
    const size_t keep = static_cast<size_t>(dot - name) + 1;
    // memmove allows out to be the same buffer as name.
    memmove(out, name, keep);
    strcpy(out + keep, extension);
}

}  // namespace kst
