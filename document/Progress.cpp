// Work that cannot stop between steps of its own, run while its progress is told.
#include "document/Progress.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace morvane::document {

namespace {

// How often the waiting side is told while the work runs: often enough for a Cancel click to
// be taken at once, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kReportInterval(20);

} // namespace

std::vector<std::uint8_t> RunWhileReporting(const std::function<std::vector<std::uint8_t>()>& work,
                                            const TProgress& progress) {
    if (!progress) {
        return work();
    }
    std::vector<std::uint8_t> result;
    std::exception_ptr error;
    std::atomic<bool> finished = false;
    std::thread worker([&] {
        try {
            result = work();
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    });
    // A stop is taken at once, but the work reads what it was given until it ends: the thread is
    // always waited for.
    bool stopped = false;
    try {
        // Told at least once, so that a stop asked at the start is taken however quick the work.
        do {
            if (!stopped && !progress(0, 0)) {
                stopped = true;
            }
            if (!finished) {
                std::this_thread::sleep_for(kReportInterval);
            }
        } while (!finished);
    } catch (...) {
        worker.join();
        throw;
    }
    worker.join();
    if (error) {
        std::rethrow_exception(error);
    }
    if (stopped) {
        throw TCancelled();
    }
    return result;
}

} // namespace morvane::document
