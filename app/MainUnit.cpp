// TMainForm: the editor's one window, with the frame grid, its buttons, the grid's menu and the
// error box.
#include "app/MainUnit.h"

#include "app/CommandProgress.h"
#include "app/FrameCommands.h"
#include "app/FrameGrid.h"
#include "app/PngIcon.h"
#include "app/PreviewWindow.h"
#include "app/RecoveryKeeper.h"
#include "document/FileIO.h"
#include "common/Messages.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QUndoStack>

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

// Qt registers the resources of a static library only when asked by name, outside any namespace.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

namespace morvane::app {

namespace {

// Points the window's control fields at the controls the placement created, found by name.
void FindControls(TMainForm& form) {
    form.dgImageList = FindControl<TFrameGrid>(form, "dgImageList");
    form.GroupBox1 = FindControl<QGroupBox>(form, "GroupBox1");
    form.bReplace = FindControl<QPushButton>(form, "bReplace");
    form.bSavePict = FindControl<QPushButton>(form, "bSavePict");
    form.bSaveAll = FindControl<QPushButton>(form, "bSaveAll");
    form.GroupBox2 = FindControl<QGroupBox>(form, "GroupBox2");
    form.bOpen = FindControl<QPushButton>(form, "bOpen");
    form.bSavePCA = FindControl<QPushButton>(form, "bSavePCA");
    form.bSaveAs = FindControl<QPushButton>(form, "bSaveAs");
    form.cbCompress = FindControl<QCheckBox>(form, "cbCompress");
    form.Label1 = FindControl<QLabel>(form, "Label1");
    form.lWidth = FindControl<QLabel>(form, "lWidth");
    form.lHeight = FindControl<QLabel>(form, "lHeight");
}

TFileDialog MakeDialog(const TDialogSettings& settings) {
    return {QString::fromLatin1(settings.name),
            settings.save ? TDialogMode::Save : TDialogMode::Open,
            QString::fromUtf8(settings.filter),
            QString::fromLatin1(settings.defaultExt),
            settings.preview,
            QString::fromUtf8(settings.fileName)};
}

} // namespace

QList<QKeySequence> StandardKeys(QKeySequence::StandardKey key,
                                 std::initializer_list<QKeySequence> usual) {
    QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    for (const QKeySequence& sequence : usual) {
        if (!keys.contains(sequence)) {
            keys << sequence;
        }
    }
    return keys;
}

TBusyCursor::TBusyCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor() {
    QGuiApplication::restoreOverrideCursor();
}

TMainForm::TMainForm(std::shared_ptr<TFileDialogs> dialogs, TShowErrorBox showErrorBox,
                     QWidget* parent)
    : QWidget(parent), FDialogs(std::move(dialogs)), FShowErrorBox(std::move(showErrorBox)) {
    InitResources();
    // The grid paints from the document, which outlives it.
    FPlacement =
        std::make_unique<TFormPlacement>(*this, kMainFormLayout, [this](QWidget* gridParent) {
            return new TFrameGrid(FDocument, gridParent);
        });
    FindControls(*this);
    setWindowIcon(PngIcon(QStringLiteral(":/icons/morvane16.png")));

    odPCA = MakeDialog(kOdPCA);
    sdPCA = MakeDialog(kSdPCA);
    spdPicture = MakeDialog(kSpdPicture);
    opdPicture = MakeDialog(kOpdPicture);
    sdAnimation = MakeDialog(kSdAnimation);

    FDocument.SetListener(this);

    connect(bOpen, &QPushButton::clicked, this, [this] { RunCommand(&TMainForm::bOpenClick); });
    connect(bSavePCA, &QPushButton::clicked, this,
            [this] { RunCommand(&TMainForm::bSavePCAClick); });
    connect(bSaveAs, &QPushButton::clicked, this, [this] { RunCommand(&TMainForm::bSaveAsClick); });
    connect(bSavePict, &QPushButton::clicked, this,
            [this] { RunCommand(&TMainForm::bSavePictClick); });
    connect(bReplace, &QPushButton::clicked, this,
            [this] { RunCommand(&TMainForm::bReplaceClick); });
    connect(bSaveAll, &QPushButton::clicked, this,
            [this] { RunCommand(&TMainForm::bSaveAllClick); });

    // Keys for three buttons: each clicks its button, so a disabled one does nothing.
    for (const auto& [keys, button] :
         {std::pair{StandardKeys(QKeySequence::Open, {Qt::CTRL | Qt::Key_O}), bOpen},
          std::pair{StandardKeys(QKeySequence::Save, {Qt::CTRL | Qt::Key_S}), bSavePCA},
          std::pair{StandardKeys(QKeySequence::SaveAs, {Qt::CTRL | Qt::SHIFT | Qt::Key_S}),
                    bSaveAs}}) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
    setAcceptDrops(true);
    CreateEditCommands();
    CreateRecoverMenu();
}

TMainForm::~TMainForm() {
    FDocument.SetListener(nullptr);
    // The history's end would update the menu commands from a grid that is gone.
    delete FUndo;
    FUndo = nullptr;
    // The grid and the preview paint from the document: they go first.
    delete FPreview;
    delete dgImageList;
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (FPlacement != nullptr) {
        FPlacement->Arrange();
        FPlacement->FitOuterSize();
    }
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (FPlacement != nullptr) {
        FPlacement->FitOuterSize();
    }
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FPlacement != nullptr) {
        FPlacement->FitOuterSize();
    }
}

