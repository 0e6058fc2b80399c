// Key-point lists of a face: the capacities of each layout and which of the face's points each
// list takes. Face reset fills the lists from the points; the face info update writes them back.
#ifndef PEXLIN_INTEGRATOR_KEY_POINT_LAYOUT_H
#define PEXLIN_INTEGRATOR_KEY_POINT_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include "pexlin_types.h"

namespace vnr {

// Key-point list capacities of each layout, in points.
inline constexpr int32_t kLayout95Lips4x2[KP_LIST_COUNT] = {2, 3, 3, 4, 4, 2, 4, 2};
inline constexpr int32_t kLayout95Lips7x7[KP_LIST_COUNT] = {2, 3, 3, 4, 4, 2, 7, 7};
inline constexpr int32_t kLayout16[KP_LIST_COUNT] = {2, 2, 2, 2, 2, 1, 4, 0};
inline constexpr int32_t kLayout4[KP_LIST_COUNT] = {0, 0, 0, 1, 1, 0, 2, 0};

constexpr int32_t LayoutPoints(const int32_t (&caps)[KP_LIST_COUNT]) {
    int32_t n = 0;
    for (int32_t c : caps) n += c;
    return n;
}

static_assert(sizeof(PexPoint) == 8, "a key point is two int32");
static_assert(LayoutPoints(kLayout95Lips4x2) * sizeof(PexPoint) == 192, "95-point block, 4 + 2 lips");
static_assert(LayoutPoints(kLayout95Lips7x7) * sizeof(PexPoint) == 256, "95-point block, 7 + 7 lips");
static_assert(LayoutPoints(kLayout16) * sizeof(PexPoint) == 120, "16-point block");
static_assert(LayoutPoints(kLayout4) * sizeof(PexPoint) == 32, "4-point block");

// A key point taken from the face's points: point a, or the middle of a and b when b >= 0.
struct Source {
    int8_t a;
    int8_t b;
};

struct ListSources {
    const Source* points;
    int32_t count;
};

inline constexpr Source k95Cheeks[] = {{3, -1}, {15, -1}};
inline constexpr Source k95Brow1[] = {{19, -1}, {26, 21}, {24, -1}};
inline constexpr Source k95Brow2[] = {{29, -1}, {37, 32}, {34, -1}};
inline constexpr Source k95Eye1[] = {{39, -1}, {42, -1}, {45, -1}, {48, -1}};
inline constexpr Source k95Eye2[] = {{51, -1}, {54, -1}, {57, -1}, {60, -1}};
inline constexpr Source k95Nose[] = {{67, -1}, {70, -1}};
inline constexpr Source k95OuterLip4[] = {{75, -1}, {78, -1}, {81, -1}, {84, -1}};
inline constexpr Source k95OuterLip7[] = {{75, -1}, {77, -1}, {78, -1}, {79, -1}, {81, -1}, {83, -1}, {85, -1}};
inline constexpr Source k95InnerLip2[] = {{89, -1}, {93, -1}};
inline constexpr Source k95InnerLip7[] = {{87, -1}, {88, -1}, {89, -1}, {90, -1}, {91, -1}, {92, -1}, {94, -1}};

inline constexpr Source k16Cheeks[] = {{12, -1}, {13, -1}};
inline constexpr Source k16Brow1[] = {{1, -1}, {2, -1}};
inline constexpr Source k16Brow2[] = {{5, -1}, {6, -1}};
inline constexpr Source k16Eye1[] = {{0, -1}, {3, -1}};
inline constexpr Source k16Eye2[] = {{4, -1}, {7, -1}};
inline constexpr Source k16Nose[] = {{15, -1}};
inline constexpr Source k16Mouth[] = {{8, -1}, {9, -1}, {10, -1}, {11, -1}};

inline constexpr Source k4Eye1[] = {{0, -1}};
inline constexpr Source k4Eye2[] = {{1, -1}};
inline constexpr Source k4Mouth[] = {{2, -1}, {3, -1}};

template <size_t N>
constexpr ListSources ListOf(const Source (&s)[N]) {
    return {s, static_cast<int32_t>(N)};
}
inline constexpr ListSources kNoSources = {nullptr, 0};

inline constexpr ListSources k16Sources[KP_LIST_COUNT] = {
    ListOf(k16Cheeks), ListOf(k16Brow1), ListOf(k16Brow2), ListOf(k16Eye1),
    ListOf(k16Eye2),   ListOf(k16Nose),  ListOf(k16Mouth), kNoSources};
inline constexpr ListSources k4Sources[KP_LIST_COUNT] = {
    kNoSources,     kNoSources, kNoSources,      ListOf(k4Eye1),
    ListOf(k4Eye2), kNoSources, ListOf(k4Mouth), kNoSources};

// The lists the face's points give for its point count; null for a count without lists.
inline void SourcesFor(int32_t pointCount, const FaceKeyPoints& record, ListSources (&out)[KP_LIST_COUNT]) {
    for (auto& s : out) s = kNoSources;
    if (pointCount == 4) {
        for (int k = 0; k < KP_LIST_COUNT; ++k) out[k] = k4Sources[k];
    } else if (pointCount == 16) {
        for (int k = 0; k < KP_LIST_COUNT; ++k) out[k] = k16Sources[k];
    } else if (pointCount == OUTLINE_POINT_COUNT) {
        out[KP_CHEEKS] = ListOf(k95Cheeks);
        out[KP_FIRST_BROW] = ListOf(k95Brow1);
        out[KP_SECOND_BROW] = ListOf(k95Brow2);
        out[KP_FIRST_EYE] = ListOf(k95Eye1);
        out[KP_SECOND_EYE] = ListOf(k95Eye2);
        out[KP_NOSE] = ListOf(k95Nose);
        // The lip selections follow the capacities the layout gave.
        out[KP_OUTER_LIP] = record.lists[KP_OUTER_LIP].count == 7 ? ListOf(k95OuterLip7) : ListOf(k95OuterLip4);
        out[KP_INNER_LIP] = record.lists[KP_INNER_LIP].count == 7 ? ListOf(k95InnerLip7) : ListOf(k95InnerLip2);
    }
}

}  // namespace vnr

#endif
