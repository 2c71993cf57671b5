// Test helper: SHA-256 of a byte string as lower-case hex (Qt's hash), to compare pictures with
// reference hashes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

#include <cstdint>
#include <span>
#include <string>

namespace morvane::test {

inline std::string Sha256Hex(std::span<const std::uint8_t> data) {
    const QByteArray hash =
        QCryptographicHash::hash(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())),
                                 QCryptographicHash::Sha256);
    return hash.toHex().toStdString();
}

} // namespace morvane::test
