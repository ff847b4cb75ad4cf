/*
 * Collects what a host run hands over to the kernel, or how it stops, in one global record.
 * Clearing it resets the flags, the node count and the message for the next run.
 */
#include "handover_notes.h"

#ifdef KERNSTART_HOST
#include <stddef.h>

#include "phys.h"

Handover_notes handover_notes;

void clear_handover_notes() { handover_notes = Handover_notes(); }

void note_mbi(q7util_q7mod_info const *mbi)
{
  handover_notes.mbi = phys_of(mbi);
  handover_notes.have_mbi = true;
}

void note_kernel_ip(uint64_t ip)
{
  handover_notes.kernel_ip = ip;
  handover_notes.have_kernel_ip = true;
}

void note_node(uint32_t node, q7_kernel_info_t const *kip, Kernel_options const *lko,
               uint64_t pager0_ip, uint64_t roottask_ip)
{
  Handover_notes &h = handover_notes;
  // Nodes past the end of the array are dropped.
  if (h.node_count < sizeof(h.nodes) / sizeof(h.nodes[0]))
    h.nodes[h.node_count++]
        = Handover_node{ node, phys_of(kip), phys_of(lko), pager0_ip, roottask_ip };
}

void note_stop_message(char const *text)
{
  char *const m = handover_notes.stop_message;
  // A message is already stored, and the first one counts.
  if (m[0])
    return;
  while (*text == '\n')
    ++text;
  size_t n = 0;
  // Keeps one line only and leaves room for the NUL.
  while (text[n] && text[n] != '\n' && n + 1 < sizeof(handover_notes.stop_message))
    {
      m[n] = text[n];
      ++n;
    }
  m[n] = 0;
}

void note_exit_status(int status)
{
  handover_notes.exit_status = status;
  handover_notes.exited = true;
}
#endif
