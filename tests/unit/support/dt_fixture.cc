/*
 * Loads device tree files as raw bytes; read_dtb only builds the fixture's path and leaves the
 * reading to read_file.
 */
#include "dt_fixture.h"

#include <fstream>
#include <iterator>

namespace Ks {

std::vector<uint8_t> read_file(std::string const &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> read_dtb(char const *name)
{
  return read_file(std::string(KS_DTB_DIR) + "/" + name + ".dtb");
}

} // namespace Ks
