// TMainForm's clipboard commands: frames go out as PCA records of a type of our own, so that a
// paste into any Morvane window is byte-exact, and the current frame as a PNG picture for
// other programs; a picture from another program comes in fitted as Insert pictures fits.
#include "app/FrameCommands.h"
#include "app/FrameGrid.h"
#include "app/FrameView.h"
#include "app/MainUnit.h"
#include "common/Messages.h"
#include "formats/PictureReader.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace morvane::app {

namespace {

std::span<const std::uint8_t> BytesOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

QByteArray PngOf(const QImage& picture) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// The picture a paste takes from another program: the bytes of the first image type whose
// content one of our readers recognises, else whatever picture Qt can make of the data, as PNG.
QByteArray PastedPicture(const QMimeData& data) {
    for (const QString& format : data.formats()) {
        if (!format.startsWith(QLatin1String("image/"))) {
            continue;
        }
        QByteArray bytes = data.data(format);
        if (picture::HasPictureSignature(BytesOf(bytes))) {
            return bytes;
        }
    }
    if (data.hasImage()) {
        return PngOf(qvariant_cast<QImage>(data.imageData()));
    }
    return {};
}

} // namespace

bool TMainForm::CanPaste() const {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime == nullptr) {
        return false;
    }
    if (mime->hasFormat(QLatin1String(kFramesMimeType)) || mime->hasImage()) {
        return true;
    }
    const QStringList formats = mime->formats();
    return std::any_of(formats.begin(), formats.end(), [](const QString& format) {
        return format.startsWith(QLatin1String("image/"));
    });
}

void TMainForm::CopyClick() {
    if (actCopy->isEnabled()) {
        CopySelected();
    }
}

void TMainForm::CutClick() {
    if (!actCut->isEnabled()) {
        return;
    }
    CopySelected();
    // One step of the history: undone, the frames come back; the clipboard keeps them.
    const auto [first, last] = dgImageList->SelectedRange();
    Push(new TRemoveFramesCommand(actCut->text(), FDocument, Selector(), first, last - first + 1));
}

void TMainForm::CopySelected() {
    const auto [first, last] = dgImageList->SelectedRange();
    const int count = last - first + 1;
    const std::span<const picture::TFrameImage> frames = FDocument.Frames().subspan(
        static_cast<std::size_t>(first), static_cast<std::size_t>(count));
    // Built whole before the clipboard changes: a frame no record holds leaves it as it was.
    const std::vector<std::uint8_t> records = document::PcaFileOf(frames, true);
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QLatin1String(kFramesMimeType),
                  QByteArray(reinterpret_cast<const char*>(records.data()),
                             static_cast<qsizetype>(records.size())));
    const QImage current = FrameView(FDocument.GetFrame(dgImageList->Row())).copy();
    if (!current.isNull()) {
        mime->setData(QStringLiteral("image/png"), PngOf(current));
        // Qt offers it in the other image types a program may ask for.
        mime->setImageData(current);
    }
    QGuiApplication::clipboard()->setMimeData(mime.release());
}

void TMainForm::PasteClick() {
    if (!actPaste->isEnabled()) {
        return;
    }
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime == nullptr) {
        return;
    }
    // After the current row; into an empty document at its start.
    const int index = FDocument.FrameCount() == 0 ? 0 : dgImageList->Row() + 1;
    if (mime->hasFormat(QLatin1String(kFramesMimeType))) {
        std::vector<picture::TFrameImage> frames = FDocument.FramesOfPca(
            BytesOf(mime->data(QLatin1String(kFramesMimeType))), messages::PastedFramesName());
        if (!FEditable && !frames.empty()) {
            StartNewAnimation(std::move(frames), {});
        } else if (!frames.empty()) {
            Push(new TInsertFramesCommand(actPaste->text(), FDocument, Selector(), index,
                                          std::move(frames)));
        }
        return;
    }
    const QByteArray picture = PastedPicture(*mime);
    if (picture.isEmpty()) {
        return;
    }
    // A picture that cannot be read is reported before anything is asked about it.
    const picture::TPictureSize size =
        picture::ReadPictureSize(BytesOf(picture), messages::PastedPictureName());
    const std::optional<picture::TPictureOptions> options =
        FEditable ? AskPictureOptions() : FDialogs->AskPictureOptions(OwnSizeOptions(size), this);
    if (!options) {
        return;
    }
    // In a fresh window: a new animation.
    if (!FEditable) {
        StartNewAnimation(
            FDocument.ReadPicture(BytesOf(picture), messages::PastedPictureName(), *options), {});
        return;
    }
    InsertRead(index, actPaste->text(), [&] {
        const TCommandProgress progress(this, QString::fromStdString(messages::PastingProgress()),
                                        FProgressDelayMs);
        return FDocument.InsertPicture(index, BytesOf(picture), messages::PastedPictureName(),
                                       *options, progress.Callback());
    });
}

} // namespace morvane::app
