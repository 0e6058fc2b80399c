// Shape-model toolkit of the face outline: point sets, point-distribution shape models and their
// fitting, candidate ranking, 2-means clustering, a multiply-with-carry generator and fast square
// root and reciprocal approximations. The component's own namespace keeps it apart from the other
// components' toolkits.
#ifndef PEXLIN_KST_SHAPE_MODEL_H
#define PEXLIN_KST_SHAPE_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "mmem.h"

namespace kst {

struct Shape2D {
    int32_t count;
    float* points;  // count (x, y) pairs
};

struct Shape2DSet {
    int32_t count;
    Shape2D** shapes;
};

// A similarity: (x, y) -> (a x - b y + tx, b x + a y + ty).
struct Affine4Param {
    float a;
    float b;
    float tx;
    float ty;
};

// (x, y) -> (p0 x + p1 y + p4, p2 x + p3 y + p5).
struct Affine6Param {
    float p[6];
};

struct ShapeModel {
    int32_t n;  // points
    int32_t m;  // modes
    Shape2D* mean;
    float ratio;  // retained variance; not read
    float* weights;
    float* eigenvalues;
    float** eigenvectors;  // 2n rows of m: x components of the points, then y components
    float* lower;
    float* upper;
    float* params;
    Shape2D* work;  // the shape in the model frame
    Affine4Param similarity;
};

struct ShapeCache {
    int32_t used;
    int32_t capacity;
    int32_t points;
    int32_t* values;
    Shape2DSet* shapes;
};

struct RankedRect {
    int32_t score;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

constexpr int32_t kRankedRectCapacity = 10;

struct RankedRectList {
    int32_t count;
    RankedRect* items;  // room for kRankedRectCapacity
};

struct RandIntState {
    uint32_t x;
    int32_t carry;
};

// Fast approximations on the float's bit pattern.
float FastSqrt(float x);
float FastSqrtInver(float x);
float InvFloat(float a);  // never above 1 / a for a > 0

Shape2D* makeShape2D(MMemMgr manager, int32_t count);
Shape2DSet* makeShape2DSet(MMemMgr manager, int32_t count, int32_t points);
void freeShape2D(MMemMgr manager, Shape2D** shape);
void freeShape2DSet(MMemMgr manager, Shape2DSet** set);
// Bytes of a model laid out by makeShapeModel_buff.
size_t ShapeModelBytes(int32_t n, int32_t m);
ShapeModel* makeShapeModel_buff(void* block, int32_t n, int32_t m, float ratio);
void scaleShape2D(const Shape2D* src, Shape2D* dst, float factor);

void GetAffine4Param(const Shape2D* target, const Shape2D* source, const float* weights, const int32_t* mask,
                     Affine4Param* out, int32_t first, int32_t last);
int32_t ShapeAffine(const Shape2D* shape, const Shape2D* reference, const float* weights, const int32_t* mask,
                    Shape2D* out, Affine4Param* transform);
void ShapeAffineBack(const Shape2D* src, Shape2D* dst, const Affine4Param* transform);
void ASMRefeshShape(Shape2D* shape, ShapeModel* model, const int32_t* mask, int32_t modes, float limit);
void ASMUpdate(ShapeModel* model, Shape2D* shape, const float* weights, const int32_t* mask, int32_t modes, float limit);

void InsertSortRankedRects(RankedRectList* list, int32_t score, int32_t x, int32_t y, int32_t width, int32_t height);
void BubbleSortRects(RankedRectList* list);
// 2-means clustering of n vectors of dim floats. 0 done; -1 for arguments the fixed stores cannot
// hold (k' x dim above 4, no vectors, a null pointer).
int32_t KMeansCluster(MMemMgr manager, const float* data, int32_t n, int32_t dim, int32_t k, int32_t* labels,
                      int32_t iterations, double epsilon);
uint32_t RandInt(RandIntState* state);

// Toolkit without a caller inside the component.
void cogShape2D(const Shape2D* shape, float* cx, float* cy);
void transShape2D(const Shape2D* src, Shape2D* dst, float dx, float dy);
void zoomShape2D(Shape2D* shape, float factor);
Shape2D* ShapeMoveToZero(MMemMgr manager, const Shape2D* shape);
void fitShape2Rect(const Shape2D* src, Shape2D* dst, float x, float y, float width, float height);
void MirrorShape(const Shape2D* src, Shape2D* dst, int32_t width, int32_t unused, const int32_t* first,
                 const int32_t* second);
float ShapeWHRate(const Shape2D* shape);
float GetShapeMinX(const Shape2D* shape);
float GetShapeMinY(const Shape2D* shape);
float GetShapeMaxX(const Shape2D* shape);
float GetShapeMaxY(const Shape2D* shape);
void GetSubShape(const Shape2D* src, Shape2D* dst, const int32_t* index);
void ExtractSubShape(const Shape2D* shape, Shape2D* packed, int32_t runs, const int32_t* starts, const int32_t* ends);
void SaveSubShape(Shape2D* shape, const Shape2D* packed, int32_t runs, const int32_t* starts, const int32_t* ends);
void ExtractSubShape2(const Shape2D* shape, Shape2D* packed, int32_t first, int32_t last);
void SaveSubShape2(Shape2D* shape, const Shape2D* packed, int32_t first, int32_t last);
void ExtractSubList(const int32_t* list, int32_t* packed, int32_t runs, const int32_t* starts, const int32_t* ends);
void SaveSubList(int32_t* list, const int32_t* packed, int32_t runs, const int32_t* starts, const int32_t* ends);
void Shape2Vector(const Shape2D* shape, float* vector);
void Vector2Shape(Shape2D* shape, const float* vector);
void copyShape2D(Shape2D* dst, const Shape2D* src);
Shape2D* cloneShape2D(MMemMgr manager, const Shape2D* src);
Shape2D* ShapeSetMean(MMemMgr manager, const Shape2DSet* set);
void ShapeSetMean2(const Shape2DSet* set, Shape2D* mean);
ShapeModel* makeShapeModel(MMemMgr manager, int32_t n, int32_t m, float ratio);
void freeShapeModel(MMemMgr manager, ShapeModel** model);
ShapeCache* makeShapeCache(MMemMgr manager, int32_t capacity, int32_t points);
void freeShapeCache(MMemMgr manager, ShapeCache** cache);
void fillShapeCache(ShapeCache* cache, const Shape2D* shape);
// Draw a shape towards a reference: points off the mask or farther than threshold take the reference's.
// Both keep their transform in a record of the call. 0 done, -1 for missing arguments or no memory.
int32_t ShapeLike(MMemMgr manager, const Shape2D* reference, Shape2D* shape, const int32_t* mask, const float* weights,
                  float threshold);
int32_t ShapeLike2(const Shape2D* reference, Shape2D* shape, Shape2D* work, const int32_t* mask, const float* weights,
                   float threshold);
int32_t ASMPerturbShape(MMemMgr manager, Shape2D* shape, ShapeModel* model, int32_t modes, float limit);
int32_t BSTMUpdate(MMemMgr manager, ShapeModel* model, Shape2D* shape, const float* weights, int32_t modes);
int32_t ASMUpdateLocked(MMemMgr manager, ShapeModel* model, Shape2D* shape, const int32_t* locked);
void GetAffine6Param(const Shape2D* target, const Shape2D* source, const float* weights, Affine6Param* out,
                     int32_t first, int32_t last);
void Affine6Constrain(const Shape2D* a, Shape2D* b, int32_t first, int32_t last);
// Point weights from a training set; 0 done, -1 without memory.
int32_t PntWeight(const Shape2DSet* set, float* weights);
float PntDist(float x1, float y1, float x2, float y2);
float PntDist2(float x1, float y1, float x2, float y2);
float PntDist3(const float* p, const float* q);
float ShapeDist(const Shape2D* s1, const Shape2D* s2);
void LinearShape(Shape2D* out, const Shape2D* a, const Shape2D* b, float t, float* distances);
void ShapeDenoise(const Shape2D* reference, Shape2D* shape, float threshold);
float vector_dot_mul(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4);
float vector_project(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4);
float dist_pnt2line(float px, float py, float ax, float ay, float bx, float by);
float AngLine2X(float x1, float y1, float x2, float y2);
int32_t GetTurnOns(const int32_t* values, int32_t n);
float GetMaxValue(const float* values, int32_t n);
float GetMinValue(const float* values, int32_t n);
void BubbleSortInt(int32_t* values, int32_t n);
float AbsVal(float x);
float CutScale(float v, float low, float high);
void fNormalize(float* values, int32_t n);
void ReplaceExt(const char* name, const char* extension, char* out);

}  // namespace kst

#endif
