/*
 * Collects problem lines for a built image instead of stopping at the first, and separately asks
 * sbverify about its signature. verify_image looks at the headers as the firmware does, then needs
 * the parsed view from read_image for the later steps: digests, attributes, overlaps, the module
 * area and the programs. Ranges are gathered while walking the modules and compared only after the
 * walk, by address. An empty result means that no check had anything to report.
 */
#include "image_verify.h"

#include <algorithm>
#include <cstdio>

#include "attribute_codec.h"
#include "boot_image_format.h"
#include "hex_text.h"
#include "image_checks.h"
#include "image_reader.h"
#include "image_signer.h"
#include "inspect_format.h"
#include "manifest.h"
#include "module_area_check.h"
#include "node_set.h"
#include "pe_header_check.h"
#include "pe_image.h"
#include "run_program.h"
#include "tool_error.h"

namespace Image_tool {

using namespace Boot_image;

namespace {

// [begin, end) ranges the loader reserves before it packs the modules.
struct Reserved
{
  uint64_t begin, end;
  std::string what;
  std::string note = ""; // said behind the range
};

std::string reserved_text(Reserved const &r)
{
  // The end is exclusive but the text names the last byte: begin 0x1000 and end 0x2000 print as
  // 0x1000-0x1fff. This relies on the range not being empty.
  return r.what + " " + hex(r.begin) + "-" + hex(r.end - 1)
         + (r.note.empty() ? std::string() : " (" + r.note + ")");
}

std::string module_label(Module_view const &m) { return "module " + std::to_string(m.index); }

// A module stored compressed: what the loader needs to unpack it, and
// both its digests.
template <typename Problem>
void verify_compressed(Module_view const &m, Image_view const &v, std::string const &label,
                       Problem const &problem)
{
  // The first three tests are independent, so one module can give several lines.
  if (!(v.value20 & INFO_LOADER_UNPACKS_ZSTD))
    problem(label
            + ": stored compressed, but the loader does not unpack compressed modules "
              "(its Image_info has no bit "
            + hex(INFO_LOADER_UNPACKS_ZSTD)
            + " at 0x20): the kernel would get the compressed "
              "bytes");
  if (m.kind != Other)
    problem(label + ": a " + kind_text(m.kind)
            + " stored compressed (the loader reads programs in place, before it unpacks)");
  if (m.md5_compressed_actual != m.md5_compressed)
    problem(label + ": the compressed form's MD5 digest is " + m.md5_compressed_actual
            + ", its record says " + m.md5_compressed);
  // The data digest is compared only when the stored bytes unpacked, since otherwise there is no
  // decompressed data to compare.
  if (!m.unpack_error.empty())
    problem(label + ": the compressed form does not unpack: " + m.unpack_error
            + " (the loader stops the boot naming the module)");
  else if (m.md5_actual != m.md5_data)
    problem(label + ": the decompressed data's MD5 digest is " + m.md5_actual + ", its record says "
            + m.md5_data);
}

} // namespace

std::vector<std::string> verify_image(Bytes const &image, std::string const &what)
{
  // What the firmware reads comes first; where it leaves the headers
  // unreadable, that says all.
  std::vector<std::string> problems = check_firmware_header(image, what, true);
  Image_view v;
  try
    {
      v = read_image(image, what);
    }
  catch (Tool_error const &e)
    {
      // Parsing the headers alone tells where reading failed. If they parse, the error lies
      // further in and is news. If they do not, the firmware check has probably said so already,
      // and the error is added only when the list is still empty, so a failed read never returns
      // an empty list.
      bool headers_read = true;
      try
        {
          Pe_image const pe(image, what);
        }
      catch (Tool_error const &)
        {
          headers_read = false;
        }
      if (headers_read || problems.empty())
        problems.push_back(e.what());
      return problems;
    }
  auto problem = [&](std::string const &msg) { problems.push_back(what + ": " + msg); };

  if (v.header_pos % 8)
    problem("the module header at " + hex(v.header_pos)
            + " is not 8-byte aligned (the loader's assertion stops the boot)");
  if (v.modules.empty())
    problem("no modules (the loader needs at least a kernel)");

  // What the loader reserves in place: its own part, the module
  // information and each module's data; none may overlap another.
  Module_area_report const area = check_module_area(image, Pe_image(image, what), v, what);
  std::vector<Reserved> reserved;
  // The order of this list matters later: in an overlap, the entry added later is named first.
  reserved.push_back({ 0, v.own_end, "the loader's own part" });
  reserved.push_back({ area.info_begin, area.info_end, "the module information",
                       "reaching to " + area.info_last });
  for (auto const &m : v.modules)
    {
      std::string label = module_label(m) + " \"" + m.name + "\"";
      if (m.size == 0)
        problem(label + ": empty (the loader stops with \"Module " + std::to_string(m.index) + " '"
                + m.name + "' empty, modules must not have zero size.\")");
      if (m.compressed)
        verify_compressed(m, v, label, problem);
      else if (!m.md5_ok)
        problem(label + ": the data's MD5 digest is " + m.md5_actual + ", its record says "
                + m.md5_data);
      // Only the first "nodes" attribute is looked at; the break leaves any repeated one
      // unchecked.
      for (auto const &a : m.attrs)
        if (a.first == "nodes")
          {
            if (!loader_reads_nodes_value(a.second))
              problem(label + ": malformed \"nodes\" value '" + a.second
                      + "' (the loader prints \"Invalid 'nodes' range\" and skips the module)");
            break;
          }
      // An empty module occupies nothing, and reserved_text could not print its range.
      if (m.size)
        reserved.push_back({ m.offset, m.offset + m.size, label + "'s data" });
    }
  // By address, each range that begins inside one before it is named with
  // the one of those that reaches furthest: every range that overlaps
  // another shows up, in at most one line each, however many overlap.
  std::vector<size_t> by_begin(reserved.size());
  // Indices are sorted rather than the ranges themselves, so that the original list order is still
  // known when the overlaps are reported.
  for (size_t i = 0; i < by_begin.size(); ++i)
    by_begin[i] = i;
  std::stable_sort(by_begin.begin(), by_begin.end(),
                   [&](size_t a, size_t b) { return reserved[a].begin < reserved[b].begin; });
  std::vector<std::pair<size_t, size_t>> overlaps; // (later, earlier) in list order
  // The range with the furthest end so far, not simply the previous one. With A 0x0-0x9000, B
  // 0x1000-0x2000 and C 0x3000-0x4000, C clears B but still lies in A, and only the comparison
  // with A shows it.
  size_t reach = by_begin.empty() ? 0 : by_begin[0];
  for (size_t k = 1; k < by_begin.size(); ++k)
    {
      size_t const r = by_begin[k];
      // Strictly less, because ends are exclusive: a range that begins at 0x2000 does not overlap
      // one that ends there.
      if (reserved[r].begin < reserved[reach].end)
        overlaps.emplace_back(std::max(r, reach), std::min(r, reach));
      if (reserved[r].end > reserved[reach].end)
        reach = r;
    }
  // Back from address order to list order, by the later entry of each pair.
  std::sort(overlaps.begin(), overlaps.end());
  for (auto const &o : overlaps)
    {
      Reserved const &later = reserved[o.first], &earlier = reserved[o.second];
      problem(reserved_text(later) + " overlaps " + reserved_text(earlier)
              + " (the boot would stop with \"region overlap\")");
    }
  problems.insert(problems.end(), area.problems.begin(), area.problems.end());

  // The programs and the module count, as build checks them.
  std::vector<Bytes> data(v.modules.size());
  std::vector<Checked_module> checked;
  for (size_t i = 0; i < v.modules.size(); ++i)
    {
      Module_view const &m = v.modules[i];
      // Only the programs' bytes are copied; for other kinds data[i] stays empty. The copy goes by
      // file_offset, the position in the file, while the overlap test above uses the image
      // position.
      if (m.kind >= Kernel && m.kind <= Roottask)
        data[i].assign(image.begin() + int64_t(m.file_offset),
                       image.begin() + int64_t(m.file_offset + m.size));
      // The entry keeps a pointer into data. That vector got its full size before the loop and
      // must not grow until check_modules has returned, or the pointers would dangle.
      checked.push_back({ m.kind, m.name, "\"" + m.name + "\"", what + ": " + module_label(m),
                          m.attrs, &data[i] });
    }
  Check_report r = check_modules(checked, v.raw, what);
  problems.insert(problems.end(), r.problems.begin(), r.problems.end());
  return problems;
}

std::vector<std::string> verify_signature(Bytes const &image, std::string const &path,
                                          std::string const &cert, std::string const &sbverify)
{
  // Coverage is checked first, because a signature can verify and still leave the modules out.
  // This looks at the bytes in image while sbverify reads the file at path, so the caller must
  // pass the same content in both.
  try
    {
      check_signable(image, path);
    }
  catch (Tool_error const &e)
    {
      return { e.what() };
    }
  Program_result r = run_program({ sbverify, "--cert", cert, path });
  if (!r.not_found.empty())
    return { "cannot run " + sbverify + ": " + r.not_found
             + " (Debian's sbsigntool package has it)" };
  // Any status but zero counts as a failed verification, with the program's last output line as
  // the reason.
  if (r.status != 0)
    {
      std::string why = last_line(r.output);
      return { path + ": the signature does not verify against " + cert
               + (why.empty() ? std::string() : " (" + sbverify + ": " + why + ")") };
    }
  return {};
}

} // namespace Image_tool
