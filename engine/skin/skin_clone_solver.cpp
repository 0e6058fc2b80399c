// Membrane solver of the seamless clone: every run of masked pixels down a column and along a row
// is solved as a tridiagonal system (Thomas algorithm, Q11), and a pixel takes the mean of both.
#include <stddef.h>

#include <algorithm>

#include "ql31_memory.h"
#include "skin_clone.h"

namespace pexlin_skin {

namespace {

inline uint8_t* Px(const QL31_BLOCK* b, int32_t x, int32_t y) {
    return b->data + static_cast<ptrdiff_t>(y) * b->pitch + x;
}

inline const uint8_t* MaskRow(const QL31_MASK* m, int32_t y) {
    return m->data + static_cast<ptrdiff_t>(y) * m->pitch;
}

inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Visits the runs of one direction: f(start, end, line).
template <typename F>
void ForEachRun(const QL31_MASK* mask, bool rows, F f) {
    // Runs come in ascending line order and, within a line, by ascending start. The line index and
    // the length sums depend on that order.
    if (mask == nullptr || mask->data == nullptr) return;
    const int32_t l = std::max(0, mask->left), t = std::max(0, mask->top);
    // The mask rectangle is cut to the mask's size first, so a rectangle reaching outside can't
    // lead to reads beyond the data.
    const int32_t r = std::min(mask->width, mask->right), b = std::min(mask->height, mask->bottom);
    if (l >= r || t >= b) return;
    const int32_t lines0 = rows ? t : l, lines1 = rows ? b : r;
    const int32_t along0 = rows ? l : t, along1 = rows ? r : b;
    for (int32_t line = lines0; line < lines1; ++line) {
        // A start of -1 means no run is open. The bytes 0, 128, 128, 0, 128 give the runs (1, 3)
        // and (4, 5).
        int32_t start = -1;
        for (int32_t k = along0; k < along1; ++k) {
            const uint8_t v = rows ? MaskRow(mask, line)[k] : MaskRow(mask, k)[line];
            if (QL31SolverMasked(v)) {
                if (start < 0) start = k;
            } else if (start >= 0) {
                f(start, k, line);
                start = -1;
            }
        }
        // A run that reaches the edge of the rectangle meets no unmasked pixel to end it, so it is
        // closed here.
        if (start >= 0) f(start, along1, line);
    }
}

// Sizes the run lists. It shares its scan with Analyse, so the lists match in length as long as
// the mask isn't changed between the two calls.
int32_t CountRuns(const QL31_MASK* mask, bool rows) {
    int32_t n = 0;
    ForEachRun(mask, rows, [&n](int32_t, int32_t, int32_t) { ++n; });
    return n;
}

void Analyse(const QL31_MASK* mask, QL31_MSK_ANALYSE* out, bool rows) {
    int32_t n = 0;
    ForEachRun(mask, rows, [&](int32_t s, int32_t e, int32_t line) {
        if (n >= out->count) return;
        // Coordinates are stored in 16 bits, so a mask side must not exceed 32767.
        out->runs[2 * n] = static_cast<int16_t>(s);
        out->runs[2 * n + 1] = static_cast<int16_t>(e);
        out->lines[n] = static_cast<int16_t>(line);
        ++n;
    });
}

// Right-hand side of every run; sample(k, line) reads the block along the run's direction, with
// mask coordinate k standing for block coordinate k + 1.
template <typename S>
void Direction(const QL31_MSK_ANALYSE* list, int32_t a, int16_t* out, S sample) {
    int16_t* g = out;
    for (int32_t i = 0; i < list->count; ++i) {
        const int32_t s = list->runs[2 * i], e = list->runs[2 * i + 1], line = list->lines[i];
        const int32_t n = e - s;
        // An empty run adds no entries to out; QL31Thomas_I skips it the same way, which keeps
        // both in step.
        if (n <= 0) continue;
        auto f = [&](int32_t k) { return static_cast<int32_t>(sample(s + k + 1, line + 1)); };
        // The pixels just outside the run, in block coordinates. For a run touching the mask edge
        // they lie in the block's ring, so the ring has to be filled beforehand.
        const int32_t before = sample(s, line + 1), after = sample(e + 1, line + 1);
        if (n == 1) {
            // Both neighbours are fixed and the pixel's own value plays no part: 100 and 50 give
            // 150, which SolveRun turns into 75.
            g[0] = static_cast<int16_t>(before + after);
        } else {
            // At a run end the known outer pixel moves to the right-hand side, and the difference
            // to the inner neighbour carries the texture.
            g[0] = static_cast<int16_t>(before + ((a * (f(0) - f(1))) >> 7));
            for (int32_t k = 1; k < n - 1; ++k) {
                // Second difference of the source, scaled by a / 128: with a = 128 the values 10,
                // 20, 40 give -10. Solving for it rebuilds the texture between the new end values.
                g[k] = static_cast<int16_t>((a * (2 * f(k) - f(k - 1) - f(k + 1))) >> 7);
            }
            g[n - 1] = static_cast<int16_t>(after + ((a * (f(n - 1) - f(n - 2))) >> 7));
        }
        g += n;
    }
}

// One run: -u(k-1) + 2u(k) - u(k+1) = g(k), in Q11. The running sums are 64-bit: a long run on
// strong texture passes the 32-bit range.
void SolveRun(const int16_t* g, int32_t n, int64_t* q, uint8_t* values) {
    // Forward elimination in closed form: q(k) is the sum of (j + 1) * g(j) for j up to k. That
    // avoids dividing by the pivots (k + 2) / (k + 1) on the way.
    q[0] = static_cast<int64_t>(g[0]) * 2048;
    for (int32_t k = 1; k < n; ++k) q[k] = q[k - 1] + static_cast<int64_t>(g[k]) * 2048 * (k + 1);
    // Back substitution starts with nothing beyond the last pixel, since its outer neighbour is
    // already in g. For g = 100, 40 the sums are 204800 and 368640, so u is 368640 / 3 = 122880,
    // or 60 in Q11.
    int64_t u = q[n - 1] / (n + 1);
    // Adding 2047 before the shift rounds a fraction up. The clamp applies to the stored byte; u
    // goes on unclamped, so one saturated pixel doesn't distort the rest of the run.
    values[n - 1] = Clamp255((u + 2047) >> 11);
    for (int32_t k = n - 2; k >= 0; --k) {
        // Carries on the example: (204800 + 122880) / 2 = 163840, or 80. Check: 2 * 80 - 60 = 100
        // and 2 * 60 - 80 = 40.
        u = (q[k] + (k + 1) * u) / (k + 2);
        values[k] = Clamp255((u + 2047) >> 11);
    }
}


// Zeroed records let QL31ReleaseCGMatrix tell, after a failure halfway, which inner arrays were
// allocated.
void* Zeroed(MMemMgr mgr, int32_t bytes) {
    void* p = QL31JMemAlloc(mgr, bytes);
    if (p != nullptr) QL31JMemSet(p, 0, bytes);
    return p;
}

// Column spans shared by the runs [a0, a1) of one row and [a1, a2) of the next row (the run list
// holds rows in order, so a row without runs gives an empty range): f(position in the upper
// row, position in the lower row, length).
template <typename F>
void ForEachOverlap(const QL31_MSK_ANALYSE& r, int32_t a0, int32_t a1, int32_t a2, F f) {
    // A merge over two sorted lists; pa and pb count the pixels of the runs already passed in each
    // row.
    int32_t ia = a0, ib = a1, pa = 0, pb = 0;
    while (ia < a1 && ib < a2) {
        const int32_t sa = r.runs[2 * ia], ea = r.runs[2 * ia + 1];
        const int32_t sb = r.runs[2 * ib], eb = r.runs[2 * ib + 1];
        const int32_t lo = std::max(sa, sb), hi = std::min(ea, eb);
        // Upper runs (2, 6) and (8, 10) over a lower run (4, 9) give (2, 0, 2) and then (4, 4, 1).
        // Runs that merely touch share no column and give nothing.
        if (lo < hi) f(pa + lo - sa, pb + lo - sb, hi - lo);
        // The run that ends first can't meet another run of the other row, so it is the one to
        // leave behind.
        if (ea <= eb) {
            pa += ea - sa;
            ++ia;
        } else {
            pb += eb - sb;
            ++ib;
        }
    }
}

// Every pixel of the row runs: f(mask x, mask y, row of the line index, position in that row).
template <typename F>
void ForEachRowPixel(const QL31_MSK_ANALYSE& r, F f) {
    if (r.count <= 0) return;
    const int32_t first = r.lines[0];
    int32_t line = -1, pos = 0;
    for (int32_t i = 0; i < r.count; ++i) {
        // The position restarts with a new line but runs on across gaps within a line, which is
        // how the vectors and overlap spans number their pixels.
        if (r.lines[i] != line) {
            line = r.lines[i];
            pos = 0;
        }
        for (int32_t x = r.runs[2 * i]; x < r.runs[2 * i + 1]; ++x) f(x, line, line - first, pos++);
    }
}


// Run lists of both directions and, with index, the line index; the mask pointer is kept.
int32_t BuildRecord(MMemMgr mgr, QL31_CG_THOMAS_MSK* out, const QL31_MASK* mask, bool index) {
    *out = QL31_CG_THOMAS_MSK{};
    const int32_t nr = QL31RowSectNum(mask), nc = QL31ColSectNum(mask);
    // An empty mask is reported as an error of its own, with out left zeroed, so releasing it
    // stays harmless.
    if (nr == 0 || nc == 0) return kQL31ErrNoRuns;
    int32_t res = QL31CreateMskAnalyse(mgr, &out->rows, nr);
    if (res == 0) res = QL31CreateMskAnalyse(mgr, &out->columns, nc);
    if (res == 0) {
        QL31AnalyseMsk_Row(mask, &out->rows);
        QL31AnalyseMsk_Col(mask, &out->columns);
        // Has to follow the row analysis, because the line index is built from the filled row
        // runs.
        if (index) res = QL31CreateCGMatrix(mgr, &out->matrix, out);
    }
    if (res != 0) {
        QL31ReleaseCGThomasMsk(mgr, out);
        return res;
    }
    // The mask isn't copied: it must outlive the record and keep its pixels, since
    // QL31SetDirection reads it again alongside the stored runs.
    out->mask = mask;
    return 0;
}

// The five-point system of the record's line index: its right-hand side, and the masked pixels
// through the vector form and back. Neither changes the block.
int32_t FivePointPass(MMemMgr mgr, QL31_BLOCK* block, const QL31_CG_THOMAS_MSK* record, int32_t pixels) {
    const QL31_CG_MATRIX& m = record->matrix;
    // A record built without the line index, as QL31Thomas does, has a row count of 0 and passes
    // through here with success.
    if (m.count <= 0 || record->mask == nullptr) return 0;
    const int32_t pointers = m.count * static_cast<int32_t>(sizeof(void*));
    auto** rhs = static_cast<int16_t**>(QL31JMemAlloc(mgr, pointers));
    auto** vec = static_cast<int32_t**>(QL31JMemAlloc(mgr, pointers));
    auto* rhsBuf = static_cast<int16_t*>(QL31JMemAlloc(mgr, pixels * 2));
    auto* vecBuf = static_cast<int32_t*>(QL31JMemAlloc(mgr, pixels * 4));
    const bool ok = rhs != nullptr && vec != nullptr && rhsBuf != nullptr && vecBuf != nullptr;
    if (ok) {
        // Cuts two flat buffers into one slice per row. Lengths 3, 0, 5 give offsets 0, 3, 3. The
        // offset has to advance before i does, or it would add the wrong row's length.
        for (int32_t i = 0, at = 0; i < m.count; at += m.lengths[i], ++i) {
            rhs[i] = rhsBuf + at;
            vec[i] = vecBuf + at;
        }
        QL31SetDirection(block, record->mask, record, 128, rhs);
        // A shift of 19 keeps a byte within 32 bits (255 << 19 is 133693440), and the same shift
        // back returns the byte exactly.
        QL31SetBlkToVect(block, record, 19, vec);
        QL31SetVectToBlk(block, record, 19, vec);
    }
    for (void* p : {static_cast<void*>(rhs), static_cast<void*>(vec), static_cast<void*>(rhsBuf),
                    static_cast<void*>(vecBuf)}) {
        if (p != nullptr) QL31JMemFree(mgr, p);
    }
    return ok ? 0 : VQL_ERR_NOMEM;
}

}  // namespace

int32_t QL31RowSectNum(const QL31_MASK* mask) { return CountRuns(mask, true); }
int32_t QL31ColSectNum(const QL31_MASK* mask) { return CountRuns(mask, false); }

int32_t QL31CreateMskAnalyse(MMemMgr mgr, QL31_MSK_ANALYSE* out, int32_t count) {
    *out = QL31_MSK_ANALYSE{};
    if (count <= 0) return 0;
    // Keeps count * 4 below the 32-bit signed limit.
    if (count > 0x0FFFFFFF) return VQL_ERR_NOMEM;
    out->runs = static_cast<int16_t*>(QL31JMemAlloc(mgr, count * 4));
    out->lines = static_cast<int16_t*>(QL31JMemAlloc(mgr, count * 2));
    if (out->runs == nullptr || out->lines == nullptr) {
        QL31ReleaseMskAnalyse(mgr, out);
        return VQL_ERR_NOMEM;
    }
    // Set last: a record whose allocation failed keeps a count of 0.
    out->count = count;
    return 0;
}

void QL31AnalyseMsk_Row(const QL31_MASK* mask, QL31_MSK_ANALYSE* out) { Analyse(mask, out, true); }
void QL31AnalyseMsk_Col(const QL31_MASK* mask, QL31_MSK_ANALYSE* out) { Analyse(mask, out, false); }

// Resetting the record makes a second release do nothing, which the error paths rely on when their
// caller releases again.
void QL31ReleaseMskAnalyse(MMemMgr mgr, QL31_MSK_ANALYSE* list) {
    if (list == nullptr) return;
    if (list->runs != nullptr) QL31JMemFree(mgr, list->runs);
    if (list->lines != nullptr) QL31JMemFree(mgr, list->lines);
    *list = QL31_MSK_ANALYSE{};
}

int32_t QL31SumLength(const int16_t* runs, int32_t count) {
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += runs[2 * i + 1] - runs[2 * i];
    return sum;
}

void QL31SumLengthbyLine(const int16_t* runs, const int16_t* lines, int32_t count, int16_t* out) {
    if (count <= 0) return;
    const int32_t first = lines[0], last = lines[count - 1];
    std::fill(out, out + (last - first + 1), static_cast<int16_t>(0));
    for (int32_t i = 0; i < count; ++i) {
        out[lines[i] - first] = static_cast<int16_t>(out[lines[i] - first] + runs[2 * i + 1] - runs[2 * i]);
    }
}

int32_t QL31CreateCGThomasMsk(MMemMgr mgr, QL31_CG_THOMAS_MSK* out, const QL31_MASK* mask) {
    return BuildRecord(mgr, out, mask, true);
}

// The mask is just let go; its memory stays with whoever created it.
void QL31ReleaseCGThomasMsk(MMemMgr mgr, QL31_CG_THOMAS_MSK* record) {
    if (record == nullptr) return;
    QL31ReleaseMskAnalyse(mgr, &record->rows);
    QL31ReleaseMskAnalyse(mgr, &record->columns);
    QL31ReleaseCGMatrix(mgr, &record->matrix);
    record->mask = nullptr;
}

int32_t QL31CreateCGMatrix(MMemMgr mgr, QL31_CG_MATRIX* out, const QL31_CG_THOMAS_MSK* record) {
    *out = QL31_CG_MATRIX{};
    const QL31_MSK_ANALYSE& r = record->rows;
    if (r.count <= 0) return 0;
    // Rows without runs between the first and last are counted too, so the index of a row is its
    // line minus first.
    const int32_t first = r.lines[0], count = r.lines[r.count - 1] - first + 1;
    // starts[i] .. starts[i + 1]: the runs of row i.
    auto* starts = static_cast<int32_t*>(QL31JMemAlloc(mgr, (count + 1) * 4));
    bool ok = starts != nullptr;
    if (ok) {
        for (int32_t i = 0, k = 0; i <= count; ++i) {
            while (k < r.count && r.lines[k] - first < i) ++k;
            starts[i] = k;
        }
        // Set before the arrays are allocated, so that a release after a later failure walks the
        // rows and frees what they hold.
        out->count = count;
        out->lengths = static_cast<int16_t*>(QL31JMemAlloc(mgr, count * 2));
        out->runs = static_cast<QL31_CG_ROW_RUNS*>(Zeroed(mgr, count * static_cast<int32_t>(sizeof(QL31_CG_ROW_RUNS))));
        ok = out->lengths != nullptr && out->runs != nullptr;
    }
    if (ok) QL31SumLengthbyLine(r.runs, r.lines, r.count, out->lengths);
    for (int32_t i = 0; ok && i < count; ++i) {
        const int32_t n = starts[i + 1] - starts[i];
        // A row with one run needs no table, as its end is the row length; the operator takes the
        // null pointer as that case.
        if (n < 2) continue;
        QL31_CG_ROW_RUNS& rr = out->runs[i];
        rr.cumulative = static_cast<int16_t*>(QL31JMemAlloc(mgr, n * 2));
        if (rr.cumulative == nullptr) {
            ok = false;
            break;
        }
        rr.total = out->lengths[i];
        rr.extra = static_cast<int16_t>(n - 1);
        int32_t sum = 0;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t k = starts[i] + j;
            sum += r.runs[2 * k + 1] - r.runs[2 * k];
            // Running ends in row positions: runs of 2 and 3 pixels give 2, 5.
            rr.cumulative[j] = static_cast<int16_t>(sum);
        }
    }
    if (ok && count > 1) {
        const int32_t bytes = (count - 1) * static_cast<int32_t>(sizeof(QL31_CG_OVERLAP));
        out->down = static_cast<QL31_CG_OVERLAP*>(Zeroed(mgr, bytes));
        out->up = static_cast<QL31_CG_OVERLAP*>(Zeroed(mgr, bytes));
        ok = out->down != nullptr && out->up != nullptr;
    }
    for (int32_t i = 0; ok && i + 1 < count; ++i) {
        int32_t entries = 0;
        // A first walk counts the spans so that the arrays can be sized exactly; the walk below
        // repeats it to fill them.
        ForEachOverlap(r, starts[i], starts[i + 1], starts[i + 2], [&entries](int32_t, int32_t, int32_t) { ++entries; });
        QL31_CG_OVERLAP& d = out->down[i];
        QL31_CG_OVERLAP& u = out->up[i];
        d.upperLength = u.upperLength = out->lengths[i];
        d.lowerLength = u.lowerLength = out->lengths[i + 1];
        d.entries = u.entries = entries;
        // Neighbouring rows without a common column keep null spans, and zero entries keep the
        // operator from reading them.
        if (entries == 0) continue;
        d.spans = static_cast<int16_t*>(QL31JMemAlloc(mgr, entries * 6));
        u.spans = static_cast<int16_t*>(QL31JMemAlloc(mgr, entries * 6));
        if (d.spans == nullptr || u.spans == nullptr) {
            ok = false;
            break;
        }
        int32_t e = 0;
        // Both directions hold the same spans with the two positions swapped, so the operator can
        // treat down and up alike.
        ForEachOverlap(r, starts[i], starts[i + 1], starts[i + 2], [&](int32_t upper, int32_t lower, int32_t n) {
            d.spans[3 * e] = static_cast<int16_t>(upper);
            d.spans[3 * e + 1] = static_cast<int16_t>(lower);
            d.spans[3 * e + 2] = static_cast<int16_t>(n);
            u.spans[3 * e] = static_cast<int16_t>(lower);
            u.spans[3 * e + 1] = static_cast<int16_t>(upper);
            u.spans[3 * e + 2] = static_cast<int16_t>(n);
            ++e;
        });
    }
    if (starts != nullptr) QL31JMemFree(mgr, starts);
    if (ok) return 0;
    // Frees whatever was built, including the rows done before the failure, and leaves out zeroed.
    QL31ReleaseCGMatrix(mgr, out);
    return VQL_ERR_NOMEM;
}

