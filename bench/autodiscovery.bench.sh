# Autodiscovery over a tree shaped like a Helm charts repository (118 charts,
# 4,200 files) without manifest: `manifest show` runs the default crawlers,
# beside `find` reading the same files. Then the same tree with a four-dep
# MODULE.bazel in every chart (472 generated pipelines).
make_tree() {  # DIR
  local dir=$1 c f
  mkdir -p "$dir"
  for ((c = 0; c < 118; c++)); do
    local chart="$dir/charts/chart$(printf '%03d' "$c")"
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
  local have
  have=$(find "$dir" -type f | wc -l)
  mkdir -p "$dir/docs"
  for ((f = have; f < 4200; f++)); do printf 'doc %d\n' "$f" >"$dir/docs/d$f.md"; done
}
make_tree "$WORK/charts"
files=$(find "$WORK/charts" -type f | wc -l)

show="cd $WORK/charts && $KORVATINE manifest show >/dev/null"
read_all="cd $WORK/charts && find . -type f -exec cat {} + >/dev/null"
mapfile -t t < <(side_by_side -- "$show" "$read_all")
note "autodiscovery of $files files: korvatine $(calc "${t[0]} * 1000") ms, find reading them $(calc "${t[1]} * 1000") ms"
goal "manifest show, 23 default crawlers, $files files" "${t[0]}" s "<=" 0.4

cp -r "$WORK/charts" "$WORK/bazel"
for chart in "$WORK/bazel"/charts/*/; do
  printf 'module(name = "m", version = "1.0.0")\nbazel_dep(name = "rules_go", version = "0.41.0")\nbazel_dep(name = "abseil-cpp", version = "20230125.1")\nbazel_dep(name = "protobuf", version = "21.7")\nbazel_dep(name = "bazel_skylib", version = "1.4.2")\n' \
    >"$chart/MODULE.bazel"
done
pipelines=$(cd "$WORK/bazel" && "$KORVATINE" manifest show 2>/dev/null | grep -c '^name: Update Bazel module ')
note "MODULE.bazel in every chart: $pipelines pipelines generated"
show_bazel="cd $WORK/bazel && $KORVATINE manifest show >/dev/null"
mapfile -t t < <(side_by_side -- "$show_bazel")
goal "manifest show, $pipelines generated pipelines" "${t[0]}" s "<=" 0.4
