// Tracking engine: working geometry, set-up of the context, images and cascades, release, setters and
// the version record.
#include <string.h>

#include "pexlin_models.h"
#include "track_engine.h"

namespace pexlin_track {

using namespace pexlin_detect;

namespace {

const pfvfFT_Version kVersion = {3, 1, 3000, 84, "Velmora_Face_Tracking_3.1.3000.84", "06/19/2013",
                                   "Copyright (c) 2013 Velmora. All rights reserved."};

// Built-in table names by pose.
const char* const kTableNames[kPoseCount] = {
    "vfFaceSparseModelTable",       "vfFaceSparseModelTableyaw60",   "vfFaceSparseModelTableyawn60",
    "vfFaceSparseModelTableRoll30", "vfFaceSparseModelTableRolln30", "vfSmallFaceSparseModelTable",
};

// Accepted formats and their bits per pixel; planar ones carry their planes in the frame record.
struct FormatInfo {
    // The code is the lookup key; FindFormat scans the table for it, so each code must appear once
    // or the later entry is unreachable.
    uint32_t code;
    // Divided by 8 at set-up to give the channel count of the input header. It covers the whole
    // pixel, so 0x601 gets two channels although its plane 0 holds one byte per pixel.
    int32_t bits;
    // Used for the pitch check at set-up: a 640 wide 0x201 frame needs a first pitch of at least
    // 1920 bytes, a 0x601 frame only 640.
    int32_t rowBytesPerPixel; // bytes per pixel of plane 0
};
constexpr FormatInfo kFormats[] = {
    {0x101, 16, 2}, {0x105, 16, 2}, {0x201, 24, 3}, {0x204, 24, 3}, {0x302, 32, 4},
    {0x501, 16, 2}, {0x503, 16, 2}, {0x601, 16, 1}, {0x603, 16, 1}, {0x605, 16, 1},
    {0x801, 16, 1}, {0x802, 16, 1}, {0x803, 16, 1}, {0x901, 16, 2}, {0xA01, 16, 2},
};

const FormatInfo* FindFormat(uint32_t code) {
    for (const FormatInfo& f : kFormats) {
        if (f.code == code) {
            return &f;
        }
    }
    return nullptr;
}

// Labels start at 2 because 0 and 1 mean rejected and untested in the mask. With 254 faces the
// last slot is k = 253 and gets 255, the largest value a byte can hold.
constexpr int32_t kMaxFacesLimit = 254; // track labels of the skin mask are one byte (k + 2)

// Adds a half and truncates, which rounds correctly only for values that are not negative. The
// factor of 1024 is applied by the caller, not here.
int32_t RoundQ10(float v) { return static_cast<int32_t>(v + 0.5f); }

void WorkingSize(int32_t w, int32_t h, float side, TrackGeometryInfo* g) {
    float z = 1.0f;
    // A frame that already fits inside the requested side is never enlarged: the zoom stays 1 and
    // side becomes the real longer side, which callers read back from g->side.
    if (side >= static_cast<float>(h) && side >= static_cast<float>(w)) {
        side = static_cast<float>(w > h ? w : h);
    } else {
        z = w > h ? static_cast<float>(w) / side : static_cast<float>(h) / side;
    }
    g->side = side;
    g->zoom = z;
    // Rounds to nearest, then drops the lowest bit, so that the chroma planes of half size come
    // out exact. 640x480 with side 160 has zoom 4 and gives 160x120; a rounded 161 would become
    // 160.
    g->width = static_cast<int32_t>(static_cast<float>(w) / z + 0.5f) & ~1;
    g->height = static_cast<int32_t>(static_cast<float>(h) / z + 0.5f) & ~1;
}

// Requests of the arena, counted and (with an arena) taken in one walk so that both agree.
class ArenaWalk {
public:
    // A null arena turns the walk into a pure measurement: the requests are added up and each
    // returns null.
    explicit ArenaWalk(VfMemManager* arena) : arena_(arena) {}
    int64_t total() const { return total_; }
    bool failed() const { return failed_; }

