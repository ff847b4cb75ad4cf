// The one start of the loader, behind every entry sequence (the UEFI
// entry, the plain start) on the board and in the simulator alike.
#pragma once

struct Firmware;

// Installs fw as this run's firmware, probes the platform table, reads the
// boot image's module information and runs start-up with cmdline (null:
// the boot image's own command line; the simulator may give another).
// Returns only if start-up does.
void start_loader(Firmware const &fw, char const *cmdline = nullptr);
