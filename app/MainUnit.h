// TMainForm: the editor's one window, with the frame grid, its buttons, the grid's menu and the
// error box.
#pragma once

#include "app/CommandProgress.h"
#include "app/ErrorBox.h"
#include "app/FileDialogs.h"
#include "app/FormLayout.h"
#include "app/FrameCommands.h"
#include "document/Animation.h"

#include <QKeySequence>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QUndoCommand;
class QUndoStack;

namespace morvane::app {

// The platform's keys for a standard command, and the usual ones the README names where the
// platform has other keys or none (Save as has none on some desktops).
QList<QKeySequence> StandardKeys(QKeySequence::StandardKey key,
                                 std::initializer_list<QKeySequence> usual);

// The busy cursor while a command reads or writes files, also when it ends with an error.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// The clipboard's type for frames: a PCA file of them, exact for every frame a record holds.
inline constexpr char kFramesMimeType[] = "application/x-morvane-frames";

class TFrameGrid;
class TPreviewWindow;
class TRecoveryKeeper;

class TMainForm : public QWidget, public document::TDocumentListener {
    Q_OBJECT
public:
    // `dialogs` runs the four file dialogs and `showErrorBox` shows the error box; tests
    // answer both without a modal loop.
    explicit TMainForm(std::shared_ptr<TFileDialogs> dialogs = std::make_shared<TQtFileDialogs>(),
                       TShowErrorBox showErrorBox = RunErrorBox, QWidget* parent = nullptr);
    ~TMainForm() override;

    const document::TAnimation& Document() const { return FDocument; }

    // Opens the PCA file named first in `arguments` (the command line less Qt's own options),
    // as "Open" does; an error goes to the error box.
    void OpenAtStart(const QStringList& arguments);
    // How long a command runs before its progress dialog shows (tests show it at once).
    void SetProgressDelay(int milliseconds) { FProgressDelayMs = milliseconds; }
    // The preview window once it was asked for, else null.
    TPreviewWindow* Preview() const { return FPreview; }
    // Whether the frames differ from what was last opened or saved.
    bool HasUnsavedChanges() const;
    // The file of this document's recovery copy, empty before the first write.
    QString RecoveryCopyPath() const;

    // The controls, created from the layout table and owned by the window.
    TFrameGrid* dgImageList = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPushButton* bReplace = nullptr;
    QPushButton* bSavePict = nullptr;
    QPushButton* bSaveAll = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QPushButton* bOpen = nullptr;
    QPushButton* bSavePCA = nullptr;
    TFileDialog odPCA;
    TFileDialog sdPCA;
    TFileDialog spdPicture;
    TFileDialog opdPicture;
    QPushButton* bSaveAs = nullptr;
    QCheckBox* cbCompress = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lWidth = nullptr;
    QLabel* lHeight = nullptr;

    // The grid's menu (right click, the Menu key), its commands in menu order, and their
    // dialogs. Each command is one call into the document and can be undone.
    std::unique_ptr<QMenu> pmFrames; // a popup of its own, not a control of the window
    QAction* actInsertPictures = nullptr;
    QAction* actReplacePicture = nullptr;
    QAction* actCut = nullptr;
    QAction* actCopy = nullptr;
    QAction* actPaste = nullptr;
    QAction* actDeleteFrames = nullptr;
    QAction* actDuplicate = nullptr;
    QAction* actMoveUp = nullptr;
    QAction* actMoveDown = nullptr;
    QAction* actPreview = nullptr;
    QAction* actExportAnimation = nullptr;
    QAction* actUndo = nullptr;
    QAction* actRedo = nullptr;
    // "Recover unsaved frames": one entry per recovery copy, newest first, filled when the
    // grid's menu opens.
    QMenu* pmRecover = nullptr;
    TFileDialog opdInsertPictures;
    TFileDialog opdReplacePicture;
    TFileDialog sdAnimation;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // TDocumentListener: the grid follows the document, with a row per frame (at least one)
    // and cells one pixel larger than the frame size on every side.
    void FramesReplaced(int frameCount) override;
    void FrameSizeKnown(int frameWidth, int frameHeight) override;
    void FramesInserted(int index, int count) override;
    void FramesRemoved(int index, int count) override;
    void FramesChanged(int first, int last) override;

    void bOpenClick();
    void bSavePictClick();
    void bReplaceClick();
    void bSaveAllClick();
    void bSavePCAClick();
    void bSaveAsClick();

