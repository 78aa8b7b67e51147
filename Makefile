# Thin wrapper over CMake. `make` sets up and builds everything; `make test` also runs every test.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup configure build test bench install clean format

all: build
	@if [ -x scripts/after-build ]; then scripts/after-build "$(BUILD_DIR)"; fi

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tonic_bench
	@$(BUILD_DIR)/tonic_bench

install: build
	@cmake --install $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR)

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i
