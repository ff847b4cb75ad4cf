#include "handover_json.h"

#include <string.h>

#include "handover_notes.h"
#include "region.h"

namespace {

char const *outcome_name(Sim::Outcome o)
{
  switch (o)
    {
    case Sim::Kernel_entered:
      return "booted";
    case Sim::Reboot:
      return "rebooted";
    case Sim::Hung:
      return "hung";
    default:
      return "fault";
    }
}

void string(FILE *f, char const *s, size_t len)
{
  fputc('"', f);
  for (size_t i = 0; i < len; ++i)
    {
      unsigned char const c = s[i];
      if (c == '"' || c == '\\')
        fprintf(f, "\\%c", c);
      else if (c < 0x20 || c >= 0x7f)
        fprintf(f, "\\u%04x", c);
      else
        fputc(c, f);
    }
  fputc('"', f);
}

void number_or_null(FILE *f, bool known, unsigned long long v)
{
  if (known)
    fprintf(f, "%llu", v);
  else
    fputs("null", f);
}

// The name as the region dump prints it: without the leading dot, or of
// other names the last 56 characters of the first word.
void region_name(FILE *f, char const *name)
{
  if (!name)
    {
      fputs("null", f);
      return;
    }
  if (name[0] == '.')
    {
      string(f, name + 1, strlen(name + 1));
      return;
    }
  size_t len = strcspn(name, " ");
  char const *s = name;
  if (len > 56)
    {
      s += len - 56;
      len = 56;
    }
  string(f, s, len);
}

void region_list(FILE *f, char const *key, Region_list const &list)
{
  fprintf(f, "  \"%s\": [", key);
  char const *sep = "\n";
  for (Region const *r = list.begin(); r && r != list.end(); ++r)
    {
      char const *label = Region::type_label(r->type());
      fprintf(f, "%s    {\"begin\": %llu, \"end\": %llu, \"type\": ", sep,
              (unsigned long long)r->begin(), (unsigned long long)r->end());
      string(f, label, strcspn(label, " "));
      fprintf(f, ", \"sub_type\": %u, \"eager\": %s, \"name\": ", unsigned(r->sub_type()),
              r->eager() ? "true" : "false");
      region_name(f, r->name());
      fputc('}', f);
      sep = ",\n";
    }
  fputs(*sep == ',' ? "\n  ]" : "]", f);
}

} // namespace

void write_handover_json(FILE *f, Sim::Outcome o)
{
  Handover_notes const &h = handover_notes;
  fprintf(f, "{\n  \"outcome\": \"%s\",\n  \"exit_status\": ", outcome_name(o));
  if (h.exited)
    fprintf(f, "%d", h.exit_status);
  else
    fputs("null", f);
  fputs(",\n  \"kernel_ip\": ", f);
  number_or_null(f, h.have_kernel_ip, h.kernel_ip);
  fputs(",\n  \"mbi\": ", f);
  number_or_null(f, h.have_mbi, h.mbi);
  fputs(",\n  \"nodes\": [", f);
  for (unsigned i = 0; i < h.node_count; ++i)
    {
      Handover_node const &n = h.nodes[i];
      fprintf(f,
              "%s\n    {\"node\": %u, \"kip\": %llu, \"options\": %llu, \"pager0_ip\": %llu, "
              "\"roottask_ip\": %llu}",
              i ? "," : "", unsigned(n.node), (unsigned long long)n.kip,
              (unsigned long long)n.options, (unsigned long long)n.pager0_ip,
              (unsigned long long)n.roottask_ip);
    }
  fputs(h.node_count ? "\n  ],\n" : "],\n", f);
  region_list(f, "ram", ram_list);
  fputs(",\n", f);
  region_list(f, "regions", regions_list);
  fputs("\n}\n", f);
}
