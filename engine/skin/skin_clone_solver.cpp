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
    if (mask == nullptr || mask->data == nullptr) return;
    const int32_t l = std::max(0, mask->left), t = std::max(0, mask->top);
    const int32_t r = std::min(mask->width, mask->right), b = std::min(mask->height, mask->bottom);
    if (l >= r || t >= b) return;
    const int32_t lines0 = rows ? t : l, lines1 = rows ? b : r;
    const int32_t along0 = rows ? l : t, along1 = rows ? r : b;
    for (int32_t line = lines0; line < lines1; ++line) {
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
        if (start >= 0) f(start, along1, line);
    }
}

int32_t CountRuns(const QL31_MASK* mask, bool rows) {
    int32_t n = 0;
    ForEachRun(mask, rows, [&n](int32_t, int32_t, int32_t) { ++n; });
    return n;
}

void Analyse(const QL31_MASK* mask, QL31_MSK_ANALYSE* out, bool rows) {
    int32_t n = 0;
    ForEachRun(mask, rows, [&](int32_t s, int32_t e, int32_t line) {
        if (n >= out->count) return;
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
        if (n <= 0) continue;
        auto f = [&](int32_t k) { return static_cast<int32_t>(sample(s + k + 1, line + 1)); };
        const int32_t before = sample(s, line + 1), after = sample(e + 1, line + 1);
        if (n == 1) {
            g[0] = static_cast<int16_t>(before + after);
        } else {
            g[0] = static_cast<int16_t>(before + ((a * (f(0) - f(1))) >> 7));
            for (int32_t k = 1; k < n - 1; ++k) {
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
    q[0] = static_cast<int64_t>(g[0]) * 2048;
    for (int32_t k = 1; k < n; ++k) q[k] = q[k - 1] + static_cast<int64_t>(g[k]) * 2048 * (k + 1);
    int64_t u = q[n - 1] / (n + 1);
    values[n - 1] = Clamp255((u + 2047) >> 11);
    for (int32_t k = n - 2; k >= 0; --k) {
        u = (q[k] + (k + 1) * u) / (k + 2);
        values[k] = Clamp255((u + 2047) >> 11);
    }
}

}  // namespace

int32_t QL31RowSectNum(const QL31_MASK* mask) { return CountRuns(mask, true); }
int32_t QL31ColSectNum(const QL31_MASK* mask) { return CountRuns(mask, false); }

int32_t QL31CreateMskAnalyse(MMemMgr mgr, QL31_MSK_ANALYSE* out, int32_t count) {
    *out = QL31_MSK_ANALYSE{};
    if (count <= 0) return 0;
    if (count > 0x0FFFFFFF) return VQL_ERR_NOMEM;
    out->runs = static_cast<int16_t*>(QL31JMemAlloc(mgr, count * 4));
    out->lines = static_cast<int16_t*>(QL31JMemAlloc(mgr, count * 2));
    if (out->runs == nullptr || out->lines == nullptr) {
        QL31ReleaseMskAnalyse(mgr, out);
        return VQL_ERR_NOMEM;
    }
    out->count = count;
    return 0;
}

void QL31AnalyseMsk_Row(const QL31_MASK* mask, QL31_MSK_ANALYSE* out) { Analyse(mask, out, true); }
void QL31AnalyseMsk_Col(const QL31_MASK* mask, QL31_MSK_ANALYSE* out) { Analyse(mask, out, false); }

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
    *out = QL31_CG_THOMAS_MSK{};
    const int32_t nr = QL31RowSectNum(mask), nc = QL31ColSectNum(mask);
    if (nr == 0 || nc == 0) return kQL31ErrNoRuns;
    int32_t res = QL31CreateMskAnalyse(mgr, &out->rows, nr);
    if (res == 0) res = QL31CreateMskAnalyse(mgr, &out->columns, nc);
    if (res != 0) {
        QL31ReleaseCGThomasMsk(mgr, out);
        return res;
    }
    QL31AnalyseMsk_Row(mask, &out->rows);
    QL31AnalyseMsk_Col(mask, &out->columns);
    out->mask = mask;
    return 0;
}

void QL31ReleaseCGThomasMsk(MMemMgr mgr, QL31_CG_THOMAS_MSK* record) {
    if (record == nullptr) return;
    QL31ReleaseMskAnalyse(mgr, &record->rows);
    QL31ReleaseMskAnalyse(mgr, &record->columns);
    record->mask = nullptr;
}

void QL31SetDirection_Row(const QL31_BLOCK* block, const QL31_MSK_ANALYSE* runs, int32_t a, int16_t* out) {
    Direction(runs, a, out, [block](int32_t k, int32_t line) { return *Px(block, k, line); });
}

void QL31SetDirection_Col(const QL31_BLOCK* block, const QL31_MSK_ANALYSE* runs, int32_t a, int16_t* out) {
    Direction(runs, a, out, [block](int32_t k, int32_t line) { return *Px(block, line, k); });
}

int32_t QL31Thomas_I(MMemMgr mgr, QL31_BLOCK* out, const QL31_MSK_ANALYSE* rows, const int16_t* rowRhs,
                     const QL31_MSK_ANALYSE* columns, const int16_t* columnRhs) {
    const int32_t longest = std::max(out->width, out->height);
    int64_t* q = static_cast<int64_t*>(QL31JMemAlloc(mgr, longest * static_cast<int32_t>(sizeof(int64_t))));
    uint8_t* values = static_cast<uint8_t*>(QL31JMemAlloc(mgr, longest));
    if (q == nullptr || values == nullptr) {
        if (q != nullptr) QL31JMemFree(mgr, q);
        if (values != nullptr) QL31JMemFree(mgr, values);
        return VQL_ERR_NOMEM;
    }
    const int16_t* g = columnRhs;
    for (int32_t i = 0; i < columns->count; ++i) {
        const int32_t s = columns->runs[2 * i], n = columns->runs[2 * i + 1] - s, x = columns->lines[i] + 1;
        if (n <= 0) continue;
        SolveRun(g, n, q, values);
        for (int32_t k = n - 1; k >= 0; --k) *Px(out, x, s + k + 1) = values[k];
        g += n;
    }
    g = rowRhs;
    for (int32_t i = 0; i < rows->count; ++i) {
        const int32_t s = rows->runs[2 * i], n = rows->runs[2 * i + 1] - s, y = rows->lines[i] + 1;
        if (n <= 0) continue;
        SolveRun(g, n, q, values);
        uint8_t* row = Px(out, s + 1, y);
        for (int32_t k = 0; k < n; ++k) row[k] = static_cast<uint8_t>((row[k] + values[k] + 1) >> 1);
        g += n;
    }
    QL31JMemFree(mgr, q);
    QL31JMemFree(mgr, values);
    return 0;
}

int32_t QL31CGUsingThomas_I(MMemMgr mgr, QL31_BLOCK* in, const QL31_CG_THOMAS_MSK* record, int32_t hint,
                            QL31_BLOCK* out) {
    if (hint < 0) return 0;
    if (record->rows.count <= 0 || record->columns.count <= 0) return 0;
    const int32_t nr = QL31SumLength(record->rows.runs, record->rows.count);
    const int32_t nc = QL31SumLength(record->columns.runs, record->columns.count);
    int16_t* rowRhs = static_cast<int16_t*>(QL31JMemAlloc(mgr, nr * 2));
    int16_t* colRhs = static_cast<int16_t*>(QL31JMemAlloc(mgr, nc * 2));
    int32_t res = VQL_ERR_NOMEM;
    if (rowRhs != nullptr && colRhs != nullptr) {
        QL31SetDirection_Row(in, &record->rows, 128, rowRhs);
        QL31SetDirection_Col(in, &record->columns, 128, colRhs);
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

int32_t QL31CGUsingThomas(MMemMgr mgr, QL31_BLOCK* in, const QL31_MASK* mask, int32_t hint, QL31_BLOCK* out) {
    QL31_CG_THOMAS_MSK record;
    int32_t res = QL31CreateCGThomasMsk(mgr, &record, mask);
    if (res == 0) res = QL31CGUsingThomas_I(mgr, in, &record, hint, out);
    QL31ReleaseCGThomasMsk(mgr, &record);
    return res;
}

int32_t QL31Thomas(MMemMgr mgr, QL31_BLOCK* in, const QL31_MASK* mask, QL31_BLOCK* out) {
    return QL31CGUsingThomas(mgr, in, mask, 0, out);
}

}  // namespace pexlin_skin
