// Outline model: the built-in tables, the stages' classifiers, pyramids, shape models and search
// configurations laid out at create, and their release.
#include "kst_model.h"

#include <math.h>
#include <string.h>

#include "pexlin_models.h"

namespace kst {

namespace {

using namespace format;

constexpr float kRetainedVariance = 0.95f;
// Each level is half the size of the one before. MeanSet halves its scale factor in the same way,
// so the two have to change together.
constexpr int32_t kPyramidSizes[kLevels] = {200, 100, 50};
constexpr int32_t kMouthSetShapes = 3;

// Assembles the word from bytes, lowest first, so the tables can sit at any alignment and read the
// same on hosts of either byte order.
uint32_t Word(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The index counts floats, not bytes. The bits are moved with memcpy because reading them through
// a float pointer would break the aliasing rules.
float FloatAt(const uint8_t* base, size_t index) {
    const uint32_t w = Word(base + 4 * index);
    float f;
    memcpy(&f, &w, sizeof(f));
    return f;
}

int16_t Int16At(const uint8_t* base, size_t index) {
    const uint8_t* p = base + 2 * index;
    // The cast to a signed type restores negative values: the bytes FF FF become -1.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// float -> int32 by truncation, saturating (ARM saturates, x86 does not).
int32_t Truncate(float v) {
    // NaN is the one value that differs from itself, and it becomes 0. The next limit, 2147483520,
    // is the largest float below 2^31, so no conversion leaves the int32 range.
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool FiniteFloats(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!isfinite(FloatAt(p, i))) return false;
    }
    return true;
}

// An entry is five bytes: kind, x, y, width, height. The sums are formed as int, so they cannot
// wrap at 256. In a patch 20 wide, x = 15 with width 6 ends at 21 and is rejected. Passing this
// check keeps features inside the classifier's patch.
bool HaarEntriesFit(const uint8_t* haar, int32_t count, int32_t pw, int32_t ph) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = haar + 5 * i;
        if (e[0] > kHaarDiagonal || e[1] + e[3] > pw || e[2] + e[4] > ph) return false;
    }
    return true;
}

// Model (global, eyes, single eye, mouth) sizes.
struct StageShape {
    int32_t first;       // first outline point
    int32_t points;      // stage points
    ClassifierSet set;   // classifier set of the point classifiers
    uint32_t lutOffset;  // in KST_MODEL_DATA (the eye stage's are built in)
    int32_t models[5];
    // Multiplied by the square root of an eigenvalue in BuildModel to give the range allowed for
    // that mode. The entries run parallel to models.
    float limits[5];
    // Number of leading entries of models and limits in use; the remaining ones are zero and are
    // not read.
    int32_t modelCount;
    int32_t shapeCount;  // working Shape2D records
};

// Indexed by StageKind, so the rows must keep the order of that enum. The eye stage covers points
// 39 to 62, which the single-eye stages divide into 39 to 50 and 51 to 62. The mouth row's LUT
// offset is not used, because BuildMouthClassifiers takes its offsets from separate constants.
const StageShape kStages[kStageKindCount] = {
    {0, 95, kSetGlobal, kGlobalLuts, {kShapeGlobal}, {1.2f}, 1, 2},
    {39, 24, kSetEye, 0, {kShapeEyes, kShapeEyeFirst, kShapeEyeSecond}, {1.2f, 1.0f, 1.0f}, 3, 2},
    {39, 12, kSetLeftEye, kLeftEyeLuts, {kShapeLeftEye}, {1.5f}, 1, 2},
    {51, 12, kSetRightEye, kRightEyeLuts, {kShapeRightEye}, {1.5f}, 1, 2},
    {75, 20, kSetMouth1, 0, {kShapeMouth0, kShapeMouth1, kShapeMouth2, kShapeMouth3, kShapeMouth4},
     {1.0f, 3.0f, 3.0f, 3.0f, 3.0f}, 5, 4},
};

struct ConfigValues {
    int32_t start, end, radius, modes;
};
// Also indexed by StageKind. Start level 2 and end level 0 are the 50-pixel and 200-pixel images
// of the pyramid.
const ConfigValues kConfigs[kStageKindCount] = {{2, 0, 8, 24}, {2, 0, 10, 22}, {2, 0, 10, 12}, {2, 0, 10, 12},
                                                {2, 0, 16, 13}};
// Second configuration of the mouth stage, confined to level 0. BuildConfig is then told to leave
// the masks of the other levels empty.
const ConfigValues kSingleLevelConfig = {0, 0, 12, 13};

// Selects 95, 39 and 14 points on levels 0, 1 and 2, so the global stage has 148 point
// classifiers. The LUTs and Haar entries are stored for selected points alone, one after another,
// so changing a selection shifts the data read for later points.
bool GlobalMasked(int32_t level, int32_t p) {
    if (level == 0) return true;
    static const int32_t kLevel1Extra[] = {66, 68, 69, 71, 75, 78, 81, 84};
    static const int32_t kLevel2[] = {39, 42, 45, 48, 51, 54, 57, 60, 66, 71, 75, 78, 81, 84};
    if (level == 1) {
        if (p % 2 == 1 && p <= 61) return true;
        for (int32_t q : kLevel1Extra) {
            if (q == p) return true;
        }
        return false;
    }
    for (int32_t q : kLevel2) {
        if (q == p) return true;
    }
    return false;
}

// Eyes and single eyes: all, the odd positions, every third.
bool EyeMasked(int32_t level, int32_t p) { return level == 0 || (level == 1 ? p % 2 == 1 : p % 3 == 0); }

void* Take(MMemMgr manager, size_t bytes) {
    void* p = MMemAlloc(manager, static_cast<uint32_t>(bytes));
    // Cleared memory is what makes a partly built stage releasable: pointers that were not reached
    // are null, and FreeBlock skips them.
    if (p != nullptr) memset(p, 0, bytes);
    return p;
}

void FreeBlock(MMemMgr manager, void* block) {
    if (block != nullptr) MMemFree(manager, block);
}

// Reads weak classifier `index` of a set (its range, Haar entry and LUT) into weak.
void FillWeak(WeakLutRT* weak, const KstTables& t, ClassifierSet set, int32_t index, const uint8_t* lut) {
    // The index runs through the whole classifier set, not through one list, and the Haar entries
    // and ranges are both addressed by it.
    const uint8_t* h = t.haar[set] + 5 * static_cast<size_t>(index);
    configHaarFeatureBlocks(weak->feature, h[0]);
    weak->feature->x = h[1];
    weak->feature->y = h[2];
    weak->feature->width = h[3];
    weak->feature->height = h[4];
    // A range is two consecutive floats, low then high. They are kept in 16.16 to match the
    // normalised value that weakLUTRT compares with them.
    const float lo = FloatAt(t.ranges[set], 2 * static_cast<size_t>(index));
    const float hi = FloatAt(t.ranges[set], 2 * static_cast<size_t>(index) + 1);
    weak->minimum = Truncate(lo * 65536.0f);
    weak->maximum = Truncate(hi * 65536.0f);
    // An empty or reversed range keeps every value in the lowest bin.
    weak->binScale = hi > lo ? Truncate(32768.0f / (hi - lo)) : 0;
    for (int32_t b = 0; b < kBins; ++b) weak->lut[b] = Int16At(lut, static_cast<size_t>(b));
}

// Lays out a list of `weaks` weak classifiers at *cursor and fills it from weak `first` of the set
// and the LUTs at lut (64 bytes each).
LutListRT* BuildList(uint8_t** cursor, int32_t weaks, ClassifierSet set, int32_t first, const uint8_t* lut,
                     const KstTables& t) {
    // The cursor then moves on by LutListRTBytes, the same amount that was counted when the
    // storage block was sized. The two must match, or later lists would run past the block.
    LutListRT* list = makeLutListRT_buff(*cursor, weaks, kBins, kSetPatch[set][0], kSetPatch[set][1]);
    *cursor += LutListRTBytes(weaks, kBins);
    // The LUT pointer starts at the list's own first weak classifier, while first + l counts from
    // the start of the set.
    for (int32_t l = 0; l < weaks; ++l) FillWeak(list->weaks[l], t, set, first + l, lut + static_cast<size_t>(l) * kLutBytes);
    return list;
}

// The integrals are one larger than the image in both directions, as IntegImage requires. If an
// allocation fails, the blocks already obtained stay recorded in level, and ReleaseStage frees
// them through FreePyramid.
bool BuildPyramid(MMemMgr manager, PyramidLevel* level, int32_t size) {
    void* image = Take(manager, ImageCharBytes(size, size));
    void* sum = Take(manager, ImageIntBytes(size + 1, size + 1));
    void* squares = Take(manager, ImageIntBytes(size + 1, size + 1));
    level->image = image != nullptr ? makeImageChar_buff(image, size, size) : nullptr;
    level->sum = sum != nullptr ? makeImageInt_buff(sum, size + 1, size + 1) : nullptr;
    level->squares = squares != nullptr ? makeImageInt_buff(squares, size + 1, size + 1) : nullptr;
    return level->image != nullptr && level->sum != nullptr && level->squares != nullptr;
}

void FreePyramid(MMemMgr manager, PyramidLevel* level) {
    FreeBlock(manager, level->image);
    FreeBlock(manager, level->sum);
    FreeBlock(manager, level->squares);
    *level = {nullptr, nullptr, nullptr};
}

// Reads the shape section in sequence: 2n mean coordinates, m eigenvalues, then the eigenvectors
// as 2n rows of m floats. The shared position makes the order of the three loops part of the data
// format.
ShapeModel* BuildModel(MMemMgr manager, const KstTables& t, int32_t id, float limit) {
    const int32_t n = kShapePoints[id], m = kShapeModes[id];
    void* block = Take(manager, ShapeModelBytes(n, m));
    if (block == nullptr) return nullptr;
    ShapeModel* model = makeShapeModel_buff(block, n, m, kRetainedVariance);
    const uint8_t* p = t.shapes[id];
    size_t at = 0;
    for (int32_t i = 0; i < 2 * n; ++i) model->mean->points[i] = FloatAt(p, at++);
    for (int32_t i = 0; i < m; ++i) {
        model->eigenvalues[i] = FloatAt(p, at++);
        const float v = model->eigenvalues[i];
        // A mode may move by limit standard deviations either way: an eigenvalue of 4 with limit
        // 1.2 gives about -2.4 to 2.4. An eigenvalue of 0 or less gives an empty range, so no root
        // of a negative number is taken.
        model->upper[i] = limit * (v > 0.0f ? FastSqrt(v) : 0.0f);
        model->lower[i] = -model->upper[i];
    }
    for (int32_t r = 0; r < 2 * n; ++r) {
        for (int32_t i = 0; i < m; ++i) model->eigenvectors[r][i] = FloatAt(p, at++);
    }
    return model;
}

Shape2DSet* MeanSet(MMemMgr manager, const ShapeModel* model, int32_t count) {
    Shape2DSet* set = makeShape2DSet(manager, count, model->n);
    if (set == nullptr) return nullptr;
    float factor = 1.0f;
    // Shape i is the mean at scale 1, 0.5, 0.25 and so on, which fits the 200, 100 and 50 pixel
    // images. With a count of 1 there is just the full-size mean.
    for (int32_t i = 0; i < count; ++i, factor *= 0.5f) scaleShape2D(model->mean, set->shapes[i], factor);
    return set;
}

KST_CONFIG* BuildConfig(MMemMgr manager, StageKind kind, const ConfigValues& v, bool singleLevel) {
    KST_CONFIG* c = static_cast<KST_CONFIG*>(Take(manager, sizeof(KST_CONFIG)));
    if (c == nullptr) return nullptr;
    c->useShapeModel = 1;
    c->startLevel = v.start;
    c->endLevel = v.end;
    // The value is stored in one byte. The radii and mode counts in the tables above fit, and a
    // new one must stay below 256.
    c->searchRadius = static_cast<uint8_t>(v.radius);
    c->shapeModes = static_cast<uint8_t>(v.modes);
    for (int32_t level = 0; level < kLevels; ++level) {
        for (int32_t p = 0; p < StagePoints(kind); ++p) {
            // The same test decides which classifiers are built, so a point switched on here in
            // the regular configurations has a classifier behind it.
            const uint8_t on = PointMasked(kind, level, p) ? 1 : 0;
            switch (kind) {
            case kStageGlobal: c->globalMask[level][p] = on; break;
            case kStageEye: c->eyeMask[level][p] = on; break;
            case kStageLeftEye: c->leftEyeMask[level][p] = on; break;
            case kStageRightEye: c->rightEyeMask[level][p] = on; break;
            // With singleLevel set, the mouth points are switched on at level 0 and off elsewhere.
            // The flag has no effect for the other stages.
            default: c->mouthMask[level][p] = singleLevel ? (level == 0 ? 1 : 0) : on; break;
            }
        }
    }
    return c;
}

// Bytes of the point classifiers of a stage.
size_t PointListBytes(StageKind kind) {
    // Has to visit the same points as BuildStageLists, which fills the block without checking its
    // end.
    size_t bytes = 0;
    for (int32_t level = 0; level < kLevels; ++level) {
        for (int32_t p = 0; p < StagePoints(kind); ++p) {
            if (PointMasked(kind, level, p)) bytes += LutListRTBytes(kWeakPerPoint, kBins);
        }
    }
    return bytes;
}

size_t MouthCascadeBytes() {
    size_t cascade = 0;
    for (int32_t w : kMouthCascadeWeaks) cascade += LutListRTBytes(w, kBins);
    size_t selection = 0;
    for (int32_t w : kSelectionWeaks) selection += LutListRTBytes(w, kBins);
    // Three classifier sets, each with a cascade per level and mouth point, followed by the one
    // selection cascade. BuildMouthClassifiers fills the block in this order.
    return cascade * 3 * kLevels * kMouthPoints + selection;
}

bool BuildMouthClassifiers(MMemMgr manager, KstStage* s, const KST_MODEL_DATA* model, const KstTables& t) {
    s->storage = static_cast<uint8_t*>(Take(manager, MouthCascadeBytes()));
    s->singleStorage = static_cast<uint8_t*>(Take(manager, kMouthPoints * LutListRTBytes(kWeakPerPoint, kBins)));
    // If just one block was obtained, it stays in the stage and is freed by ReleaseStage when
    // CreateStage sees the failure.
    if (s->storage == nullptr || s->singleStorage == nullptr) return false;
    uint8_t* cursor = s->storage;
    for (int32_t set = 0; set < kMouthSetShapes; ++set) {
        // Relies on the three mouth sets having consecutive values from kSetMouth1 on.
        const ClassifierSet cs = static_cast<ClassifierSet>(kSetMouth1 + set);
        // Restarts for every set, because Haar entries, ranges and LUTs are numbered from the
        // beginning of their set. It then runs on through levels, points and stages without gaps.
        int32_t weak = 0;
        int32_t cascadeIndex = 0;
        for (int32_t level = 0; level < kLevels; ++level) {
            for (int32_t p = 0; p < kMouthPoints; ++p, ++cascadeIndex) {
                LutCascadeRT& c = s->cascades[set][level][p];
                c.stageCount = kMouthCascadeStages;
                for (int32_t st = 0; st < kMouthCascadeStages; ++st) {
                    const uint8_t* lut = model + kMouthSetLuts[set] + static_cast<size_t>(weak) * kLutBytes;
                    c.stages[st] = BuildList(&cursor, kMouthCascadeWeaks[st], cs, weak, lut, t);
                    weak += kMouthCascadeWeaks[st];
                    // The literal 60 is three levels of 20 mouth points, and 3 is the number of
                    // stages. For set 1, level 2, point 5 the cascade index is 45, so stage 0
                    // reads float (60 + 45) * 3 = 315.
                    c.thresholds[st] = FloatAt(t.mouthThresholds,
                                               (static_cast<size_t>(set) * 60 + cascadeIndex) * 3 + static_cast<size_t>(st));
                }
            }
        }
    }
    s->selection.stageCount = kSelectionStages;
    int32_t weak = 0;
    for (int32_t st = 0; st < kSelectionStages; ++st) {
        // The selection LUTs have their own offset in the model block, but the lists continue at
        // the cursor where the mouth cascades ended.
        const uint8_t* lut = model + kSelectionLuts + static_cast<size_t>(weak) * kLutBytes;
        s->selection.stages[st] = BuildList(&cursor, kSelectionWeaks[st], kSetSelection, weak, lut, t);
        s->selection.thresholds[st] = kSelectionThresholds[st];
        weak += kSelectionWeaks[st];
    }
    uint8_t* single = s->singleStorage;
    for (int32_t p = 0; p < kMouthPoints; ++p) {
        // A point's LUTs occupy kPointBytes, so this offset and the first weak index p *
        // kWeakPerPoint must describe the same classifiers.
        const uint8_t* lut = model + kSingleLuts + static_cast<size_t>(p) * kPointBytes;
        s->single[p] = BuildList(&single, kWeakPerPoint, kSetSingle, p * kWeakPerPoint, lut, t);
    }
    return true;
}

bool BuildStageLists(MMemMgr manager, KstStage* s, StageKind kind, const KST_MODEL_DATA* model, const KstTables& t) {
    if (kind == kStageMouth) return BuildMouthClassifiers(manager, s, model, t);
    const StageShape& shape = kStages[kind];
    s->storage = static_cast<uint8_t*>(Take(manager, PointListBytes(kind)));
    if (s->storage == nullptr) return false;
    // The eye stage takes its LUTs from the built-in tables, which is why CreateStage lets it run
    // without a model block.
    const uint8_t* luts = kind == kStageEye ? t.eyeLuts : model + shape.lutOffset;
    uint8_t* cursor = s->storage;
    int32_t classifier = 0;
    for (int32_t level = 0; level < kLevels; ++level) {
        for (int32_t p = 0; p < shape.points; ++p) {
            // Points that are not selected get no list, and classifier is not advanced for them.
            // The entry stays null, which is how ClassifierCount recognises it.
            if (!PointMasked(kind, level, p)) continue;
            s->lists[level][p] = BuildList(&cursor, kWeakPerPoint, shape.set, classifier * kWeakPerPoint,
                                           luts + static_cast<size_t>(classifier) * kPointBytes, t);
            ++classifier;
        }
    }
    return true;
}

}  // namespace

