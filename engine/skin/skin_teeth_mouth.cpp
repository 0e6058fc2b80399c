// Mouth opening of teeth whitening (a region of the face mask that does not resemble the skin
// around it and is enclosed by it) and the tooth mask found inside it.
#include <algorithm>

#include "ql31_colour.h"
#include "ql31_memory.h"
#include "ql31_plane.h"
#include "skin_kmeans.h"
#include "skin_teeth.h"

using namespace pexlin_skin;

namespace {

// Explicit stack of 16-bit (x, y) pairs; nothing is pushed in its last four entries.
struct PairStack {
    // Each pair takes two entries, so capacity and size count pairs and the buffer needs 4 *
    // capacity bytes. Coordinates must fit 16 bits, which is why the public functions refuse masks
    // wider or higher than 0x10000.
    uint16_t* xy;
    int32_t capacity;
    int32_t size;
    // Leaves room for four pushes after one check, as Grow does: at size capacity - 5 the four
    // neighbours bring it to capacity - 1. With a capacity of 4 or less it is false from the
    // start, so a flood then covers its start pixel alone.
    bool Room() const { return size < capacity - 4; }
    void Push(int32_t x, int32_t y) {
        xy[2 * size] = static_cast<uint16_t>(x);
        xy[2 * size + 1] = static_cast<uint16_t>(y);
        ++size;
    }
};

inline uint8_t* At(const QL31_MASK& m, int32_t x, int32_t y) { return m.data + static_cast<ptrdiff_t>(y) * m.pitch + x; }

struct Box {
    int32_t left, top, right, bottom;  // right and bottom exclusive
    bool Inside(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The half of the face where the mouth lies for the roll's code.
Box MouthBox(const QL31_MASK& face, int32_t code) {
    // Image y grows downwards, so an upright face keeps its lower half and a face turned by 180
    // degrees its upper half. For top 0 and bottom 100, code 4 gives rows 0..49 and code 1 gives
    // rows 50..99. Unknown codes are treated as upright.
    Box b = {face.left, face.top, face.right, face.bottom};
    switch (code) {
        case 4: case 8: case 9: b.bottom = (b.top + b.bottom) / 2; break;
        case 3: case 10: case 11: b.right = (b.left + b.right) / 2; break;
        case 2: case 6: case 7: b.left = (b.left + b.right) / 2; break;
        default: b.top = (b.top + b.bottom) / 2; break;
    }
    return b;
}

// Grows a hue-similar region from a start pixel over w; flags (bit 0) mark visited pixels and are
// cleared around the growth afterwards.
void Grow(const QL31_IMAGE& hue, QL31_MASK* w, const Box& box, PairStack* stack, int32_t sx, int32_t sy) {
    // Similarity is measured against the start pixel's hue and not the neighbour's, so a region
    // cannot drift along a slow gradient. Values in w persist between calls: each growth adds to
    // or strengthens what earlier ones left.
    auto hueAt = [&](int32_t x, int32_t y) { return static_cast<int32_t>(hue.data[static_cast<ptrdiff_t>(y) * hue.pitch[0] + x]); };
    const int32_t hs = hueAt(sx, sy);
    int32_t pushes = 0;
    Box grown = {sx, sy, sx + 1, sy + 1};
    stack->size = 0;
    stack->Push(sx, sy);
    auto eligible = [&](int32_t x, int32_t y) { return box.Inside(x, y) && (*At(*w, x, y) & 1) == 0; };
    while (stack->size > 0) {
        const int32_t top = stack->size - 1;
        const int32_t x = stack->xy[2 * top], y = stack->xy[2 * top + 1];
        uint8_t* p = At(*w, x, y);
        const int32_t t = *p;
        // A pixel can be pushed by several neighbours before it is first popped, so the flag is
        // tested again here and later copies are dropped.
        if ((t & 1) != 0) {
            --stack->size;
            continue;
        }
        *p = static_cast<uint8_t>(t | 1);
        const int32_t d = hs - hueAt(x, y);
        // Similarity falls with the square of the hue difference: a difference of 12 gives 255 -
        // 180 = 75 and joins, 13 gives 255 - 211 = 44 and does not.
        const int32_t s = 255 - ((d * d * 5) >> 2);
        // The growth stops at pixels that an earlier growth already matched strongly (above 219, a
        // difference of at most 5) or better than this one does. They keep their old value with
        // the flag added, so repeated growths from neighbouring starts do not walk the same skin
        // again.
        if (t > 219 || s <= 63 || s < t) {
            --stack->size;
            continue;
        }
        *p = static_cast<uint8_t>(s | 1);
        grown = {std::min(grown.left, x), std::min(grown.top, y), std::max(grown.right, x + 1), std::max(grown.bottom, y + 1)};
        --stack->size;
        // When the stack is nearly full the pixel keeps its value but its neighbours are not
        // followed, so the region may end early but the stack cannot overflow.
        if (!stack->Room()) continue;
        const int32_t next[4][2] = {{x, y + 1}, {x - 1, y}, {x + 1, y}, {x, y - 1}};
        for (const auto& n : next) {
            if (!eligible(n[0], n[1])) continue;
            stack->Push(n[0], n[1]);
            ++pushes;
        }
    }
    // Without any push only the start pixel was visited, and its flag stays set. That does not
    // disturb the threshold of 64 applied later, because a pixel that never joined holds at most
    // 1.
    if (pushes + 1 < 2) return;
    // Rejected pixels carry the flag too, but lie at most one step outside the grown box, so the
    // margin of 4 reaches them. If flags remained there, the next growth would take these pixels
    // as visited.
    const int32_t l = std::max(0, grown.left - 4), t = std::max(0, grown.top - 4);
    const int32_t r = std::min(w->width, grown.right + 4), b = std::min(w->height, grown.bottom + 4);
    for (int32_t y = t; y < b; ++y) {
        for (int32_t x = l; x < r; ++x) *At(*w, x, y) &= 0xFE;
    }
}

// +1 on the up to g pixels of every 0-run next to a set pixel, along one line.
void CountLine(uint8_t* p, ptrdiff_t step, int32_t n, int32_t g) {
    for (int32_t i = 1; i < n; ++i) {
        const uint8_t a = p[(i - 1) * step], b = p[i * step];
        if (a == 255 && b != 255) {
            for (int32_t j = i; j < n && j < i + g && p[j * step] != 255; ++j) ++p[j * step];
        } else if (a != 255 && b == 255) {
            for (int32_t j = i - 1; j >= 0 && j > i - 1 - g && p[j * step] != 255; --j) ++p[j * step];
        }
    }
}

// 4-connected flood from (x0, y0) over a width x height grid: take(x, y) answers whether a
// neighbour joins and marks it. Push count (start pixel included) and sums of pushed x and y.
struct Component {
    // sx / n and sy / n give the mean position of the component, which is compared with the mouth
    // points.
    int64_t n, sx, sy;
};

template <typename Take>
Component FloodFrom(PairStack* stack, int32_t width, int32_t height, int32_t x0, int32_t y0, Take take) {
    // The caller must mark the start pixel before the call. Otherwise take would accept it again
    // from a neighbour and it would be counted twice.
    Component c = {1, x0, y0};
    stack->size = 0;
    stack->Push(x0, y0);
    while (stack->size > 0) {
        --stack->size;
        const int32_t x = stack->xy[2 * stack->size], y = stack->xy[2 * stack->size + 1];
        const int32_t next[4][2] = {{x, y + 1}, {x - 1, y}, {x + 1, y}, {x, y - 1}};
        for (const auto& nb : next) {
            // Neighbours skipped for lack of room are not marked, so the caller's scan can still
            // meet them later and start a further component there.
            if (!stack->Room()) break;
            if (nb[0] < 0 || nb[1] < 0 || nb[0] >= width || nb[1] >= height || !take(nb[0], nb[1])) continue;
            stack->Push(nb[0], nb[1]);
            ++c.n;
            c.sx += nb[0];
            c.sy += nb[1];
        }
    }
    return c;
}

// Pixels equal to from become to.
Component Flood(QL31_MASK* m, PairStack* stack, int32_t x0, int32_t y0, uint8_t from, uint8_t to) {
    *At(*m, x0, y0) = to;
    // from and to must differ: the repainting itself marks a pixel as visited and ends the flood.
    return FloodFrom(stack, m->width, m->height, x0, y0, [&](int32_t x, int32_t y) {
        uint8_t* p = At(*m, x, y);
        if (*p != from) return false;
        *p = to;
        return true;
    });
}

// Labels the 4-connected non-zero, unlabelled pixels of value from (x0, y0); the push count.
int32_t Label(const QL31_MASK& value, QL31_MASK* labels, PairStack* stack, int32_t x0, int32_t y0, uint8_t label) {
    *At(*labels, x0, y0) = label;
    const Component c = FloodFrom(stack, value.width, value.height, x0, y0, [&](int32_t x, int32_t y) {
        if (*At(value, x, y) == 0 || *At(*labels, x, y) != 0) return false;
        *At(*labels, x, y) = label;
        return true;
    });
    return static_cast<int32_t>(c.n);
}

// Labels every component from 1 while fewer than limit have been labelled; sizes[label] gets the
// push count. The number of labels, or -1 when labelling stopped at the limit.
int32_t LabelAll(const QL31_MASK& value, QL31_MASK* labels, PairStack* stack, int32_t* sizes, int32_t limit) {
    // sizes needs limit + 1 entries, as labels start at 1, and limit must stay below 256 because
    // labels are stored in 8 bits. After -1 the components found so far keep their labels and
    // sizes, while the rest have label 0.
    QL31MaskSet(labels, 0);
    int32_t count = 0;
    for (int32_t y = 0; y < value.height; ++y) {
        for (int32_t x = 0; x < value.width; ++x) {
            if (*At(value, x, y) == 0 || *At(*labels, x, y) != 0) continue;
            if (count == limit) return -1;
            ++count;
            sizes[count] = Label(value, labels, stack, x, y, static_cast<uint8_t>(count));
        }
    }
    return count;
}

// Clears from value and labels the components whose keep[label] is 0.
void ClearComponents(QL31_MASK* value, QL31_MASK* labels, const uint8_t* keep) {
    for (int32_t y = 0; y < value->height; ++y) {
        for (int32_t x = 0; x < value->width; ++x) {
            uint8_t* l = At(*labels, x, y);
            // The label is cleared together with the value, so later steps see a dropped component
            // as background.
            if (*l == 0 || keep[*l] != 0) continue;
            *l = 0;
            *At(*value, x, y) = 0;
        }
    }
}

}  // namespace

namespace pexlin_skin {

// Works in three steps: skin is grown inwards from the edges of the face's mouth half, pixels
// enclosed by that skin are kept, and one of their components is chosen. Finding no opening is a
// success with an empty rectangle, which callers must check for.
int32_t QL31TW_GetMouthMask(MMemMgr mgr, const QL31_IMAGE* hue, const QL31_MASK* face, int32_t code,
                            const int32_t* points, int32_t count, QL31_MASK* mouth) {
    if (hue == nullptr || face == nullptr || mouth == nullptr || hue->data == nullptr || face->data == nullptr ||
        mouth->data == nullptr) {
        return VQL_ERR_NULL;
    }
    const int32_t width = mouth->width, height = mouth->height;
    if (hue->width < width || hue->height < height || face->width < width || face->height < height ||
        width > 0x10000 || height > 0x10000) {
        return VQL_ERR_SIZE;
    }
    QL31MaskSet(mouth, 0);
    mouth->left = mouth->top = mouth->right = mouth->bottom = 0;
    if (width <= 0 || height <= 0) return VQL_OK;
    QL31_MASK w = {};
    int32_t res = QL31MaskCreate(mgr, &w, width, height);
    // VQL_ERR_NULL is kept for bad arguments, so a null error from the allocation is passed on as
    // out of memory.
    if (res != VQL_OK) return res == VQL_ERR_NULL ? VQL_ERR_NOMEM : res;
    QL31MaskSet(&w, 0);
    const Box faceBox = {std::max(0, face->left), std::max(0, face->top), std::min(face->right, width),
                         std::min(face->bottom, height)};
    // One stack serves both the growths and the floods, so it is sized for the larger of the face
    // rectangle and the whole mask. Four bytes per pixel hold one pair of 16-bit coordinates; both
    // limits keep the byte count within an int32_t.
    const int64_t cells = std::max<int64_t>({1, static_cast<int64_t>(faceBox.right - faceBox.left) * (faceBox.bottom - faceBox.top),
                                             static_cast<int64_t>(width) * height});
    PairStack stack = {static_cast<uint16_t*>(QL31JMemAlloc(mgr, static_cast<int32_t>(std::min<int64_t>(cells * 4, 0x7FFFFFF0)))),
                       static_cast<int32_t>(std::min<int64_t>(cells, 0x1FFFFFFC)), 0};
    if (stack.xy == nullptr) {
        QL31MaskRelease(mgr, &w);
        return VQL_ERR_NOMEM;
    }
    QL31_MASK clipped = *face;
    clipped.left = faceBox.left;
    clipped.top = faceBox.top;
    clipped.right = faceBox.right;
    clipped.bottom = faceBox.bottom;
    const Box box = MouthBox(clipped, code);
    const int32_t bw = box.right - box.left, bh = box.bottom - box.top;
    // Growth capacity: the pixels of the face rectangle.
    const int32_t growCapacity = stack.capacity;
    stack.capacity = static_cast<int32_t>(std::min<int64_t>(
        growCapacity, std::max<int64_t>(1, static_cast<int64_t>(faceBox.right - faceBox.left) * (faceBox.bottom - faceBox.top))));
    if (bw > 0 && bh > 0) {
        // In the first and last row of the box every pixel between the outermost face pixels is a
        // start. The rows between them start only near the left and right border of the face.
        for (const int32_t row : {box.top, box.bottom - 1}) {
            int32_t first = -1, last = -1;
            for (int32_t x = box.left; x < box.right; ++x) {
                if (*At(*face, x, row) == 0) continue;
                if (first < 0) first = x;
                last = x;
            }
            for (int32_t x = first; first >= 0 && x <= last; ++x) Grow(*hue, &w, box, &stack, x, row);
            // With a single row, top and bottom - 1 are the same row, which need not be grown
            // twice.
            if (bh == 1) break;
        }
        for (int32_t r = 1; r < bh - 1; ++r) {
            const int32_t y = box.top + r;
            // Only firm face pixels (above 219) count as border here. The scan ends at bw - 2 so
            // that the start one pixel further in still lies inside the box.
            for (int32_t c = 0; c < bw - 1; ++c) {
                if (*At(*face, box.left + c, y) > 219) {
                    Grow(*hue, &w, box, &stack, box.left + c + 1, y);
                    break;
                }
            }
            for (int32_t c = bw - 2; c >= 0; --c) {
                if (*At(*face, box.left + c, y) > 219) {
                    Grow(*hue, &w, box, &stack, box.left + c, y);
                    break;
                }
            }
        }
    }
    // The floods below run over the whole mask and not just the face rectangle, so they get the
    // full stack back.
    stack.capacity = growCapacity;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // A pixel that joined a growth holds at least 74 once its flag is cleared, and any
            // other holds 0 or 1, so 64 separates skin from the rest.
            uint8_t* p = At(w, x, y);
            *p = *p > 64 ? 255 : 0;
        }
    }
    // Enclosure: pixels that see the skin within g in at least three of the four directions.
    const int32_t g = std::min(width, height) / 2;
    for (int32_t y = 0; y < height; ++y) CountLine(At(w, 0, y), 1, width, g);
    for (int32_t x = 0; x < width; ++x) CountLine(At(w, x, 0), w.pitch, height, g);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The upper bound of 254 excludes the skin itself, which still holds 255. Being seen
            // from three sides is enough, so an opening that skin does not close on one side still
            // counts.
            uint8_t* p = At(w, x, y);
            *p = (*p >= 3 && *p <= 254) ? 255 : 0;
        }
    }
    // The opening: the component nearest the mouth points, or the largest without points.
    int64_t cx = 0, cy = 0;
    const bool withPoints = points != nullptr && count > 0;
    for (int32_t i = 0; withPoints && i < count; ++i) {
        cx += points[2 * i];
        cy += points[2 * i + 1];
    }
    if (withPoints) {
        cx /= count;
        cy /= count;
    }
    // Smaller components are ignored as specks: a 128 x 128 mask needs more than 128 pixels.
    const int64_t minimum = static_cast<int64_t>(width) * height / 128;
    int32_t winX = -1, winY = -1;
    int64_t best = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (*At(w, x, y) != 255) continue;
            // Repainting from 255 to 1 keeps the scan from meeting the same component twice, and
            // leaves it recognisable for the final flood from the winner's first pixel.
            const Component c = Flood(&w, &stack, x, y, 255, 1);
            if (c.n <= minimum) continue;
            int64_t score = c.n;
            if (withPoints) {
                const int64_t dx = c.sx / c.n - cx, dy = c.sy / c.n - cy;
                // A negated squared distance lets the same "larger is better" test serve both
                // cases. A component centred on (40, 30) with mouth points centred on (43, 34)
                // scores -(9 + 16 + 1) = -26.
                score = -(dx * dx + dy * dy + 1);
            }
            // The first candidate is accepted whatever its score, because scores by distance are
            // all below the initial best of 0. On a tie the component met first in row order
            // stays.
            if (winX < 0 || score > best) {
                best = score;
                winX = x;
                winY = y;
            }
        }
    }
    if (winX >= 0) {
        // Only the winner turns from 1 to 2, so rejected components cannot enter the mouth mask.
        Flood(&w, &stack, winX, winY, 1, 2);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                if (*At(w, x, y) == 2) *At(*mouth, x, y) = 255;
            }
        }
        QL31MaskRange(mouth);
    }
    QL31JMemFree(mgr, stack.xy);
    QL31MaskRelease(mgr, &w);
    return VQL_OK;
}

}  // namespace pexlin_skin

