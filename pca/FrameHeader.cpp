// Reading and writing the 8-byte frame header.
#include "pca/FrameHeader.h"

#include "pca/ByteOrder.h"

#include <stdexcept>
#include <string>

namespace morvane::pca {

TFrameHeader ParseFrameHeader(std::span<const std::uint8_t, kHeaderSize> bytes) {
    TFrameHeader header;
    header.width = bytes[0];
    header.height = bytes[1];
    header.flags = bytes[2];
    header.dataLength = ReadU16BigEndian(&bytes[6]);
    return header;
}

void StoreFrameHeader(const TFrameHeader& header, std::span<std::uint8_t, kHeaderSize> bytes) {
    // The callers refuse such frames with the user's message first; this keeps a missed check
    // from writing a header whose fields were cut to 8 and 16 bits.
    if (!HeaderFits(header)) {
        throw std::invalid_argument(
            "frame header fields out of range: " + std::to_string(header.width) + " x " +
            std::to_string(header.height) + ", data length " + std::to_string(header.dataLength));
    }
    bytes[0] = static_cast<std::uint8_t>(header.width);
    bytes[1] = static_cast<std::uint8_t>(header.height);
    bytes[2] = header.flags;
    bytes[3] = 0;
    bytes[4] = 0;
    bytes[5] = 0;
    WriteU16BigEndian(&bytes[6], static_cast<std::uint16_t>(header.dataLength));
}

} // namespace morvane::pca