// An unknown kind has 0 points, which in turn makes PointMasked return false for it without
// touching kStages.
int32_t StagePoints(StageKind kind) { return kind >= 0 && kind < kStageKindCount ? kStages[kind].points : 0; }

bool PointMasked(StageKind kind, int32_t level, int32_t p) {
    if (level < 0 || level >= kLevels || p < 0 || p >= StagePoints(kind)) return false;
    switch (kind) {
    case kStageGlobal: return GlobalMasked(level, p);
    case kStageMouth: return true;
    default: return EyeMasked(level, p);
    }
}

// Checks the whole table before reporting success and copies nothing: out receives pointers into
// bytes, which must outlive it. After a failure out may be partly filled, so it is usable only
// when the result is kOk.
TablesStatus ParseTables(const uint8_t* bytes, size_t size, KstTables* out) {
    if (bytes == nullptr || out == nullptr) return TablesStatus::kTruncated;
    memset(out, 0, sizeof(*out));
    if (size < 12) return TablesStatus::kTruncated;
    if (Word(bytes) != kTablesMagic || Word(bytes + 4) != kTablesVersion || Word(bytes + 8) != kSectionCount) {
        return TablesStatus::kBadHeader;
    }
    size_t at = 12;
    const uint8_t* sections[kSectionCount] = {};
    for (uint32_t id = 0; id < kSectionCount; ++id) {
        // The position does not pass size, so the unsigned subtraction cannot wrap. Comparing the
        // remainder also avoids an overflow that at + length could cause.
        if (size - at < 8) return TablesStatus::kTruncated;
        const uint32_t sid = Word(bytes + at), length = Word(bytes + at + 4);
        at += 8;
        // Sections must come in id order, each with exactly the length expected for it. The code
        // that later indexes them does so without bounds checks and depends on this.
        if (sid != id || length != SectionBytes(id)) return TablesStatus::kBadSection;
        if (size - at < Padded4(length)) return TablesStatus::kTruncated;
        sections[id] = bytes + at;
        at += Padded4(length);
    }
    if (at != size) return TablesStatus::kTrailingBytes;

    for (int set = 0; set < kClassifierSetCount; ++set) {
        const uint8_t* s = sections[kSectionClassifiers + set];
        const size_t weaks = static_cast<size_t>(kSetWeaks[set]);
        // A classifier section holds two range floats per weak classifier, 8 bytes, and after them
        // the five-byte Haar entries. The ranges must be finite before the offset 8 * weaks leads
        // on to the entries.
        if (!FiniteFloats(s, 2 * weaks) ||
            !HaarEntriesFit(s + 8 * weaks, kSetWeaks[set], kSetPatch[set][0], kSetPatch[set][1])) {
            return TablesStatus::kBadEntry;
        }
        out->ranges[set] = s;
        out->haar[set] = s + 8 * weaks;
    }
    if (!FiniteFloats(sections[kSectionMouthThresholds], kMouthThresholdBytes / 4)) return TablesStatus::kBadEntry;
    out->eyeLuts = sections[kSectionEyeLuts];
    out->mouthThresholds = sections[kSectionMouthThresholds];
    for (int m = 0; m < kShapeModelCount; ++m) {
        const uint8_t* s = sections[kSectionShapes + m];
        if (!FiniteFloats(s, ShapeSectionBytes(m) / 4)) return TablesStatus::kBadEntry;
        out->shapes[m] = s;
    }
    return TablesStatus::kOk;
}

