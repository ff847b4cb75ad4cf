/*
 * Refuses images whose modules a PE signature would miss, then has sbsign produce the signed copy.
 * sign_image runs both checks before it starts the program, so an unsuitable image or folder is
 * reported without signing anything. The lambda that runs sbsign takes the output path as its
 * argument, because standard output and a regular file are served by different helpers. Failures
 * travel as Tool_error, which also keeps the final commit from being reached.
 */
#include "image_signer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hex_text.h"
#include "image_reader.h"
#include "output_target.h"
#include "pe_image.h"
#include "run_program.h"
#include "tool_error.h"

namespace Image_tool {

void check_signable(Bytes const &image, std::string const &what)
{
  Pe_image pe(image, what);
  if (pe.raw())
    throw Tool_error(what + ": a raw binary has no PE headers to carry a signature");
  Image_view v = read_image(image, what);
  uint64_t end = v.mod_area;
  // The furthest end is searched for, so the modules need not be in order of address. With no
  // modules, end stays at the start of the area.
  for (auto const &m : v.modules)
    if (m.offset + m.size > end)
      end = m.offset + m.size;
  Pe_section const &last = pe.last_section();
  // An end equal to the section's end still fits: with rva 0x5000 and raw size 0x3000, data ending
  // at 0x8000 passes and 0x8001 throws. The sum is made in 64 bits so that it cannot wrap.
  if (v.mod_area < last.rva || end > uint64_t(last.rva) + last.raw_size)
    throw Tool_error(what + ": the module area " + hex(v.mod_area) + "-" + hex(end)
                     + " is not inside the raw data of the last section (" + last.name + ", "
                     + hex(last.rva) + "-" + hex(uint64_t(last.rva) + last.raw_size)
                     + "), so the signature would not cover it");
}

void check_output_path(std::string const &out)
{
  if (is_stdout(out))
    return;
  std::string dir = dir_name(out);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Tool_error(out + ": its folder " + dir + " does not exist");
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    throw Tool_error(out + ": cannot write in its folder " + dir + ": " + std::strerror(errno));
  // A failing stat is no error here, since out may not exist yet.
  if (::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw Tool_error(out + ": not a regular file");
}

void sign_image(std::string const &image, std::string const &key, std::string const &cert,
                std::string const &out, std::string const &sbsign)
{
  check_signable(read_file(image), image);
  check_output_path(out);

  // sbsign writes its output in place, into the file at path.
  auto sign_into = [&](std::string const &path) {
    Program_result r
        = run_program({ sbsign, "--key", key, "--cert", cert, "--output", path, image });
    if (!r.not_found.empty())
      throw Tool_error("cannot run " + sbsign + ": " + r.not_found
                       + " (Debian's sbsigntool package has it)");
    if (r.status != 0)
      {
        std::string why = last_line(r.output);
        throw Tool_error(sbsign + " failed to sign " + image
                         + (r.status < 0 ? " (it was killed)"
                                         : " (exit status " + std::to_string(r.status) + ")")
                         + (why.empty() ? std::string() : ": " + why));
      }
  };
  if (is_stdout(out))
    {
      produce_to_stdout(sign_into);
      return;
    }

  // sbsign writes the temporary file beside out by its path; it goes into
  // place only once it is on the disk, so that a crash right after sign
  // leaves the signed image or the previous file, never an empty one.
  Output_file tmp;
  check(tmp.open(out));
  // If this throws, commit is not reached, so out is not replaced.
  sign_into(tmp.temp_path());
  check(tmp.reopen());
  check(tmp.commit());
}

} // namespace Image_tool
