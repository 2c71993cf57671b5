// How far a long operation has come, told to whoever waits for it, who may stop it.
#pragma once

#include <functional>

namespace morvane::document {

// Told that `done` of `total` steps are done; returns false to stop the operation.
using TProgress = std::function<bool(long long done, long long total)>;

// Thrown when a TProgress stopped an operation. Not an error, so it carries no message; what
// the operation promises for a failure holds for it as well (the document as it was, no file
// half written, "Save all" keeping the files written before).
class TCancelled {};

// Tells `progress`, when there is one; throws TCancelled when it says stop.
inline void Report(const TProgress& progress, long long done, long long total) {
    if (progress && !progress(done, total)) {
        throw TCancelled();
    }
}

} // namespace morvane::document
