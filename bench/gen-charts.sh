#!/usr/bin/env bash
# gen-charts.sh DIR: writes a tree shaped like a Helm charts repository into
# DIR (118 small charts, 4,200 files in all), the generated tree of the
# autodiscovery benchmarks.
set -euo pipefail
dir=$1
mkdir -p "$dir"
for ((c = 0; c < 118; c++)); do
  chart="$dir/charts/chart$(printf '%03d' "$c")"
  mkdir -p "$chart/templates" "$chart/ci" "$chart/files"
  printf 'apiVersion: v2\nname: chart%03d\nversion: 1.%d.0\nappVersion: "2.%d.1"\n' "$c" "$c" "$c" >"$chart/Chart.yaml"
  printf 'image:\n  repository: example/app%d\n  tag: 1.0.%d\nreplicaCount: 1\n' "$c" "$c" >"$chart/values.yaml"
  printf '# chart%03d\n\nA chart.\n' "$c" >"$chart/README.md"
  for ((f = 0; f < 24; f++)); do
    printf 'apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: {{ .Release.Name }}-%d\ndata:\n  key: value\n' "$f" \
      >"$chart/templates/t$f.yaml"
  done
  for ((f = 0; f < 4; f++)); do printf 'replicaCount: %d\n' "$f" >"$chart/ci/v$f-values.yaml"; done
  for ((f = 0; f < 3; f++)); do printf 'data %d\n' "$f" >"$chart/files/f$f.txt"; done
done
# Up to 4,200 files in all.
have=$(find "$dir" -type f | wc -l)
mkdir -p "$dir/docs"
for ((f = have; f < 4200; f++)); do printf 'doc %d\n' "$f" >"$dir/docs/d$f.md"; done
