// What build refuses because the loader would stop on it at boot: the
// programs' ELF headers, the kernel info page, one kernel, root pager and
// root task per node, overlapping link ranges and the module count. Also
// the attribute keys the loader does not know (warnings only).
#pragma once

#include <string>
#include <vector>

#include "manifest.h"

namespace Image_tool {

struct Check_report
{
  std::vector<std::string> problems; // each names the manifest line
  std::vector<std::string> warnings;
};

// manifest_what names the manifest in messages that concern no single line.
// plain_start: the image is built from the raw loader (kernstart.bin).
// Program files are read here; a file that cannot be read is a problem.
Check_report check_manifest(Manifest const &manifest, bool plain_start,
                            std::string const &manifest_what);

} // namespace Image_tool
