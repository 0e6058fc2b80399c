// 8-connected two-pass labelling with an equivalence table, and the dominant-region choice.
#include <cstring>
#include <initializer_list>

#include "vdk_internal.h"

using vdk::Alloc;
using vdk::AllocZero;
using vdk::Free;

namespace {

// P holds the parent label, and an entry whose P is its own number is a root. The order has to
// match the layout given with VDK_LABEL_FIELDS, as these names index the raw table.
enum { P = 0, MINX, MINY, MAXX, MAXY, AREA, CX, CY };

inline int32_t* Entry(int32_t* table, int32_t label) { return table + VDK_LABEL_FIELDS * label; }

// Follows parents without changing them. The walk ends because MergeLabels hangs the larger root
// under the smaller one, so no cycle can form.
inline int32_t Root(int32_t* table, int32_t a) {
    while (Entry(table, a)[P] != a) {
        a = Entry(table, a)[P];
    }
    return a;
}

// Joins the bounding boxes only; parents are left to the caller. Folding the same entry twice does
// no harm, since minimum and maximum do not change on repetition.
void Fold(int32_t* table, int32_t from, int32_t into) {
    int32_t* f = Entry(table, from);
    int32_t* t = Entry(table, into);
    t[MINX] = f[MINX] < t[MINX] ? f[MINX] : t[MINX];
    t[MINY] = f[MINY] < t[MINY] ? f[MINY] : t[MINY];
    t[MAXX] = f[MAXX] > t[MAXX] ? f[MAXX] : t[MAXX];
    t[MAXY] = f[MAXY] > t[MAXY] ? f[MAXY] : t[MAXY];
}

// Table entries: 1024 for small images, an entry per 32 pixels for large ones, or more when the mask
// could issue more provisional labels (they form an independent set in the king graph of the scan).
int32_t TableSize(int32_t w, int32_t h, int32_t smallLimit) {
    // Widened first, so the product cannot overflow 32 bits.
    const int64_t area = static_cast<int64_t>(w) * h;
    const int64_t base = area < smallLimit ? 1024 : (area >> 5);
    // 640 x 480 gives 321 * 241 + 2 = 77363 entries against a base of 9600, so 77363 is used; 20 x
    // 20 gives 123 and gets 1024. The extra 2 covers label 0, which is never issued, and the next
    // + 1 test in the scan.
    const int64_t worst = static_cast<int64_t>(w / 2 + 1) * (h / 2 + 1) + 2;
    return static_cast<int32_t>(base > worst ? base : worst);
}

// Shared body of both labellings; the twin leaves the first row and column cleared and sums its
// centroids in single precision.
int32_t Label(MMemMgr memory, VDK_RAWIMG* values, int32_t k, VDK_RAWIMG* labels, VDK_REGION** regions,
              bool twin) {
    if (values == nullptr || labels == nullptr || regions == nullptr) {
        return VDK_ERR_NULL;
    }
    *regions = nullptr;
    const int32_t W = values->width, H = values->height;
    // An unusable image counts as having no regions, not as an error. Two rows are the minimum
    // because the scan starts at row 1.
    if (H < 2 || W < 1 || values->data == nullptr || labels->data == nullptr || labels->width != W ||
        labels->height != H || values->depth != 32 || labels->depth != 32) {
        return 0;
    }
    // Steps by the channel count, so only the first channel is used. It returns a reference, since
    // the border is overwritten through it.
    auto V = [&](int32_t x, int32_t y) -> int32_t& {
        return reinterpret_cast<int32_t*>(values->rows[y])[x * values->channels];
    };
    auto Lb = [&](int32_t x, int32_t y) -> int32_t& {
        return reinterpret_cast<int32_t*>(labels->rows[y])[x * labels->channels];
    };
    const int32_t L = TableSize(W, H, twin ? 32768 : 32800);
    int32_t* table = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * VDK_LABEL_FIELDS * static_cast<size_t>(L)));
    // Holds the first row in elements 0 to W - 1 and the first column in the H elements after
    // them.
    int32_t* saved = static_cast<int32_t*>(Alloc(memory, sizeof(int32_t) * static_cast<size_t>(W + H)));
    int32_t* final = static_cast<int32_t*>(AllocZero(memory, sizeof(int32_t) * static_cast<size_t>(L)));
    if (table == nullptr || saved == nullptr || final == nullptr) {
        Free(memory, table);
        Free(memory, saved);
        Free(memory, final);
        return VDK_ERR_NOMEM;
    }
    // Unscanned pixels, including the border, thus keep the background value in the label image.
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            Lb(x, y) = k;
        }
    }
    // With row 0 and column 0 turned into background, the scan can look up and left from (1, 1)
    // without testing for the edge or meeting a pixel that has no label.
    for (int32_t x = 0; x < W; ++x) {
        saved[x] = V(x, 0);
        V(x, 0) = k;
    }
    for (int32_t y = 0; y < H; ++y) {
        // The corner is already overwritten at this point, so saved[W] holds k; its real value is
        // in saved[0].
        saved[W + y] = V(0, y);
        V(0, y) = k;
    }
    int32_t next = 1;
    bool full = false;
    // Only x needs a range test, for x + 1 in the last column; y - 1 is at least 0.
    auto fg = [&](int32_t x, int32_t y) { return x >= 0 && x < W && V(x, y) != k; };
    auto parentAt = [&](int32_t x, int32_t y) { return Entry(table, Lb(x, y))[P]; };
    for (int32_t y = 1; y < H && !full; ++y) {
        for (int32_t x = 1; x < W; ++x) {
            if (V(x, y) == k) {
                continue;
            }
            const bool up = fg(x, y - 1), ul = fg(x - 1, y - 1), ur = fg(x + 1, y - 1), lf = fg(x - 1, y);
            int32_t l;
            // A set pixel above touches the other three neighbours, so they are already joined to
            // it and no merge is needed. Column x is in its box too, so only the lower edge can
            // grow.
            if (up) {
                l = parentAt(x, y - 1);
                int32_t* e = Entry(table, l);
                e[MAXY] = y > e[MAXY] ? y : e[MAXY];
            } else if (!ur && !ul && !lf) {
                if (next + 1 >= L) {
                    full = true;
                    break;
                }
                l = next++;
                int32_t* e = Entry(table, l);
                e[P] = l;
                e[MINX] = e[MAXX] = x;
                e[MINY] = e[MAXY] = y;
            } else {
                // Upper left and left touch each other and are already joined. Only the upper
                // right can belong to a separate region, so a merge is needed just when it meets
                // one of those two.
                if (!ur && !ul) {
                    l = parentAt(x - 1, y);
                } else if (!ur) {
                    l = parentAt(x - 1, y - 1);
                } else if (ul) {
                    l = vfvideomskd_MergeLabels(table, Lb(x + 1, y - 1), Lb(x - 1, y - 1));
                } else if (!lf) {
                    l = parentAt(x + 1, y - 1);
                } else {
                    l = vfvideomskd_MergeLabels(table, Lb(x + 1, y - 1), Lb(x - 1, y));
                }
                // The entry may have stopped being a root or may do so later; its box still
                // counts, because each label is folded into its root after the scan.
                int32_t* e = Entry(table, l);
                e[MAXX] = x > e[MAXX] ? x : e[MAXX];
                e[MINX] = x < e[MINX] ? x : e[MINX];
                e[MAXY] = y > e[MAXY] ? y : e[MAXY];
            }
            Lb(x, y) = l;
        }
    }
    int32_t n = 0;
    if (!full) {
        // Resolve: every label folds its box into its root; roots are numbered in label order.
        for (int32_t i = 1; i < next; ++i) {
            // A root is never larger than its members, so final[r] is set before a member asks for
            // it. Labels 1, 2, 3 with 3 under 1 become 1, 2, 1, and n is 2.
            const int32_t r = Root(table, i);
            if (r == i) {
                final[i] = ++n;
            } else {
                Fold(table, i, r);
                final[i] = final[r];
            }
        }
        for (int32_t y = 1; y < H; ++y) {
            for (int32_t x = 1; x < W; ++x) {
                // Background pixels hold k in the label image, which is no valid index into final.
                if (V(x, y) != k) {
                    Lb(x, y) = final[Lb(x, y)];
                }
            }
        }
        // With no regions nothing is allocated, and the caller gets 0 and a null list.
        VDK_REGION* out = n > 0 ? static_cast<VDK_REGION*>(AllocZero(memory, sizeof(VDK_REGION) * static_cast<size_t>(n))) : nullptr;
        if (n > 0 && out == nullptr) {
            n = VDK_ERR_NOMEM;
        } else if (n > 0) {
            for (int32_t i = 1; i < next; ++i) {
                if (Root(table, i) == i) {
                    VDK_REGION& g = out[final[i] - 1];
                    const int32_t* e = Entry(table, i);
                    g.label = final[i];
                    g.minX = e[MINX];
                    g.minY = e[MINY];
                    g.maxX = e[MAXX];
                    g.maxY = e[MAXY];
                }
            }
            // 64-bit sums: an 8-aligned block (pool blocks are 4-aligned on ARMv7).
            const size_t sumBytes = sizeof(int64_t) * 2 * static_cast<size_t>(n);
            int64_t* sums = static_cast<int64_t*>(MMemAllocAligned8(memory, static_cast<uint32_t>(sumBytes)));
            if (sums != nullptr) memset(sums, 0, sumBytes);
            float* fsum = twin ? static_cast<float*>(AllocZero(memory, sizeof(float) * 2 * static_cast<size_t>(n))) : nullptr;
            if (sums == nullptr || (twin && fsum == nullptr)) {
                Free(memory, out);
                out = nullptr;
                n = VDK_ERR_NOMEM;
            } else {
                // Area and centroid leave out the last row and column, though labels and boxes
                // include them. A region lying wholly there keeps area 0 and centroid (0, 0).
                for (int32_t y = 1; y < H - 1; ++y) {
                    for (int32_t x = 1; x < W - 1; ++x) {
                        const int32_t lab = Lb(x, y);
                        // The value test is needed besides the range test, because a background
                        // pixel holds k, which may itself lie between 1 and n.
                        if (V(x, y) != k && lab >= 1 && lab <= n) {
                            ++out[lab - 1].area;
                            sums[2 * (lab - 1)] += x;
                            sums[2 * (lab - 1) + 1] += y;
                        }
                    }
                }
                // Needs a second pass, as each term is divided by the finished area. Pixels at x =
                // 10 and 11 add 5 and 5.5, and 10.5 is cut to 10.
                if (twin) {
                    for (int32_t y = 1; y < H - 1; ++y) {
                        for (int32_t x = 1; x < W - 1; ++x) {
                            const int32_t lab = Lb(x, y);
                            if (V(x, y) != k && lab >= 1 && lab <= n) {
                                const double a = out[lab - 1].area;
                                fsum[2 * (lab - 1)] += static_cast<float>(x / a);
                                fsum[2 * (lab - 1) + 1] += static_cast<float>(y / a);
                            }
                        }
                    }
                }
                for (int32_t i = 0; i < n; ++i) {
                    if (out[i].area > 0) {
                        out[i].cx = twin ? vdk::TruncClamp(fsum[2 * i], 0, W) : static_cast<int32_t>(sums[2 * i] / out[i].area);
                        out[i].cy = twin ? vdk::TruncClamp(fsum[2 * i + 1], 0, H) : static_cast<int32_t>(sums[2 * i + 1] / out[i].area);
                    }
                }
                *regions = out;
            }
            // sums is null here after a failed allocation, and fsum is null whenever twin is
            // false.
            MMemFreeAligned8(memory, sums);
            Free(memory, fsum);
        }
    } else {
        n = VDK_ERR_NOMEM;  // cannot happen: the table holds the worst case
    }
    if (!twin) {
        for (int32_t x = 0; x < W; ++x) {
            V(x, 0) = saved[x];
        }
        // Starts at 1 because the corner was restored with the row; saved[W] would put the
        // background value there.
        for (int32_t y = 1; y < H; ++y) {
            V(0, y) = saved[W + y];
        }
    }
    Free(memory, table);
    Free(memory, saved);
    Free(memory, final);
    return n;
}

