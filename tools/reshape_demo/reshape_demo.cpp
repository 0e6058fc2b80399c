// Runs the integrator on the sample photograph with a hand-placed 95-point outline and writes the
// input beside the reshaped output:
//     pexlin_reshape_demo [--eye N] [--slender N] [--in FILE] [--out FILE.png]
// Defaults: eye 100, slender 100, the sample photograph, out/reshape/astronaut_reshape_side_by_side.png.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "astronaut_outline.h"
#include "stb_image.h"
#include "stb_image_write.h"
#include "vnr.h"
#include "yuv_image.h"
#include "yuv_offscreen.h"

namespace {

// Values that Parse leaves alone keep these defaults, so the demo also runs with no arguments.
struct Options {
    int32_t eye = 100;
    int32_t slender = 100;
    std::string input = PEXLIN_SAMPLE_PHOTO;
    std::string output = "out/reshape/astronaut_reshape_side_by_side.png";
};

// Options come as flag and value pairs, so the index moves twice per turn. A flag with no value
// after it, such as a lone "--eye", returns false, as does an unknown flag. Fields set before that
// point keep their new values, but main then exits with 2 and does not use them.
bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--eye") {
            // atoi turns text that does not start with a number into 0, and no range is enforced
            // here.
            o->eye = atoi(v);
        } else if (a == "--slender") {
            o->slender = atoi(v);
        } else if (a == "--in") {
            o->input = v;
        } else if (a == "--out") {
            o->output = v;
        } else {
            return false;
        }
    }
    return true;
}

void Quiet(const char*) {}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        fprintf(stderr, "usage: %s [--eye N] [--slender N] [--in FILE] [--out FILE.png]\n", argv[0]);
        return 2;
    }
    int w = 0, h = 0, channels = 0;
    // The final 3 asks for three bytes per pixel whatever the file holds; channels receives the
    // file's own count and is not read again.
    uint8_t* rgb = stbi_load(o.input.c_str(), &w, &h, &channels, 3);
    if (rgb == nullptr) {
        fprintf(stderr, "%s: %s\n", o.input.c_str(), stbi_failure_reason());
        return 1;
    }
    host::YuvImage input;
    host::RgbToI420(rgb, w, h, &input);
    stbi_image_free(rgb);
    // A full copy: input stays unprocessed as the reference for the sample count and the written
    // picture.
    host::YuvImage output = input;
    // VNR_Process receives only this record, while the count below reads output, so the record has
    // to refer to output's planes and output must not be resized while it is in use.
    __tag_VSVL_OFFSCREEN frame = host::I420Record(output);

    // The outline was placed on the 512 x 512 sample; other inputs get it scaled.
    std::vector<int32_t> xy = reshape_demo::AstronautOutline();
    std::vector<PexPoint> points(reshape_demo::kOutlinePoints);
    for (int n = 0; n < reshape_demo::kOutlinePoints; ++n) {
        // Multiply before dividing: for a 1024 wide input x = 183 becomes 183 * 1024 / 512 = 366,
        // while 183 / 512 alone would already be 0. Width and height scale separately.
        points[n].x = xy[2 * n] * w / reshape_demo::kSampleWidth;
        points[n].y = xy[2 * n + 1] * h / reshape_demo::kSampleHeight;
    }
    KeyPointList outline = {points.data(), reshape_demo::kOutlinePoints};
    VnrFaceList faces;
    memset(&faces, 0, sizeof(faces));
    faces.count = 1;
    faces.rect[0] = {reshape_demo::kFaceLeft * w / reshape_demo::kSampleWidth,
                     reshape_demo::kFaceTop * h / reshape_demo::kSampleHeight,
                     reshape_demo::kFaceRight * w / reshape_demo::kSampleWidth,
                     reshape_demo::kFaceBottom * h / reshape_demo::kSampleHeight};

    // The manager works inside this 32 MiB buffer, so the buffer has to outlive both the manager
    // and the context created from it.
    std::vector<uint8_t> arena(32u << 20);
    MMemMgr manager = MMemMgrCreate(arena.data(), static_cast<uint32_t>(arena.size()));
    VNR_SetPrintf(Quiet);
    uint8_t model[64] = {};
    VnrInitData init;
    memset(&init, 0, sizeof(init));
    init.outlineModel = model;
    init.outlineModelLength = sizeof(model);
    init.makeupModel = model;
    init.makeupModelLength = sizeof(model);
    VnrContext* ctx = nullptr;
    if (manager == nullptr || VNR_Create(manager, &init, &ctx) != 0) {
        fprintf(stderr, "integrator could not be created\n");
        return 1;
    }
    const int32_t reset = VNR_ResetFaceInImage(ctx, &frame, &faces, &outline, nullptr, nullptr,
                                               VNR_RESET_FLAGS_PREVIEW);
    FaceParam on;
    memset(&on, 0, sizeof(on));
    on.eyeEnlargeStatus = on.slenderFaceStatus = VNR_ENABLE_ALL;
    on.eyeEnlargeLevel = o.eye;
    on.slenderFaceLevel = o.slender;
    int32_t res = VNR_UpdateFaceInfo(ctx, nullptr, nullptr, nullptr, &on, nullptr, nullptr);
    // The frame is source and destination at once, and processing is skipped when the update
    // failed.
    if (res == 0) res = VNR_Process(ctx, &frame, nullptr, nullptr, &frame, nullptr, nullptr);
    // The context goes first because it was created from the manager.
    VNR_Release(ctx);
    MMemMgrDestroy(manager);

    size_t changed = 0;
    // Each comparison adds 0 or 1. Chroma is not counted.
    for (size_t i = 0; i < input.y.size(); ++i) changed += input.y[i] != output.y[i];
    printf("reset %d, process %d: eye %d, slender %d changed %zu of %zu luma samples\n", reset, res, o.eye,
           o.slender, changed, input.y.size());
    const std::filesystem::path out(o.output);
    // A bare file name has an empty parent path and needs no directory.
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    const std::vector<uint8_t> side = host::SideBySideRgb(input, output);
    if (stbi_write_png(o.output.c_str(), 2 * w, h, 3, side.data(), 2 * w * 3) == 0) {
        fprintf(stderr, "%s: cannot write\n", o.output.c_str());
        return 1;
    }
    printf("wrote %s\n", o.output.c_str());
    // The picture is written even when processing failed; res still decides the exit code, while
    // reset is only printed.
    return res == 0 ? 0 : 1;
}
