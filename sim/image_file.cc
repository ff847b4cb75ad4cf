#include "image_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

Sim::Image_file::~Image_file()
{
  if (data_)
    munmap(const_cast<uint8_t *>(data_), size_);
  if (fd_ >= 0)
    close(fd_);
}

Sim::Image_file::Result Sim::Image_file::open(char const *path, uint64_t max)
{
  int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Cannot_open;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
      close(fd);
      return Not_regular;
    }
  if (uint64_t(st.st_size) > max)
    {
      close(fd);
      return Too_large;
    }
  void *p = nullptr;
  if (st.st_size > 0)
    {
      p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED)
        {
          close(fd);
          return Cannot_read;
        }
    }
  fd_ = fd;
  data_ = static_cast<uint8_t const *>(p);
  size_ = uint64_t(st.st_size);
  return Opened;
}
