#include "inspect_format.h"

#include <cstdio>

#include "manifest.h"

namespace Image_tool {

namespace {

std::string hex(uint64_t v)
{
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// A string in double quotes, with \" and \\ escaped and the bytes that do not
// print in the given format.
std::string quoted(std::string const &s, char const *byte_format)
{
  std::string out = "\"";
  for (unsigned char c : s)
    {
      if (c == '"' || c == '\\')
        {
          out += '\\';
          out += char(c);
        }
      else if (c >= 0x20 && c < 0x7f)
        out += char(c);
      else
        {
          char buf[8];
          std::snprintf(buf, sizeof(buf), byte_format, c);
          out += buf;
        }
    }
  return out + "\"";
}

// For the text report: \xNN for bytes that do not print.
std::string quote(std::string const &s) { return quoted(s, "\\x%02x"); }

std::string kind_text(unsigned kind)
{
  return kind <= 3 ? kind_name(kind) : "kind " + std::to_string(kind);
}

// JSON strings: bytes that do not print as \u00NN.
std::string json_string(std::string const &s) { return quoted(s, "\\u%04x"); }

std::string json_attrs(Attributes const &attrs, std::string const &indent)
{
  if (attrs.empty())
    return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < attrs.size(); ++i)
    out += indent + "  {\"key\": " + json_string(attrs[i].first) + ", \"value\": "
           + json_string(attrs[i].second) + "}" + (i + 1 < attrs.size() ? ",\n" : "\n");
  return out + indent + "]";
}

} // namespace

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
  out += "  0x48 address        " + hex(v.addr48) + "\n";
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
      out += "    md5 " + m.md5_data + (m.md5_ok ? " ok" : " MISMATCH") + "\n";
      out += "    attributes";
      if (!m.has_attrs)
        out += " none";
      for (auto const &a : m.attrs)
        out += " " + a.first + "=" + quote(a.second);
      out += "\n";
    }
  return out;
}

std::string format_json(Image_view const &v)
{
  std::string out = "{\n";
  out += "  \"image_info\": {\n";
  out += "    \"position\": " + std::to_string(v.info_pos) + ",\n";
  out += "    \"value20\": " + std::to_string(v.value20) + ",\n";
  out += "    \"filled\": " + std::to_string(v.filled) + ",\n";
  out += "    \"value28\": " + std::to_string(v.value28) + ",\n";
  out += "    \"base\": " + std::to_string(v.base) + ",\n";
  out += "    \"own_end\": " + std::to_string(v.own_end) + ",\n";
  out += "    \"module_area\": " + std::to_string(v.mod_area) + ",\n";
  out += "    \"address48\": " + std::to_string(v.addr48) + ",\n";
  out += "    \"header\": " + std::to_string(v.header_pos) + ",\n";
  out += "    \"attributes\": " + std::to_string(v.attr_pos) + "\n";
  out += "  },\n";
  out += "  \"image_attributes\": " + json_attrs(v.image_attrs, "  ") + ",\n";
  out += "  \"loader_cmdline\": " + json_string(v.loader_cmdline) + ",\n";
  out += "  \"modules\": [";
  for (size_t i = 0; i < v.modules.size(); ++i)
    {
      Module_view const &m = v.modules[i];
      out += i ? ",\n" : "\n";
      out += "    {\n";
      out += "      \"index\": " + std::to_string(m.index) + ",\n";
      out += "      \"kind\": " + std::to_string(m.kind) + ",\n";
      out += "      \"kind_name\": " + json_string(kind_text(m.kind)) + ",\n";
      out += "      \"flags\": " + std::to_string(m.flags) + ",\n";
      out += "      \"name\": " + json_string(m.name) + ",\n";
      out += "      \"cmdline\": " + json_string(m.cmdline) + ",\n";
      out += "      \"size\": " + std::to_string(m.size) + ",\n";
      out += "      \"uncompressed_size\": " + std::to_string(m.uncompressed_size) + ",\n";
      out += "      \"offset\": " + std::to_string(m.offset) + ",\n";
      out += "      \"md5_compressed\": " + json_string(m.md5_compressed) + ",\n";
      out += "      \"md5\": " + json_string(m.md5_data) + ",\n";
      out += "      \"md5_ok\": " + std::string(m.md5_ok ? "true" : "false") + ",\n";
      out += "      \"attributes\": "
             + (m.has_attrs ? json_attrs(m.attrs, "      ") : std::string("null")) + "\n";
      out += "    }";
    }
  out += v.modules.empty() ? "]\n" : "\n  ]\n";
  return out + "}\n";
}

} // namespace Image_tool
