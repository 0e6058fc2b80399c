// Effect chain: copies the source into the destination and runs every enabled feature on the
// faces in place, skin features first, then makeup, then reshaping.
#include <string.h>

#include "vnr_context.h"

namespace vnr {

namespace {

// One copied plane: bytes per row (the source pitch) and rows.
struct PlaneCopy {
    int32_t plane;
    int32_t rows;
};

// Planes of a whole-image copy; false for a code outside the integrator's eight.
bool PlanesOf(uint32_t format, int32_t height, PlaneCopy (&planes)[3], int32_t* n) {
    // The odd row is added so that a last unpaired luma row still has chroma: height 5 gives 2 + 1
    // = 3 rows, height 6 gives 3.
    const int32_t half = height / 2 + (height & 1);  // chroma rows of a 4:2:0 image
    switch (format) {
        case PX_FMT_YUYV:
        // Packed formats keep luma and chroma together in one plane, so a single copy of all rows
        // covers them.
        case PX_FMT_YVYU_SWAP:
            planes[0] = {0, height};
            *n = 1;
            return true;
        case PX_FMT_I420:
            planes[0] = {0, height};
            planes[1] = {1, half};
            planes[2] = {2, half};
            *n = 3;
            return true;
        // Chroma keeps the full height in both formats. Any narrower chroma width needs no case
        // here, because the copy goes by each plane's own pitch.
        case PX_FMT_I422V:
        case PX_FMT_I444:
            planes[0] = {0, height};
            planes[1] = {1, height};
            planes[2] = {2, height};
            *n = 3;
            return true;
        // The two chroma components are interleaved in plane 1, which therefore counts as one copy
        // with half the rows, rounded up.
        case PX_FMT_NV12:
        case PX_FMT_NV21:
            planes[0] = {0, height};
            planes[1] = {1, half};
            *n = 2;
            return true;
        case PX_FMT_NV16:
            planes[0] = {0, height};
            planes[1] = {1, height};
            *n = 2;
            return true;
        default:
            return false;
    }
}

// Copies the planes of source into destination. A row keeps the source pitch; a destination
// whose rows are shorter than the source's, or a plane that is missing, is refused before
// anything is written.
int32_t CopyImage(const __tag_VSVL_OFFSCREEN& src, __tag_VSVL_OFFSCREEN* dst) {
    PlaneCopy planes[3];
    int32_t n = 0;
    if (!PlanesOf(src.format, src.height, planes, &n)) {
        PrintError("VNR_Process", VNR_ERR_UNSUPPORTED_FORMAT);
        return VNR_ERR_UNSUPPORTED_FORMAT;
    }
    // Stops zero and negative heights before a row count is converted to size_t below, where a
    // negative one would become a huge length.
    if (src.height <= 0) return VNR_ERR_INVALID_ARG;
    // All planes are checked in a loop of their own. Checking inside the copy loop could leave
    // luma copied and chroma refused.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = planes[i].plane;
        if (src.plane[p] == nullptr || dst->plane[p] == nullptr || src.pitch[p] <= 0) return VNR_ERR_INVALID_ARG;
        if (dst->pitch[p] < src.pitch[p]) return VNR_ERR_SIZE_MISMATCH;
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = planes[i].plane;
        if (dst->pitch[p] == src.pitch[p]) {
            // Both factors are widened before the multiplication, since pitch times rows can pass
            // the int32_t range: 65536 * 32768 is already 2^31.
            const size_t bytes = static_cast<size_t>(src.pitch[p]) * static_cast<size_t>(planes[i].rows);
            // Images may share some planes and not others, because the caller skips the copy only
            // when all four pointers match. A shared plane needs no work here, and memmove also
            // copes with buffers that partly overlap.
            if (dst->plane[p] != src.plane[p]) memmove(dst->plane[p], src.plane[p], bytes);
        } else {
            // With different pitches the rows start at different offsets, so one block copy would
            // shear the image. The source pitch is the row length, and the check above made sure
            // that it fits the destination row.
            vnrJImgMemCpy(dst->plane[p], dst->pitch[p], src.plane[p], src.pitch[p], src.pitch[p], planes[i].rows);
        }
    }
    return VNR_OK;
}

// Compares all four plane pointers, including ones the format does not use. True means an in-place
// call, for which VNR_Process skips the copy.
bool SamePlanes(const __tag_VSVL_OFFSCREEN& a, const __tag_VSVL_OFFSCREEN& b) {
    for (int p = 0; p < 4; ++p) {
        if (a.plane[p] != b.plane[p]) return false;
    }
    return true;
}

// Progress in steps of 4 percent; without a callback nothing is counted.
class Progress {
public:
    Progress(VnrProgressFn callback, void* user) : callback_(callback), user_(user) {}

