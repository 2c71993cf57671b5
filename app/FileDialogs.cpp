// The window's four file dialogs: their stored settings, and the seam through which they run.
#include "app/FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>

namespace morvane::app {

namespace {

constexpr int kPreviewSide = 160;

// A label beside the file list that shows the picture under the cursor, scaled down to fit.
void AddPreview(QFileDialog& dialog) {
    auto* layout = qobject_cast<QGridLayout*>(dialog.layout());
    if (layout == nullptr) {
        return;
    }
    auto* preview = new QLabel(&dialog);
    preview->setObjectName(QString::fromLatin1(kPreviewName));
    preview->setFixedSize(kPreviewSide, kPreviewSide);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFrameShape(QFrame::StyledPanel);
    preview->setFrameShadow(QFrame::Sunken);
    layout->addWidget(preview, 0, layout->columnCount(), layout->rowCount(), 1);

    QObject::connect(
        &dialog, &QFileDialog::currentChanged, preview, [preview](const QString& path) {
            QImage picture;
            if (QFileInfo(path).isFile()) {
                QImageReader reader(path);
                picture = reader.read();
            }
            if (picture.isNull()) {
                preview->clear();
                return;
            }
            const QSize room = preview->contentsRect().size();
            if (picture.width() > room.width() || picture.height() > room.height()) {
                picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            }
            preview->setPixmap(QPixmap::fromImage(picture));
        });
}

} // namespace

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

std::optional<QString> TQtFileDialogs::Execute(const TFileDialog& settings, QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setObjectName(settings.name);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite |
                      QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(settings.mode == TDialogMode::Open ? QFileDialog::AcceptOpen
                                                            : QFileDialog::AcceptSave);
    // Any name is accepted, existing or not: the command reports a file it cannot use.
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = QtNameFilters(settings.filter);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) {
        dialog.selectNameFilter(filters.first());
    }
    dialog.setDefaultSuffix(settings.defaultExt);
    if (settings.preview) {
        AddPreview(dialog);
    }
    if (!settings.fileName.isEmpty()) {
        dialog.selectFile(settings.fileName);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) {
        return std::nullopt;
    }
    return files.first();
}

} // namespace morvane::app
