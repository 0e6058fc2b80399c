// Runs a fixed amount of the library's work, for counting the instructions it takes (the ARM build
// under qemu-arm with an instruction-counting plug-in): preview frames of a video through the
// plug-in's entry points, or still-image face searches. Run it twice with two counts and divide the
// difference of the totals by the difference of the counts; start-up and the first frames cancel.
//     pexlin_preview_insn preview N SLENDER SOFTEN EYE VIDEO.y4m
//     pexlin_preview_insn still N VIDEO.y4m
// Prints what the frames or searches answered; exits 1 when one found no face after the first that
// did (its work would then not be the work being counted), 2 on bad arguments or input, 3 when the library fails.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pexlin_types.h"
#include "plugin_session.h"
#include "y4m.h"
#include "yuv_image.h"

#ifndef PEXLIN_PLUGIN_LIBRARY
#error "PEXLIN_PLUGIN_LIBRARY names the library to drive"
#endif

namespace {

int Usage()
{
    fprintf(stderr,
            "usage: pexlin_preview_insn preview N SLENDER SOFTEN EYE VIDEO.y4m\n"
            "       pexlin_preview_insn still N VIDEO.y4m\n");
    return 2;
}

bool ReadFrames(const std::string& path, std::vector<host::YuvImage>* frames)
{
    host::Y4mReader reader;
    std::string error;
    if (!reader.Open(path, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    host::YuvImage frame;
    while (reader.Next(&frame, &error)) {
        frames->push_back(frame);
    }
    if (!error.empty()) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return !frames->empty();
}

int Preview(void* lib, int n, int slender, int soften, int eye, const std::vector<host::YuvImage>& frames)
{
    host::PluginSession session;
    if (!session.Open(lib, frames[0].width, frames[0].height, slender, soften, eye)) {
        fprintf(stderr, "the plug-in does not open\n");
        return 3;
    }
    // The tracker starts on the first frame: frames before the first retouched one are start-up.
    int retouched = 0, first = -1, failed = 0;
    host::YuvImage work = frames[0];
    for (int k = 0; k < n; ++k) {
        const host::YuvImage& from = frames[static_cast<size_t>(k) % frames.size()];
        work.y = from.y;
        work.u = from.u;
        work.v = from.v;
        const int32_t res = session.Process(&work);
        if (res == 0) {
            ++retouched;
            if (first < 0) first = k;
        } else if (first >= 0) {
            ++failed;
            fprintf(stderr, "frame %d: result %d\n", k, res);
        }
    }
    session.Close();
    printf("preview frames %d, retouched %d (from frame %d)\n", n, retouched, first);
    return n == 0 || (first >= 0 && failed == 0) ? 0 : 1;
}

int Still(void* lib, int n, const host::YuvImage& frame)
{
    typedef int32_t (*FacesFn)(const __tag_VSVL_OFFSCREEN*, __tag_rect*, int32_t*, int32_t*);
    const FacesFn faces = reinterpret_cast<FacesFn>(dlsym(lib, "PX_GetFacesRect"));
    if (faces == nullptr) {
        return 3;
    }
    // Two-plane 4:2:0, V first, as the still path takes it.
    const int w = frame.width & ~1, h = frame.height & ~1;
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), vu(static_cast<size_t>(w) * (h / 2));
    for (int r = 0; r < h; ++r) {
        memcpy(&y[static_cast<size_t>(r) * w], &frame.y[static_cast<size_t>(r) * frame.width], static_cast<size_t>(w));
    }
    for (int r = 0; r < h / 2; ++r) {
        for (int c = 0; c < w / 2; ++c) {
            const size_t from = static_cast<size_t>(r) * frame.ChromaWidth() + c;
            vu[static_cast<size_t>(r) * w + 2 * c] = frame.v[from];
            vu[static_cast<size_t>(r) * w + 2 * c + 1] = frame.u[from];
        }
    }
    __tag_VSVL_OFFSCREEN image = {};
    image.format = PX_FMT_NV21;
    image.width = w;
    image.height = h;
    image.pitch[0] = image.pitch[1] = w;
    image.plane[0] = y.data();
    image.plane[1] = vu.data();
    int found = 0;
    for (int k = 0; k < n; ++k) {
        __tag_rect rects[5] = {};
        int32_t orientations[5] = {};
        int32_t count = 0;
        const int32_t res = faces(&image, rects, orientations, &count);
        if (res == 0 && count > 0) {
            ++found;
        } else {
            fprintf(stderr, "search %d: result %d, faces %d\n", k, res, count);
        }
    }
    printf("still searches %d, with a face %d\n", n, found);
    return found == n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        return Usage();
    }
    const std::string mode = argv[1];
    const int n = atoi(argv[2]);
    if (n < 0 || n > 100000 || (mode == "preview" && argc != 7) || (mode == "still" && argc != 4)) {
        return Usage();
    }
    std::vector<host::YuvImage> frames;
    if (!ReadFrames(argv[argc - 1], &frames)) {
        return 2;
    }
    void* lib = dlopen(PEXLIN_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    if (mode == "preview") {
        return Preview(lib, n, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), frames);
    }
    if (mode == "still") {
        return Still(lib, n, frames[0]);
    }
    return Usage();
}
