# Kernstart: `make` builds everything into $(BUILD)/, `make test` runs every
# test, `make demo` boots the loader on an emulated Raspberry Pi 3.

BUILD ?= build
override BUILD := $(abspath $(BUILD))
# What the build downloads (Debian's arm64 libfdt.a and libzstd.a, the
# Raspberry Pi device trees, the Pi boot firmware); CACHE=dir shares one
# between builds.
CACHE ?= $(BUILD)/cache
override CACHE := $(abspath $(CACHE))
TOP := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
# Steps at a time of the CMake builds and of test's and demo's builds, and
# tests at a time of test.
JOBS ?= $(shell nproc)

# The banner's build description: build number, date, compiler.
BUILD_NUMBER := $(shell git -C $(TOP) rev-list --count HEAD 2>/dev/null || echo 0)
BUILD_EPOCH := $(or $(SOURCE_DATE_EPOCH),$(shell git -C $(TOP) log -1 --format=%ct 2>/dev/null),0)
BUILD_DATE := $(shell date -u -d @$(BUILD_EPOCH) +%Y-%m-%d)

.PHONY: all host board samples test demo deps clean help
all: board host samples

help:
	@echo 'make [BUILD=dir] [CACHE=dir] TARGET; the targets:'
	@echo '  all (default)  the board images, the host programs and the sample images'
	@echo '  board          build/kernstart.efi and build/kernstart.bin only'
	@echo '  host           the simulator and the image tool (optimised), their tests (sanitizers)'
	@echo '  samples        the sample programs and boot images'
	@echo '  test           installs what is missing, builds, runs every test'
	@echo '  demo           installs what is missing, builds, boots the sample image'
	@echo '  deps           installs what is missing (as root)'
	@echo '  sdcard         an SD card image: BOARD=rpi3|rpi4|rpi5 [IMAGE=file]'
	@echo '  qemu           that card booted in QEMU: BOARD=rpi3|rpi4 [IMAGE=file]'
	@echo '  fuzz           every fuzzer for FUZZ_SECONDS; fuzz-test: the short runs'
	@echo '  bench          the benchmarks (BENCH_ROUNDS=N, BENCH_ONLY=boot|digests|preset|bookkeeping|memory|sim|tool|unpack|qemu)'
	@echo '  clean          removes the build, keeps the downloads of CACHE'
	@echo 'JOBS=N: steps at a time of the CMake builds, tests at a time of test (default: nproc)'

# The CMake builds use Ninja: one line per step (cmake/step) and no part in
# make's job server. $(call cmake_configure,SOURCE,DIR,ARGS) makes DIR anew
# when it was configured with another generator; $(call cmake_build,DIR[,ARGS]).
cmake_configure = if [ -f $(2)/CMakeCache.txt ] && \
  ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' $(2)/CMakeCache.txt; then rm -rf $(2); fi; \
  cmake -G Ninja -S $(1) -B $(2) $(3) >/dev/null
cmake_build = cmake --build $(1) -j $(JOBS) $(2) -- --quiet

# Host builds, one after the other (each runs JOBS steps at a time):
# - $(BUILD)/release: the programs a user runs, optimised and without
#   sanitizers, into $(BUILD)/bin; the benchmarks are built here too (only
#   `make bench` runs them), so that a change that breaks them fails make test.
# - $(BUILD)/host: the test configuration, AddressSanitizer and UBSan: the
#   unit tests and the sanitizer builds of the simulator and the image tool
#   in $(BUILD)/host/bin, which the tests run; its ctest runs every test.
HOST_ARGS = -DKS_BUILD_ROOT=$(BUILD) -DKS_CACHE_DIR=$(CACHE) \
  -DKS_BUILD_INFO="\#$(BUILD_NUMBER) $(BUILD_DATE) gcc $(shell g++ -dumpfullversion)"
RELEASE_BUILD := $(BUILD)/release
release_configure = $(call cmake_configure,$(TOP),$(RELEASE_BUILD),$(HOST_ARGS) -DKS_BIN_DIR=$(BUILD)/bin \
  -DCMAKE_BUILD_TYPE=Release -DKS_SANITIZE=OFF -DKS_TESTS=OFF -DKS_BENCH=ON -DKS_STEP_NOTE=release)
host:
	@$(release_configure)
	@$(call cmake_build,$(RELEASE_BUILD))
	@$(call cmake_configure,$(TOP),$(BUILD)/host,$(HOST_ARGS) -DKS_BIN_DIR=$(BUILD)/host/bin)
	@$(call cmake_build,$(BUILD)/host)

include $(TOP)/mk/board.mk
-include $(TOP)/mk/samples.mk
include $(TOP)/mk/sdcard.mk
include $(TOP)/mk/bench.mk
include $(TOP)/mk/fuzz.mk

# Installs what is missing (as root), quickly when nothing is.
deps:
	@$(TOP)/tools/check-deps || $(TOP)/tools/install-deps

# test and demo install first, then build in a make of their own: on a fresh
# machine the cross tools only exist once deps has run, so nothing may ask
# them anything before (the board build asks them only in its recipes).
# That make runs JOBS steps at a time, unless this one already shares a
# job server (make -jN test), which it then joins.
SUBMAKE_JOBS = $(if $(findstring --jobserver,$(MAKEFLAGS)),,-j$(JOBS))
test: deps
	@$(MAKE) $(SUBMAKE_JOBS) --no-print-directory all
	@cd $(BUILD)/host && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz-test

demo: deps
	@$(MAKE) $(SUBMAKE_JOBS) --no-print-directory all
	@$(TOP)/tools/demo $(BUILD)

clean:
	rm -rf $(BUILD)/host $(RELEASE_BUILD) $(BUILD)/bin $(BUILD)/board $(BUILD)/board-plain $(BUILD)/sample $(BUILD)/kernstart.efi \
	  $(BUILD)/kernstart.bin