void QL31ReleaseCGMatrix(MMemMgr mgr, QL31_CG_MATRIX* m) {
    if (m == nullptr) return;
    // The arrays inside the row records go first, as they can't be reached once the records are
    // freed.
    for (int32_t i = 0; m->runs != nullptr && i < m->count; ++i) {
        if (m->runs[i].cumulative != nullptr) QL31JMemFree(mgr, m->runs[i].cumulative);
    }
    for (int32_t i = 0; i + 1 < m->count; ++i) {
        if (m->down != nullptr && m->down[i].spans != nullptr) QL31JMemFree(mgr, m->down[i].spans);
        if (m->up != nullptr && m->up[i].spans != nullptr) QL31JMemFree(mgr, m->up[i].spans);
    }
    for (void* p : {static_cast<void*>(m->lengths), static_cast<void*>(m->runs), static_cast<void*>(m->down),
                    static_cast<void*>(m->up)}) {
        if (p != nullptr) QL31JMemFree(mgr, p);
    }
    *m = QL31_CG_MATRIX{};
}

void QL31SetDirection(const QL31_BLOCK* block, const QL31_MASK* mask, const QL31_CG_THOMAS_MSK* record, int32_t a,
                      int16_t* const* vectors) {
    const int32_t l = std::max(0, mask->left), t = std::max(0, mask->top);
    const int32_t r = std::min(mask->width, mask->right), b = std::min(mask->height, mask->bottom);
    auto masked = [&](int32_t x, int32_t y) {
        return x >= l && x < r && y >= t && y < b && QL31SolverMasked(MaskRow(mask, y)[x]);
    };
    ForEachRowPixel(record->rows, [&](int32_t x, int32_t y, int32_t row, int32_t pos) {
        const int32_t f = *Px(block, x + 1, y + 1);
        static const int32_t kNext[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        int32_t g = 0;
        for (const auto& d : kNext) {
            const int32_t nx = x + d[0], ny = y + d[1];
            const int32_t v = *Px(block, nx + 1, ny + 1);
            // A masked neighbour is unknown, so it gives the source difference; an unmasked one is
            // known and gives its value. For f = 100 with masked 90, 100 and 110 and an unmasked
            // 80, g is 10 + 0 - 10 + 80 = 80.
            g += masked(nx, ny) ? (a * (f - v)) >> 7 : v;
        }
        vectors[row][pos] = static_cast<int16_t>(g);
    });
}

void QL31SetBlkToVect(const QL31_BLOCK* block, const QL31_CG_THOMAS_MSK* record, int32_t shift,
                      int32_t* const* vectors) {
    ForEachRowPixel(record->rows, [&](int32_t x, int32_t y, int32_t row, int32_t pos) {
        // The shift is done unsigned and cut to 0..31, so a large shift wraps instead of being
        // undefined.
        vectors[row][pos] = static_cast<int32_t>(static_cast<uint32_t>(*Px(block, x + 1, y + 1)) << (shift & 31));
    });
}

void QL31SetVectToBlk(QL31_BLOCK* block, const QL31_CG_THOMAS_MSK* record, int32_t shift,
                      const int32_t* const* vectors) {
    ForEachRowPixel(record->rows, [&](int32_t x, int32_t y, int32_t row, int32_t pos) {
        *Px(block, x + 1, y + 1) = Clamp255(vectors[row][pos] >> (shift & 31));
    });
}

// Builds y in two stages: the diagonal and the row neighbours first, then the column neighbours
// from the spans. x and y must be separate memory, since x is still read after y has been written.
void QL31Matrix_Multi_Vector(const QL31_CG_MATRIX* m, const int32_t* const* x, int32_t* const* y) {
    // Wrapping arithmetic: the operator is applied to whatever the caller passes.
    auto sub = [](int32_t* to, int32_t v) {
        *to = static_cast<int32_t>(static_cast<uint32_t>(*to) - static_cast<uint32_t>(v));
    };
    for (int32_t i = 0; i < m->count; ++i) {
        const int32_t n = m->lengths[i];
        const QL31_CG_ROW_RUNS& rr = m->runs[i];
        int32_t runStart = 0, runEnd = rr.cumulative != nullptr ? rr.cumulative[0] : n, next = 1;
        for (int32_t p = 0; p < n; ++p) {
            // Moves on to the next run of the row. With cumulative ends 2 and 5, position 2 starts
            // the second run.
            if (p == runEnd && rr.cumulative != nullptr && next <= rr.extra) {
                runStart = runEnd;
                runEnd = rr.cumulative[next++];
            }
            y[i][p] = static_cast<int32_t>(static_cast<uint32_t>(x[i][p]) * 4u);
            // Positions next to each other in the vector may lie on either side of a gap, so
            // neighbours are taken within the run alone.
            if (p > runStart) sub(&y[i][p], x[i][p - 1]);
            if (p + 1 < runEnd) sub(&y[i][p], x[i][p + 1]);
        }
    }
    for (int32_t i = 0; i + 1 < m->count; ++i) {
        for (int32_t pass = 0; pass < 2; ++pass) {
            // The first pass subtracts the lower row from row i, the second subtracts row i from
            // the lower row. Both add to values set by the loop above, so that loop has to finish
            // first.
            const QL31_CG_OVERLAP& o = pass == 0 ? m->down[i] : m->up[i];
            int32_t* to = y[pass == 0 ? i : i + 1];
            const int32_t* from = x[pass == 0 ? i + 1 : i];
            for (int32_t e = 0; e < o.entries; ++e) {
                const int32_t a = o.spans[3 * e], b = o.spans[3 * e + 1], n = o.spans[3 * e + 2];
                for (int32_t k = 0; k < n; ++k) sub(&to[a + k], from[b + k]);
            }
        }
    }
}

void QL31SetDirection_Row(const QL31_BLOCK* block, const QL31_MSK_ANALYSE* runs, int32_t a, int16_t* out) {
    Direction(runs, a, out, [block](int32_t k, int32_t line) { return *Px(block, k, line); });
}

// Same as the row version with the coordinates swapped: the run goes down the block, so k becomes
// the row.
void QL31SetDirection_Col(const QL31_BLOCK* block, const QL31_MSK_ANALYSE* runs, int32_t a, int16_t* out) {
    Direction(runs, a, out, [block](int32_t k, int32_t line) { return *Px(block, line, k); });
}

int32_t QL31Thomas_I(MMemMgr mgr, QL31_BLOCK* out, const QL31_MSK_ANALYSE* rows, const int16_t* rowRhs,
                     const QL31_MSK_ANALYSE* columns, const int16_t* columnRhs) {
    // Scratch for the longest run possible. Each run must fit inside out, which has to cover the
    // mask plus its ring.
    const int32_t longest = std::max(out->width, out->height);
    int64_t* q = static_cast<int64_t*>(MMemAllocAligned8(mgr, static_cast<uint32_t>(longest) * sizeof(int64_t)));
    uint8_t* values = static_cast<uint8_t*>(QL31JMemAlloc(mgr, longest));
    if (q == nullptr || values == nullptr) {
        if (q != nullptr) MMemFreeAligned8(mgr, q);
        if (values != nullptr) QL31JMemFree(mgr, values);
        return VQL_ERR_NOMEM;
    }
    const int16_t* g = columnRhs;
    for (int32_t i = 0; i < columns->count; ++i) {
        const int32_t s = columns->runs[2 * i], n = columns->runs[2 * i + 1] - s, x = columns->lines[i] + 1;
        if (n <= 0) continue;
        SolveRun(g, n, q, values);
        // Columns overwrite the pixel, so they must come before the rows, which average with what
        // they find. Both right-hand sides were computed earlier, so losing the source pixel does
        // no harm.
        for (int32_t k = n - 1; k >= 0; --k) *Px(out, x, s + k + 1) = values[k];
        g += n;
    }
    g = rowRhs;
    for (int32_t i = 0; i < rows->count; ++i) {
        const int32_t s = rows->runs[2 * i], n = rows->runs[2 * i + 1] - s, y = rows->lines[i] + 1;
        if (n <= 0) continue;
        SolveRun(g, n, q, values);
        uint8_t* row = Px(out, s + 1, y);
        // Mean rounded up: 100 from the column and 103 from the row give 102. The same mask
        // produced both lists, so each row pixel already holds a column result.
        for (int32_t k = 0; k < n; ++k) row[k] = static_cast<uint8_t>((row[k] + values[k] + 1) >> 1);
        g += n;
    }
    MMemFreeAligned8(mgr, q);
    QL31JMemFree(mgr, values);
    return 0;
}

int32_t QL31CGUsingThomas_I(MMemMgr mgr, QL31_BLOCK* in, const QL31_CG_THOMAS_MSK* record, int32_t hint,
                            QL31_BLOCK* out) {
    if (hint < 0) return 0;
    // Nothing to solve is a success, and out isn't even given a copy of in.
    if (record->rows.count <= 0 || record->columns.count <= 0) return 0;
    const int32_t nr = QL31SumLength(record->rows.runs, record->rows.count);
    const int32_t nc = QL31SumLength(record->columns.runs, record->columns.count);
    int16_t* rowRhs = static_cast<int16_t*>(QL31JMemAlloc(mgr, nr * 2));
    int16_t* colRhs = static_cast<int16_t*>(QL31JMemAlloc(mgr, nc * 2));
    int32_t res = VQL_ERR_NOMEM;
    if (rowRhs != nullptr && colRhs != nullptr) {
        // Both right-hand sides are taken from in before anything is written, which is what allows
        // in and out to be the same block.
        QL31SetDirection_Row(in, &record->rows, 128, rowRhs);
        QL31SetDirection_Col(in, &record->columns, 128, colRhs);
        res = FivePointPass(mgr, in, record, nr);
    }
    if (res == 0) {
        // The solver writes masked pixels alone, so the surroundings have to be copied over. This
        // waits until the passes above have succeeded, so their failure leaves out untouched.
        if (out != in) {
            for (int32_t y = 0; y < std::min(in->height, out->height); ++y) {
                QL31JMemCpy(Px(out, 0, y), Px(in, 0, y), std::min(in->width, out->width));
            }
        }
        res = QL31Thomas_I(mgr, out, &record->rows, rowRhs, &record->columns, colRhs);
    }
    if (rowRhs != nullptr) QL31JMemFree(mgr, rowRhs);
    if (colRhs != nullptr) QL31JMemFree(mgr, colRhs);
    return res;
}

// Builds and frees the record around a single solve; for repeated solves with one mask, keep a
// record and call QL31CGUsingThomas_I.
int32_t QL31CGUsingThomas(MMemMgr mgr, QL31_BLOCK* in, const QL31_MASK* mask, int32_t hint, QL31_BLOCK* out) {
    QL31_CG_THOMAS_MSK record;
    int32_t res = QL31CreateCGThomasMsk(mgr, &record, mask);
    if (res == 0) res = QL31CGUsingThomas_I(mgr, in, &record, hint, out);
    QL31ReleaseCGThomasMsk(mgr, &record);
    return res;
}

int32_t QL31Thomas(MMemMgr mgr, QL31_BLOCK* in, const QL31_MASK* mask, QL31_BLOCK* out) {
    QL31_CG_THOMAS_MSK record;
    // Without the line index the five-point pass returns at once, and the result comes from the
    // row and column runs as usual.
    int32_t res = BuildRecord(mgr, &record, mask, false);
    if (res == 0) res = QL31CGUsingThomas_I(mgr, in, &record, 0, out);
    QL31ReleaseCGThomasMsk(mgr, &record);
    return res;
}

}  // namespace pexlin_skin
