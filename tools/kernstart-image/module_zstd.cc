/*
 * Compresses a module from its input file and unpacks a stored one, both as streams through fixed
 * buffers, with an MD5 of the uncompressed data taken along the way. Compression reports failure
 * by throwing, while unpacking returns the reason in the result, so that a caller can go on after
 * a damaged module. Only the compressed output is gathered in memory; unpacked data leaves through
 * the sink.
 */
#include "module_zstd.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>
#include <zstd.h>

#include "md5.h"
#include "tool_error.h"

namespace Image_tool {

int zstd_level(std::string const &value)
{
  if (value == "zstd")
    return ZSTD_DEFAULT_LEVEL;
  // A value without the "zstd:" prefix leaves digits empty and so ends in the throw below, as
  // "zstd:" alone does.
  std::string const digits = value.compare(0, 5, "zstd:") == 0 ? value.substr(5) : "";
  // Two digits at most keep std::stoi in range: "zstd:07" gives 7, "zstd:007" is refused.
  if (!digits.empty() && digits.size() <= 2
      && digits.find_first_not_of("0123456789") == std::string::npos)
    {
      int const level = std::stoi(digits);
      if (level >= 1 && level <= ZSTD_MAX_LEVEL)
        return level;
    }
  throw Tool_error("compress=" + value + ": expected zstd or zstd:N with N from 1 to "
                   + std::to_string(ZSTD_MAX_LEVEL));
}

Compressed_module compress_module(Input_file &file, int level, std::string const &what)
{
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx *)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  auto check = [&](size_t r) {
    if (ZSTD_isError(r))
      throw Tool_error(what + ": zstd: " + ZSTD_getErrorName(r));
    return r;
  };
  if (!cctx)
    throw Tool_error(what + ": zstd: cannot create a compression context");
  uint64_t const size = file.size();
  // hardware_concurrency may return 0 when it cannot tell. The lower bound of 1 matters because 0
  // workers would select zstd's single-threaded mode, whose frames can differ.
  unsigned const workers = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level));
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1));
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1));
  // With one worker or more the frames are the same whatever their number.
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, int(workers)));
  // The pledged size is what the frame header records, and zstd fails the end of the frame if
  // another number of bytes was fed.
  check(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), size));

  Compressed_module out;
  // The output grows as it comes, a piece at a time.
  std::vector<uint8_t> piece(ZSTD_CStreamOutSize());
  // Makes one compression call and appends what it produced. The result is zstd's count of bytes
  // still to flush, which only the end of the frame uses.
  auto step = [&](ZSTD_inBuffer &ib, ZSTD_EndDirective how) {
    ZSTD_outBuffer ob{ piece.data(), piece.size(), 0 };
    size_t const left = check(ZSTD_compressStream2(cctx.get(), &ob, &ib, how));
    out.data.insert(out.data.end(), piece.begin(), piece.begin() + int64_t(ob.pos));
    return left;
  };
  std::vector<uint8_t> buf(size_t(1) << 20);
  Md5 md5;
  auto changed = [&] {
    return Tool_error(what + ": " + file.path() + ": size changed while being read ("
                      + std::to_string(size) + " bytes when opened)");
  };
  for (uint64_t done = 0; done < size;)
    {
      size_t const got
          = read_some(file, buf.data(), size_t(std::min<uint64_t>(buf.size(), size - done)));
      if (got == 0)
        throw changed();
      md5.update(buf.data(), got);
      done += got;
      ZSTD_inBuffer ib{ buf.data(), got, 0 };
      // A call can stop before taking all input when the output piece is full. The buffer is
      // reused for the next read, so it must be drained first.
      while (ib.pos < ib.size)
        step(ib, ZSTD_e_continue);
    }
  // The loop above stops at the size found on opening; one more byte read here shows that the file
  // has grown since.
  uint8_t more;
  if (read_some(file, &more, 1))
    throw changed();
  ZSTD_inBuffer ib{ nullptr, 0, 0 };
  // One call may not hold the rest of the frame, so the end is asked for until nothing is left to
  // flush. An empty file skips the read loop and still gets a complete frame here.
  while (step(ib, ZSTD_e_end) != 0)
    ;
  out.data_md5 = md5.hex();
  return out;
}

Unpacked_module unpack_module(uint8_t const *data, uint64_t size, uint64_t limit,
                              std::function<void(uint8_t const *, size_t)> const &sink)
{
  Unpacked_module out;
  // The declared size is checked before any decompression. A frame that declares none passes here
  // and is held to the limit by the running total in the loop.
  unsigned long long const declared = ZSTD_getFrameContentSize(data, size_t(size));
  if (declared == ZSTD_CONTENTSIZE_ERROR)
    {
      out.error = "not a zstd frame";
      return out;
    }
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > limit)
    {
      out.error = "the stream holds " + std::to_string(declared) + " bytes, more than the "
                  + std::to_string(limit) + " its record says";
      return out;
    }
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx *)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx)
    {
      out.error = "zstd: cannot create a decompression context";
      return out;
    }
  // The loader unpacks a module in one call into its final place, which
  // needs no window buffer and so takes frames of any window size; the
  // stream here must take them too (by default it refuses windows above
  // 128 MiB), or the tool would call damaged what the loader boots.
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax,
                         ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound);
  std::vector<uint8_t> piece(ZSTD_DStreamOutSize());
  Md5 md5;
  ZSTD_inBuffer ib{ data, size_t(size), 0 };
  size_t left = 1;
  // left is 0 only once a frame is fully decoded and flushed. Going on while input remains reads
  // frames that follow one another as one stream.
  while (ib.pos < ib.size || left != 0)
    {
      ZSTD_outBuffer ob{ piece.data(), piece.size(), 0 };
      size_t const before = ib.pos;
      left = ZSTD_decompressStream(dctx.get(), &ob, &ib);
      if (ZSTD_isError(left))
        {
          out.error = std::string("damaged (zstd: ") + ZSTD_getErrorName(left) + ")";
          return out;
        }
      // The total is checked before the piece is hashed or passed on, so sink gets at most limit
      // bytes. It may already have received earlier pieces when a later one turns out damaged.
      out.size += ob.pos;
      if (out.size > limit)
        {
          out.error = "the stream holds more than the " + std::to_string(limit)
                      + " bytes its record says";
          return out;
        }
      md5.update(piece.data(), ob.pos);
      if (sink && ob.pos)
        sink(piece.data(), ob.pos);
      if (ob.pos == 0 && ib.pos == before)
        {
          // No progress: the stream ends inside a frame.
          out.error = "damaged (zstd: the stream ends inside a frame)";
          return out;
        }
    }
  out.md5 = md5.hex();
  return out;
}

} // namespace Image_tool