const KstTables* BuiltInTables() {
    // Parsed once, on the first call, and the language makes this initialisation thread-safe. A
    // failure is remembered as well: later calls keep returning null, and CreateStage then creates
    // nothing.
    static const KstTables* tables = [] {
        static KstTables parsed;
        size_t size = 0;
        const uint8_t* blob = pexlin_model_find("kst_tables", &size);
        return blob != nullptr && ParseTables(blob, size, &parsed) == TablesStatus::kOk ? &parsed : nullptr;
    }();
    return tables;
}

KstStage* CreateStage(StageKind kind, MMemMgr manager, const KST_MODEL_DATA* model, size_t modelBytes,
                      const KstTables* tables) {
    if (kind < 0 || kind >= kStageKindCount || tables == nullptr) return nullptr;
    // Every stage but the eye stage reads its LUTs from the model block.
    if (kind != kStageEye && (model == nullptr || modelBytes < kModelDataBytes)) return nullptr;
    KstStage* s = static_cast<KstStage*>(Take(manager, sizeof(KstStage)));
    if (s == nullptr) return nullptr;
    s->kind = kind;
    const StageShape& shape = kStages[kind];
    // From here on ok carries the first failure forward: the remaining steps are skipped, and one
    // release at the end cleans up whatever had been built.
    bool ok = BuildStageLists(manager, s, kind, model, *tables);
    for (int32_t level = 0; ok && level < kLevels; ++level) ok = BuildPyramid(manager, &s->levels[level], kPyramidSizes[level]);
    if (ok && kind == kStageMouth) ok = BuildPyramid(manager, &s->further, kPyramidSizes[0]);
    for (int32_t i = 0; ok && i < shape.modelCount; ++i) {
        s->models[i] = BuildModel(manager, *tables, shape.models[i], shape.limits[i]);
        // The count is raised before the result is tested. A failed slot is then included in the
        // release, where FreeBlock ignores its null pointer.
        s->modelCount = i + 1;
        ok = s->models[i] != nullptr;
    }
    for (int32_t i = 0; ok && i < shape.shapeCount; ++i) {
        s->shapes[i] = makeShape2D(manager, shape.points);
        s->shapeCount = i + 1;
        ok = s->shapes[i] != nullptr;
    }
    // Depends on the models built above, with models[0] supplying one scaled mean shape per
    // pyramid level.
    if (ok) ok = (s->meanSets[0] = MeanSet(manager, s->models[0], kLevels)) != nullptr;
    // The mouth's second set holds a single full-size mean, taken from its fifth model.
    if (ok && kind == kStageMouth) ok = (s->meanSets[1] = MeanSet(manager, s->models[4], 1)) != nullptr;
    if (ok) ok = (s->configs[0] = BuildConfig(manager, kind, kConfigs[kind], false)) != nullptr;
    if (ok && kind == kStageMouth) ok = (s->configs[1] = BuildConfig(manager, kind, kSingleLevelConfig, true)) != nullptr;
    // ReleaseStage also clears s, so the return below yields null after a failure.
    if (!ok) ReleaseStage(&s, manager);
    return s;
}

