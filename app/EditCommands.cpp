// TMainForm's frame list commands: the grid's menu with its keys, the undo history, the
// preview, drops and the file named on the command line. Each command is one call into the
// document, run through the one catch site.
#include "app/FrameCommands.h"
#include "app/FrameGrid.h"
#include "app/MainUnit.h"
#include "app/PreviewWindow.h"
#include "common/Messages.h"
#include "document/FileIO.h"
#include "formats/PictureReader.h"
#include "image/AnimationOptions.h"
#include "image/PictureOptions.h"

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QUndoStack>
#include <QUrl>

#include <algorithm>

namespace morvane::app {

namespace {

// The dialog filter of every picture format the document reads.
QString PictureFilter() {
    QStringList patterns;
    for (const std::string& pattern : picture::ReadablePicturePatterns()) {
        patterns << QString::fromStdString(pattern);
    }
    return QString::fromStdString(
        messages::PicturesFilter(patterns.join(QLatin1Char(';')).toStdString()));
}

TFileDialog PictureDialog(const char* name) {
    TFileDialog dialog;
    dialog.name = QString::fromLatin1(name);
    dialog.filter = PictureFilter();
    dialog.preview = true;
    dialog.anyPicture = true;
    return dialog;
}

// How many edits the history keeps: enough to undo a session's work, bounded in memory.
constexpr int kUndoLimit = 100;

// The name of a command's step in the history: "Undo Insert pictures".
QString StepName(const QAction* action) {
    QString name = action->text();
    if (name.endsWith(QLatin1String("..."))) {
        name.chop(3);
    }
    return name;
}

// Reads the headers of every chosen picture, so that one that cannot be read is reported before
// the options are asked. A clip is read once asked where it starts.
void CheckPictures(const QStringList& paths) {
    for (const QString& path : paths) {
        const std::string name = DocumentFileName(path);
        if (!picture::IsClipStart(document::ReadFileStart(name, document::kStreamStartBytes))) {
            document::PictureFileSize(name);
        }
    }
}

// X11's keys for Delete include Ctrl+D, which is Duplicate's: a key that two commands hold
// runs neither ("ambiguous shortcut"), so the standard set gives it up.
QList<QKeySequence> WithoutKey(QList<QKeySequence> keys, const QKeySequence& taken) {
    keys.removeAll(taken);
    return keys;
}

bool IsPcaFile(const QString& path) {
    return path.endsWith(QLatin1String(".pca"), Qt::CaseInsensitive);
}

// The window beside the grid takes PCA files, and pictures known by their content.
bool TakesDrop(const QStringList& paths) {
    return std::any_of(paths.begin(), paths.end(), [](const QString& path) {
        return IsPcaFile(path) || document::IsPictureFile(DocumentFileName(path));
    });
}

} // namespace

bool TMainForm::AnyClip(const QStringList& paths) {
    return std::any_of(paths.begin(), paths.end(), [](const QString& path) {
        return picture::IsClipStart(
            document::ReadFileStart(DocumentFileName(path), document::kStreamStartBytes));
    });
}

void TMainForm::CreateEditCommands() {
    opdInsertPictures = PictureDialog("opdInsertPictures");
    opdReplacePicture = PictureDialog("opdReplacePicture");
    FUndo = new QUndoStack(this);
    FUndo->setUndoLimit(kUndoLimit);
    connect(FUndo, &QUndoStack::indexChanged, this, [this] { UpdateEditCommands(); });
    connect(FUndo, &QUndoStack::cleanChanged, this, [this] { UpdatePreviewTitle(); });

    pmFrames = std::make_unique<QMenu>();
    pmFrames->setObjectName(QStringLiteral("pmFrames"));
    // The grid's keys work while the grid has the focus: Space and Enter stay the buttons'.
    const auto add = [this](QAction*& action, const char* name, const QString& text,
                            const QList<QKeySequence>& keys, void (TMainForm::*command)(),
                            Qt::ShortcutContext context = Qt::WidgetShortcut) {
        action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcuts(keys);
        action->setShortcutContext(context);
        action->setShortcutVisibleInContextMenu(true);
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
        pmFrames->addAction(action);
        dgImageList->addAction(action);
    };
    add(actInsertPictures, "actInsertPictures",
        QString::fromStdString(messages::InsertPicturesCommand()), {QKeySequence(Qt::Key_Insert)},
        &TMainForm::InsertPicturesClick);
    add(actReplacePicture, "actReplacePicture",
        QString::fromStdString(messages::ReplaceWithPictureCommand()), {},
        &TMainForm::ReplacePictureClick);
    pmFrames->addSeparator();
    add(actCut, "actCut", QString::fromStdString(messages::CutCommand()),
        StandardKeys(QKeySequence::Cut, {Qt::CTRL | Qt::Key_X}), &TMainForm::CutClick);
    add(actCopy, "actCopy", QString::fromStdString(messages::CopyCommand()),
        StandardKeys(QKeySequence::Copy, {Qt::CTRL | Qt::Key_C}), &TMainForm::CopyClick);
    add(actPaste, "actPaste", QString::fromStdString(messages::PasteCommand()),
        StandardKeys(QKeySequence::Paste, {Qt::CTRL | Qt::Key_V}), &TMainForm::PasteClick);
    add(actDeleteFrames, "actDeleteFrames", QString::fromStdString(messages::DeleteFramesCommand()),
        WithoutKey(StandardKeys(QKeySequence::Delete, {Qt::Key_Delete}), Qt::CTRL | Qt::Key_D),
        &TMainForm::DeleteFramesClick);
    add(actDuplicate, "actDuplicate", QString::fromStdString(messages::DuplicateCommand()),
        {QKeySequence(Qt::CTRL | Qt::Key_D)}, &TMainForm::DuplicateClick);
    add(actMoveUp, "actMoveUp", QString::fromStdString(messages::MoveUpCommand()),
        {QKeySequence(Qt::CTRL | Qt::Key_Up)}, &TMainForm::MoveUpClick);
    add(actMoveDown, "actMoveDown", QString::fromStdString(messages::MoveDownCommand()),
        {QKeySequence(Qt::CTRL | Qt::Key_Down)}, &TMainForm::MoveDownClick);
    pmFrames->addSeparator();
    add(actPreview, "actPreview", QString::fromStdString(messages::PreviewCommand()),
        {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_F5)}, &TMainForm::PreviewClick);
    add(actExportAnimation, "actExportAnimation",
        QString::fromStdString(messages::ExportAnimationCommand()), {},
        &TMainForm::ExportAnimationClick);
    pmFrames->addSeparator();
    // Undo and redo work anywhere in the window.
    add(actUndo, "actUndo", QString::fromStdString(messages::UndoCommand({})),
        StandardKeys(QKeySequence::Undo, {Qt::CTRL | Qt::Key_Z}), &TMainForm::UndoClick,
        Qt::WindowShortcut);
    add(actRedo, "actRedo", QString::fromStdString(messages::RedoCommand({})),
        StandardKeys(QKeySequence::Redo, {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, Qt::CTRL | Qt::Key_Y}),
        &TMainForm::RedoClick, Qt::WindowShortcut);
    addAction(actUndo);
    addAction(actRedo);
    connect(pmFrames.get(), &QMenu::aboutToShow, this, [this] { UpdateEditCommands(); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            [this] { UpdateEditCommands(); });

    connect(dgImageList, &TFrameGrid::MenuRequested, this, [this](const QPoint& at) {
        UpdateEditCommands();
        pmFrames->popup(at);
    });
    connect(dgImageList, &TFrameGrid::FilesDropped, this,
            [this](const QStringList& paths, int row) {
                RunCommand([this, &paths, row] { FilesDropped(paths, row); });
            });
    connect(dgImageList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateEditCommands(); });
    connect(dgImageList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                UpdateEditCommands();
                // A paused preview shows the frame the user goes to.
                if (FPreview != nullptr && !FPreview->Playing() && current.isValid()) {
                    FPreview->ShowFrame(current.row());
                }
            });
    UpdateEditCommands();
}

