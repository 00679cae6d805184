# The two commands of the README. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run outbox package test soak build bindings setup configure bench screenshots fuzz sanitize sanitize-thread tsan clean

# Builds only the program (with its page) and the fake service, then starts
# the program: against the fake service with a throwaway profile under
# $(BUILD_DIR)/run/ while the build has no service address of its own, else
# alone with the user's profile (scripts/run says how). PROFILE names another
# throwaway profile, a second device beside the first. The program needs a
# display: without one it says so and exits non-zero. Ctrl+C in the terminal
# ends the program and the run (with no failure: scripts/run handles it).
PROFILE ?= a
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vantro vantro_fake_service
	@exec scripts/run $(BUILD_DIR) $(PROFILE)

# The Debian package, built from the program alone: $(BUILD_DIR)/vantro_<version>_<arch>.deb.
package: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vantro
	cd $(BUILD_DIR) && cpack -G DEB

# The sign-in codes the running fake service has mailed (make run).
outbox:
	@scripts/run --outbox $(BUILD_DIR)

# A red run ends with a few lines of each failed test's output that say why.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) || { $(CURDIR)/scripts/failure_digest .; exit 8; }

# The whole suite SOAK_RUNS times from one build, on SOAK_CORES (all when
# empty) with a busy loop on each of them, printing the tests that failed and
# how often (scripts/soak says more).
SOAK_RUNS ?= 10
SOAK_CORES ?= 0,1
soak: build
	scripts/soak --runs $(SOAK_RUNS) --hog --build $(BUILD_DIR) $(if $(SOAK_CORES),--cores $(SOAK_CORES))

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The page's typed calls (frontend/src/bridge/commands.ts) written again from
# the command table; commit the result. `make test` fails while they lag.
bindings: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bridge_commands

configure: setup
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja; fi

setup:
	@scripts/setup

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done
	@echo "== import of 12-megapixel photos"; $(BUILD_DIR)/bench/import_throughput_bench 200 "" 12
	@echo "== page boot"; cmake --build $(BUILD_DIR) --target page_boot_bench
	@echo "== page grid scroll"; cmake --build $(BUILD_DIR) --target page_grid_scroll_bench
	@echo "== signed-in start-up and memory"; cmake --build $(BUILD_DIR) --target startup_page_bench

# Screenshots of the page's screens, light and dark, into $(BUILD_DIR)/screenshots,
# and of the real program along the end-to-end journeys into $(BUILD_DIR)/e2e-artifacts.
screenshots: build
	cmake --build $(BUILD_DIR) --target page_screenshots
	cmake --build $(BUILD_DIR) --target e2e_screenshots

# The libFuzzer harnesses of fuzz/, built with clang 16 and sanitizers in a
# tree of their own and run for FUZZ_SECONDS each, FUZZ_PARALLEL at a time; never
# part of `make test` (which replays their inputs instead).
FUZZ_SECONDS ?= 120
FUZZ_PARALLEL ?= 1
fuzz: setup
	@scripts/setup --fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_PARALLEL=$(FUZZ_PARALLEL) FUZZ_BUILD_DIR=$(abspath $(BUILD_DIR))/libfuzzer \
	  JOBS=$(JOBS) scripts/fuzz


# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, in a
# build folder of its own. Warnings are not errors there: GCC warns falsely
# under instrumentation, and the plain build already holds the warnings at zero.
# ccache, when installed, shortens the rebuilds of these heavy trees.
SANITIZE_DIR ?= $(BUILD_DIR)/sanitize
TSAN_DIR ?= $(BUILD_DIR)/tsan
CCACHE := $(shell command -v ccache 2>/dev/null)
SANITIZE_CMAKE = -G Ninja -DVANTRO_WERROR=OFF $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
sanitize: setup
	@if [ ! -f $(SANITIZE_DIR)/build.ninja ]; then cmake -S . -B $(SANITIZE_DIR) $(SANITIZE_CMAKE) \
	  -DVANTRO_SANITIZE=address; fi
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && \
	  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/tests/sanitize/ubsan.supp \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS) || { $(CURDIR)/scripts/failure_digest .; exit 8; }

# The test programs that start threads (the fake service's worker, clients,
# Daos used from two threads, the sync engine) under ThreadSanitizer. Address-space
# randomisation is turned off for the run: the ThreadSanitizer of GCC 12 does
# not know the wider mmap layouts of recent kernels.
TSAN_TESTS = core_client_tests core_db_front_dao_tests core_db_queries_tests core_db_schema_tests \
  core_sync_engine_tests core_sync_poll_server_tests tests_fake_service_tests app_runtime_tests app_commands_tests
TSAN_LABELS = $(shell echo $(TSAN_TESTS) | tr ' ' '|')
sanitize-thread tsan: setup
	@if [ ! -f $(TSAN_DIR)/build.ninja ]; then cmake -S . -B $(TSAN_DIR) $(SANITIZE_CMAKE) \
	  -DVANTRO_SANITIZE=thread; fi
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_DIR) && \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitize/tsan.supp \
	  setarch $$(uname -m) -R ctest --output-on-failure -j $(JOBS) -L '^($(TSAN_LABELS))$$' \
	  || { $(CURDIR)/scripts/failure_digest .; exit 8; }

clean:
	rm -rf $(BUILD_DIR)
