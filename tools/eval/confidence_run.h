// Cascade confidence at hand-marked faces: how one sparse table scores the faces of a folder.
#ifndef PEXLIN_EVAL_CONFIDENCE_RUN_H
#define PEXLIN_EVAL_CONFIDENCE_RUN_H

namespace eval {

int RunConfidence(int argc, char** argv);

} // namespace eval

#endif
