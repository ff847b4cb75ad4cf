// The hand-over as JSON: the run's outcome (with the stop message of a
// stop), the exit status, the kernel entry, the module information
// record's address, each node's KIP, options page and program entries, every
// module by name with its kind and final place, and the RAM list and the
// regions list as they are at the end of the run. Unknown values are null;
// numbers are integers.
#pragma once

#include <string>

#include "sim_machine.h"

// The outcome's name: "booted", "rebooted", "stopped", "hung" or "fault".
char const *outcome_name(Sim::Outcome o, bool stopped);

// The document; stop_message is empty unless the loader stopped.
std::string handover_json(Sim::Outcome o, bool stopped, std::string const &stop_message);
