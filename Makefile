# Thin wrapper over CMake; the build lives in $(BUILD_DIR).
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps build run test wincheck clean

deps:
	@scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/QuelmLoader

test: build
	scripts/in-netns.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The Windows serial back end cannot run here; compiling it with the mingw-w64 cross compiler
# against the Qt headers keeps it from rotting.
QT_INCLUDE ?= /usr/include/x86_64-linux-gnu/qt5
wincheck:
	@scripts/deps.sh g++-mingw-w64-x86-64
	x86_64-w64-mingw32-g++ -fsyntax-only -std=c++17 -Wall -Wextra -Werror -Icomm \
		-I$(QT_INCLUDE) -I$(QT_INCLUDE)/QtCore comm/serialport_win.cpp

# The fuzz targets under libFuzzer with both sanitizers, in a clang build of their own. Each
# runs FUZZ_SECONDS on a copy of its seed corpus; any finding fails the target.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	@scripts/deps.sh clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	scripts/in-netns.sh tests/fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# The firmware-write benchmark, in a build of its own so that libmodbus stays out of the test
# build: the worker against a libmodbus client over Modbus TCP, and on a paced RTU line.
# BENCH_ARGS go to the program (--help lists them).
BENCH_DIR ?= build-bench
BENCH_ARGS ?=
.PHONY: bench
bench:
	@scripts/deps.sh libmodbus-dev
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQL_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target quelm-bench
	scripts/in-netns.sh $(BENCH_DIR)/bench/quelm-bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR)
