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

# The configuration stream reader against the integrator's stand-in components (its own project):
# the regression inputs once, then a short run from the starting corpus.
fuzz_config_stream_reader() {
  local fuzz_dir=tests/integrator/fuzz
  cmake -S "$fuzz_dir" -B build/fuzz-reader -DCMAKE_CXX_COMPILER=/usr/bin/clang++ -DCMAKE_BUILD_TYPE=Debug
  cmake --build build/fuzz-reader -j"$jobs"
  mkdir -p build/fuzz-reader/corpus build/fuzz-reader/artifacts
  build/fuzz-reader/config_stream_fuzz -runs=0 -artifact_prefix=build/fuzz-reader/artifacts/ "$fuzz_dir/regressions"
  build/fuzz-reader/config_stream_fuzz -max_total_time=30 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz-reader/artifacts/ build/fuzz-reader/corpus "$fuzz_dir/corpus"
}

# One target of tests/fuzz: a short run that starts by running its saved corpus, every input that once
# found a fault and the whole built-in tables once each. Any crash, leak, timeout or sanitizer report
# fails it; the input is left in build/fuzz/artifacts/<target>/.
fuzz_target() {
  local name=$1 seconds=$2 timeout=$3 max_len=$4
  local bin=build/fuzz/tests/fuzz/${name}_fuzz
  local dirs=()
  for d in "tests/fuzz/corpus/$name" "tests/fuzz/regressions/$name"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  if [ "$name" = config_stream ]; then
    dirs+=(tests/integrator/fuzz/corpus tests/integrator/fuzz/regressions)
  fi
  mkdir -p "build/fuzz/work/$name" "build/fuzz/artifacts/$name" "build/fuzz/seeds/$name"
  local flags=(-timeout="$timeout" -max_len="$max_len" -rss_limit_mb=2560 -artifact_prefix="build/fuzz/artifacts/$name/")
  # Descriptor inputs are short: mutate at their whole length from the start.
  [ "$name" = image_descriptor ] && flags+=(-len_control=0)
  "$bin" -max_total_time="$seconds" "${flags[@]}" "build/fuzz/work/$name" "${dirs[@]}" "build/fuzz/seeds/$name"
}

# Every loader with the real components behind it under libFuzzer (clang, address and
# undefined-behaviour sanitizers), the targets side by side.
fuzz_loaders() {
  cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=/usr/bin/clang -DCMAKE_CXX_COMPILER=/usr/bin/clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DPEXLIN_SANITIZE=ON -DPEXLIN_FUZZ=ON \
    -DPEXLIN_BUILD_TESTS=OFF -DPEXLIN_BUILD_BENCH=OFF -DPEXLIN_BUILD_TOOLS=OFF
  local pids=() names=(detect_tables feature_tables outline makeup config_stream image_descriptor)
  cmake --build build/fuzz -j"$jobs" --target "${names[@]/%/_fuzz}" pexlin_fuzz_seeds
  # Whole built-in tables as raw inputs.
  build/fuzz/tests/fuzz/pexlin_fuzz_seeds --raw build/fuzz/seeds
  fuzz_target detect_tables 45 60 200000 > build/fuzz/detect_tables.log 2>&1 & pids+=($!)
  fuzz_target feature_tables 45 60 80000 > build/fuzz/feature_tables.log 2>&1 & pids+=($!)
  fuzz_target outline 45 60 1400000 > build/fuzz/outline.log 2>&1 & pids+=($!)
  fuzz_target makeup 45 60 1400000 > build/fuzz/makeup.log 2>&1 & pids+=($!)
  fuzz_target config_stream 45 60 4096 > build/fuzz/config_stream.log 2>&1 & pids+=($!)
  fuzz_target image_descriptor 45 120 4096 > build/fuzz/image_descriptor.log 2>&1 & pids+=($!)
  fuzz_config_stream_reader > build/fuzz/config_stream_reader.log 2>&1 & pids+=($!)
  names+=(config_stream_reader)
  local failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "fuzz target ${names[$i]} failed:"; tail -n 60 "build/fuzz/${names[$i]}.log"; failed=1
    else
      echo "fuzz target ${names[$i]}: $(grep -E '^(#[0-9]+|Done)' "build/fuzz/${names[$i]}.log" | tail -n 1)"
    fi
  done
  return $failed
}

build_and_test native-debug -DCMAKE_BUILD_TYPE=Debug -DPEXLIN_SANITIZE=ON
build_and_test native-release -DCMAKE_BUILD_TYPE=Release
# The worker pool under the thread sanitizer (that test only).
cmake -S . -B build/native-tsan -DPEXLIN_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DPEXLIN_TSAN=ON \
  -DPEXLIN_BUILD_BENCH=OFF -DPEXLIN_BUILD_TOOLS=OFF
cmake --build build/native-tsan --target skin_pool_test -j"$jobs"
ctest --test-dir build/native-tsan --output-on-failure -R '^skin_pool_test$'
fuzz_loaders
# ARMv7 under the emulator: the whole suite (the fuzz corpora among it) with the undefined-behaviour
# sanitizer, alignment included; any report ends the test that made it.
build_and_test armv7-ubsan -DCMAKE_BUILD_TYPE=Release -DPEXLIN_UBSAN=ON -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armv7.cmake
# The ARMv7 release library as it ships (Thumb code, no sanitizer): built, its tests run in the build above.
cmake -S . -B build/armv7-library -DPEXLIN_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armv7.cmake \
  -DPEXLIN_BUILD_TESTS=OFF -DPEXLIN_BUILD_BENCH=OFF -DPEXLIN_BUILD_TOOLS=OFF
cmake --build build/armv7-library -j"$jobs"