int32_t MaxRegion(MMemMgr memory, VDK_RAWIMG* values, int32_t k, __tag_rect* out, const __tag_rect* centre,
                  bool twin) {
    if (values == nullptr || out == nullptr || centre == nullptr || values->data == nullptr) {
        return VDK_ERR_NULL;
    }
    const int32_t W = values->width, H = values->height;
    // Labelling runs on a copy because it can leave the border overwritten, and values must stay
    // intact if no region is chosen.
    VDK_RAWIMG* work = vfvideomskd_CopyImg(memory, values);
    VDK_RAWIMG* labels = vfvideomskd_CreateImg(memory, W, H, 32, 1);
    if (work == nullptr || labels == nullptr) {
        vfvideomskd_ReleaseImg(memory, &work);
        vfvideomskd_ReleaseImg(memory, &labels);
        return VDK_ERR_NOMEM;
    }
    VDK_REGION* regions = nullptr;
    const int32_t n = twin ? vfvideomskd_Connectivity_labeling(memory, work, k, labels, &regions)
                           : vfvideomskd_Connectivity_labeling2(memory, work, k, labels, &regions);
    // An error is passed on as it is; the loop below then does not run and best stays -1.
    int32_t result = n < 0 ? n : 0;
    const int32_t cx = (centre->left + centre->right) / 2, cy = (centre->top + centre->bottom) / 2;
    // A starting area of 1 avoids a division by zero and makes the first ratio the area itself, so
    // a region of 2 or more pixels is taken at once. Area 0 gives ratio 0 and is never chosen.
    int32_t best = -1, bestArea = 1;
    int64_t bestDist = static_cast<int64_t>(W) * W + static_cast<int64_t>(H) * H;
    for (int32_t i = 0; i < n; ++i) {
        const float q = static_cast<float>(static_cast<double>(regions[i].area) / bestArea);
        const int64_t dx = cx - regions[i].cx, dy = cy - regions[i].cy;
        const int64_t d = dx * dx + dy * dy;
        // Size decides first, then closeness to the centre. Against a best area of 100, a region
        // of 180 wins at any distance, one of 90 or 170 only if it is nearer, and one of 80 not at
        // all. Each comparison is with the best so far, so the order of regions matters.
        if (q >= 1.8f || (q > 0.8f && d < bestDist)) {
            best = i;
            bestArea = regions[i].area;
            bestDist = d;
        }
    }
    // The right and bottom edges written here are the last pixels of the region, not one past
    // them.
    if (best >= 0) {
        *out = {regions[best].minX, regions[best].minY, regions[best].maxX, regions[best].maxY};
        const int32_t other = twin ? 64 : 0;
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                int32_t& v = reinterpret_cast<int32_t*>(values->rows[y])[x * values->channels];
                // The label image has one channel, so x is the index without a factor, unlike in
                // values.
                const bool in = reinterpret_cast<int32_t*>(labels->rows[y])[x] == regions[best].label;
                v = in ? 255 : other;
                // Counts the pixels in the last row and column too, so the result can exceed the
                // area used for the choice.
                result += in;
            }
        }
    }
    Free(memory, regions);
    vfvideomskd_ReleaseImg(memory, &work);
    vfvideomskd_ReleaseImg(memory, &labels);
    return result;
}

}  // namespace