void TMainForm::FramesReplaced(int frameCount) {
    // The changes of the document that was here are in its copy (KeepUnsavedChanges); one
    // without changes leaves none.
    if (!HasUnsavedChanges()) {
        FRecovery->Remove();
    }
    FRecovery->Detach();
    FSaveName.clear();
    FSaveNameIsOrigin = false;
    dgImageList->SetRowCount(frameCount);
    // Another document: the edits of the last one cannot be undone on it.
    FUndo->clear();
    FramesChanged(0, frameCount - 1);
    UpdatePreviewTitle();
}

void TMainForm::FrameSizeKnown(int frameWidth, int frameHeight) {
    dgImageList->SetCellSize(frameWidth + 2, frameHeight + 2);
}

void TMainForm::FramesInserted(int, int) {
    dgImageList->FramesEdited(FDocument.FrameCount());
    FramesChanged(0, FDocument.FrameCount() - 1);
}

void TMainForm::FramesRemoved(int, int) {
    dgImageList->FramesEdited(FDocument.FrameCount());
    FramesChanged(0, FDocument.FrameCount() - 1);
}

void TMainForm::FramesChanged(int, int) {
    dgImageList->viewport()->update();
    if (FPreview != nullptr) {
        FPreview->FramesChanged();
    }
    UpdateEditCommands();
}

void TMainForm::RunCommand(void (TMainForm::*command)()) {
    RunCommand([this, command] { (this->*command)(); });
}

void TMainForm::RunCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (const document::TCancelled&) {
        // Stopped by the user at the progress dialog: nothing to tell.
    } catch (const std::bad_alloc&) {
        // The libraries let allocation failures pass: the user's text is given here only.
        ShowError(QString::fromStdString(messages::OutOfMemory()));
    } catch (const std::length_error&) {
        ShowError(QString::fromStdString(messages::OutOfMemory()));
    } catch (const std::exception& error) {
        ShowError(QString::fromLocal8Bit(error.what()));
    }
}

void TMainForm::ShowError(const QString& message) {
    const std::unique_ptr<QMessageBox> box = MakeErrorBox(message, this);
    FShowErrorBox(*box);
}

std::optional<QString> TMainForm::Execute(TFileDialog& dialog) {
    std::optional<QString> chosen = FDialogs->Execute(dialog, this);
    if (chosen) {
        dialog.fileName = *chosen;
    }
    return chosen;
}

