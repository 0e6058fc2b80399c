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

# The configuration stream reader under libFuzzer (clang, own build): the regression inputs once,
# then a short run from the starting corpus. Any crash, leak or sanitizer report fails the step.
fuzz_config_stream() {
  local fuzz_dir=tests/integrator/fuzz
  cmake -S "$fuzz_dir" -B build/fuzz -DCMAKE_CXX_COMPILER=/usr/bin/clang++ -DCMAKE_BUILD_TYPE=Debug
  cmake --build build/fuzz -j"$jobs"
  mkdir -p build/fuzz/corpus build/fuzz/artifacts
  build/fuzz/config_stream_fuzz -runs=0 -artifact_prefix=build/fuzz/artifacts/ "$fuzz_dir/regressions"
  build/fuzz/config_stream_fuzz -max_total_time=45 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/artifacts/ build/fuzz/corpus "$fuzz_dir/corpus"
}

build_and_test native-debug -DCMAKE_BUILD_TYPE=Debug -DPEXLIN_SANITIZE=ON
build_and_test native-release -DCMAKE_BUILD_TYPE=Release
# The worker pool under the thread sanitizer (that test only).
cmake -S . -B build/native-tsan -DPEXLIN_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DPEXLIN_TSAN=ON \
  -DPEXLIN_BUILD_BENCH=OFF -DPEXLIN_BUILD_TOOLS=OFF
cmake --build build/native-tsan --target skin_pool_test -j"$jobs"
ctest --test-dir build/native-tsan --output-on-failure -R '^skin_pool_test$'
fuzz_config_stream
build_and_test armv7 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armv7.cmake
