// The hand-over as JSON: the run's outcome, the exit status, the kernel
// entry, the module information record's address, each node's KIP, options
// page and program entries, and the RAM list and the regions list as they
// are at the end of the run. Unknown values are null; numbers are integers.
#pragma once

#include <stdio.h>

#include "sim_machine.h"

void write_handover_json(FILE *f, Sim::Outcome o);
