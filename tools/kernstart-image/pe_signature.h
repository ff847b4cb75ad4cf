// The Secure Boot signatures of a PE image: the PKCS#7 signed data in the
// certificate table (data directory 4), and for each the certificate that
// signed it, as `inspect` shows them.
#pragma once

#include <string>
#include <vector>

#include "file_io.h"

namespace Image_tool {

struct Pe_signer
{
  std::string subject; // of the signing certificate, "CN=..., O=..."
  std::string issuer;
};

// One entry per signature of the image, in table order; none for an
// unsigned image or a raw binary. A table entry that does not parse gives
// an entry whose subject says so.
std::vector<Pe_signer> pe_signers(Bytes const &image);

} // namespace Image_tool