    // Counts before anything else, so the total also grows while measuring. After one failure the
    // later requests return null without touching the arena, and failed() keeps the result.
    void* Block(int64_t bytes) {
        Count(bytes);
        if (arena_ == nullptr || failed_) {
            return nullptr;
        }
        void* p = fpvf_vfAllocMem(static_cast<int32_t>(bytes), arena_);
        failed_ = p == nullptr;
        return p;
    }
    // Counts header and pixels as one request, with the row step taken from the library so that
    // row padding is included. This sum has to match what the creation call takes from the arena,
    // because set-up compares the two totals.
    VfImage* Image(int32_t w, int32_t h, uint32_t depth) {
        Count(kVfImageHeaderSize + static_cast<int64_t>(fpvf_vfImageWidthStep(w, depth, 1)) * h);
        if (arena_ == nullptr || failed_) {
            return nullptr;
        }
        VfImage* im = fpvf_vfCreateImage(w, h, depth, 1, arena_);
        failed_ = im == nullptr;
        return im;
    }
    // Only the header is taken from the arena. The pixels belong to the block that the caller
    // passes in, which must be requested separately.
    VfImage* Header(int32_t w, int32_t h, void* data) {
        Count(kVfImageHeaderSize);
        if (arena_ == nullptr || failed_) {
            return nullptr;
        }
        VfImage* im = fpvf_vfCreateImageHeader(w, h, kVfDepth8U, 1, data, arena_);
        failed_ = im == nullptr;
        return im;
    }

private:
    // Rounds each request up to a multiple of the grain, which works only while kVfMemGrain is a
    // power of two. If the grain were 8, a request of 20 bytes would count as 24.
    void Count(int64_t bytes) { total_ += (bytes + kVfMemGrain - 1) & ~static_cast<int64_t>(kVfMemGrain - 1); }
    VfMemManager* arena_;
    int64_t total_ = 0;
    bool failed_ = false;
};

// Every working image, the search positions and the candidate lists. Level planes hold the bordered
// levels (working size plus the band on each side); the integrals are sized for them, and the
// squared integral also for the local crops.
void LayOut(TrackContext* c, ArenaWalk* walk) {
    // Runs twice for one engine, first to measure and then to take. The geometry and maxFaces must
    // not change in between, and the sequence of requests must not depend on whether pointers came
    // back, or the totals would differ.
    const int32_t X = c->geo.width;
    const int32_t P = c->geo.height;
    const int32_t lw = X + 2 * kLevelBorder;
    const int32_t lh = P + 2 * kLevelBorder;
    c->search = walk->Image(X, P, kVfDepth8U);
    // Widened to 64 bits before the multiplication, so that an oversized layout shows up in the
    // total instead of wrapping.
    const int64_t plane = static_cast<int64_t>(fpvf_vfImageWidthStep(lw, kVfDepth8U, 1)) * lh;
    // The four levels share one block, with level l starting at l * plane. The null test below
    // keeps the measuring pass from doing arithmetic on a null pointer.
    uint8_t* levelBlock = static_cast<uint8_t*>(walk->Block(4 * plane));
    for (int32_t l = 0; l < 4; ++l) {
        c->levels[l] = walk->Header(lw, lh, levelBlock != nullptr ? levelBlock + l * plane : nullptr);
    }
    uint8_t* localBlock = static_cast<uint8_t*>(walk->Block(kLocalBlockBytes));
    for (int32_t l = 0; l < 4; ++l) {
        c->locals[l] =
            walk->Header(kLocalSide, kLocalSide, localBlock != nullptr ? localBlock + l * kLocalPlaneBytes : nullptr);
    }
    c->localIntegral = walk->Image(kLocalIntegralCols, kLocalIntegralRows, kVfDepth16S);
    // The extra column is the leading zero column of an integral image. The larger of the two
    // widths is taken because the same buffer also serves the local crops.
    const int32_t sqCols = lw + 1 > kLocalIntegralCols ? lw + 1 : kLocalIntegralCols;
    const int32_t sqRows = lh + 1 > kLocalIntegralCols ? lh + 1 : kLocalIntegralCols;
    c->squared = walk->Image(sqCols, sqRows, c->geo.squared64 ? kVfDepth64S : kVfDepth32S);
    // The column count is fixed, which is why ComputeTrackGeometry shrinks the working width until
    // the bordered level fits. Scratch rows follow the lh + 1 rows of the integral.
    c->integral = walk->Image(kVfTrkIntegralCols, lh + 1 + kVfIntegralScratchRows, kVfDepth16S);
    c->frameY = walk->Image(X, P, kVfDepth8U);
    c->frameU = walk->Image(X / 2, P / 2, kVfDepth8U);
    c->frameV = walk->Image(X / 2, P / 2, kVfDepth8U);
    c->regionU = walk->Image(X / 2, P / 2, kVfDepth8U);
    c->regionV = walk->Image(X / 2, P / 2, kVfDepth8U);
    c->skinMask = walk->Image(X / 2, P / 2, kVfDepth8U);
    c->logImage = walk->Image(X, P, kVfDepth8U);
    c->likelihood = walk->Image(X, P, kVfDepth8U);
    // A full-step scan of the widest (bordered) level visits at most X * P positions.
    c->positionCapacity = X * P;
    for (int32_t r = 0; r < 4; ++r) {
        c->positions[r] = static_cast<SparsePoint*>(
            walk->Block(static_cast<int64_t>(c->positionCapacity) * static_cast<int64_t>(sizeof(SparsePoint))));
    }
    // Two candidates per allowed face in each list; code that appends has to respect this
    // capacity, since the lists are not growable.
    c->candidateCapacity = 2 * c->maxFaces;
    for (int32_t i = 0; i < kCandidateLists; ++i) {
        c->candidates[i] = static_cast<FaceCandidate*>(
            walk->Block(static_cast<int64_t>(c->candidateCapacity) * static_cast<int64_t>(sizeof(FaceCandidate))));
        c->candidateCounts[i] = 0;
    }
}

// Builds the state as one zeroed block, the TrackState header followed by its integer arrays, so a
// single free releases everything. Returns null when the size is too large or the allocation
// fails.
TrackState* NewTrackState(int32_t n, MMemMgr memory) {
    // Per slot: size 1, measured 4, update 1, size trend 1, age 1, centres and trends 4, pose 1,
    // history 6, output 4, colour follow 1, output flag 1, histogram id 1, slot taken 1, flags 1,
    // grey flag 1; then the histogram store.
    constexpr int32_t kPerSlot = 29;
    // For n = 10 this is 290 per-slot integers plus 21 * kColourBins: one set of bins as work
    // space and two per slot for the store.
    const int64_t ints = kColourBins + static_cast<int64_t>(kPerSlot) * n + 2LL * kColourBins * n;
    const int64_t bytes = static_cast<int64_t>(sizeof(TrackState)) + ints * static_cast<int64_t>(sizeof(int32_t));
    // Checked in 64 bits, before the size is narrowed to 32 bits for the allocator.
    if (bytes > static_cast<int64_t>(kVfAllocMax)) {
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(fpvf_vfAlloc(static_cast<uint32_t>(bytes), memory));
    if (block == nullptr) {
        return nullptr;
    }
    // Zero is a meaningful start: an update value of 0 marks a slot as free for CompactTracks.
    memset(block, 0, static_cast<size_t>(bytes));
    TrackState* s = reinterpret_cast<TrackState*>(block);
    int32_t* at = reinterpret_cast<int32_t*>(block + sizeof(TrackState));
    // Hands out consecutive pieces without a bounds check. The counts taken below must add up to
    // ints, so a new per-slot array also needs kPerSlot raised.
    auto take = [&](int32_t count) {
        int32_t* p = at;
        at += count;
        return p;
    };
    s->slots = n;
    // Weight out of 1024 that Smooth gives to the measured centre, about 0.85.
    // VMFPVF_TuneRectangleStability replaces it; its level 3 gives nearly the same, 871.
    s->stability = 870;
    // Weight out of 1024 of the newest centre movement in the trend, about 0.4.
    s->trendWeight = 409;
    s->work = take(kColourBins);
    s->size = take(n);
    s->measured = take(4 * n);
    s->update = take(n);
    s->sizeTrend = take(n);
    s->age = take(n);
    s->cx = take(n);
    s->cxTrend = take(n);
    s->cy = take(n);
    s->cyTrend = take(n);
    s->pose = take(n);
    s->history = take(6 * n);
    s->output = take(4 * n);
    s->colourFollow = take(n);
    s->outputFlag = take(n);
    s->histId = take(n);
    s->slotTaken = take(n);
    s->histFlags = take(n);
    s->greyHist = take(n);
    s->store = take(2 * kColourBins * n);
    return s;
}

// Takes the address of each entry, including those still null after a load that stopped half way.
void ReleaseCascades(MMemMgr memory, LUTHidSparseCascade* cascades[kPoseCount]) {
    for (int32_t p = 0; p < kPoseCount; ++p) {
        fpvf_ReleaseLUTHidSparseCascade(memory, &cascades[p]);
    }
}

// Loads in the order frontal, small face, yaw +60, yaw -60, roll +30, roll -30; mirrors take their base.
bool LoadCascades(MMemMgr memory, const TrackTables& tables, LUTHidSparseCascade* cascades[kPoseCount]) {
    static const int32_t kOrder[kPoseCount] = {kPoseFrontal, kPoseSmallFace, kPoseYaw60,
                                               kPoseYawN60,  kPoseRoll30,    kPoseRollN30};
    for (int32_t pose : kOrder) {
        const TrackTable& t = tables.table[pose];
        const LUTHidSparseCascade* base = nullptr;
        // A mirrored pose needs its base already loaded. Moving a mirror ahead of its base in
        // kOrder would pass a null base here.
        if (pose == kPoseYawN60) {
            base = cascades[kPoseYaw60];
        } else if (pose == kPoseRollN30) {
            base = cascades[kPoseRoll30];
        }
        // The loader takes a 32-bit size, so a larger table is refused rather than truncated.
        if (t.bytes == nullptr || t.size > 0xFFFFFFFFu) {
            return false;
        }
        cascades[pose] = fpvf_LoadLUTHidSparseCascade(memory, base, t.bytes, static_cast<uint32_t>(t.size), kScales);
        // Cascades loaded before the failure stay in the array; the caller releases them through
        // Undo.
        if (cascades[pose] == nullptr) {
            return false;
        }
    }
    return true;
}

// Derives values from maxFaces and orientationMode, so both must be stored in the context before
// this runs.
void InitialItems(TrackContext* c, int32_t w, int32_t h) {
    c->outputNumber = c->maxFaces;
    c->priority = 0;
    c->trackingFrameNumber = 2;
    c->researchLevel = 2;
    c->trackingEnabled = 1;
    c->drawResults = 0;
    // Rectangles are inclusive, hence the last column w - 1 and the last row h - 1.
    c->searchArea = {0, 0, w - 1, h - 1};
    c->outputArea = c->searchArea;
    // Mode 4 reports orientation 2 and mode 5 reports 3; the other modes start with 1.
    c->outputOrientation = c->orientationMode == 4 ? 2 : (c->orientationMode == 5 ? 3 : 1);
    c->frameCounter = 0;
    c->fullSearch = 1;
    c->searchMode = 0;
    c->modeCycle = 3;
    c->quadrantFull = -1;
    c->quadrantTrack = -1;
    c->quadrantStart = 1;
    c->quadrantCount = 0;
    c->newFace = 0;
    c->newFaceMode = 0;
    c->newFacePhase = 0;
    c->previousCount = 0;
    for (int32_t& v : c->hitCounters) {
        v = 0;
    }
    c->wholeTurn = 0;
    c->orientationAlternate = 0;
    c->skinPhase = 0;
    c->posePhase = 0;
    c->contrastCycle = 0;
    c->contrastKind = 0;
    c->progressFlag = 0;
    c->progressArmed = 0;
    c->aborted = 0;
    c->stillImage = 0;
    c->imagesComplete = 1;
    c->roundRobin = 0;
    c->darkMode = 0;
    c->logApplied = 0;
    c->logFilled = 0;
    c->rmsLuma = 255;
    c->maskScale = 0;
    c->cornerSampling = 1;
}

// Gives back what a set-up took so far.
void Undo(MMemMgr memory, TrackContext* c, TrackState* s, __tag_rect* rects) {
    // The cascade and arena pointers live inside the context, so they are released before the
    // context itself. The context must have been zeroed by then, or these calls would see garbage
    // pointers.
    if (c != nullptr) {
        ReleaseCascades(memory, c->cascades);
        fpvf_vfDestroyMemManager(&c->arena);
        void* p = c;
        fpvf_vfFree(&p, memory);
    }
    void* q = s;
    fpvf_vfFree(&q, memory);
    // The rectangles came from MMemAlloc rather than fpvf_vfAlloc, so they go back through the
    // matching call.
    MMemFree(memory, rects);
}

} // namespace

// Returns 0 for a format that is not in the table, so a caller can use it as a support test.
int32_t FrameRowBytesPerPixel(uint32_t format) {
    const FormatInfo* f = FindFormat(format);
    return f != nullptr ? f->rowBytesPerPixel : 0;
}

bool ComputeTrackGeometry(int32_t w, int32_t h, int32_t scale, TrackGeometryInfo* g) {
    // A side below 2 could not give an even working size above zero.
    if (w < 2 || h < 2 || w > kMaxFrameSide || h > kMaxFrameSide) {
        return false;
    }
    const int32_t m = w > h ? w : h;
    int32_t s = scale;
    // Limits the scale to a twentieth of the longer side: for 640, a scale of 40 becomes 32. The
    // 64-bit product keeps a huge scale from overflowing.
    if (20LL * s >= m) {
        s = m / 20;
    }
    g->scale = s;
    float side = 160.0f;
    // Scales 9 to 16 share a working side of 160. Others use 20 pixels per step, so 5 gives 100
    // and 32 gives 640, and 1 or less gives 40. The width limit below may still reduce it.
    if (s < 9 || s > 16) {
        side = s <= 1 ? 40.0f : static_cast<float>(20 * s);
    }
    WorkingSize(w, h, side, g);
    // The widest level image (working width plus its band) must fit the 256-wide integral.
    while (g->width + 2 * kLevelBorder > kVfTrkMaxWidth) {
        // Starts from g->side instead of the local value, because WorkingSize may have lowered the
        // side to that of the frame. Only the width is limited; a tall frame keeps its height.
        side = g->side - 1.0f;
        WorkingSize(w, h, side, g);
    }
    // Very elongated frames end here: 1000x5 at scale 1 has zoom 25, and its height of 0.2 rounds
    // to 0.
    if (g->width < 2 || g->height < 2) {
        return false;
    }
    const float z = g->zoom;
    // Both factors are fixed point with 10 fraction bits: zoom 4 gives 4096 towards the frame and
    // 256 towards the search image.
    g->zoomToFrame = RoundQ10(1024.0f * z);
    g->zoomToSearch = RoundQ10(1024.0f / z);
    const int32_t X = g->width;
    const int32_t P = g->height;
    if (m > 320) {
        // The fine zoom maps 160 working pixels onto half of the longer side. For 640 v is 2, so
        // fine is 2048, fineInv 512, mid 3072 and midInv 341.
        const float v = static_cast<float>((m + 1) >> 1) / 160.0f;
        g->fine = RoundQ10(1024.0f * v);
        g->fineInv = RoundQ10(1024.0f / v);
        g->mid = RoundQ10(1536.0f * v);
        g->midInv = RoundQ10(1024.0f / (1.5f * v));
        // A quarter of the frame on each side centres a region of half its size: for 640 the fine
        // region starts at 160 and spans 320.
        g->fineX = (w + 1) >> 2;
        g->fineY = (h + 1) >> 2;
    } else {
        // Small frames are sampled one to one for the fine region and at 1.5 for the mid one; 683
        // is 1024 / 1.5 rounded.
        g->fine = 1024;
        g->fineInv = 1024;
        g->mid = 1536;
        g->midInv = 683;
        g->fineX = (w + 1 - X) >> 1;
        g->fineY = (h + 1 - P) >> 1;
    }
    // Centres the mid region. With w = 640, X = 160 and mid = 3072 it spans 480 pixels and starts
    // at 80.
    g->midX = (w + 1 - ((g->mid * X + 512) >> 10)) >> 1;
    g->midY = (h + 1 - ((g->mid * P + 512) >> 10)) >> 1;
    // A mid-scale region larger than a small frame starts inside it (and is clamped when sampled).
    g->midX = ClampOrigin(g->midX, w, RegionExtent(g->mid, X));
    g->midY = ClampOrigin(g->midY, h, RegionExtent(g->mid, P));
    // Selects 64-bit elements for the squared integral in LayOut, so it has to be settled before
    // the layout is measured.
    g->squared64 = g->side > 200.0f ? 1 : 0;
    return true;
}

// Turns the opaque engine into its parts, or null if a part is absent, which the setters report as
// VFT_ERR_PARAM. It tests for null only, so the engine must be one that has not been released.
TrackHandle* Parts(VFT_ENGINE engine) {
    TrackHandle* h = reinterpret_cast<TrackHandle*>(engine);
    if (h == nullptr || h->frontal == nullptr || h->context == nullptr || h->state == nullptr) {
        return nullptr;
    }
    return h;
}

int32_t InitialFaceEngine(MMemMgr memory, const TrackGeometry* geometry, VFT_FACERES* result, VFT_ENGINE* out,
                          int32_t orientationMode, int32_t scale, int32_t maxFaces, const TrackTables& tables) {
    // Cleared before any check, so that a failed set-up leaves the caller with a null engine.
    if (out != nullptr) {
        *out = nullptr;
    }
    if (result == nullptr || out == nullptr || geometry == nullptr || maxFaces < 1) {
        return VFT_ERR_PARAM;
    }
    result->count = 0;
    if (maxFaces > kMaxFacesLimit) {
        return VFT_ERR_PARAM;
    }
    // The three allocations are tried together and checked once afterwards, since Undo accepts a
    // null context.
    TrackContext* c = static_cast<TrackContext*>(fpvf_vfAlloc(sizeof(TrackContext), memory));
    __tag_rect* rects = static_cast<__tag_rect*>(MMemAlloc(memory, sizeof(__tag_rect) * static_cast<uint32_t>(maxFaces)));
    TrackState* s = NewTrackState(maxFaces, memory);
    if (c != nullptr) {
        // Must come before the first Undo, which reads the cascade and arena pointers from the
        // context.
        memset(c, 0, sizeof(*c));
    }
    if (c == nullptr || rects == nullptr || s == nullptr) {
        Undo(memory, c, s, rects);
        return VFT_ERR_NOMEM;
    }
    memset(rects, 0, sizeof(__tag_rect) * static_cast<size_t>(maxFaces));
    const int32_t w = geometry->width;
    const int32_t h = geometry->height;
    const FormatInfo* format = FindFormat(geometry->format);
    // The order matters: the pitch test reads the format record and is reached only when the
    // format was found. The product is 64 bits wide.
    if (format == nullptr || !ComputeTrackGeometry(w, h, scale, &c->geo) ||
        geometry->pitch0 < static_cast<int64_t>(w) * format->rowBytesPerPixel) {
        Undo(memory, c, s, rects);
        return VFT_ERR_PARAM;
    }
    c->memory = memory;
    c->format = geometry->format;
    c->mono = geometry->format == 0xA01 ? 1 : 0;
    // The context keeps this pointer and VMFPVF_EnableFaceTracking later writes through it, so the
    // caller's result must outlive the engine.
    c->result = result;
    c->maxFaces = maxFaces;
    c->orientationMode = orientationMode >= 1 && orientationMode <= 9 ? orientationMode : 1;
    fpvf_vfInitImageHeader(&c->input, w, h, kVfDepth8U, format->bits / 8, nullptr);
    // Replaces the step of the header with the caller's real row pitch, which may include padding.
    // The header has no pixels yet.
    c->input.widthStep = geometry->pitch0;
    if (!LoadCascades(memory, tables, c->cascades)) {
        Undo(memory, c, s, rects);
        return VFT_ERR_CASCADE;
    }
    // First pass: it only measures, and leaves the image pointers of the context null until the
    // second pass fills them.
    ArenaWalk measure(nullptr);
    LayOut(c, &measure);
    // The memory manager takes a 32-bit signed capacity.
    if (measure.total() > 0x7fffffff) {
        Undo(memory, c, s, rects);
        return VFT_ERR_NOMEM;
    }
    c->arena = fpvf_vfCreateMemManager(static_cast<int32_t>(measure.total()), memory);
    if (c->arena == nullptr) {
        Undo(memory, c, s, rects);
        return VFT_ERR_NOMEM;
    }
    memset(c->arena->base, 0, static_cast<size_t>(c->arena->capacity));
    InitialItems(c, w, h);
    // Second pass over the same layout, this time from an arena of exactly the measured size.
    ArenaWalk take(c->arena);
    LayOut(c, &take);
    // Everything must live in the arena: a request that fell back to the heap would never be given back.
    if (take.failed() || c->arena->used != measure.total()) {
        Undo(memory, c, s, rects);
        return VFT_ERR_NOMEM;
    }
    for (int32_t p = 0; p < kPoseCount; ++p) {
        // The cascades receive the image pointers themselves, so this has to follow the second
        // layout pass.
        if (fpvf_InitialSparseCascade(c->cascades[p], c->localIntegral, c->squared, c->integral, c->levels,
                                      c->locals) != 0) {
            Undo(memory, c, s, rects);
            return VFT_ERR_CASCADE;
        }
    }
    LUTHidSparseCascade* frontal = c->cascades[kPoseFrontal];
    // The frontal cascade runs without its last stages but keeps at least one:
    // kFrontalStagesDropped + 5 stages become 5. The other poses keep their full count.
    frontal->stageCount = frontal->stageCount > kFrontalStagesDropped + 1 ? frontal->stageCount - kFrontalStagesDropped
                                                                          : 1;
    // The last allocation, so no later step can fail and Undo never has to deal with a handle.
    TrackHandle* handle = static_cast<TrackHandle*>(fpvf_vfAlloc(sizeof(TrackHandle), memory));
    if (handle == nullptr) {
        Undo(memory, c, s, rects);
        return VFT_ERR_NOMEM;
    }
    handle->frontal = frontal;
    handle->context = c;
    handle->state = s;
    // From here the array is reached through the caller's result; the engine handle does not hold
    // it, and release needs its address separately.
    result->rects = rects;
    result->count = 0;
    *out = reinterpret_cast<VFT_ENGINE>(handle);
    return VFT_OK;
}

} // namespace pexlin_track

using namespace pexlin_track;

extern "C" {

int32_t VMFPVF_InitialFaceEngine(MMemMgr manager, const TrackGeometry* geometry, VFT_FACERES* result,
                                 VFT_ENGINE* out, int32_t orientationMode, int32_t scale, int32_t maxFaces) {
    TrackTables tables = {};
    for (int32_t p = 0; p < kPoseCount; ++p) {
        // A missing table is not reported here; null bytes make LoadCascades fail, and set-up
        // returns VFT_ERR_CASCADE.
        tables.table[p].bytes = pexlin_model_find(kTableNames[p], &tables.table[p].size);
    }
    return InitialFaceEngine(manager, geometry, result, out, orientationMode, scale, maxFaces, tables);
}

int32_t VFT_InitialFaceEngine(MMemMgr manager, const __tag_VSVL_OFFSCREEN* frame, VFT_FACERES* result,
                              VFT_ENGINE* out, int32_t orientationMode, int32_t scale, int32_t maxFaces) {
    if (frame == nullptr) {
        if (out != nullptr) {
            *out = nullptr;
        }
        return VFT_ERR_PARAM;
    }
    // Only the layout of the frame is read, not its pixels, so the frame serves as a description
    // of the ones to come.
    const TrackGeometry geometry = {frame->width, frame->height, frame->format, frame->pitch[0]};
    return VMFPVF_InitialFaceEngine(manager, &geometry, result, out, orientationMode, scale, maxFaces);
}

// Releases the engine and the rectangle array independently; either may be null. The manager must
// be the one given at set-up, as it is used for each free. Both caller pointers are cleared, so a
// second call does nothing.
int32_t VMFPVF_UninitialFaceEngine(MMemMgr manager, VFT_ENGINE* engine, __tag_rect** rects) {
    if (engine != nullptr && *engine != nullptr) {
        TrackHandle* h = reinterpret_cast<TrackHandle*>(*engine);
        TrackContext* c = h->context;
        if (c != nullptr) {
            // Arena and cascades go first because their pointers are stored in the context freed
            // below.
            fpvf_vfDestroyMemManager(&c->arena);
            ReleaseCascades(manager, c->cascades);
            void* p = c;
            fpvf_vfFree(&p, manager);
        }
        void* s = h->state;
        fpvf_vfFree(&s, manager);
        void* block = h;
        fpvf_vfFree(&block, manager);
        *engine = nullptr;
    }
    if (rects != nullptr && *rects != nullptr) {
        MMemFree(manager, *rects);
        *rects = nullptr;
    }
    return VFT_OK;
}

int32_t VFT_UninitialFaceEngine(MMemMgr manager, VFT_ENGINE* engine, __tag_rect** rects) {
    return VMFPVF_UninitialFaceEngine(manager, engine, rects);
}

int32_t VMFPVF_SetFaceOutPriority(VFT_ENGINE engine, uint32_t priority) {
    TrackHandle* h = Parts(engine);
    if (h == nullptr) {
        return VFT_ERR_PARAM;
    }
    // Values above 3 fall back to 0 instead of being refused.
    h->context->priority = priority > 3 ? 0 : static_cast<int32_t>(priority);
    return VFT_OK;
}

int32_t VMFPVF_SetTrackingFrameNumber(VFT_ENGINE engine, int32_t n) {
    TrackHandle* h = Parts(engine);
    if (h == nullptr) {
        return VFT_ERR_PARAM;
    }
    // A negative number leaves the old setting in place and still returns VFT_OK.
    if (n >= 0) {
        h->context->trackingFrameNumber = n;
    }
    return VFT_OK;
}

int32_t VMFPVF_TuneRectangleStability(VFT_ENGINE engine, int32_t level) {
    TrackHandle* h = Parts(engine);
    if (h == nullptr) {
        return VFT_ERR_PARAM;
    }
    // Each level takes 51 off the weight of a new measurement, so higher levels move more slowly:
    // 0 gives 1024, 5 gives 769, 10 and above give 514.
    h->state->stability = level < 0 ? 1024 : (level > 10 ? 514 : 1024 - 51 * level);
    return VFT_OK;
}

int32_t VMFPVF_EnableFaceTracking(VFT_ENGINE engine, int32_t on) {
    TrackHandle* h = Parts(engine);
    if (h == nullptr) {
        return VFT_ERR_PARAM;
    }
    TrackContext* c = h->context;
    // Repeating the current value must not reset the cycle state below.
    if (on == c->trackingEnabled) {
        return VFT_OK;
    }
    c->trackingEnabled = on;
    c->contrastCycle = 0;
    c->contrastKind = 0;
    c->wholeTurn = 0;
    c->previousCount = 0;
    c->newFace = 0;
    if (on != 0) {
        // Clears one row step of each buffer, the top row that an integral image needs to be zero.
        memset(c->localIntegral->data, 0, static_cast<size_t>(c->localIntegral->widthStep));
        memset(c->squared->data, 0, static_cast<size_t>(c->squared->widthStep));
        return VFT_OK;
    }
    DropAllTracks(c, h->state);
    // Without this the caller would still see the faces of the last tracked frame.
    if (c->result != nullptr) {
        c->result->count = 0;
    }
    return VFT_OK;
}

int32_t VMFPVF_SetFaceOutNumber(VFT_ENGINE engine, int32_t n) {
    TrackHandle* h = Parts(engine);
    if (h == nullptr) {
        return VFT_ERR_PARAM;
    }
    TrackContext* c = h->context;
    // Zero, negative and too large numbers all select maxFaces. The value caps the count in
    // fpvf_vfExpSmooth.
    c->outputNumber = n <= 0 || n > c->maxFaces ? c->maxFaces : n;
    return VFT_OK;
}

int32_t VMFPVF_SetProcessArea(VFT_ENGINE engine, const __tag_rect* areas) {
    TrackHandle* h = Parts(engine);
    if (h == nullptr) {
        return VFT_ERR_PARAM;
    }
    TrackContext* c = h->context;
    const int32_t w = c->input.width;
    const int32_t ht = c->input.height;
    if (areas == nullptr) {
        c->searchArea = {0, 0, w - 1, ht - 1};
        c->outputArea = c->searchArea;
        return VFT_OK;
    }
    // Both rectangles, search area first and output area second, are checked before either is
    // stored, so a refused call changes nothing.
    for (int32_t i = 0; i < 2; ++i) {
        const __tag_rect& a = areas[i];
        if (a.left < 0 || a.right >= w || a.top < 0 || a.bottom >= ht) {
            return VFT_ERR_PARAM;
        }
    }
    c->searchArea = {areas[0].left, areas[0].top, areas[0].right, areas[0].bottom};
    c->outputArea = {areas[1].left, areas[1].top, areas[1].right, areas[1].bottom};
    return VFT_OK;
}

int32_t VMFPVF_UpdateBufferSignaled(VFT_ENGINE engine) {
    TrackHandle* h = Parts(engine);
    if (h == nullptr) {
        return VFT_ERR_PARAM;
    }
    // Returns the flag itself, which is 1 after set-up, rather than a status code.
    return h->context->imagesComplete;
}

int32_t VFT_SetFaceOutPriority(VFT_ENGINE engine, uint32_t priority) {
    return VMFPVF_SetFaceOutPriority(engine, priority);
}
int32_t VFT_SetTrackingFrameNumber(VFT_ENGINE engine, int32_t n) { return VMFPVF_SetTrackingFrameNumber(engine, n); }
int32_t VFT_TuneRectangleStability(VFT_ENGINE engine, int32_t level) {
    return VMFPVF_TuneRectangleStability(engine, level);
}
int32_t VFT_EnableFaceTracking(VFT_ENGINE engine, int32_t on) { return VMFPVF_EnableFaceTracking(engine, on); }

int32_t VFT_TrackingFaceLevel(VFT_ENGINE engine, int32_t level) {
    TrackHandle* h = Parts(engine);
    if (h == nullptr) {
        return VFT_ERR_PARAM;
    }
    h->context->researchLevel = level;
    return VFT_OK;
}

int32_t VFT_WriteFaceRes(VFT_ENGINE engine, uint32_t on) {
    TrackHandle* h = Parts(engine);
    // Anything but 0 or 1 is refused, unlike the priority setter, which substitutes a default.
    if (h == nullptr || on > 1) {
        return VFT_ERR_PARAM;
    }
    h->context->drawResults = static_cast<int32_t>(on);
    return VFT_OK;
}

// The record is static and constant; the caller must not free it.
const pfvfFT_Version* Velmora_Face_Tracking_GetVersion(void) { return &kVersion; }

} // extern "C"
