// Face reset: the points of every face, its key-point lists, the skin-retouch contexts, the makeup
// engines, the irises and the default settings of the next image.
#include <string.h>

#include "key_point_layout.h"
#include "vnr_context.h"

namespace vnr {

namespace {

// Work image of the outline stages: 800 x 1600 packed 4:2:2 pixels.
constexpr uint32_t kOutlineWorkBytes = 800u * 1600u * 2u;
static_assert(kOutlineWorkBytes == KST_WORK_IMAGE_BYTES, "outline work image");

constexpr int32_t kModeOutline = 0;

// Middle of two coordinates, truncated toward zero.
int32_t Mid(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) + b) / 2); }

// b - a without signed overflow.
int32_t Span(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a)); }

// Fills the lists of a laid-out block from the face's points. A list is filled only when its
// capacity is the selection's size, so nothing is written past the block.
void FillKeyPoints(const OutlinePoints& face, FaceKeyPoints* record) {
    ListSources sources[KP_LIST_COUNT];
    SourcesFor(face.count, *record, sources);
    for (int k = 0; k < KP_LIST_COUNT; ++k) {
        KeyPointList& list = record->lists[k];
        if (sources[k].count == 0 || list.points == nullptr || list.count != sources[k].count) continue;
        for (int32_t j = 0; j < list.count; ++j) {
            const Source s = sources[k].points[j];
            const PexPoint& a = face.points[s.a];
            if (s.b < 0) {
                list.points[j] = a;
            } else {
                const PexPoint& b = face.points[s.b];
                list.points[j] = {Mid(a.x, b.x), Mid(a.y, b.y)};
            }
        }
    }
}

// Capacities of the block for a point mode; null for mode 2 (no points).
const int32_t* LayoutFor(uint32_t flags) {
    switch (flags & VNR_RESET_POINT_MODE_MASK) {
        case VNR_RESET_MODE_NO_POINTS:
            return nullptr;
        case VNR_RESET_MODE_4_POINTS:
            return kLayout4;
        case VNR_RESET_MODE_16_POINTS:
            return kLayout16;
        default:
            return (flags & VNR_RESET_LIP_7_POINTS) != 0 ? kLayout95Lips7x7 : kLayout95Lips4x2;
    }
}

// Allocates a zero-filled block and points the eight lists into it, list 0 at its start.
bool LayOutBlock(MMemMgr manager, const int32_t* caps, FaceKeyPoints* record) {
    int32_t total = 0;
    for (int k = 0; k < KP_LIST_COUNT; ++k) total += caps[k];
    const uint32_t bytes = static_cast<uint32_t>(total) * sizeof(PexPoint);
    PexPoint* block = static_cast<PexPoint*>(vnrJMemAlloc(manager, bytes));
    if (block == nullptr) return false;
    vnrJMemSet(block, 0, bytes);
    PexPoint* next = block;
    for (int k = 0; k < KP_LIST_COUNT; ++k) {
        record->lists[k].points = next;
        record->lists[k].count = caps[k];
        next += caps[k];
    }
    return true;
}

int32_t OrientationOfRoll(int32_t roll) {
    switch (roll) {
        case 0:
            return PX_ORIENT_UP;
        case 90:
            return PX_ORIENT_90;
        case 180:
            return PX_ORIENT_180;
        case 270:
            return PX_ORIENT_270;
        default:
            return 0;
    }
}

// Point-mode override of given outlines (4, 16 or 95 points in the first list).
uint32_t ModeOverride(uint32_t flags, int32_t givenCount) {
    uint32_t mode;
    switch (givenCount) {
        case 4:
            mode = VNR_RESET_MODE_4_POINTS;
            break;
        case 16:
            mode = VNR_RESET_MODE_16_POINTS;
            break;
        case OUTLINE_POINT_COUNT:
            mode = kModeOutline;
            break;
        default:
            return flags;
    }
    return (flags & ~VNR_RESET_POINT_MODE_MASK) | mode;
}

