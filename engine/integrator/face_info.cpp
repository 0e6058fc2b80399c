// Face info update between the reset and the effect chain, and the translations of key points and
// image descriptors for the components.
#include <string.h>

#include "key_point_layout.h"
#include "vnr_context.h"

namespace vnr {

namespace {

bool CountsAre(const FaceKeyPoints* lists, const int32_t (&counts)[KP_LIST_COUNT]) {
    for (int k = 0; k < KP_LIST_COUNT; ++k) {
        if (lists->lists[k].count != counts[k]) return false;
    }
    return true;
}

// Writes every list back to the points it was taken from (a middle point to both of its
// points); only lists holding exactly their selection's points are written.
void PlaceKeyPoints(const FaceKeyPoints* lists, int32_t pointCount, OutlinePoints* out) {
    ListSources sources[KP_LIST_COUNT];
    SourcesFor(pointCount, *lists, sources);
    for (int k = 0; k < KP_LIST_COUNT; ++k) {
        const KeyPointList& list = lists->lists[k];
        if (sources[k].count == 0 || list.count != sources[k].count) continue;
        for (int32_t j = 0; j < list.count; ++j) {
            const Source place = sources[k].points[j];
            out->points[place.a] = list.points[j];
            if (place.b >= 0) out->points[place.b] = list.points[j];
        }
    }
}

// The first two points of a record, in list order (lists of one block follow each other, so for a
// record of one block these are its first two points).
bool FirstTwoPoints(const FaceKeyPoints* lists, PexPoint* a, PexPoint* b) {
    PexPoint found[2];
    int n = 0;
    for (int k = 0; k < KP_LIST_COUNT && n < 2; ++k) {
        for (int32_t j = 0; j < lists->lists[k].count && n < 2; ++j) found[n++] = lists->lists[k].points[j];
    }
    if (n < 2) return false;
    *a = found[0];
    *b = found[1];
    return true;
}

// A face whose first two points coincide, or that has fewer than two, holds no points.
bool HoldsNoPoints(const FaceKeyPoints* lists) {
    PexPoint a, b;
    if (!FirstTwoPoints(lists, &a, &b)) return true;
    return a.x == b.x && a.y == b.y;
}

// Resets the skin context shared by all faces with every face of the image and its points.
void ResetSharedSkinContext(VnrContext* ctx, const VQL_IMAGE& skinImage) {
    VQL_POINTSET sets[VNR_MAX_FACES];
    for (int32_t j = 0; j < ctx->faceCount; ++j) {
        sets[j] = {reinterpret_cast<int32_t*>(ctx->outlines[j].points), ctx->outlines[j].count};
    }
    VQL_FACEINFO faceInfo = {ctx->rects, ctx->rolls, sets, ctx->faceCount, 0};
    const int32_t res = VQL_ResetFacesInImage(ctx->skinContexts[0], &skinImage, &faceInfo);
    if (res != 0) PrintError("VQL_SetInputImage", res);
}

}  // namespace

bool KeyPointsValid(const FaceKeyPoints* lists) {
    if (lists == nullptr) return false;
    for (int k = 0; k < KP_LIST_COUNT; ++k) {
        if (lists->lists[k].points == nullptr && lists->lists[k].count > 0) return false;
    }
    return true;
}

void _UpdateKeyPoints(const FaceKeyPoints* lists, OutlinePoints* points) {
    if (points == nullptr || !KeyPointsValid(lists)) return;

    static const int32_t kNone[KP_LIST_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0};

    int32_t count = OUTLINE_POINT_COUNT;
    if (CountsAre(lists, kLayout16)) {
        count = 16;
    } else if (CountsAre(lists, kLayout4)) {
        count = 4;
    } else if (CountsAre(lists, kNone)) {
        count = 0;
    }
    points->count = count;
    PlaceKeyPoints(lists, count, points);
}

__tag_VSVL_OFFSCREEN* _TransToMakeupImgFmt(__tag_VSVL_OFFSCREEN* out, const __tag_VSVL_OFFSCREEN* image) {
    if (out == nullptr || image == nullptr) return out;
    *out = *image;
    switch (image->format) {
    case 0x501: out->format = 0x23; break;
    case 0x506: out->format = 0x123; break;
    case 0x601: out->format = 0x423; break;
    case 0x603: out->format = 0x523; break;
    case 0x604: out->format = 0xB23; break;
    case 0x801: out->format = 0x223; break;
    case 0x802: out->format = 0x323; break;
    case 0x803: out->format = 0xA23; break;
    default: break;
    }
    return out;
}

VQL_IMAGE* _ToSkinImage(VQL_IMAGE* out, const __tag_VSVL_OFFSCREEN* image) {
    if (out == nullptr) return out;
    memset(out, 0, sizeof(*out));
    if (image == nullptr) return out;
    out->width = image->width;
    out->height = image->height;
    int32_t code = 0;
    bool planar = true;
    switch (image->format) {
    case 0x501: code = 2; planar = false; break;
    case 0x506: code = 1; planar = false; break;
    case 0x601: code = 5; break;
    case 0x603: code = 6; break;
    case 0x604: code = 10; break;
    case 0x801: code = 3; break;
    case 0x802: code = 4; break;
    case 0x803: code = 9; break;
    default: return out;
    }
    out->format = code;
    if (planar) {
        for (int p = 0; p < 4; ++p) {
            out->pitch[p] = image->pitch[p];
            out->plane[p] = image->plane[p];
        }
    } else {
        out->pitch[0] = image->pitch[0];
        out->data = image->plane[0];
    }
    return out;
}

}  // namespace vnr

