// Detection through the library's engines: the still-image detector (tables from a folder) and the
// tracker's still-image detection (its built-in sparse tables).
#ifndef PEXLIN_EVAL_ENGINE_DETECT_H
#define PEXLIN_EVAL_ENGINE_DETECT_H

#include <memory>
#include <string>
#include <vector>

#include "detect_trace.h"
#include "eval_score.h"
#include "grey_image.h"

namespace eval {

class EngineDetector {
public:
    virtual ~EngineDetector() = default;
    // False when the engine refuses the image (the reason in *error). Null chroma: neutral (grey).
    virtual bool Detect(const grey_image::Image& img, const grey_image::Chroma* chroma, std::vector<Detection>* out,
                        std::string* error) = 0;
    // Records every later detection's steps into *trace (cleared by each detection; null: none).
    // Only the still-image detector records.
    virtual void Observe(DetectTrace* trace) { (void)trace; }
};

// The still-image detector with the ten tables read from DIR/<name>.bin, in an orientation mode (the
// plug-in's still path uses 8). Null when a table is missing or the engine does not start (the reason
// in *error).
std::unique_ptr<EngineDetector> MakeStillDetector(const std::string& tableDir, int32_t mode, std::string* error);
// The tracker's still-image detection with its built-in tables.
std::unique_ptr<EngineDetector> MakeTrackerDetector();

} // namespace eval

#endif