// Given outlines are taken only when every face's list holds the first list's count, that count
// is one of 4, 16 and 95, and its points are there.
bool GivenOutlinesFit(const KeyPointList* outlines, int32_t faceCount) {
    const int32_t n = outlines[0].count;
    if (n != 4 && n != 16 && n != OUTLINE_POINT_COUNT) return false;
    for (int32_t j = 0; j < faceCount; ++j) {
        if (outlines[j].count != n || outlines[j].points == nullptr) return false;
    }
    return true;
}

void AutoTune(OutlinePoints* face) {
    const int32_t res = VTS_AutoTuneOutlinePts(nullptr, face->points, face->count);
    if (res != 0) PrintError("VTS_AutoTuneOutlinePts", res);
}

void MarkNoValidPoints(VnrContext* ctx, int32_t face) { ctx->faceFlags |= 4u << (4 * face); }

bool HasNoValidPoints(const VnrContext* ctx, int32_t face) { return ((ctx->faceFlags >> (4 * face)) & 4u) != 0; }

// The five outline stages in the order they run.
enum OutlineStage { kStageGlobal, kStageEye, kStageLeftEye, kStageRightEye, kStageMouth, kStageCount };

struct OutlineStageFns {
    KST_HANDLE (*create)(MMemMgr, const KST_MODEL_DATA*);
    void (*release)(KST_HANDLE*, MMemMgr);
};

constexpr OutlineStageFns kOutlineStages[kStageCount] = {
    {kst_create_global, kst_release_global},   {kst_create_eye, kst_release_eye},
    {kst_create_lefteye, kst_release_lefteye}, {kst_create_righteye, kst_release_righteye},
    {kst_create_mouth, kst_release_mouth}};

struct OutlineWork {
    MMemMgr manager;
    KST_IMAGE image;
    KST_RECT box;
    KST_ROTATION rotation;
    KST_CROP crop;
    KST_POINT* points;
};

int32_t SearchStage(int stage, KST_HANDLE handle, OutlineWork& w) {
    const KST_RECT& b = w.box;
    switch (stage) {
        case kStageGlobal:
            // Reserved 1, mode 1: the shape starts from the face's feature points.
            return kst_search_global(handle, w.manager, &w.image, b.x, b.y, b.w, b.h, w.points, nullptr, 1, 1);
        case kStageEye:
            return kst_search_eye(handle, w.manager, &w.image, b.x, b.y, b.w, b.h, w.points, nullptr, 1, 1);
        case kStageLeftEye:
            return kst_search_lefteye(handle, w.manager, &w.image, b.x, b.y, b.w, b.h, w.points, nullptr, 1, 1);
        case kStageRightEye:
            return kst_search_righteye(handle, w.manager, &w.image, b.x, b.y, b.w, b.h, w.points, nullptr, 1, 1);
        default:
            // Also maps all points back to image pixels.
            return kst_search_mouth(handle, w.manager, &w.image, b.x, b.y, b.w, b.h, w.points, nullptr, 1, 1,
                                    &w.rotation, &w.crop);
    }
}

// The 95-point outline of one face through the five outline stages.
int32_t ComputeOutline(VnrContext* ctx, int32_t face) {
    OutlineWork w;
    memset(&w, 0, sizeof(w));
    w.manager = ctx->manager;
    w.points = ctx->outlines[face].points;
    uint8_t* buffer = static_cast<uint8_t*>(vnrJMemAlloc(w.manager, kOutlineWorkBytes));
    if (buffer == nullptr) return VNR_ERR_NO_MEMORY;
    w.image.data = buffer;

    const __tag_rect& r = ctx->rects[face];
    int32_t res = KST_RotResize(w.manager, &ctx->image, &w.image, kOutlineWorkBytes, ctx->orientations[face], r.left,
                                r.top, Span(r.left, r.right), Span(r.top, r.bottom), &w.box, &w.rotation, &w.crop);
    // The stages read the whole look-up-table block: a shorter one is no model.
    if (res == 0 && (ctx->init.outlineModel == nullptr ||
                     ctx->init.outlineModelLength < static_cast<int32_t>(KST_MODEL_DATA_SIZE))) {
        res = VNR_ERR_NO_OUTLINE_MODEL;
    }
    for (int stage = 0; stage < kStageCount && res == 0; ++stage) {
        KST_HANDLE handle = kOutlineStages[stage].create(w.manager, ctx->init.outlineModel);
        res = handle == nullptr ? VNR_ERR_NO_MEMORY : SearchStage(stage, handle, w);
        kOutlineStages[stage].release(&handle, w.manager);
    }
    vnrJMemFree(w.manager, buffer);
    return res;
}

