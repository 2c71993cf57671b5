// Fuzz target: a recovery copy through its reader; what it accepts is written back byte for byte.
#include "FuzzCheck.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "document/Recovery.h"

#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvane;
    const std::span<const std::uint8_t> file(data, size);
    document::TRecoveryCopy copy;
    try {
        copy = document::ReadRecoveryBytes(file, "fuzz.recovery");
    } catch (const Error& error) {
        // The one refusal, with its one message.
        MORVANE_REQUIRE(error.what() == messages::RecoveryCopyDamaged("fuzz.recovery"));
        return 0;
    }
    MORVANE_REQUIRE(copy.frames.size() == static_cast<std::size_t>(copy.info.frameCount));
    // The layout has one spelling of every copy: the bytes come back unchanged.
    const std::vector<std::uint8_t> again =
        document::RecoveryBytes(copy.frames, copy.info.origin, copy.info.name);
    MORVANE_REQUIRE(std::vector<std::uint8_t>(file.begin(), file.end()) == again);
    return 0;
}
