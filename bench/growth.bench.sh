# Growth: one templated pipeline of N sources, N conditions and N targets
# (bench/gen-templated.sh); the cost of a resource must not grow with N.
for n in 10 100 1000; do
  bash "$BENCH_DIR/gen-templated.sh" "$n" "$WORK/n$n"
  "$KORVATINE" pipeline diff --config "$WORK/n$n/korvatine.yaml" --values "$WORK/n$n/values.yaml" >"$WORK/n$n.out"
done
t10=$(median_seconds "$KORVATINE" pipeline diff --config "$WORK/n10/korvatine.yaml" --values "$WORK/n10/values.yaml")
t100=$(median_seconds "$KORVATINE" pipeline diff --config "$WORK/n100/korvatine.yaml" --values "$WORK/n100/values.yaml")
t1000=$(median_seconds --warmup 1 --runs 3 -- "$KORVATINE" pipeline diff --config "$WORK/n1000/korvatine.yaml" --values "$WORK/n1000/values.yaml")
note "pipeline diff: N=10 $(calc "$t10 * 1000") ms, N=100 $(calc "$t100 * 1000") ms, N=1000 $(calc "$t1000") s"
goal "growth: pipeline diff N=100 / N=10" "$t100 / $t10" x "<=" 15
goal "growth: pipeline diff N=1000" "$t1000" s "<=" 10

show=("$KORVATINE" manifest show --config "$WORK/n1000/korvatine.yaml" --values "$WORK/n1000/values.yaml")
ts=$(median_seconds --warmup 1 --min-runs 5 -- "${show[@]}")
goal "growth: manifest show N=1000, time" "$ts" s "<=" 0.5
goal "growth: manifest show N=1000, peak memory" "$(peak_kib "${show[@]}") / 1024" MiB "<=" 60
