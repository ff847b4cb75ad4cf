/*
 * Reads a file in blocks of 64 KiB onto the end of the caller's vector; bytes already appended
 * stay there on Cannot_read and Too_large.
 */
#include "host_file.h"

#include <stdio.h>
#include <sys/stat.h>

Host_file::Result Host_file::read(char const *path, std::vector<uint8_t> *data, uint64_t max,
                                  bool regular_only)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return Cannot_open;
  struct stat st;
  if (regular_only && fstat(fileno(f), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode)))
    {
      fclose(f);
      return Not_regular;
    }
  // The limit counts from here, so earlier contents of the vector don't use it up.
  uint64_t const start = data->size();
  uint8_t buf[65536];
  // At exactly max bytes it reads once more: only a further byte makes the file too large.
  for (size_t n; data->size() - start <= max && (n = fread(buf, 1, sizeof buf, f)) > 0;)
    data->insert(data->end(), buf, buf + n);
  bool const error = ferror(f);
  fclose(f);
  if (error)
    return Cannot_read;
  return data->size() - start > max ? Too_large : Read;
}
