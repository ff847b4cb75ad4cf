// The boot modules as the run left them: each image module by name with
// its kind and its final place, then the modules the platform added (the
// device tree), as the module information record lists them. Known only
// once the record is built; before that the list is empty.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Placed_module
{
  uint32_t index;
  std::string name;
  char const *kind;    // "kernel", "pager0", "roottask", "module" or "internal"
  uint64_t begin, end; // end exclusive
  std::string cmdline;
};

std::vector<Placed_module> placed_modules();
