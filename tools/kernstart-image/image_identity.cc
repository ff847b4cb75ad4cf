/*
 * Collects time, host, user and name for image_attributes; build_time also decides, through its
 * flag, whether the machine is asked for the last three, and manifest entries are applied last so
 * that they win either way.
 */
#include "image_identity.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

#include "file_io.h"
#include "image_builder.h"
#include "tool_error.h"

namespace Image_tool {

namespace {

// The build time, and whether it came from SOURCE_DATE_EPOCH.
int64_t build_time(bool &fixed)
{
  char const *sde = std::getenv("SOURCE_DATE_EPOCH");
  fixed = sde != nullptr;
  if (!sde)
    return int64_t(std::time(nullptr));
  // strtoll reports overflow through errno and leaves it alone on success, so an old value would
  // reject a good number.
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(sde, &end, 10);
  // Empty text needs its own test, since end then points at the NUL too; "12x" stops at the x.
  if (!*sde || *end || errno || v < 0)
    throw Tool_error(std::string("SOURCE_DATE_EPOCH is not a number of seconds: '") + sde + "'");
  return v;
}

std::string host_name()
{
  // Zeroed, with the last byte withheld below, so a truncated name still ends in a NUL.
  char buf[256] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0)
    return FIXED_IDENTITY;
  return buf;
}

std::string user_name()
{
  if (struct passwd *pw = getpwuid(geteuid()))
    return pw->pw_name;
  if (char const *u = std::getenv("USER"))
    return u;
  return FIXED_IDENTITY;
}

} // namespace

Attributes descriptive_attributes(Manifest const &manifest, std::string const &out)
{
  bool fixed = false;
  int64_t when = build_time(fixed);
  std::string host = fixed ? FIXED_IDENTITY : host_name();
  std::string user = fixed ? FIXED_IDENTITY : user_name();
  std::string name = fixed ? FIXED_IDENTITY : base_name(out);
  // Any key but "host" and "user" sets the name; of repeated keys the last counts.
  for (auto const &a : manifest.image_identity)
    (a.first == "host" ? host : a.first == "user" ? user : name) = a.second;
  return image_attributes(when, host, user, name);
}

} // namespace Image_tool
