// Work split into parts on threads of their own, joined before the call returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

// Threads kept for work too fine to pay for starting a thread each time (a frame to decode or
// fit): work handed to them is queued, and a caller waiting for work that no thread has taken
// yet runs it itself, so work started from inside other work never waits for a busy thread.
class TWorkers {
public:
    class TJob;
    using TTicket = std::shared_ptr<TJob>;

    // `threads` threads of their own (0: the calling threads do all the work in Wait).
    explicit TWorkers(std::size_t threads);
    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;
    ~TWorkers();

    // One thread per core beside the calling thread, made on first use and kept to the end.
    static TWorkers& Shared();
    std::size_t Threads() const { return FThreads.size(); }

    // Queues `work`; Wait on the ticket returns once it has run.
    TTicket Start(std::function<void()> work);
    // Returns once the ticket's work has run, rethrowing what it threw.
    void Wait(const TTicket& ticket);
    // The same for a ticket that may be null, with what it threw dropped: for destructors,
    // whose work must end before what it uses goes.
    void Finish(const TTicket& ticket) noexcept;

private:
    void Serve();
    // Runs a job taken from the queue (the mutex not held), then marks it done.
    void Run(std::unique_lock<std::mutex>& lock, const TTicket& job);

    std::mutex FMutex;
    std::condition_variable FQueued; // work was queued, or the pool stops
    std::condition_variable FEnded;  // some job ended
    std::deque<TTicket> FQueue;
    bool FStopping = false;
    std::vector<std::thread> FThreads;
};

class TWorkers::TJob {
public:
    explicit TJob(std::function<void()> work) : FWork(std::move(work)) {}

private:
    friend class TWorkers;
    std::function<void()> FWork;
    std::exception_ptr FError;
    bool FTaken = false; // by a thread that runs it; guarded by the pool's mutex
    bool FDone = false;  // ditto
};

} // namespace morvane
