#!/usr/bin/env bash
# Starts (or resumes) the training of one built-in sparse table in the background:
#   bash scripts/train-sparse.sh TABLE THREADS [DATA] [--parts] [--turned] [--turned-photos] [--hit-rate=R]
#          [--angle-jitter=DEG] [--detector=DIR[,DIR...]] [--detector-share=R] [--per-stage=N] [--warm=N]
#          [--yaw-backdrops [--yaw-frames=FROM,TO]]
# TABLE is vfFaceSparseModelTable, vfSmallFaceSparseModelTable, vfFaceSparseModelTableRoll30 or
# vfFaceSparseModelTableyaw60. The work folder is out/train/TABLE (stages.bin, log); the finished
# table is written to models/TABLE.bin. With --parts, windows of face parts from the HELEN
# photographs join each stage's negatives; that run has the work folder out/train/TABLE-parts and
# writes its finished table there (table.bin), for comparison before it replaces the built-in one.
# With --turned, faces a quarter, half or three-quarter turn away from the pose (for the roll table
# also upright faces turned so) join each stage's negatives, up to a tenth of them, so that the scans
# turned by 90, 180 and 270 degrees do not read a face as a face; work folder out/train/TABLE-turned,
# finished table there (table.bin). The frontal table mines the face-free photographs also in their
# quarter turns and mirrors (eight times the windows, as the turned scans read them) and tries 6,000
# features per round; --turned-photos does the same mining for another table, in the work folder
# out/train/TABLE-turnedphotos, finished table there. --hit-rate=R keeps the share R of the faces at
# every stage instead of the table's own (0.998; roll table 0.993), in the work folder
# out/train/TABLE-hR, finished table there: the roll Haar table is gated by the roll table of
# --hit-rate=0.995 --angle-jitter=4. --angle-jitter=DEG turns the faces by up to DEG degrees either
# side of the pose instead of the table's own (roll table 8, the others 5), in the work folder
# out/train/TABLE-aDEG (after any -hR), finished table there. The job survives the shell; running it
# again resumes after the last stage written. --detector=DIR adds the windows behind the whole
# detector's false faces (DIR/frontal.win, yaw60.win or roll30.win, written by --mine-detector below)
# to each stage's negatives, at most a fifth of them, in the work folder out/train/TABLE-det-NAME (NAME
# the last part of DIR, after the other suffixes), finished table there; --warm=N takes the first N
# stages of models/TABLE.bin as they are and trains the rest (work folder suffix -wN). --detector takes
# several folders, comma-separated (the rounds of mining; NAME then joins their names with +);
# --detector-share=R lets the detector windows make up to R (at most 0.5) of each stage (suffix -sR),
# --per-stage=N trains each stage on N negatives instead of 20,000 (suffix -nN).
# Mirrors: bash scripts/train-sparse.sh --mirrors [roll|yaw] (both without an argument);
#   bash scripts/train-sparse.sh --mirrors roll BASE OUT derives the roll -30 table OUT from BASE.
# Detector negatives: bash scripts/train-sparse.sh --mine-detector OUTDIR [TABLES] [THREADS] runs the
# still-image detector (tables TABLES/<name>.bin, default models) over the face-free photographs but
# every tenth (kept for evaluation), each also mirrored, in orientation modes 3 to 6 (one quarter turn
# each) and 8 (the plug-in's), and writes the windows near its faces to OUTDIR.
# --yaw-backdrops (yaw table): the UMIST heads are cut from their studio backdrop and pasted onto
# windows of the face-free photographs; every tenth photograph (in name order, the first included) and
# the UMIST people 1h, 1n and 1t are kept out of training for evaluation (out/train/negatives-heldout,
# pexlin_yaw_set); work folder out/train/TABLE-backdrops, finished table there. --yaw-frames=FROM,TO
# takes the UMIST frames FROM to TO of the way from profile to frontal (default 0.30,0.42), in the work
# folder out/train/TABLE-backdrops-fFROM,TO.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/train -DCMAKE_BUILD_TYPE=Release -DPEXLIN_BUILD_TESTS=OFF -DPEXLIN_BUILD_BENCH=OFF >/dev/null
cmake --build build/train --target pexlin_train -j4 >/dev/null
mkdir -p out/train/bin
# The shared data sets sit beside the checkout (../shared) or beside the folder of worktrees.
data=$(cd .. && pwd)/shared/data
if [ ! -d "$data" ] && [ -d ../../shared/data ]; then
  data=$(cd ../.. && pwd)/shared/data
