// How often the plain start's steps on its identity map ran in this
// process (plain/plain_caches.h): the simulated machine has no MMU, and
// the tests check that the plain entry takes each step.
#pragma once

namespace Sim {
struct Plain_cache_steps
{
  unsigned on, follow_ram, off;
};
extern Plain_cache_steps plain_cache_steps;
} // namespace Sim