namespace pexlin_skin {

namespace {

// Hue contrast: each hue less the mean hue of the 2G x 2G window around it, 0..255.
int32_t HueContrast(MMemMgr mgr, const QL31_IMAGE& hue, int32_t g, QL31_MASK* out) {
    // Rows and columns of the integral are read up to h and w inclusive, so a row needs at least w
    // + 1 entries. They are rounded up to a multiple of 4: w = 4 and w = 5 both give 8.
    const int32_t w = out->width, h = out->height, tp = (w + 4) & ~3;
    uint32_t* sums = static_cast<uint32_t*>(QL31JMemAlloc(mgr, tp * (h + 1) * static_cast<int32_t>(sizeof(uint32_t))));
    if (sums == nullptr) return VQL_ERR_NOMEM;
    QL31Integral_UINT32(hue.data, hue.pitch[0], 0x10, sums, nullptr, tp, w, h);
    // Fixed-point inverse of the full window's 4 * g * g pixels, so g must not be 0. Truncation
    // can make the mean one too low: for g = 3 it is 58254, and a sum of 3600 gives 99 instead of
    // 100.
    const uint64_t reciprocal = (uint64_t{1} << 21) / (4 * static_cast<uint64_t>(g) * static_cast<uint64_t>(g));
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // r1 and c1 are exclusive, and the window is cut at the borders. Cut windows hold
            // fewer pixels, so their mean is divided by the true count further down instead of
            // using the reciprocal.
            const int32_t r0 = std::max(0, y - g), r1 = std::min(h, y + g);
            const int32_t c0 = std::max(0, x - g), c1 = std::min(w, x + g);
            const uint32_t s = sums[r1 * tp + c1] - sums[r0 * tp + c1] - sums[r1 * tp + c0] + sums[r0 * tp + c0];
            int64_t mean;
            if (x >= g && x < w - g && y >= g && y < h - g) {
                mean = static_cast<int64_t>((s * reciprocal) >> 21);
            } else {
                mean = s / static_cast<uint32_t>((r1 - r0) * (c1 - c0));
            }
            // Only hue above the local mean counts as contrast; hue at or below it becomes 0.
            const int64_t v = hue.data[static_cast<ptrdiff_t>(y) * hue.pitch[0] + x] - mean;
            *At(*out, x, y) = static_cast<uint8_t>(std::max<int64_t>(0, std::min<int64_t>(255, v)));
        }
    }
    QL31JMemFree(mgr, sums);
    return VQL_OK;
}

