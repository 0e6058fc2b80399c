#!/usr/bin/env bash
# Installs what is missing, builds the native (sanitized debug, release) and ARMv7 targets and runs
# every test in each. Exits non-zero when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "build/$dir" -DPEXLIN_WERROR=ON "$@"
  cmake --build "build/$dir" -j"$jobs"
  ctest --test-dir "build/$dir" --output-on-failure -j"$jobs"
}

build_and_test native-debug -DCMAKE_BUILD_TYPE=Debug -DPEXLIN_SANITIZE=ON
build_and_test native-release -DCMAKE_BUILD_TYPE=Release
# The worker pool under the thread sanitizer (that test only).
cmake -S . -B build/native-tsan -DPEXLIN_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DPEXLIN_TSAN=ON \
  -DPEXLIN_BUILD_BENCH=OFF -DPEXLIN_BUILD_TOOLS=OFF
cmake --build build/native-tsan --target skin_pool_test -j"$jobs"
ctest --test-dir build/native-tsan --output-on-failure -R '^skin_pool_test$'
build_and_test armv7 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armv7.cmake
