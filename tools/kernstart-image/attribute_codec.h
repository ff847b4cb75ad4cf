// Attribute blocks: "ATTR", entries of (key, value) byte strings with
// length fields of 1, 2, 4 or 8 bytes, and a closing zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Image_tool {

using Attribute = std::pair<std::string, std::string>;
using Attributes = std::vector<Attribute>;

// Each length field takes the smallest of the four sizes that holds it.
std::vector<uint8_t> encode_attribute_block(Attributes const &attrs);

// Decodes the block at data[pos]; false if it does not start with "ATTR"
// or runs past size (then attrs holds what was read before).
bool decode_attribute_block(uint8_t const *data, uint64_t size, uint64_t pos, Attributes &attrs);

// Whether a "nodes" value has the form the loader understands: items
// separated by ":", each a decimal number N or a range A-B (either number
// may be missing), a separator at the very end allowed, empty means all.
bool nodes_value_valid(std::string const &value);

} // namespace Image_tool