// Holds the buffers shared by the stages. ToothStages may return at any point without freeing,
// because its caller releases everything through ReleaseWork.
struct ToothWork {
    MMemMgr mgr;
    QL31_IMAGE hue;
    QL31_MASK labels, mouth;
    PairStack stack;
    int32_t* samples;
    int8_t* classes;
};

void ReleaseWork(ToothWork* w) {
    QL31ImgRelease(w->mgr, &w->hue);
    QL31MaskRelease(w->mgr, &w->labels);
    QL31MaskRelease(w->mgr, &w->mouth);
    QL31JMemFree(w->mgr, w->stack.xy);
    QL31JMemFree(w->mgr, w->samples);
    QL31JMemFree(w->mgr, w->classes);
}

// The tooth mask is both working buffer and result: it holds the hue contrast first, then a weight
// per pixel that each stage lowers, clears or evens out. The labels must follow it, since the
// weighting stages treat label 0 as background. On an error it holds intermediate values, which
// the caller wipes.
int32_t ToothStages(ToothWork* wk, const QL31_IMAGE& reduced, const QL31_MASK& face, int32_t code, const int32_t* points,
                    int32_t count, QL31_MASK* tooth) {
    const int32_t w = tooth->width, h = tooth->height;
    const int64_t area = static_cast<int64_t>(w) * h;
    int32_t res = QL31TW_GetMouthMask(wk->mgr, &wk->hue, &face, code, points, count, &wk->mouth);
    if (res != VQL_OK) return res;
    const QL31_MASK& mouth = wk->mouth;
    // Without a mouth opening there are no teeth to find: the tooth mask stays all 0, as the
    // caller cleared it, and this is no error.
    if (mouth.right <= mouth.left || mouth.bottom <= mouth.top) return VQL_OK;
    const int32_t g = (mouth.bottom - mouth.top) / 2;
    // An opening one row high gives a window of half-size 0, and HueContrast would divide by zero.
    if (g == 0) return -1;
    res = HueContrast(wk->mgr, wk->hue, g, tooth);
    if (res != VQL_OK) return res;
    // Three clusters of the mouth rectangle by position and squared contrast.
    const int32_t n = (mouth.right - mouth.left) * (mouth.bottom - mouth.top);
    wk->samples = static_cast<int32_t*>(QL31JMemAlloc(wk->mgr, 3 * n * static_cast<int32_t>(sizeof(int32_t))));
    wk->classes = static_cast<int8_t*>(QL31JMemAlloc(wk->mgr, n));
    if (wk->samples == nullptr || wk->classes == nullptr) return VQL_ERR_NOMEM;
    QL31JMemSet(wk->classes, 0, n);
    int32_t i = 0;
    for (int32_t y = mouth.top; y < mouth.bottom; ++y) {
        for (int32_t x = mouth.left; x < mouth.right; ++x, ++i) {
            const int32_t v = *At(*tooth, x, y);
            wk->samples[3 * i] = x;
            wk->samples[3 * i + 1] = y;
            // Squaring lets strong contrast outweigh position: contrast 40 enters as 1600, while x
            // and y enter as plain pixel coordinates.
            wk->samples[3 * i + 2] = v * v;
        }
    }
    int32_t counts[3] = {0, 0, 0};
    res = _cvkmeans2_Opti(wk->mgr, wk->samples, n, 3, 3, wk->classes, 10, 2, counts);
    if (res != VQL_OK) return res;
    // The largest cluster is taken as the mouth's background and cleared; on equal counts the
    // lower index wins. Pixels of the other two get contrast plus half their hue, so contrast 30
    // at hue 100 becomes 80.
    int32_t largest = counts[1] > counts[0] ? 1 : 0;
    if (counts[2] > counts[largest]) largest = 2;
    i = 0;
    for (int32_t y = mouth.top; y < mouth.bottom; ++y) {
        const uint8_t* hueRow = wk->hue.data + static_cast<ptrdiff_t>(y) * wk->hue.pitch[0];
        for (int32_t x = mouth.left; x < mouth.right; ++x, ++i) {
            uint8_t* p = At(*tooth, x, y);
            *p = wk->classes[i] == largest ? 0 : static_cast<uint8_t>(std::min(255, *p + hueRow[x] / 2));
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The contrast was written over the whole mask, so this also clears what is left
            // outside the mouth rectangle, besides the pixels within it that are not part of the
            // opening.
            if (*At(mouth, x, y) == 0) *At(*tooth, x, y) = 0;
        }
    }
    // Size filter.
    int32_t sizes[256] = {};
    uint8_t keep[256] = {};
    int32_t labels = LabelAll(*tooth, &wk->labels, &wk->stack, sizes, 254);
    // With more than 254 components the size filter is skipped as a whole, since the sizes would
    // cover only some of them.
    if (labels >= 0) {
        // On a 256 x 256 mask low is 8 and high is 4096, so components of 9 to 4095 pixels stay.
        const int64_t low = std::max<int64_t>(5, area >> 13), high = area / 16;
        for (int32_t l = 1; l <= labels; ++l) keep[l] = sizes[l] > low && sizes[l] < high;
        ClearComponents(tooth, &wk->labels, keep);
    }
    // Edge-contrast weighting.
    int64_t sum[256] = {}, num[256] = {}, score[256] = {};
    // The outermost rows and columns are left out so that the 3 x 3 neighbourhood stays inside the
    // mask. Only pixels touching label 0 are counted, so the score is the mean hue range along a
    // component's outline.
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            const uint8_t l = *At(wk->labels, x, y);
            if (l == 0) continue;
            bool edge = false;
            int32_t lo = 255, hi = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    edge = edge || *At(wk->labels, x + dx, y + dy) == 0;
                    const int32_t v = wk->hue.data[static_cast<ptrdiff_t>(y + dy) * wk->hue.pitch[0] + x + dx];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
            if (!edge) continue;
            sum[l] += hi - lo;
            ++num[l];
        }
    }
    int64_t best = 0;
    for (int32_t l = 1; l < 256; ++l) {
        score[l] = num[l] > 0 ? sum[l] / num[l] : 0;
        best = std::max(best, score[l]);
    }
    if (best > 0) {
        // Weights are scaled relative to the component with the sharpest outline. With best 40, r
        // is 1638, and a pixel of 200 in a component scoring 20 becomes 99. Components scoring
        // below 5 are cleared whatever the best is.
        const int64_t r = 65536 / best;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t l = *At(wk->labels, x, y);
                uint8_t* p = At(*tooth, x, y);
                if (l == 0 || *p == 0) continue;
                *p = score[l] < 5 ? 0 : static_cast<uint8_t>(std::min<int64_t>(255, (score[l] * r * *p) >> 16));
            }
        }
    }
    // Mouth-quadrilateral filter.
    if (points != nullptr && count == 4) {
        int32_t pushes[256] = {};
        // Labels are rebuilt here because the edge weighting cleared pixels in the tooth mask
        // without touching their labels. Components may be renumbered, so keep is written anew.
        labels = LabelAll(*tooth, &wk->labels, &wk->stack, pushes, 127);
        if (labels >= 0) {
            int64_t outside[256] = {};
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t l = *At(wk->labels, x, y);
                    if (l == 0) continue;
                    for (int32_t k = 0; k < 4; ++k) {
                        const int64_t xk = points[2 * k], yk = points[2 * k + 1];
                        const int64_t xn = points[2 * ((k + 1) % 4)], yn = points[2 * ((k + 1) % 4) + 1];
                        // The test expects the four points clockwise as seen on screen: for an
                        // edge running left to right, pixels above it give negative values. The
                        // slack of 5 is in units of the cross product and not in pixels. The break
                        // counts a pixel once even if it lies outside two edges.
                        if ((y - yk) * (xn - xk) - (yn - yk) * (x - xk) < -5) {
                            ++outside[l];
                            break;
                        }
                    }
                }
            }
            // A component stays if less than half of it lies outside: of 40 pixels, 19 outside
            // keep it and 20 clear it.
            for (int32_t l = 1; l <= labels; ++l) keep[l] = 100 * outside[l] < 50 * static_cast<int64_t>(pushes[l]);
            ClearComponents(tooth, &wk->labels, keep);
        }
    }
    // Luma weighting.
    for (int32_t l = 0; l < 256; ++l) sum[l] = num[l] = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* yuv = reduced.data + static_cast<ptrdiff_t>(y) * reduced.pitch[0];
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t l = *At(wk->labels, x, y);
            uint8_t* p = At(*tooth, x, y);
            if (l == 0 || *p == 0) continue;
            // Dark pixels are unlikely to be teeth: luma up to 32 gives 0, luma 48 gives 4 and
            // luma 64 gives 16, whatever the weight was before. Brighter pixels keep their weight.
            const int32_t luma = yuv[3 * x];
            if (luma <= 32) {
                *p = 0;
            } else if (luma <= 64) {
                *p = static_cast<uint8_t>(((luma - 32) * (luma - 32)) >> 6);
            }
            // Pixels just set to 0 for being dark are counted as well, so they pull down the mean
            // of their component.
            sum[l] += *p;
            ++num[l];
        }
    }
    int64_t total = 0;
    for (int32_t l = 1; l < 256; ++l) {
        score[l] = sum[l] != 0 ? sum[l] / num[l] : 0;
        if (sum[l] != 0) total += num[l];
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t l = *At(wk->labels, x, y);
            uint8_t* p = At(*tooth, x, y);
            // Each labelled pixel still set takes the mean of its component, so a tooth region is
            // whitened evenly instead of following the noise of single pixels.
            if (l != 0 && *p != 0) *p = static_cast<uint8_t>(score[l]);
        }
    }
    // Weak components are dropped only when there is plenty of tooth area: on a 256 x 256 mask
    // from 1088 pixels on. With less, even weights of 72 and below stay.
    if (area > 0 && total * 1024 / area > 16) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = At(*tooth, x, y);
                if (*p <= 72) *p = 0;
            }
        }
    }
    // Smooth the tooth area: 3 x 3 dilation and 4 x 4 mean in its rectangle widened by 16.
    QL31MaskRange(tooth);
    if (tooth->right > tooth->left && tooth->bottom > tooth->top) {
        const int32_t l = std::max(0, tooth->left - 16), t = std::max(0, tooth->top - 16);
        const int32_t r = std::min(w - 1, tooth->right + 16), b = std::min(h - 1, tooth->bottom + 16);
        // The view points into the tooth mask's own pixels, so dilation and smoothing work in
        // place. Its exclusive right and bottom are capped at w - 1 and h - 1, so the mask's last
        // column and row are not processed.
        QL31_MASK view = {At(*tooth, l, t), tooth->pitch, r - l, b - t, 0, 0, r - l, b - t};
        if (view.width > 0 && view.height > 0) {
            res = QL31MaskDilate(wk->mgr, &view, &view, 3);
            if (res == VQL_OK) {
                res = QL31SmoothBlock(wk->mgr, view.data, view.pitch, 0x10, view.data, view.pitch, 0x10, view.width,
                                      view.height, 4);
            }
            if (res != VQL_OK) return res;
        }
        // Dilation and smoothing change which pixels are set, so the rectangle is measured again.
        QL31MaskRange(tooth);
    }
    return VQL_OK;
}

}  // namespace

