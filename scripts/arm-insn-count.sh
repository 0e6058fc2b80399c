#!/usr/bin/env bash
# ARM instructions per preview frame (one face, slender 30, soften 30, eye 60, the frame copy
# included), per softening (the skin mask and softening of one face) and per still-image face search,
# at 640x480, 1280x720 and 1920x1080, from the ARMv7 release build run under qemu-arm with the
# instruction counter of ../shared/tools/arm-insn-count. Each figure is the difference of two runs
# (A and B frames or searches) divided by B - A, so that start-up and the first frames cancel.
#     bash scripts/arm-insn-count.sh [A B]      (default 10 30)
# Builds build/armv7 (release, cross) and build/native-release (for the frames made from the sample).
set -euo pipefail
cd "$(dirname "$0")/.."
a=${1:-10}
b=${2:-30}
jobs=${JOBS:-6}
if [ "$b" -le "$a" ]; then
  echo "arm-insn-count: B must be larger than A" >&2
  exit 2
fi
counter=../shared/tools/arm-insn-count
if [ ! -f "$counter/insn.c" ]; then
  echo "arm-insn-count: $counter/insn.c not found" >&2
  exit 2
fi
out=out/insn
mkdir -p "$out"
gcc -shared -fPIC -O2 -o "$out/libinsn.so" "$counter/insn.c"

# Configured every time, so that a folder made before the driver existed learns of it.
cmake -S . -B build/armv7 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armv7.cmake > /dev/null
cmake --build build/armv7 -j"$jobs" --target pexlin_preview_insn mmplugin_pexlin > /dev/null
cmake -S . -B build/native-release -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/native-release -j"$jobs" --target pexlin_make_video > /dev/null

program=build/armv7/bench/insn/pexlin_preview_insn
# Instructions of one run; the run's own answer must be that every frame after the first found face
# (or every search) was retouched (found), else its count is not the count of that work.
count() {
  local log=$out/run.log
  if ! qemu-arm -L /usr/arm-linux-gnueabihf -plugin "$out/libinsn.so" "$program" "$@" > "$log" 2>&1; then
    echo "arm-insn-count: $* failed:" >&2
    grep -v "^[EIDW]/" "$log" | tail -5 >&2
    exit 1
  fi
  sed -n 's/^arm instructions: //p' "$log" | tail -1
}
# Millions of instructions per unit between the A and B runs.
per() {
  local ca cb
  ca=$(count "$1" "$a" "${@:2}")
  cb=$(count "$1" "$b" "${@:2}")
  awk -v ca="$ca" -v cb="$cb" -v n=$((b - a)) 'BEGIN { printf "%.1f", (cb - ca) / n / 1e6 }'
}

printf "%-10s %16s %16s %16s %14s\n" size "preview frame" "no levels" "softening" "still search"
for size in 640x480 1280x720 1920x1080; do
  video=$out/face_$size.y4m
  build/native-release/tools/host/pexlin_make_video --out "$video" --size "$size" --frames 1 --fit 1 --zoom 1 \
    --sway 0 samples/astronaut.jpg > /dev/null
  frame=$(per preview 30 30 60 "$video")
  bare=$(per preview 0 0 0 "$video")
  soft=$(per preview 0 30 0 "$video")
  still=$(per still "$video")
  printf "%-10s %15sM %15sM %15sM %13sM\n" "$size" "$frame" "$bare" \
    "$(awk -v s="$soft" -v z="$bare" 'BEGIN { printf "%.1f", s - z }')" "$still"
done
echo "(millions of ARM instructions; frames $a and $b; 'no levels': tracking and the frame with every level 0;"
echo " 'softening': soften 30 alone minus no levels)"
