#include "image_builder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "boot_image_format.h"
#include "bytes.h"
#include "hex_text.h"
#include "image_info_search.h"
#include "md5.h"
#include "module_copy.h"
#include "module_zstd.h"
#include "pe_image.h"
#include "tool_error.h"

namespace Image_tool {

using namespace Boot_image;

namespace {

constexpr uint32_t SCN_CNT_INITIALIZED_DATA = 0x40;

uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// An ELF RELA record of the kinds a linked AArch64 shared object carries:
// ABS64 or one of the dynamic types (COPY .. IRELATIVE, 1024 .. 1032, among
// them RELATIVE with no symbol).
bool is_relocation(uint8_t const *r, uint64_t image_end)
{
  uint64_t offset = get_le64(r), info = get_le64(r + 8);
  uint32_t type = uint32_t(info), sym = uint32_t(info >> 32);
  bool known = type == 257 || (type >= 1024 && type <= 1032);
  return known && sym < 0x10000 && (type != 1027 || sym == 0) && offset < image_end;
}

// Without the ELF file: the loader's relocation records (24-byte ELF RELA
// entries) end its initialised data, followed by zero padding; the own code
// and data end where they begin. Without recognisable records, the end of
// the section's raw data.
uint64_t own_end_from_image(Bytes const &file, Pe_image const &pe, uint64_t floor_rva)
{
  Pe_section const &last = pe.last_section();
  // The file may end before the section does (objcopy stops at the last
  // byte of content): the rest reads as zeros.
  Bytes b = file;
  b.resize(std::max<uint64_t>(b.size(), uint64_t(last.raw_pos) + last.raw_size), 0);
  uint64_t image_end = uint64_t(last.rva) + std::max(last.virtual_size, last.raw_size);
  uint64_t begin = last.raw_pos;
  uint64_t end = std::min<uint64_t>(b.size(), uint64_t(last.raw_pos) + last.raw_size);
  uint64_t nz = end;
  while (nz > begin && b[nz - 1] == 0)
    --nz;
  auto rva = [&](uint64_t pos) { return last.rva + (pos - last.raw_pos); };
  for (uint64_t r = align_up(nz, 8); r <= nz + 16 && r <= end; r += 8)
    {
      uint64_t s = r;
      while (s >= begin + 24 && rva(s - 24) >= floor_rva && is_relocation(&b[s - 24], image_end))
        s -= 24;
      if (s != r)
        return rva(s);
    }
  return rva(end);
}

struct Strings
{
  uint64_t cmdline, name, md5_comp, md5_data;
};

} // namespace

std::vector<Module_input> load_modules(Manifest const &manifest)
{
  if (manifest.modules.empty())
    throw Tool_error("no modules given");
  if (manifest.modules.size() > MAX_MODULES)
    throw Tool_error(std::to_string(manifest.modules.size())
                     + " modules given; the loader packs at most " + std::to_string(MAX_MODULES));
  std::vector<Module_input> out;
  out.reserve(manifest.modules.size());
  for (auto const &entry : manifest.modules)
    {
      try
        {
          out.push_back(Module_input{ entry, open_input(entry.file) });
        }
      catch (Tool_error const &e)
        {
          throw Tool_error(entry.origin + ": " + e.what());
        }
      uint64_t size = out.back().file.size();
      if (size == 0)
        throw Tool_error(entry.origin + ": " + entry.file
                         + ": module file is empty (the loader refuses empty modules)");
      if (size > 0xffffffffu)
        throw Tool_error(entry.origin + ": " + entry.file + ": module larger than 4 GiB");
    }
  return out;
}

std::string format_utc(int64_t when)
{
  time_t t = time_t(when);
  struct tm tm;
  if (!gmtime_r(&t, &tm))
    throw Tool_error("time " + std::to_string(when) + " out of range");
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Attributes image_attributes(int64_t when, std::string const &host, std::string const &user,
                            std::string const &name)
{
  std::string date = format_utc(when);
  return {
    { "q7i:PT", "rpi" },
    { "q7i:creation-date", date },
    { "q7i:creation-host", host },
    { "q7i:creation-name", name },
    { "q7i:creation-user", user },
    { "q7i:loadaddr", "" },
    { "q7i:modification-date", date },
    { "q7i:modification-host", host },
    { "q7i:modification-name", name },
    { "q7i:modification-user", user },
    { "q7i:rambase", "0x0" },
    { "q7i:uefi", "y" },
  };
}

uint64_t find_image_info(Bytes const &image, Pe_image const &pe, std::string const &what)
{
  // The loader as linked: exactly one block, with no modules yet to carry
  // another copy of the magic.
  std::vector<uint64_t> const found = image_info_blocks(image, pe, what);
  if (found.size() > 1)
    throw Tool_error(what + ": more than one Image_info block");
  return found[0];
}

namespace {

// MD5 runs at a few hundred MiB/s per core; beyond this many threads the
// copying is what is left to wait for.
constexpr unsigned MAX_THREADS = 8;

// A module's data and the zeros after it, at their file positions.
struct Placed_module
{
  Module_input *in;
  uint64_t pos, size, gap_end;
  std::string digest;
  uint64_t word_sum = 0; // for the PE checksum, if one is kept
};

// What tells a file that changed while the tool read it: it is read twice
// (digest, copy), so both must have seen the same file.
struct File_state
{
  uint64_t size;
  timespec mtime, ctime;
  bool operator==(File_state const &o) const
  {
    return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec
           && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

File_state state_of(int fd)
{
  struct stat st = {};
  ::fstat(fd, &st);
  return File_state{ uint64_t(st.st_size), st.st_mtim, st.st_ctim };
}

// Streams every module: up to MAX_THREADS threads digest the modules from
// their files, the largest first so that one large module does not
// end the run alone, while this thread alone has the system copy them into
// the output in the same order (one writer: writers of one file queue on
// its lock). Throws the first failure.
void stream_modules(std::vector<Placed_module> &mods, Output_file &out, bool sum_words)
{
  std::vector<size_t> order(mods.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return mods[a].size > mods[b].size; });
  auto changed = [&](Placed_module const &m) {
    return Tool_error(m.in->entry.origin + ": " + m.in->file.path()
                      + ": size changed while being read (" + std::to_string(m.size)
                      + " bytes when opened)");
  };
  // A compressed module's stored bytes are its compressed form, in memory
  // since it was compressed; the others are read from their files.
  std::vector<File_state> before;
  std::vector<std::unique_ptr<Mapped_input>> maps;
  for (auto &m : mods)
    {
      before.push_back(state_of(m.in->file.fd()));
      maps.push_back(m.in->compressed ? nullptr
                                      : std::make_unique<Mapped_input>(m.in->file.fd(), m.size,
                                                                       m.in->file.path()));
    }

  std::atomic<size_t> next{ 0 };
  std::atomic<bool> failed{ false };
  std::mutex error_lock;
  std::string error;
  auto fail = [&](std::exception const &e) {
    std::lock_guard<std::mutex> g(error_lock);
    if (!failed.exchange(true))
      error = e.what();
  };
  auto digest = [&] {
    try
      {
        for (size_t k; !failed && (k = next++) < order.size();)
          {
            Placed_module &m = mods[order[k]];
            if (m.in->compressed)
              {
                Bytes const &packed = m.in->packed;
                Md5 md5;
                md5.update(packed.data(), packed.size());
                m.digest = md5.hex();
                if (sum_words)
                  m.word_sum = pe_word_sum(packed.data(), packed.size(), m.pos);
                continue;
              }
            Module_digest d;
            if (!digest_file(m.in->file.fd(), m.size, sum_words, m.pos, m.in->file.path(), d))
              throw changed(m);
            m.digest = d.md5;
            m.word_sum = d.word_sum;
          }
      }
    catch (std::exception const &e)
      {
        fail(e);
      }
  };
  unsigned threads = std::min<unsigned>(
      { std::max(1u, std::thread::hardware_concurrency()), MAX_THREADS, unsigned(mods.size()) });
  std::vector<std::thread> helpers;
  for (unsigned t = 0; t < threads; ++t)
    try
      {
        helpers.emplace_back(digest);
      }
    catch (std::system_error const &)
      {
        break; // fewer threads do the same work
      }
  if (helpers.empty())
    digest();

  static uint8_t const zeros[1 << 16] = {};
  Writeback writeback(out.fd());
  try
    {
      for (size_t k = 0; !failed && k < order.size(); ++k)
        {
          Placed_module &m = mods[order[k]];
          Input_file &file = m.in->file;
          if (m.in->compressed)
            check(out.write_at(m.pos, m.in->packed.data(), m.in->packed.size()));
          else if (copy_module(file.fd(), *maps[order[k]], out.fd(), m.pos, m.size, file.path(),
                               out.temp_path(), writeback)
                   != m.size)
            throw changed(m);
          for (uint64_t p = m.pos + m.size; p < m.gap_end;)
            {
              size_t n = size_t(std::min<uint64_t>(sizeof zeros, m.gap_end - p));
              check(out.write_at(p, zeros, n));
              p += n;
            }
        }
    }
  catch (std::exception const &e)
    {
      fail(e);
    }
  for (auto &t : helpers)
    t.join();
  if (failed)
    throw Tool_error(error);
  for (size_t i = 0; i < mods.size(); ++i)
    if ((!mods[i].in->compressed && before[i].size != mods[i].size)
        || !(state_of(mods[i].in->file.fd()) == before[i]))
      throw changed(mods[i]);
}

} // namespace

namespace {

// The loader must be as linked (Image_info not yet filled in), the module
// count within bounds; the modules to compress are compressed here, which
// the loader must be able to unpack.
void check_loader_and_compress(Build_input &in, uint64_t info)
{
  Bytes const &loader = in.loader;
  if (get_le32(&loader[info + INFO_FILLED]) || get_le64(&loader[info + INFO_OWN_END])
      || get_le64(&loader[info + INFO_MOD_AREA]) || get_le64(&loader[info + INFO_HEADER_POS]))
    throw Tool_error(in.loader_what
                     + ": Image_info already filled in: this is a boot image, not the loader as "
                       "linked");
  if (in.modules.empty() || in.modules.size() > MAX_MODULES)
    throw Tool_error("the number of modules must be between 1 and " + std::to_string(MAX_MODULES));
  for (auto &m : in.modules)
    {
      if (!m.entry.compress_level)
        continue;
      if (!(get_le32(&loader[info + INFO_VALUE20]) & INFO_LOADER_UNPACKS_ZSTD))
        throw Tool_error(m.entry.origin + ": " + in.loader_what
                         + " does not unpack compressed modules (its Image_info has no bit "
                         + hex(INFO_LOADER_UNPACKS_ZSTD) + " at 0x20): store " + m.entry.name
                         + " as is or use a newer loader");
      Compressed_module c = compress_module(m.file, m.entry.compress_level, m.entry.origin);
      if (c.data.size() > 0xffffffffu)
        throw Tool_error(m.entry.origin + ": " + m.entry.file + ": compressed larger than 4 GiB");
      m.packed = std::move(c.data);
      m.data_md5 = std::move(c.data_md5);
      m.compressed = true;
    }
}

// Image positions of the module area (the first page behind the last
// section's current end) and of the loader's own end, which must lie between
// Image_info and the area.
struct Area_place
{
  uint64_t area, own_end;
};

Area_place place_area(Build_input const &in, Pe_image const &pe, uint64_t info)
{
  Bytes const &loader = in.loader;
  Pe_section const &last = pe.last_section();
  if (loader.size() < last.raw_pos)
    throw Tool_error(in.loader_what + ": file ends before its last section");
  // Image positions of the last section's current end and of Image_info.
  uint64_t end_rva
      = std::max({ uint64_t(last.rva) + last.virtual_size, uint64_t(last.rva) + last.raw_size,
                   uint64_t(last.rva) + (loader.size() - last.raw_pos) });
  int64_t const info_at = pe.image_pos(info, INFO_SIZE);
  if (info_at < 0)
    throw Tool_error(in.loader_what + ": Image_info outside the image's sections");
  uint64_t const info_rva = uint64_t(info_at);

  uint64_t area = align_up(end_rva, PAGE);
  uint64_t own_end
      = in.has_own_end ? in.own_end : own_end_from_image(loader, pe, info_rva + INFO_SIZE);
  if (own_end < info_rva + INFO_SIZE || own_end > area)
    throw Tool_error(in.own_end_what + ": " + OWN_END_SYMBOL + " " + hex(own_end)
                     + " lies outside the loader image " + in.loader_what
                     + " (does the ELF file belong to it?)");
  return Area_place{ area, own_end };
}

// The module area up to the first module's data, assembled at image
// positions from `area` on: the image's attribute block, the header, the
// records, the strings, the modules' attribute blocks. The data digests are
// zeros until the data has been streamed.
struct Module_area
{
  Bytes bytes;
  uint64_t header;
  std::vector<Strings> strings;
  std::vector<uint64_t> data_pos; // each module's data, page aligned
  uint64_t data_end;              // the end of the last module's data
};

Module_area lay_out_area(Build_input const &in, uint64_t area)
{
  Module_area a;
  Bytes &out_area = a.bytes;
  auto put = [&](Bytes const &b) { out_area.insert(out_area.end(), b.begin(), b.end()); };
  auto put_str = [&](std::string const &s) {
    uint64_t pos = area + out_area.size();
    out_area.insert(out_area.end(), s.begin(), s.end());
    out_area.push_back(0);
    return pos;
  };
  auto pad_to
      = [&](uint64_t align) { out_area.resize(align_up(area + out_area.size(), align) - area); };

  put(encode_attribute_block(in.image_attrs));
  pad_to(8);
  uint64_t header = area + out_area.size();
  uint64_t records = header + HEADER_SIZE;
  unsigned n = unsigned(in.modules.size());
  out_area.resize(records + uint64_t(RECORD_SIZE) * n - area);

  uint64_t loader_cmdline = put_str(in.loader_cmdline);
  std::vector<Strings> &strings = a.strings;
  for (auto const &m : in.modules)
    {
      Strings s;
      s.name = put_str(m.entry.name);
      s.cmdline = put_str(m.entry.cmdline);
      s.md5_comp = put_str(m.compressed ? std::string(32, '0') : std::string(MD5_EMPTY));
      s.md5_data = put_str(std::string(32, '0'));
      strings.push_back(s);
    }
  std::vector<uint64_t> attr_blocks;
  for (auto const &m : in.modules)
    {
      attr_blocks.push_back(m.entry.attrs.empty() ? 0 : area + out_area.size());
      if (!m.entry.attrs.empty())
        put(encode_attribute_block(m.entry.attrs));
    }
  pad_to(PAGE);
  std::vector<uint64_t> &data_pos = a.data_pos;
  uint64_t data_end = area + out_area.size();
  for (auto const &m : in.modules)
    {
      data_pos.push_back(align_up(data_end, PAGE));
      data_end = data_pos.back() + m.stored_size();
    }

  // Header and records.
  uint8_t *h = &out_area[header - area];
  std::memcpy(h, HEADER_MAGIC, 32);
  put_le32(h + HDR_COUNT, n);
  put_le32(h + HDR_ZERO, 0);
  put_le64(h + HDR_CMDLINE, loader_cmdline - header);
  put_le64(h + HDR_RECORDS, records - header);
  for (unsigned i = 0; i < n; ++i)
    {
      uint64_t rec = records + uint64_t(RECORD_SIZE) * i;
      uint8_t *r = &out_area[rec - area];
      uint32_t size = uint32_t(in.modules[i].stored_size());
      std::memcpy(r, RECORD_MAGIC, 32);
      put_le64(r + REC_FLAGS, in.modules[i].entry.kind & KIND_MASK);
      put_le64(r + REC_DATA, data_pos[i] - rec);
      put_le32(r + REC_SIZE, size);
      put_le32(r + REC_UNCOMP_SIZE, uint32_t(in.modules[i].file.size()));
      put_le64(r + REC_NAME, strings[i].name - rec);
      put_le64(r + REC_CMDLINE, strings[i].cmdline - rec);
      put_le64(r + REC_MD5_COMPRESSED, strings[i].md5_comp - rec);
      put_le64(r + REC_MD5_DATA, strings[i].md5_data - rec);
      put_le64(r + REC_ATTRS, attr_blocks[i] ? attr_blocks[i] - rec : 0);
    }
  a.header = header;
  a.data_end = data_end;
  return a;
}

// Fills in Image_info of the image's head and grows the last section (and
// the image) over the module area; a raw image has no headers to grow.
// True when the PE header carries a checksum to recompute.
bool fill_image_info_and_headers(Bytes &head, Pe_image const &pe, uint64_t info,
                                 Area_place const &place, Module_area const &a,
                                 uint64_t virtual_size, uint64_t raw_size, uint64_t image_size)
{
  Pe_section const &last = pe.last_section();
  uint8_t *ii = &head[info];
  put_le32(ii + INFO_FILLED, 1);
  put_le64(ii + INFO_BASE, 0);
  put_le64(ii + INFO_OWN_END, place.own_end);
  put_le64(ii + INFO_MOD_AREA, place.area);
  // The plain image has no header that tells the loader where the file
  // ends, so it records the end of the module area here.
  put_le64(ii + INFO_IMAGE_END, pe.raw() ? a.data_end : 0);
  put_le64(ii + INFO_HEADER_POS, a.header);
  put_le64(ii + INFO_ATTR_POS, place.area);
  if (pe.raw())
    return false;
  put_le32(&head[last.header_pos + 8], uint32_t(virtual_size));
  put_le32(&head[last.header_pos + 16], uint32_t(raw_size));
  put_le32(&head[pe.size_of_image_pos()], uint32_t(image_size));
  if (last.characteristics & SCN_CNT_INITIALIZED_DATA)
    {
      uint64_t init = get_le32(&head[pe.size_of_init_data_pos()]) + raw_size - last.raw_size;
      put_le32(&head[pe.size_of_init_data_pos()], uint32_t(init));
    }
  return get_le32(&head[pe.checksum_pos()]) != 0;
}

} // namespace

void write_image(Build_input &in, std::string const &out_path)
{
  Bytes const &loader = in.loader;
  Pe_image pe(loader, in.loader_what);
  uint64_t info = find_image_info(loader, pe, in.loader_what);
  check_loader_and_compress(in, info);
  Area_place const place = place_area(in, pe, info);
  uint64_t const area = place.area;
  Module_area a = lay_out_area(in, area);
  unsigned n = unsigned(in.modules.size());

  // The image: the loader, zeros up to the module area, the area, padding
  // to the file alignment. Its head is everything before the first
  // module's data.
  Pe_section const &last = pe.last_section();
  uint64_t area_pos = last.raw_pos + (area - last.rva);
  auto file_pos = [&](uint64_t image_pos) { return area_pos + (image_pos - area); };
  uint64_t raw_size = align_up(file_pos(a.data_end) - last.raw_pos, pe.file_alignment());
  uint64_t file_size = last.raw_pos + raw_size;
  uint64_t virtual_size = std::max<uint64_t>(raw_size, last.virtual_size);
  uint64_t image_size
      = std::max<uint64_t>(align_up(last.rva + virtual_size, pe.section_alignment()),
                           get_le32(&loader[pe.size_of_image_pos()]));
  if (image_size > 0xffffffffu)
    throw Tool_error("the boot image would exceed 4 GiB");
  Bytes head;
  head.reserve(area_pos + a.bytes.size());
  head = loader;
  head.resize(area_pos, 0);
  head.insert(head.end(), a.bytes.begin(), a.bytes.end());
  Bytes().swap(a.bytes);
  bool const checksum
      = fill_image_info_and_headers(head, pe, info, place, a, virtual_size, raw_size, image_size);

  std::vector<Placed_module> placed;
  for (unsigned i = 0; i < n; ++i)
    placed.push_back(Placed_module{ &in.modules[i], file_pos(a.data_pos[i]),
                                    in.modules[i].stored_size(),
                                    i + 1 < n ? file_pos(a.data_pos[i + 1]) : file_size, "", 0 });
  Output_file out;
  check(out.open(out_path));
  stream_modules(placed, out, checksum);

  // A compressed module's stored bytes are its compressed form.
  for (unsigned i = 0; i < n; ++i)
    {
      Module_input const &m = in.modules[i];
      std::memcpy(&head[file_pos(a.strings[i].md5_data)],
                  (m.compressed ? m.data_md5 : placed[i].digest).data(), 32);
      if (m.compressed)
        std::memcpy(&head[file_pos(a.strings[i].md5_comp)], placed[i].digest.data(), 32);
    }
  if (checksum)
    {
      // Counted as zero where it lies on a word.
      uint64_t pos = pe.checksum_pos();
      if (pos % 2 == 0)
        put_le32(&head[pos], 0);
      uint64_t sum = pe_word_sum(head.data(), head.size(), 0);
      for (auto const &m : placed)
        sum += m.word_sum;
      put_le32(&head[pos], pe_checksum_of_sum(sum, file_size));
    }
  check(out.write_at(0, head.data(), head.size()));
  if (in.check_written)
    in.check_written(out.temp_path());
  check(out.commit());
}

} // namespace Image_tool
