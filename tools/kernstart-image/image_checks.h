// What build refuses because the loader would stop on it at boot: the
// programs' ELF headers, the kernel info page, one kernel, root pager and
// root task per node, overlapping link ranges and the module count. Also
// the attribute keys the loader does not know (warnings only).
#pragma once

#include <string>
#include <vector>

#include "file_io.h"
#include "manifest.h"

namespace Image_tool {

struct Check_report
{
  std::vector<std::string> problems; // each names the manifest line
  std::vector<std::string> warnings;
};

// A module as the checks see it: label names its file (or its place in an
// image) in messages, origin its manifest line; data is null when the file
// could not be read (reading the modules reports that).
struct Checked_module
{
  unsigned kind;
  std::string name, label, origin;
  Attributes attrs;
  Bytes const *data;
};

// what names the module list in messages that concern no single module.
Check_report check_modules(std::vector<Checked_module> const &modules, bool plain_start,
                           std::string const &what);

// manifest_what names the manifest in messages that concern no single line.
// plain_start: the image is built from the raw loader (kernstart.bin).
// Program files are read here; a file that cannot be read is a problem.
Check_report check_manifest(Manifest const &manifest, bool plain_start,
                            std::string const &manifest_what);

} // namespace Image_tool
