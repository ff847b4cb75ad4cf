#include "libc/runtime.h"

#include <stddef.h>

#include "console.h"

typedef void (*Ctor)();
extern "C" Ctor __preinit_array_start[], __preinit_array_end[];
extern "C" Ctor __init_array_start[], __init_array_end[];
extern "C" Ctor __ctors_start[], __ctors_end[];

void run_static_constructors()
{
  for (Ctor *c = __preinit_array_start; c < __preinit_array_end; ++c)
    (*c)();
  for (Ctor *c = __init_array_start; c < __init_array_end; ++c)
    (*c)();
  for (Ctor *c = __ctors_start; c < __ctors_end; ++c)
    (*c)();
}

namespace {
// The thread control block (16 bytes) followed by the thread-local data;
// all of it is zero-initialised, as the C library's is.
alignas(16) unsigned char tls_area[256];
}

void setup_thread_pointer() { asm volatile("msr tpidr_el0, %0" ::"r"(tls_area) : "memory"); }

// Virtual destructors refer to these; with no heap nothing calls them.
void operator delete(void *) noexcept {}
void operator delete(void *, size_t) noexcept {}

extern "C" void __cxa_pure_virtual() { panic("pure virtual call"); }

// The C library's exit and abort take the loader's exit path.
extern "C" void exit(int status) { exit_path(status); }
extern "C" void abort() { exit_path(1); }
