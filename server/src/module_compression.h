// Modules stored compressed in the boot image. A record whose
// compressed-form digest is not that of zero bytes holds one or more zstd
// frames; its decompressed size field gives the size of the data the kernel
// receives. The provider unpacks such a module to its packed place in one
// pass; until then the module's bytes are its compressed form. Unpacking
// rewrites the record to describe the data as it then lies, stored as is:
// its size becomes the decompressed size, its compressed-form digest
// reference 0.
#pragma once

#include "types.h"

// Whether record r holds a compressed module.
bool record_compressed(uint64_t record);

// The size module i takes when packed (its decompressed size if it is
// compressed).
uint32_t module_packed_size(uint32_t index);

// Unpacks module i (compressed) from its place in the image to the loader
// address to, and rewrites its record. A stream that is
// damaged, or that holds another number of bytes than its record's
// decompressed size, stops the boot with a message naming the module.
void unpack_module(uint32_t index, char const *name, uint64_t from, uint64_t to);
