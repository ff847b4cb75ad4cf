// Faults in the host while the loader's code runs: an access to a host page
// of the simulated address space that is no RAM of the machine (a stray
// access, however far it jumps inside the reserved area), or any other
// crash of the simulator itself (a sanitizer report included). Each ends
// the run as outcome "fault" with the report files written.
#pragma once

namespace Host_fault {

void install();

} // namespace Host_fault
