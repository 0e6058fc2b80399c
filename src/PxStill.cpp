// Still-image path: the faces of a photograph, and one face of it beautified with a full settings
// record (two-plane 4:2:0 V-first images through a packed 4:2:2 buffer and back).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "EngineFD.h"
#include "EngineNR.h"
#include "mpp.h"
#include "px_engine.h"

namespace {

// The converter's image record.
struct ConvImage {
    uint32_t code;
    int32_t width;
    int32_t height;
    int32_t pitch[3];
    uint8_t* plane[3];
};

constexpr uint32_t kConvNV21 = 0x70000002u;
constexpr uint32_t kConvYUYV = 0x50000010u;

// Builds a converter for this one pair of images, runs it once and destroys it whether or not the
// conversion worked. A failed create returns its code with nothing to destroy.
int32_t ConvertImage(ConvImage* dst, ConvImage* src)
{
    MPPImageFormat df = {dst->code, dst->width, dst->height, nullptr};
    MPPImageFormat sf = {src->code, src->width, src->height, nullptr};
    MPPParam param;
    memset(&param, 0, sizeof param);
    param.resample = 1;
    param.chromaMode = 5;
    param.kind = 256;
    param.aspectFit = 1;
    MPPHandle* handle = nullptr;
    const int32_t res = MPPCreate(&df, &sf, &param, &handle);
    if (res != 0) {
        return res;
    }
    // Covers the whole destination as its record describes it, so the caller sets the converted
    // area through dst's width and height.
    __tag_rect rect = {0, 0, dst->width, dst->height};
    const int32_t done = MPProcess(handle, dst->plane, &rect, dst->pitch, src->plane, src->pitch);
    MPPDestroy(handle);
    return done;
}

// The two-plane V-first image as the converter sees it: U one byte into the chroma plane, V at it.
ConvImage TwoPlane(const __tag_VSVL_OFFSCREEN& image)
{
    // U and V lie interleaved in the same rows, so both chroma entries take pitch[1]. The record
    // points into the image and copies no pixels.
    ConvImage c = {kConvNV21, image.width, image.height, {image.pitch[0], image.pitch[1], image.pitch[1]},
                   {image.plane[0], image.plane[1] + 1, image.plane[1]}};
    return c;
}

// Whether the output of a two-plane image can take the whole input: its planes, its size and its
// pitches.
bool OutputHolds(const __tag_VSVL_OFFSCREEN& output, const __tag_VSVL_OFFSCREEN& image)
{
    // One V and U pair for every two pixels, an odd last one included: width 5 needs 6 bytes.
    const int64_t rowChroma = 2 * ((static_cast<int64_t>(image.width) + 1) / 2);
    return output.plane[1] != nullptr && output.width >= image.width && output.height >= image.height &&
           output.pitch[0] >= image.width && output.pitch[1] >= rowChroma;
}

}  // namespace

