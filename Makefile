# Kernstart: `make` builds everything into $(BUILD)/, `make test` runs every
# test, `make demo` boots the loader on an emulated Raspberry Pi 3.

BUILD ?= build
override BUILD := $(abspath $(BUILD))
TOP := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
JOBS ?= $(shell nproc)

# The banner's build description: build number, date, compiler.
BUILD_NUMBER := $(shell git -C $(TOP) rev-list --count HEAD 2>/dev/null || echo 0)
BUILD_EPOCH := $(or $(SOURCE_DATE_EPOCH),$(shell git -C $(TOP) log -1 --format=%ct 2>/dev/null),0)
BUILD_DATE := $(shell date -u -d @$(BUILD_EPOCH) +%Y-%m-%d)

.PHONY: all host board samples test demo deps clean
all: board host samples

# Host build: simulator, host tools, unit tests.
host:
	@cmake -S $(TOP) -B $(BUILD)/host -DKS_BIN_DIR=$(BUILD)/bin -DKS_BUILD_ROOT=$(BUILD) \
	  -DKS_BUILD_INFO="#$(BUILD_NUMBER) $(BUILD_DATE) gcc $(shell g++ -dumpfullversion)" >/dev/null
	@cmake --build $(BUILD)/host -j $(JOBS)

include $(TOP)/mk/board.mk
-include $(TOP)/mk/samples.mk
include $(TOP)/mk/sdcard.mk
include $(TOP)/mk/bench.mk
include $(TOP)/mk/fuzz.mk

# Installs what is missing (as root), quickly when nothing is.
deps:
	@$(TOP)/tools/check-deps || $(TOP)/tools/install-deps

test: deps all
	@cd $(BUILD)/host && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz-test

demo: deps all
	@$(TOP)/tools/demo $(BUILD)

clean:
	rm -rf $(BUILD)/host $(BUILD)/bin $(BUILD)/board $(BUILD)/board-plain $(BUILD)/sample $(BUILD)/kernstart.efi \
	  $(BUILD)/kernstart.bin
