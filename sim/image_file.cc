/*
 * Gives the image's bytes either as a private mapping of a regular file or as a copy read from a
 * pipe, and unmaps the former on destruction. The object must outlive the views that bytes() hands
 * out.
 */
#include "image_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

Sim::Image_file::~Image_file()
{
  if (mapped_)
    munmap(const_cast<uint8_t *>(mapped_), size_);
}

Sim::Image_file::Result Sim::Image_file::open(char const *path, uint64_t max)
{
  switch (file_.open(path, Host_io::Input_file::No_dir_or_char).step)
    {
    case Host_io::Io_error::None:
      break;
    case Host_io::Io_error::Not_regular:
      return Not_regular;
    default:
      return Cannot_open;
    }
  struct stat st;
  if (fstat(file_.fd(), &st) != 0 || !S_ISREG(st.st_mode))
    {
      // Not to be mapped: its bytes are copied where they are placed.
      switch (Host_io::read_rest(file_, &held_, max).step)
        {
        case Host_io::Io_error::None:
          return Opened;
        case Host_io::Io_error::Too_large:
          return Too_large;
        default:
          return Cannot_read;
        }
    }
  if (uint64_t(st.st_size) > max)
    return Too_large;
  // mmap refuses a length of zero, so an empty file stays unmapped and bytes() falls back to the
  // empty held_ vector.
  if (st.st_size > 0)
    {
      void *const p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, file_.fd(), 0);
      if (p == MAP_FAILED)
        return Cannot_read;
      mapped_ = static_cast<uint8_t const *>(p);
      size_ = uint64_t(st.st_size);
    }
  return Opened;
}