// Works on complete and on partly built stages, and must be given the manager the stage was
// created with. A null stage is ignored. The classifier lists are not freed one by one, since they
// lie inside storage and singleStorage.
void ReleaseStage(KstStage** stage, MMemMgr manager) {
    if (stage == nullptr || *stage == nullptr) return;
    KstStage* s = *stage;
    FreeBlock(manager, s->storage);
    FreeBlock(manager, s->singleStorage);
    for (PyramidLevel& level : s->levels) FreePyramid(manager, &level);
    FreePyramid(manager, &s->further);
    for (int32_t i = 0; i < s->modelCount; ++i) FreeBlock(manager, s->models[i]);
    for (int32_t i = 0; i < s->shapeCount; ++i) freeShape2D(manager, &s->shapes[i]);
    for (Shape2DSet*& set : s->meanSets) freeShape2DSet(manager, &set);
    for (KST_CONFIG* c : s->configs) FreeBlock(manager, c);
    MMemFree(manager, s);
    *stage = nullptr;
}

// Counts lists and cascades, not weak classifiers. A complete global stage has 148, the eye stage
// 44, a single eye 22, and the mouth 180 cascades, 1 selection and 20 single lists, 201 together.
int32_t ClassifierCount(const KstStage* s) {
    if (s == nullptr) return 0;
    int32_t n = 0;
    for (const auto& level : s->lists) {
        for (const LutListRT* l : level) n += l != nullptr ? 1 : 0;
    }
    for (const auto& set : s->cascades) {
        for (const auto& level : set) {
            for (const LutCascadeRT& c : level) n += c.stageCount > 0 ? 1 : 0;
        }
    }
    n += s->selection.stageCount > 0 ? 1 : 0;
    for (const LutListRT* l : s->single) n += l != nullptr ? 1 : 0;
    return n;
}

}  // namespace kst

