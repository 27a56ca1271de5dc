#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang, ASan and UBSan in their
# own build directory, then runs each for a set time from its seed corpus.
#
#   scripts/fuzz.sh [build-dir]        FUZZ_SECONDS (60), FUZZ_TARGETS ("" = all),
#                                      FUZZ_JOBS (build jobs)
# New inputs go to <build-dir>/corpus/<name>, crashes to <build-dir>/crashes/;
# the seed corpus in the tree is only read.
set -euo pipefail

build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The build's libraries, then the compiler and its sanitizer runtimes, which
# only fuzzing needs.
bash scripts/install-deps.sh
bash scripts/install-deps.sh clang-16 libclang-rt-16-dev

# Configured every time: each harness's libraries come from the folders its
# includes reach, which a moved file or a new include changes.
cmake -S . -B "$build" -G Ninja -DKORVATINE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
targets=${FUZZ_TARGETS:-}
if [ -z "$targets" ]; then
  cmake --build "$build" -j "$jobs"
  for f in fuzz/*_fuzz.cpp; do targets+=" $(basename "$f" _fuzz.cpp)"; done
else
  # Only what the chosen harnesses use is built.
  build_targets=()
  for name in $targets; do build_targets+=("${name}_fuzz"); done
  cmake --build "$build" -j "$jobs" --target "${build_targets[@]}"
fi

if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer
fi
mkdir -p "$build/crashes"
failed=()
for name in $targets; do
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  if [ -d "fuzz/corpus/$name" ]; then seeds=("fuzz/corpus/$name"); fi
  echo "fuzz: $name for ${seconds}s"
  if ! "$build/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$build/crashes/${name}-" "$corpus" "${seeds[@]}" \
      >"$build/$name.log" 2>&1; then
    failed+=("$name")
    tail -n 40 "$build/$name.log"
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$build/$name.log" | tr '\n' ' '; echo
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in $build/crashes/)" >&2
  exit 1
fi
echo "fuzz: no findings"
