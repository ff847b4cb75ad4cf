#include "measured_events.h"

#include <stdio.h>
#include <string.h>

namespace Measured_boot {

namespace {

struct Emitter
{
  void (*each)(void *, Event const &);
  void *ctx;
  Event e;

  // Hands over the event whose description was written into e; nothing
  // when there is nothing to digest.
  void emit(uint8_t const *data, uint64_t size)
  {
    if (!size)
      return;
    e.pcr = PCR;
    e.type = EV_IPL;
    e.data = data;
    e.size = size;
    each(ctx, e);
  }
  void emit(char const *s) { emit(reinterpret_cast<uint8_t const *>(s), strlen(s)); }
};

} // namespace

void for_each_measured_event(Source const &source, void (*each)(void *ctx, Event const &e),
                             void *ctx)
{
  Emitter out{ each, ctx, {} };
  // A long name is cut: the description only helps a reader of the log.
  char *const d = out.e.description;
  unsigned const n = sizeof out.e.description;
  if (char const *c = source.loader_cmdline())
    {
      snprintf(d, n, "kernstart loader command line");
      out.emit(c);
    }
  for (uint32_t i = 0, count = source.module_count(); i < count; ++i)
    {
      Source::Module_fields const m = source.module(i);
      char const *const name = m.name ? m.name : "";
      if (m.name)
        {
          snprintf(d, n, "kernstart module %u name: %s", unsigned(i), name);
          out.emit(m.name);
        }
      if (m.cmdline)
        {
          snprintf(d, n, "kernstart module %u command line: %s", unsigned(i), name);
          out.emit(m.cmdline);
        }
      snprintf(d, n, "kernstart module %u data: %s", unsigned(i), name);
      out.emit(m.data, m.size);
    }
}

} // namespace Measured_boot
