# The board image: kernstart.efi, a PE32+ UEFI application for AArch64 built
# with gnu-efi's start-up code and picolibc, freestanding C++.

CROSS ?= aarch64-linux-gnu-
BCXX := $(CROSS)g++
BCC := $(CROSS)gcc
BLD := $(CROSS)ld
BOBJCOPY := $(CROSS)objcopy
PICOLIBC := /usr/lib/picolibc/aarch64-linux-gnu
EFI_INC := /usr/include/efi
EFI_LIB := /usr/lib
LIBFDT_A := $(CACHE)/libfdt-arm64/libfdt.a
# libfdt's three headers, copied into the build so that the board build
# reaches them without opening /usr/include (and the host's C library) to it.
LIBFDT_INC := $(CACHE)/libfdt-include
LIBFDT_HDRS := $(addprefix $(LIBFDT_INC)/,libfdt.h libfdt_env.h fdt.h)
# Debian's arm64 libzstd.a with its headers, in a folder of their own. It is
# linked as Debian built it: position-independent code (GOT-relative, as the
# self-relocating image needs), stack protector (the image has the guard),
# a static workspace instead of its allocator (nothing calls malloc, which
# picolibc has over the empty heap), NEON (both entries enable FP and SIMD,
# and the plain start runs with the MMU on by then).
LIBZSTD_DIR := $(CACHE)/libzstd-arm64
LIBZSTD_A := $(LIBZSTD_DIR)/libzstd.a
# What the cross compiler says about itself is asked on first use, in a
# recipe, and then kept: while make parses, the compiler may not be installed
# yet (`make test` on a fresh machine installs it first).
GCC_INC = $(eval GCC_INC := $(shell $(BCC) -print-file-name=include))$(GCC_INC)
LIBGCC = $(eval LIBGCC := $(shell $(BCC) -print-libgcc-file-name))$(LIBGCC)
BCXX_VERSION = $(eval BCXX_VERSION := $(shell $(BCXX) -dumpfullversion))$(BCXX_VERSION)

BOARD_DIR := $(BUILD)/board
# The sources of the two images, from the groups of sources.list (which says
# what each group is for), as tools/list-sources reads them.
ks_sources = $(addprefix $(TOP)/,$(shell /usr/bin/python3 $(TOP)/tools/list-sources $(1)))
UEFI_SRCS := $(sort $(call ks_sources,loader loader-uefi board board-uefi))
PLAIN_SRCS := $(sort $(call ks_sources,loader loader-plain board board-plain))
UEFI_OBJS := $(patsubst $(TOP)/%,$(BOARD_DIR)/%.o,$(UEFI_SRCS))
PLAIN_OBJS := $(patsubst $(TOP)/%,$(BOARD_DIR)/%.o,$(PLAIN_SRCS))
BOARD_OBJS := $(sort $(UEFI_OBJS) $(PLAIN_OBJS))
PLAIN_DIR := $(BUILD)/board-plain

BOARD_FLAGS = -O2 -g -ffreestanding -fno-stack-protector -fshort-wchar -fpic \
  -ftls-model=local-exec \
  -mstrict-align -mgeneral-regs-only -fno-builtin-memcpy -nostdinc \
  -isystem $(PICOLIBC)/include -isystem $(GCC_INC) -isystem $(LIBFDT_INC) -isystem $(LIBZSTD_DIR) \
  -I$(EFI_INC) -I$(EFI_INC)/aarch64 -I$(EFI_INC)/protocol \
  -I$(TOP)/server/src -I$(TOP)/drivers/uart -I$(TOP)/drivers/devices -I$(TOP)/include \
  -fmacro-prefix-map=$(TOP)/=pkg/kernstart/ \
  -Wall -Wextra -Werror -Wno-missing-field-initializers -MMD -MP
BOARD_CXXFLAGS = $(BOARD_FLAGS) -std=gnu++17 -fno-exceptions -fno-rtti \
  -fno-threadsafe-statics -fno-use-cxa-atexit \
  -DKERNSTART_BUILD_INFO='"\#$(BUILD_NUMBER) $(BUILD_DATE) gcc $(BCXX_VERSION)"'
BOARD_CFLAGS = $(BOARD_FLAGS) -std=gnu11

board: $(BUILD)/kernstart.efi $(BUILD)/kernstart.bin

$(BOARD_DIR)/%.cc.o: $(TOP)/%.cc $(TOP)/mk/board.mk
	@mkdir -p $(dir $@)
	@echo "  CXX  $*.cc"; $(BCXX) $(BOARD_CXXFLAGS) -c $< -o $@