void TMainForm::UpdateEditCommands() {
    if (FUndo == nullptr) {
        return;
    }
    const int count = FDocument.FrameCount();
    const auto [first, last] = dgImageList->SelectedRange();
    const bool frames = FEditable && count > 0 && last < count;
    // Also in a fresh window: the pictures make a new animation.
    actInsertPictures->setEnabled(true);
    actReplacePicture->setEnabled(FEditable && dgImageList->Row() < count);
    actCut->setEnabled(frames);
    actCopy->setEnabled(frames);
    // Also in a fresh window: what is pasted makes a new animation.
    actPaste->setEnabled(CanPaste());
    actDeleteFrames->setEnabled(frames);
    actDuplicate->setEnabled(frames);
    actMoveUp->setEnabled(frames && first > 0);
    actMoveDown->setEnabled(frames && last < count - 1);
    actPreview->setEnabled(FEditable && count > 0);
    actExportAnimation->setEnabled(FEditable && count > 0);
    actUndo->setEnabled(FUndo->canUndo());
    actRedo->setEnabled(FUndo->canRedo());
    for (QAction* action : {actUndo, actRedo}) {
        const std::string step =
            (action == actUndo ? FUndo->undoText() : FUndo->redoText()).toStdString();
        action->setText(QString::fromStdString(action == actUndo ? messages::UndoCommand(step)
                                                                 : messages::RedoCommand(step)));
    }
}

