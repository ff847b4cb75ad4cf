# `make bench`: Kernstart against the least work of the same jobs, each a
# ratio measured side by side in one run (bench/), printed with its goal.
# Built in the release configuration of the programs a user runs (optimised,
# without sanitizers), with the tool it times; the large inputs are made in
# $(BUILD)/bench (reused by later runs).
#
# BENCH_ROUNDS=N sets the rounds per benchmark (default 8),
# BENCH_ONLY=boot|digests|preset|bookkeeping|memory|sim|tool|unpack|qemu runs one of them.

BENCH_WORK := $(BUILD)/bench
BENCH_ROUNDS ?= 8
BENCH_ONLY ?=

.PHONY: bench bench-clean
bench: $(BUILD)/kernstart.efi $(BUILD)/board/kernstart.so $(PLAIN_DIR)/kernstart-plain.elf sample-programs \
  $(BUILD)/sample/boot.bin $(BUILD)/sample/boot.efi
	@$(release_configure)
	@$(call cmake_build,$(RELEASE_BUILD),--target kernstart-bench kernstart-image kernstart-insn-count)
	@$(RELEASE_BUILD)/kernstart-bench --work $(BENCH_WORK) --sample $(BUILD)/sample \
	  --loader $(BUILD)/kernstart.efi --loader-elf $(BUILD)/board/kernstart.so \
	  --plain-elf $(PLAIN_DIR)/kernstart-plain.elf \
	  --tool $(BUILD)/bin/kernstart-image --rounds $(BENCH_ROUNDS) \
	  --qemu-plugin $(RELEASE_BUILD)/kernstart-insn-count.so --make-sdimage $(TOP)/tools/make-sdimage \
	  $(if $(BENCH_ONLY),--only $(BENCH_ONLY))

# The generated inputs and images only.
bench-clean:
	rm -rf $(BENCH_WORK)
