// Work split into parts, one thread per part; and the threads kept for work a frame at a time.
#include "common/Threads.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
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

TWorkers::TWorkers(std::size_t threads) {
    FThreads.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i) {
            FThreads.emplace_back([this] { Serve(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads: the callers' Wait does the rest.
    }
}

TWorkers::~TWorkers() {
    {
        const std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FQueued.notify_all();
    for (std::thread& thread : FThreads) {
        thread.join();
    }
}

TWorkers& TWorkers::Shared() {
    // Never destroyed: a thread may still hand work over while statics are destroyed at exit.
    static TWorkers* const workers =
        new TWorkers(std::max(1U, std::thread::hardware_concurrency()) - 1);
    return *workers;
}

TWorkers::TTicket TWorkers::Start(std::function<void()> work) {
    TTicket job = std::make_shared<TJob>(std::move(work));
    {
        const std::lock_guard lock(FMutex);
        FQueue.push_back(job);
    }
    FQueued.notify_one();
    return job;
}

void TWorkers::Run(std::unique_lock<std::mutex>& lock, const TTicket& job) {
    job->FTaken = true;
    lock.unlock();
    try {
        job->FWork();
    } catch (...) {
        job->FError = std::current_exception();
    }
    // What the work holds goes with it, not with the last ticket.
    job->FWork = nullptr;
    lock.lock();
    job->FDone = true;
    FEnded.notify_all();
}

void TWorkers::Serve() {
    std::unique_lock lock(FMutex);
    for (;;) {
        FQueued.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty()) {
            return;
        }
        const TTicket job = std::move(FQueue.front());
        FQueue.pop_front();
        Run(lock, job);
    }
}

void TWorkers::Wait(const TTicket& ticket) {
    std::unique_lock lock(FMutex);
    if (!ticket->FTaken) {
        // Nobody has begun it: the caller runs it rather than wait for a thread. Work a thread
        // has begun ends without waiting for this one, so no wait goes round in a circle.
        FQueue.erase(std::find(FQueue.begin(), FQueue.end(), ticket));
        Run(lock, ticket);
    }
    FEnded.wait(lock, [&ticket] { return ticket->FDone; });
    lock.unlock();
    if (ticket->FError) {
        std::rethrow_exception(ticket->FError);
    }
}

void TWorkers::Finish(const TTicket& ticket) noexcept {
    if (!ticket) {
        return;
    }
    try {
        Wait(ticket);
    } catch (...) { // NOLINT(bugprone-empty-catch): nobody is left to hear of it
    }
}

} // namespace morvane
