#!/usr/bin/env bash
# The still-image detector beside a peer, in one run and with one scoring rule: OpenCV's frontal Haar
# cascade (alt2, one thread, Debian's libopencv-dev and opencv-data) over the same folders.
#   bash scripts/detect-peer.sh [DIR ...]   (default: the two CMU+MIT sets of ../shared/data/validation)
# Each folder needs its groundtruth.txt. Prints, per folder, both detectors' rates, false detections and
# median milliseconds per image.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
need=()
for p in libopencv-dev opencv-data; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${need[@]}"
fi
cmake -S . -B build/native-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native-release --target pexlin_eval -j"$(nproc)" >/dev/null
cmake -S tools/eval/opencv_peer -B build/opencv-peer -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/opencv-peer -j"$(nproc)" >/dev/null
cascade=/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml

dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(../shared/data/validation/cmu-mit-test ../shared/data/validation/cmu-mit-test-low)
mkdir -p out/detect-peer
for dir in "${dirs[@]}"; do
  set_name=$(basename "$dir")
  echo "== $set_name"
  printf 'pexlin (still-image detector, mode 8, one core): '
  taskset -c 0 build/native-release/tools/eval/pexlin_eval detect --images "$dir" --truth "$dir/groundtruth.txt" \
    --out "out/detect-peer/$set_name.pexlin.txt" | head -n 1
  taskset -c 0 build/opencv-peer/opencv_peer --images "$dir" --cascade "$cascade" --out "out/detect-peer/$set_name.opencv.txt"
  printf 'OpenCV alt2: '
  build/native-release/tools/eval/pexlin_eval detect --images "$dir" --truth "$dir/groundtruth.txt" \
    --detections "out/detect-peer/$set_name.opencv.txt"
done
