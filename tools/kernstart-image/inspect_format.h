// What `inspect` prints: a text listing for people, JSON for programs.
// JSON strings are the stored bytes as UTF-8 (bytes that are not UTF-8
// become U+FFFD); lists are always lists.
#pragma once

#include <string>

#include "image_reader.h"

namespace Image_tool {

// The version of the JSON layout: raised when a key changes or goes.
constexpr unsigned JSON_SCHEMA_VERSION = 2;

std::string format_text(Image_view const &v);
// With the image's bytes, "measured_boot" gives the PCR the loader measures
// into and its predicted value in each bank (null for a raw image, whose
// plain start measures nothing).
std::string format_json(Image_view const &v, Bytes const *image = nullptr);

// A string in double quotes, \" and \\ escaped, \xNN for bytes that do
// not print.
std::string quote(std::string const &s);
// "kernel", "pager0", "roottask", "module" or "kind N".
std::string kind_text(unsigned kind);

} // namespace Image_tool