fi
if [ "${1:-}" = "--mirrors" ]; then
  which=${2:-both}
  if [ "$which" = both ] || [ "$which" = yaw ]; then
    build/train/tools/train/pexlin_train --mirror models/vfFaceSparseModelTableyaw60.bin \
      --table vfFaceSparseModelTableyawn60 --model models/vfFaceSparseModelTableyawn60.bin
  fi
  if [ "$which" = both ] || [ "$which" = roll ]; then
    build/train/tools/train/pexlin_train --mirror "${3:-models/vfFaceSparseModelTableRoll30.bin}" \
      --table vfFaceSparseModelTableRolln30 --model "${4:-models/vfFaceSparseModelTableRolln30.bin}"
  fi
  exit 0
fi
if [ "${1:-}" = "--mine-detector" ]; then
  build/train/tools/train/pexlin_train --mine-detector "$2" --tables "${3:-models}" --data "$data" --hold-out 10 \
    --mine-modes 3,4,5,6,8 --mine-mirrors --threads "${4:-4}"
  exit 0
fi
table=$1
threads=$2
case "$table" in
  vfFaceSparseModelTable | vfSmallFaceSparseModelTable | vfFaceSparseModelTableRoll30 | vfFaceSparseModelTableyaw60) ;;
  *) echo "unknown table $table" >&2; exit 2 ;;