    // The first report (4); non-zero when the callback asks to stop.
    int32_t Start() { return Report(); }
    // Start reports 4, so the 24th step reaches 100. One face takes 10 skin, 10 makeup and 5
    // reshaping steps, 25 in total, and the last one repeats 100. With more faces the limit is
    // reached earlier and 100 is reported again for each remaining step.
    int32_t Step() {
        if (callback_ == nullptr) return 0;
        percent_ = percent_ + 4 > 100 ? 100 : percent_ + 4;
        return Call();
    }

private:
    int32_t Report() {
        if (callback_ == nullptr) return 0;
        percent_ = 4;
        return Call();
    }
    // A non-zero answer is both printed and returned, and it travels unchanged through the Run
    // functions to become the result of VNR_Process.
    int32_t Call() {
        const int32_t answer = callback_(percent_, 0, user_);
        if (answer != 0) PrintError("VNR_Process", answer);
        return answer;
    }

    VnrProgressFn callback_;
    void* user_;
    int32_t percent_ = 0;
};

// Returns from the enclosing function when the callback asks to stop, so it fits only functions
// that answer an int32_t. The do-while makes it a single statement. Edits made to the destination
// before the stop remain there.
#define VNR_STEP(progress)                          \
    do {                                            \
        const int32_t stop_ = (progress).Step();    \
        if (stop_ != 0) return stop_;               \
    } while (0)

// Prints a failed engine call and lets the chain go on, so such a failure does not show in the
// result of VNR_Process.
void Check(const char* label, int32_t res) {
    if (res != 0) PrintError(label, res);
}

// A feature the chain names but does not perform.
void Unsupported(const FeatureParam& p, uint32_t FeatureParam::*status, int32_t number, const char* name,
                 int32_t face) {
    // The member pointer picks the status field, so one helper serves all of these features. The
    // image is left alone in both branches; only the printed line differs.
    if (FeatureEnabled(p.*status, face)) {
        JPrintf("%2d----%s isn't supported!!!!!! \n", number, name);
    } else {
        JPrintf("%2d----Face(%1d) %s Skip! \n", number, face, name);
    }
}

void PrintFacePoints(const VnrContext* ctx, int32_t face) {
    // Each face owns four bits of faceFlags, and bit 2 of its group marks missing points. For face
    // 1 the shift is 4, so the bit tested is bit 6 of the whole word.
    if (((ctx->faceFlags >> (4 * face)) & 4u) != 0) {
        JPrintf("Face(%d) No Feature Points Valid!\n", face);
        return;
    }
    JPrintf("Face(%d) Feature Points Updated!", face);
    const OutlinePoints& pts = ctx->outlines[face];
    // The count is limited to 0..OUTLINE_POINT_COUNT so that a bad value cannot make the loop read
    // past the points array.
    const int32_t n = pts.count < 0 ? 0 : (pts.count > OUTLINE_POINT_COUNT ? OUTLINE_POINT_COUNT : pts.count);
    for (int32_t j = 0; j < n; ++j) {
        if (j % 4 == 0) JPrintf("\n----");
        JPrintf("%2d=(%4d,%4d)\t", j, pts.points[j].x, pts.points[j].y);
    }
    JPrintf("\n");
}

// Runs the skin features on one face. The mask is detected on the source, while the features read
// and write the destination, each building on the result of the one before. A non-zero answer
// comes only from the progress callback, since engine errors are just printed.
int32_t RunSkinFeatures(VnrContext* ctx, const FeatureParam& p, const __tag_VSVL_OFFSCREEN& src,
                        const __tag_VSVL_OFFSCREEN& dst, int32_t face, Progress& progress) {
    VQL_CONTEXT* skin = ctx->skinContexts[face];
    VQL_IMAGE dstImage, srcImage, mask;
    _ToSkinImage(&dstImage, &dst);
    _ToSkinImage(&srcImage, &src);
    memset(&mask, 0, sizeof(mask));

    int32_t t0 = JGetCurrentTime();
    // For an in-place call source and destination are the same pixels, so the detection for a
    // later face sees the edits already made for earlier ones.
    Check("VQL_SkinMaskDetect", VQL_SkinMaskDetect(skin, ctx->makeupEngines[face], &srcImage, &mask));
    JPrintf("**----Face(%1d) Skin Mask Detect OK!\ttime= %-6dms\n", face, ElapsedMs(t0));
    VNR_STEP(progress);

    if (FeatureEnabled(p.deblemishStatus, face)) {
        t0 = JGetCurrentTime();
        Check("VDB_Deblemish", VQL_Deblemish(skin, &dstImage, &dstImage, 0, 0));
        JPrintf("%2d----Face(%1d) Deblemish OK!\t\ttime= %-6dms\n", 1, face, ElapsedMs(t0));
    } else {
        JPrintf("%2d----Face(%1d) Deblemish Skip! \n", 1, face);
    }
    VNR_STEP(progress);

    Unsupported(p, &FeatureParam::depouchStatus, 2, "Depouch", face);
    VNR_STEP(progress);
    Unsupported(p, &FeatureParam::eyeBrightStatus, 3, "EyeBright", face);
    VNR_STEP(progress);

    if (FeatureEnabled(p.teethWhiteStatus, face)) {
        t0 = JGetCurrentTime();
        VQL_SetTeethWhiteningLevel(skin, p.teethWhiteLevel);
        Check("VTW_Teeth_Whitening", VQL_Teeth_Whitening(skin, &dstImage, &dstImage, 0));
        JPrintf("%2d----Face(%1d) TeethWhite OK!\t\ttime= %-6dms\n", 4, face, ElapsedMs(t0));
    } else {
        JPrintf("%2d----Face(%1d) TeethWhite Skip! \n", 4, face);
    }
    VNR_STEP(progress);

    Unsupported(p, &FeatureParam::removeShineStatus, 5, "RemoveShine", face);
    VNR_STEP(progress);

    if (FeatureEnabled(p.skinSoftenStatus, face)) {
        t0 = JGetCurrentTime();
        VQL_SetSoftenModel(skin, (ctx->resetFlags & VNR_RESET_SOFTEN_LUMA_ONLY) != 0 ? 0 : 0x103);
        VQL_SetSoftenLevel(skin, p.skinSoftenLevel);
        Check("VSS_SkinSoften", VQL_SkinSoften(skin, &dstImage, &dstImage, 0));
        JPrintf("%2d----Face(%1d) SkinSoften OK!\t\ttime= %-6dms\n", 6, face, ElapsedMs(t0));
    } else {
        JPrintf("%2d----Face(%1d) SkinSoften Skip! \n", 6, face);
    }
    VNR_STEP(progress);

    // Brightening and toning share one engine call, which runs if either is enabled. The disabled
    // one gets level 0: brightening at 40 without foundation sets the levels 40 and 0.
    const bool bright = FeatureEnabled(p.skinBrightStatus, face);
    const bool toning = FeatureEnabled(p.foundationStatus, face);
    if (bright || toning) {
        t0 = JGetCurrentTime();
        Check("VQL_SetSkinComplexionColor", VQL_SetSkinComplexionColor(skin, p.foundationColor));
        VQL_SetSkinComplexionLevel(skin, bright ? p.skinBrightLevel : 0, toning ? p.foundationLevel : 0);
        Check("VQL_SkinComplexion", VQL_SkinComplexion(skin, &dstImage, &dstImage, 0));
        // Both features were done by a single call, so its time is printed once, on the Foundation
        // line, and this line shows 0.
        JPrintf("%2d----Face(%1d) SkinBright OK!\t\ttime= %-6dms\n", 7, face, 0);
        JPrintf("%2d----Face(%1d) Foundation OK!\t\ttime= %-6dms\n", 8, face, ElapsedMs(t0));
    } else {
        JPrintf("%2d----Face(%1d) SkinBright Skip! \n", 7, face);
        JPrintf("%2d----Face(%1d) Foundation Skip! \n", 8, face);
    }
    // Two steps, because the block above stands for features 7 and 8. Dropping one would change
    // the percentages reported afterwards.
    VNR_STEP(progress);
    VNR_STEP(progress);

    Unsupported(p, &FeatureParam::skinColorStatus, 9, "SkinColor", face);
    VNR_STEP(progress);
    return 0;
}

// Counts of the four-entry arrays handed to the makeup engine; at most 4 entries are read.
int32_t Entries(int32_t count) { return count > kMaxMultiValues ? kMaxMultiValues : count; }

// eyeImage: the image the engine is to read the eyes from when it is not the reset's, or null.
int32_t RunMakeupFeatures(VnrContext* ctx, const FeatureParam& p, __tag_VSVL_OFFSCREEN makeupImage,
                          const __tag_VSVL_OFFSCREEN* eyeImage, int32_t face, Progress& progress) {
    VTS_CONTEXT engine = ctx->makeupEngines[face];
    // This comes before the points, irises and features so that all of them refer to the same
    // frame. With null the call is left out.
    if (eyeImage != nullptr) Check("VTS_SetInputImage", VTS_SetInputImage(engine, eyeImage));
    OutlinePoints& pts = ctx->outlines[face];
    Check("VTS_SetInputKestrin", VTS_SetInputKestrin(engine, pts.points, pts.count));

    // Stands in when the context holds no iris data, so both circles are then all zeros and no
    // null pointer is read.
    static const int32_t kNoIris[kIrisWordsPerFace] = {};
    const int32_t* iris =
        ctx->keyPoints.irises != nullptr ? ctx->keyPoints.irises + face * kIrisWordsPerFace : kNoIris;
    // Each face has one block of words, with the first two members of both circles ahead of the
    // third ones. Words {100, 80, 160, 82, 9, 10} become {100, 80, 9} and {160, 82, 10}.
    VTS_CIRCLE first = {iris[0], iris[1], iris[4]};
    VTS_CIRCLE second = {iris[2], iris[3], iris[5]};
    Check("VTS_SetInputIrisCircle", VTS_SetInputIrisCircle(engine, &first, &second));
    if (ctx->init.makeupModel != nullptr) {
        Check("VTS_SetModelData", VTS_SetModelData(engine, ctx->init.makeupModel, ctx->init.makeupModelLength));
    }

    Unsupported(p, &FeatureParam::eyeBrowStatus, 10, "EyeBrow", face);
    VNR_STEP(progress);

    if (FeatureEnabled(p.eyeColorStatus, face)) {
        const int32_t t0 = JGetCurrentTime();
        Check("VTS_SetIrisIntensity", VTS_SetIrisIntensity(engine, p.eyeColorLevel));
        Check("VTS_SetIrisColor", VTS_SetIrisColor(engine, static_cast<uint32_t>(p.eyeColor)));
        if (p.eyeColorTemplate != nullptr) Check("VTS_SetIrisModel", VTS_SetIrisModel(engine, p.eyeColorTemplate));
        Check("VTS_IrisColor", VTS_IrisColor(engine, &makeupImage));
        JPrintf("%d----Face(%1d) IrisColor OK!\t\ttime= %-6dms\n", 11, face, ElapsedMs(t0));
    } else {
        JPrintf("%2d----Face(%1d) IrisColor Skip! \n", 11, face);
    }
    VNR_STEP(progress);

    Unsupported(p, &FeatureParam::contactLenStatus, 12, "ContactLen", face);
    VNR_STEP(progress);
    Unsupported(p, &FeatureParam::catchLightStatus, 13, "CatchLight", face);
    VNR_STEP(progress);
    Unsupported(p, &FeatureParam::eyeLinerStatus, 14, "EyeLine", face);
    VNR_STEP(progress);
    Unsupported(p, &FeatureParam::eyeShadowStatus, 15, "EyeShadow", face);
    VNR_STEP(progress);
    Unsupported(p, &FeatureParam::eyeLashStatus, 16, "EyeLash", face);
    VNR_STEP(progress);

    if (FeatureEnabled(p.blushStatus, face)) {
        const int32_t t0 = JGetCurrentTime();
        if (p.blushTemplate != nullptr) Check("VTS_SetBlushModel", VTS_SetBlushModel(engine, p.blushTemplate));
        // Exactly one level goes through the single-value call. Other counts use the array call,
        // with the count capped to the size of the array: 6 is passed as 4 and 0 stays 0.
        if (p.blushLevelCount == 1) {
            Check("VTS_SetBlushIntensity", VTS_SetBlushIntensity(engine, p.blushLevels[0]));
        } else {
            Check("VTS_SetBlushMultiIntensity",
                  VTS_SetBlushMultiIntensity(engine, p.blushLevels, Entries(p.blushLevelCount)));
        }
        Check("VTS_SetBlushMultiColor", VTS_SetBlushMultiColor(engine, reinterpret_cast<const uint32_t*>(p.blushColors),
                                                                  Entries(p.blushColorCount)));
        Check("VTS_Blush", VTS_Blush(engine, &makeupImage));
        JPrintf("%d----Face(%1d) Blush OK!\t\t\ttime= %-6dms\n", 17, face, ElapsedMs(t0));
    } else {
        JPrintf("%2d----Face(%1d) Blush Skip! \n", 17, face);
    }
    VNR_STEP(progress);

    Unsupported(p, &FeatureParam::lipstickStatus, 18, "Lipstick", face);
    VNR_STEP(progress);
    Unsupported(p, &FeatureParam::lipTattoosStatus, 19, "LipTattoos", face);
    VNR_STEP(progress);
    return 0;
}

// One reshaping feature of one face with a context made for it.
void Reshape(VnrContext* ctx, int32_t mode, int32_t level, __tag_VSVL_OFFSCREEN* image, const WDL_FACEINPUT& faces,
             const char* label) {
    // The context lives for this one call, so no intensity or mode carries over to the next
    // feature or face. The image is both input and output of the transform, so successive
    // reshapings add up.
    WDL_CONTEXT* handle = nullptr;
    int32_t res = WDL_Init(ctx->manager, mode, &handle);
    if (res != 0) PrintError(label, res);
    res = WDL_SetIntensity(handle, level);
    if (res != 0) PrintError(label, res);
    res = WDL_Transform(handle, image, &faces, image);
    if (res != 0) PrintError(label, res);
    WDL_UnInit(handle);
}

int32_t RunReshapeFeatures(VnrContext* ctx, const FeatureParam& p, const __tag_VSVL_OFFSCREEN& dst, int32_t face,
                           Progress& progress) {
    OutlinePoints& pts = ctx->outlines[face];
    WDL_FACEINPUT faces;
    memset(&faces, 0, sizeof(faces));
    // The pointers address this face's own entries, which is why the count is 1 whatever the face
    // number. They borrow from the context, so its arrays must stay in place until the transforms
    // are done.
    faces.rects = &ctx->rects[face];
    faces.orientations = &ctx->orientations[face];
    faces.count = 1;
    faces.points = &pts.points[0].x;
    faces.pointCount = pts.count;
    // Copies the descriptor only, because dst is const here. The plane pointers are the same, so
    // the reshaping writes into the destination's pixels.
    __tag_VSVL_OFFSCREEN image = dst;

    Unsupported(p, &FeatureParam::noseHighlightStatus, 20, "NoseHighlight", face);
    VNR_STEP(progress);

    if (FeatureEnabled(p.eyeEnlargeStatus, face)) {
        const int32_t t0 = JGetCurrentTime();
        Reshape(ctx, WDL_MODE_EYE_ENLARGE, p.eyeEnlargeLevel, &image, faces, "eEyeEnlargment");
        JPrintf("%d----Face(%1d) EyeEnlargment OK!\t\ttime= %-6dms\n", 21, face, ElapsedMs(t0));
    } else {
        JPrintf("%2d----Face(%1d) EyeEnlargment Skip! \n", 21, face);
    }
    VNR_STEP(progress);

    Unsupported(p, &FeatureParam::smileDefineStatus, 22, "SmileDefine", face);
    VNR_STEP(progress);
    Unsupported(p, &FeatureParam::cheekLiftStatus, 23, "CheekLift", face);
    VNR_STEP(progress);

    if (FeatureEnabled(p.slenderFaceStatus, face)) {
        const int32_t t0 = JGetCurrentTime();
        // Levels 0..100 become intensities 0..60; a level outside is passed on scaled the same way.
        const int32_t intensity = static_cast<int32_t>(static_cast<int64_t>(p.slenderFaceLevel) * 18 / 30);
        // Level 55 gives 990 / 30 = 33, and 51 gives 918 / 30 = 30, as the division drops the
        // fraction. The product is formed in 64 bits so that a large level cannot overflow before
        // it is divided.
        Reshape(ctx, WDL_MODE_SLIM_FACE, intensity, &image, faces, "eSlenderFace");
        JPrintf("%d----Face(%1d) SlenderFace OK!\t\ttime= %-6dms\n", 24, face, ElapsedMs(t0));
    } else {
        JPrintf("%2d----Face(%1d) SlenderFace Skip! \n", 24, face);
    }
    VNR_STEP(progress);
    return 0;
}

}  // namespace

}  // namespace vnr

