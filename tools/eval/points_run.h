// The points command of the evaluation program.
#ifndef PEXLIN_POINTS_RUN_H
#define PEXLIN_POINTS_RUN_H

namespace eval {

// pexlin_eval points --images DIR --truth FILE [--boxes truth|detector] [--sparse TABLE]
int RunPoints(int argc, char** argv);

}  // namespace eval

#endif
