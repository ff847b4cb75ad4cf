/*
 * Turns the modules of an image view into the lines of a listing, and finds the one module that a
 * command's argument means. Both only read the view. select_module returns a reference into it, so
 * the view must outlive the result.
 */
#include "module_list.h"

#include <cstdio>

#include "inspect_format.h"
#include "tool_error.h"

namespace Image_tool {

static std::string nodes_text(Module_view const &m)
{
  for (auto const &a : m.attrs)
    if (a.first == "nodes")
      {
        // An empty value reads the same as no attribute at all; only the first "nodes" entry is
        // looked at.
        if (a.second.empty())
          return "all";
        // As written, unless it holds what a line could hide.
        if (a.second.find_first_not_of("0123456789:-") == std::string::npos)
          return a.second;
        return quote(a.second);
      }
  return "all";
}

std::string format_list(Image_view const &v)
{
  std::string out;
  for (auto const &m : v.modules)
    {
      char size[24];
      std::snprintf(size, sizeof(size), "%u", m.size);
      out += std::to_string(m.index) + " " + kind_text(m.kind) + " " + quote(m.name) + " " + size
             + " nodes " + nodes_text(m) + "\n";
    }
  return out;
}

Module_view const &select_module(Image_view const &v, std::string const &arg,
                                 std::string const &what)
{
  // Fewer than 10 digits keeps the value at 999999999 or below, so std::stoul cannot throw for its
  // range.
  bool digits
      = !arg.empty() && arg.size() < 10 && arg.find_first_not_of("0123456789") == std::string::npos;
  if (digits)
    {
      unsigned long i = std::stoul(arg);
      if (i < v.modules.size())
        return v.modules[i];
    }
  // An index beyond the last module falls through to here: in an image of three, "7" can still
  // pick a module named "7". An index in range wins over such a name.
  Module_view const *found = nullptr;
  unsigned matches = 0;
  std::string indices;
  for (auto const &m : v.modules)
    if (m.name == arg)
      {
        // The count before the increment decides the separator, so two matches at 1 and 4 give "1,
        // 4".
        indices += (matches++ ? ", " : "") + std::to_string(m.index);
        if (!found)
          found = &m;
      }
  if (matches > 1)
    throw Tool_error(what + ": several modules are named " + quote(arg) + " (indices " + indices
                     + "): give the index");
  if (!found)
    throw Tool_error(what + ": no module named " + quote(arg)
                     + (digits ? " and no module of that index (the image has "
                                     + std::to_string(v.modules.size()) + ")"
                               : std::string()));
  return *found;
}

} // namespace Image_tool
