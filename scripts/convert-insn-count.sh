#!/usr/bin/env bash
# ARM instructions per destination pixel of the converter's generated routines and of their
# portable forms, counted under qemu-arm with the instruction-counting plugin (no ARM board needed).
# Run from the repository root after `bash /work/wt/build.sh armv7 convert_routine_insn` (or any
# ARMv7 build folder given as the first argument). Each count is taken for 1 and 5 frames of
# 640 x 480 and the difference divided by 4 frames, so start-up and compilation cancel.
set -euo pipefail
build=${1:-build/armv7}
tool=../shared/tools/arm-insn-count
plugin=$build/libinsn.so
runner=$build/tests/convert/convert_routine_insn
[ -x "$runner" ] || { echo "missing $runner: build target convert_routine_insn for ARMv7 first" >&2; exit 2; }
[ -f "$plugin" ] || gcc -shared -fPIC -O2 -o "$plugin" "$tool/insn.c"
count() { # pair form frames
  qemu-arm -L /usr/arm-linux-gnueabihf -plugin "./$plugin" "$runner" "$@" 2>&1 >/dev/null |
    sed -n 's/^arm instructions: //p'
}
pixels=$((640 * 480))
printf '%-20s %10s %10s %7s\n' pair/compiler generated portable ratio
for pair in nv21-rgb565/pixel nv21-rgb565/fix nv21-argb/pixel nv21-argb/fix i420-x2/stretch yuyv-i420/pixel \
    yuyv-i420/fix; do
  line=()
  for form in generated portable; do
    a=$(count "$pair" "$form" 1)
    b=$(count "$pair" "$form" 5)
    line+=("$(awk -v a="$a" -v b="$b" -v n="$pixels" 'BEGIN { printf "%.2f", (b - a) / (4 * n) }')")
  done
  printf '%-20s %10s %10s %7s\n' "$pair" "${line[0]}" "${line[1]}" \
    "$(awk -v g="${line[0]}" -v p="${line[1]}" 'BEGIN { printf "%.1fx", p / g }')"
done
