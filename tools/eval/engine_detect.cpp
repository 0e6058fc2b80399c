/*
 * Puts two face detectors behind one interface: each wraps a grey image and optional colour in an
 * I420 frame, runs an engine over it and appends the resulting rectangles as scored boxes. The
 * still detector loads its tables once and keeps one engine for all its images, while the tracker
 * detector builds an engine for each image. If a trace has been set, the still detector hooks
 * callbacks into its engine for the length of one call. They scale coordinates by the trace's
 * zoom, which must therefore be set first, and the later ones search for entries that earlier ones
 * appended.
 */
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

// Serves both as the face limit given to the engines and as the size of the result arrays in the
// still detector, so the two cannot drift apart.
constexpr int32_t kMaxFaces = 64;

// An I420 frame of an image: its luma, and its chroma or neutral chroma (which the still-image
// detector counts as skin and the tracker's fine skin test does not).
struct GreyFrame {
    // These own the bytes desc points into, so the frame has to stay alive, and its vectors
    // unresized, until the engine call returns.
    std::vector<uint8_t> luma, chroma;
    __tag_VSVL_OFFSCREEN desc = {};

    GreyFrame(const grey_image::Image& img, const grey_image::Chroma* colour) : luma(img.pixels) {
        // Chroma sides round up: a 5 x 3 image has 3 x 2 chroma planes, so n is 6 and V starts 6
        // bytes after U.
        const int32_t cw = (img.width + 1) / 2, ch = (img.height + 1) / 2;
        const size_t n = static_cast<size_t>(cw) * ch;
        // Colour of any other size is ignored without an error and the neutral planes are used.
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
    // An inclusive rectangle from 10 to 19 covers 10 pixels, hence the extra 1.
    const int32_t extra = inclusive ? 1 : 0;
    for (int32_t i = 0; i < count; ++i) {
        Detection d;
        d.code = codes != nullptr ? codes[i] : 0;
        d.box = {static_cast<double>(rects[i].left), static_cast<double>(rects[i].top),
                 static_cast<double>(rects[i].right - rects[i].left + extra),
                 static_cast<double>(rects[i].bottom - rects[i].top + extra)};
        // The score is only the rank: three faces get 3, 2 and 1. It orders the detections of one
        // call and says nothing about confidence across images.
        d.score = static_cast<double>(count - i);
        out->push_back(d);
    }
}

// The 1 for the inclusive edge is added before scaling: left 10, right 19 at zoom 2 gives x 20 and
// width 20.
Box WorkingBox(const __tag_rect& r, double zoom) {
    return Box{r.left * zoom, r.top * zoom, (r.right - r.left + 1) * zoom, (r.bottom - r.top + 1) * zoom};
}

// Candidates are square and carry a width, not an inclusive edge, so nothing is added.
Box CandidateBox(const pexlin_detect::FaceCandidate& c, double zoom) {
    return Box{c.x * zoom, c.y * zoom, c.width * zoom, c.width * zoom};
}

DetectTrace* Sink(void* user) { return static_cast<DetectTrace*>(user); }

void OnScale(void* user, const pexlin_detect::VfImage* level, int32_t Ws, int32_t Hs, int32_t k, int32_t followUp) {
    TraceScale s;
    s.width = Ws;
    s.height = Hs;
    s.k = k;
    s.followUp = followUp != 0;
    // Rows are packed without padding in the trace, so its row length is Ws whatever the level's
    // widthStep; a negative height yields no pixels.
    s.pixels.resize(static_cast<size_t>(Ws) * (Hs > 0 ? Hs : 0));
    for (int32_t y = 0; y < Hs; ++y) {
        memcpy(&s.pixels[static_cast<size_t>(y) * Ws], level->data + static_cast<ptrdiff_t>(y) * level->widthStep,
               static_cast<size_t>(Ws));
    }
    Sink(user)->scales.push_back(std::move(s));
}

void OnHit(void* user, const pexlin_detect::FaceCandidate& c, int32_t k) {
    DetectTrace* t = Sink(user);
    t->hits.push_back(TraceHit{CandidateBox(c, t->zoom), c.code, c.confidence, k});
}

void OnGroup(void* user, const pexlin_detect::FaceCandidate& g) {
    DetectTrace* t = Sink(user);
    TraceGroup tg;
    tg.box = CandidateBox(g, t->zoom);
    tg.code = g.code;
    tg.neighbours = g.neighbours;
    tg.confidence = g.confidence;
    t->groups.push_back(tg);
}

void OnDropped(void* user, const pexlin_detect::FaceCandidate& g, int32_t why) {
    DetectTrace* t = Sink(user);
    const Box b = CandidateBox(g, t->zoom);
    // The latest group of these values.
    for (size_t i = t->groups.size(); i-- > 0;) {
        TraceGroup& tg = t->groups[i];
        // Exact comparison of doubles works because both boxes come from CandidateBox with the
        // same zoom. Skipping groups already marked lets two identical groups be marked by two
        // successive calls.
        if (tg.leftOut == LeftOut::kNone && tg.box.x == b.x && tg.box.y == b.y && tg.box.w == b.w &&
            tg.neighbours == g.neighbours && tg.code == g.code) {
            // Relies on the engine's reason numbers being those of LeftOut.
            tg.leftOut = static_cast<LeftOut>(why);
            return;
        }
    }
}

void OnFace(void* user, int32_t slot, const __tag_rect& r, int32_t code, int32_t verified) {
    DetectTrace* t = Sink(user);
    TraceFace f;
    f.slot = slot;
    f.box = WorkingBox(r, t->zoom);
    f.code = code;
    f.takenVerified = verified != 0;
    t->faces.push_back(f);
}

void OnVerify(void* user, int32_t slot, const __tag_rect& before, const pexlin_detect::VfImage* crop, int32_t code,
              int32_t confirmed, const __tag_rect& after) {
    DetectTrace* t = Sink(user);
    for (size_t i = t->faces.size(); i-- > 0;) {
        TraceFace& f = t->faces[i];
        // Searching from the end picks the newest face in the slot that still awaits its result;
        // faces taken without verification never match.
        if (f.slot == slot && f.verified < 0 && !f.takenVerified) {
            f.verified = confirmed;
            // A rejected face keeps the box it had before verification.
            f.after = WorkingBox(confirmed != 0 ? after : before, t->zoom);
            f.crop.assign(static_cast<size_t>(kCropSide) * kCropSide, 0);
            if (crop != nullptr && crop->width == kCropSide && crop->height == kCropSide) {
                for (int32_t y = 0; y < kCropSide; ++y) {
                    memcpy(&f.crop[static_cast<size_t>(y) * kCropSide], crop->data + static_cast<ptrdiff_t>(y) * crop->widthStep,
                           kCropSide);
                }
            }
            (void)code;
            return;
        }
    }
}

class StillDetector : public EngineDetector {
public:
    // The trace is borrowed: it must outlive the Detect calls that follow, and null turns tracing
    // off.
    void Observe(DetectTrace* trace) override { trace_ = trace; }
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
            // The tables passed to the engine hold only pointers, so the bytes live in a member.
            // The destructor body releases the engine before members are destroyed, so they
            // outlast it.
            bytes_[i].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            tables.bytes[i] = bytes_[i].data();
            tables.sizes[i] = static_cast<uint32_t>(bytes_[i].size());
        }
        // Working size 600, as the plug-in's still path.
        const int32_t res = pexlin_detect::FDInitialFaceEngineFromTables(nullptr, &engine_, mode, 30, kMaxFaces, tables);
        if (res != VFD_OK) {
            // Keeps the destructor from releasing an engine that did not start.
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
        pexlin_detect::FDEngine* e = static_cast<pexlin_detect::FDHandle*>(engine_)->engine;
        pexlin_detect::FDTrace hooks = {trace_, OnScale, OnHit, OnGroup, OnDropped, OnFace, OnVerify};
        if (trace_ != nullptr) {
            trace_->Clear();
            pexlin_detect::FDGeometry g;
            // Uses even sides (641 becomes 640) and 20 * 30, the working size that Start's 30
            // stands for; change them together. Clear leaves zoom alone, so it is set anew for
            // each image.
            trace_->zoom = pexlin_detect::FDComputeGeometry(img.width & ~1, img.height & ~1, 20 * 30, &g) ? g.zoom : 1.0;
            e->trace = &hooks;
        }
        const int32_t res = VFD_StillImageFaceDetection(nullptr, engine_, &frame.desc, &result, nullptr, 0);
        // hooks is a local, so the engine must drop its pointer before any return, including the
        // failure one.
        e->trace = nullptr;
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
    DetectTrace* trace_ = nullptr;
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
        // Runs on success and failure alike, and only after AddRects has copied the rectangles,
        // since it is handed them too.
        VFT_UninitialFaceEngine(nullptr, &engine, &result.rects);
        if (res != VFT_OK) {
            *error = "tracker result " + std::to_string(res);
            return false;
        }
        return true;
    }
};

} // namespace

// Returns null with the error filled in when a table cannot be read or the engine refuses to
// start, so a detector that is returned is ready for Detect.
std::unique_ptr<EngineDetector> MakeStillDetector(const std::string& tableDir, int32_t mode, std::string* error) {
    std::unique_ptr<StillDetector> d(new StillDetector);
    if (!d->Start(tableDir, mode, error)) {
        return nullptr;
    }
    return d;
}

std::unique_ptr<EngineDetector> MakeTrackerDetector() { return std::unique_ptr<EngineDetector>(new TrackerDetector); }

} // namespace eval
