#!/usr/bin/env bash
# `make bench`: builds the release binary in build-release/ and runs every
# bench/*.bench.sh in name order, each in a scratch folder of its own, then
# tells how many goals were met. Exits non-zero when one was not.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BENCH_BUILD:-build-release}
jobs=${JOBS:-$(nproc)}

# What the benchmarks run besides korvatine (not needed by `make test`).
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v yq >/dev/null || need+=(yq)
command -v jq >/dev/null || need+=(jq)
[[ -x /usr/bin/time ]] || need+=(time)
if ((${#need[@]})); then
  echo "bench: installing ${need[*]}"
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo=sudo; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

export BENCH_RESULTS
BENCH_RESULTS=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$BENCH_RESULTS"' EXIT

bash scripts/install-deps.sh
echo "bench: building the release binary in $build/"
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# The compiler's chatter goes to a log, shown only when the build fails.
if ! cmake --build "$build" -j "$jobs" --target korvatine >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  exit 1
fi

# The benchmarks run the binary as installed, a copy of the linker's output,
# as users run it: the file the linker wrote itself sits in the page cache in
# small pieces and starts about 1 ms slower (both are shown below).
mkdir -p "$scratch/bin"
install -m 0755 "$root/$build/korvatine" "$scratch/bin/korvatine"
export KORVATINE=$scratch/bin/korvatine KORVATINE_BUILT=$root/$build/korvatine
export BENCH_DIR=$root/bench

echo "korvatine $("$KORVATINE" version 2>/dev/null | awk '/^Application/ {print $2}') on $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
for script in bench/${BENCH_ONLY:-*}.bench.sh; do
  name=$(basename "$script" .bench.sh)
  echo
  echo "== $name"
  export WORK=$scratch/$name
  mkdir -p "$WORK"
  if ! (source bench/lib.sh && source "$script"); then
    echo "  $name: the benchmark itself failed"
    echo "NOT MET" >>"$BENCH_RESULTS"
  fi
  rm -rf "$WORK"
done

met=$(grep -cx 'met' "$BENCH_RESULTS" || true)
missed=$(grep -cx 'NOT MET' "$BENCH_RESULTS" || true)
echo
echo "$met goals met, $missed not met"
[[ $missed -eq 0 ]]