// 4 (mode 1) or 16 (mode 8) feature points of one face, searched in the box r.
int32_t FeaturePointsIn(VnrContext* ctx, int32_t face, int32_t mode, const __tag_rect& r) {
    VMJB_IMAGE image;
    memset(&image, 0, sizeof(image));
    image.width = ctx->image.width;
    image.height = ctx->image.height;
    image.format = ctx->image.format;
    image.pitch = ctx->image.pitch[0];
    image.data = ctx->image.plane[0];
    VMJB_FACEINPUT request;
    memset(&request, 0, sizeof(request));
    request.left = r.left;
    request.top = r.top;
    request.right = r.right;
    request.bottom = r.bottom;
    request.orientation = ctx->orientations[face];
    request.points = ctx->outlines[face].points;
    request.mode = mode;
    return VMJB_FeatureDetect(ctx->manager, &image, &request, nullptr, nullptr);
}

// Eyes and mouth corners of a 4-point (eye centres, mouth corners) or 16-point set (outer eye
// corners 0 and 7, mouth corners 8 and 10).
struct FaceCross {
    PexPoint eye0, eye1, mouth0, mouth1;
};

FaceCross CrossOf(const PexPoint* p, int32_t count) {
    if (count == 16) return {p[0], p[7], p[8], p[10]};
    return {p[0], p[1], p[2], p[3]};
}

// True when the points can be a face's in a box of side `side`, at any of the four turns: the
// eyes apart by 0.4 to 0.95 of the box, the mouth below the middle of the eyes (at a right angle
// to the eye line, within 30 degrees) by 0.55 to 1.3 eye distances, and 0.3 to 1.2 eye distances
// wide. A search that lost an eye or the mouth (a box that trails a moving face cuts them off)
// gives points that fail this.
bool PlausiblePoints(const PexPoint* p, int32_t count, int32_t side) {
    if (count != 4 && count != 16) return true;
    const FaceCross c = CrossOf(p, count);
    const double ex = static_cast<double>(c.eye1.x) - c.eye0.x, ey = static_cast<double>(c.eye1.y) - c.eye0.y;
    const double mx = static_cast<double>(c.mouth1.x) - c.mouth0.x, my = static_cast<double>(c.mouth1.y) - c.mouth0.y;
    const double hx = (static_cast<double>(c.mouth0.x) + c.mouth1.x - c.eye0.x - c.eye1.x) / 2;
    const double hy = (static_cast<double>(c.mouth0.y) + c.mouth1.y - c.eye0.y - c.eye1.y) / 2;
    const double eyes2 = ex * ex + ey * ey, mouth2 = mx * mx + my * my, drop2 = hx * hx + hy * hy;
    const double s2 = static_cast<double>(side) * side;
    if (eyes2 < 0.16 * s2 || eyes2 > 0.9025 * s2) return false;
    if (mouth2 < 0.09 * eyes2 || mouth2 > 1.44 * eyes2) return false;
    if (drop2 < 0.3025 * eyes2 || drop2 > 1.69 * eyes2) return false;
    const double dot = ex * hx + ey * hy;
    return dot * dot <= 0.25 * eyes2 * drop2;  // |cos| <= sin 30 degrees
}

// The box moved by (dx, dy), grown by g on every side and kept inside the image; false when it
// does not fit.
bool MovedBox(const __tag_rect& r, int32_t dx, int32_t dy, int32_t g, int32_t width, int32_t height,
              __tag_rect* out) {
    const int64_t w = static_cast<int64_t>(r.right) - r.left + 2 * g, h = static_cast<int64_t>(r.bottom) - r.top + 2 * g;
    if (w <= 0 || h <= 0 || w >= width || h >= height) return false;
    int64_t left = static_cast<int64_t>(r.left) + dx - g, top = static_cast<int64_t>(r.top) + dy - g;
    left = left < 0 ? 0 : (left + w >= width ? width - 1 - w : left);
    top = top < 0 ? 0 : (top + h >= height ? height - 1 - h : top);
    *out = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(left + w),
            static_cast<int32_t>(top + h)};
    return true;
}

