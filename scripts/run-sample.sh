#!/usr/bin/env bash
# One command for the main job: installs what is missing, builds the native release library and
# host program, and runs the host program on samples/astronaut.jpg as 10 preview frames, once with
# the default levels (slender 30, soften 30, eye 0) and once with strong ones (80 each). Each run
# writes its processed video, a side-by-side PNG of the last frame and the library log; a magnified
# crop of the face (input | output) is written for both. Extra arguments go to the first run's host
# program, e.g. --eye 60 or --soften 60 --repeat 30.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/sample -DCMAKE_BUILD_TYPE=Release -DPEXLIN_BUILD_TESTS=OFF -DPEXLIN_BUILD_BENCH=OFF >/dev/null
cmake --build build/sample --target pexlin_host pexlin_face_crop mmplugin_pexlin -j"$(nproc)" >/dev/null

host=build/sample/tools/host/pexlin_host
crop=build/sample/tools/host/pexlin_face_crop

# run OUT_DIR [host arguments]: the sample as 10 preview frames; prints the host's lines.
run() {
  local out=$1; shift
  mkdir -p "$out"
  "$host" --lib build/sample/src/libmmplugin_pexlin.so --out "$out" --repeat 10 "$@" samples/astronaut.jpg \
    | tee "$out/run.txt"
}

# face_box OUT_DIR: the first face box of the last frame, as L,T,R,B.
face_box() {
  grep '^frame ' "$1/run.txt" | tail -n 1 | grep -o '\[[0-9-]*,[0-9-]*,[0-9-]*,[0-9-]*\]' | head -n 1 | tr -d '[]'
}

run out/sample "$@"
echo
echo "strong levels:"
run out/sample/strong --slender 80 --soften 80 --eye 80 | tail -n 3

for dir in out/sample out/sample/strong; do
  box=$(face_box "$dir")
  if [ -z "$box" ]; then
    echo "no face in the last frame of $dir: no crop written"
    continue
  fi
  "$crop" "$dir/astronaut_side_by_side.png" "$box" 3 "$dir/astronaut_face_crop.png"
done
