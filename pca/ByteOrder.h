// The two byte orders of a PCA file: data lengths high byte first, pixel words low byte first.
#pragma once

#include <cstdint>

namespace morvane::pca {

inline std::uint16_t ReadU16BigEndian(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint16_t ReadU16LittleEndian(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void WriteU16BigEndian(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value & 0xFF);
}
inline void WriteU16LittleEndian(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value & 0xFF);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace morvane::pca
