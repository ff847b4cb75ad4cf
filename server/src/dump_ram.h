// The RAM list as the loader reports it.
#pragma once

// One line per RAM region; with_total adds the sum in MiB.
void dump_ram(bool with_total);
