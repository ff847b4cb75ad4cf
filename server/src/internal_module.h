// Modules that the platform adds to the module information record besides
// the image's own (the device tree, say).
#pragma once

#include "types.h"

class Internal_module
{
public:
  // Writes mod_start and mod_end (exclusive) of the record entry at entry
  // (physical address of a 32-byte Mbi_module) and touches nothing else.
  virtual void range(uint64_t entry) const = 0;
  // Called instead of range when the record has no entry left for it.
  virtual void left_out() const {}
  virtual ~Internal_module() {}

  Internal_module *next = nullptr;
  char const *name = nullptr;
};

struct Internal_module_list
{
  Internal_module *first = nullptr;
  uint32_t count = 0;

  void append(Internal_module *m)
  {
    Internal_module **p = &first;
    while (*p)
      p = &(*p)->next;
    *p = m;
    m->next = nullptr;
    ++count;
  }

  // Puts m before every module of the list.
  void prepend(Internal_module *m)
  {
    m->next = first;
    first = m;
    ++count;
  }
};