esac
work=out/train/$table
model=models/$table.bin
parts=0
turned=0
photos=0
hitrate=
jitter=
detector=
detshare=
perstage=
warm=
backdrops=0
yawframes=
for arg in "${@:3}"; do
  if [ "$arg" = --parts ]; then
    parts=1
  elif [ "$arg" = --turned ]; then
    turned=1
  elif [ "$arg" = --turned-photos ]; then
    photos=1
  elif [ "$arg" = --yaw-backdrops ]; then
    backdrops=1
  elif [ "${arg#--yaw-frames=}" != "$arg" ]; then
    yawframes=${arg#--yaw-frames=}
  elif [ "${arg#--hit-rate=}" != "$arg" ]; then
    hitrate=${arg#--hit-rate=}
  elif [ "${arg#--angle-jitter=}" != "$arg" ]; then
    jitter=${arg#--angle-jitter=}
  elif [ "${arg#--detector=}" != "$arg" ]; then
    detector=${arg#--detector=}
  elif [ "${arg#--detector-share=}" != "$arg" ]; then
    detshare=${arg#--detector-share=}
  elif [ "${arg#--per-stage=}" != "$arg" ]; then
    perstage=${arg#--per-stage=}
  elif [ "${arg#--warm=}" != "$arg" ]; then
    warm=${arg#--warm=}
  else
    data=$arg
  fi
done
extra=()
if [ "$parts" = 1 ]; then
  work=out/train/$table-parts
  model=$work/table.bin
  extra=(--part-faces "$data/faces/helen" --part-share 0.1 --part-windows 40)
fi
if [ "$turned" = 1 ]; then
  work=$work-turned
  model=$work/table.bin
  extra+=(--turned-faces --part-share 0.1)
fi
candidates=3000
if [ "$table" = vfFaceSparseModelTable ]; then
  candidates=6000
  extra+=(--turned-photos)
elif [ "$photos" = 1 ]; then
  work=$work-turnedphotos
  model=$work/table.bin
  extra+=(--turned-photos)
fi
copies=2
hit=0.998
if [ "$table" = vfFaceSparseModelTableyaw60 ]; then
  copies=200 # few source frames: many jittered copies of each
fi
if [ "$backdrops" = 1 ]; then
  [ "$table" = vfFaceSparseModelTableyaw60 ] || { echo "--yaw-backdrops is for the yaw table" >&2; exit 2; }
  # Training photographs and held-out ones, as folders of links.
  rm -rf out/train/negatives-train out/train/negatives-heldout
  mkdir -p out/train/negatives-train out/train/negatives-heldout
  i=0
  for f in $(cd "$data/negatives" && LC_ALL=C ls | grep -iE '\.(png|jpe?g|pgm|gif|bmp|ppm)$'); do
    if [ $((i % 10)) = 0 ]; then
      ln -s "$data/negatives/$f" out/train/negatives-heldout/"$f"
    else
      ln -s "$data/negatives/$f" out/train/negatives-train/"$f"
    fi
    i=$((i + 1))
  done
  negs=$(pwd)/out/train/negatives-train
  work=$work-backdrops
  model=$work/table.bin
  copies=400 # a new photograph window behind every copy
  hit=0.995
  extra+=(--negatives "$negs" --yaw-backdrops "$negs" --yaw-except 1h,1n,1t)
  if [ -n "$yawframes" ]; then
    work=$work-f$yawframes
    model=$work/table.bin
    extra+=(--yaw-frames "$yawframes")
    copies=130 # about three times the frames
  fi
fi
# Fewer false faces at the price of a few tilted ones: a false face locks the still-image scan and the
# tracker's whole-frame search to its orientation, and nothing downstream removes it.
# Faces tilted between the poses are found by the roll tables: their faces turn by up to 8 degrees
# either side of 30.
ownJitter=
if [ "$table" = vfFaceSparseModelTableRoll30 ]; then
  hit=0.993
  ownJitter=8
fi
if [ -n "$hitrate" ]; then
  hit=$hitrate
  work=$work-h$hitrate
  model=$work/table.bin
fi
if [ -n "$jitter" ] && [ "$jitter" != "$ownJitter" ]; then
  work=$work-a$jitter
  model=$work/table.bin
fi
jitter=${jitter:-$ownJitter}
if [ -n "$jitter" ]; then
  extra+=(--angle-jitter "$jitter")
fi
if [ -n "$detector" ]; then
  case "$table" in
    vfFaceSparseModelTable) windows=frontal.win ;;
    vfFaceSparseModelTableRoll30) windows=roll30.win ;;
    vfFaceSparseModelTableyaw60) windows=yaw60.win ;;
    *) echo "no detector windows for $table" >&2; exit 2 ;;
  esac
  names=
  for dir in ${detector//,/ }; do
    extra+=(--detector-windows "$dir/$windows")
    names=$names${names:++}$(basename "$dir")
  done
  work=$work-det-$names
  model=$work/table.bin
  extra+=(--detector-share "${detshare:-0.2}")
  if [ -n "$detshare" ]; then
    work=$work-s$detshare
  fi
fi
negatives=20000
if [ -n "$perstage" ]; then
  negatives=$perstage
  work=$work-n$perstage
  model=$work/table.bin
fi
if [ -n "$warm" ]; then
  work=$work-w$warm
  model=$work/table.bin
  extra+=(--warm-start "models/$table.bin" --warm-stages "$warm")
fi
# A copy of the program, so that rebuilding does not disturb a running job.
cp build/train/tools/train/pexlin_train out/train/bin/pexlin_train.$$
mv out/train/bin/pexlin_train.$$ out/train/bin/pexlin_train
mkdir -p "$work"
nohup setsid out/train/bin/pexlin_train --table "$table" --data "$data" --work "$work" \
  --model "$model" --threads "$threads" --seed 1 --copies "$copies" --positives 20000 \
  --negatives-per-stage "$negatives" --candidates "$candidates" --hit-rate "$hit" "${extra[@]}" >>"$work/log" 2>&1 </dev/null &
echo "training $table in the background (log: $work/log)"
