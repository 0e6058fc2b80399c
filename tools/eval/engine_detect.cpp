#include "engine_detect.h"

#include <string.h>

#include <fstream>
#include <iterator>

#include "fd_engine.h"
#include "pexlin_types.h"
#include "vfd_api.h"
#include "vft.h"

namespace eval {
namespace {

constexpr int32_t kMaxFaces = 64;

// An I420 frame of an image: its luma, and its chroma or neutral chroma (which the still-image
// detector counts as skin and the tracker's fine skin test does not).
struct GreyFrame {
    std::vector<uint8_t> luma, chroma;
    __tag_VSVL_OFFSCREEN desc = {};

    GreyFrame(const grey_image::Image& img, const grey_image::Chroma* colour) : luma(img.pixels) {
        const int32_t cw = (img.width + 1) / 2, ch = (img.height + 1) / 2;
        const size_t n = static_cast<size_t>(cw) * ch;
        if (colour != nullptr && colour->width == cw && colour->height == ch) {
            chroma = colour->u;
            chroma.insert(chroma.end(), colour->v.begin(), colour->v.end());
        } else {
            chroma.assign(2 * n, 128);
        }
        desc.format = PX_FMT_I420;
        desc.width = img.width;
        desc.height = img.height;
        desc.plane[0] = luma.data();
        desc.plane[1] = chroma.data();
        desc.plane[2] = chroma.data() + n;
        desc.pitch[0] = img.width;
        desc.pitch[1] = cw;
        desc.pitch[2] = cw;
    }
};

// Inclusive rectangles to boxes; the order of the list is the engine's (best first).
void AddRects(const __tag_rect* rects, int32_t count, bool inclusive, std::vector<Detection>* out,
              const int32_t* codes = nullptr) {
    const int32_t extra = inclusive ? 1 : 0;
    for (int32_t i = 0; i < count; ++i) {
        Detection d;
        d.code = codes != nullptr ? codes[i] : 0;
        d.box = {static_cast<double>(rects[i].left), static_cast<double>(rects[i].top),
                 static_cast<double>(rects[i].right - rects[i].left + extra),
                 static_cast<double>(rects[i].bottom - rects[i].top + extra)};
        d.score = static_cast<double>(count - i);
        out->push_back(d);
    }
}

class StillDetector : public EngineDetector {
public:
    ~StillDetector() override {
        if (engine_ != nullptr) {
            VFD_UninitialFaceEngine(nullptr, engine_);
        }
    }
    bool Start(const std::string& dir, int32_t mode, std::string* error) {
        pexlin_detect::FDTables tables;
        for (int32_t i = 0; i < pexlin_detect::kFDTableCount; ++i) {
            const std::string path = dir + "/" + pexlin_detect::kFDTableNames[i] + ".bin";
            std::ifstream f(path, std::ios::binary);
            if (!f) {
                *error = "cannot read " + path;
                return false;
            }
            bytes_[i].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            tables.bytes[i] = bytes_[i].data();
            tables.sizes[i] = static_cast<uint32_t>(bytes_[i].size());
        }
        // Working size 600, as the plug-in's still path.
        const int32_t res = pexlin_detect::FDInitialFaceEngineFromTables(nullptr, &engine_, mode, 30, kMaxFaces, tables);
        if (res != VFD_OK) {
            engine_ = nullptr;
            *error = "the detector does not start with these tables (" + std::to_string(res) + ")";
            return false;
        }
        VFD_SetFaceOutPriority(engine_, 0);
        return true;
    }
    bool Detect(const grey_image::Image& img, const grey_image::Chroma* chroma, std::vector<Detection>* out,
                std::string* error) override {
        GreyFrame frame(img, chroma);
        __tag_rect rects[kMaxFaces];
        int32_t codes[kMaxFaces] = {};
        VFD_FACERES result = {rects, 0, codes};
        const int32_t res = VFD_StillImageFaceDetection(nullptr, engine_, &frame.desc, &result, nullptr, 0);
        if (res != VFD_OK) {
            *error = "detector result " + std::to_string(res);
            return false;
        }
        AddRects(rects, result.count, true, out, codes);
        return true;
    }

private:
    std::vector<uint8_t> bytes_[pexlin_detect::kFDTableCount];
    VFD_ENGINE engine_ = nullptr;
};

class TrackerDetector : public EngineDetector {
public:
    bool Detect(const grey_image::Image& img, const grey_image::Chroma* chroma, std::vector<Detection>* out,
                std::string* error) override {
        GreyFrame frame(img, chroma);
        // An engine per image: the tracker's geometry follows the frame size. Settings of the preview.
        VFT_FACERES result = {};
        VFT_ENGINE engine = nullptr;
        int32_t res = VFT_InitialFaceEngine(nullptr, &frame.desc, &result, &engine, 7, 16, kMaxFaces);
        if (res == VFT_OK) {
            res = VFT_StillImageFaceDetection(nullptr, engine, &frame.desc, &result, nullptr, 0, nullptr, 0);
            if (res == VFT_OK) {
                AddRects(result.rects, result.count, true, out);
            }
        }
        VFT_UninitialFaceEngine(nullptr, &engine, &result.rects);
        if (res != VFT_OK) {
            *error = "tracker result " + std::to_string(res);
            return false;
        }
        return true;
    }
};

} // namespace

std::unique_ptr<EngineDetector> MakeStillDetector(const std::string& tableDir, int32_t mode, std::string* error) {
    std::unique_ptr<StillDetector> d(new StillDetector);
    if (!d->Start(tableDir, mode, error)) {
        return nullptr;
    }
    return d;
}

std::unique_ptr<EngineDetector> MakeTrackerDetector() { return std::unique_ptr<EngineDetector>(new TrackerDetector); }

} // namespace eval
