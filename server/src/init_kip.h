// Filling a node's KIP from what start-up gathered: the memory picture, the
// module information record and the entry addresses of the first programs.
#pragma once

#include "kip.h"
#include "region.h"
#include "types.h"

struct q7util_q7mod_info;

// The entry addresses start-up collects for one node.
struct boot_info_t
{
  uint64_t kernel_ip;
  uint64_t pager0_ip;
  uint64_t roottask_ip;
};

// Checks that the kernel is of the expected kind, writes the memory
// descriptors (RAM list, then the regions list), the module information
// record's address, the root pager and root task entries and the platform
// name.
void init_kip(q7_kernel_info_t *q7i, boot_info_t *bi, q7util_q7mod_info *mbi, Region_list *ram,
              Region_list *regions);
