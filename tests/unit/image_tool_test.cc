// The image tool's pieces: attribute block encoding, the "nodes" value
// check, manifest lines, the PE checksum and positions, module files that
// change while the image is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zstd.h>

#include "attribute_codec.h"
#include "boot_image_format.h"
#include "image_builder.h"
#include "manifest.h"
#include "module_zstd.h"
#include "pe_image.h"
#include "tool_error.h"
#include "zstd_frames.h"

using namespace Image_tool;

namespace {

std::vector<uint8_t> bytes(std::string const &s)
{
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(ImageToolAttributes, EncodesWithSmallestLengthFields)
{
  EXPECT_EQ(encode_attribute_block({ { "q7i:PT", "rpi" } }),
            bytes(std::string("ATTR\x80\x06\x03q7i:PTrpi\0", 17)));
  EXPECT_EQ(encode_attribute_block({}), bytes(std::string("ATTR\0", 5)));
  // A 300-byte value takes a 2-byte length (v = 1), a 70000-byte key a
  // 4-byte one (k = 2).
  std::string v300(300, 'v'), k70000(70000, 'k');
  auto b = encode_attribute_block({ { "a", v300 }, { k70000, "" } });
  ASSERT_EQ(b.size(), 4 + (1 + 1 + 2 + 1 + 300) + (1 + 4 + 1 + 70000) + 1);
  EXPECT_EQ(b[4], 0x84);
  EXPECT_EQ(b[6], 300 & 0xff);
  EXPECT_EQ(b[7], 300 >> 8);
  EXPECT_EQ(b[4 + 305], 0x82);
  Attributes back;
  ASSERT_TRUE(decode_attribute_block(b.data(), b.size(), 0, back));
  EXPECT_EQ(back, (Attributes{ { "a", v300 }, { k70000, "" } }));
  // Cut short: no crash, no success.
  back.clear();
  EXPECT_FALSE(decode_attribute_block(b.data(), b.size() - 1, 0, back));
}

TEST(ImageToolAttributes, NodesValues)
{
  struct Case
  {
    char const *value;
    bool ok;
  };
  for (Case c : { Case{ "", true },
                  { "0", true },
                  { "1-3", true },
                  { "0:2", true },
                  { "-3", true },
                  { "2-", true },
                  { "1:", true },
                  { "4294967295", true },
                  { "x", false },
                  { "1::2", false },
                  { ":", false },
                  { "1-2-3", false },
                  { "4294967296", false },
                  { " 1", false } })
    EXPECT_EQ(nodes_value_valid(c.value), c.ok) << "'" << c.value << "'";
  EXPECT_FALSE(nodes_value_valid(std::string("1\0", 2)));
}

TEST(ImageToolManifest, LinesCommentsAndDefaults)
{
  Manifest m;
  parse_manifest("  # comment\n"
                 "loader   kernstart  -modaddr 0x1100000   # trailing\n"
                 "kernel sample/kernel.elf --   kernel  -nokdx  \n"
                 "\n"
                 "roottask /abs/rt.elf reloc=y nodes=0 -- roottask rom/hello#1\n"
                 "module data/hello.txt name=hello\n",
                 "dir", "boot.manifest", m);
  EXPECT_TRUE(m.has_loader);
  EXPECT_EQ(m.loader_cmdline, "kernstart  -modaddr 0x1100000");
  ASSERT_EQ(m.modules.size(), 3u);
  EXPECT_EQ(m.modules[0].kind, 1u);
  EXPECT_EQ(m.modules[0].file, "dir/sample/kernel.elf");
  EXPECT_EQ(m.modules[0].name, "kernel.elf");
  EXPECT_EQ(m.modules[0].cmdline, "kernel  -nokdx");
  EXPECT_TRUE(m.modules[0].attrs.empty());
  EXPECT_EQ(m.modules[0].origin, "boot.manifest:3");
  EXPECT_EQ(m.modules[1].kind, 3u);
  EXPECT_EQ(m.modules[1].file, "/abs/rt.elf");
  EXPECT_EQ(m.modules[1].cmdline, "roottask rom/hello#1");
  EXPECT_EQ(m.modules[1].attrs, (Attributes{ { "reloc", "y" }, { "nodes", "0" } }));
  EXPECT_EQ(m.modules[2].kind, 0u);
  EXPECT_EQ(m.modules[2].name, "hello");
  EXPECT_EQ(m.modules[2].cmdline, "hello");
}

TEST(ImageToolManifest, Refusals)
{
  struct Case
  {
    std::string line, message;
  };
  for (Case const &c : {
           Case{ "kernal k", "x:1: unknown kind 'kernal'" },
           Case{ "kernel", "x:1: no file given for the kernel" },
           Case{ "kernel -- k", "x:1: no file given for the kernel" },
           Case{ "pager0 p reloc", "x:1: 'reloc' is not KEY=VALUE" },
           Case{ "pager0 p nodes=1-x", "x:1: malformed \"nodes\" value '1-x'" },
           Case{ std::string("module m name=a\0b", 17),
                 "x:1: the module name contains a NUL byte" },
           Case{ std::string("module m -- a\0b", 15), "x:1: the command line contains a NUL byte" },
           Case{ "loader a\nloader b", "x:2: a second \"loader\" line" },
       })
    {
      Manifest m;
      try
        {
          parse_manifest(c.line, "", "x", m);
          ADD_FAILURE() << "accepted: " << c.line;
        }
      catch (Tool_error const &e)
        {
          EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// The PE checksum over the whole file at once, with the field at
// checksum_pos counted as zero: what the pieces must add up to.
uint32_t pe_checksum(Bytes const &bytes, uint64_t checksum_pos)
{
  uint64_t sum = pe_word_sum(bytes.data(), bytes.size(), 0);
  // The field's two words count as zero (when it lies on a word).
  if (checksum_pos % 2 == 0)
    for (uint64_t p = checksum_pos; p < checksum_pos + 4 && p < bytes.size(); p += 2)
      sum -= pe_word_sum(&bytes[p], std::min<uint64_t>(2, bytes.size() - p), p);
  return pe_checksum_of_sum(sum, bytes.size());
}

TEST(ImageToolPe, Checksum)
{
  // Words 0x0201, the checksum field at 2 (counted as zero), 0xbbaa, the odd
  // byte 0xff; plus the length 9.
  Bytes b = { 1, 2, 3, 4, 5, 6, 0xaa, 0xbb, 0xff };
  EXPECT_EQ(pe_checksum(b, 2), 0x0201u + 0xbbaau + 0xffu + 9u);
  // Carries fold back into 16 bits.
  Bytes c = { 0xff, 0xff, 0x02, 0x00, 0, 0, 0, 0 };
  EXPECT_EQ(pe_checksum(c, 4), 0x0002u + 8u);
  // Summed in pieces at odd and even positions, folded at the end: the same.
  Bytes d = { 0x34, 0x12, 0xff, 0xff, 0xff, 0xff, 0x01, 0x80, 0x7f };
  uint64_t sum = pe_word_sum(d.data(), 3, 0) + pe_word_sum(d.data() + 3, 6, 3);
  EXPECT_EQ(sum, pe_word_sum(d.data(), d.size(), 0));
  EXPECT_EQ(pe_checksum_of_sum(sum, d.size()), pe_checksum(d, 100));
  EXPECT_EQ(pe_checksum(d, 100), 0x1234u + 0xffffu + 0xffffu + 0x8001u + 0x7fu - 2 * 0xffffu + 9u);
  EXPECT_EQ(pe_checksum_of_sum(0, 4), 4u);
  EXPECT_EQ(pe_checksum_of_sum(0xffff, 4), 0xffffu + 4u);
}

// A PE32+ file of 0x400 bytes: .text (image 0x1000, file 0x200, 0x100
// bytes) and .data (image 0x2000, file 0x300, 0x100 bytes).
Bytes two_section_pe()
{
  Bytes b(0x400, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, uint16_t(v));
    put16(at + 2, uint16_t(v >> 16));
  };
  b[0] = 'M';
  b[1] = 'Z';
  put32(0x3c, 0x40);
  b[0x40] = 'P';
  b[0x41] = 'E';
  put16(0x40 + 6, 2);
  put16(0x40 + 20, 112);
  size_t const opt = 0x58;
  put16(opt, 0x20b);
  put32(opt + 32, 0x1000);
  put32(opt + 36, 0x200);
  for (unsigned i = 0; i < 2; ++i)
    {
      size_t h = opt + 112 + 40 * i;
      std::memcpy(&b[h], i ? ".data" : ".text", 5);
      put32(h + 8, 0x100);
      put32(h + 12, 0x1000 * (i + 1));
      put32(h + 16, 0x100);
      put32(h + 20, 0x200 + 0x100 * i);
    }
  return b;
}

TEST(ImageToolPe, ImageAndFilePositions)
{
  Bytes const b = two_section_pe();
  Pe_image const pe(b, "x");
  ASSERT_FALSE(pe.raw());
  struct Case
  {
    uint64_t pos, len;
    int64_t rva;
  };
  for (Case c : { Case{ 0x200, 1, 0x1000 },
                  { 0x2ff, 1, 0x10ff },
                  { 0x2ff, 2, -1 }, // runs on into the next section
                  { 0x300, 0x100, 0x2000 },
                  { 0x300, 0x101, -1 },
                  { 0x1ff, 1, -1 }, // the headers
                  { 0x400, 1, -1 } })
    {
      EXPECT_EQ(pe.image_pos(c.pos, c.len), c.rva) << std::hex << c.pos << " " << c.len;
      if (c.rva >= 0)
        {
          EXPECT_EQ(pe.file_pos(uint64_t(c.rva), c.len), int64_t(c.pos));
        }
    }
}

std::vector<std::string> files_in(std::string const &dir)
{
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str()))
    {
      while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
          names.push_back(e->d_name);
      closedir(d);
    }
  return names;
}

TEST(ImageToolBuild, ModuleFileChangingSizeLeavesNoImage)
{
  char tmpl[] = "/tmp/ks-image-tool.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string const dir = tmpl, mod = dir + "/m.bin", out = dir + "/boot.bin";
  // A raw loader (no MZ header): its Image_info block, nothing else.
  Bytes loader(0x800, 0x11);
  std::memcpy(&loader[0x100], Boot_image::INFO_MAGIC, sizeof(Boot_image::INFO_MAGIC));
  std::memset(&loader[0x100 + sizeof(Boot_image::INFO_MAGIC)], 0,
              Boot_image::INFO_SIZE - sizeof(Boot_image::INFO_MAGIC));
  struct Case
  {
    char const *what;
    size_t size_after;
  } const cases[] = { { "shrunk", 4000 }, { "grown", 6000 }, { "emptied", 0 } };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      write_file_atomic(mod, Bytes(5000, 0x5a));
      Manifest mf;
      parse_manifest_line("kernel " + mod, "", "--module", mf);
      Build_input in;
      in.loader = loader;
      in.loader_what = "loader.bin";
      in.has_own_end = true;
      in.own_end = loader.size();
      in.modules = load_modules(mf);
      ASSERT_EQ(truncate(mod.c_str(), off_t(c.size_after)), 0);
      try
        {
          write_image(in, out);
          ADD_FAILURE() << "no error";
        }
      catch (Tool_error const &e)
        {
          EXPECT_EQ(std::string(e.what()),
                    "--module: " + mod
                        + ": size changed while being read (5000 bytes when opened)");
        }
      EXPECT_EQ(files_in(dir), std::vector<std::string>{ "m.bin" });
    }
  unlink(mod.c_str());
  rmdir(tmpl);
}

// The tool takes what the loader's unpacking takes: frames written as a
// stream (no declared size) with windows above the 128 MiB a streaming
// decoder allows by default, and one declaring its size. The frames come
// from libzstd itself.
TEST(ImageToolZstd, UnpacksWhatTheLoaderUnpacks)
{
  std::vector<uint8_t> data(size_t(3) << 20);
  uint32_t x = 1;
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t((x = x * 1103515245 + 12345) >> 28); // compressible, not trivial
  struct Case
  {
    int window_log;
    bool declared;
  } const cases[] = { { 0, true }, { 28, false }, { 30, false } };
  for (Case const &c : cases)
    {
      ZSTD_CCtx *const cctx = ZSTD_createCCtx();
      if (c.window_log)
        {
          ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, c.window_log);
          ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
        }
      if (c.declared)
        ZSTD_CCtx_setPledgedSrcSize(cctx, data.size());
      std::vector<uint8_t> frame(ZSTD_compressBound(data.size()));
      ZSTD_outBuffer ob{ frame.data(), frame.size(), 0 };
      // In pieces, as a stream: the compressor cannot size its window
      // down to the data.
      for (size_t at = 0; at < data.size(); at += 4096)
        {
          ZSTD_inBuffer ib{ data.data() + at, std::min<size_t>(4096, data.size() - at), 0 };
          while (ib.pos < ib.size)
            ASSERT_FALSE(ZSTD_isError(ZSTD_compressStream2(cctx, &ob, &ib, ZSTD_e_continue)));
        }
      ZSTD_inBuffer end{ nullptr, 0, 0 };
      ASSERT_EQ(ZSTD_compressStream2(cctx, &ob, &end, ZSTD_e_end), 0u);
      ZSTD_freeCCtx(cctx);
      frame.resize(ob.pos);
      ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()) != ZSTD_CONTENTSIZE_UNKNOWN,
                c.declared);

      std::vector<uint8_t> loader(data.size());
      Unpack_result const l
          = unpack_frames(loader.data(), loader.size(), frame.data(), frame.size());
      ASSERT_EQ(l.error, nullptr) << c.window_log << ": " << l.error;
      EXPECT_TRUE(loader == data) << c.window_log;

      std::vector<uint8_t> tool;
      Unpacked_module const t
          = unpack_module(frame.data(), frame.size(), data.size(),
                          [&](uint8_t const *p, size_t n) { tool.insert(tool.end(), p, p + n); });
      EXPECT_EQ(t.error, "") << c.window_log;
      EXPECT_EQ(t.size, data.size()) << c.window_log;
      EXPECT_TRUE(tool == data) << c.window_log;
    }
}

} // namespace