// True when the eyes of b lie as those of a do, to within a fifth of their distance and about 10
// degrees of turn: a face seen in two frames in a row.
bool LikeLastPoints(const PexPoint* a, const PexPoint* b, int32_t count) {
    const FaceCross p = CrossOf(a, count), c = CrossOf(b, count);
    const double ax = static_cast<double>(p.eye1.x) - p.eye0.x, ay = static_cast<double>(p.eye1.y) - p.eye0.y;
    const double bx = static_cast<double>(c.eye1.x) - c.eye0.x, by = static_cast<double>(c.eye1.y) - c.eye0.y;
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by;
    if (b2 < 0.64 * a2 || b2 > 1.44 * a2) return false;
    const double cross = ax * by - ay * bx, dot = ax * bx + ay * by;
    return dot > 0 && cross * cross <= 0.03 * a2 * b2;  // |sin| <= 0.17
}

// 4 (mode 1) or 16 (mode 8) feature points of one face. The tracker's box of a moving face trails
// the face (its centre is smoothed over the last frames) and may shrink below it, and the search
// in it then loses the eye or the mouth corner past the box's edge. So for a face whose box moved
// since the last image (`previous`, or null) the points are searched first in the box moved on by
// its last move, then as given, in the moved box an eighth and a quarter larger on each side, and
// in the given box moved a quarter of its side right, left, down and up. The first set that can be
// a face's and whose eyes lie as those of the last image's points (`last`, or null) is kept;
// failing that, the first that can be a face's. A moving face with none fails as one where no face
// was found, rather than being reshaped about points that are not its own.
int32_t ComputeFeaturePoints(VnrContext* ctx, int32_t face, int32_t mode, const __tag_rect* previous,
                             const PexPoint* last) {
    const __tag_rect& r = ctx->rects[face];
    const int32_t count = mode == 1 ? 4 : 16;
    const int32_t side = Span(r.left, r.right);
    const int32_t q = side / 4, qy = Span(r.top, r.bottom) / 4;
    int32_t mx = 0, my = 0;
    // A box whose right edge is not right of its left one gives no moved boxes.
    if (previous != nullptr && side > 0) {
        const int64_t x = (static_cast<int64_t>(r.left) + r.right - previous->left - previous->right) / 2;
        const int64_t y = (static_cast<int64_t>(r.top) + r.bottom - previous->top - previous->bottom) / 2;
        if (x > -side && x < side && y > -side && y < side) {
            mx = static_cast<int32_t>(x);
            my = static_cast<int32_t>(y);
        }
    }
    // A face that is new or kept its place gets the points of its box, whatever they are.
    if (mx == 0 && my == 0) return FeaturePointsIn(ctx, face, mode, r);
    // {dx, dy, grow}
    const int32_t boxes[8][3] = {{mx, my, 0}, {0, 0, 0},  {mx, my, side / 8}, {mx, my, side / 4},
                                 {q, 0, 0},   {-q, 0, 0}, {0, qy, 0},         {0, -qy, 0}};
    PexPoint* points = ctx->outlines[face].points;
    PexPoint fallback[16];
    bool haveFallback = false;
    int32_t res = VMJB_ERR_NO_FACE;
    for (int32_t k = 0; k < 8; ++k) {
        __tag_rect box;
        if (!MovedBox(r, boxes[k][0], boxes[k][1], boxes[k][2], ctx->image.width, ctx->image.height, &box)) continue;
        res = FeaturePointsIn(ctx, face, mode, box);
        if (res == VMJB_ERR_NOMEM || res == VMJB_ERR_CANCELLED) return res;
        if (res != 0 || !PlausiblePoints(points, count, Span(box.left, box.right))) continue;
        if (last != nullptr && !LikeLastPoints(last, points, count)) {
            if (!haveFallback) memcpy(fallback, points, sizeof(PexPoint) * static_cast<size_t>(count));
            haveFallback = true;
            continue;
        }
        if (box.left != r.left || box.top != r.top || box.right != r.right || box.bottom != r.bottom) {
            JPrintf("Face(%d) Points found in the box (%d,%d,%d,%d)\n", face, box.left, box.top, box.right, box.bottom);
        }
        return 0;
    }
    if (haveFallback) {
        memcpy(points, fallback, sizeof(PexPoint) * static_cast<size_t>(count));
        return 0;
    }
    return res == 0 ? VMJB_ERR_NO_FACE : res;
}

