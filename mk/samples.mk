# The sample boot programs (kernel, root pager, root task: freestanding
# AArch64, no C library) and the sample boot image built from them with the
# image tool: $(BUILD)/sample/boot.efi, and boot-semihost.efi whose kernel
# ends the run through semihosting (for QEMU's -semihosting); boot.bin and
# boot-semihost.bin are the same for the plain start.
#
# `make sample-programs` builds only the programs; `make samples` also the
# images, which need the loader (board) and the image tool (host).

SAMPLE_SRC := $(TOP)/sample
SAMPLE_OUT := $(BUILD)/sample
SAMPLE_OBJ := $(SAMPLE_OUT)/obj
SAMPLE_CROSS ?= aarch64-linux-gnu-
SAMPLE_CC := $(SAMPLE_CROSS)gcc
SAMPLE_LD := $(SAMPLE_CROSS)ld

SAMPLE_FLAGS := -O2 -std=gnu11 -ffreestanding -fno-builtin -nostdlib -fno-stack-protector \
  -mstrict-align -mgeneral-regs-only -fno-tree-loop-distribute-patterns \
  -fno-asynchronous-unwind-tables -fno-unwind-tables \
  -Wall -Wextra -Werror -I$(SAMPLE_SRC)/common -I$(TOP)/include -MMD -MP
SAMPLE_FIXED_FLAGS := $(SAMPLE_FLAGS) -fno-pie
SAMPLE_PIE_FLAGS := $(SAMPLE_FLAGS) -fpie -fvisibility=hidden
SAMPLE_LDFLAGS := -nostdlib -static --no-undefined --build-id=none -z noexecstack

SAMPLE_KERNEL_OBJS := $(addprefix $(SAMPLE_OBJ)/fixed/,kernel/start.S.o kernel/kip.S.o \
  kernel/options.S.o kernel/console.c.o kernel/kernel.c.o kernel/measured.c.o \
  kernel/sha256.c.o common/lib.c.o)
SAMPLE_PAGER_OBJS := $(addprefix $(SAMPLE_OBJ)/fixed/,pager/pager.c.o common/lib.c.o)
SAMPLE_ROOTTASK_OBJS := $(addprefix $(SAMPLE_OBJ)/pie/,roottask/start.S.o \
  roottask/roottask.c.o common/lib.c.o)

SAMPLE_PROGRAMS := $(SAMPLE_OUT)/kernel.elf $(SAMPLE_OUT)/pager.elf $(SAMPLE_OUT)/roottask.elf
SAMPLE_DATA := $(SAMPLE_OUT)/data/hello.txt $(SAMPLE_OUT)/data/motd.txt
SAMPLE_IMAGES := $(SAMPLE_OUT)/boot.efi $(SAMPLE_OUT)/boot-semihost.efi \
  $(SAMPLE_OUT)/boot.bin $(SAMPLE_OUT)/boot-semihost.bin
SAMPLE_TOOL := $(BUILD)/bin/kernstart-image

.PHONY: samples sample-programs
samples: sample-programs $(SAMPLE_IMAGES)
sample-programs: $(SAMPLE_PROGRAMS) $(SAMPLE_DATA) $(SAMPLE_OUT)/boot.manifest \
  $(SAMPLE_OUT)/boot-semihost.manifest $(SAMPLE_OUT)/expected-cmdlines.txt \
  $(SAMPLE_OUT)/expected-cmdlines-semihost.txt

$(SAMPLE_OBJ)/fixed/%.o: $(SAMPLE_SRC)/%
	@mkdir -p $(dir $@)
	@echo "  CC   sample/$*"; $(SAMPLE_CC) $(SAMPLE_FIXED_FLAGS) -c $< -o $@
$(SAMPLE_OBJ)/pie/%.o: $(SAMPLE_SRC)/%
	@mkdir -p $(dir $@)
	@echo "  CC   sample/$* (pie)"; $(SAMPLE_CC) $(SAMPLE_PIE_FLAGS) -c $< -o $@

$(SAMPLE_OUT)/kernel.elf: $(SAMPLE_KERNEL_OBJS) $(SAMPLE_SRC)/kernel/kernel.lds
	@echo "  LD   sample/$(notdir $@)"; $(SAMPLE_LD) $(SAMPLE_LDFLAGS) -z max-page-size=0x1000 \
	  -T $(SAMPLE_SRC)/kernel/kernel.lds $(SAMPLE_KERNEL_OBJS) -o $@
$(SAMPLE_OUT)/pager.elf: $(SAMPLE_PAGER_OBJS) $(SAMPLE_SRC)/pager/pager.lds
	@echo "  LD   sample/$(notdir $@)"; $(SAMPLE_LD) $(SAMPLE_LDFLAGS) -z max-page-size=0x1000 \
	  -T $(SAMPLE_SRC)/pager/pager.lds $(SAMPLE_PAGER_OBJS) -o $@
# Position-independent, with 64 KiB segment alignment: moved, it goes to
# the lowest free 64 KiB boundary.
$(SAMPLE_OUT)/roottask.elf: $(SAMPLE_ROOTTASK_OBJS) $(SAMPLE_SRC)/roottask/roottask.lds
	@echo "  LD   sample/$(notdir $@)"; $(SAMPLE_LD) $(SAMPLE_LDFLAGS) -pie --no-dynamic-linker \
	  -z norelro -z text -z max-page-size=0x10000 --hash-style=sysv \
	  -T $(SAMPLE_SRC)/roottask/roottask.lds $(SAMPLE_ROOTTASK_OBJS) -o $@

