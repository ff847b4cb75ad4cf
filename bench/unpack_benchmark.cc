// The loader's unpacking of a compressed module (its own code, built for
// the host) against libzstd decompressing the same stream with a context
// of its own making: the speed the library itself reaches.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "file_io.h"
#include "host/output_file.h"
#include "module_zstd.h"
#include "zstd_frames.h"

namespace Bench {

namespace {

// Regular files under dir, sorted, walked depth first.
void files_under(std::string const &dir, std::vector<std::string> &out)
{
  DIR *d = opendir(dir.c_str());
  if (!d)
    return;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
      names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (std::string const &n : names)
    {
      std::string const p = dir + "/" + n;
      struct stat st;
      if (lstat(p.c_str(), &st) != 0)
        continue;
      if (S_ISDIR(st.st_mode))
        files_under(p, out);
      else if (S_ISREG(st.st_mode))
        out.push_back(p);
    }
}

} // namespace

std::string write_real_module(std::string const &path, uint64_t size)
{
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) == size)
    return path;
  // Debian's arm64 libraries and objects of the cross toolchain, one after
  // another in a fixed order: what a real system's modules are like.
  std::vector<std::string> files;
  for (char const *dir : { "/usr/aarch64-linux-gnu", "/usr/lib/gcc-cross" })
    files_under(dir, files);
  std::vector<uint8_t> data(size);
  uint64_t got = 0;
  for (std::string const &f : files)
    {
      std::ifstream in(f, std::ios::binary);
      while (got < size && in)
        {
          in.read(reinterpret_cast<char *>(&data[got]), std::streamsize(size - got));
          got += uint64_t(in.gcount());
        }
      if (got == size)
        break;
    }
  if (got < size)
    fail("not enough arm64 files under /usr/aarch64-linux-gnu and /usr/lib/gcc-cross for " + path);
  Host_io::Io_error const e = Host_io::write_file(path, data.data(), data.size());
  if (e.failed())
    fail(e.text());
  return path;
}

Comparison unpack_comparison(Inputs const &in, unsigned rounds)
{
  constexpr uint64_t SIZE = REAL_MODULE_SIZE;
  std::string const data_path = write_real_module(in.work + "/real-64m.bin", SIZE);
  // Compressed as build compresses a module line with compress=zstd.
  Image_tool::Input_file file = Image_tool::open_input(data_path);
  Image_tool::Compressed_module const z
      = Image_tool::compress_module(file, Image_tool::ZSTD_DEFAULT_LEVEL, data_path);

  std::vector<uint8_t> out(SIZE), check(SIZE);
  {
    std::ifstream f(data_path, std::ios::binary);
    f.read(reinterpret_cast<char *>(check.data()), std::streamsize(SIZE));
  }
  ZSTD_DCtx *own = ZSTD_createDCtx();
  if (!own)
    fail("no zstd context");

  Comparison c;
  char what[200];
  snprintf(what, sizeof what,
           "the loader unpacking a 64 MiB module of arm64 files (zstd level %d, %.1f MiB "
           "stored)",
           Image_tool::ZSTD_DEFAULT_LEVEL, double(z.data.size()) / double(1 << 20));
  c.name = what;
  c.baseline = "libzstd's ZSTD_decompressDCtx with a context of its own";
  c.bytes = SIZE;
  compare(
      c,
      [&] {
        double const t = now();
        Unpack_result const r = unpack_frames(out.data(), SIZE, z.data.data(), z.data.size());
        double const s = now() - t;
        if (r.error || r.size != SIZE || memcmp(out.data(), check.data(), SIZE) != 0)
          fail("the loader's unpacking did not give the module back");
        return s;
      },
      [&] {
        double const t = now();
        size_t const n = ZSTD_decompressDCtx(own, out.data(), SIZE, z.data.data(), z.data.size());
        double const s = now() - t;
        if (n != SIZE)
          fail("libzstd did not give the module back");
        return s;
      },
      rounds);
  ZSTD_freeDCtx(own);
  return c;
}

} // namespace Bench
