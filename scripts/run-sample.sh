#!/usr/bin/env bash
# One command for the main job: installs what is missing, builds the native release library and
# host program, and runs the host program on samples/astronaut.jpg as 10 preview frames with the
# default levels. Results go to out/sample/ (processed video, side-by-side PNG of the last frame,
# library log). Extra arguments go to the host program, e.g. --eye 60 or --soften 60 --repeat 30.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/sample -DCMAKE_BUILD_TYPE=Release -DPEXLIN_BUILD_TESTS=OFF -DPEXLIN_BUILD_BENCH=OFF
cmake --build build/sample --target pexlin_host mmplugin_pexlin -j"$(nproc)"
build/sample/tools/host/pexlin_host --lib build/sample/src/libmmplugin_pexlin.so --out out/sample --repeat 10 "$@" \
  samples/astronaut.jpg
