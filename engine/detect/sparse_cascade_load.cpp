// Sparse cascade tables: checked walk, loading (base and mirror), set-ups and binding.
#include <string.h>

#include "fpvf_sparse_cascade.h"
#include "fpvf_words.h"

namespace pexlin_detect {

namespace {

// A point code whose square stays inside the w x h window.
bool CodeInside(uint32_t code, int32_t w, int32_t h) {
    // A code packs x in bits 0-4, y in bits 5-9 and the level from bit 10; level L means a square
    // of side 1 << L. For 0x0C22 that gives x = 2, y = 1, level 3, so the square covers columns 2
    // to 9 and rows 1 to 8.
    const int32_t x = static_cast<int32_t>(code & 31u);
    const int32_t y = static_cast<int32_t>((code >> 5) & 31u);
    const uint32_t level = (code >> 10) & 63u;
    // Only four level images exist, one per level 0 to 3. Testing before the shift also keeps 1 <<
    // level small.
    if (level > 3) {
        return false;
    }
    const int32_t s = 1 << level;
    // This bound is what keeps w - s - x and w - s - y from going negative when CodeOffset rotates
    // the square.
    return x + s <= w && y + s <= h;
}

// Decoded head of one stage record: c[k] counts the features that use k + 1 point words, n is
// their sum, and words is the sum of (k + 1) * c[k].
struct StageHead {
    int32_t n;
    int32_t threshold;
    int32_t c[4];
    int64_t words;
};

// Walks the table's stage records without reading past tableBytes. Fills heads (stageCount entries)
// when given. Returns the total point words, or -1 when the table is malformed.
int64_t WalkTable(const uint8_t* table, uint32_t tableBytes, bool mirror, int32_t stageCount, int32_t w, int32_t h,
                  StageHead* heads) {
    uint64_t at = kSparseHeaderBytes;
    int64_t totalWords = 0;
    for (int32_t i = 0; i < stageCount; ++i) {
        // The first test must come first: with at beyond tableBytes the unsigned subtraction would
        // wrap to a huge remainder.
        if (at > tableBytes || tableBytes - at < kSparseStageHeadBytes) {
            return -1;
        }
        const uint8_t* rec = table + at;
        StageHead head;
        head.n = LoadS32(rec);
        head.threshold = LoadS32(rec + 4);
        int64_t n = 0;
        int64_t m = 0;
        for (int32_t k = 0; k < 4; ++k) {
            head.c[k] = LoadS32(rec + 8 + 4 * k);
            // Negative counts are refused before they are summed, so one cannot cancel another and
            // m stays fit for the unsigned size below.
            if (head.c[k] < 0) {
                return -1;
            }
            n += head.c[k];
            m += static_cast<int64_t>(k + 1) * head.c[k];
        }
        // The sum is taken in 64 bits, so four large counts cannot wrap around to match the stored
        // n.
        if (head.n < 0 || n != head.n) {
            return -1;
        }
        head.words = m;
        // A base record is head, point words, then a tail per feature; a mirror record stops after
        // the points. Counts 2, 1, 0, 0 give n = 3 and m = 4: 16 bytes of points, plus three tails
        // in a base table.
        uint64_t bytes = kSparseStageHeadBytes + 4 * static_cast<uint64_t>(m);
        if (!mirror) {
            bytes += kSparseFeatureTailBytes * static_cast<uint64_t>(n);
        }
        // Must precede the loop below, which reads all m words without further bounds checks.
        if (bytes > tableBytes - at) {
            return -1;
        }
        const uint8_t* words = rec + kSparseStageHeadBytes;
        for (int64_t j = 0; j < m; ++j) {
            const uint32_t word = LoadU32(words + 4 * j);
            // Each word carries two point codes, one in each half, and both have to lie in the
            // window.
            if (!CodeInside(word & 0xffffu, w, h) || !CodeInside(word >> 16, w, h)) {
                return -1;
            }
        }
        if (heads != nullptr) {
            heads[i] = head;
        }
        totalWords += m;
        at += bytes;
    }
    // The records have to end exactly at tableBytes; leftover bytes make the table malformed too.
    return at == tableBytes ? totalWords : -1;
}

// Frees only what the loader allocated. The stages' points, quant and responses point into the
// caller's tables, and the bound images belong to the caller, so neither is touched.
void FreeCascade(MMemMgr memory, LUTHidSparseCascade* c) {
    if (c == nullptr) {
        return;
    }
    MMemFree(memory, c->offsetBlock);
    MMemFree(memory, c->stages);
    MMemFree(memory, c->areas);
    MMemFree(memory, c);
}

} // namespace

// The table is not copied: the stages keep pointers into it, so it must outlive the cascade. A
// non-null base makes this a mirror, which has its own points but takes quant and responses from
// the base. On failure everything allocated so far is released and null is returned.
LUTHidSparseCascade* fpvf_LoadLUTHidSparseCascade(MMemMgr memory, const LUTHidSparseCascade* base,
                                                  const uint8_t* table, uint32_t tableBytes, int32_t scaleCount) {
    if (table == nullptr || tableBytes < kSparseHeaderBytes || scaleCount < 1 || scaleCount > kSparseMaxScales) {
        return nullptr;
    }
    const int32_t stageCount = LoadS32(table + 4);
    const int32_t w = LoadS32(table + 8);
    const int32_t h = LoadS32(table + 12);
    // Rotations turn the window onto itself, so it must be square; point fields hold 5 bits.
    if (stageCount < 1 || stageCount > static_cast<int32_t>(tableBytes / kSparseStageHeadBytes) || w != h || w < 3 ||
        w > 32) {
        return nullptr;
    }
    const bool mirror = base != nullptr;
    // A mirror pairs its stages with the base's by index, so stage count and window have to agree.
    if (mirror && (base->tableStages != stageCount || base->windowWidth != w || base->windowHeight != h ||
                   base->stages == nullptr)) {
        return nullptr;
    }
    LUTHidSparseCascade* c = static_cast<LUTHidSparseCascade*>(MMemAlloc(memory, sizeof(LUTHidSparseCascade)));
    if (c == nullptr) {
        return nullptr;
    }
    // Zeroing first lets FreeCascade run on a partly built cascade, and leaves the corners null
    // until a scale is bound.
    memset(c, 0, sizeof(*c));
    c->stageCount = stageCount;
    c->tableStages = stageCount;
    c->scaleCount = scaleCount;
    c->windowWidth = w;
    c->windowHeight = h;
    c->areas = static_cast<int32_t*>(MMemAlloc(memory, sizeof(int32_t) * static_cast<uint32_t>(scaleCount)));
    c->stages = static_cast<SparseStage*>(MMemAlloc(memory, sizeof(SparseStage) * static_cast<uint32_t>(stageCount)));
    // 64-bit words: an 8-aligned block (pool blocks are 4-aligned on ARMv7).
    StageHead* heads =
        static_cast<StageHead*>(MMemAllocAligned8(memory, sizeof(StageHead) * static_cast<uint32_t>(stageCount)));
    // Stays -1 when an allocation failed, so that case and a malformed table share one failure
    // path.
    int64_t totalWords = -1;
    if (c->areas != nullptr && c->stages != nullptr && heads != nullptr) {
        totalWords = WalkTable(table, tableBytes, mirror, stageCount, w, h, heads);
    }
    bool ok = totalWords >= 0;
    // The borrowed quant and responses are laid out per feature, so each class of features must
    // have the same size as in the base; the totals n then agree as well.
    for (int32_t i = 0; ok && mirror && i < stageCount; ++i) {
        const SparseStage& b = base->stages[i];
        ok = heads[i].c[0] == b.c1 && heads[i].c[1] == b.c2 && heads[i].c[2] == b.c3 && heads[i].c[3] == b.c4;
    }
    // Eight arrays (level and local offsets, rotations 1..4), one 32-bit entry per point code.
    const uint64_t perArray = ok ? 2 * static_cast<uint64_t>(totalWords) : 0;
    // Room is reserved for the unpacked form, two entries per point word, since the image geometry
    // is not known yet. With 1000 words, an array has 2000 entries and the eight take 64000 bytes;
    // the extra word keeps the request above zero when there are no points.
    if (ok && perArray * 8 * sizeof(uint32_t) < 0x7fffffffu) {
        c->offsetBlock = static_cast<uint32_t*>(
            MMemAlloc(memory, static_cast<uint32_t>(perArray * 8 * sizeof(uint32_t) + sizeof(uint32_t))));
        ok = c->offsetBlock != nullptr;
    } else {
        ok = false;
    }
    if (!ok) {
        MMemFreeAligned8(memory, heads);
        FreeCascade(memory, c);
        return nullptr;
    }
    // Interior areas for scales 1, 1.2, 1.44 and so on, stored backwards so that the largest scale
    // comes first. A 20 x 20 window with three scales gives sides 18, 22, 26 and areas {676, 484,
    // 324}.
    double s = 1.0;
    for (int32_t j = 0; j < scaleCount; ++j) {
        const int32_t sh = static_cast<int32_t>((h - 2) * s + 0.5);
        const int32_t sw = static_cast<int32_t>((w - 2) * s + 0.5);
        c->areas[scaleCount - 1 - j] = sh * sw;
        s *= 1.2;
    }
    // This second pass repeats the record arithmetic of WalkTable and relies on its checks; a
    // change to the record layout has to be made in both.
    uint64_t at = kSparseHeaderBytes;
    uint64_t share = 0;
    for (int32_t i = 0; i < stageCount; ++i) {
        SparseStage& st = c->stages[i];
        const StageHead& head = heads[i];
        const uint8_t* rec = table + at;
        st.threshold = head.threshold;
        st.n = head.n;
        st.points = rec + kSparseStageHeadBytes;
        st.c1 = head.c[0];
        st.c2 = head.c[1];
        st.c3 = head.c[2];
        st.c4 = head.c[3];
        // The stage's slice starts at the same index, share, in all eight arrays: the first four
        // hold level offsets, the last four local offsets.
        for (int32_t r = 0; r < 4; ++r) {
            st.levelOffsets[r] = c->offsetBlock + r * perArray + share;
            st.localOffsets[r] = c->offsetBlock + (4 + r) * perArray + share;
        }
        const uint64_t pointBytes = kSparseStageHeadBytes + 4 * static_cast<uint64_t>(head.words);
        // The mirror copies the base's pointers, not its stage array, so it depends on the base's
        // table bytes staying in place. In a base record, 8 bytes of quant per feature precede the
        // responses.
        if (mirror) {
            st.quant = base->stages[i].quant;
            st.responses = base->stages[i].responses;
            at += pointBytes;
        } else {
            st.quant = rec + pointBytes;
            st.responses = st.quant + 8 * static_cast<uint64_t>(head.n);
            at += pointBytes + kSparseFeatureTailBytes * static_cast<uint64_t>(head.n);
        }
        share += 2 * static_cast<uint64_t>(head.words);
    }
    MMemFreeAligned8(memory, heads);
    return c;
}

void fpvf_ReleaseLUTHidSparseCascade(MMemMgr memory, LUTHidSparseCascade** cascade) {
    if (cascade == nullptr || *cascade == nullptr) {
        return;
    }
    FreeCascade(memory, *cascade);
    *cascade = nullptr;
}

namespace {

// Offset of code (x, y, L) from the window's top-left pixel of level 0, per rotation.
int64_t CodeOffset(uint32_t code, int32_t rotation, int32_t w, int64_t plane, int64_t rowStep) {
    // Rotation moves the whole square, so a different corner becomes its top-left; that is why s
    // is subtracted. With w = 20 and x = 2, y = 1, level 3 (s = 8), the (col, row) pairs for
    // rotations 1 to 4 are (2, 1), (1, 10), (11, 2) and (10, 11).
    const int32_t x = static_cast<int32_t>(code & 31u);
    const int32_t y = static_cast<int32_t>((code >> 5) & 31u);
    const int32_t level = static_cast<int32_t>((code >> 10) & 63u);
    const int32_t s = 1 << level;
    int32_t col = x;
    int32_t row = y;
    switch (rotation) {
    case 2:
        col = y;
        row = w - s - x;
        break;
    case 3:
        col = w - s - y;
        row = x;
        break;
    case 4:
        col = w - s - x;
        row = w - s - y;
        break;
    default:
        break;
    }
    // The level adds whole planes, so one pointer into level 0 reaches all four images.
    return level * plane + row * rowStep + col;
}

// Level (or local) images: four 8-bit one-channel images of one geometry, one plane apart.
bool PlanesOk(VfImage* const images[4], int64_t* plane, int64_t* rowStep) {
    if (images == nullptr) {
        return false;
    }
    for (int32_t l = 0; l < 4; ++l) {
        const VfImage* im = images[l];
        // The pass for l = 0 compares image 0 with itself, but it also proves images[0] non-null
        // before later passes read it.
        if (im == nullptr || im->data == nullptr || im->depth != kVfDepth8U || im->channels != 1 ||
            im->width != images[0]->width || im->height != images[0]->height ||
            im->widthStep != images[0]->widthStep) {
            return false;
        }
    }
    *rowStep = images[0]->widthStep;
    *plane = static_cast<int64_t>(images[0]->widthStep) * images[0]->height;
    // The distances are checked on integer addresses, because subtracting pointers into separate
    // blocks is undefined in C++. CodeOffset depends on this exact spacing.
    const uintptr_t d0 = reinterpret_cast<uintptr_t>(images[0]->data);
    for (int32_t l = 1; l < 4; ++l) {
        if (reinterpret_cast<uintptr_t>(images[l]->data) - d0 != static_cast<uintptr_t>(l * *plane)) {
            return false;
        }
    }
    return true;
}

// Writes the offsets of every code of the cascade; packed: one word per point word (low code in bits
// 0-15), else one entry per code.
void FillOffsets(LUTHidSparseCascade* c, bool local, bool packed, int64_t plane, int64_t rowStep) {
    for (int32_t i = 0; i < c->tableStages; ++i) {
        SparseStage& st = c->stages[i];
        // Equals the word count the loader used to size this stage's slices.
        const int32_t m = st.c1 + 2 * st.c2 + 3 * st.c3 + 4 * st.c4;
        for (int32_t r = 0; r < 4; ++r) {
            uint32_t* out = local ? st.localOffsets[r] : st.levelOffsets[r];
            for (int32_t j = 0; j < m; ++j) {
                const uint32_t word = LoadU32(st.points + 4 * j);
                const int64_t lo = CodeOffset(word & 0xffffu, r + 1, c->windowWidth, plane, rowStep);
                const int64_t hi = CodeOffset(word >> 16, r + 1, c->windowWidth, plane, rowStep);
                // Both offsets must be below 65536 here, or the low one would spill into the high
                // one's bits; callers ask for packing only after FitsSixteenBits agrees. Packed
                // data fills just the first half of the slice.
                if (packed) {
                    out[j] = static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
                } else {
                    out[2 * j] = static_cast<uint32_t>(lo);
                    out[2 * j + 1] = static_cast<uint32_t>(hi);
                }
            }
        }
    }
}

// Largest offset any code can have: level 3, last row and column of the window.
bool FitsSixteenBits(int64_t plane, int64_t rowStep, int32_t w) {
    // For a 20-pixel window, 160 x 120 planes with a step of 160 give 57600 + 19 * 161 = 60659,
    // which fits; 176 x 144 planes already need 76032 for the levels alone.
    return 3 * plane + static_cast<int64_t>(w - 1) * (rowStep + 1) < 65536;
}

// A new set-up forgets the corners and the reach bound to the images of an earlier one.
void ForgetBinding(LUTHidSparseCascade* c) {
    // Needed because VfWindowCorners leaves its output alone for a matrix without data, so old
    // pointers would otherwise survive a new set-up.
    for (int32_t i = 0; i < 4; ++i) {
        c->sqCorners[i] = nullptr;
        c->localCorners[i] = nullptr;
        c->intCorners[i] = nullptr;
    }
    c->boundReach = 0;
}

// Copies headers only; the pixels stay in the caller's images, which must remain alive while the
// cascade uses them. A null image leaves a zeroed header, whose null data makes later corner
// binding skip it.
void CopyHeaders(LUTHidSparseCascade* c, VfImage* first, VfImage* squared, VfImage* integral) {
    VfImage* images[3] = {first, squared, integral};
    VfMat* headers[3] = {&c->localIntegral, &c->squared, &c->integral};
    for (int32_t i = 0; i < 3; ++i) {
        memset(headers[i], 0, sizeof(VfMat));
        if (images[i] != nullptr) {
            VfMat tmp;
            memset(&tmp, 0, sizeof(tmp));
            int32_t coi = 0;
            const VfMat* got = fpvf_vfGetMat(images[i], &tmp, &coi);
            if (got != nullptr && (got->type & 0xffff0000u) == kVfMatSignature) {
                *headers[i] = *got;
                // Corner addresses multiply the row by step, so a one-row matrix with step 0 takes
                // the image's own row size.
                if (headers[i]->step == 0 && headers[i]->rows == 1) {
                    headers[i]->step = images[i]->widthStep;
                }
            }
        }
    }
}

} // namespace

// Ties the cascade to one set of images and computes the point offsets for their geometry. Returns
// 0, or 2 for a null cascade or unsuitable planes. Corners stay null until
// vfSetImagesForSparseClassifierCascade is called for a scale, so it has to follow each set-up.
int32_t fpvf_InitialSparseCascade(LUTHidSparseCascade* c, VfImage* localIntegral, VfImage* squared,
                                  VfImage* integral, VfImage* const levels[4], VfImage* const locals[4]) {
    int64_t plane = 0;
    int64_t rowStep = 0;
    int64_t localPlane = 0;
    int64_t localStep = 0;
    if (c == nullptr) {
        return 2;
    }
    ForgetBinding(c);
    if (!PlanesOk(levels, &plane, &rowStep) || !PlanesOk(locals, &localPlane, &localStep)) {
        return 2;
    }
    CopyHeaders(c, localIntegral, squared, integral);
    for (int32_t l = 0; l < 4; ++l) {
        c->levels[l] = levels[l];
        c->locals[l] = locals[l];
    }
    // Levels and locals may differ in geometry, so each set is packed or not on its own; readers
    // must consult the matching flag.
    c->levelOffsetsPacked = FitsSixteenBits(plane, rowStep, c->windowWidth) ? 1 : 0;
    c->localOffsetsPacked = FitsSixteenBits(localPlane, localStep, c->windowWidth) ? 1 : 0;
    FillOffsets(c, false, c->levelOffsetsPacked != 0, plane, rowStep);
    FillOffsets(c, true, c->localOffsetsPacked != 0, localPlane, localStep);
    return 0;
}

// Variant without local images: level offsets are written as full 32-bit entries whatever the
// plane size, and the local offset arrays are not filled. The first image takes the localIntegral
// header.
int32_t vfInitialSparseCascade_32shift(LUTHidSparseCascade* c, VfImage* first, VfImage* squared, VfImage* integral,
                                       VfImage* const levels[4]) {
    int64_t plane = 0;
    int64_t rowStep = 0;
    if (c == nullptr) {
        return 2;
    }
    ForgetBinding(c);
    if (!PlanesOk(levels, &plane, &rowStep)) {
        return 2;
    }
    CopyHeaders(c, first, squared, integral);
    for (int32_t l = 0; l < 4; ++l) {
        c->levels[l] = levels[l];
        c->locals[l] = nullptr;
    }
    c->levelOffsetsPacked = 0;
    c->localOffsetsPacked = 0;
    FillOffsets(c, false, false, plane, rowStep);
    return 0;
}

// Places the window's corners at the images' top-left for one scale; a refused scale keeps the
// previous binding. For a 20-pixel window at 1.2, b = 1 and x1 = 1 + 22 = 23.
void vfSetImagesForSparseClassifierCascade(LUTHidSparseCascade* c, double scale) {
    VfScaledWindow w;
    if (c == nullptr || !VfScaleWindow(c->windowWidth, c->windowHeight, scale, &w)) {
        return;
    }
    VfWindowCorners(c->localIntegral, 2, w, c->localCorners);
    VfWindowCorners(c->integral, 2, w, c->intCorners);
    // Squared sums are 8 bytes wide when the matrix holds 64-bit signed elements, otherwise 4; the
    // other two integrals are addressed as 2-byte elements.
    VfWindowCorners(c->squared, (c->squared.type & 0x1f) == kVfType64S ? 8 : 4, w, c->sqCorners);
    // Farthest row or column, counted from the window's origin, that the corners touch; 23 in the
    // example above.
    c->boundReach = static_cast<int32_t>(w.x1 > w.y1 ? w.x1 : w.y1);
}

} // namespace pexlin_detect