# The manifest names its files relative to its own folder, so it and the
# data modules sit next to the programs.
$(SAMPLE_OUT)/data/%: $(SAMPLE_SRC)/data/%
	@mkdir -p $(dir $@)
	@cp $< $@
$(SAMPLE_OUT)/boot.manifest: $(SAMPLE_SRC)/boot.manifest
	@mkdir -p $(dir $@)
	@cp $< $@
# The same image, with a kernel that ends the run through semihosting.
$(SAMPLE_OUT)/boot-semihost.manifest: $(SAMPLE_SRC)/boot.manifest
	@mkdir -p $(dir $@)
	@sed -e '/^kernel[ \t]/s/$$/ -semihost-exit/' \
	  -e 's/expected-cmdlines\.txt/expected-cmdlines-semihost.txt/' $< >$@
$(SAMPLE_OUT)/expected-cmdlines%txt: $(SAMPLE_OUT)/boot%manifest $(SAMPLE_SRC)/expected-cmdlines.awk
	@awk -f $(SAMPLE_SRC)/expected-cmdlines.awk $< >$@

# The image tool comes with the host build; its timestamp counts once it exists.
$(SAMPLE_OUT)/boot%efi: $(SAMPLE_OUT)/boot%manifest $(BUILD)/kernstart.efi $(BUILD)/board/kernstart.so $(wildcard $(SAMPLE_TOOL)) \
  $(SAMPLE_PROGRAMS) $(SAMPLE_DATA) $(SAMPLE_OUT)/expected-cmdlines%txt | host
	@echo "  IMG  sample/$(notdir $@)"; $(SAMPLE_TOOL) build --loader $(BUILD)/kernstart.efi \
	  --loader-elf $(BUILD)/board/kernstart.so --board $(call sample_boards,$@) \
	  --manifest $< -o $@

# The boards each sample image is checked on (build runs the loader on
# them): the Pis, or QEMU's virt under edk2 for the images linked for it.
sample_boards = $(if $(findstring -virt-,$(notdir $(1))),uefi,rpi3$(comma)rpi4)
comma := ,

# The same boot images for the plain start: the raw loader at 0x80000.
$(SAMPLE_OUT)/boot%bin: $(SAMPLE_OUT)/boot%manifest $(BUILD)/kernstart.bin $(PLAIN_DIR)/kernstart-plain.elf $(wildcard $(SAMPLE_TOOL)) \
  $(SAMPLE_PROGRAMS) $(SAMPLE_DATA) $(SAMPLE_OUT)/expected-cmdlines%txt | host
	@echo "  IMG  sample/$(notdir $@)"; $(SAMPLE_TOOL) build --loader $(BUILD)/kernstart.bin \
	  --loader-elf $(PLAIN_DIR)/kernstart-plain.elf \
	  --manifest $< -o $@

-include $(SAMPLE_KERNEL_OBJS:.o=.d) $(SAMPLE_PAGER_OBJS:.o=.d) $(SAMPLE_ROOTTASK_OBJS:.o=.d)

# The sample system for machines whose RAM begins at 1 GiB (QEMU's virt
# machine under edk2): the kernel and the root pager linked 1 GiB higher,
# the rest as in boot-semihost.efi.
SAMPLE_VIRT_PROGRAMS := $(SAMPLE_OUT)/kernel-virt.elf $(SAMPLE_OUT)/pager-virt.elf
samples: $(SAMPLE_OUT)/boot-virt-semihost.efi
$(SAMPLE_OUT)/kernel-virt.elf: $(SAMPLE_KERNEL_OBJS) $(SAMPLE_SRC)/kernel/kernel.lds
	@echo "  LD   sample/$(notdir $@)"; $(SAMPLE_LD) $(SAMPLE_LDFLAGS) -z max-page-size=0x1000 \
	  --defsym=KERNEL_BASE=0x40200000 -T $(SAMPLE_SRC)/kernel/kernel.lds $(SAMPLE_KERNEL_OBJS) -o $@
$(SAMPLE_OUT)/pager-virt.elf: $(SAMPLE_PAGER_OBJS) $(SAMPLE_SRC)/pager/pager.lds
	@echo "  LD   sample/$(notdir $@)"; $(SAMPLE_LD) $(SAMPLE_LDFLAGS) -z max-page-size=0x1000 \
	  --defsym=PAGER_BASE=0x40400000 -T $(SAMPLE_SRC)/pager/pager.lds $(SAMPLE_PAGER_OBJS) -o $@
$(SAMPLE_OUT)/boot-virt-semihost.manifest: $(SAMPLE_OUT)/boot-semihost.manifest
	@sed -e 's/^\(kernel[ \t]*\)kernel\.elf/\1kernel-virt.elf/' \
	  -e 's/^\(pager0[ \t]*\)pager\.elf/\1pager-virt.elf/' $< >$@
$(SAMPLE_OUT)/boot-virt-semihost.efi: $(SAMPLE_VIRT_PROGRAMS)
.SECONDARY: $(SAMPLE_OUT)/expected-cmdlines-virt-semihost.txt
