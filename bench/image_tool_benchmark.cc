#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "benchmarks.h"

namespace Bench {

namespace {
// The pieces in which the baseline reads and writes.
constexpr size_t PIECE = size_t(1) << 20;

[[noreturn]] void die(char const *what, std::string const &path)
{
  fprintf(stderr, "kernstart-bench least-build: %s %s: %s\n", what, path.c_str(), strerror(errno));
  exit(1);
}

// Reads path in pieces; digests them if md5 is given and writes them to
// out if out >= 0.
void pass(std::string const &path, EVP_MD_CTX *md5, int out, std::vector<uint8_t> &buf)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    die("cannot open", path);
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) != 0;)
    {
      if (n < 0)
        die("cannot read", path);
      if (md5 && !EVP_DigestUpdate(md5, buf.data(), size_t(n)))
        die("MD5 failed on", path);
      for (ssize_t done = 0; out >= 0 && done < n;)
        {
          ssize_t w = write(out, buf.data() + done, size_t(n - done));
          if (w < 0)
            die("cannot write the output for", path);
          done += w;
        }
    }
  close(fd);
}
} // namespace

// least-build OUT LOADER LOADER-ELF MANIFEST MODULE...: the least work of
// a build, one step after the other on one core: the loader and every
// module read once and written once to a file beside OUT, each module
// digested (MD5) as it passes, the loader's ELF file and the manifest read
// once; then the file flushed to the disk and renamed to OUT.
int least_build(int argc, char **argv)
{
  if (argc < 5)
    {
      fprintf(stderr,
              "usage: kernstart-bench least-build OUT LOADER LOADER-ELF MANIFEST MODULE...\n");
      return 2;
    }
  std::string const out = argv[0], tmp = out + ".least";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    die("cannot create", tmp);
  std::vector<uint8_t> buf(PIECE);
  pass(argv[1], nullptr, fd, buf);
  pass(argv[2], nullptr, -1, buf);
  pass(argv[3], nullptr, -1, buf);
  EVP_MD_CTX *md5 = EVP_MD_CTX_new();
  for (int i = 4; i < argc; ++i)
    {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned len = 0;
      if (!md5 || !EVP_DigestInit_ex(md5, EVP_md5(), nullptr))
        die("MD5 failed on", argv[i]);
      pass(argv[i], md5, fd, buf);
      if (!EVP_DigestFinal_ex(md5, digest, &len))
        die("MD5 failed on", argv[i]);
    }
  EVP_MD_CTX_free(md5);
  if (fsync(fd) != 0 || close(fd) != 0)
    die("cannot write", tmp);
  if (rename(tmp.c_str(), out.c_str()) != 0)
    die("cannot rename to", out);
  return 0;
}

Comparison image_tool_benchmark(Inputs const &in, Manifest_file const &manifest,
                                std::string const &out, unsigned rounds)
{
  std::vector<std::string> least{ "/proc/self/exe", "least-build", out,
                                  in.loader,        in.loader_elf, manifest.path };
  least.insert(least.end(), manifest.modules.begin(), manifest.modules.end());
  std::vector<std::string> const build = build_command(in, manifest.path, out);

  Comparison c;
  for (size_t i = 3; i < least.size(); ++i)
    {
      uint64_t const size = file_size(least[i]);
      if (!size)
        fail("cannot stat " + least[i]);
      c.bytes += size;
    }
  char what[128];
  snprintf(what, sizeof what, "kernstart-image build, %zu modules", manifest.modules.size());
  c.name = what;
  c.baseline = "read every input once, write the output once, one MD5 pass on one core";
  c.goal = 1.0;
  auto run = [&](std::vector<std::string> const &argv, uint64_t &peak) {
    Measured_run const r = run_measured(argv);
    if (!r.ok)
      fail(argv[0] + " " + argv[1] + " failed to write " + out);
    peak = std::max(peak, r.peak);
    return r.seconds;
  };
  compare(
      c, [&] { return run(build, c.subject_peak); }, [&] { return run(least, c.baseline_peak); },
      rounds);
  return c;
}

} // namespace Bench
