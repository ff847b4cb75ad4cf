#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "benchmarks.h"

namespace Bench {

namespace {
uint64_t size_of(std::string const &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    fail("cannot stat " + path);
  return uint64_t(st.st_size);
}

// Reads the whole file into buf (large enough) and returns its size.
uint64_t read_into(std::string const &path, std::vector<uint8_t> &buf)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    fail("cannot open " + path);
  uint64_t done = 0;
  for (ssize_t n; (n = read(fd, buf.data() + done, buf.size() - done)) > 0;)
    done += uint64_t(n);
  close(fd);
  return done;
}
} // namespace

Comparison image_tool_benchmark(Inputs const &in, Manifest_file const &manifest,
                                std::string const &out, unsigned rounds)
{
  std::vector<std::string> files{ in.loader, in.loader_elf, manifest.path };
  files.insert(files.end(), manifest.modules.begin(), manifest.modules.end());

  Comparison c;
  c.name = "kernstart-image build of the large image";
  c.baseline = "read every input once, MD5 of each";
  uint64_t largest = 0;
  for (std::string const &f : files)
    {
      uint64_t const n = size_of(f);
      c.bytes += n;
      largest = n > largest ? n : largest;
    }
  // Touched before timing: the baseline pays for no page faults of its own.
  std::vector<uint8_t> buf(largest + 1, 1);

  compare(
      c,
      [&] {
        double const t = now();
        if (!build_image(in, manifest.path, out))
          fail("kernstart-image failed to build " + out);
        return now() - t;
      },
      [&] {
        double const t = now();
        for (std::string const &f : files)
          {
            uint64_t const n = read_into(f, buf);
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned len = 0;
            if (!EVP_Digest(buf.data(), n, digest, &len, EVP_md5(), nullptr))
              fail("MD5 failed");
          }
        return now() - t;
      },
      rounds);
  return c;
}

} // namespace Bench
