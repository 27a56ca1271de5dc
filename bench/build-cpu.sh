#!/usr/bin/env bash
# The CPU time (user+sys of the compiler and linker and their children) of a
# clean build of everything, as `make build` does it from an empty build
# folder with the compiler cache off, beside the same figure for the build as
# it stood before it was made faster (commit $BUILD_CPU_BASE_COMMIT), built
# the same way in the same run so that both see the same machine load.
#
#   bash bench/build-cpu.sh [SOURCE_TREE]
#
# SOURCE_TREE defaults to this checkout (built as it is on disk).
# BUILD_CPU_BASELINE=<minutes> takes the earlier figure as given instead of
# building it; JOBS sets the parallel steps (default: the cores);
# BUILD_CPU_LOGS=<folder> keeps each build's step log there. Run by
# `make bench` (bench/build-cpu.bench.sh), it reports through `goal`.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tree=$(cd "${1:-$here/..}" && pwd)
base_commit=${BUILD_CPU_BASE_COMMIT:-8a99580}
jobs=${JOBS:-$(nproc)}
# The CPU time one source file may take.
file_limit=30

# Run alone, it prints the figures through the same helpers as the benchmarks.
export BENCH_RESULTS=${BENCH_RESULTS:-/dev/null}
source "$here/lib.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/build-cpu.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The compiler as the build sees it: the real one, timed; each step appends
# "user sys peak-KiB what" to $BUILD_CPU_LOG (a compile names its source,
# a link its output). Outside the build (configuring) it only passes through.
real_cxx=$(command -v "${CXX:-g++}")
mkdir -p "$tmp/bin"
cat >"$tmp/bin/c++" <<EOF
#!/usr/bin/env bash
[[ -n \${BUILD_CPU_LOG:-} ]] || exec "$real_cxx" "\$@"
what="" out=""
args=("\$@")
for ((i = 0; i < \${#args[@]}; i++)); do
  case \${args[i]} in
    -c) what=\${args[i + 1]:-} ;;
    -o) out=\${args[i + 1]:-} ;;
  esac
done
stats=\$(mktemp)
rc=0
/usr/bin/time -q -f '%U %S %M' -o "\$stats" "$real_cxx" "\$@" || rc=\$?
echo "\$(tail -n 1 "\$stats") \${what:-\$out}" >>"\$BUILD_CPU_LOG"
rm -f "\$stats"
exit \$rc
EOF
chmod +x "$tmp/bin/c++"

# build_cpu SOURCE NAME: builds SOURCE in a fresh folder, leaves the step log
# in $tmp/NAME.log and prints the total CPU seconds.
build_cpu() {
  local src=$1 name=$2
  local dir=$tmp/build-$name log=$tmp/$name.log
  CCACHE_DISABLE=1 cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$tmp/bin/c++" >"$tmp/$name.configure.log" 2>&1 ||
    { cat "$tmp/$name.configure.log" >&2; return 1; }
  : >"$log"
  CCACHE_DISABLE=1 BUILD_CPU_LOG=$log cmake --build "$dir" -j "$jobs" >"$tmp/$name.build.log" 2>&1 ||
    { tail -n 50 "$tmp/$name.build.log" >&2; return 1; }
  # The sources' place is left out of what is shown.
  sed -i "s|$src/||; s|$dir/||" "$log"
  if [[ -n ${BUILD_CPU_LOGS:-} ]]; then mkdir -p "$BUILD_CPU_LOGS" && cp "$log" "$BUILD_CPU_LOGS/"; fi
  awk '{ s += $1 + $2 } END { printf "%.1f", s }' "$log"
  rm -rf "$dir"
}

note "load before: $(cut -d' ' -f1-3 /proc/loadavg), $jobs parallel steps"
if [[ -n ${BUILD_CPU_BASELINE:-} ]]; then
  base=$(calc "$BUILD_CPU_BASELINE * 60")
  note "the earlier build: $BUILD_CPU_BASELINE CPU-min as given (BUILD_CPU_BASELINE)"
else
  if ! git -C "$tree" cat-file -e "$base_commit^{commit}" 2>/dev/null; then
    echo "build-cpu: commit $base_commit is not in $tree (a shallow clone?); set BUILD_CPU_BASELINE=<minutes>" >&2
    exit 1
  fi
  mkdir -p "$tmp/base"
  git -C "$tree" archive "$base_commit" | tar -x -C "$tmp/base"
  base=$(build_cpu "$tmp/base" base)
  note "the earlier build (commit $base_commit): $(calc "$base / 60") CPU-min in $(wc -l <"$tmp/base.log") steps"
fi
now=$(build_cpu "$tree" now)
note "this tree: $(calc "$now / 60") CPU-min in $(wc -l <"$tmp/now.log") steps; load after: $(cut -d' ' -f1-3 /proc/loadavg)"
note "the ten costliest steps (CPU s, peak MB):"
awk '{ printf "%.1f %d %s\n", $1 + $2, $3 / 1024, $4 }' "$tmp/now.log" | sort -rn | head -n 10 |
  while read -r s mb what; do note "  $(printf '%6.1f s %5d MB  %s' "$s" "$mb" "$what")"; done
# Compile steps only: a link is not a source file.
read -r top top_file < <(awk '$4 ~ /\.(cpp|cxx|cc)$/ { printf "%.2f %s\n", $1 + $2, $4 }' "$tmp/now.log" | sort -rn | head -n 1)
goal "clean build, CPU time (earlier: $(calc "$base / 60") min)" "$now / 60" min "<=" "$(calc "$base / 120")"
goal "costliest source file ($(basename "$top_file"))" "$top" s "<=" "$file_limit"
