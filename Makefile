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

# The script-engine fuzzer, built with clang 16 in a tree of its own; never
# part of `make test`. FUZZ_SECONDS bounds the run.
FUZZ_SECONDS ?= 120
fuzz: setup
	@scripts/setup --fuzz
	@if [ ! -f $(BUILD_DIR)/fuzz/build.ninja ]; then cmake -S fuzz -B $(BUILD_DIR)/fuzz -G Ninja \
	  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo; fi
	cmake --build $(BUILD_DIR)/fuzz -j $(JOBS)
	mkdir -p $(BUILD_DIR)/fuzz/corpus
	$(BUILD_DIR)/fuzz/script_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -dict=fuzz/script.dict \
	  -artifact_prefix=$(BUILD_DIR)/fuzz/ $(BUILD_DIR)/fuzz/corpus fuzz/corpus

clean:
	rm -rf $(BUILD_DIR)
