# The CPU time of a clean build of everything, beside the build before it was
# made faster (bench/build-cpu.sh; BUILD_CPU_BASELINE=<minutes> skips building
# that one).
bash "$BENCH_DIR/build-cpu.sh"