namespace {

KST_HANDLE Create(kst::StageKind kind, MMemMgr manager, const KST_MODEL_DATA* model) {
    // The caller passes no size, so KST_MODEL_DATA_SIZE is taken for granted: the block behind
    // model must really be that long.
    return reinterpret_cast<KST_HANDLE>(kst::CreateStage(kind, manager, model, KST_MODEL_DATA_SIZE, kst::BuiltInTables()));
}

void Release(KST_HANDLE* handle, MMemMgr manager) {
    if (handle == nullptr) return;
    // Works on a local copy of the handle, and the caller's handle is cleared afterwards, so
    // releasing it a second time does nothing.
    kst::KstStage* s = reinterpret_cast<kst::KstStage*>(*handle);
    kst::ReleaseStage(&s, manager);
    *handle = nullptr;
}

KST_Version MakeVersion() {
    KST_Version v;
    // Clearing the record first leaves zeros after the end of each string. The text fields must be
    // long enough for these strings and their terminators, as strcpy does not check.
    memset(&v, 0, sizeof(v));
    v.codebase = 1;
    v.major = 2;
    v.minor = 0;
    v.build = 154;
    strcpy(v.version, "Velmora_Kestrin_1.2.0.154");
    strcpy(v.date, "05/28/2013");
    strcpy(v.notice, "Copyright (c) 2013 Velmora. All rights reserved.");
    return v;
}

}  // namespace

