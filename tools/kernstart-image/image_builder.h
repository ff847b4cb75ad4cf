// Builds a boot image: appends the module area to the loader's last
// section, fills in the loader's Image_info block and updates the PE
// headers for the larger section.
//
// Module data is streamed: each module's digest is taken from its file,
// read in slices, on one of several threads, while one writer has the
// system copy the files into the output (copy_file_range, or a plain copy
// where the file systems cannot); the part of the image before the first
// module's data is written last, when the digests are known. The memory
// used does not grow with the modules stored as is: the loader, the module
// area's head and the compressed form of each module stored compressed.
//
// Module area, from a 4 KiB boundary: the image-wide attribute block, the
// module header (8-byte aligned), the records, the strings (loader command
// line, then per record its name, command line and both digests), the
// modules' own attribute blocks, then each module's data at a 4 KiB
// boundary.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "attribute_codec.h"
#include "file_io.h"
#include "manifest.h"
#include "pe_image.h"

namespace Image_tool {

constexpr unsigned MAX_MODULES = 256;
// The linker script's marker after the loader's own code and data.
constexpr char const OWN_END_SYMBOL[] = "_kernstart_end";
// The linker scripts' marker of the image's first byte.
constexpr char const IMAGE_BASE_SYMBOL[] = "ImageBase";

struct Module_input
{
  Module_spec entry;
  Input_file file; // open since load_modules: its size is the module's
  // For a module stored compressed (entry.compress_level): its compressed
  // form and the digest of the data, made by write_image.
  bool compressed = false;
  Bytes packed;
  std::string data_md5;

  // The bytes the image holds for it.
  uint64_t stored_size() const { return compressed ? packed.size() : file.size(); }
};

struct Build_input
{
  Bytes loader;
  std::string loader_what; // the loader's file name, for messages
  bool has_own_end = false;
  uint64_t own_end = 0; // from the loader's ELF file, if given
  std::string own_end_what;
  std::string loader_cmdline = DEFAULT_LOADER_CMDLINE;
  std::vector<Module_input> modules;
  Attributes image_attrs;
  // Called with the written file's path before it goes into place; what it
  // throws leaves nothing behind.
  std::function<void(std::string const &)> check_written;
};

// Opens every module file of the manifest; throws Tool_error for a missing
// or empty file and for more modules than the loader can pack.
std::vector<Module_input> load_modules(Manifest const &manifest);

// The image-wide attributes of an image made at the given time (seconds
// since 1970) by user on host, written as the file called name.
Attributes image_attributes(int64_t when, std::string const &host, std::string const &user,
                            std::string const &name);
// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string format_utc(int64_t when);

// The file position of the loader's Image_info block; throws Tool_error if
// there is none.
uint64_t find_image_info(Bytes const &image, Pe_image const &pe, std::string const &what);

// Writes the boot image to out (complete or not at all), reading the
// module files to their ends; compresses the modules that ask for it, for a
// loader whose Image_info says at 0x20 that it unpacks them. Throws Tool_error, also for a module
// file whose size changed since it was opened.
void write_image(Build_input &in, std::string const &out);

} // namespace Image_tool
