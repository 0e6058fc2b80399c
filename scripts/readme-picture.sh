#!/usr/bin/env bash
# Remakes the README's picture, docs/images/astronaut_strong.png: the main job's magnified crop of the
# sample's face at strong levels (slender, soften and eye 80), input | output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/run-sample.sh >/dev/null
mkdir -p docs/images
cp out/sample/strong/astronaut_face_crop.png docs/images/astronaut_strong.png
echo "wrote docs/images/astronaut_strong.png"
