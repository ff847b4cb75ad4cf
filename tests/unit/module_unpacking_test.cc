// Modules stored compressed: unpacked to their packed place while the
// modules are packed, or the boot stops naming the module. The streams are
// made with libzstd itself, as the image tool's format defines them.
#include <gtest/gtest.h>

#include <string.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "boot_image_fixture.h"
#include "boot_image_format.h"
#include "boot_modules_image_mode.h"
#include "bytes.h"
#include "loader_harness.h"
#include "md5.h"
#include "module_digests.h"
#include "module_infos.h"
#include "module_move_fixture.h"
#include "phys.h"
#include "region.h"

using namespace Boot_image;

namespace {

// Text that compresses, but not to nothing: numbered lines.
std::string text(size_t n)
{
  std::string s;
  for (unsigned i = 0; s.size() < n; ++i)
    s += "line " + std::to_string(i * 7919 % 100003) + " of the module\n";
  s.resize(n);
  return s;
}

// One zstd frame of data, with a checksum, and the data's size in its
// header unless told otherwise.
std::string frame(std::string const &data, bool with_size = true)
{
  ZSTD_CCtx *c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, with_size ? 1 : 0);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n;
  if (with_size)
    n = ZSTD_compress2(c, &out[0], out.size(), data.data(), data.size());
  else
    {
      // Streamed without a pledged size: the header then carries none.
      ZSTD_inBuffer in{ data.data(), data.size(), 0 };
      ZSTD_outBuffer o{ &out[0], out.size(), 0 };
      n = ZSTD_compressStream2(c, &o, &in, ZSTD_e_end);
      EXPECT_EQ(n, 0u);
      n = o.pos;
    }
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

std::string md5_of(std::string const &s)
{
  return Image_tool::md5_hex(reinterpret_cast<uint8_t const *>(s.data()), s.size());
}

class Unpacking_test : public Ks::Module_move_test
{
protected:
  Ks::Fixture_module &add_at(uint64_t at, std::string const &data)
  {
    Ks::Fixture_module &m = Module_move_test::add_at(at, data);
    m.digest = md5_of(data);
    return m;
  }

  // A module stored as the given stream, whose record says it unpacks to
  // unpacked bytes with the given digest.
  Ks::Fixture_module &add_compressed(uint64_t at, std::string const &stream, uint32_t unpacked,
                                     std::string const &digest)
  {
    Ks::Fixture_module &m = add_at(at, stream);
    m.compressed_digest = md5_of(stream);
    m.unpacked_size = unpacked;
    m.digest = digest;
    return m;
  }