// Validates the call, fills the destination, stores new settings and points in the context, then
// runs each stage over all chosen faces before the next stage begins. Answers VNR_OK, an error
// code from the checks or the copy, or the callback's non-zero answer when it asked to stop.
extern "C" int32_t VNR_Process(VnrContext* ctx, const __tag_VSVL_OFFSCREEN* source, const FaceParam* newSettings,
                               const KeyPointInfo* keyPoints, __tag_VSVL_OFFSCREEN* destination,
                               VnrProgressFn progressFn, void* user) {
    using namespace vnr;
    JPrintf("\n=============VNR_Process============\n");
    if (ctx == nullptr || source == nullptr || destination == nullptr) return VNR_ERR_INVALID_ARG;
    // The chain neither scales nor converts, so both images must agree in size and format. Pitches
    // may differ and are checked by CopyImage.
    if (source->width != destination->width || source->height != destination->height ||
        source->format != destination->format) {
        return VNR_ERR_SIZE_MISMATCH;
    }

    int32_t start = 0;
    // Without key points all faces of the last reset are processed, using the outlines already
    // stored in the context.
    int32_t count = ctx->faceCount;
    if (keyPoints != nullptr) {
        // With a shared skin context the skin stage runs only for the first face of the range, so
        // that face has to be face 0.
        if ((ctx->resetFlags & VNR_RESET_SHARED_SKIN) != 0 && keyPoints->startFace != 0) {
            return VNR_ERR_SHARED_SKIN_CONTEXT;
        }
        start = keyPoints->startFace;
        // With 4 faces in the reset, start 2 and count 2 pass, while count 3 fails because 3 > 4 -
        // 2. Comparing by subtraction, after the sign checks, avoids the overflow that start +
        // count could have with large values.
        count = keyPoints->faceCount;
        // The range must lie within the faces of the reset.
        if (start < 0 || count < 0 || count > ctx->faceCount - start) return VNR_ERR_FACE_RANGE;
        // A count of 0 may come without records. The call then still copies the image, updates the
        // settings and makes the first progress report, but touches no face.
        if (count > 0 && keyPoints->records == nullptr) return VNR_ERR_NO_KEY_POINTS;
    }
    const int32_t end = start + count;
    // The faces, points and engines of the last reset belong to an image of its size and format.
    if (count > 0 && !SameGeometry(*source, ctx->image)) return VNR_ERR_SIZE_MISMATCH;

    // The copy comes before the context is changed, so a refused image leaves the stored settings
    // and outlines as they were.
    if (!SamePlanes(*source, *destination)) {
        const int32_t res = CopyImage(*source, destination);
        if (res != VNR_OK) return res;
    }

    // The settings stay in the context, so a later call with null settings works with these again.
    if (newSettings != nullptr) _ParamUpdate(&ctx->settings, newSettings, start, count);

    if (keyPoints != nullptr) {
        // Records are indexed by the face number itself, not from the start of the range. With
        // startFace 2 the first one read is records[2], so the array must reach up to end.
        for (int32_t i = start; i < end; ++i) {
            JPrintf("Update Key Points Face(%d) ...\n", i);
            _UpdateKeyPoints(&keyPoints->records[i], &ctx->outlines[i]);
        }
    }

    for (int32_t i = start; i < end; ++i) PrintFacePoints(ctx, i);

    Progress progress(progressFn, user);
    // A stop at this first report leaves the destination as a plain copy of the source, but the
    // new settings and key points are already stored.
    const int32_t stop = progress.Start();
    if (stop != 0) return stop;

    JPrintf("Process all features...\n");
    // Taken once, after the update, so that all stages and faces of this run work with the same
    // values.
    const FeatureParam params = FeatureFromFaceParam(ctx->settings);
    const __tag_VSVL_OFFSCREEN& dst = *destination;

    const bool sharedSkin = (ctx->resetFlags & VNR_RESET_SHARED_SKIN) != 0;
    // The faces' skin masks share one reduction of this source, made by the first of them.
    VQL_FrameRenew(ctx->skinFrame);
    for (int32_t i = start; i < end; ++i) {
        const int32_t res = RunSkinFeatures(ctx, params, *source, dst, i, progress);
        if (res != 0) return res;
        // One pass serves all faces when they share a context. Repeating it would apply the skin
        // features to the same pixels again.
        if (sharedSkin) break;
    }

    __tag_VSVL_OFFSCREEN makeupImage;
    _TransToMakeupImgFmt(&makeupImage, &dst);
    // The makeup engines read the eyes from the image of the reset. A source that is another image
    // of its size (a later frame, processed without a reset of its own) is handed to them instead,
    // so that they never read an image the caller may have let go.
    __tag_VSVL_OFFSCREEN sourceMakeup;
    const __tag_VSVL_OFFSCREEN* eyeImage = nullptr;
    if (!SameImage(*source, ctx->image)) eyeImage = _TransToMakeupImgFmt(&sourceMakeup, source);
    for (int32_t i = start; i < end; ++i) {
        const int32_t res = RunMakeupFeatures(ctx, params, makeupImage, eyeImage, i, progress);
        if (res != 0) return res;
    }

    // Reshaping moves pixels while the outlines stay as they were, so it runs after the makeup of
    // all faces. Done earlier, it would shift the features away from the points and irises that
    // the makeup engines were given.
    for (int32_t i = start; i < end; ++i) {
        const int32_t res = RunReshapeFeatures(ctx, params, dst, i, progress);
        if (res != 0) return res;
    }
    return VNR_OK;
}
