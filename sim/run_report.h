// kernstart-sim's report of how a run ended: a one-line summary on standard
// error, and on request the hand-over as JSON (--json FILE) and physical
// memory as an ELF core file (--core FILE).
#pragma once

#include "sim_machine.h"

namespace Run_report {

// Whether a is one of the report options; each takes one value.
bool is_option(char const *a);
// Takes a report option's value (the file is created at once); returns
// null, or what is wrong with it.
char const *set_option(char const *a, char const *value);

// The simulator's end handler: reports the run's outcome.
void at_end(Sim::Outcome o);

} // namespace Run_report
