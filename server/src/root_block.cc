/*
 * Searches RAM for a page-aligned block, which by itself reserves nothing, then records and claims
 * that same range.
 */
#include "root_block.h"

#include "firmware.h"
#include "region.h"

uint64_t take_root_block(uint64_t size, char const *name)
{
  uint64_t const block = mem_manager.find_free_ram(size, 0, ALL_ONES, 12);
  if (!block)
    return 0;
  regions_list.add(Region::start_size(block, size, name, Region::Root, Region::ROOT_MODULES));
  claim_memory(block, block + size - 1);
  return block;
}