void TMainForm::SelectFrames(int first, int last) {
    dgImageList->SelectRows(first, last, first);
}

TSelectRows TMainForm::Selector() {
    return [this](int first, int last) { SelectFrames(first, last); };
}

void TMainForm::Push(QUndoCommand* command) {
    FUndo->push(command);
    UpdateEditCommands();
}

picture::TPictureOptions TMainForm::ProposedOptions() const {
    picture::TPictureOptions options = FLastOptions;
    if (FDocument.FrameCount() > 0 || FDocument.FrameWidth() > 0 || FDocument.FrameHeight() > 0) {
        options.Width = FDocument.FrameWidth();
        options.Height = FDocument.FrameHeight();
    }
    return options;
}

std::optional<picture::TPictureOptions> TMainForm::AskPictureOptions(bool clips) {
    const QSize frameSize = FDocument.FrameCount() > 0
                                ? QSize(FDocument.FrameWidth(), FDocument.FrameHeight())
                                : QSize();
    std::optional<picture::TPictureOptions> options =
        FDialogs->AskPictureOptions(ProposedOptions(), this, clips, frameSize);
    if (options) {
        FLastOptions = *options;
    }
    return options;
}

void TMainForm::InsertPicturesClick() {
    if (!actInsertPictures->isEnabled()) {
        return;
    }
    const std::optional<QStringList> chosen = FDialogs->ExecuteFiles(opdInsertPictures, this);
    if (!chosen) {
        return;
    }
    opdInsertPictures.fileName = chosen->front();
    if (!FEditable) {
        NewAnimationFromPictures(*chosen);
        return;
    }
    CheckPictures(*chosen);
    const std::optional<picture::TPictureOptions> options = AskPictureOptions(AnyClip(*chosen));
    if (!options) {
        return;
    }
    // After the current row; into an empty document at its start.
    InsertPictures(FDocument.FrameCount() == 0 ? 0 : dgImageList->Row() + 1, *chosen, *options);
}

void TMainForm::InsertPictures(int index, const QStringList& paths,
                               const picture::TPictureOptions& options) {
    std::vector<std::string> names;
    for (const QString& path : paths) {
        names.push_back(DocumentFileName(path));
    }
    InsertRead(index, StepName(actInsertPictures), [&] {
        const TCommandProgress progress(
            this, QString::fromStdString(messages::InsertingPicturesProgress()), FProgressDelayMs);
        return FDocument.InsertPictures(index, names, options, progress.Callback());
    });
}

void TMainForm::InsertRead(int index, const QString& stepName, const std::function<int()>& insert) {
    const bool wasEmpty = FDocument.FrameCount() == 0;
    int count = 0;
    {
        const TBusyCursor busy;
        count = insert();
    }
    if (count == 0) {
        return;
    }
    // Inserting into a document without frames gives it its frame size.
    if (wasEmpty) {
        FrameSizeKnown(FDocument.FrameWidth(), FDocument.FrameHeight());
    }
    FramesInserted(index, count);
    Push(new TInsertFramesCommand(stepName, FDocument, Selector(), index, count));
}

void TMainForm::ReplacePictureClick() {
    if (!actReplacePicture->isEnabled()) {
        return;
    }
    const std::optional<QString> chosen = Execute(opdReplacePicture);
    if (!chosen) {
        return;
    }
    CheckPictures({*chosen});
    const std::optional<picture::TPictureOptions> options = AskPictureOptions(AnyClip({*chosen}));
    if (!options) {
        return;
    }
    const int row = dgImageList->Row();
    ReplaceFrameAt(row, StepName(actReplacePicture), [&] {
        FDocument.ReplaceFrameWithPicture(row, DocumentFileName(*chosen), *options);
    });
}

void TMainForm::DeleteFramesClick() {
    const auto [first, last] = dgImageList->SelectedRange();
    if (!actDeleteFrames->isEnabled()) {
        return;
    }
    Push(new TRemoveFramesCommand(StepName(actDeleteFrames), FDocument, Selector(), first,
                                  last - first + 1));
}

