/*
 * Turns an Image_view into either a text listing or a JSON document, without reading the image
 * again except for the measured boot values. Both forms walk the modules in the view's order and
 * count digest mismatches from the same md5_ok flag, so their totals agree. The text form escapes
 * strings through quote, while the JSON form leaves escaping to the library. Damage is shown
 * beside the value concerned and does not stop the output.
 */
#include "inspect_format.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "measured_events.h"
#include "pcr_prediction.h"

#include "boot_image_format.h"

#include "hex_text.h"
#include "manifest.h"

namespace Image_tool {

using namespace Boot_image;

namespace {

// A string in double quotes, with \" and \\ escaped and the bytes that do not
// print in the given format.
std::string quoted(std::string const &s, char const *byte_format)
{
  std::string out = "\"";
  // The loop variable is unsigned so that bytes from 0x80 up are not sign-extended when passed to
  // snprintf: 0xe9 gives \xe9, not \xffffffe9.
  for (unsigned char c : s)
    {
      // Escaping the backslash too keeps the text unambiguous: a stored backslash followed by x41
      // cannot be taken for an escaped byte.
      if (c == '"' || c == '\\')
        {
          out += '\\';
          out += char(c);
        }
      else if (c >= 0x20 && c < 0x7f)
        out += char(c);
      else
        {
          // Room for a backslash, x, two digits and the terminating NUL; a longer byte_format
          // would be cut off at seven characters.
          char buf[8];
          std::snprintf(buf, sizeof(buf), byte_format, c);
          out += buf;
        }
    }
  return out + "\"";
}

} // namespace

// A newline comes out as \x0a, so a stored string cannot break the line layout of the listing.
std::string quote(std::string const &s) { return quoted(s, "\\x%02x"); }

std::string kind_text(unsigned kind)
{
  // Kinds above 3 come from the image's flags and have no name, so 7 gives "kind 7" and the
  // listing goes on.
  return kind <= 3 ? kind_name(kind) : "kind " + std::to_string(kind);
}

// The numbers in front of the first labels are the fields' offsets within Image_info, so the
// listing can be held against a hex dump.
std::string format_text(Image_view const &v)
{
  std::string out;
  out += "Image_info at " + hex(v.info_pos) + ":\n";
  out += "  0x20 value          " + hex(v.value20) + "\n";
  out += "  0x24 filled in      " + hex(v.filled) + "\n";
  out += "  0x28 value          " + hex(v.value28) + "\n";
  out += "  0x30 base           " + hex(v.base) + "\n";
  out += "  0x38 own end        " + hex(v.own_end) + "\n";
  out += "  0x40 module area    " + hex(v.mod_area) + "\n";
  out += "  0x48 address        " + hex(v.image_end) + "\n";
  out += "  0x50 module header  " + hex(v.header_pos) + "\n";
  out += "  0x58 attributes     " + hex(v.attr_pos) + "\n";
  out += "Image attributes:\n";
  for (auto const &a : v.image_attrs)
    out += "  " + a.first + " = " + quote(a.second) + "\n";
  out += "Loader command line: " + quote(v.loader_cmdline) + "\n";
  out += "Modules: " + std::to_string(v.modules.size()) + "\n";
  for (auto const &m : v.modules)
    {
      out += "  " + std::to_string(m.index) + " " + kind_text(m.kind) + " " + quote(m.name) + "\n";
      out += "    command line " + quote(m.cmdline) + "\n";
      out += "    size " + std::to_string(m.size) + " at " + hex(m.offset) + "\n";
      // A compressed module has two digests, one over the stored bytes and one over the
      // decompressed data, and each gets its own verdict. The size printed above is that of the
      // stored form.
      if (m.compressed)
        {
          out += "    compressed (zstd), " + std::to_string(m.uncompressed_size)
                 + " bytes decompressed\n";
          out += "    compressed md5 " + m.md5_compressed
                 + (m.md5_compressed_actual == m.md5_compressed
                        ? " ok"
                        : " MISMATCH: the compressed form's digest is " + m.md5_compressed_actual)
                 + "\n";
          // Without decompressed data there is nothing to compare, so the recorded digest is shown
          // as unchecked rather than as a mismatch.
          if (!m.unpack_error.empty())
            out += "    md5 " + m.md5_data
                   + " UNCHECKED: the compressed form does not unpack: " + m.unpack_error + "\n";
          else
            out += "    md5 " + m.md5_data
                   + (m.md5_actual == m.md5_data
                          ? " ok"
                          : " MISMATCH: the data's digest is " + m.md5_actual)
                   + "\n";
        }
      else
        out += "    md5 " + m.md5_data
               + (m.md5_ok ? " ok" : " MISMATCH: the data's digest is " + m.md5_actual) + "\n";
      out += "    attributes";
      // Tells a missing attribute block from an empty one: the first prints "none", the second
      // leaves the line with nothing behind the word.
      if (!m.has_attrs)
        out += " none";
      for (auto const &a : m.attrs)
        out += " " + a.first + "=" + quote(a.second);
      out += "\n";
    }
  if (v.signers.empty())
    out += "Secure Boot signatures: none\n";
  else
    out += "Secure Boot signatures: " + std::to_string(v.signers.size()) + "\n";
  for (auto const &s : v.signers)
    out += "  signed by " + quote(s.subject) + ", issued by " + quote(s.issuer) + "\n";
  unsigned mismatches = 0;
  // Counts modules, not digests: a compressed module with both digests wrong adds one.
  for (auto const &m : v.modules)
    mismatches += !m.md5_ok;
  if (mismatches)
    out += "Digest mismatches: " + std::to_string(mismatches)
           + " (the image is damaged; kernstart-image verify lists every problem)\n";
  return out;
}

// The ordered JSON type keeps keys in the order they are written here, so the output is stable
// from run to run and can be compared as text.
std::string format_json(Image_view const &v, Bytes const *image)
{
  using nlohmann::ordered_json;
  // A list of key and value objects rather than one object keyed by name, so that the order and
  // any repeated key survive.
  auto attrs = [](Attributes const &list) {
    ordered_json out = ordered_json::array();
    for (auto const &a : list)
      out.push_back({ { "key", a.first }, { "value", a.second } });
    return out;
  };
  ordered_json info = {
    { "position", v.info_pos },
    { "filled_in", v.filled },
    { "base", v.base },
    { "own_end", v.own_end },
    { "module_area", v.mod_area },
    { "address_0x48", v.image_end },
    { "module_header", v.header_pos },
    { "image_attribute_block", v.attr_pos },
    { "value_0x20", v.value20 },
    { "value_0x28", v.value28 },
    // Where each of these fields lies in the block.
    { "field_offsets",
      { { "value_0x20", INFO_VALUE20 },
        { "filled_in", INFO_FILLED },
        { "value_0x28", INFO_VALUE28 },
        { "base", INFO_BASE },
        { "own_end", INFO_OWN_END },
        { "module_area", INFO_MOD_AREA },
        { "address_0x48", INFO_IMAGE_END },
        { "module_header", INFO_HEADER_POS },
        { "image_attribute_block", INFO_ATTR_POS } } },
  };
  ordered_json modules = ordered_json::array();
  unsigned mismatches = 0;
  for (auto const &m : v.modules)
    {
      mismatches += !m.md5_ok;
      // For a module that is not compressed, md5_compressed_actual repeats the recorded value, so
      // a program comparing the two sees no difference. The verdict to use is md5_ok, which covers
      // both digests and the unpacking.
      modules.push_back({
          { "index", m.index },
          { "kind", m.kind },
          { "kind_name", kind_text(m.kind) },
          { "flags", m.flags },
          { "name", m.name },
          { "command_line", m.cmdline },
          { "size", m.size },
          { "uncompressed_size", m.uncompressed_size },
          { "offset", m.offset },
          { "file_offset", m.file_offset },
          { "record", m.record },
          { "compressed", m.compressed },
          { "md5_compressed", m.md5_compressed },
          { "md5_compressed_actual", m.compressed ? m.md5_compressed_actual : m.md5_compressed },
          { "unpack_error", m.unpack_error },
          { "md5", m.md5_data },
          { "md5_actual", m.md5_actual },
          { "md5_ok", m.md5_ok },
          { "has_attribute_block", m.has_attrs },
          { "attributes", attrs(m.attrs) },
      });
    }
  ordered_json signatures = ordered_json::array();
  for (auto const &s : v.signers)
    signatures.push_back({ { "subject", s.subject }, { "issuer", s.issuer } });
  ordered_json j = {
    { "schema_version", JSON_SCHEMA_VERSION },
    { "format", v.raw ? "raw" : "pe" },
    { "image_info", info },
    { "image_attributes", attrs(v.image_attrs) },
    { "loader_command_line", v.loader_cmdline },
    { "modules", modules },
    { "signatures", signatures },
    { "digest_mismatches", mismatches },
  };
  // Two kinds of absence differ here: without the image's bytes the key is left out altogether,
  // while a raw image has the key with the value null.
  if (image)
    {
      ordered_json measured = nullptr;
      if (!v.raw)
        {
          // One entry per bank, keyed by the bank's name; each prediction needs the image's bytes
          // as well as the view.
          ordered_json values = ordered_json::object();
          for (std::string const &bank : pcr_banks())
            values[bank] = predicted_pcr(v, *image, bank);
          measured = { { "pcr", Measured_boot::PCR },
                       { "event_type", "EV_IPL" },
                       { "events", measured_event_lines(v, *image).size() },
                       { "predicted", values } };
        }
      j["measured_boot"] = measured;
    }
  // Names and command lines are bytes: UTF-8 passes as it is, anything
  // else becomes U+FFFD rather than an error.
  return j.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

} // namespace Image_tool
