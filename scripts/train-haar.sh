#!/usr/bin/env bash
# Starts (or resumes) the training of one built-in Haar look-up-table table in the background:
#   bash scripts/train-haar.sh TABLE THREADS [DATA]
# TABLE is vfFaceModelTable, vfFaceModelTableyaw60 or vfFaceModelTableRoll30. The work folder is
# out/train-haar/TABLE (stages.bin, log); the finished table is written to models/TABLE.bin. The job
# survives the shell; running it again resumes after the last stage written.
# Mirrors (once their bases are complete): bash scripts/train-haar.sh --mirrors
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/train -DCMAKE_BUILD_TYPE=Release -DPEXLIN_BUILD_TESTS=OFF -DPEXLIN_BUILD_BENCH=OFF >/dev/null
cmake --build build/train --target pexlin_train_haar -j4 >/dev/null
mkdir -p out/train-haar/bin
if [ "${1:-}" = "--mirrors" ]; then
  build/train/tools/train_haar/pexlin_train_haar --mirror models/vfFaceModelTableyaw60.bin \
    --table vfFaceModelTableyawn60 --model models/vfFaceModelTableyawn60.bin
  build/train/tools/train_haar/pexlin_train_haar --mirror models/vfFaceModelTableRoll30.bin \
    --table vfFaceModelTableRolln30 --model models/vfFaceModelTableRolln30.bin
  exit 0
fi
table=$1
threads=$2
case "$table" in
  vfFaceModelTable | vfFaceModelTableyaw60 | vfFaceModelTableRoll30) ;;
  *) echo "unknown table $table" >&2; exit 2 ;;
esac
data=${3:-$(cd .. && pwd)/shared/data}
copies=2
candidates=3000
negatives=20000
if [ "$table" = vfFaceModelTableyaw60 ]; then
  copies=200 # few source frames: many jittered copies of each
  # Its 52 source frames are told apart from photograph windows after a few stages; a smaller search
  # per round keeps the later stages (mined from shallower depths) affordable.
  candidates=1000
  negatives=10000
fi
# A copy of the program, so that rebuilding does not disturb a running job.
cp build/train/tools/train_haar/pexlin_train_haar out/train-haar/bin/pexlin_train_haar.$$
mv out/train-haar/bin/pexlin_train_haar.$$ out/train-haar/bin/pexlin_train_haar
mkdir -p "out/train-haar/$table"
nohup setsid out/train-haar/bin/pexlin_train_haar --table "$table" --data "$data" --work "out/train-haar/$table" \
  --model "models/$table.bin" --threads "$threads" --seed 1 --copies "$copies" --positives 20000 \
  --negatives-per-stage "$negatives" --candidates "$candidates" --hit-rate 0.998 >>"out/train-haar/$table/log" 2>&1 </dev/null &
echo "training $table in the background (log: out/train-haar/$table/log)"
