// Whole-file reads and all-or-nothing writes through QFile and QSaveFile.
#include "document/FileIO.h"

#include "common/Error.h"
#include "common/Messages.h"

#include <QFile>
#include <QSaveFile>

#include <new>

namespace morvane::document {
namespace {

QString PathOf(const std::string& fileName) {
    return QFile::decodeName(QByteArray::fromStdString(fileName));
}

} // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::string& fileName) {
    QFile file(PathOf(fileName));
    if (fileName.empty() || !file.open(QIODevice::ReadOnly)) {
        throw Error(messages::CannotOpenFile(fileName));
    }
    const qint64 size = file.size();
    if (size < 0) {
        throw Error(messages::StreamReadError());
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        throw Error(messages::OutOfMemory());
    } catch (const std::length_error&) {
        throw Error(messages::OutOfMemory());
    }
    // A file that shrinks after its size was taken cannot be read whole.
    qint64 done = 0;
    while (done < size) {
        const qint64 got =
            file.read(reinterpret_cast<char*>(bytes.data()) + done, size - done);
        if (got <= 0) {
            throw Error(messages::StreamReadError());
        }
        done += got;
    }
    return bytes;
}

void WriteWholeFile(const std::string& fileName, std::span<const std::uint8_t> bytes) {
    QSaveFile file(PathOf(fileName));
    // No direct-write fallback: a folder that cannot take the temporary file fails the save
    // rather than risking a half-written target.
    if (fileName.empty() || !file.open(QIODevice::WriteOnly)) {
        throw Error(messages::CannotCreateFile(fileName));
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (size > 0 && file.write(reinterpret_cast<const char*>(bytes.data()), size) != size) {
        file.cancelWriting();
        throw Error(messages::StreamWriteError());
    }
    if (!file.commit()) {
        throw Error(messages::StreamWriteError());
    }
}

} // namespace morvane::document