void SetDefaultSettings(FaceParam* s) {
    memset(s, 0, sizeof(*s));
    s->deblemishStatus = VNR_UNSUPPORTED_ALL;
    s->teethWhiteStatus = VNR_UNSUPPORTED_ALL;
    s->teethWhiteLevel = 50;
    s->skinSoftenStatus = VNR_UNSUPPORTED_ALL;
    s->skinSoftenLevel = 50;
    s->skinBrightStatus = VNR_UNSUPPORTED_ALL;
    s->skinBrightLevel = 30;
    s->eyeColorStatus = VNR_UNSUPPORTED_ALL;
    s->eyeColorLevel = 50;
    s->eyeColor = 0x808080;
    s->eyeColorTemplate = nullptr;
    s->blushStatus = VNR_UNSUPPORTED_ALL;
    for (int32_t& level : s->blushLevels) level = 50;
    s->blushLevelCount = 1;
    s->blushColors[0] = 0xFE3B5D;
    s->blushColorCount = 1;
    s->blushTemplate = nullptr;
    s->eyeEnlargeStatus = VNR_UNSUPPORTED_ALL;
    s->eyeEnlargeLevel = 50;
    s->slenderFaceStatus = VNR_UNSUPPORTED_ALL;
    s->slenderFaceLevel = 30;
}

void DisableFeaturesOf(FaceParam* s, int32_t face) {
    uint32_t* words[] = {&s->deblemishStatus,  &s->teethWhiteStatus, &s->skinSoftenStatus, &s->skinBrightStatus,
                         &s->eyeColorStatus,   &s->blushStatus,      &s->eyeEnlargeStatus, &s->slenderFaceStatus};
    for (uint32_t* w : words) *w = WithStatus(*w, face, VNR_STATUS_DISABLED);
}

// Point set of a face for the skin retouch and the makeup engine.
VQL_POINTSET PointSetOf(VnrContext* ctx, int32_t face) {
    VQL_POINTSET set;
    memset(&set, 0, sizeof(set));
    set.points = &ctx->outlines[face].points[0].x;
    set.count = ctx->outlines[face].count;
    return set;
}

