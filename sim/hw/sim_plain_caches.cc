// The plain start's identity map on the simulated machine: there is no MMU
// to turn on, so each step is only counted (sim_plain_caches.h).
#include "sim_plain_caches.h"

#include "plain/plain_caches.h"

namespace Sim {
Plain_cache_steps plain_cache_steps;
}

void plain_caches_on(uint64_t) { ++Sim::plain_cache_steps.on; }
void plain_caches_follow_ram() { ++Sim::plain_cache_steps.follow_ram; }
void plain_caches_off() { ++Sim::plain_cache_steps.off; }
