// ICO pictures through Qt's image reader, on bytes that the file layer read.
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>

#include <cstring>
#include <mutex>
#include <utility>

namespace morvane::picture {
namespace {

// Qt refuses images over 256 MiB by default; a 16384 x 16384 canvas of 8-bit RGBA needs 1 GiB
// (16-bit channels at that size are refused), and the size limits are checked from the headers
// before Qt gets that far.
constexpr int kAllocationLimitMiB = 1024;

// Qt's image plugins print their libraries' complaints ("libpng error: ...") as log messages;
// the failure reaches the user once, as the reader's error, so they are dropped while a reader
// works. Pictures are read on one thread at a time.
class TQuietReading {
public:
    TQuietReading() : FPrevious(qInstallMessageHandler(&Drop)) {}
    ~TQuietReading() { qInstallMessageHandler(FPrevious); }
    TQuietReading(const TQuietReading&) = delete;
    TQuietReading& operator=(const TQuietReading&) = delete;

private:
    static void Drop(QtMsgType, const QMessageLogContext&, const QString&) {}
    QtMessageHandler FPrevious;
};

class TQtSource final : public TFrameSource {
public:
    TQtSource(std::span<const std::uint8_t> file, std::string fileName, TRgb background,
              TMemoryBudget& budget)
        : FFileName(std::move(fileName)), FBackground(background),
          FBytes(QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()),
                                         static_cast<qsizetype>(file.size()))),
          FBuffer(&FBytes) {
        static std::once_flag limitSet;
        std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kAllocationLimitMiB); });
        FBuffer.open(QIODevice::ReadOnly);
        FReader.setDevice(&FBuffer);
        FReader.setDecideFormatFromContent(true);
        // Photos are shown upright, as their orientation tag says.
        FReader.setAutoTransform(true);
        const TQuietReading quiet;
        const QSize size = FReader.size();
        if (!size.isValid() || size.isEmpty()) {
            Fail();
        }
        const bool turned =
            (FReader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
        FWidth = turned ? size.height() : size.width();
        FHeight = turned ? size.width() : size.height();
        // Qt's picture as read, and its RGBA copy.
        FClaim = TMemoryClaim(budget,
                              2 * static_cast<std::uint64_t>(FWidth) *
                                  static_cast<std::uint64_t>(FHeight) * 4,
                              FFileName);
    }

    bool Next(TFrameImage& frame, int& delayMs) override {
        if (FDone) {
            return false;
        }
        FDone = true;
        QImage image;
        {
            const TQuietReading quiet;
            image = FReader.read();
        }
        if (image.isNull()) {
            Fail();
        }
        if (image.width() != FWidth || image.height() != FHeight) {
            throw Error(
                messages::PictureNotReadable(FFileName, "the headers disagree on the size"));
        }
        image.convertTo(QImage::Format_RGBA8888);
        SizeFrame(frame, FWidth, FHeight);
        for (int y = 0; y < FHeight; ++y) {
            CompositeRgba(image.constScanLine(y), static_cast<std::size_t>(FWidth), FBackground,
                          frame.Data() + static_cast<std::size_t>(y) * frame.Stride());
        }
        delayMs = 0;
        return true;
    }

private:
    [[noreturn]] void Fail() const {
        // Qt says "Unknown error" for data its reader gave up on.
        const bool known = FReader.error() != QImageReader::UnknownError;
        throw Error(messages::PictureNotReadable(
            FFileName, known ? FReader.errorString().toStdString() : "the data is damaged"));
    }

    std::string FFileName;
    TRgb FBackground;
    QByteArray FBytes;
    QBuffer FBuffer;
    QImageReader FReader;
    TMemoryClaim FClaim;
    bool FDone = false;
};

} // namespace

std::unique_ptr<TFrameSource> OpenQtPicture(std::span<const std::uint8_t> file,
                                            const std::string& fileName, TRgb background,
                                            TMemoryBudget& budget) {
    return std::make_unique<TQtSource>(file, fileName, background, budget);
}

} // namespace morvane::picture