void ResetSkinContexts(VnrContext* ctx, const VQL_IMAGE& skinImage) {
    const uint32_t skinFlags = (ctx->resetFlags & (VNR_RESET_SKIN_VIDEO | VNR_RESET_SKIN_REGION_MASK)) |
                               ((ctx->resetFlags & VNR_RESET_SHARED_SKIN) != 0 ? 0x10u : 0u);
    if (skinFlags != ctx->skinFlags) {
        ctx->skinFlags = skinFlags;
        for (VQL_CONTEXT*& skin : ctx->skinContexts) {
            if (skin != nullptr) VQL_UnInit(skin);
            skin = nullptr;
        }
    }

    VQL_POINTSET sets[VNR_MAX_FACES];
    if ((ctx->resetFlags & VNR_RESET_SHARED_SKIN) != 0) {
        const int32_t t0 = JGetCurrentTime();
        if (ctx->skinContexts[0] == nullptr) {
            const int32_t res = VQL_Init(ctx->manager, static_cast<int32_t>(skinFlags), &ctx->skinContexts[0]);
            if (res != 0) PrintError("VQL_Init", res);
        }
        for (int32_t j = 0; j < ctx->faceCount; ++j) sets[j] = PointSetOf(ctx, j);
        VQL_FACEINFO info;
        memset(&info, 0, sizeof(info));
        info.rects = ctx->rects;
        info.angles = ctx->rolls;
        info.pointSets = sets;
        info.count = ctx->faceCount;
        const int32_t res = VQL_ResetFacesInImage(ctx->skinContexts[0], &skinImage, &info);
        if (res != 0) PrintError("VQL_SetInputImage", res);
        JPrintf("Face(all) VQL_ResetFacesInImage OK! time=%dms\n", ElapsedMs(t0));
        return;
    }

    // The contexts of the faces share the image's reduction, made once per image (by its fast path).
    if (ctx->skinFrame == nullptr && ctx->faceCount > 0) {
        const int32_t res = VQL_FrameCreate(ctx->manager, &ctx->skinFrame);
        if (res != 0) PrintError("VQL_FrameCreate", res);
    }
    VQL_FrameRenew(ctx->skinFrame);
    for (int32_t j = 0; j < ctx->faceCount; ++j) {
        const int32_t t0 = JGetCurrentTime();
        if (ctx->skinContexts[j] == nullptr) {
            const int32_t res = VQL_Init(ctx->manager, static_cast<int32_t>(skinFlags), &ctx->skinContexts[j]);
            if (res != 0) PrintError("VQL_Init", res);
        }
        if (ctx->skinContexts[j] != nullptr) VQL_SetFrame(ctx->skinContexts[j], ctx->skinFrame);
        sets[j] = PointSetOf(ctx, j);
        VQL_FACEINFO info;
        memset(&info, 0, sizeof(info));
        info.rects = &ctx->rects[j];
        info.angles = &ctx->rolls[j];
        info.pointSets = &sets[j];
        info.count = 1;
        const int32_t res = VQL_ResetFacesInImage(ctx->skinContexts[j], &skinImage, &info);
        if (res != 0) PrintError("VQL_SetInputImage", res);
        JPrintf("Face(%d) VQL_ResetFacesInImage OK! time=%dms\n", j, ElapsedMs(t0));
    }
}

void ResetMakeupEngines(VnrContext* ctx, const __tag_VSVL_OFFSCREEN& makeupImage) {
    for (int32_t j = 0; j < ctx->faceCount; ++j) {
        const int32_t t0 = JGetCurrentTime();
        if (ctx->makeupEngines[j] == nullptr) {
            const int32_t res = VTS_InitialEngine(ctx->manager, &ctx->makeupEngines[j]);
            if (res != 0) PrintError("VTS_InitialEngine", res);
        }
        VTS_CONTEXT engine = ctx->makeupEngines[j];
        int32_t res = VTS_SetInputImage(engine, &makeupImage);
        if (res != 0) PrintError("VTS_SetInputImage", res);
        if (ctx->init.makeupModel != nullptr) {
            res = VTS_SetModelData(engine, ctx->init.makeupModel, ctx->init.makeupModelLength);
            if (res != 0) PrintError("VTS_SetModelData", res);
        }
        OutlinePoints& face = ctx->outlines[j];
        res = VTS_SetInputKestrin(engine, face.points, face.count);
        if (res != 0) PrintError("VTS_SetInputKestrin", res);

        const FaceKeyPoints& record = ctx->keyPoints.records[j];
        const VTS_CURVE outer = {record.lists[KP_OUTER_LIP].points, record.lists[KP_OUTER_LIP].count};
        const VTS_CURVE inner = {record.lists[KP_INNER_LIP].points, record.lists[KP_INNER_LIP].count};
        int32_t lipType = 0;
        if (outer.count == 7) {
            lipType = 3;
        } else if (inner.count == 2) {
            lipType = 2;
        }
        if (lipType != 0) {
            res = VTS_SetLipKeyPts(engine, &outer, &inner, lipType);
            if (res != 0) PrintError("VTS_SetLipKeyPts", res);
            JPrintf("Face(%d) VTS_SetLipKeyPts OK! time=%dms\n", j, ElapsedMs(t0));
        }
    }
}

void DetectIrises(VnrContext* ctx) {
    for (int32_t j = 0; j < ctx->faceCount; ++j) DetectIris(ctx, j, true);
}

