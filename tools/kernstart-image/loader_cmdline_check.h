// The words of the loader's command line that the loader does not read:
// a misspelt option ("-modadr=", "-maxmem 64") is ignored at boot without
// a word, so the tool says so before. The options are the loader's own
// table.
#pragma once

#include <string>
#include <vector>

namespace Image_tool {

// One warning per word that begins with "-" and is none of the loader's
// options (each recognised where it begins a word, as the loader does,
// the first word included).
std::vector<std::string> unknown_loader_options(std::string const &cmdline,
                                                std::string const &origin);

} // namespace Image_tool
