// TMainForm's new animations (from pictures, or frames from anywhere) and recovery copies: an
// animation that has no file yet, and the copies that keep unsaved frames through a crash.
#include "app/FrameGrid.h"
#include "app/MainUnit.h"
#include "app/RecoveryKeeper.h"
#include "common/Messages.h"
#include "document/Recovery.h"
#include "image/FrameImage.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QUndoStack>

#include <algorithm>
#include <string>
#include <utility>

namespace morvane::app {

namespace {

// Save proposes the picture's name with .pca, beside it.
QString SaveNameFor(const QString& picture) {
    const QFileInfo file(picture);
    return file.absoluteDir().filePath(file.completeBaseName() + QStringLiteral(".pca"));
}

} // namespace

bool TMainForm::HasUnsavedChanges() const {
    return FUndo != nullptr && !FUndo->isClean();
}

QString TMainForm::RecoveryCopyPath() const {
    return FRecovery->Path();
}

void TMainForm::StartNewAnimation(std::vector<picture::TFrameImage> frames,
                                  const QString& saveName) {
    KeepUnsavedChanges();
    FDocument.NewAnimation(std::move(frames));
    FSaveName = saveName;
    ShowOpenedDocument();
}

void TMainForm::NewAnimationFromPictures(const QStringList& paths) {
    std::vector<std::string> names;
    for (const QString& path : paths) {
        names.push_back(DocumentFileName(path));
    }
    // A picture that cannot be read is told before the dialog asks anything.
    const picture::TPictureSize size = document::PictureFileSize(names.front());
    const std::optional<picture::TPictureOptions> options =
        FDialogs->AskPictureOptions(OwnSizeOptions(size), this, AnyClip(paths));
    if (!options) {
        return;
    }
    std::vector<picture::TFrameImage> frames;
    {
        const TBusyCursor busy;
        const TCommandProgress progress(
            this, QString::fromStdString(messages::ReadingPicturesProgress()), FProgressDelayMs);
        frames = FDocument.ReadPictures(names, *options, progress.Callback());
    }
    StartNewAnimation(std::move(frames), SaveNameFor(paths.front()));
}

picture::TPictureOptions TMainForm::OwnSizeOptions(const picture::TPictureSize& size) {
    // A picture larger than a frame is proposed at its own shape, shrunk to fit: a frame of
    // 255 x 255 for a portrait photo would only add margins.
    const long long longer = std::max(size.width, size.height);
    const auto side = [longer](long long own) {
        if (longer <= picture::kMaxSide) {
            return static_cast<int>(own);
        }
        return static_cast<int>(
            std::max<long long>(1, (own * picture::kMaxSide + longer / 2) / longer));
    };
    picture::TPictureOptions proposed;
    proposed.Width = side(size.width);
    proposed.Height = side(size.height);
    return proposed;
}

void TMainForm::SaveNewAnimation() {
    if (!FSaveName.isEmpty()) {
        sdPCA.fileName = FSaveName;
    }
    const std::optional<QString> chosen = Execute(sdPCA);
    if (!chosen) {
        return;
    }
    const TBusyCursor busy;
    FDocument.SavePCA(DocumentFileName(*chosen), cbCompress->isChecked());
    // Later saves write there without a question.
    FDocument.SetFileName(DocumentFileName(*chosen));
    FSaveName.clear();
    FSaveNameIsOrigin = false;
    DocumentSaved();
}

void TMainForm::DocumentSaved() {
    FUndo->setClean();
    FRecovery->Remove();
}

void TMainForm::KeepUnsavedChanges() {
    FRecovery->WriteNow();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Undone back to the saved frames, the copy has nothing left to keep.
    if (HasUnsavedChanges()) {
        FRecovery->WriteNow();
    } else {
        FRecovery->Remove();
    }
    QWidget::closeEvent(event);
}

std::vector<std::uint8_t> TMainForm::RecoveryCopyBytes() const {
    const bool fromFile = !FDocument.FileName().empty();
    return document::RecoveryBytes(FDocument.Frames(),
                                   fromFile || FSaveNameIsOrigin
                                       ? document::TRecoveryOrigin::PcaFile
                                       : document::TRecoveryOrigin::NewAnimation,
                                   fromFile ? FDocument.FileName() : DocumentFileName(FSaveName));
}

void TMainForm::CreateRecoverMenu() {
    FRecovery = new TRecoveryKeeper([this] { return HasUnsavedChanges(); },
                                    [this] { return RecoveryCopyBytes(); }, this);
    // Every change of the history that leaves the frames unlike their file (an edit, an undo,
    // a redo) is kept.
    connect(FUndo, &QUndoStack::indexChanged, this, [this] {
        if (HasUnsavedChanges()) {
            FRecovery->Changed();
        }
    });
    // Old copies go at start; the folder is only read, so the start waits for nothing.
    document::PruneRecoveryCopies(DocumentFileName(RecoveryFolder()),
                                  QDateTime::currentSecsSinceEpoch(), kRecoveryMaxAgeSeconds,
                                  kKeptRecoveryCopies);

    pmFrames->addSeparator();
    pmRecover = pmFrames->addMenu(QString::fromStdString(messages::RecoverCommand()));
    pmRecover->setObjectName(QStringLiteral("pmRecover"));
    pmRecover->menuAction()->setObjectName(QStringLiteral("actRecover"));
    connect(pmFrames.get(), &QMenu::aboutToShow, this, [this] { FillRecoverMenu(); });
    FillRecoverMenu();
}

void TMainForm::FillRecoverMenu() {
    pmRecover->clear();
    const QString own = FRecovery->Path();
    for (const document::TRecoveryEntry& entry :
         document::ListRecoveryCopies(DocumentFileName(RecoveryFolder()))) {
        const QString path = FromDocumentFileName(entry.path);
        // The copy of this window's own document is not offered to it, nor one without frames
        // (all deleted), which would open as nothing.
        if (path == own || entry.info.frameCount == 0) {
            continue;
        }
        const std::string time = QDateTime::fromSecsSinceEpoch(entry.modified)
                                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                     .toStdString();
        const std::string name =
            entry.info.origin == document::TRecoveryOrigin::PcaFile
                ? QFileInfo(FromDocumentFileName(entry.info.name)).fileName().toStdString()
                : messages::NewAnimation();
        QAction* action = pmRecover->addAction(
            QString::fromStdString(messages::RecoveryCopyEntry(time, name, entry.info.frameCount)));
        connect(action, &QAction::triggered, this,
                [this, path] { RunCommand([this, &path] { RecoverCopy(path); }); });
    }
    pmRecover->menuAction()->setEnabled(!pmRecover->isEmpty());
}

void TMainForm::RecoverCopy(const QString& path) {
    document::TRecoveryCopy copy = document::ReadRecoveryCopy(DocumentFileName(path));
    StartNewAnimation(std::move(copy.frames), FromDocumentFileName(copy.info.name));
    FSaveNameIsOrigin = copy.info.origin == document::TRecoveryOrigin::PcaFile;
    // The frames were never saved: they stay unsaved, in the copy they came from.
    FRecovery->Adopt(path);
    FUndo->resetClean();
}

} // namespace morvane::app
