/*
 * Holds the image's addresses in file-local variables, from which the loader's global address
 * functions are answered.
 */
#include "sim_loader_image.h"

#include "loader_image.h"

namespace {
uint64_t image_base, image_start, image_end, info_address;
uint64_t image_limit = ~uint64_t(0);
}

void Sim::set_loader_image(uint64_t base, uint64_t start, uint64_t end, uint64_t info)
{
  image_base = base;
  image_start = start;
  image_end = end;
  info_address = info;
  // The limit of an earlier image must not outlast it, so set_loader_image_limit has to be called
  // after this function.
  image_limit = ~uint64_t(0);
}

void Sim::set_loader_image_limit(uint64_t limit) { image_limit = limit; }

uint64_t loader_image_base() { return image_base; }
uint64_t loader_image_start() { return image_start; }
uint64_t loader_image_end() { return image_end; }
uint64_t image_info_address() { return info_address; }
uint64_t loader_image_limit() { return image_limit; }
