#!/usr/bin/env bash
# Starts (or resumes) the training of one built-in feature-point table in the background:
#   bash scripts/train-points.sh TABLE THREADS [DATA]
# TABLE is vfFaceModel, vfNoseModel, vfMouthModel or cascade_open_eye_jorvath. The work folder is
# out/points/TABLE (stages.bin, log); the finished table is written to models/TABLE.bin. The job
# survives the shell; running it again resumes after the last stage written. Seeds are fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
table=$1
threads=$2
case "$table" in
  vfFaceModel | vfNoseModel | vfMouthModel | cascade_open_eye_jorvath) ;;
  *) echo "unknown table $table" >&2; exit 2 ;;
esac
data=${3:-}
if [ -z "$data" ]; then
  for d in ../shared/data ../../shared/data; do
    if [ -d "$d" ]; then data=$(cd "$d" && pwd); break; fi
  done
fi
cmake -S . -B build/train -DCMAKE_BUILD_TYPE=Release -DPEXLIN_BUILD_TESTS=OFF -DPEXLIN_BUILD_BENCH=OFF >/dev/null
cmake --build build/train --target pexlin_train_points -j4 >/dev/null
mkdir -p out/points/bin "out/points/$table"
# A copy of the program, so that rebuilding does not disturb a running job.
cp build/train/tools/train_points/pexlin_train_points out/points/bin/pexlin_train_points.$$
mv out/points/bin/pexlin_train_points.$$ out/points/bin/pexlin_train_points
nohup setsid out/points/bin/pexlin_train_points --table "$table" --data "$data" --work "out/points/$table" \
  --out "models/$table.bin" --threads "$threads" --seed 1 --copies 10 --photos 600 --negatives 8000 \
  --candidates 2000 --max-tries 20000000 --hit-rate 0.995 >>"out/points/$table/log" 2>&1 </dev/null &
echo "training $table in the background (log: out/points/$table/log)"
