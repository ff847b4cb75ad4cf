/*
 * Catches the end of a run with setjmp and longjmp; the static variables describe the innermost
 * run.
 */
#include "caught_run.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

namespace Sim {

namespace {
jmp_buf *ending;
void (*stop_hook)(Outcome);
Outcome last;

[[noreturn]] void on_end(Outcome o)
{
  // Kept in a static because longjmp carries only an int.
  last = o;
  if (stop_hook)
    stop_hook(o);
  if (ending)
    longjmp(*ending, 1);
  fprintf(stderr, "the simulated machine stopped outside a caught run\n");
  abort();
}
} // namespace

Caught_run run_caught(std::function<void()> const &fn, void (*at_stop)(Outcome))
{
  set_end_handler(on_end);
  jmp_buf here;
  // Saved before setjmp and unchanged after it, so both are still valid after the jump.
  jmp_buf *const outer = ending;
  void (*const outer_hook)(Outcome) = stop_hook;
  ending = &here;
  stop_hook = at_stop;
  Caught_run r{ true, Kernel_entered };
  if (setjmp(here) == 0)
    fn();
  else
    r = Caught_run{ false, last };
  ending = outer;
  stop_hook = outer_hook;
  return r;
}

} // namespace Sim
