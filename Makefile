# The two commands a newcomer runs: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
KORVATINE = $(BUILD)/korvatine

.PHONY: all deps build demo test fuzz bench clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

# The quick start needs the program alone, not the test suite.
demo: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target korvatine
	@bash scripts/demo.sh $(KORVATINE)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# libFuzzer harnesses (clang, ASan+UBSan) in their own build directory, each
# run FUZZ_SECONDS from its seed corpus; FUZZ_TARGETS="url semver" picks some.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TARGETS="$(FUZZ_TARGETS)" FUZZ_JOBS=$(JOBS) bash scripts/fuzz.sh $(FUZZ_BUILD)

# Builds the release binary in build-release/ and runs the benchmarks in bench/.
bench:
	@JOBS=$(JOBS) bash bench/run.sh

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
