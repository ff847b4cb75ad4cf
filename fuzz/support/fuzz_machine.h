// The simulated machine under one fuzz input: RAM that holds exactly the
// input (every host page that is not simulated RAM is inaccessible, so that
// a read past its end faults in the host), a console that drops what the loader prints, and an
// end handler that turns the loader's fatal stops into a normal return.
//
// A fatal stop (panic or assertion: reboot; halt or a key wait: hung; the
// kernel's entry) is a handled outcome. A fault of the simulated machine
// (an access outside simulated RAM) is a defect: the process aborts so that
// the fuzzer keeps the input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

namespace Fuzz {

// Resets the machine and the loader's memory lists, runs fn and returns
// true if it came back normally, false after a handled fatal stop.
bool run(std::function<void()> const &fn);

// Adds simulated RAM of size bytes whose last byte is the byte before
// end_page (a multiple of 4096), copies data into it and returns its start.
// The page at end_page is no RAM, so a read past the input faults there.
uint64_t place_input(uint64_t end_page, uint8_t const *data, size_t size);

// The same from start on (where the firmware or the image would put it);
// the rest of the last host page is no RAM either (AddressSanitizer stops
// a read there).
uint64_t place_at(uint64_t start, uint8_t const *data, size_t size);

// The platform's nodes for this run (after run's reset: one, node 0).
void set_nodes(uint32_t first, uint32_t count);

// Adds zero-filled simulated RAM and enters it into the RAM list.
void add_free_ram(uint64_t base, uint64_t size);

// Enters [base, base + size) into the RAM list (no simulated RAM added).
void list_ram(uint64_t base, uint64_t size);

} // namespace Fuzz