extern "C" {

int32_t vfvideomskd_MergeLabels(int32_t* table, int32_t a, int32_t b) {
    // Both roots are found before any parent changes, since the walks below rewrite the chains.
    // With 5 under 3, and 2 a root, merging 5 and 2 gives r = 2; then 5 and 3 both point to 2.
    const int32_t ra = Root(table, a), rb = Root(table, b);
    const int32_t r = ra < rb ? ra : rb;
    for (int32_t path : {b, a}) {
        const int32_t pr = path == b ? rb : ra;
        int32_t i = path;
        // Points each entry on the way straight at the new root, which keeps later walks short. nx
        // is read first because the parent is overwritten.
        while (Entry(table, i)[P] != i) {
            const int32_t nx = Entry(table, i)[P];
            Entry(table, i)[P] = r;
            i = nx;
        }
        // Only the root that loses is folded in. If both labels already share a root, nothing is
        // folded.
        if (pr != r) {
            Fold(table, pr, r);
            Entry(table, pr)[P] = r;
        }
    }
    return r;
}

int32_t vfvideomskd_Connectivity_labeling2(MMemMgr memory, VDK_RAWIMG* values, int32_t background,
                                           VDK_RAWIMG* labels, VDK_REGION** regions) {
    return Label(memory, values, background, labels, regions, false);
}

int32_t vfvideomskd_Connectivity_labeling(MMemMgr memory, VDK_RAWIMG* values, int32_t background,
                                          VDK_RAWIMG* labels, VDK_REGION** regions) {
    return Label(memory, values, background, labels, regions, true);
}

int32_t vfvideomskd_Maxregion_labeling(MMemMgr memory, VDK_RAWIMG* values, int32_t background, __tag_rect* out,
                                       const __tag_rect* centre) {
    return MaxRegion(memory, values, background, out, centre, false);
}

int32_t vfvideomskd_Maxregion_labeling2(MMemMgr memory, VDK_RAWIMG* values, int32_t background, __tag_rect* out,
                                        const __tag_rect* centre) {
    return MaxRegion(memory, values, background, out, centre, true);
}

}  // extern "C"
