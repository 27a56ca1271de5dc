# Start-up: a run that needs none of the lazily opened libraries.
t=$(median_seconds --warmup 20 --min-runs 300 -- "$KORVATINE" version)
goal "start-up: korvatine version" "$t * 1000" ms "<=" 4