void TMainForm::EnableDocumentControls() {
    for (QWidget* control : std::initializer_list<QWidget*>{bSaveAll, bReplace, bSavePict, bSavePCA,
                                                            bSaveAs, cbCompress}) {
        control->setEnabled(true);
    }
    FEditable = true;
    UpdateEditCommands();
}

void TMainForm::SetLabelCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    FPlacement->Arrange();
}

void TMainForm::bOpenClick() {
    const std::optional<QString> chosen = Execute(odPCA);
    if (!chosen) {
        return;
    }
    OpenFile(*chosen);
}

void TMainForm::OpenFile(const QString& path) {
    // Known by its content: a picture of another name is not read as frame records.
    if (document::IsPictureFile(DocumentFileName(path))) {
        NewAnimationFromPictures({path});
        return;
    }
    KeepUnsavedChanges();
    {
        const TBusyCursor busy;
        FDocument.LoadPCA(DocumentFileName(path));
    }
    ShowOpenedDocument();
}

void TMainForm::ShowOpenedDocument() {
    EnableDocumentControls();
    SetLabelCaption(lWidth, QStringLiteral("Width:  ") + QString::number(FDocument.FrameWidth()));
    SetLabelCaption(lHeight, QStringLiteral("Height: ") + QString::number(FDocument.FrameHeight()));
}

void TMainForm::bSavePCAClick() {
    if (FDocument.FileName().empty()) {
        SaveNewAnimation();
        return;
    }
    const TBusyCursor busy;
    FDocument.SavePCA(FDocument.FileName(), cbCompress->isChecked());
    DocumentSaved();
}

void TMainForm::bSaveAsClick() {
    if (FDocument.FileName().empty()) {
        SaveNewAnimation();
        return;
    }
    const std::optional<QString> chosen = Execute(sdPCA);
    if (!chosen) {
        return;
    }
    const TBusyCursor busy;
    FDocument.SavePCA(DocumentFileName(*chosen), cbCompress->isChecked());
    DocumentSaved();
}

void TMainForm::bSavePictClick() {
    if (FDocument.FrameCount() == 0) {
        return;
    }
    const std::optional<QString> chosen = Execute(spdPicture);
    if (!chosen) {
        return;
    }
    // The row is read after the dialog has closed.
    const TBusyCursor busy;
    FDocument.SaveFrameAsBmp(dgImageList->Row(), DocumentFileName(*chosen));
}

void TMainForm::bReplaceClick() {
    if (FDocument.FrameCount() == 0) {
        return;
    }
    if (const std::optional<QString> chosen = Execute(opdPicture)) {
        const int row = dgImageList->Row();
        ReplaceFrameAt(row, bReplace->text(),
                       [&] { FDocument.ReplaceFrame(row, DocumentFileName(*chosen)); });
    }
    // Also after a cancel; a failed replacement has ended the command before this.
    dgImageList->viewport()->update();
}

void TMainForm::ReplaceFrameAt(int row, const QString& stepName,
                               const std::function<void()>& replace) {
    picture::TFrameImage before = FDocument.GetFrame(row);
    replace();
    // The grid, a paused preview and the menu show the new picture at once.
    FramesChanged(row, row);
    // Done in place: the history only records it, with the picture to go back to.
    Push(new TSetFrameCommand(stepName, FDocument, Selector(), row, std::move(before), true));
}

void TMainForm::bSaveAllClick() {
    if (FDocument.FrameCount() == 0) {
        return;
    }
    const TBusyCursor busy;
    const TCommandProgress progress(
        this, QString::fromStdString(messages::SavingAllFramesProgress()), FProgressDelayMs);
    // A new animation has no file yet: its frames go beside the picture it was made of, where
    // Save proposes to put it, not into whatever folder the program was started in.
    std::string folder = FDocument.ExportFolder();
    if (FDocument.FileName().empty() && !FSaveName.isEmpty()) {
        folder = document::FolderOf(DocumentFileName(FSaveName));
    }
    FDocument.SaveAllFrames(folder, progress.Callback());
}

} // namespace morvane::app
