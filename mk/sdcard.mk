# Flashable SD card images for real boards:
#   make sdcard BOARD=rpi3|rpi4|rpi5 [IMAGE=boot image]
# writes $(BUILD)/sdcard-$(BOARD)-NAME.img, NAME being the boot image's
# file name without its extension (boot for the sample), so that every
# image has a card of its own. Pi 3 and Pi 4: the board's boot
# firmware (Debian's raspi-firmware, downloaded into $(CACHE)), U-Boot
# as the UEFI firmware and IMAGE (default: the sample boot.efi) as
# EFI/BOOT/BOOTAA64.EFI. Pi 5: IMAGE (default: the sample boot.bin, built
# from the plain kernstart.bin) as the kernel, with the Pi 5 device tree.
# The card image is made anew on every call: IMAGE may name any file.
# SDCARD_OUT=FILE writes it elsewhere. With SOURCE_DATE_EPOCH set the card
# is the same on every machine.
#
#   make qemu BOARD=rpi3|rpi4 [IMAGE=boot image]
# boots such a card, $(BUILD)/qemu-$(BOARD)-NAME.img (QEMU_CARD=FILE for
# another), under QEMU (tools/qemu-card), the console on this terminal;
# the run ends when the board resets or the kernel ends it, and without a
# terminal also when the loader stops (status 3, with its message).

SDCARD_BOARDS := rpi3 rpi4 rpi5
# The card's name: the boot image's file name without its extension.
SDCARD_NAME = $(basename $(notdir $(SDCARD_IMAGE)))
SDCARD_OUT ?= $(BUILD)/sdcard-$(BOARD)-$(SDCARD_NAME).img
SDCARD_FW := $(CACHE)/raspi-firmware
# The device trees of Debian's arm64 kernels, shared with the tests.
SDCARD_DTBS := $(CACHE)/dtbs

SDCARD_DEFAULT_IMAGE = $(SAMPLE_OUT)/boot.$(if $(filter rpi5,$(BOARD)),bin,efi)
SDCARD_IMAGE = $(if $(IMAGE),$(abspath $(IMAGE)),$(SDCARD_DEFAULT_IMAGE))
SDCARD_DTB_rpi3 := bcm2837-rpi-3-b.dtb
SDCARD_DTB_rpi4 := bcm2711-rpi-4-b.dtb
SDCARD_DTB_rpi5 := bcm2712-rpi-5-b.dtb

ifneq ($(filter sdcard,$(MAKECMDGOALS)),)
ifeq ($(filter $(BOARD),$(SDCARD_BOARDS)),)
$(error make sdcard: set BOARD to one of: $(SDCARD_BOARDS))
endif
endif
QEMU_BOARDS := rpi3 rpi4
ifneq ($(filter qemu,$(MAKECMDGOALS)),)
ifeq ($(filter $(BOARD),$(QEMU_BOARDS)),)
$(error make qemu: set BOARD to one of: $(QEMU_BOARDS))
endif
endif
QEMU_CARD ?= $(BUILD)/qemu-$(BOARD)-$(SDCARD_NAME).img

.PHONY: sdcard qemu
qemu:
	@$(MAKE) --no-print-directory sdcard BOARD=$(BOARD) SDCARD_OUT=$(QEMU_CARD) \
	  $(if $(IMAGE),IMAGE=$(abspath $(IMAGE)))
	@$(TOP)/tools/qemu-card $(BOARD) $(QEMU_CARD)

sdcard: $(if $(IMAGE),,$(SDCARD_DEFAULT_IMAGE)) $(SDCARD_DTBS)/$(SDCARD_DTB_$(BOARD)) \
  $(if $(filter rpi3 rpi4,$(BOARD)),$(SDCARD_FW)/start4.elf)
	@$(TOP)/tools/make-sdcard $(BOARD) $(abspath $(SDCARD_OUT)) $(SDCARD_IMAGE) $(SDCARD_FW) $(SDCARD_DTBS)

$(SDCARD_FW)/start4.elf:
	@$(TOP)/tools/fetch-raspi-firmware $(SDCARD_FW)
$(SDCARD_DTBS)/%.dtb:
	@$(TOP)/tools/fetch-dtbs $(SDCARD_DTBS)

