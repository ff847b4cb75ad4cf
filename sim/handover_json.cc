/*
 * Builds the document from what a run leaves in global state: the hand-over notes, the placed
 * modules and the two region lists, so it shows them as they stand when handover_json is called.
 * The ordered JSON type keeps keys in insertion order, so the order of the assignments is the
 * order of the output.
 */
#include "handover_json.h"

#include <string.h>

#include <nlohmann/json.hpp>

#include "format/region_name.h"
#include "handover_notes.h"
#include "placed_modules.h"
#include "region.h"

using Json = nlohmann::ordered_json;

namespace {

// A separate flag decides, not the value, so a known 0 prints as 0 and not as null.
Json number_or_null(bool known, uint64_t v) { return known ? Json(v) : Json(nullptr); }

// The name as the region dump prints it.
Json region_name(char const *name)
{
  if (!name)
    return nullptr;
  size_t len;
  // The text is taken by the length returned here, so it need not end in a zero byte.
  char const *const s = region_shown_name(name, &len);
  return std::string(s, len);
}

Json region_list(Region_list const &list)
{
  // Made an array at once, so that a list without regions, or with a null begin(), prints as []
  // and not as null.
  Json a = Json::array();
  for (Region const *r = list.begin(); r && r != list.end(); ++r)
    {
      // Only the label's first word goes out: strcspn gives the index of the first space, or the
      // whole length if there is none.
      char const *label = Region::type_label(r->type());
      a.push_back(Json{ { "begin", r->begin() },
                        { "end", r->end() },
                        { "type", std::string(label, strcspn(label, " ")) },
                        { "sub_type", unsigned(r->sub_type()) },
                        { "eager", r->eager() },
                        { "name", region_name(r->name()) } });
    }
  return a;
}

} // namespace

char const *outcome_name(Sim::Outcome o, bool stopped)
{
  switch (o)
    {
    case Sim::Kernel_entered:
      return "booted";
    case Sim::Reboot:
      return "rebooted";
    case Sim::Hung:
      // The stopped flag matters only for this outcome; the others keep their name whatever it
      // says.
      return stopped ? "stopped" : "hung";
    default:
      return "fault";
    }
}

std::string handover_json(Sim::Outcome o, bool stopped, std::string const &stop_message)
{
  Handover_notes const &h = handover_notes;
  Json j;
  j["outcome"] = outcome_name(o, stopped);
  j["stop_message"] = stopped ? Json(stop_message) : Json(nullptr);
  j["exit_status"] = h.exited ? Json(h.exit_status) : Json(nullptr);
  j["kernel_ip"] = number_or_null(h.have_kernel_ip, h.kernel_ip);
  j["mbi"] = number_or_null(h.have_mbi, h.mbi);
  Json nodes = Json::array();
  for (unsigned i = 0; i < h.node_count; ++i)
    {
      Handover_node const &n = h.nodes[i];
      nodes.push_back(Json{ { "node", n.node },
                            { "kip", n.kip },
                            { "options", n.options },
                            { "pager0_ip", n.pager0_ip },
                            { "roottask_ip", n.roottask_ip } });
    }
  j["nodes"] = nodes;
  Json modules = Json::array();
  // A module's end is one past its last byte, but the document gives the last byte itself: begin
  // 0x1000 and end 0x3000 print as end 0x2fff, size 0x2000. An empty module prints end equal to
  // begin, so only its size of 0 tells it from a module of one byte.
  for (Placed_module const &m : placed_modules())
    modules.push_back(Json{ { "index", m.index },
                            { "name", m.name },
                            { "kind", m.kind },
                            { "begin", m.begin },
                            { "end", m.end > m.begin ? m.end - 1 : m.begin },
                            { "size", m.end - m.begin },
                            { "cmdline", m.cmdline } });
  j["modules"] = modules;
  j["ram"] = region_list(ram_list);
  j["regions"] = region_list(regions_list);
  // Names come from the image: bytes that are no UTF-8 show as U+FFFD.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
