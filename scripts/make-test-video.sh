#!/usr/bin/env bash
# Makes out/video/pan.y4m: a scripted pan and zoom over the sample photograph and a few HELEN
# photographs (60 frames each, 1280x720), for trying the tracker on real faces:
#     bash scripts/make-test-video.sh && build/sample/tools/host/pexlin_host out/video/pan.y4m
# Extra arguments go to the video maker (e.g. --size 1920x1080 --frames 90).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/sample -DCMAKE_BUILD_TYPE=Release -DPEXLIN_BUILD_TESTS=OFF -DPEXLIN_BUILD_BENCH=OFF > /dev/null
cmake --build build/sample --target pexlin_make_video pexlin_host mmplugin_pexlin -j"$(nproc)"
helen=../shared/data/faces/helen
photos=(samples/astronaut.jpg)
for name in 100040721_1.jpg 1012675629_1.jpg 105300174_1.jpg; do
  if [ -f "$helen/$name" ]; then photos+=("$helen/$name"); fi
done
mkdir -p out/video
build/sample/tools/host/pexlin_make_video --out out/video/pan.y4m "$@" "${photos[@]}"
