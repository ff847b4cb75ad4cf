// The value the loader's measured-boot PCR holds once the loader has
// measured a boot image: the loader's own events (measured_events.h)
// replayed over the image's bytes, each digest extended into a PCR that
// starts at zero, as a TPM does.
#pragma once

#include <string>
#include <vector>

#include "file_io.h"
#include "image_reader.h"

namespace Image_tool {

// The banks a prediction is made for, as TPM banks are named.
std::vector<std::string> const &pcr_banks();

// The PCR's value in bank (one of pcr_banks()) as lower-case hex; throws
// Tool_error for an unknown bank.
std::string predicted_pcr(Image_view const &v, Bytes const &image, std::string const &bank);

// The events in order: "description (N bytes)" lines, for people.
std::vector<std::string> measured_event_lines(Image_view const &v, Bytes const &image);

} // namespace Image_tool
