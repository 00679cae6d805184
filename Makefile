# The two commands of the README. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build setup configure bench fuzz clean

run: build
	@if [ -x $(BUILD_DIR)/app/vantro ]; then exec $(BUILD_DIR)/app/vantro; \
	else echo "The desktop program is not built yet: only the core library and its tests exist so far."; fi

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

configure: setup
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja; fi

setup:
	@scripts/setup

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

# The libFuzzer harnesses of fuzz/, built with clang 16 and sanitizers in a
# tree of their own and run one after the other for FUZZ_SECONDS each; never
# part of `make test` (which replays their inputs instead).
FUZZ_SECONDS ?= 120
fuzz: setup
	@scripts/setup --fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_BUILD_DIR=$(abspath $(BUILD_DIR))/libfuzzer JOBS=$(JOBS) scripts/fuzz

clean:
	rm -rf $(BUILD_DIR)
