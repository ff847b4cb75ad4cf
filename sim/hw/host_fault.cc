#include "host_fault.h"

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "sim_machine.h"

// Present in builds with AddressSanitizer or UndefinedBehaviorSanitizer.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace Host_fault {

namespace {

void on_signal(int sig, siginfo_t *info, void *)
{
  // Once: a second fault while reporting goes to the default action.
  signal(sig, SIG_DFL);
  uint64_t addr;
  fflush(stdout);
  if ((sig == SIGSEGV || sig == SIGBUS) && Sim::in_window(info->si_addr, &addr))
    fprintf(stderr, "kernstart-sim: access to %#llx outside simulated RAM\n",
            (unsigned long long)addr);
  else if (info->si_code <= 0) // sent, not raised by a fault
    fprintf(stderr, "kernstart-sim: the simulator crashed (signal %d)\n", sig);
  else
    fprintf(stderr, "kernstart-sim: the simulator crashed (signal %d at %p)\n", sig, info->si_addr);
  Sim::end_run(Sim::Fault);
}

void on_sanitizer_report()
{
  fprintf(stderr, "kernstart-sim: the simulator crashed (sanitizer report above)\n");
  Sim::end_run(Sim::Fault);
}

} // namespace

void install()
{
  // Its own stack: a fault may come from a stack that is used up.
  static char stack[1 << 16];
  stack_t ss = {};
  ss.ss_sp = stack;
  ss.ss_size = sizeof stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa = {};
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
    sigaction(sig, &sa, nullptr);
  if (__sanitizer_set_death_callback)
    __sanitizer_set_death_callback(on_sanitizer_report);
}

} // namespace Host_fault
