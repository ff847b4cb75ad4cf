#include "image_signer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "image_reader.h"
#include "pe_image.h"
#include "tool_error.h"

extern char **environ;

namespace Image_tool {

static std::string hex(uint64_t v)
{
  char b[24];
  std::snprintf(b, sizeof(b), "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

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

void sign_image(std::string const &image, std::string const &key, std::string const &cert,
                std::string const &out, std::string const &sbsign)
{
  check_signable(read_file(image), image);

  // sbsign writes its output in place; a temporary name next to out keeps
  // a half-written file from ever appearing under out.
  std::string tmp = dir_name(out) + "/." + base_name(out) + ".XXXXXX";
  std::vector<char> tmpl(tmp.begin(), tmp.end());
  tmpl.push_back('\0');
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0)
    throw Tool_error(out + ": cannot create a temporary file: " + std::strerror(errno));
  ::close(fd);
  tmp = tmpl.data();

  std::vector<std::string> args = { sbsign, "--key", key, "--cert", cert, "--output", tmp, image };
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  int err = ::posix_spawnp(&pid, sbsign.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0)
    {
      ::unlink(tmp.c_str());
      throw Tool_error("cannot run " + sbsign + ": " + std::strerror(err)
                       + " (Debian's sbsigntool package has it)");
    }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      {
        ::unlink(tmp.c_str());
        throw Tool_error("waiting for " + sbsign + ": " + std::strerror(errno));
      }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
      ::unlink(tmp.c_str());
      throw Tool_error(sbsign + " failed to sign " + image);
    }
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(tmp.c_str(), 0666 & ~mask); // mkstemp's 0600 is not what a build output needs
  if (::rename(tmp.c_str(), out.c_str()) != 0)
    {
      std::string msg
          = out + ": cannot rename the signed image into place: " + std::strerror(errno);
      ::unlink(tmp.c_str());
      throw Tool_error(msg);
    }
}

} // namespace Image_tool
