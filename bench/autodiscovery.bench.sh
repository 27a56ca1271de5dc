# Autodiscovery over a tree shaped like a Helm charts repository (118 charts,
# 4,200 files, written by bench/gen-charts.sh) without manifest: `manifest
# show` runs the default crawlers, beside `find` reading the same files. Then
# the same tree with a four-dep MODULE.bazel in every chart (472 generated
# pipelines).
bash "$BENCH_DIR/gen-charts.sh" "$WORK/charts"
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