$(BOARD_DIR)/%.c.o: $(TOP)/%.c $(TOP)/mk/board.mk
	@mkdir -p $(dir $@)
	@echo "  CC   $*.c"; $(BCC) $(BOARD_CFLAGS) -c $< -o $@
$(BOARD_DIR)/%.S.o: $(TOP)/%.S $(TOP)/mk/board.mk
	@mkdir -p $(dir $@)
	@echo "  AS   $*.S"; $(BCC) $(BOARD_CFLAGS) -c $< -o $@

$(LIBFDT_A):
	@$(TOP)/tools/fetch-arm64-libfdt $(dir $@)

$(LIBFDT_INC)/%.h: /usr/include/%.h
	@mkdir -p $(dir $@)
	@echo "  CP   $*.h"; cp $< $@
$(BOARD_OBJS): | $(LIBFDT_HDRS) $(LIBZSTD_A)

$(LIBZSTD_A):
	@$(TOP)/tools/fetch-arm64-libzstd $(dir $@)

# gnu-efi's library brings its own byte-at-a-time memcpy and memset; made
# weak in a copy of it, the image's word-wise ones take their place.
LIBEFI_A := $(BOARD_DIR)/libefi.a
$(LIBEFI_A): $(EFI_LIB)/libefi.a $(TOP)/mk/board.mk
	@mkdir -p $(dir $@)
	@echo "  WEAK $(notdir $@)"; $(BOBJCOPY) --weaken-symbol=memcpy --weaken-symbol=memset $< $@

$(BOARD_DIR)/kernstart.so: $(UEFI_OBJS) $(TOP)/server/src/uefi/kernstart.lds $(LIBFDT_A) $(LIBZSTD_A) $(LIBEFI_A) \
  $(TOP)/sources.list
	@echo "  LD   $(notdir $@)"; $(BLD) -nostdlib -shared -Bsymbolic --no-undefined -znocombreloc --no-warn-rwx-segments \
	  --defsym=EFI_SUBSYSTEM=0xa -T $(TOP)/server/src/uefi/kernstart.lds \
	  $(EFI_LIB)/crt0-efi-aarch64.o $(UEFI_OBJS) $(LIBFDT_A) $(LIBZSTD_A) \
	  $(LIBEFI_A) $(EFI_LIB)/libgnuefi.a $(PICOLIBC)/lib/libc.a $(LIBGCC) -o $@

$(BUILD)/kernstart.efi: $(BOARD_DIR)/kernstart.so
	@echo "  EFI  $(notdir $@)"; $(BOBJCOPY) -j .text -j .sdata -j .data -j .dynamic -j .rodata -j .rel \
	  -j .rela -j .rel.* -j .rela.* -j .reloc -O binary $< $@
	@# objcopy drops the zero tail of .data; the file must hold all the raw
	@# data that the PE header declares.
	@truncate -s $$((0x$$($(CROSS)nm $< | awk '$$3 == "_edata" {print $$1}'))) $@

# The plain image: a raw binary for the Raspberry Pi firmware's 64-bit kernel
# address 0x80000, entered with the MMU off. The file reaches up to
# _kernstart_end (zero-initialised data and stack included), where the image
# tool appends the boot image.
$(PLAIN_DIR)/kernstart-plain.elf: $(PLAIN_OBJS) $(TOP)/server/src/plain/kernstart-plain.lds $(LIBFDT_A) $(LIBZSTD_A) \
  $(TOP)/sources.list
	@mkdir -p $(dir $@)
	@echo "  LD   $(notdir $@)"; $(BLD) -nostdlib -static --no-undefined --no-warn-rwx-segments \
	  -T $(TOP)/server/src/plain/kernstart-plain.lds \
	  $(PLAIN_OBJS) $(LIBFDT_A) $(LIBZSTD_A) $(PICOLIBC)/lib/libc.a $(LIBGCC) -o $@

$(BUILD)/kernstart.bin: $(PLAIN_DIR)/kernstart-plain.elf
	@echo "  BIN  $(notdir $@)"; $(BOBJCOPY) -j .text -j .data -O binary $< $@
	@truncate -s $$(($$($(CROSS)nm $< | awk '$$3 == "_kernstart_end" {print "0x" $$1}') \
	  - $$($(CROSS)nm $< | awk '$$3 == "ImageBase" {print "0x" $$1}'))) $@

-include $(BOARD_OBJS:.o=.d)
