// The points command of the evaluation program.
#ifndef PEXLIN_POINTS_RUN_H
#define PEXLIN_POINTS_RUN_H

#include <string>

namespace eval {

// The whole of a file; false when it cannot be read.
bool ReadText(const std::string& path, std::string* out);

// pexlin_eval points --images DIR --truth FILE [--boxes truth|detector] [--sparse TABLE]
int RunPoints(int argc, char** argv);

}  // namespace eval

#endif
