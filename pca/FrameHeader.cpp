// Reading and writing the 8-byte frame header.
#include "pca/FrameHeader.h"

#include "pca/ByteOrder.h"

#include <cassert>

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
    assert(header.width >= 0 && header.width <= kMaxSide);
    assert(header.height >= 0 && header.height <= kMaxSide);
    assert(header.dataLength <= kMaxDataLength);
    bytes[0] = static_cast<std::uint8_t>(header.width);
    bytes[1] = static_cast<std::uint8_t>(header.height);
    bytes[2] = header.flags;
    bytes[3] = 0;
    bytes[4] = 0;
    bytes[5] = 0;
    WriteU16BigEndian(&bytes[6], static_cast<std::uint16_t>(header.dataLength));
}

} // namespace morvane::pca
