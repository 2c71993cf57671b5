// Work split into parts on threads of their own, joined before the call returns.
#pragma once

#include <cstddef>
#include <functional>

namespace morvane {

// How many parts ForEachPart should split `count` items of `work` units in all into: one for each
// `workPerPart` units, at most `maxParts` and `count`, and at least 1.
std::size_t PartsFor(std::size_t count, std::size_t work, std::size_t workPerPart,
                     std::size_t maxParts);

// The same for work on the processor, `count` items holding `pixels` pixels in all: one part
// per core at most, and 1 when the work would not pay for starting threads.
std::size_t PartsFor(std::size_t count, std::size_t pixels);

// Runs body(part, first, last) for `parts` consecutive parts of [0, count) that together cover
// it, each part on a thread of its own (the calling thread takes part 0). Returns once every
// part is done; the first exception, in part order, is rethrown after all have ended.
void ForEachPart(std::size_t count, std::size_t parts,
                 const std::function<void(std::size_t, std::size_t, std::size_t)>& body);

} // namespace morvane