// Points of every face (step 9); the status of the last face whose points were computed.
int32_t ComputeFacePoints(VnrContext* ctx, const KeyPointList* given, bool facesChanged, const __tag_rect* previous) {
    const uint32_t mode = ctx->resetFlags & VNR_RESET_POINT_MODE_MASK;
    int32_t result = VNR_OK;
    for (int32_t j = 0; j < ctx->faceCount; ++j) {
        OutlinePoints& face = ctx->outlines[j];
        if (given != nullptr) {
            memcpy(face.points, given[j].points, static_cast<size_t>(given[j].count) * sizeof(PexPoint));
            face.count = given[j].count;
            AutoTune(&face);
            continue;
        }
        if (mode == VNR_RESET_MODE_NO_POINTS) {
            face.count = 0;
            AutoTune(&face);
            continue;
        }
        if (ctx->orientations[j] == 0) {
            JPrintf("Face(%d) Outline error! Unsupported Roll!\n", j);
            MarkNoValidPoints(ctx, j);
            // Points of an earlier image do not belong to this face.
            face.count = 0;
            continue;
        }
        const int32_t target = mode == VNR_RESET_MODE_4_POINTS    ? 4
                               : mode == VNR_RESET_MODE_16_POINTS ? 16
                                                                  : OUTLINE_POINT_COUNT;
        const int32_t t0 = JGetCurrentTime();
        if (!facesChanged && face.count == target) {
            JPrintf("Face(%d) Outline detect skip and the Outline is OK! time=%dms\n", j, ElapsedMs(t0));
            JPrintf("----Outline Pts=%d\n", face.count);
            continue;
        }
        // The face's points in the last image, when it had them.
        PexPoint last[16];
        const bool hadPoints = previous != nullptr && face.count == target && target <= 16;
        if (hadPoints) memcpy(last, face.points, sizeof(PexPoint) * static_cast<size_t>(target));
        face.count = target;
        int32_t res;
        if (target == OUTLINE_POINT_COUNT) {
            res = ComputeOutline(ctx, j);
        } else {
            res = ComputeFeaturePoints(ctx, j, target == 4 ? 1 : 8, previous != nullptr ? &previous[j] : nullptr,
                                       hadPoints ? last : nullptr);
        }
        result = res;
        if (res != 0) {
            JPrintf("Face(%d) Outline Error! res=%d, time=%dms\n", j, res, ElapsedMs(t0));
            MarkNoValidPoints(ctx, j);
            // Partly written points are no face's points.
            face.count = 0;
        } else {
            JPrintf("Face(%d) Outline OK! time=%dms\n", j, ElapsedMs(t0));
            JPrintf("----Outline Pts=%d\n", face.count);
            AutoTune(&face);
        }
    }
    return result;
}

}  // namespace

}  // namespace vnr

