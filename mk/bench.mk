# `make bench`: Kernstart against the least work of the same jobs, each a
# ratio measured side by side in one run (bench/), printed with its goal.
# Built in its own configuration, optimised and without sanitizers; the
# large inputs are made in $(BUILD)/bench (about 3.4 GiB on disk, reused by
# later runs).
#
# BENCH_ROUNDS=N sets the rounds per benchmark (default 8),
# BENCH_ONLY=boot|digests|preset|bookkeeping|tool|unpack runs one of them.

BENCH_BUILD := $(BUILD)/bench-build
BENCH_WORK := $(BUILD)/bench
BENCH_ROUNDS ?= 8
BENCH_ONLY ?=

.PHONY: bench bench-clean
bench: $(BUILD)/kernstart.efi $(BUILD)/board/kernstart.so sample-programs
	@$(call cmake_configure,$(TOP),$(BENCH_BUILD),-DKS_BENCH=ON -DKS_SANITIZE=OFF \
	  -DCMAKE_BUILD_TYPE=Release -DKS_BIN_DIR=$(BENCH_BUILD)/bin -DKS_BUILD_ROOT=$(BUILD) \
	  -DKS_CACHE_DIR=$(CACHE) -DKS_STEP_NOTE=bench)
	@$(call cmake_build,$(BENCH_BUILD),--target kernstart-bench kernstart-image)
	@$(BENCH_BUILD)/bin/kernstart-bench --work $(BENCH_WORK) --sample $(BUILD)/sample \
	  --loader $(BUILD)/kernstart.efi --loader-elf $(BUILD)/board/kernstart.so \
	  --tool $(BENCH_BUILD)/bin/kernstart-image --rounds $(BENCH_ROUNDS) \
	  $(if $(BENCH_ONLY),--only $(BENCH_ONLY))

# The generated inputs and images only.
bench-clean:
	rm -rf $(BENCH_WORK)
