# Helpers shared by the benchmarks (sourced by run.sh before each one).
#
# A benchmark is one file bench/NAME.bench.sh, run with bash from the
# repository root with these set:
#   KORVATINE   the release binary
#   BENCH_DIR   the bench/ folder (generators, data/)
#   WORK        an empty scratch folder of its own, removed afterwards
# It measures with the functions below and reports each figure with `goal`.

# median_seconds [hyperfine options --] COMMAND...: the median wall time of
# COMMAND (run without a shell) over repeated runs.
median_seconds() {
  local opts=(--warmup 2 --min-runs 10)
  if [[ " $* " == *" -- "* ]]; then
    opts=()
    while [[ $1 != -- ]]; do opts+=("$1"); shift; done
    shift
  fi
  local json="$WORK/.hyperfine.json"
  hyperfine -N --style none "${opts[@]}" --export-json "$json" -- "$(quote "$@")" >/dev/null 2>"$WORK/.hyperfine.err" ||
    { cat "$WORK/.hyperfine.err" >&2; return 1; }
  jq -r '.results[0].median' "$json"
}

# side_by_side OPTIONS... -- CMD1 CMD2 ...: runs the shell commands in one
# hyperfine session (interleaved warm-up, same conditions) and prints their
# median times in seconds, one a line, in order. OPTIONS go to hyperfine
# (e.g. --prepare 'cp a b'); a --warmup or a run count of their own replaces
# the default 3 warm-up and at least 15 runs.
side_by_side() {
  local opts=() warmup=(--warmup 3) runs=(--min-runs 15)
  while [[ $1 != -- ]]; do
    case $1 in
      --warmup) warmup=() ;;
      --runs | --min-runs | --max-runs) runs=() ;;
    esac
    opts+=("$1")
    shift
  done
  shift
  local json="$WORK/.hyperfine.json"
  hyperfine --style none "${warmup[@]}" "${runs[@]}" "${opts[@]}" --export-json "$json" -- "$@" >/dev/null 2>"$WORK/.hyperfine.err" ||
    { cat "$WORK/.hyperfine.err" >&2; return 1; }
  jq -r '.results[].median' "$json"
}

# peak_kib COMMAND...: the peak resident memory of COMMAND in KiB (the
# smallest of three runs; its output is thrown away).
peak_kib() {
  local best="" kib
  for _ in 1 2 3; do
    kib=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1)
    if [[ -z $best || $kib -lt $best ]]; then best=$kib; fi
  done
  echo "$best"
}

# calc EXPRESSION: floating point arithmetic (awk), printed with 4 significant digits.
calc() { awk "BEGIN { printf \"%.4g\", $1 }"; }

# goal LABEL FIGURE UNIT OP LIMIT: prints the figure beside its goal
# ("<=" or ">=" LIMIT) and whether it is met, and records the outcome.
goal() {
  local label=$1 figure=$2 unit=$3 op=$4 limit=$5 met
  if awk "BEGIN { exit !($figure $op $limit) }"; then met="met"; else met="NOT MET"; fi
  printf '  %-58s %10s %-5s goal %s %s %-5s %s\n' "$label" "$(calc "$figure")" "$unit" "$op" "$limit" "$unit" "$met"
  echo "$met" >>"$BENCH_RESULTS"
}

# note TEXT: an indented line of context under the figures.
note() { printf '    %s\n' "$*"; }

# quote ARGS...: the arguments as one shell-quoted command line.
quote() { printf '%q ' "$@"; }
