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

# The Windows program cannot be built or run here. Every source it compiles (the Win32 serial
# back end in place of the POSIX one, and the form header that uic generates) is checked with
# the mingw-w64 cross compiler against the Qt headers, so that a POSIX-only call slipping into
# shared code fails, and the Win32 back end cannot rot.
QT_INCLUDE ?= /usr/include/x86_64-linux-gnu/qt5
QT_BIN ?= /usr/lib/qt5/bin
WINCHECK_DIR ?= build-wincheck
WIN_SOURCES := $(filter-out %_posix.cpp,$(wildcard comm/*.cpp firmware/*.cpp app/*.cpp))
# The Qt headers count as system headers: warnings of their own under mingw are not ours.
WIN_CXX = x86_64-w64-mingw32-g++ -fsyntax-only -std=c++17 -Wall -Wextra -Werror \
	-Icomm -Ifirmware -Iapp -I$(WINCHECK_DIR) \
	$(addprefix -isystem ,$(QT_INCLUDE) $(addprefix $(QT_INCLUDE)/,QtCore QtGui QtWidgets QtNetwork QtSerialPort))
wincheck:
	@scripts/deps.sh g++-mingw-w64-x86-64
	mkdir -p $(WINCHECK_DIR)
	$(QT_BIN)/uic app/mainwindow.ui -o $(WINCHECK_DIR)/ui_mainwindow.h
	$(MAKE) --no-print-directory -j $(JOBS) $(addprefix wincheck/,$(WIN_SOURCES))

wincheck/%: %
	@echo "mingw-w64 syntax check: $<"
	@$(WIN_CXX) $<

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