// Checks the inputs, prepares the hue plane and buffers at the tooth mask's size and leaves the
// detection to ToothStages. The face mask and points must already be in that scale, because
// nothing is rescaled here.
int32_t TeethToothMaskReduced(MMemMgr mgr, const QL31_IMAGE* reduced, const QL31_MASK* face, int32_t code,
                              const int32_t* points, int32_t count, QL31_MASK* tooth) {
    if (reduced == nullptr || face == nullptr || tooth == nullptr || reduced->data == nullptr || tooth->data == nullptr ||
        face->data == nullptr) {
        return VQL_ERR_NULL;
    }
    if (reduced->format != QL31_FMT_YUV) return VQL_ERR_FORMAT;
    const int32_t w = tooth->width, h = tooth->height;
    if (reduced->width < w || reduced->height < h || face->width < w || face->height < h || w > 0x10000 || h > 0x10000) {
        return VQL_ERR_SIZE;
    }
    QL31MaskSet(tooth, 0);
    tooth->left = tooth->top = tooth->right = tooth->bottom = 0;
    if (w <= 0 || h <= 0) return VQL_OK;
    // Starts zeroed because samples and classes are allocated only in ToothStages, and ReleaseWork
    // runs even if an earlier allocation failed.
    ToothWork wk = {};
    wk.mgr = mgr;
    int32_t res = QL31ImgCreate(mgr, &wk.hue, QL31_FMT_GREY, w, h);
    if (res == VQL_OK) res = QL31MaskCreate(mgr, &wk.labels, w, h);
    if (res == VQL_OK) res = QL31MaskCreate(mgr, &wk.mouth, w, h);
    if (res == VQL_OK) {
        wk.stack = {static_cast<uint16_t*>(QL31JMemAlloc(mgr, w * h * 4)), w * h, 0};
        if (wk.stack.xy == nullptr) res = VQL_ERR_NOMEM;
    }
    if (res == VQL_OK) {
        QL31MaskSet(&wk.labels, 0);
        QL31MaskSet(&wk.mouth, 0);
        QL31YUVIMG2Hue(reduced->data, reduced->pitch[0], wk.hue.data, wk.hue.pitch[0], w, h);
        res = ToothStages(&wk, *reduced, *face, code, points, count, tooth);
    }
    // A failed run must not leave half-finished weights behind that would later be used for
    // whitening, so the mask and its rectangle are emptied.
    if (res != VQL_OK) {
        QL31MaskSet(tooth, 0);
        tooth->left = tooth->top = tooth->right = tooth->bottom = 0;
    }
    ReleaseWork(&wk);
    return res;
}

}  // namespace pexlin_skin
