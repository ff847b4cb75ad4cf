// The boot image manifest: one line per module in image order, plus an
// optional "loader" line with the loader's command line.
//
//   KIND FILE [KEY=VALUE]... [-- COMMAND LINE]
//   loader COMMAND LINE
//   image [host=HOST] [user=USER] [name=NAME]
//
// KIND is kernel, pager0, roottask or module. FILE is relative to the
// manifest's folder. "name=" sets the module name (default: the file's base
// name); "compress=zstd" (or "zstd:LEVEL") stores a module of kind module
// compressed; every other key goes into the module's attribute block, in
// line order. The command line is the rest of the line after a "--" word
// (default: the module name). A "#" at the start of a word begins a comment.
// A blank (or tab) in FILE is written with a backslash before it:
// "module my\ notes.txt"; every other backslash stays as it is.
#pragma once

#include <string>
#include <vector>

#include "attribute_codec.h"

namespace Image_tool {

struct Module_spec
{
  unsigned kind = 0;
  std::string file;
  std::string name;
  std::string cmdline;
  Attributes attrs;
  int compress_level = 0; // 0: stored as is
  std::string origin;     // "FILE:LINE" or "--module", for messages
};

struct Manifest
{
  bool has_loader = false;
  std::string loader_cmdline;
  std::string loader_origin; // the loader line, for messages
  bool has_image = false;
  // From the image line: the descriptive host, user and name attributes,
  // those it gives.
  Attributes image_identity;
  std::vector<Module_spec> modules;
};

// The loader command line when no "loader" line gives one.
constexpr char const DEFAULT_LOADER_CMDLINE[] = "kernstart";

// Adds what one line says to the manifest. Files are taken relative to
// base_dir unless absolute. Throws Tool_error prefixed with origin.
void parse_manifest_line(std::string const &line, std::string const &base_dir,
                         std::string const &origin, Manifest &manifest);

void parse_manifest(std::string const &text, std::string const &base_dir,
                    std::string const &file_name, Manifest &manifest);

char const *kind_name(unsigned kind);

} // namespace Image_tool