extern "C" int32_t VNR_ResetFaceInImage(VnrContext* ctx, const __tag_VSVL_OFFSCREEN* image,
                                        const VnrFaceList* faces, const KeyPointList* outlines,
                                        FaceParam* settingsOut, KeyPointInfo* keyPointsOut, uint32_t flags) {
    using namespace vnr;
    JPrintf("\n=============VNR_ResetFaceInImage============\n");
    if (faces != nullptr) JPrintf("Input Face Number=%d\n", faces->count);
    if (image != nullptr) {
        JPrintf("Input image format=%0x, width=%d, height=%d\n", image->format, image->width, image->height);
    }
    if (ctx == nullptr || image == nullptr || faces == nullptr || image->width <= 0 || image->height <= 0) {
        return VNR_ERR_INVALID_ARG;
    }
    switch (image->format) {
        case PX_FMT_YUYV:
        case PX_FMT_YVYU_SWAP:
        case PX_FMT_I420:
        case PX_FMT_I422V:
        case PX_FMT_I444:
        case PX_FMT_NV12:
        case PX_FMT_NV21:
        case PX_FMT_NV16:
            break;
        default:
            return VNR_ERR_UNSUPPORTED_FORMAT;
    }
    if (ctx->keyPoints.records == nullptr || ctx->keyPoints.irises == nullptr) return VNR_ERR_NO_MEMORY;

    const int32_t count = faces->count < 0 ? 0 : (faces->count > VNR_MAX_FACES ? VNR_MAX_FACES : faces->count);
    const KeyPointList* given = nullptr;
    if (outlines != nullptr && count > 0 && outlines[0].count != 0) {
        if (!GivenOutlinesFit(outlines, count)) return VNR_ERR_INVALID_ARG;
        given = outlines;
        flags = ModeOverride(flags, outlines[0].count);
    }

    // Points found in an image of another size or format are no points of this image's faces.
    const bool newGeometry = !SameGeometry(*image, ctx->image);
    ctx->image = *image;
    VQL_IMAGE skinImage;
    __tag_VSVL_OFFSCREEN makeupImage;
    _ToSkinImage(&skinImage, image);
    _TransToMakeupImgFmt(&makeupImage, image);

    vnrJMemFree(ctx->manager, ctx->skinMask.data);
    memset(&ctx->skinMask, 0, sizeof(ctx->skinMask));

    int32_t result = VNR_OK;
    const int32_t* layout = LayoutFor(flags);
    for (int32_t f = 0; f < VNR_MAX_FACES && result == VNR_OK; ++f) {
        FaceKeyPoints* record = &ctx->keyPoints.records[f];
        ReleaseFaceKeyPoints(ctx->manager, record);
        if (layout != nullptr && !LayOutBlock(ctx->manager, layout, record)) result = VNR_ERR_NO_MEMORY;
    }

    if (result == VNR_OK) {
        ctx->resetFlags = flags;

        bool changed = count != ctx->faceCount || newGeometry;
        // The boxes of the last image, for the faces of an image with as many faces.
        __tag_rect previous[VNR_MAX_FACES];
        const bool samePeople = !changed && ctx->faceCount > 0;
        memcpy(previous, ctx->rects, sizeof(previous));
        ctx->faceCount = count;
        for (int32_t j = 0; j < count; ++j) {
            const __tag_rect& r = faces->rect[j];
            const __tag_rect& old = ctx->rects[j];
            if (r.left != old.left || r.top != old.top || r.right != old.right || r.bottom != old.bottom ||
                faces->roll[j] != ctx->rolls[j]) {
                changed = true;
            }
            ctx->rects[j] = r;
            ctx->rolls[j] = faces->roll[j];
            JPrintf("----Face(%d):FaceRect=(%d,%d,%d,%d)\n", j, r.left, r.top, r.right, r.bottom);
            JPrintf("----Face(%d):FaceRoll=%d\n", j, faces->roll[j]);
            ctx->orientations[j] = OrientationOfRoll(faces->roll[j]);
        }

        SetDefaultSettings(&ctx->settings);
        ctx->faceFlags = 0;

        result = ComputeFacePoints(ctx, given, changed, samePeople ? previous : nullptr);

        for (int32_t j = 0; j < count; ++j) {
            FaceKeyPoints* record = &ctx->keyPoints.records[j];
            if (HasNoValidPoints(ctx, j)) {
                ReleaseFaceKeyPoints(ctx->manager, record);
            } else if (ctx->outlines[j].count != 0) {
                FillKeyPoints(ctx->outlines[j], record);
            }
        }

        if (count > 0 || (ctx->resetFlags & VNR_RESET_SHARED_SKIN) != 0) ResetSkinContexts(ctx, skinImage);
        if (count > 0) {
            ResetMakeupEngines(ctx, makeupImage);
            DetectIrises(ctx);
            for (int32_t j = 0; j < count; ++j) {
                DisableFeaturesOf(&ctx->settings, j);
                _RestrictFaceFeatures(ctx->outlines, ctx->faceFlags, &ctx->settings, j);
                JPrintf("Default Parameter Face(%d) OK!\n", j);
            }
        }
        ctx->keyPoints.startFace = 0;
        ctx->keyPoints.faceCount = ctx->faceCount;
    }

    if (settingsOut != nullptr) *settingsOut = ctx->settings;
    if (keyPointsOut != nullptr) {
        keyPointsOut->records = ctx->keyPoints.records;
        keyPointsOut->irises = ctx->keyPoints.irises;
        keyPointsOut->faceCount = ctx->keyPoints.faceCount;
    }
    if (result != VNR_OK) PrintError("VNR_ResetFaceInImage", result);
    return result;
}