using namespace vnr;

extern "C" int32_t VNR_UpdateFaceInfo(VnrContext* ctx, const __tag_VSVL_OFFSCREEN* image, const VnrFaceList* faces,
                                      const KeyPointInfo* keyPoints, const FaceParam* newSettings,
                                      FaceParam* settingsOut, KeyPointInfo* keyPointsOut) {
    JPrintf("\n=============VNR_UpdateFaceInfo============\n");
    if (ctx == nullptr) return VNR_OK;

    if (faces != nullptr) {
        if (faces->count != ctx->faceCount) {
            JPrintf("The face number is not equal to the number in VNR_ResetFaceInImage\n");
        } else if (memcmp(&faces->rect[0], &ctx->rects[0], sizeof(__tag_rect)) != 0) {
            JPrintf("Don't support for face zoom or tuned\n");
        }
    }

    if (keyPoints != nullptr) {
        if (keyPoints->records == nullptr) return VNR_ERR_NO_KEY_POINTS;
        const int32_t start = keyPoints->startFace;
        const int32_t count = keyPoints->faceCount;
        if (start < 0 || count < 0 || static_cast<int64_t>(start) + count > ctx->faceCount) {
            return VNR_ERR_FACE_RANGE;
        }
        const int32_t end = start + count;
        for (int32_t i = start; i < end; ++i) {
            if (!KeyPointsValid(&keyPoints->records[i])) return VNR_ERR_NO_KEY_POINTS;
        }
        // The faces of the reset belong to an image of its size and format. Another image of that
        // size (a later frame) is the one the makeup engines detect the irises in, rather than the
        // reset's, which the caller may have let go.
        if (image != nullptr && end > start) {
            if (!SameGeometry(*image, ctx->image)) return VNR_ERR_SIZE_MISMATCH;
            if (!SameImage(*image, ctx->image)) {
                __tag_VSVL_OFFSCREEN makeupImage;
                _TransToMakeupImgFmt(&makeupImage, image);
                for (int32_t i = start; i < end; ++i) {
                    const int32_t res = VTS_SetInputImage(ctx->makeupEngines[i], &makeupImage);
                    if (res != 0) PrintError("VTS_SetInputImage", res);
                }
            }
        }
        const bool sharedSkin = (ctx->resetFlags & VNR_RESET_SHARED_SKIN) != 0;
        bool sharedSkinStale = false;

        for (int32_t i = start; i < end; ++i) {
            const FaceKeyPoints* record = &keyPoints->records[i];
            OutlinePoints* points = &ctx->outlines[i];
            if (HoldsNoPoints(record)) {
                _RestrictFaceFeatures(ctx->outlines, ctx->faceFlags, &ctx->settings, i);
                points->count = 0;
                continue;
            }
            _UpdateKeyPoints(record, points);
            if (image == nullptr) continue;

            VQL_IMAGE skinImage;
            _ToSkinImage(&skinImage, image);
            if (sharedSkin) {
                // The shared context is reset once, after the loop, with every face.
                sharedSkinStale = true;
                vnr::DetectIris(ctx, i, true);
                continue;
            }
            VQL_POINTSET pointSet = {reinterpret_cast<int32_t*>(points->points), points->count};
            VQL_FACEINFO faceInfo = {&ctx->rects[i], &ctx->rolls[i], &pointSet, 1, 0};
            const int32_t res = VQL_ResetFacesInImage(ctx->skinContexts[i], &skinImage, &faceInfo);
            if (res != 0) PrintError("VQL_SetInputImage", res);

            vnr::DetectIris(ctx, i, true);
        }
        if (sharedSkinStale) {
            VQL_IMAGE skinImage;
            _ToSkinImage(&skinImage, image);
            ResetSharedSkinContext(ctx, skinImage);
        }

        if (keyPoints->irises != nullptr) {
            if (ctx->keyPoints.irises != nullptr && count > 0) {
                memcpy(ctx->keyPoints.irises + start * kIrisWordsPerFace, keyPoints->irises + start * kIrisWordsPerFace,
                       static_cast<size_t>(count) * kIrisWordsPerFace * sizeof(int32_t));
            }
        } else {
            for (int32_t i = start; i < end; ++i) {
                const int32_t res = vnr::DetectIris(ctx, i, false);
                JPrintf(res == 0 ? "----Found Iris ! \n" : "----No Iris Detect! \n");
            }
        }
    }

    if (newSettings != nullptr) {
        const int32_t res = _ParamUpdate(&ctx->settings, newSettings, 0, ctx->faceCount);
        if (res != 0) PrintError("_ParamUpdate", res);
    }
    if (settingsOut != nullptr) *settingsOut = ctx->settings;
    if (keyPointsOut != nullptr) {
        keyPointsOut->records = ctx->keyPoints.records;
        keyPointsOut->irises = ctx->keyPoints.irises;
        keyPointsOut->faceCount = ctx->keyPoints.faceCount;
    }
    return VNR_OK;
}