  static std::string head(std::string const &out) { return out.substr(0, out.find("\n\n")); }
};

TEST_F(Unpacking_test, CompressedModuleUnpacksToItsPackedPlace)
{
  std::string const plain(0x1000, 'A'), data = text(20000), z = frame(data);
  ASSERT_LT(z.size(), 0x1000u);
  add_at(0x300000, plain);
  add_compressed(0x301000, z, uint32_t(data.size()), md5_of(data));
  auto r = run([&] {
    memset(phys_map(0x101000, 0x5000), 0xaa, 0x5000);
    p.reserve();
    p.move_modules(0x100000);
    Boot_modules_image_mode::merge_modules();
    check_module_digests(2);
  });
  ASSERT_FALSE(r.ended) << r.out;
  char line[160];
  snprintf(line, sizeof(line),
           "  unpacking module 01 { 301000-%lx } -> { 101000-105e1f } [20000]\n",
           (unsigned long)(0x301000 + z.size() - 1));
  EXPECT_EQ(Ks::lf(r.out), std::string("  Moving up to 2 modules behind 100000\n"
                                       "  moving module 00 { 300000-300fff } -> { 100000-100fff } "
                                       "[4096]\n")
                               + line + "  MD5 digests of 2 modules match\n");
  EXPECT_EQ(bytes(0x100000, 0x1000), plain);
  EXPECT_EQ(bytes(0x101000, data.size()), data);
  // The rest of the slot is zero, as behind a module stored as is.
  EXPECT_EQ(bytes(0x101000 + data.size(), 0x6000 - 0x1000 - data.size()),
            std::string(0x6000 - 0x1000 - data.size(), '\0'));
  // From now on the module is its decompressed data, and its record says
  // so: the decompressed size, no compressed form.
  Module const m = p.module(1);
  EXPECT_EQ(m.start, 0x101000u);
  EXPECT_EQ(m.end - m.start, data.size());
  uint8_t const *rec = phys_ptr<uint8_t const>(mod_record(1), RECORD_SIZE);
  EXPECT_EQ(get_le32(rec + REC_SIZE), data.size());
  EXPECT_EQ(get_le32(rec + REC_UNCOMP_SIZE), data.size());
  EXPECT_EQ(get_le64(rec + REC_MD5_COMPRESSED), 0u);
  // The image copies are gone; one packed region remains.
  std::vector<std::string> names;
  bool packed = false;
  for (Region const &g : regions_list)
    if (g.name() == MODULE_REGION_NAME)
      {
        EXPECT_EQ(g.type(), Region::Root);
        packed = packed || (g.begin() == 0x100000 && g.end() == 0x105e1f);
      }
  EXPECT_TRUE(packed);
}

TEST_F(Unpacking_test, BlockKeepsClearOfTheImageCopiesWhileUnpacking)
{
  // Stored as is, the block would start at the first module, which would
  // stay, and the second would be unpacked over its own stream.
  std::string const plain(0x1000, 'P'), data = text(0x3000), z = frame(data);
  ASSERT_LT(z.size(), 0x1000u);
  add_at(0x100000, plain);
  add_compressed(0x101000, z, uint32_t(data.size()), md5_of(data));
  auto r = run([&] {
    p.reserve();
    p.move_modules(0x100000);
  });
  ASSERT_FALSE(r.ended) << r.out;
  char line[160];
  snprintf(line, sizeof(line),
           "  unpacking module 01 { 101000-%lx } -> { 103000-105fff } [12288]\n",
           (unsigned long)(0x101000 + z.size() - 1));
  // Both move up, the highest first.
  EXPECT_EQ(Ks::lf(r.out), std::string("  Moving up to 2 modules behind 100000\n") + line
                               + "  moving module 00 { 100000-100fff } -> { 102000-102fff } "
                                 "[4096]\n");
  EXPECT_EQ(bytes(0x102000, 0x1000), plain);
  EXPECT_EQ(bytes(0x103000, data.size()), data);
  for (Region const &g : regions_list)
    EXPECT_FALSE(g.name() == MODULE_REGION_NAME && g.type() == Region::Boot) << g.begin();
}

// A stream the loader must refuse, and the panic it prints.
struct Refused
{
  char const *what;
  std::string stream;
  uint32_t unpacked;
  std::string panic;
};

TEST_F(Unpacking_test, RefusedStreamsStopTheBootNamingTheModule)
{
  std::string const data = text(20000), z = frame(data);
  std::string flipped = z;
  flipped[flipped.size() / 2] ^= 0x55;
  std::string bad_sum = z;
  bad_sum[bad_sum.size() - 1] ^= 1; // the frame's checksum
  std::vector<Refused> cases = {
    { "a damaged block", flipped, 20000,
      "Module 0 'm0': the compressed stream is damaged (zstd: " },
    { "a wrong checksum", bad_sum, 20000,
      "Module 0 'm0': the compressed stream is damaged (zstd: Restored data doesn't match "
      "checksum)" },
    { "a cut stream", z.substr(0, z.size() - 10), 20000,
      "Module 0 'm0': the compressed stream is damaged (zstd: " },
    { "no frame at all", data.substr(0, 100), 20000,
      "Module 0 'm0': the compressed stream is damaged (not a zstd frame)" },
    { "a declared size above the record's", z, 100,
      "Module 0 'm0': the compressed stream holds 20000 bytes, more than the 100 its record "
      "says" },
    { "an undeclared size above the record's", frame(data, false), 100,
      "Module 0 'm0': the compressed stream holds more than the 100 bytes its record says" },
    { "fewer bytes than the record's", z, 30000,
      "Module 0 'm0': the compressed stream holds 20000 bytes, the record says 30000" },
    { "a record's size of 0", z, 0, "Module 0 'm0' empty, modules must not have zero size." },
  };
  for (Refused const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Sim::reset();
      img.modules.clear();
      add_compressed(0x300000, c.stream, c.unpacked, md5_of(data));
      auto r = run([&] {
        memset(phys_map(0x100000, 0x1000), 0xaa, 0x1000);
        p.move_modules(0x100000);
      });
      EXPECT_TRUE(r.ended);
      std::string const out = head(Ks::lf(r.out));
      std::string const last = out.substr(out.rfind('\n') + 1);
      EXPECT_EQ(last.substr(0, c.panic.size()), c.panic) << out;
      EXPECT_EQ(out.find("MD5"), std::string::npos);
      if (c.stream == z && c.unpacked == 100)
        {
          EXPECT_EQ(bytes(0x100000, 1), "\xaa"); // refused before anything is written
        }
    }
}

TEST_F(Unpacking_test, DigestCheckComparesTheDecompressedData)
{
  std::string const data = text(5000), z = frame(data);
  add_compressed(0x300000, z, uint32_t(data.size()), md5_of(z)); // the stream's, not the data's
  auto r = run([&] {
    p.move_modules(0x100000);
    check_module_digests(1);
  });
  EXPECT_TRUE(r.ended);
  std::string const out = head(Ks::lf(r.out));
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), "Module 0 'm0': the data's MD5 digest is "
                                                 + md5_of(data) + ", the image records "
                                                 + md5_of(z));
}

} // namespace
