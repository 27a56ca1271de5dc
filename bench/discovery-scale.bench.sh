# Discovery at scale: `manifest show` with the default crawlers over N copies
# of a real Helm charts repository (bench/data/charts-tree.tar.xz: 4,200
# files, 74 MB unpacked), beside the generated 4,200-file tree of
# bench/gen-charts.sh; the peak memory at 8 copies; how many files one run
# opens more than once; and the npm crawler's tool probes over 400
# package.json files with fake npm, pnpm and yarn on PATH counting calls.
mkdir -p "$WORK/real"
tar -xJf "$BENCH_DIR/data/charts-tree.tar.xz" -C "$WORK/real"
# Copies are hard links: the bytes are the same, the paths differ.
for n in 1 2 4 8; do
  mkdir -p "$WORK/x$n"
  for ((i = 0; i < n; i++)); do cp -al "$WORK/real" "$WORK/x$n/copy$i"; done
done
bash "$BENCH_DIR/gen-charts.sh" "$WORK/gen"
show() { echo "cd $WORK/$1 && $KORVATINE manifest show >/dev/null 2>&1"; }

mapfile -t t < <(side_by_side --warmup 1 --min-runs 5 -- "$(show gen)" "$(show x1)")
note "generated 4,200 files $(calc "${t[0]} * 1000") ms, real charts tree $(calc "${t[1]} * 1000") ms"
goal "real charts tree / generated tree of as many files" "${t[1]} / ${t[0]}" x "<=" 2.5

mapfile -t t < <(side_by_side --warmup 1 --runs 3 -- "$(show x2)" "$(show x4)" "$(show x8)")
note "2 copies $(calc "${t[0]}") s, 4 copies $(calc "${t[1]}") s, 8 copies $(calc "${t[2]}") s"
goal "real charts tree, 4 copies / 2 copies" "${t[1]} / ${t[0]}" x "<=" 2.2
goal "real charts tree, 8 copies / 2 copies" "${t[2]} / ${t[0]}" x "<=" 4.5

kib=$(cd "$WORK/x8" && /usr/bin/time -f '%M' "$KORVATINE" manifest show 2>&1 >/dev/null | tail -n 1)
goal "peak memory, real charts tree, 8 copies" "$kib / 1024" MiB "<=" 256

# Each path a run opens for reading, but directories: none twice.
if command -v strace >/dev/null; then
  (cd "$WORK/x2" && strace -f -qq -e trace=openat -o "$WORK/opens" "$KORVATINE" manifest show >/dev/null 2>&1) || true
  again=$(grep -v O_DIRECTORY "$WORK/opens" | grep -o '"[^"]*/copy[0-9]/[^"]*"' | sort | uniq -d | wc -l)
  goal "files opened more than once, real charts tree, 2 copies" "$again" files "<=" 0
else
  note "strace missing: the files opened more than once are not counted"
fi

# 400 packages, each with a lock file of one of the three tools.
mkdir -p "$WORK/npm/bin"
for tool in npm pnpm yarn; do
  printf '#!/bin/sh\necho "$0 $*" >>"%s/calls"\necho 10.2.0\n' "$WORK/npm" >"$WORK/npm/bin/$tool"
  chmod +x "$WORK/npm/bin/$tool"
done
for ((i = 0; i < 400; i++)); do
  d="$WORK/npm/tree/pkg$i"
  mkdir -p "$d"
  printf '{\n  "name": "pkg%d",\n  "version": "1.0.0",\n  "dependencies": {\n    "lodash": "^4.17.0"\n  }\n}\n' "$i" >"$d/package.json"
  case $((i % 3)) in
    0) printf '{\n  "name": "pkg%d",\n  "lockfileVersion": 3,\n  "packages": {\n    "node_modules/lodash": {\n      "version": "4.17.21"\n    }\n  }\n}\n' "$i" >"$d/package-lock.json" ;;
    1) printf 'lodash@^4.17.0:\n  version "4.17.21"\n' >"$d/yarn.lock" ;;
    2) printf "lockfileVersion: '9.0'\nimporters:\n  .:\n    dependencies:\n      lodash:\n        specifier: ^4.17.0\n        version: 4.17.21\n" >"$d/pnpm-lock.yaml" ;;
  esac
done
: >"$WORK/npm/calls"
(cd "$WORK/npm/tree" && PATH="$WORK/npm/bin:$PATH" "$KORVATINE" manifest show >/dev/null 2>&1) || true
note "probe calls: $(sort "$WORK/npm/calls" | uniq -c | sed "s|$WORK/npm/bin/||" | awk '{$1=$1; print}' | paste -sd ',' | sed 's/,/, /g')"
most=$(sort "$WORK/npm/calls" | uniq -c | awk 'BEGIN { m = 0 } $1 > m { m = $1 } END { print m }')
goal "npm crawler, 400 packages: calls of each tool probe" "$most" calls "<=" 1
if ((most > 1)); then note "not met: awaits the npm probe mend"; fi
