# Many small pipelines: 1,000 one-target manifests over tiny files in one
# --config folder, against one such manifest; the difference per pipeline
# is the fixed cost of a pipeline. The files sit beside that folder: a
# manifest folder is read whole, so files inside it would count as
# (empty) pipelines too.
make_pipelines() {  # COUNT DIR
  mkdir -p "$2/files" "$2/manifests"
  for ((i = 0; i < $1; i++)); do
    printf 'name: Pipeline %04d\noptions:\n  relativepaths: manifest\ntargets:\n  tag:\n    name: Set the tag\n    kind: yaml\n    disablesourceinput: true\n    spec:\n      file: ../files/%04d.yaml\n      key: $.image.tag\n      value: 1.2.%d\n' \
      "$i" "$i" "$((i % 2))" >"$2/manifests/$(printf 'p%04d' "$i").yaml"
    printf 'image:\n  tag: 1.2.0\n' >"$2/files/$(printf '%04d' "$i").yaml"
  done
}
make_pipelines 1 "$WORK/one"
make_pipelines 1000 "$WORK/many"
"$KORVATINE" pipeline diff --config "$WORK/many/manifests" >/dev/null
t1=$(median_seconds "$KORVATINE" pipeline diff --config "$WORK/one/manifests")
t1000=$(median_seconds --warmup 1 --min-runs 5 -- "$KORVATINE" pipeline diff --config "$WORK/many/manifests")
note "pipeline diff: 1 pipeline $(calc "$t1 * 1000") ms, 1000 pipelines $(calc "$t1000") s"
goal "1,000 one-target pipelines: cost per pipeline" "($t1000 - $t1) / 999 * 1000" ms "<=" 0.5
