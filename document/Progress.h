// How far a long operation has come, told to whoever waits for it, who may stop it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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

// Runs `work`, which has no steps to stop between, on a thread of its own while `progress` is
// told (0 of 0 steps) at once and then every few milliseconds on the calling thread. When `progress` says stop,
// the work still ends, and its result is dropped: TCancelled. The work's own exception passes.
std::vector<std::uint8_t> RunWhileReporting(const std::function<std::vector<std::uint8_t>()>& work,
                                            const TProgress& progress);

} // namespace morvane::document