extern "C" {

KST_HANDLE kst_create_global(MMemMgr manager, const KST_MODEL_DATA* model) { return Create(kst::kStageGlobal, manager, model); }
// The model may be null here, because the eye stage does not read it. The other create functions
// return null without one.
KST_HANDLE kst_create_eye(MMemMgr manager, const KST_MODEL_DATA* model) { return Create(kst::kStageEye, manager, model); }
KST_HANDLE kst_create_lefteye(MMemMgr manager, const KST_MODEL_DATA* model) {
    return Create(kst::kStageLeftEye, manager, model);
}
KST_HANDLE kst_create_righteye(MMemMgr manager, const KST_MODEL_DATA* model) {
    return Create(kst::kStageRightEye, manager, model);
}
KST_HANDLE kst_create_mouth(MMemMgr manager, const KST_MODEL_DATA* model) { return Create(kst::kStageMouth, manager, model); }

// The five release functions do the same work, because the stage itself records what has to be
// freed.
void kst_release_global(KST_HANDLE* handle, MMemMgr manager) { Release(handle, manager); }
void kst_release_eye(KST_HANDLE* handle, MMemMgr manager) { Release(handle, manager); }
void kst_release_lefteye(KST_HANDLE* handle, MMemMgr manager) { Release(handle, manager); }
void kst_release_righteye(KST_HANDLE* handle, MMemMgr manager) { Release(handle, manager); }
void kst_release_mouth(KST_HANDLE* handle, MMemMgr manager) { Release(handle, manager); }

const KST_Version* KST_GetVersion(void) {
    // One record per process, the same contents whenever it is asked for.
    static const KST_Version version = MakeVersion();
    return &version;
}

}  // extern "C"
