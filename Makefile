# Thin wrapper over CMake. `make` sets up and builds everything; `make test` also runs every test.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup configure build test bench install clean format validate package docs

# After the build, every executable in scripts/after-build.d/ runs in name order with the build
# directory as its argument (demo renders, editor snapshots) and prints where its output is.
all: build
	@for step in scripts/after-build.d/*; do \
		if [ -x "$$step" ]; then "$$step" "$(BUILD_DIR)" || exit 1; fi; \
	done

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tonic-bench
	@$(BUILD_DIR)/tonic-bench

# The pictures of each mode in docs/modes, drawn from the engine's own data (Debian's Python, which
# has matplotlib from scripts/setup).
docs: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tonic-modedata
	@rm -rf $(BUILD_DIR)/modedata
	@$(BUILD_DIR)/tonic-modedata $(BUILD_DIR)/modedata
	@/usr/bin/python3 scripts/docs/plot-modes.py $(BUILD_DIR)/modedata docs/modes

install: build
	@cmake --install $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR)

# The built VST3 and LV2 through pluginval (strictness 10) and the VST3 SDK's validator, from
# ../shared/tools when it is there (scripts/ci/validate).
validate: build
	@scripts/ci/validate $(BUILD_DIR)

# The Debian package nodewell-tonic_<version>_amd64.deb in the build folder, checked with lintian
# and unpacked into a scratch root where its renderer and LV2 bundle are run.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB >/dev/null
	@tests/package/check-package.sh $(BUILD_DIR)/nodewell-tonic_*_amd64.deb $(BUILD_DIR)/package-check

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

# Reliability steps (also run by .ci/run after the tests): the test suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the shared-state threads under ThreadSanitizer, and each libFuzzer
# target for FUZZ_SECONDS (default 60; longer runs: make fuzz FUZZ_SECONDS=3600).
.PHONY: sanitize fuzz soak
FUZZ_SECONDS ?= 60
SOAK_MINUTES ?= 60

sanitize: setup
	@scripts/ci/asan
	@scripts/ci/tsan

fuzz: setup
	@scripts/ci/fuzz $(FUZZ_SECONDS)

soak: build
	@$(BUILD_DIR)/tonic-soak --minutes $(SOAK_MINUTES)
