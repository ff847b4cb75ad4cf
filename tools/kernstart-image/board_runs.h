// The loader itself, run on the simulator's boards: what a board would do
// with an image (sim/sim_board.h models each board as its firmware leaves
// it). Each run is a child process of the tool, so that one run's end (a
// stop, a fault, a loop) leaves the others and the tool as they were.
#pragma once

#include <string>
#include <vector>

#include "file_io.h"
#include "image_file.h"

namespace Image_tool {

struct Board_run
{
  std::string board;
  enum Outcome
  {
    Booted,   // the kernel was entered
    Stopped,  // a panic or an assertion: the loader waits for the key
    Rebooted, // the reboot path without a stop message
    Hung,     // no platform, or a wait without end
    Fault,    // an access outside the machine's RAM and devices
    Refused,  // the board's firmware does not start the image
    Crashed,  // the run ended otherwise (a signal, no report)
  } outcome;
  std::string message; // the stop message, the firmware's reason, the fault
  std::string report;  // the run's hand-over report (JSON) when there is one
};

// The boards that start an image of this kind (a plain one or a UEFI one).
std::vector<std::string> default_boards(Sim::Image_bytes const &image);

// Whether the simulator can take the image at all (a boot image, complete);
// verify reports why not through its own checks.
bool runnable(Sim::Image_bytes const &image);

// Runs the loader on each board; boards must be known (see valid_board). A
// mapped image file's pages are mapped into each run, not copied.
std::vector<Board_run> run_on_boards(Sim::Image_bytes const &image,
                                     std::vector<std::string> const &boards);

bool valid_board(std::string const &name);

// Whether a board's run is one the user's image can rely on.
inline bool boots(Board_run const &r) { return r.outcome == Board_run::Booted; }

// "BOARD: boots: ..." or "BOARD: the loader stops: MESSAGE" and the like;
// with the placement of the modules and what the kernel is told when it
// boots.
std::vector<std::string> describe(Board_run const &r);

} // namespace Image_tool
