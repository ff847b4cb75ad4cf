#include "loader_cmdline_check.h"

#include <cstring>

#include "options.h"

namespace Image_tool {

namespace {
bool is_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string option_list()
{
  std::string list;
  for (char const *o : loader_option_table)
    list += (list.empty() ? "" : ", ") + std::string(o);
  return list;
}
} // namespace

std::vector<std::string> unknown_loader_options(std::string const &cmdline,
                                                std::string const &origin)
{
  std::vector<std::string> warnings;
  for (size_t i = 0; i < cmdline.size();)
    {
      while (i < cmdline.size() && is_blank(cmdline[i]))
        ++i;
      size_t const b = i;
      while (i < cmdline.size() && !is_blank(cmdline[i]))
        ++i;
      if (i == b)
        break;
      std::string const word = cmdline.substr(b, i - b);
      if (word[0] != '-')
        continue;
      bool known = false;
      std::string near;
      for (char const *o : loader_option_table)
        {
          size_t const n = std::strlen(o);
          // The loader's own lookup, at the word's start.
          if (find_option(word.c_str(), o) == word.c_str())
            known = true;
          // "-maxmem 64": the name without the "=" the option needs.
          else if (o[n - 1] == '=' && word == std::string(o, n - 1))
            near = o;
        }
      if (known)
        continue;
      warnings.push_back(origin + ": the loader command line's word \"" + word
                         + "\" is no option of the loader, which ignores it"
                         + (near.empty() ? "" : " (it reads \"" + near + "VALUE\", with no blank)")
                         + "; its options are " + option_list());
    }
  return warnings;
}

} // namespace Image_tool