void TMainForm::DuplicateClick() {
    const auto [first, last] = dgImageList->SelectedRange();
    if (!actDuplicate->isEnabled()) {
        return;
    }
    const std::span<const picture::TFrameImage> frames = FDocument.Frames();
    std::vector<picture::TFrameImage> copies(frames.begin() + first, frames.begin() + last + 1);
    Push(new TInsertFramesCommand(StepName(actDuplicate), FDocument, Selector(), last + 1,
                                  std::move(copies)));
}

void TMainForm::MoveUpClick() {
    if (actMoveUp->isEnabled()) {
        MoveSelected(-1);
    }
}

void TMainForm::MoveDownClick() {
    if (actMoveDown->isEnabled()) {
        MoveSelected(1);
    }
}

void TMainForm::MoveSelected(int offset) {
    const auto [first, last] = dgImageList->SelectedRange();
    Push(new TMoveFramesCommand(StepName(offset < 0 ? actMoveUp : actMoveDown), FDocument,
                                Selector(), first, last - first + 1, offset));
}

void TMainForm::UndoClick() {
    FUndo->undo();
}

void TMainForm::RedoClick() {
    FUndo->redo();
}

void TMainForm::PreviewClick() {
    if (!actPreview->isEnabled()) {
        return;
    }
    if (FPreview == nullptr) {
        FPreview = new TPreviewWindow(FDocument, this);
        // Undo and redo reach the frames from the preview as well, as it shows the edits.
        FPreview->addActions({actUndo, actRedo});
        // While paused, the grid goes with the preview's frame.
        connect(FPreview, &TPreviewWindow::FrameShown, this, [this](int frame) {
            if (!FPreview->Playing() && frame != dgImageList->Row()) {
                SelectFrames(frame, frame);
            }
        });
    }
    UpdatePreviewTitle();
    if (!FPreview->isVisible()) {
        // Opened again, it plays again from the current row.
        FPreview->ShowFrame(dgImageList->Row());
        FPreview->SetPlaying(true);
        // Beside the editor, so that both stay in view; the keys stay with the grid.
        FPreview->ShowBeside(*this);
        // Platforms that activate every window shown give the editor its place back.
        activateWindow();
    }
    FPreview->raise();
}

void TMainForm::UpdatePreviewTitle() {
    if (FPreview == nullptr) {
        return;
    }
    const QString file = FromDocumentFileName(FDocument.FileName());
    FPreview->SetDocumentName(file.isEmpty() ? QString::fromStdString(messages::NewAnimation())
                                             : QFileInfo(file).fileName(),
                              !FUndo->isClean());
}

void TMainForm::ExportAnimationClick() {
    if (!actExportAnimation->isEnabled()) {
        return;
    }
    const std::optional<QString> chosen = Execute(sdAnimation);
    if (!chosen) {
        return;
    }
    // As the preview shows it: its speed and zoom, or the defaults before it was opened.
    picture::TAnimateOptions options;
    if (FPreview != nullptr) {
        options.Fps = FPreview->Fps();
        options.Scale = FPreview->Zoom();
    }
    const TBusyCursor busy;
    const TCommandProgress progress(
        this, QString::fromStdString(messages::ExportingAnimationProgress()), FProgressDelayMs);
    FDocument.SaveAnimation(DocumentFileName(*chosen), options, progress.Callback());
}

void TMainForm::OpenAtStart(const QStringList& arguments) {
    if (!arguments.isEmpty()) {
        RunCommand([this, &arguments] { OpenFile(arguments.front()); });
    }
}

void TMainForm::FilesDropped(const QStringList& paths, int row) {
    const auto pca = std::find_if(paths.begin(), paths.end(), IsPcaFile);
    if (pca != paths.end()) {
        OpenFile(*pca);
        return;
    }
    // Pictures go in after the row they were dropped on, fitted as Insert pictures proposes;
    // in a fresh window they make a new animation.
    if (FEditable) {
        InsertPictures(row < 0 ? FDocument.FrameCount() : row + 1, paths, ProposedOptions());
    } else {
        NewAnimationFromPictures(paths);
    }
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (TakesDrop(LocalFiles(event->mimeData()))) {
        event->acceptProposedAction();
    }
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QStringList paths = LocalFiles(event->mimeData());
    if (!TakesDrop(paths)) {
        return;
    }
    event->acceptProposedAction();
    // Beside the grid as below its last row.
    RunCommand([this, &paths] { FilesDropped(paths, -1); });
}

} // namespace morvane::app
