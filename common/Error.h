// The one exception type of Morvane: a failure carrying the exact text the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace morvane {

// Thrown where a failure is found; caught only by the window's error box and by the CLI's main.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace morvane