    // The grid's menu commands (app/EditCommands.cpp).
    void CreateEditCommands();
    // The one place that sets the menu commands' enabled states.
    void UpdateEditCommands();
    void InsertPicturesClick();
    void ReplacePictureClick();
    // The clipboard (app/Clipboard.cpp): frames as PCA records for any Morvane window, the
    // current frame as a PNG picture for other programs.
    void CutClick();
    void CopyClick();
    void PasteClick();
    void CopySelected();
    // Whether the clipboard holds frames or a picture that Paste can take.
    bool CanPaste() const;
    void DeleteFramesClick();
    void DuplicateClick();
    void MoveUpClick();
    void MoveDownClick();
    void PreviewClick();
    // The preview's title follows the document's name and its unsaved changes.
    void UpdatePreviewTitle();
    void ExportAnimationClick();
    void UndoClick();
    void RedoClick();
    // Opening by the command line or a drop: "Open" without its dialog.
    void OpenFile(const QString& path);
    // PCA files dropped on the window or the grid open; pictures dropped on grid row `row`
    // (-1: below the last) are inserted after it.
    void FilesDropped(const QStringList& paths, int row);
    void MoveSelected(int offset);
    // Frame `row` takes the picture that `replace` gives it in place, recorded in the history as
    // `stepName`; when `replace` throws, nothing changes and nothing is recorded.
    void ReplaceFrameAt(int row, const QString& stepName, const std::function<void()>& replace);
    // Inserts the frames of the pictures before `index`, as one step of the history.
    void InsertPictures(int index, const QStringList& paths,
                        const picture::TPictureOptions& options);
    // Records the frames that `insert` read from pictures and inserted before `index` (it
    // returns how many) as one step of the history named `stepName`.
    void InsertRead(int index, const QString& stepName, const std::function<int()>& insert);
    // The options a picture dialog proposes: the document's frame size, the rest as last chosen
    // in this run (at first the defaults).
    picture::TPictureOptions ProposedOptions() const;
    // Asks the options dialog with ProposedOptions() (and where clips start, with `clips`); the
    // choice is kept for the next time.
    std::optional<picture::TPictureOptions> AskPictureOptions(bool clips = false);
    void SelectFrames(int first, int last);
    // SelectFrames, for the steps of the history.
    TSelectRows Selector();
    // Records an edit in the undo history and does it (unless it is done already).
    void Push(QUndoCommand* command);

    // The one place that catches: runs a command and shows the error that ends it.
    void RunCommand(void (TMainForm::*command)());
    void RunCommand(const std::function<void()>& command);
    void ShowError(const QString& message);

    // New animations and recovery copies (app/NewAnimation.cpp).
    // Replaces the document with `frames`, a new animation without a file: the controls and
    // labels as after an Open, and Save asks for a name, proposing `saveName` (empty: what
    // sdPCA proposes). The entry point for frames from anywhere (pictures, the clipboard).
    void StartNewAnimation(std::vector<picture::TFrameImage> frames, const QString& saveName);
    // A new animation of the pictures' frames, fitted with the options dialog (proposing the
    // first picture's own size, at most a frame's); nothing changes when it is cancelled.
    void NewAnimationFromPictures(const QStringList& paths);
    // The options a new animation's dialog proposes for a first picture of `size`: that size,
    // or its shape shrunk to a frame's largest side.
    static picture::TPictureOptions OwnSizeOptions(const picture::TPictureSize& size);
    // Whether one of `paths` begins as a clip does, so that the options ask where clips start.
    static bool AnyClip(const QStringList& paths);
    // Save and Save as of a document without a file: sdPCA names it.
    void SaveNewAnimation();
    // The frames are in a file now: no unsaved changes, no recovery copy.
    void DocumentSaved();
    // Before another document takes this one's place: its unsaved changes go to its copy.
    void KeepUnsavedChanges();
    // The document that took the window's place: controls and labels as after an Open.
    void ShowOpenedDocument();
    void CreateRecoverMenu();
    void FillRecoverMenu();
    void RecoverCopy(const QString& path);
    // The bytes of the document's recovery copy.
    std::vector<std::uint8_t> RecoveryCopyBytes() const;

    void EnableDocumentControls();
    void SetLabelCaption(QLabel* label, const QString& caption);
    // Asks `dialog`; a confirmed name is kept and proposed the next time.
    std::optional<QString> Execute(TFileDialog& dialog);

    document::TAnimation FDocument;
    std::shared_ptr<TFileDialogs> FDialogs;
    TShowErrorBox FShowErrorBox;
    std::unique_ptr<TFormPlacement> FPlacement;
    // After the first successful "Open", as the buttons: the frames can be edited.
    bool FEditable = false;
    QUndoStack* FUndo = nullptr;
    TPreviewWindow* FPreview = nullptr;
    picture::TPictureOptions FLastOptions;
    int FProgressDelayMs = kProgressDelayMs;
    // What Save proposes for a new animation (empty: sdPCA's own name).
    QString FSaveName;
    // A new animation recovered from a PCA file's copy: its copy still names that file.
    bool FSaveNameIsOrigin = false;
    TRecoveryKeeper* FRecovery = nullptr;
};

} // namespace morvane::app
