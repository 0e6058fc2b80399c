#!/usr/bin/env bash
# Makes out/video/pan.y4m: a scripted pan and zoom over the sample photograph and a few HELEN
# photographs (60 frames each, 1280x720; each photograph whole at first, 0.6 of the frame height on a
# grey backdrop, zoomed in 1.6 times and back while it sways), for trying the tracker on real faces:
#     bash scripts/make-test-video.sh && build/sample/tools/host/pexlin_host --out out/video/run out/video/pan.y4m
# Extra arguments go to the video maker (e.g. --size 1920x1080 --frames 90).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/sample -DCMAKE_BUILD_TYPE=Release -DPEXLIN_BUILD_TESTS=OFF -DPEXLIN_BUILD_BENCH=OFF > /dev/null
cmake --build build/sample --target pexlin_make_video pexlin_host mmplugin_pexlin -j"$(nproc)"
# The shared data sets sit beside the checkout (../shared) or beside the folder of worktrees.
helen=
for d in ../shared/data/faces/helen ../../shared/data/faces/helen; do
  if [ -d "$d" ]; then helen=$d; break; fi
done
photos=(samples/astronaut.jpg)
for name in 100040721_1.jpg 1012675629_1.jpg 105300174_1.jpg; do
  if [ -n "$helen" ] && [ -f "$helen/$name" ]; then photos+=("$helen/$name"); fi
done
if [ ${#photos[@]} -eq 1 ]; then
  echo "make-test-video: no HELEN photographs found (../shared/data/faces/helen); the video shows the sample only" >&2
fi
mkdir -p out/video
build/sample/tools/host/pexlin_make_video --out out/video/pan.y4m --fit 0.6 --zoom 1.6 "$@" "${photos[@]}"
