// Observation points of the hand-over to the kernel: start-up and the exit
// path tell what they hand over or how they end. The host build records
// them for the simulator's run report; on the board they compile to
// nothing.
#pragma once

#include "types.h"

struct q7_kernel_info_t;
struct Kernel_options;
struct q7util_q7mod_info;

#ifdef KERNSTART_HOST
// The module information record, once it is built.
void note_mbi(q7util_q7mod_info const *mbi);
// The kernel's entry, once the kernel is loaded.
void note_kernel_ip(uint64_t ip);
// A node whose KIP and options page are filled.
void note_node(uint32_t node, q7_kernel_info_t const *kip, Kernel_options const *lko,
               uint64_t pager0_ip, uint64_t roottask_ip);
// The status the exit path was taken with.
void note_exit_status(int status);
// The message that stops the boot: a panic's text, or the report line of a
// failed assertion (whose panic text is only "Assertion"); the first one
// counts.
void note_stop_message(char const *text);

// What the run noted so far; addresses are physical.
struct Handover_node
{
  uint32_t node;
  uint64_t kip, options, pager0_ip, roottask_ip;
};
struct Handover_notes
{
  bool have_mbi, have_kernel_ip, exited;
  uint64_t mbi, kernel_ip;
  int exit_status;
  char stop_message[512]; // "" until a stop
  unsigned node_count;
  Handover_node nodes[16];
};
extern Handover_notes handover_notes;
void clear_handover_notes();
#else
inline void note_mbi(q7util_q7mod_info const *) {}
inline void note_kernel_ip(uint64_t) {}
inline void note_node(uint32_t, q7_kernel_info_t const *, Kernel_options const *, uint64_t,
                      uint64_t)
{}
inline void note_exit_status(int) {}
inline void note_stop_message(char const *) {}
#endif
