// The one memory limit of reading pictures: every buffer a picture costs is claimed here, from
// the headers, before it is made. Standard library only.
#pragma once

#include "common/Error.h"
#include "common/Messages.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvane::picture {

// What reading pictures may take unless told otherwise (--max-memory, MORVANE_MAX_MEMORY).
inline constexpr std::uint64_t kDefaultMemoryLimit = std::uint64_t{4} << 30;

// Counts the bytes held against a limit. One budget may serve several pictures (the frames that
// pack keeps of the first still count while the second is read). Not thread-safe: the reading
// thread claims for the threads it starts.
class TMemoryBudget {
public:
    explicit TMemoryBudget(std::uint64_t limit = kDefaultMemoryLimit) : FLimit(limit) {}

    // Counts `bytes` more; throws Error naming `fileName`, what it needs in all and the limit,
    // counting nothing, when that passes the limit.
    void Claim(std::uint64_t bytes, const std::string& fileName) {
        Require(bytes, fileName);
        FUsed += bytes;
    }
    // As Claim, but counts nothing: for what the taker of the frames claims itself.
    // Both first give back what only makes reading faster (see AddShedder).
    void Require(std::uint64_t bytes, const std::string& fileName) {
        if (bytes > Left()) {
            Shed();
        }
        if (bytes > Left()) {
            const std::uint64_t needed = bytes > UINT64_MAX - FUsed ? UINT64_MAX : FUsed + bytes;
            throw Error(messages::PictureNeedsTooMuchMemory(fileName, needed, FLimit));
        }
    }
    void Release(std::uint64_t bytes) { FUsed -= bytes < FUsed ? bytes : FUsed; }

    // `shed` gives back the claims of buffers held only to read faster (frames decoded ahead,
    // spare buffers, extra fitters) and stops making more: so the limit refuses exactly what
    // reading one frame after another needs. Called on the reading thread, inside Claim.
    void AddShedder(const std::function<void()>* shed) { FShedders.push_back(shed); }
    void RemoveShedder(const std::function<void()>* shed) {
        FShedders.erase(std::remove(FShedders.begin(), FShedders.end(), shed), FShedders.end());
    }
    void Shed() {
        for (const std::function<void()>* shed : std::vector(FShedders)) {
            (*shed)();
        }
    }

    std::uint64_t Limit() const { return FLimit; }
    std::uint64_t Used() const { return FUsed; }
    std::uint64_t Left() const { return FUsed < FLimit ? FLimit - FUsed : 0; }

private:
    std::uint64_t FLimit;
    std::uint64_t FUsed = 0;
    std::vector<const std::function<void()>*> FShedders;
};

// A claim given back when it goes: for the buffers of one frame or one picture.
class TMemoryClaim {
public:
    TMemoryClaim() = default;
    TMemoryClaim(TMemoryBudget& budget, std::uint64_t bytes, const std::string& fileName)
        : FBudget(&budget), FBytes(bytes) {
        budget.Claim(bytes, fileName);
    }
    ~TMemoryClaim() {
        if (FBudget != nullptr) {
            FBudget->Release(FBytes);
        }
    }
    TMemoryClaim(TMemoryClaim&& other) noexcept : FBudget(other.FBudget), FBytes(other.FBytes) {
        other.FBudget = nullptr;
    }
    TMemoryClaim& operator=(TMemoryClaim&& other) noexcept {
        if (this != &other) {
            if (FBudget != nullptr) {
                FBudget->Release(FBytes);
            }
            FBudget = other.FBudget;
            FBytes = other.FBytes;
            other.FBudget = nullptr;
        }
        return *this;
    }
    TMemoryClaim(const TMemoryClaim&) = delete;
    TMemoryClaim& operator=(const TMemoryClaim&) = delete;

    // Grows or shrinks the claim to `bytes` in all; throws as Claim, keeping the old claim.
    void Resize(std::uint64_t bytes, const std::string& fileName) {
        if (bytes > FBytes) {
            FBudget->Claim(bytes - FBytes, fileName);
        } else {
            FBudget->Release(FBytes - bytes);
        }
        FBytes = bytes;
    }

private:
    TMemoryBudget* FBudget = nullptr;
    std::uint64_t FBytes = 0;
};

} // namespace morvane::picture
