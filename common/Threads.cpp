// Work split into parts, one thread per part.
#include "common/Threads.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace morvane {
namespace {

// Below about half a millisecond of decoding per thread, starting it costs more than it saves.
constexpr std::size_t kPixelsPerPart = 1'000'000;
// More threads than this add little: the work becomes bound by memory bandwidth.
constexpr std::size_t kMaxParts = 16;

} // namespace

std::size_t PartsFor(std::size_t count, std::size_t work, std::size_t workPerPart,
                     std::size_t maxParts) {
    return std::max<std::size_t>(1, std::min({maxParts, count, work / workPerPart}));
}

std::size_t PartsFor(std::size_t count, std::size_t pixels) {
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    return PartsFor(count, pixels, kPixelsPerPart, std::min(cores, kMaxParts));
}

void ForEachPart(std::size_t count, std::size_t parts,
                 const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
    if (parts <= 1) {
        body(0, 0, count);
        return;
    }
    std::vector<std::exception_ptr> errors(parts);
    const auto run = [&](std::size_t part) {
        try {
            body(part, count * part / parts, count * (part + 1) / parts);
        } catch (...) {
            errors[part] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    std::size_t started = 1;
    try {
        for (; started < parts; ++started) {
            threads.emplace_back(run, started);
        }
    } catch (const std::system_error&) {
        // No more threads to be had: the calling thread does the remaining parts itself.
    }
    run(0);
    for (std::size_t part = started; part < parts; ++part) {
        run(part);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

} // namespace morvane
