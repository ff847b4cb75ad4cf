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
#include "interrupt_cleanup.h"
#include "output_file.h"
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
  for (auto const &m : v.modules)
    if (m.offset + m.size > end)
      end = m.offset + m.size;
  Pe_section const &last = pe.last_section();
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

  // A temporary name next to out keeps a half-written file from ever
  // appearing under out.
  std::string tmp = dir_name(out) + "/." + base_name(out) + ".XXXXXX";
  std::vector<char> tmpl(tmp.begin(), tmp.end());
  tmpl.push_back('\0');
  Temp_file_guard guard; // an interrupt removes the temporary file
  int fd = guard.create(tmpl);
  if (fd < 0)
    throw Tool_error(out + ": cannot create a temporary file: " + std::strerror(errno));
  ::close(fd);
  tmp = tmpl.data();
  auto fail = [&](std::string const &msg) {
    ::unlink(tmp.c_str());
    throw Tool_error(msg);
  };
  try
    {
      sign_into(tmp);
    }
  catch (Tool_error const &e)
    {
      fail(e.what());
    }
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(tmp.c_str(), 0666 & ~mask); // mkstemp's 0600 is not what a build output needs
  if (::rename(tmp.c_str(), out.c_str()) != 0)
    fail(out + ": cannot rename the signed image into place: " + std::strerror(errno));
}

} // namespace Image_tool