// Brings the image into a form the integrator is given, applies the settings to one face and runs
// the chain in place. NV21 goes through a packed buffer and is converted into output at the end;
// other formats are processed directly in the input's planes. The preview settings in mSettings
// play no part.
int32_t CEngineNR::DoDetectImage(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* face, const int32_t* orientation,
                                 const BEAUTY_PARAM* settings, __tag_VSVL_OFFSCREEN* output)
{
    if (output->plane[0] == nullptr) {
        return PX_ERR_STILL_NO_OUTPUT;
    }
    if (mContext == nullptr) {
        return PX_ERR_NO_ARENA;
    }
    __tag_VSVL_OFFSCREEN work = *image;
    uint8_t* buffer = nullptr;
    ConvImage packed = {};
    if (image->format == PX_FMT_YV12) {
        work.format = PX_FMT_I420;
        work.plane[1] = image->plane[2];
        work.plane[2] = image->plane[1];
        work.pitch[1] = image->pitch[2];
        work.pitch[2] = image->pitch[1];
    } else if (image->format == PX_FMT_NV21) {
        // Tested before any work, so an output that is too small is refused without a conversion
        // or an effect run.
        if (!OutputHolds(*output, *image)) {
            return PX_ERR_INVALID_ARG;
        }
        // A packed row holds whole pairs of pixels: 4 bytes for every two, an odd last one included.
        const int64_t pairs = (static_cast<int64_t>(image->width) + 1) / 2;
        // Twice the luma pitch keeps the source's row padding, and the second term covers an odd
        // width. Width 5 with pitch 8 gives max(16, 12) = 16; with pitch 5 it gives max(10, 12) =
        // 12.
        const int64_t rowBytes = std::max<int64_t>(2 * static_cast<int64_t>(image->pitch[0]), 4 * pairs);
        // The pitch is stored in int32_t fields below, so a longer row could not be described.
        if (rowBytes > INT32_MAX) {
            return PX_ERR_INVALID_ARG;
        }
        const size_t pitch = static_cast<size_t>(rowBytes);
        buffer = static_cast<uint8_t*>(calloc(static_cast<size_t>(image->height), pitch));
        if (buffer == nullptr) {
            return PX_ERR_NO_MEMORY;
        }
        ConvImage source = TwoPlane(*image);
        packed = {kConvYUYV, image->width, image->height, {static_cast<int32_t>(pitch), 0, 0}, {buffer, nullptr, nullptr}};
        const int32_t res = ConvertImage(&packed, &source);
        if (res != 0) {
            // This return bypasses the free at the end of the function, so the buffer has to go
            // here.
            free(buffer);
            return res;
        }
        // Starts from an empty descriptor so that the source's chroma plane and pitch do not stay
        // behind in a packed image.
        work = {};
        work.format = PX_FMT_YUYV;
        work.width = image->width;
        work.height = image->height;
        work.pitch[0] = static_cast<int32_t>(pitch);
        work.plane[0] = buffer;
    }

    VnrFaceList list = {};
    list.count = 1;
    list.rect[0] = *face;
    list.roll[0] = RollOf(*orientation);
    FaceParam param = {};
    // Without the face's points no effect can act: a failed reset is the call's answer.
    int32_t res = VNR_ResetFaceInImage(mContext, &work, &list, nullptr, &param, nullptr, VNR_RESET_FLAGS_STILL);

    // Each non-zero setting is enabled on every face, in a fixed order.
    struct Step {
        int32_t level;
        uint32_t FaceParam::*status;
        // Null where the level has no single value field: deblemish is just a switch, and blush
        // passes its level through a list.
        int32_t FaceParam::*value;
    };
    const Step steps[] = {
        {settings->slenderFaceLevel, &FaceParam::slenderFaceStatus, &FaceParam::slenderFaceLevel},
        {settings->skinSoftenLevel, &FaceParam::skinSoftenStatus, &FaceParam::skinSoftenLevel},
        {settings->eyeEnlargementLevel, &FaceParam::eyeEnlargeStatus, &FaceParam::eyeEnlargeLevel},
        {settings->skinBrightLevel, &FaceParam::skinBrightStatus, &FaceParam::skinBrightLevel},
        {settings->deblemish, &FaceParam::deblemishStatus, nullptr},
        {settings->irisLevel, &FaceParam::eyeColorStatus, &FaceParam::eyeColorLevel},
        {settings->teethWhiteLevel, &FaceParam::teethWhiteStatus, &FaceParam::teethWhiteLevel},
        {settings->blushLevel, &FaceParam::blushStatus, nullptr},
    };
    for (const Step& s : steps) {
        // Also catches a failed reset, since res enters the loop with its code. Leaving by break
        // rather than return lets the buffer be freed below.
        if (res != 0) {
            break;
        }
        // With every setting at 0 no update is made, but the chain still runs and an NV21 image is
        // still written to output.
        if (s.level == 0) {
            continue;
        }
        param.*s.status = VNR_ENABLE_ALL;
        if (s.value != nullptr) {
            param.*s.value = s.level;
        }
        // These two effects need more than a level. Iris takes its colour, and blush takes lists
        // of one entry each: level 40 becomes blushLevels[0] = 40 with a count of 1.
        if (s.status == &FaceParam::eyeColorStatus) {
            param.eyeColor = settings->irisColor;
        } else if (s.status == &FaceParam::blushStatus) {
            param.blushLevels[0] = s.level;
            param.blushLevelCount = 1;
            param.blushColors[0] = settings->blushColor;
            param.blushColorCount = 1;
        }
        res = VNR_UpdateFaceInfo(mContext, &work, nullptr, nullptr, &param, &param, nullptr);
    }
    if (res == 0) {
        res = VNR_Process(mContext, &work, &param, nullptr, &work, nullptr, nullptr);
    }
    // The chain worked in place on the buffer that packed describes, so this converts the finished
    // pixels. After a failure the output is left unwritten.
    if (buffer != nullptr && res == 0) {
        ConvImage destination = TwoPlane(*output);
        // The input's size replaces the output's so that nothing is scaled: a 640x480 image fills
        // the top left 640x480 of an 800x600 output.
        destination.width = image->width;
        destination.height = image->height;
        res = ConvertImage(&destination, &packed);
    }
    // Null for formats that needed no buffer, which free accepts.
    free(buffer);
    return res;
}

extern "C" {

// Uses a detection driver of its own for each call, so it does not depend on PX_Init or touch the
// preview engine. The count is cleared before the driver starts, so a failed start reports 0
// faces.
PEXLIN_EXPORT int32_t PX_GetFacesRect(const __tag_VSVL_OFFSCREEN* image, __tag_rect* rects, int32_t* orientations,
                                      int32_t* count)
{
    if (image == nullptr || rects == nullptr || orientations == nullptr || count == nullptr) {
        return VFD_ERR_PARAM;
    }
    *count = 0;
    CEngineFD driver;
    int32_t res = driver.Init();
    if (res != 0) {
        driver.Uninit();
        return res;
    }
    driver.FD_SetFaceOutPriority(2);
    res = driver.DoDetect(image, rects, orientations, count);
    // The driver is stopped even after a failed detection. The detection's code comes first; the
    // stop's code is returned only when detection gave 0.
    const int32_t stop = driver.Uninit();
    return res != 0 ? res : stop;
}

PEXLIN_EXPORT int32_t PX_ProcessImage(const __tag_VSVL_OFFSCREEN* image, const __tag_rect* face,
                                      const int32_t* orientation, const BEAUTY_PARAM* settings,
                                      __tag_VSVL_OFFSCREEN* output)
{
    // Tested first, so a missing output is reported ahead of any fault in the other arguments.
    if (output == nullptr || output->plane[0] == nullptr) {
        return PX_ERR_STILL_NO_OUTPUT;
    }
    if (image == nullptr || face == nullptr || orientation == nullptr || settings == nullptr) {
        return PX_ERR_INVALID_ARG;
    }
    const int32_t check = CheckDescriptor(*image);
    if (check != PX_OK) {
        return check;
    }
    // Clamps a copy and leaves the caller's record alone. Colours and the blemish switch pass
    // unchanged, so any non-zero switch value enables that step.
    const BEAUTY_PARAM levels = ClampedLevels(*settings);
    return g_EngineNR.DoDetectImage(image, face, orientation, &levels, output);
}

}  // extern "C"
