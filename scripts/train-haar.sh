#!/usr/bin/env bash
# Starts (or resumes) the training of one built-in Haar look-up-table table in the background:
#   bash scripts/train-haar.sh TABLE THREADS [DATA] [--gated] [--verify-view]
#   bash scripts/train-haar.sh TABLE --recalibrate R
# TABLE is vfFaceModelTable, vfFaceModelTableyaw60 or vfFaceModelTableRoll30. The work folder is
# out/train-haar/TABLE (stages.bin, log); the finished table is written to models/TABLE.bin. The job
# survives the shell; running it again resumes after the last stage written.
# The frontal table is trained as verification sees its windows: 60 % of each stage's negatives are
# windows that the built-in frontal sparse table accepts (its first 15 stages) in every quarter turn
# and mirror of the face-free photographs; from stage 3 on, up to a fifth are faces a quarter, half or
# three-quarter turn away from upright, and a fifth windows that the sparse table accepts in the
# turned and mirrored HELEN photographs of even place in name order (faces in their surroundings,
# turned; the odd ones are kept for evaluation). Its first positives are the faces of those
# even-place photographs and their mirrors, ten jittered windows each, sampled from the photographs
# as the verification crop samples them (bilinear, no prefilter), and each stage keeps 99 % of its
# positives. The roll table is trained the same way: its first positives are those photograph
# faces turned as the roll faces are, its negatives are gated by the roll sparse table that keeps
# 99.5 % of its faces per stage and turns them by up to 4 degrees (all its 13 stages; make it first
# with bash scripts/train-sparse.sh vfFaceSparseModelTableRoll30 N --hit-rate=0.995
# --angle-jitter=4), and each stage keeps 99 % of its positives.
# --verify-view (frontal) mines, for every window the sparse table accepts, the windows of 0.69 to
# 1.41 times its side about nearby centres instead, as the verification crop reads them; work folder
# out/train-haar/TABLE-view, finished table there (table.bin).
# With --gated (frontal and roll tables), the earlier run: three quarters of each stage's negatives
# are windows that the pose's built-in sparse table accepts (its first 15 or 13 stages) in every
# quarter turn and mirror of the negative photographs, and from stage 5 (frontal) or 6 (roll) on up
# to a tenth are turned faces (for the roll table also upright faces turned so). That run has the
# work folder out/train-haar/TABLE-gated and writes its finished table there (table.bin).
# Mirrors (once their bases are complete): bash scripts/train-haar.sh --mirrors
# Recalibration (a few seconds, in the foreground): bash scripts/train-haar.sh TABLE --recalibrate R
# keeps the features of models/TABLE.bin and sets each stage's threshold again so that R of the
# positives the stages before it accept pass it (the positives of the table's training: the
# even-place HELEN faces and the frontal faces, as above); the thresholds it had are not read, so the
# result depends on the features and the positives alone. It writes models/TABLE.bin (and, for the
# roll table, its mirror); the log goes to out/train-haar/TABLE-recalibrated-R.log.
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
data=$(cd .. && pwd)/shared/data
if [ "$threads" = --recalibrate ]; then
  rate=$3
  case "$table" in
    vfFaceModelTable | vfFaceModelTableRoll30) ;;
    *) echo "--recalibrate is for vfFaceModelTable and vfFaceModelTableRoll30" >&2; exit 2 ;;
  esac
  log=out/train-haar/$table-recalibrated-$rate.log
  mkdir -p out/train-haar
  build/train/tools/train_haar/pexlin_train_haar --recalibrate "models/$table.bin" --table "$table" \
    --model "models/$table.bin" --data "$data" --seed 1 --copies 2 --positives 20000 --hit-rate "$rate" \
    --point-faces "$data/faces/helen" --point-faces-stride 2 --point-copies 10 | tee "$log"
  if [ "$table" = vfFaceModelTableRoll30 ]; then
    build/train/tools/train_haar/pexlin_train_haar --mirror models/vfFaceModelTableRoll30.bin \
      --table vfFaceModelTableRolln30 --model models/vfFaceModelTableRolln30.bin | tee -a "$log"
  fi
  exit 0
fi
gated=0
view=0
for arg in "${@:3}"; do
  if [ "$arg" = --gated ]; then
    gated=1
  elif [ "$arg" = --verify-view ]; then
    view=1
  else
    data=$arg
  fi
done
work=out/train-haar/$table
model=models/$table.bin
extra=()
hit=0.998
# The frontal and roll tables' mining beside the gated windows, and their photograph faces.
mined=(--gate-share 0.6 --turned-faces --turned-from 3 --turned-share 0.2
  --face-photos "$data/faces/helen" --face-photos-stride 2 --face-photo-share 0.2)
pointFaces=(--point-faces "$data/faces/helen" --point-faces-stride 2 --point-copies 10)
if [ "$table" = vfFaceModelTable ] && [ "$gated" = 0 ]; then
  extra=(--gate models/vfFaceSparseModelTable.bin --gate-stages 15 "${mined[@]}")
  if [ "$view" = 1 ]; then
    # The earlier run: no photograph faces among the positives, 99.8 % kept.
    extra+=(--verify-view)
    work=$work-view
    model=$work/table.bin
  else
    extra+=("${pointFaces[@]}")
    hit=0.99
  fi
elif [ "$view" = 1 ]; then
  echo "--verify-view is for vfFaceModelTable" >&2; exit 2
fi
if [ "$table" = vfFaceModelTableRoll30 ] && [ "$gated" = 0 ]; then
  gate=out/train/vfFaceSparseModelTableRoll30-h0.995-a4/table.bin
  if [ ! -f "$gate" ]; then
    echo "make the gate first: bash scripts/train-sparse.sh vfFaceSparseModelTableRoll30 N --hit-rate=0.995 --angle-jitter=4" >&2; exit 2
  fi
  extra=(--gate "$gate" --gate-stages 13 "${mined[@]}" "${pointFaces[@]}")
  hit=0.99
fi
if [ "$gated" = 1 ]; then
  case "$table" in
    vfFaceModelTable) extra=(--gate models/vfFaceSparseModelTable.bin --gate-stages 15 --turned-faces --turned-from 5) ;;
    vfFaceModelTableRoll30) extra=(--gate models/vfFaceSparseModelTableRoll30.bin --gate-stages 13 --turned-faces --turned-from 6) ;;
    *) echo "no gate for $table" >&2; exit 2 ;;
  esac
  work=$work-gated
  model=$work/table.bin
fi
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
mkdir -p "$work"
nohup setsid out/train-haar/bin/pexlin_train_haar --table "$table" --data "$data" --work "$work" \
  --model "$model" --threads "$threads" --seed 1 --copies "$copies" --positives 20000 \
  --negatives-per-stage "$negatives" --candidates "$candidates" --hit-rate "$hit" "${extra[@]}" >>"$work/log" 2>&1 </dev/null &
echo "training $table in the background (log: $work/log)"
