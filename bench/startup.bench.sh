# Start-up: a run that needs none of the lazily opened libraries.
t=$(median_seconds --warmup 20 --min-runs 300 -- "$KORVATINE" version)
base=$(median_seconds --warmup 20 --min-runs 300 -- true)
built=$(median_seconds --warmup 20 --min-runs 300 -- "$KORVATINE_BUILT" version)
note "for scale: starting the true program takes $(calc "$base * 1000") ms here"
note "the linker's output file itself, not installed: $(calc "$built * 1000") ms"
goal "start-up: korvatine version" "$t * 1000" ms "<=" 4
