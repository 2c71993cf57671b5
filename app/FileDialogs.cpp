// The window's four file dialogs: their stored settings, and the seam through which they run.
#include "app/FileDialogs.h"

#include "app/FrameView.h"
#include "app/PictureOptionsDialog.h"
#include "common/Messages.h"
#include "formats/PictureReader.h"
#include "image/Bmp.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTreeView>

#include <algorithm>
#include <exception>
#include <span>

namespace morvane::app {

namespace {

constexpr int kPreviewSide = 160;
// Larger files are not read for a preview: reading them would hold up the dialog.
constexpr qint64 kMaxPreviewBytes = 64 << 20;
// Wide enough for the file list's columns and the preview beside them.
constexpr QSize kDialogSize(960, 520);

// A label beside the file list that shows the picture under the cursor or the typed name,
// scaled down to fit.
void AddPreview(QFileDialog& dialog, bool anyPicture) {
    auto* layout = qobject_cast<QGridLayout*>(dialog.layout());
    if (layout == nullptr) {
        return;
    }
    auto* preview = new QLabel(&dialog);
    preview->setObjectName(QString::fromLatin1(kPreviewName));
    preview->setFixedSize(kPreviewSide, kPreviewSide);
    preview->setAlignment(Qt::AlignCenter);
    preview->setWordWrap(true);
    preview->setFrameShape(QFrame::StyledPanel);
    preview->setFrameShadow(QFrame::Sunken);
    layout->addWidget(preview, 0, layout->columnCount(), layout->rowCount(), 1);

    const auto show = [preview, anyPicture](const QString& path) {
        const TPreview shown = PreviewOf(path, anyPicture);
        if (shown.picture.isNull()) {
            preview->setText(shown.reason);
            return;
        }
        QImage picture = shown.picture;
        const QSize room = preview->contentsRect().size();
        if (picture.width() > room.width() || picture.height() > room.height()) {
            picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        preview->setPixmap(QPixmap::fromImage(picture));
    };
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, show);
    // A typed name is previewed as the user types it, relative to the dialog's folder.
    if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        QObject::connect(
            edit, &QLineEdit::textEdited, preview, [&dialog, show](const QString& name) {
                show(name.isEmpty() ? QString() : dialog.directory().absoluteFilePath(name));
            });
    }
}

// Qt sizes the file list's columns from sample texts, which cut sizes, types and dates such as
// "22 Dec 2026 10:30:26"; once a folder is listed, each column gets the width of what it
// shows, and the name column the rest of the list.
void FitColumns(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (view == nullptr || model == nullptr) {
        return;
    }
    const auto fit = [view] {
        QHeaderView* header = view->header();
        int others = 0;
        for (int column = 1; column < header->count(); ++column) {
            if (!header->isSectionHidden(column)) {
                view->resizeColumnToContents(column);
                others += header->sectionSize(column);
            }
        }
        header->resizeSection(
            0, std::max(view->viewport()->width() - others, header->sectionSizeHint(0)));
    };
    // Queued: the rows of the listed folder are laid out first.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, fit, Qt::QueuedConnection);
}

// Qt's own dialog (never the desktop's, which could not show the preview), set up from
// `settings` and sized so that no column or path is cut.
void SetUp(QFileDialog& dialog, const TFileDialog& settings) {
    dialog.setObjectName(settings.name);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite |
                      QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(settings.mode == TDialogMode::Open ? QFileDialog::AcceptOpen
                                                            : QFileDialog::AcceptSave);
    const QStringList filters = QtNameFilters(settings.filter);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) {
        dialog.selectNameFilter(filters.first());
    }
    dialog.setDefaultSuffix(settings.defaultExt);
    if (settings.preview) {
        AddPreview(dialog, settings.anyPicture);
    }
    FitColumns(dialog);
    if (!settings.fileName.isEmpty()) {
        dialog.selectFile(settings.fileName);
    }
    QSize size = dialog.sizeHint().expandedTo(kDialogSize);
    if (const QScreen* screen = dialog.screen()) {
        size = size.boundedTo(screen->availableSize());
    }
    dialog.resize(size);
}

} // namespace

std::string DocumentFileName(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString FromDocumentFileName(const std::string& fileName) {
    return QFile::decodeName(QByteArray::fromStdString(fileName));
}

QStringList QtNameFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            if (pattern == QLatin1String("*.*")) {
                pattern = QStringLiteral("*");
            }
        }
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

std::optional<QStringList> TFileDialogs::ExecuteFiles(const TFileDialog& dialog, QWidget* parent) {
    if (const std::optional<QString> chosen = Execute(dialog, parent)) {
        return QStringList{*chosen};
    }
    return std::nullopt;
}

std::optional<picture::TPictureOptions>
TFileDialogs::AskPictureOptions(const picture::TPictureOptions& proposed, QWidget* parent,
                                bool clips, QSize frameSize) {
    TPictureOptionsDialog dialog(proposed, parent, clips, frameSize);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Options();
}

std::optional<QString> TQtFileDialogs::Execute(const TFileDialog& settings, QWidget* parent) {
    QFileDialog dialog(parent);
    // Any name is accepted, existing or not: the command reports a file it cannot use.
    dialog.setFileMode(QFileDialog::AnyFile);
    SetUp(dialog, settings);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) {
        return std::nullopt;
    }
    return files.first();
}

std::optional<QStringList> TQtFileDialogs::ExecuteFiles(const TFileDialog& settings,
                                                        QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    SetUp(dialog, settings);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles();
}

TPreview PreviewOf(const QString& path, bool anyPicture) {
    const QFileInfo info(path);
    // Only a regular file is read: a FIFO or a device could block the dialog for good.
    if (path.isEmpty() || !info.isFile()) {
        return {};
    }
    if (info.size() > kMaxPreviewBytes) {
        return {{}, QString::fromStdString(messages::PreviewTooLarge())};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {{}, QString::fromStdString(messages::PreviewCannotRead())};
    }
    const QByteArray bytes = file.read(kMaxPreviewBytes);
    const std::span content(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()));
    if (anyPicture) {
        // The reader that inserting uses: the first frame at its own size, or fitted into the
        // preview when no frame header could hold it.
        const auto firstFrame = [&](const picture::TPictureOptions& options) {
            QImage picture;
            picture::ReadPictureFrames(content, DocumentFileName(path), options,
                                       [&picture](picture::TFrameImage&& frame) {
                                           picture = FrameView(frame).copy();
                                           return false;
                                       });
            return picture;
        };
        QImage picture;
        try {
            try {
                picture = firstFrame({});
            } catch (const std::exception&) {
                picture::TPictureOptions fitted;
                fitted.Width = kPreviewSide;
                fitted.Height = kPreviewSide;
                picture = firstFrame(fitted);
            }
        } catch (const std::exception&) {
            return {{}, QString::fromStdString(messages::PreviewNotAPicture())};
        }
        if (picture.isNull()) {
            return {{}, QString::fromStdString(messages::PreviewNoFrames())};
        }
        return {std::move(picture), {}};
    }
    // The reader that "Replace selected" uses: the preview shows only what it can load.
    try {
        const picture::TFrameImage frame = picture::ReadBmp(content);
        if (frame.IsEmpty()) {
            return {{}, QString::fromStdString(messages::PreviewEmptyPicture())};
        }
        return {FrameView(frame).copy(), {}};
    } catch (const std::exception&) {
        return {{}, QString::fromStdString(messages::PreviewNotABmp())};
    }
}

} // namespace morvane::app
