// kernstart-sim's report of how a run ended: a one-line summary on standard
// error, and on request the hand-over as JSON (--json FILE) and physical
// memory as an ELF core file (--core FILE). Each file is written beside its
// name and moved into place once complete.
#pragma once

#include <string>

#include "sim_machine.h"

namespace Run_report {

// The exit status of a run whose report files could not all be written.
constexpr int WRITE_FAILED = 1;

// Whether a is one of the report options; each takes one value.
bool is_option(char const *a);
// Takes a report option's value (the temporary file is created at once);
// returns null, or what is wrong with it.
char const *set_option(char const *a, char const *value);

// Whether the run ended at the loader's key wait after a panic or an
// assertion (a stop), and the stop message then: the line the loader
// printed last before its key prompt (for an assertion, its report).
bool stopped(Sim::Outcome o);
std::string stop_message();

// The simulator's end handler: reports the run's outcome. Exits with
// WRITE_FAILED when a report file could not be written.
void at_end(Sim::Outcome o);

} // namespace Run_report
