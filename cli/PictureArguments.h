// pack's picture options as the options that picture reading takes.
#pragma once

#include "cli/Arguments.h"
#include "image/PictureOptions.h"

namespace morvane::cli {

// --size, --fit, --scaler, --background, --dither, --fps, --start and --duration of `arguments`, the defaults for
// those not given. Throws TUsageError for a value an option does not take.
picture::TPictureOptions PictureOptionsOf(const TArguments& arguments);

} // namespace morvane::cli
