// The picture options of pack: size, fit, scaler, background, dither and fps.
#pragma once

#include "picture/PictureOptions.h"

#include <ostream>
#include <string_view>

namespace morvane::cli {

// Whether `name` ("--size", ...) is a picture option; each takes the next argument as its value.
bool IsPictureOption(std::string_view name);

// Sets the option `name` of `options` from `value`. Throws TUsageError, naming `command`, for a
// value the option does not take.
void SetPictureOption(std::string_view command, std::string_view name, std::string_view value,
                      picture::TPictureOptions& options);

// One help line per picture option, in the layout of WriteHelp.
void WritePictureOptionsHelp(std::ostream& out);

} // namespace morvane::cli
