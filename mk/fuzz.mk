# The fuzzers (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# built with clang as a CMake project of their own in $(BUILD)/fuzz-build),
# their seed corpora in $(BUILD)/fuzz/corpus/<harness>/ taken from the
# tests' own inputs, and their runs:
#   make fuzz        every harness for FUZZ_SECONDS (per harness), or with
#                    FUZZ_RUNS until that many executions, in FUZZ_JOBS
#                    processes each; a table of executions, executions per
#                    second, the edges covered in the harness's target
#                    functions (fuzz/targets) and findings
#                    (fails when a harness did not run)
#   make fuzz-test   regression inputs and a short run of each (part of `make test`)

FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= 0
FUZZ_JOBS ?= 1
# The harnesses and their largest inputs (fuzz/harnesses); every harness
# unless given.
FUZZ_LIST := $(TOP)/fuzz/harnesses
FUZZ_HARNESSES ?= $(shell awk '/^[a-z]/ { print $$1 }' $(FUZZ_LIST))
FUZZ_BUILD := $(BUILD)/fuzz-build
FUZZ_CORPUS := $(BUILD)/fuzz/corpus

.PHONY: fuzz fuzz-build fuzz-corpus fuzz-test
fuzz-build:
	@$(call cmake_configure,$(TOP)/fuzz,$(FUZZ_BUILD),-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
	@$(call cmake_build,$(FUZZ_BUILD))

fuzz-corpus:
	@KS_CACHE_DIR=$(CACHE) /usr/bin/python3 $(TOP)/fuzz/make-corpus $(TOP) $(BUILD) $(FUZZ_CORPUS)

fuzz-test: fuzz-build fuzz-corpus
	@cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz: fuzz-build fuzz-corpus
	@printf '%-16s %12s %10s %14s %8s\n' harness executions exec/s edges findings
	@failed=; for h in $(FUZZ_HARNESSES); do \
	  $(TOP)/fuzz/run-fuzzer fuzz $(FUZZ_BUILD)/fuzz_$$h $$h $(FUZZ_CORPUS)/$$h \
	    $(TOP)/fuzz/regressions/$$h $$(awk -v h=$$h '$$1 == h { print $$2 }' \
	    $(FUZZ_LIST)) $(FUZZ_SECONDS) $(BUILD)/fuzz/runs/$$h $(FUZZ_RUNS) \
	    $(FUZZ_JOBS) >$(BUILD)/fuzz/$$h.line || failed="$$failed $$h"; \
	  awk '{ printf "%-16s %12s %10s %14s %8s\n", $$1, $$2, $$3, $$4, $$5 }' $(BUILD)/fuzz/$$h.line; \
	done; \
	if [ -n "$$failed" ]; then echo "make fuzz: did not run:$$failed" >&2; exit 1; fi
