#include "host/temp_name.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host/path_name.h"

namespace Host_io {

namespace {

char const PART[] = ".part-";
constexpr size_t UNIQUE = 6; // mkstemp's XXXXXX

// The inode of the process ID name space, as /proc names it
// ("pid:[4026531836]"); 0 when it cannot be read, which makes no temporary
// file anybody's to remove.
uint64_t pid_name_space()
{
  static uint64_t const ns = [] {
    char link[64];
    ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (n <= 0)
      return uint64_t(0);
    link[n] = '\0';
    char const *digits = link;
    while (*digits && (*digits < '0' || *digits > '9'))
      ++digits;
    return uint64_t(strtoull(digits, nullptr, 10));
  }();
  return ns;
}

// Reads the decimal number at name[*at], up to the dash after it.
bool number_then_dash(std::string const &name, size_t *at, uint64_t *value)
{
  size_t i = *at;
  uint64_t v = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - *at < 20)
    v = v * 10 + uint64_t(name[i++] - '0');
  if (i == *at || i >= name.size() || name[i] != '-')
    return false;
  *at = i + 1;
  *value = v;
  return true;
}

} // namespace

std::string temp_template(std::string const &target)
{
  return dir_name(target) + "/." + base_name(target) + PART + std::to_string(pid_name_space()) + "-"
         + std::to_string(long(getpid())) + "-XXXXXX";
}

bool parse_temp_name(std::string const &name, std::string const &base, Temp_maker *maker)
{
  std::string const prefix = "." + base + PART;
  if (name.compare(0, prefix.size(), prefix) != 0)
    return false;
  size_t at = prefix.size();
  uint64_t ns, pid;
  if (!number_then_dash(name, &at, &ns) || !number_then_dash(name, &at, &pid)
      || name.size() - at != UNIQUE || pid == 0 || pid > 0x7fffffff)
    return false;
  maker->name_space = ns;
  maker->pid = long(pid);
  return true;
}

void remove_stale_temporaries(std::string const &target)
{
  uint64_t const ns = pid_name_space();
  if (!ns)
    return;
  std::string const dir = dir_name(target), base = base_name(target);
  DIR *d = opendir(dir.c_str());
  if (!d)
    return;
  time_t const now = time(nullptr);
  while (dirent *e = readdir(d))
    {
      Temp_maker m;
      if (!parse_temp_name(e->d_name, base, &m) || m.name_space != ns || m.pid == long(getpid()))
        continue;
      // kill(pid, 0) fails with ESRCH only when no such process exists.
      if (kill(pid_t(m.pid), 0) == 0 || errno != ESRCH)
        continue;
      std::string const path = dir + "/" + e->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()
          && st.st_mtime <= now)
        unlink(path.c_str());
    }
  closedir(d);
}

} // namespace Host_io
