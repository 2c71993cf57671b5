// The editor's window, driven with real clicks and keys on the offscreen platform.
#include "ClipFiles.h"
#include "app/ErrorBox.h"
#include "app/FileDialogs.h"
#include "app/FrameGrid.h"
#include "app/FrameView.h"
#include "app/MainUnit.h"
#include "app/PictureOptionsDialog.h"
#include "app/PreviewWindow.h"
#include "common/Messages.h"
#include "document/Animation.h"
#include "document/Recovery.h"
#include "image/AnimationOptions.h"
#include "image/Bmp.h"
#include "image/PictureOptions.h"
#include "pca/EncodeFrame.h"
#include "pca/FrameHeader.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QHostAddress>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>
#include <QWindow>
#include <QtEndian>

#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <vector>

using namespace morvane;
using namespace morvane::app;
using picture::TFrameImage;
using picture::TRgb;

namespace {

// --- Files ---------------------------------------------------------------------------------

// Channels are multiples of 16, which the PCA format's 4 bits per channel hold exactly.
TFrameImage PatternFrame(int width, int height, int seed) {
    TFrameImage frame(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Example: seed 1 at (2, 3) gives red (2 + 1) * 16 = 48, green (3 + 2) * 16 = 80 and
            // blue (2 + 3 + 5) * 16 = 160. The mask keeps each sum modulo 16, so seeds 16 apart
            // make the same frame; a test that tells frames apart has to use seeds that differ
            // within 16.
            frame.SetPixel(x, y,
                           {static_cast<std::uint8_t>(((x + seed) * 16) & 0xF0),
                            static_cast<std::uint8_t>(((y + 2 * seed) * 16) & 0xF0),
                            static_cast<std::uint8_t>(((x + y + 5 * seed) * 16) & 0xF0)});
        }
    }
    return frame;
}

// Frame i gets seed i, so its number can be read back from its pixels with Seeds after the frames
// were moved, copied or deleted.
std::vector<TFrameImage> PatternFrames(int count, int width, int height) {
    std::vector<TFrameImage> frames;
    frames.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        frames.push_back(PatternFrame(width, height, i));
    }
    return frames;
}

// A PCA file of the frames, built with the codec's own encoder.
std::vector<std::uint8_t> PcaFile(const std::vector<TFrameImage>& frames, bool compress = false) {
    // Raw unless asked for. The window saves compressed while its check box is ticked, as it is at
    // the start, so most comparisons with a saved file pass true here.
    return document::PcaFileOf(frames, compress);
}

QByteArray Bytes(const std::vector<std::uint8_t>& bytes) {
    // The QByteArray constructor copies the bytes, so the result does not depend on the vector,
    // which is often a temporary.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed check returns from this helper, not from the test that called it: the test is
    // marked as failed and runs on. The file is closed, and its last bytes written out, when
    // `file` goes out of scope, so the caller can open it right away.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // A missing file and an empty one both give an empty array. Tests that need to tell them apart
    // ask QFile::exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string Native(const QString& path) {
    // The document takes names as bytes in the file system's encoding, the window as QString; this
    // converts from the second to the first, for calls to the document and for comparing its
    // FileName.
    return QFile::encodeName(path).toStdString();
}

// --- The seams -----------------------------------------------------------------------------

// Answers the dialogs from a script and remembers what each was asked with.
class TScriptedDialogs : public TFileDialogs {
public:
    // The dialog is recorded before the script is looked at, so it counts in `asked` whatever the
    // outcome. Then there are three cases: an empty queue means a dialog the test did not expect,
    // which warns and acts as cancelled; a queued nullopt is the user's Cancel; a queued path is
    // the accepted name.
    std::optional<QString> Execute(const TFileDialog& dialog, QWidget*) override {
        asked.push_back(dialog);
        if (failWithBadAlloc) {
            throw std::bad_alloc();
        }
        if (answers.empty()) {
            qWarning("unexpected dialog %s", qPrintable(dialog.name));
            return std::nullopt;
        }
        const bool confirmed = answers.front().has_value();
        const QString path = confirmed ? *answers.front() : QString();
        answers.pop_front();
        if (!confirmed) {
            return std::nullopt;
        }
        return path;
    }
    // The same protocol as Execute, with answers from a queue of its own: a command that picks
    // several files does not use up the answer meant for a dialog with one file name.
    std::optional<QStringList> ExecuteFiles(const TFileDialog& dialog, QWidget*) override {
        asked.push_back(dialog);
        if (fileLists.empty()) {
            qWarning("unexpected dialog %s", qPrintable(dialog.name));
            return std::nullopt;
        }
        // Taken apart before the pop: GCC's Release build warns falsely about a copied optional.
        const bool confirmed = fileLists.front().has_value();
        const QStringList files = confirmed ? *fileLists.front() : QStringList();
        fileLists.pop_front();
        if (!confirmed) {
            return std::nullopt;
        }
        return files;
    }
    // The proposal, the clip flag and the frame size go into three lists that grow together, so
    // index i of each belongs to the same call. They are recorded even when no answer is queued.
    std::optional<picture::TPictureOptions>
    AskPictureOptions(const picture::TPictureOptions& offered, QWidget*, bool clips,
                      QSize frameSize) override {
        proposed.push_back(offered);
        clipsAsked.push_back(clips);
        frameSizes.push_back(frameSize);
        if (options.empty()) {
            qWarning("unexpected options dialog");
            return std::nullopt;
        }
        std::optional<picture::TPictureOptions> answer = options.front();
        options.pop_front();
        return answer;
    }
    // One entry for each dialog in the order in which they open. An entry that no dialog takes
    // stays at the front and would answer the next one, so a test that queued too much clears the
    // queue.
    std::deque<std::optional<QString>> answers;
    std::deque<std::optional<QStringList>> fileLists;
    std::deque<std::optional<picture::TPictureOptions>> options;
    std::vector<picture::TPictureOptions> proposed;
    std::vector<bool> clipsAsked;  // whether the options asked about clips
    std::vector<QSize> frameSizes; // beside each proposal: the animation's frame size
    std::vector<TFileDialog> asked;
    bool failWithBadAlloc = false; // stands for any allocation that fails inside a command
};

// A copy of what the box was set to, taken inside the callback, so that a test can check it later
// without a live QMessageBox.
struct TShownBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    Qt::WindowModality modality;
};

// One window with scripted dialogs, the error boxes it showed, and a folder for files.
struct TFormFixture {
    // The second argument of the form receives each error box. Here it notes the box in `boxes`
    // and returns, so no modal box opens and a test is not held up waiting for an OK.
    TFormFixture()
        : dialogs(std::make_shared<TScriptedDialogs>()), form(dialogs, [this](QMessageBox& box) {
              boxes.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons(),
                               box.windowModality()});
          }) {
        form.show();
        form.activateWindow();
        // Focus checks and keyboard shortcuts need an active window. A timeout warns and goes on;
        // the test then fails where it depends on the focus.
        if (!QTest::qWaitForWindowActive(&form)) {
            qWarning("window not active");
        }
    }

    QString Path(const QString& name) const { return dir.filePath(name); }
    QString WritePca(const QString& name, const std::vector<TFrameImage>& frames,
                     bool compress = false) const {
        WriteFile(Path(name), Bytes(PcaFile(frames, compress)));
        return Path(name);
    }
    // "Open" answered with `path`.
    // Clicks also run the grid's delayed layout, as the event loop does between two events.
    void Open(const QString& path) {
        // The answer has to be queued before the click: the click runs the command and its dialog
        // to the end before it returns.
        dialogs->answers.emplace_back(path);
        QTest::mouseClick(form.bOpen, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // The answer is queued whether or not the button opens a dialog. After a click that opens
    // none, such as Save with a known file name, it is still in the queue, which is why the tests
    // clear `answers` after such clicks.
    void Click(QPushButton* button, std::optional<QString> answer) {
        dialogs->answers.push_back(std::move(answer));
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QModelIndex Index(int row) const { return form.dgImageList->model()->index(row, 0); }
    // In coordinates of the grid's viewport, not of the window. It can lie outside the visible
    // part when the row is scrolled away, and before a load its height is 0.
    QRect Cell(int row) const { return form.dgImageList->visualRect(Index(row)); }

    // The order matters: members are built from top to bottom and destroyed from bottom to top.
    // The form uses the dialogs and writes to `boxes` through its callback, so both have to exist
    // before it and outlast it.
    QTemporaryDir dir;
    std::shared_ptr<TScriptedDialogs> dialogs;
    std::vector<TShownBox> boxes;
    TMainForm form;
};

// Counts the paints of a widget, from when the mouse rests on `button`, which has the focus.
class TPaintCounter : public QObject {
public:
    // Moving the focus and the mouse can cause paints of their own. They are brought about and
    // processed first, and the filter goes in last, so that the count starts at 0 with what the
    // test does next.
    TPaintCounter(QWidget* widget, QPushButton* button) {
        button->setFocus();
        QTest::mouseMove(button);
        QCoreApplication::processEvents();
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // False passes the event on: the widget still paints as usual and is merely watched.
        return false;
    }
    int count = 0;
};

QColor ColourOf(TRgb rgb) {
    return QColor(rgb.r, rgb.g, rgb.b);
}

QStringList ComboItems(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

// Runs `answer` on the next modal QFileDialog once it is open; the test's main flow continues
// inside the dialog's own event loop.
void AnswerNextFileDialog(const std::function<void(QFileDialog&)>& answer) {
    // A modal dialog holds up the code that opened it, so this is called before the click, and a
    // timer looks for the dialog from within the dialog's own event loop. The timer is not owned
    // by anyone else and deletes itself once it has found its dialog.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // `answer` is captured by copy, because this function has returned long before the timer
    // fires. What the callback itself captured by reference stays valid, as the click that opens
    // the dialog does not return until the dialog is closed.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        // Stopped before the answer runs: the answer may wait in an event loop of its own, for the
        // window to become active for instance, and the timer would fire again there and answer
        // twice.
        timer->stop();
        timer->deleteLater();
        answer(*dialog);
        // A failed check inside `answer` returns early: never leave the test waiting.
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
    timer->start();
}

// Goes to `folder` and types `name` as the user would, then clicks the accept button.
void TypeAndAccept(QFileDialog& dialog, const QString& folder, const QString& name) {
    // The object names used here and below, fileNameEdit, listView and buttonBox, belong to the
    // widgets of Qt's own file dialog. A native dialog has no such children, so this works with
    // the Qt dialog alone.
    dialog.setDirectory(folder);
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit != nullptr);
    // Typing goes where the user's keys go: into the focused name field of the active dialog.
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTRY_COMPARE(QApplication::activeWindow(), &dialog);
    edit->setFocus();
    QVERIFY(edit->hasFocus());
    // Only the typed name counts, not what the list had selected before.
    dialog.findChild<QListView*>(QStringLiteral("listView"))->clearSelection();
    edit->clear();
    QTest::keyClicks(edit, name);
    // The completer's popup would take the Return key: click the dialog's accept button.
    if (edit->completer() != nullptr) {
        edit->completer()->popup()->hide();
    }
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(buttons != nullptr);
    // The button box holds Open or Save depending on the mode, and the button asked for must be
    // the one that exists, since button() gives null for the other.
    QPushButton* accept =
        buttons->button(dialog.acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                       : QDialogButtonBox::Save);
    QVERIFY(accept != nullptr && accept->isEnabled());
    QTest::mouseClick(accept, Qt::LeftButton);
}

// --- The frame list commands ---------------------------------------------------------------

// Which pattern frame each document frame is (its seed), -1 for any other picture.
QList<int> Seeds(const document::TAnimation& document, int width, int height) {
    // Each frame is compared with freshly made patterns until one matches, so width and height
    // must be those the frames were made with; another size gives -1 throughout. The lowest
    // matching seed wins: as patterns repeat after 16, a frame made with seed 17 would be reported
    // as 1.
    QList<int> seeds;
    for (const TFrameImage& frame : document.Frames()) {
        int seed = -1;
        for (int i = 0; i < 64 && seed < 0; ++i) {
            if (frame == PatternFrame(width, height, i)) {
                seed = i;
            }
        }
        seeds << seed;
    }
    return seeds;
}

QList<int> SelectedRows(const TFrameGrid* grid) {
    QList<int> rows;
    for (const QModelIndex& index : grid->selectionModel()->selectedIndexes()) {
        rows << index.row();
    }
    // The order of the indexes follows the way the selection was made, for example upwards with
    // Shift+Up. Sorted, the result can be compared with a plain list. The grid has one column, so
    // each row appears once.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Selects rows `first` to `last` as the user would: a click, then Shift+Down.
void SelectByKeys(TFrameGrid* grid, int first, int last) {
    // Ctrl+Home gives a known start whatever was selected before. For rows 1 to 2 there follow one
    // Down and one Shift+Down, which leaves `last` as the current row. With first equal to last a
    // single row is selected.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < first; ++i) {
        QTest::keyClick(grid, Qt::Key_Down);
    }
    for (int i = first; i < last; ++i) {
        QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    }
}

// The grid's menu, opened by a right click on `row`, through the window system as a mouse
// would, so that Qt makes the context menu event of it.
QMenu* OpenGridMenu(TFormFixture& f, int row) {
    // The cell is measured in the viewport but the click goes to the window, hence the mapping.
    // When no menu opens the result is null, which ClickMenuItem checks.
    const QPoint at = f.form.dgImageList->viewport()->mapTo(&f.form, f.Cell(row).center());
    QTest::mouseClick(f.form.windowHandle(), Qt::RightButton, {}, at);
    QCoreApplication::processEvents();
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Clicks `action` in the open `menu`, as the user would.
void ClickMenuItem(QMenu* menu, QAction* action) {
    QVERIFY(menu != nullptr && menu->isVisible());
    // The rectangle is invalid for an action that this menu does not show, so the check below also
    // catches an action that belongs to another menu.
    const QRect item = menu->actionGeometry(action);
    QVERIFY(item.isValid());
    QTest::mouseClick(menu, Qt::LeftButton, {}, item.center());
    QCoreApplication::processEvents();
}

// Drops local files on `target` at `at`, as a file manager's drag would end.
bool DropFiles(QWidget* target, const QPoint& at, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    data.setUrls(urls);
    // Enter, move and drop are sent in the order a real drag gives them. The mime data lives on
    // the stack, which is enough because sendEvent returns after the event was handled.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // A target that refuses the enter event would get no drop, so the helper stops there and
    // reports the refusal.
    if (!enter.isAccepted()) {
        return false;
    }
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

// Clicks Cancel on the progress dialog once it shows, as the user would; `clicked` tells it did.
std::unique_ptr<QTimer> CancelProgressWhenShown(bool& clicked) {
    auto timer = std::make_unique<QTimer>();
    // An interval of 0 fires on each turn of the event loop, also while the command itself lets
    // events through for its progress dialog. That is how the click gets in while the command is
    // still running.
    timer->setInterval(0);
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, [raw, &clicked] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* progress = qobject_cast<QProgressDialog*>(window);
            if (progress == nullptr || !progress->isVisible()) {
                continue;
            }
            auto* cancel = progress->findChild<QPushButton*>();
            QVERIFY(cancel != nullptr);
            QTest::mouseClick(cancel, Qt::LeftButton);
            // The flag lets the test tell a real cancel from a command that ended before its
            // progress dialog was seen. It is written through a reference, so it has to outlive
            // the timer.
            clicked = true;
            raw->stop();
            return;
        }
    });
    timer->start();
    // The caller has to keep the timer until the command is over; destroying it ends the search
    // for the dialog.
    return timer;
}

} // namespace

// Lets a vector of frames be a column of test data, as GridAfterLoads_data uses it; addColumn and
// QFETCH need the type known to Qt's meta-type system.
Q_DECLARE_METATYPE(std::vector<TFrameImage>)

class TMainFormTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds its tests among the private slots and runs them in this order, initTestCase
    // first. A slot ending in _data fills the table of the slot with the same name before it,
    // which then runs once for each row. A test missing from this list is not run.
    void initTestCase();
    void ErrorBoxText_data();
    void ErrorBoxText();
    void StartWindow();
    void StartControls_data();
    void StartControls();
    void LayoutAndAnchors_data();
    void LayoutAndAnchors();
    void MinimumSize();
    void CaptionsFitAndNothingOverlaps();
    void TabOrder();
    void OpenLoadsAndEnables();
    void OpenCancelled();
    void OpenFails_data();
    void OpenFails();
    void OpenReadsRecordsWhateverFollows_data();
    void OpenReadsRecordsWhateverFollows();
    void AllocationFailureShowsOutOfMemory();
    void FailedOpenAfterSuccess();
    void MemoryLimitMistakeShowsOneBoxOnOpen();
    void GridAfterLoads_data();
    void GridAfterLoads();
    void CurrentRowAcrossLoads_data();
    void CurrentRowAcrossLoads();
    void MouseAndKeyboardSelection();
    void PaintsFramesAndBorders();
    void HorizontalScrollBarForWideFrames();
    void Save_data();
    void Save();
    void SaveAsThenSaveAndSaveAll();
    void SaveFails_data();
    void SaveFails();
    void SaveSelected();
    void SaveSelectedFails();
    void ReplaceSelected();
    void ReplaceSelectedCancelRepaints();
    void ReplaceSelectedFails_data();
    void ReplaceSelectedFails();
    void SaveAllNamesAndErrors();
    void GuardsWithoutFrames();
    void RealFileDialogs();
    void FrameCommands_data();
    void FrameCommands();
    void FrameCommandsDisabled();
    void UndoReplaceSelected();
    void UndoKeepsTheLastHundredEdits();
    void ButtonShortcuts();
    void EnterPressesFocusedButton();
    void OpenAtStart();
    void DropPcaFile();
    void PreviewSteppingZoomAndAsSaved();
    void PreviewPlaysAndFollowsEdits();
    void PreviewKeysPlaceAndTitle();
    void PreviewPlaceBeside_data();
    void PreviewPlaceBeside();
    void ScrollLeavesNoStalePieces();
    void FrameTooltips();
    void ExportAnimation();
    void InsertPictures();
    void ReplaceWithPicture();
    void DropPictures();
    void InsertClip();
    void PictureOptionsDialog();
    void ClipboardBetweenWindows();
    void ProgressCancel_data();
    void ProgressCancel();
    void PasteFromAnotherProgram_data();
    void PasteFromAnotherProgram();
    void FifoNeverFreezes();
    void PreviewShowsOnlyWhatReplaceReads();
    void FileDialogColumnsFitTheirContents();
    void NewAnimation_data();
    void NewAnimation();
    void NewAnimationProposesThePictureShape_data();
    void NewAnimationProposesThePictureShape();
    void NewAnimationFromClip_data();
    void NewAnimationFromClip();
    void NewAnimationFails();
    void PasteFramesIntoFreshWindow();
    void RecoveryCopies();
    void RecoverChosenCopy();
    void RecoveryAfterKill();

private:
    // Members, so that the folders exist as long as the test object and the environment variables
    // set in initTestCase keep pointing at something real. They are removed with the object.
    QTemporaryDir FConfigHome;
    QTemporaryDir FStateHome;
};

// Runs once, before the first window is made. The variables set here hold for the whole process;
// tests of the recovery copies put a TStateHome on top to start from an empty folder.
void TMainFormTest::initTestCase() {
    // Where Qt would keep the user's settings, so that a test can see that none are written.
    QVERIFY(FConfigHome.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfigHome.path()));
    // The program sends Qt's settings nowhere at start-up; the tests keep theirs apart.
    QStandardPaths::setTestModeEnabled(true);
    // Recovery copies of the tests' edits go to a folder of their own.
    QVERIFY(FStateHome.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(FStateHome.path()));
}

// The rows pin down one rule: a full stop is added when the last character sorts after '.'. In
// ASCII ')' is 0x29 and '-' is 0x2D, both below the 0x2E of '.', while '/' is 0x2F and digits and
// letters come later still. Hence "/tmp/" gets a stop and "(0)" does not.
void TMainFormTest::ErrorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a full stop") << "Bitmap image is not valid"
                                             << "Bitmap image is not valid.";
    QTest::newRow("closing parenthesis sorts before '.'") << "List index out of bounds (0)"
                                                          << "List index out of bounds (0)";
    QTest::newRow("digit gets a full stop") << "a PCA frame holds at most 255 x 255"
                                            << "a PCA frame holds at most 255 x 255.";
    QTest::newRow("full stop is kept single") << "Done."
                                              << "Done.";
    QTest::newRow("'-' sorts before '.'") << "a-"
                                          << "a-";
    QTest::newRow("'/' sorts after '.'") << "Cannot open file /tmp/"
                                         << "Cannot open file /tmp/.";
    QTest::newRow("empty message") << ""
                                   << "";
}

void TMainFormTest::ErrorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(app::ErrorBoxText(message), shown);
    // The box is made but not shown, so its settings can be read without anyone having to close
    // it.
    const std::unique_ptr<QMessageBox> box = MakeErrorBox(message, nullptr);
    QCOMPARE(box->text(), shown);
    QCOMPARE(box->windowTitle(), QStringLiteral("Morvane"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
}

void TMainFormTest::StartWindow() {
    TFormFixture f;
    TMainForm& form = f.form;
    QCOMPARE(form.objectName(), QStringLiteral("MainForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Startup/shutdown animation editor"));
    QCOMPARE(form.frameGeometry().topLeft(), QPoint(192, 107));
    QCOMPARE(form.frameGeometry().size(), QSize(290, 376));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);
    QCOMPARE(form.bOpen->font().pixelSize(), 11);
    QVERIFY(!form.windowIcon().isNull());
    QCOMPARE(form.windowIcon().availableSizes().value(0), QSize(16, 16));

    // The grid before any file: one row of height 0, cells 101 wide, row 0 current.
    QCOMPARE(form.dgImageList->RowCount(), 1);
    QCOMPARE(form.dgImageList->CellSize(), QSize(101, 0));
    QCOMPARE(f.Cell(0).size(), QSize(101, 0));
    QCOMPARE(form.dgImageList->Row(), 0);
    QCOMPARE(form.dgImageList->model()->columnCount(), 1);
    QVERIFY(f.dialogs->asked.empty());
}

// A control that needs frames starts disabled; the containers, the labels and Open start enabled.
// The caption is whatever text the control's kind has, so the grid and the empty size labels have
// "".
void TMainFormTest::StartControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    const QString window = QStringLiteral("MainForm");
    QTest::newRow("dgImageList") << "dgImageList" << window << "" << true;
    QTest::newRow("GroupBox1") << "GroupBox1" << window << "Picture " << true;
    QTest::newRow("bReplace") << "bReplace"
                              << "GroupBox1"
                              << "Replace selected" << false;
    QTest::newRow("bSavePict") << "bSavePict"
                               << "GroupBox1"
                               << "Save selected" << false;
    QTest::newRow("bSaveAll") << "bSaveAll"
                              << "GroupBox1"
                              << "Save all" << false;
    QTest::newRow("GroupBox2") << "GroupBox2" << window << "File" << true;
    QTest::newRow("bOpen") << "bOpen"
                           << "GroupBox2"
                           << "Open" << true;
    QTest::newRow("bSavePCA") << "bSavePCA"
                              << "GroupBox2"
                              << "Save" << false;
    QTest::newRow("bSaveAs") << "bSaveAs"
                             << "GroupBox2"
                             << "Save as" << false;
    QTest::newRow("cbCompress") << "cbCompress"
                                << "GroupBox2"
                                << "Compress" << false;
    QTest::newRow("lWidth") << "lWidth" << window << "" << true;
    QTest::newRow("lHeight") << "lHeight" << window << "" << true;
}

void TMainFormTest::StartControls() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    TFormFixture f;
    auto* control = f.form.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QVERIFY(control->isVisible());
    QCOMPARE(control->isEnabled(), enabled);
    QString text;
    // The kind of control decides where its caption lives: buttons and the check box in text(),
    // group boxes in title(), labels in text(). Anything else, here the grid, leaves the text
    // empty as its row expects.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        text = button->text();
        if (auto* push = qobject_cast<QPushButton*>(control)) {
            QVERIFY(!push->isDefault());
            QVERIFY(!push->autoDefault());
        }
    } else if (auto* box = qobject_cast<QGroupBox*>(control)) {
        text = box->title();
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        text = label->text();
    }
    QCOMPARE(text, caption);
    // An ampersand would mark a letter as an Alt shortcut; the captions have none.
    QVERIFY(!text.contains(QLatin1Char('&')));
    // Ticked while still disabled: the first save after a load is compressed unless the user
    // clears the box.
    if (name == QLatin1String("cbCompress")) {
        QVERIFY(f.form.cbCompress->isChecked());
    }
}

void TMainFormTest::LayoutAndAnchors_data() {
    // The distances the table gives on the layout's client area of 282 x 349; -1 where the
    // control is not anchored to that edge. Labels size themselves, so only their left and top
    // count.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<QSize>("size");
    QTest::newRow("dgImageList grows both ways") << "dgImageList" << 8 << 8 << 151 << 6 << QSize();
    QTest::newRow("GroupBox1 to the right and bottom")
        << "GroupBox1" << -1 << -1 << 7 << 38 << QSize(137, 121);
    QTest::newRow("GroupBox2 to the right") << "GroupBox2" << -1 << 8 << 7 << -1 << QSize(137, 137);
    QTest::newRow("Label1 to the right and bottom") << "Label1" << -1 << -1 << -1 << -1 << QSize();
    QTest::newRow("lWidth to the right") << "lWidth" << -1 << 152 << -1 << -1 << QSize();
    QTest::newRow("lHeight to the right") << "lHeight" << -1 << 168 << -1 << -1 << QSize();
}

void TMainFormTest::LayoutAndAnchors() {
    QFETCH(QString, name);
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, right);
    QFETCH(int, bottom);
    QFETCH(QSize, size);
    TFormFixture f;
    auto* control = f.form.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    // Where a right- or bottom-anchored control's near edge lies, from the right or bottom.
    const int designLeftFromRight = 282 - (name == QLatin1String("Label1")       ? 143
                                           : name.startsWith(QLatin1String("l")) ? 168
                                                                                 : 138);
    // Example for GroupBox1: 349 - 190 = 159, which is its distance of 38 from the bottom plus its
    // height of 121. Its left edge likewise lies 282 - 138 = 144 from the right, that is 7 plus
    // the width of 137. The test on "l" is case-sensitive, so Label1 needs its own branch.
    const int designTopFromBottom = 349 - (name == QLatin1String("Label1") ? 320 : 190);

    // First the starting size itself, then wider, taller, and both. An anchor that follows the
    // wrong edge shows up in the step that grows that one side.
    for (const QSize grow : {QSize(0, 0), QSize(137, 0), QSize(0, 90), QSize(211, 153)}) {
        const QString at = QStringLiteral("grown by %1 x %2").arg(grow.width()).arg(grow.height());
        f.form.resize(f.form.size() + grow);
        QCoreApplication::processEvents();
        const QRect r = control->geometry();
        const QSize client = f.form.size();
        // From 0 on, the table gives a distance that must stay the same while the window grows.
        // With -1 the near edge is free to move, and what must stay the same is its distance from
        // the opposite side of the window.
        if (left >= 0) {
            QVERIFY2(r.left() == left, qPrintable(at));
        } else {
            QVERIFY2(client.width() - r.left() == designLeftFromRight, qPrintable(at));
        }
        if (top >= 0) {
            QVERIFY2(r.top() == top, qPrintable(at));
        } else {
            QVERIFY2(client.height() - r.top() == designTopFromBottom, qPrintable(at));
        }
        if (right >= 0) {
            QVERIFY2(client.width() - (r.left() + r.width()) == right, qPrintable(at));
        }
        if (bottom >= 0) {
            QVERIFY2(client.height() - (r.top() + r.height()) == bottom, qPrintable(at));
        }
        if (size.isValid()) {
            QVERIFY2(r.size() == size, qPrintable(at));
        }
        // Back to the starting size, so that each step grows from there and not from the step
        // before.
        f.form.resize(f.form.size() - grow);
    }
}

void TMainFormTest::MinimumSize() {
    TFormFixture f;
    // What the window manager's border adds around the client area. The minimum is given for the
    // outer size, 290 x 376, while Qt's minimumSize counts the client area, so the two differ by
    // this amount.
    const QSize frame = f.form.frameGeometry().size() - f.form.size();
    f.form.resize(100, 100);
    QCoreApplication::processEvents();
    QCOMPARE(f.form.frameGeometry().size(), QSize(290, 376));
    // One side above the minimum and one below it: the width of 340 is kept, and the height alone
    // is held at 376.
    f.form.resize(f.form.width() + 50, 10);
    QCoreApplication::processEvents();
    QCOMPARE(f.form.frameGeometry().size(), QSize(340, 376));
    QCOMPARE(f.form.minimumSize(), QSize(290, 376) - frame);
    QCOMPARE(f.form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void TMainFormTest::CaptionsFitAndNothingOverlaps() {
    TFormFixture f;
    // Frames of 255 x 255 give the size labels three digits, the most they have to hold.
    f.Open(f.WritePca(QStringLiteral("a.pca"), {TFrameImage(255, 255)}, true));
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  255"));
    // In whatever font the system gave for "MS Sans Serif", no caption is cut off ...
    for (QAbstractButton* button : f.form.findChildren<QAbstractButton*>()) {
        QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->objectName()));
    }
    for (QLabel* label : {f.form.Label1, f.form.lWidth, f.form.lHeight}) {
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->objectName()));
    }
    // ... the credit line keeps to its 118 pixels ...
    QVERIFY(!f.form.Label1->text().isEmpty());
    QVERIFY(f.form.Label1->width() <= 118);
    // ... and no two controls of one parent overlap; every control lies inside its parent.
    for (QWidget* parent : {static_cast<QWidget*>(&f.form), static_cast<QWidget*>(f.form.GroupBox1),
                            static_cast<QWidget*>(f.form.GroupBox2)}) {
        // Direct children only: the buttons inside a group box overlap the box itself by nature
        // and are compared within their own parent.
        const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* a : children) {
            QVERIFY2(parent->rect().contains(a->geometry()), qPrintable(a->objectName()));
            for (QWidget* b : children) {
                if (a != b) {
                    QVERIFY2(!a->geometry().intersects(b->geometry()),
                             qPrintable(a->objectName() + QLatin1Char('/') + b->objectName()));
                }
            }
        }
    }
}

void TMainFormTest::TabOrder() {
    TFormFixture f;
    // Tab skips disabled controls, so a file has to be open for the whole ring to be visited.
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(2, 4, 4)));
    f.form.dgImageList->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    // Seven other controls follow the grid; the eighth Tab has to come back to it, which shows
    // that the order is a closed ring. Each key goes to the widget that has the focus at that
    // moment.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, QStringList({"dgImageList", "bReplace", "bSavePict", "bSaveAll", "bOpen",
                                   "bSavePCA", "bSaveAs", "cbCompress", "dgImageList"}));
}

void TMainFormTest::OpenLoadsAndEnables() {
    TFormFixture f;
    const QString first = f.WritePca(QStringLiteral("first.pca"), PatternFrames(3, 101, 80));
    f.Open(first);
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.form.Document().FileName(), Native(first));
    QCOMPARE(f.form.Document().FrameCount(), 3);
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  101"));
    QCOMPARE(f.form.lHeight->text(), QStringLiteral("Height: 80"));
    for (QWidget* control : std::initializer_list<QWidget*>{
             f.form.bSaveAll, f.form.bReplace, f.form.bSavePict, f.form.bSavePCA, f.form.bSaveAs,
             f.form.cbCompress, f.form.bOpen}) {
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    }
    QVERIFY(f.form.cbCompress->isChecked());

    // The dialog as the table gives it, proposing nothing the first time ...
    QCOMPARE(f.dialogs->asked.size(), std::size_t{1});
    const TFileDialog& asked = f.dialogs->asked[0];
    QCOMPARE(asked.name, QStringLiteral("odPCA"));
    QCOMPARE(asked.mode, TDialogMode::Open);
    QCOMPARE(asked.filter, QStringLiteral("Siemens PCA files|*.pca"));
    QCOMPARE(asked.defaultExt, QString());
    QVERIFY(!asked.preview);
    QCOMPARE(asked.fileName, QString());
    // The window keeps a filter as text and patterns divided by '|'. QtNameFilters puts it into
    // Qt's form, with the pattern in parentheses behind the text.
    QCOMPARE(QtNameFilters(asked.filter), QStringList{"Siemens PCA files (*.pca)"});

    // ... and the last chosen name the next time.
    const QString second = f.WritePca(QStringLiteral("second.pca"), PatternFrames(1, 7, 9));
    f.Open(second);
    QCOMPARE(f.dialogs->asked[1].fileName, first);
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  7"));
    QCOMPARE(f.form.lHeight->text(), QStringLiteral("Height: 9"));
    QCOMPARE(f.form.Document().FileName(), Native(second));
}

void TMainFormTest::OpenCancelled() {
    TFormFixture f;
    f.Click(f.form.bOpen, std::nullopt);
    QCOMPARE(f.dialogs->asked.size(), std::size_t{1});
    QVERIFY(f.boxes.empty());
    QVERIFY(!f.form.bSavePCA->isEnabled());
    QVERIFY(!f.form.cbCompress->isEnabled());
    QCOMPARE(f.form.lWidth->text(), QString());
    QCOMPARE(f.form.Document().FileName(), std::string());
    // A cancelled run keeps the name proposed before it.
    f.Click(f.form.bOpen, std::nullopt);
    QCOMPARE(f.dialogs->asked[1].fileName, QString());
}

void TMainFormTest::OpenFails_data() {
    // The null array and the empty array are different cases: QByteArray() means that no file is
    // written, QByteArray("") a file of 0 bytes. isNull() tells them apart, isEmpty() would not.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("message");    // %1: the full file name
    QTest::addColumn<int>("rows");
    QTest::newRow("missing file") << "missing.pca" << QByteArray() << "Cannot open file %1" << 1;
    // A file that ends before its first frame record leaves a document without frames, and the
    // error names index 0, the frame that is not there. One byte and the bare magic fail in the
    // same way.
    QTest::newRow("empty file") << "empty.pca" << QByteArray("") << "List index out of bounds (0)"
                                << 1;
    QTest::newRow("one byte, as a BMP file begins") << "one.pca" << QByteArray("B")
                                                    << "List index out of bounds (0)" << 1;
    QTest::newRow("magic only") << "magic.pca" << QByteArray("PCA")
                                << "List index out of bounds (0)" << 1;
}

void TMainFormTest::OpenFails() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(int, rows);
    TFormFixture f;
    const QString path = f.Path(name);
    if (!content.isNull()) {
        WriteFile(path, content);
    }
    f.Open(path);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    const TShownBox& box = f.boxes[0];
    // arg() warns when a string has no place for its argument, so the path goes in where the
    // message has %1. The full stop belongs to the file name message; the index message ends in
    // ')' and gets none.
    QCOMPARE(box.text, message.contains(QLatin1String("%1")) ? message.arg(path) + "." : message);
    QCOMPARE(box.caption, QStringLiteral("Morvane"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Nothing is enabled that was not; the labels keep their text; the grid keeps one row.
    for (QWidget* control :
         std::initializer_list<QWidget*>{f.form.bSaveAll, f.form.bReplace, f.form.bSavePict,
                                         f.form.bSavePCA, f.form.bSaveAs, f.form.cbCompress}) {
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    }
    QVERIFY(f.form.bOpen->isEnabled());
    QCOMPARE(f.form.lWidth->text(), QString());
    QCOMPARE(f.form.lHeight->text(), QString());
    QCOMPARE(f.form.dgImageList->RowCount(), rows);
    QCOMPARE(f.form.dgImageList->CellSize(), QSize(101, 0));
    // The dialog remembers the name even so, and the window goes on.
    f.Click(f.form.bOpen, std::nullopt);
    QCOMPARE(f.dialogs->asked.back().fileName, path);
}

// The lengths are passed along because the contents hold zero bytes, where an array made from a
// plain literal would end. A literal is also split after an escape such as \x01 when the next
// letter is a hexadecimal digit, or that letter would become part of the escape.
void TMainFormTest::OpenReadsRecordsWhateverFollows_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QSize>("frameSize");
    // A raw 1 x 102 frame whose reserved bytes make "ftyp" at offset 4, as an MP4 file's first
    // box: frame records all the same.
    QByteArray box = QByteArray("PCA\x01" "ftyp", 8) + QByteArray("\x00\x00\xCC", 3);
    // 204 is the 0xCC at the end of the header: 1 x 102 pixels of two bytes each. The width is the
    // byte 1 after the magic and the height the code of 'f', 102, which is how a valid header
    // comes to spell the name of a box.
    box += QByteArray(204, '\xF0');
    QTest::newRow("header read as a clip's box") << box << QSize(1, 102);
    // A raw 4 x 1 frame whose data spells picture signatures.
    QTest::newRow("signatures in the frame data")
        << QByteArray("PCA\x04\x01\x07\x00\x00\x00\x00\x08GIF89a\x89P", 19) << QSize(4, 1);
    // The magic is not compared: any first three bytes but a picture's.
    QTest::newRow("other first bytes")
        << QByteArray("XYZ\x01\x01\x87\x00\x00\x00\x00\x02\x00\x0F", 13) << QSize(1, 1);
}

void TMainFormTest::OpenReadsRecordsWhateverFollows() {
    QFETCH(QByteArray, content);
    QFETCH(QSize, frameSize);
    TFormFixture f;
    const QString path = f.Path(QStringLiteral("anim.pca"));
    WriteFile(path, content);
    f.Open(path);
    QVERIFY(f.boxes.empty());
    QVERIFY(f.dialogs->proposed.empty()); // no options dialog: not read as a picture
    QCOMPARE(f.form.Document().FileName(), Native(path));
    QCOMPARE(f.form.Document().FrameCount(), 1);
    const TFrameImage& frame = f.form.Document().GetFrame(0);
    QCOMPARE(QSize(frame.Width(), frame.Height()), frameSize);
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  %1").arg(frameSize.width()));
    QCOMPARE(f.form.lHeight->text(), QStringLiteral("Height: %1").arg(frameSize.height()));
}

void TMainFormTest::AllocationFailureShowsOutOfMemory() {
    TFormFixture f;
    f.dialogs->failWithBadAlloc = true;
    // No answer is queued: the scripted dialog throws before it looks at its queue. The click must
    // still return normally, with the exception turned into an error box.
    QTest::mouseClick(f.form.bOpen, Qt::LeftButton);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.boxes[0].text, QStringLiteral("Out of memory."));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(!f.form.bSavePCA->isEnabled());
}

void TMainFormTest::FailedOpenAfterSuccess() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(4, 20, 10)));
    // A row other than 0, so that a grid that was reset by the failed load would be noticed.
    f.form.dgImageList->SetRow(2);

    // A missing file changes nothing.
    f.Open(f.Path(QStringLiteral("missing.pca")));
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.form.dgImageList->RowCount(), 4);
    QCOMPARE(f.form.dgImageList->Row(), 2);
    QCOMPARE(f.form.Document().FrameCount(), 4);

    // A file without frames empties the document: one row, the cell size kept, the labels and
    // the enabled controls as they were.
    const QString empty = f.Path(QStringLiteral("empty.pca"));
    WriteFile(empty, QByteArray("PCA"));
    f.Open(empty);
    QCOMPARE(f.boxes.size(), std::size_t{2});
    QCOMPARE(f.boxes[1].text, QStringLiteral("List index out of bounds (0)"));
    QCOMPARE(f.form.Document().FrameCount(), 0);
    QCOMPARE(f.form.Document().FileName(), Native(empty));
    QCOMPARE(f.form.dgImageList->RowCount(), 1);
    QCOMPARE(f.form.dgImageList->Row(), 0);
    // The size of the earlier load, 20 + 2 by 10 + 2. With no frame 0 to measure, the cells keep
    // what they had.
    QCOMPARE(f.form.dgImageList->CellSize(), QSize(22, 12));
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  20"));
    QCOMPARE(f.form.lHeight->text(), QStringLiteral("Height: 10"));
    QVERIFY(f.form.bSaveAll->isEnabled());
    QVERIFY(f.form.cbCompress->isEnabled());
}

void TMainFormTest::MemoryLimitMistakeShowsOneBoxOnOpen() {
    qputenv("MORVANE_MAX_MEMORY", "junk");
    TFormFixture f; // the window starts: the variable is read where a file is loaded
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(2, 20, 10)));
    // Cleared before the first check: a failed check returns from the test, and the variable would
    // then spoil the loads of all later tests.
    qunsetenv("MORVANE_MAX_MEMORY");
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.boxes[0].text, app::ErrorBoxText(QString::fromStdString(
                                  messages::MemoryLimitNotASize("MORVANE_MAX_MEMORY", "junk"))));
    QCOMPARE(f.form.Document().FrameCount(), 0);
    QVERIFY(!f.form.bSavePCA->isEnabled());
}

void TMainFormTest::GridAfterLoads_data() {
    QTest::addColumn<std::vector<TFrameImage>>("frames");
    // A cell is frame 0 plus a margin of one pixel on each side, so 48 x 40 gives 50 x 42 and an
    // empty frame still gives 2 x 2. Larger frames further down do not change the cells.
    QTest::addColumn<QSize>("cell");
    QTest::newRow("two frames of 2 x 1 and 1 x 1")
        << std::vector<TFrameImage>{PatternFrame(2, 1, 0), PatternFrame(1, 1, 1)} << QSize(4, 3);
    QTest::newRow("one frame of 48 x 40") << PatternFrames(1, 48, 40) << QSize(50, 42);
    QTest::newRow("sizes from frame 0 only")
        << std::vector<TFrameImage>{PatternFrame(30, 5, 0), PatternFrame(60, 70, 1)}
        << QSize(32, 7);
    QTest::newRow("frame of 0 x 0") << PatternFrames(1, 0, 0) << QSize(2, 2);
    QTest::newRow("10,000 frames") << PatternFrames(10000, 1, 1) << QSize(3, 3);
}

void TMainFormTest::GridAfterLoads() {
    QFETCH(std::vector<TFrameImage>, frames);
    QFETCH(QSize, cell);
    TFormFixture f;
    // A load before, of another size and count, so that every number has to change.
    f.Open(f.WritePca(QStringLiteral("before.pca"), PatternFrames(3, 9, 11)));
    f.Open(f.WritePca(QStringLiteral("a.pca"), frames));
    QVERIFY(f.boxes.empty());
    const int rows = int(frames.size());
    QCOMPARE(f.form.dgImageList->RowCount(), rows);
    QCOMPARE(f.form.dgImageList->model()->rowCount(), rows);
    QCOMPARE(f.form.dgImageList->CellSize(), cell);
    // Every row has the cell size; the grid line lies between rows.
    for (int row : {0, rows - 1}) {
        QCOMPARE(f.Cell(row).size(), cell);
    }
    if (rows > 1) {
        // Rows lie one pixel further apart than the cells are high; the extra pixel is the grid
        // line.
        QCOMPARE(f.Cell(1).top() - f.Cell(0).top(), cell.height() + 1);
    }
}

void TMainFormTest::CurrentRowAcrossLoads_data() {
    QTest::addColumn<int>("rowsBefore");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("anchor"); // the other end of the selected range
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<int>("currentAfter");
    QTest::addColumn<QList<int>>("selectedAfter");
    // The current row is kept where it still exists and otherwise becomes the last one: row 5 of 6
    // becomes row 2 of 3. When the number of rows changes, the selection shrinks to the current
    // row; with the same number the whole range stays. A file without frames counts as one row.
    QTest::newRow("fewer rows, current gone: last row") << 6 << 5 << 3 << 3 << 2 << QList<int>{2};
    QTest::newRow("fewer rows, current kept, range shrinks")
        << 6 << 1 << 4 << 3 << 1 << QList<int>{1};
    QTest::newRow("more rows, current kept, range shrinks")
        << 3 << 2 << 0 << 8 << 2 << QList<int>{2};
    QTest::newRow("same count changes neither") << 5 << 3 << 1 << 5 << 3 << QList<int>{1, 2, 3};
    QTest::newRow("no frames: the one row") << 4 << 3 << 3 << 0 << 0 << QList<int>{0};
}

void TMainFormTest::CurrentRowAcrossLoads() {
    QFETCH(int, rowsBefore);
    QFETCH(int, current);
    QFETCH(int, anchor);
    QFETCH(int, rowsAfter);
    QFETCH(int, currentAfter);
    QFETCH(QList<int>, selectedAfter);
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("before.pca"), PatternFrames(rowsBefore, 6, 3)));
    // The range by the keyboard: go to the anchor, then Shift+arrows to the current row.
    TFrameGrid* grid = f.form.dgImageList;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < anchor; ++i) {
        QTest::keyClick(grid, Qt::Key_Down);
    }
    // Walks from the anchor towards the current row in either direction. For anchor 4 and current
    // 1 that is three times Shift+Up; when both are equal no key is sent and one row stays
    // selected.
    for (int i = anchor; i != current; i += current > anchor ? 1 : -1) {
        QTest::keyClick(grid, current > anchor ? Qt::Key_Down : Qt::Key_Up, Qt::ShiftModifier);
    }
    QCOMPARE(grid->Row(), current);
    QCOMPARE(grid->selectionModel()->selectedRows().size(), std::abs(current - anchor) + 1);

    f.Open(f.WritePca(QStringLiteral("after.pca"), PatternFrames(rowsAfter, 6, 3)));
    QCOMPARE(grid->Row(), currentAfter);
    QList<int> selected;
    for (const QModelIndex& index : grid->selectionModel()->selectedIndexes()) {
        selected << index.row();
    }
    std::sort(selected.begin(), selected.end());
    QCOMPARE(selected, selectedAfter);
}

void TMainFormTest::MouseAndKeyboardSelection() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(20, 30, 20)));
    TFrameGrid* grid = f.form.dgImageList;
    QWidget* viewport = grid->viewport();

    // A click makes a row current; dragging selects a range and moves the current row along.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, f.Cell(1).center());
    QCOMPARE(grid->Row(), 1);
    QVERIFY(grid->hasFocus());
    QTest::mousePress(viewport, Qt::LeftButton, {}, f.Cell(0).center());
    // The move between press and release is what makes it a drag; it takes the current row along
    // from 0 to 2 and selects the three rows passed.
    QTest::mouseMove(viewport, f.Cell(2).center());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, f.Cell(2).center());
    QCOMPARE(grid->Row(), 2);
    QCOMPARE(grid->selectionModel()->selectedIndexes().size(), 3);

    // The keyboard moves the current row and scrolls it into view.
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(grid->Row(), 19);
    QVERIFY(grid->verticalScrollBar()->value() > 0);
    QVERIFY(viewport->rect().intersects(f.Cell(19)));
    QTest::keyClick(grid, Qt::Key_Up);
    QCOMPARE(grid->Row(), 18);
    QCOMPARE(grid->selectionModel()->selectedIndexes().size(), 1);
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(grid->Row(), 0);
    QCOMPARE(grid->verticalScrollBar()->value(), 0);
    // Home and End alone go to the first and last frame too; Shift+Home selects up to the first.
    QTest::keyClick(grid, Qt::Key_End);
    QCOMPARE(grid->Row(), 19);
    QTest::keyClick(grid, Qt::Key_Up);
    // The grid stands on row 18 here, after End and one Up, so the range is 0 to 18. SelectedRange
    // gives the lower row first even though the selection was made upwards and the current row is
    // 0.
    QTest::keyClick(grid, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(grid->Row(), 0);
    QCOMPARE(grid->SelectedRange(), std::make_pair(0, 18));
    QTest::keyClick(grid, Qt::Key_End);
    QCOMPARE(grid->Row(), 19);
    QCOMPARE(grid->selectionModel()->selectedIndexes().size(), 1);
    QTest::keyClick(grid, Qt::Key_Home);
    QCOMPARE(grid->Row(), 0);
    // The grid takes no Tab for itself: it moves the focus on.
    QTest::keyClick(grid, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.form.bReplace);
}

void TMainFormTest::PaintsFramesAndBorders() {
    TFormFixture f;
    const std::vector<TFrameImage> frames = PatternFrames(4, 13, 7);
    f.Open(f.WritePca(QStringLiteral("a.pca"), frames));
    TFrameGrid* grid = f.form.dgImageList;
    const QPalette palette = grid->palette();
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    // If the theme gave two of these colours the same value, the border checks below could pass
    // without proving anything.
    QVERIFY(highlight != base && text != base);

    // Row 2 current, rows 1 .. 2 selected.
    grid->setFocus();
    grid->SetRow(1);
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(grid->Row(), 2);

    // Collects the outermost ring of pixels of a cell. The top and bottom lines are taken over
    // their full width and the sides without their ends, so each corner is counted once and the
    // sum of colours can be compared with the size.
    const auto border = [&](const QImage& shot, int row) {
        QList<QColor> colours;
        const QRect cell = f.Cell(row);
        for (int x = cell.left(); x <= cell.right(); ++x) {
            colours << shot.pixelColor(x, cell.top()) << shot.pixelColor(x, cell.bottom());
        }
        for (int y = cell.top() + 1; y < cell.bottom(); ++y) {
            colours << shot.pixelColor(cell.left(), y) << shot.pixelColor(cell.right(), y);
        }
        return colours;
    };

    // The grid draws its current row differently with and without the focus, so the same picture
    // is taken twice. The frames themselves have to be the same in both.
    for (const bool focused : {true, false}) {
        if (!focused) {
            f.form.bOpen->setFocus();
        }
        QCOMPARE(grid->hasFocus(), focused);
        const QImage shot = grid->viewport()->grab().toImage();
        // Every frame at its cell's top left + (1, 1), pixel for pixel.
        for (int row = 0; row < 4; ++row) {
            const QPoint origin = f.Cell(row).topLeft() + QPoint(1, 1);
            for (int y = 0; y < 7; ++y) {
                for (int x = 0; x < 13; ++x) {
                    QCOMPARE(shot.pixelColor(origin + QPoint(x, y)),
                             ColourOf(frames[std::size_t(row)].Pixel(x, y)));
                }
            }
        }
        // An unselected row's margin is the window colour; a selected one's the highlight.
        for (const QColor& c : border(shot, 0)) {
            QCOMPARE(c, base);
        }
        for (const QColor& c : border(shot, 1)) {
            QCOMPARE(c, highlight);
        }
        // The current row: a dotted border while the grid has the focus, else the highlight.
        const QList<QColor> current = border(shot, 2);
        if (focused) {
            const qsizetype dots = std::count(current.begin(), current.end(), text);
            const qsizetype gaps = std::count(current.begin(), current.end(), base);
            // The text colour and the background together account for the whole ring, so no third
            // colour, the highlight for one, is left in it.
            QCOMPARE(dots + gaps, current.size());
            QVERIFY(dots > current.size() / 3 && gaps > current.size() / 3);
            const QRect cell = f.Cell(2);
            // Two neighbouring pixels differ at the corner: the border is made of single dots, not
            // of longer dashes.
            QVERIFY(shot.pixelColor(cell.topLeft()) !=
                    shot.pixelColor(cell.topLeft() + QPoint(1, 0)));
        } else {
            for (const QColor& c : current) {
                QCOMPARE(c, highlight);
            }
        }
    }
}

void TMainFormTest::HorizontalScrollBarForWideFrames() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("narrow.pca"), PatternFrames(2, 50, 10)));
    TFrameGrid* grid = f.form.dgImageList;
    QVERIFY(!grid->horizontalScrollBar()->isVisible());
    f.Open(f.WritePca(QStringLiteral("wide.pca"), PatternFrames(2, 200, 10)));
    // The scroll area shows its bars from events of its own.
    QTRY_VERIFY(grid->horizontalScrollBar()->isVisible());
    // The column is 200 + 2 pixels wide, and one more for the grid line. What exceeds the viewport
    // is the distance the bar can travel.
    QCOMPARE(grid->horizontalScrollBar()->maximum(), 202 + 1 - grid->viewport()->width());
    // A wider window widens the grid, not its column.
    f.form.resize(f.form.width() + 150, f.form.height());
    QTRY_VERIFY(!grid->horizontalScrollBar()->isVisible());
    QCOMPARE(f.Cell(0).width(), 202);
}

void TMainFormTest::Save_data() {
    QTest::addColumn<bool>("compress");
    QTest::newRow("compressed") << true;
    QTest::newRow("raw") << false;
}

void TMainFormTest::Save() {
    QFETCH(bool, compress);
    TFormFixture f;
    // Flat frames: compressed and raw give different bytes.
    std::vector<TFrameImage> frames{TFrameImage(20, 10, {0xF0, 0x20, 0x10}),
                                    TFrameImage(20, 10, {0x00, 0x40, 0xF0})};
    const QString path = f.WritePca(QStringLiteral("a.pca"), frames);
    f.Open(path);
    if (!compress) {
        // A click toggles the box, which is ticked after a load, so raw saving takes exactly one
        // click.
        QTest::mouseClick(f.form.cbCompress, Qt::LeftButton);
    }
    QCOMPARE(f.form.cbCompress->isChecked(), compress);
    // The old content is replaced first: the comparison at the end can then succeed only if Save
    // really wrote the file.
    WriteFile(path, QByteArray("overwritten"));
    f.Click(f.form.bSavePCA, std::nullopt);
    // Save opened no dialog, so the queued cancel is still there and has to go before another
    // dialog could take it.
    f.dialogs->answers.clear();
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.dialogs->asked.size(), std::size_t{1}); // Open's only

    // The whole file as the encoder writes it, compressed or raw as the check box said.
    QVERIFY(PcaFile(frames, true) != PcaFile(frames, false));
    QCOMPARE(ReadFile(path), Bytes(PcaFile(frames, compress)));
}

void TMainFormTest::SaveAsThenSaveAndSaveAll() {
    TFormFixture f;
    const QString opened = f.WritePca(QStringLiteral("opened.pca"), PatternFrames(3, 8, 6));
    f.Open(opened);
    QDir(f.dir.path()).mkdir(QStringLiteral("other"));
    const QString other = f.Path(QStringLiteral("other/copy.pca"));

    // "Save as": the dialog proposes graphcach.pca; the chosen file is written.
    f.Click(f.form.bSaveAs, other);
    QVERIFY(f.boxes.empty());
    const TFileDialog& asked = f.dialogs->asked.back();
    QCOMPARE(asked.name, QStringLiteral("sdPCA"));
    QCOMPARE(asked.mode, TDialogMode::Save);
    QCOMPARE(asked.filter, QStringLiteral("Siemens PCA file|*.pca|All files|*.*"));
    QCOMPARE(asked.defaultExt, QStringLiteral("pca"));
    QCOMPARE(asked.fileName, QStringLiteral("graphcach.pca"));
    QCOMPARE(ReadFile(other), Bytes(f.form.Document().ToBytes()));
    // Save as writes a copy here and leaves the document with the name it was opened under. The
    // next steps rely on it: they delete the opened file and expect Save to bring it back in its
    // old place.
    QCOMPARE(f.form.Document().FileName(), Native(opened));

    // "Save" and "Save all" still go to the opened file and its folder.
    QVERIFY(QFile::remove(opened));
    f.Click(f.form.bSavePCA, std::nullopt);
    f.dialogs->answers.clear();
    QCOMPARE(ReadFile(opened), Bytes(f.form.Document().ToBytes()));
    f.Click(f.form.bSaveAll, std::nullopt);
    f.dialogs->answers.clear();
    QVERIFY(QFile::exists(f.Path(QStringLiteral("pic3.bmp"))));
    // The frame pictures follow the opened file's folder, not the one chosen last in a dialog.
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("other/pic1.bmp"))));

    // The next "Save as" proposes the last chosen name; a cancel writes nothing.
    QVERIFY(QFile::remove(other));
    f.Click(f.form.bSaveAs, std::nullopt);
    QCOMPARE(f.dialogs->asked.back().fileName, other);
    QVERIFY(!QFile::exists(other));
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::SaveFails_data() {
    QTest::addColumn<bool>("saveAs");
    QTest::newRow("Save into a removed folder") << false;
    QTest::newRow("Save as into a missing folder") << true;
}

void TMainFormTest::SaveFails() {
    QFETCH(bool, saveAs);
    TFormFixture f;
    QDir(f.dir.path()).mkdir(QStringLiteral("sub"));
    const QString opened = f.WritePca(QStringLiteral("sub/a.pca"), PatternFrames(2, 5, 5));
    f.Open(opened);
    QString target = opened;
    if (saveAs) {
        target = f.Path(QStringLiteral("missing/b.pca"));
        f.Click(f.form.bSaveAs, target);
    } else {
        // The folder goes after the load, so the document still has its name but the name can no
        // longer be written.
        QVERIFY(QDir(f.Path(QStringLiteral("sub"))).removeRecursively());
        f.Click(f.form.bSavePCA, std::nullopt);
        f.dialogs->answers.clear();
    }
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.boxes[0].text, QStringLiteral("Cannot create file %1.").arg(target));
    // A failed save costs the user nothing: frames, file name and the enabled Save button stay, so
    // another place can be tried.
    QCOMPARE(f.form.Document().FrameCount(), 2);
    QCOMPARE(f.form.Document().FileName(), Native(opened));
    QVERIFY(f.form.bSavePCA->isEnabled());
}

void TMainFormTest::SaveSelected() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(3, 9, 4)));
    // Not the first row, so that a command which ignored the selection would write the wrong frame
    // and be caught.
    f.form.dgImageList->SetRow(1);
    const QString bmp = f.Path(QStringLiteral("frame.bmp"));
    f.Click(f.form.bSavePict, bmp);
    QVERIFY(f.boxes.empty());
    const TFileDialog& asked = f.dialogs->asked.back();
    QCOMPARE(asked.name, QStringLiteral("spdPicture"));
    QCOMPARE(asked.mode, TDialogMode::Save);
    QCOMPARE(asked.filter, QStringLiteral("BMP image|*.bmp|All files|*.*"));
    QCOMPARE(asked.defaultExt, QStringLiteral("bmp"));
    QVERIFY(asked.preview);
    QCOMPARE(asked.fileName, QString());
    QCOMPARE(ReadFile(bmp), Bytes(picture::WriteBmp(f.form.Document().GetFrame(1))));

    // Cancelled: nothing is written; the next run proposes the last name.
    QVERIFY(QFile::remove(bmp));
    f.Click(f.form.bSavePict, std::nullopt);
    QCOMPARE(f.dialogs->asked.back().fileName, bmp);
    QVERIFY(!QFile::exists(bmp));
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::SaveSelectedFails() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(2, 3, 3)));
    const QString bmp = f.Path(QStringLiteral("missing/frame.bmp"));
    f.Click(f.form.bSavePict, bmp);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.boxes[0].text, QStringLiteral("Cannot create file %1.").arg(bmp));
}

void TMainFormTest::ReplaceSelected() {
    TFormFixture f;
    const std::vector<TFrameImage> frames = PatternFrames(3, 10, 8);
    f.Open(f.WritePca(QStringLiteral("a.pca"), frames));
    TFrameGrid* grid = f.form.dgImageList;
    // A bigger picture for the last row, so that nothing paints over what overflows its cell.
    const TFrameImage picture(30, 20, {0x20, 0xC0, 0x40});
    const QString bmp = f.Path(QStringLiteral("big.bmp"));
    WriteFile(bmp, Bytes(picture::WriteBmp(picture)));
    grid->SetRow(2);
    f.Click(f.form.bReplace, bmp);
    QVERIFY(f.boxes.empty());
    const TFileDialog& asked = f.dialogs->asked.back();
    QCOMPARE(asked.name, QStringLiteral("opdPicture"));
    QCOMPARE(asked.mode, TDialogMode::Open);
    QCOMPARE(asked.defaultExt, QString());
    QVERIFY(asked.preview);
    QCOMPARE(QtNameFilters(asked.filter),
             QStringList({"All (*.bmp;*.ico;*.emf;*.wmf) (*.bmp *.ico *.emf *.wmf)",
                          "Bitmaps (*.bmp) (*.bmp)", "Icons (*.ico) (*.ico)",
                          "Enhanced Metafiles (*.emf) (*.emf)", "Metafiles (*.wmf) (*.wmf)"}));

    QCOMPARE(f.form.Document().GetFrame(2), picture);
    QCOMPARE(f.form.Document().GetFrame(1), frames[1]);
    // Frame size, labels and cells stay those of the load.
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  10"));
    QCOMPARE(f.form.lHeight->text(), QStringLiteral("Height: 8"));
    QCOMPARE(grid->CellSize(), QSize(12, 10));
    // Drawn at its own size from the same corner, past the cell's right and bottom edges.
    const QImage shot = grid->viewport()->grab().toImage();
    const QPoint origin = f.Cell(2).topLeft() + QPoint(1, 1);
    // The cell is 12 x 10. The first two points lie inside it, the other two beyond its right
    // edge, and (29, 19) is the picture's last pixel, so the whole 30 x 20 is on view.
    for (const QPoint at : {QPoint(0, 0), QPoint(5, 5), QPoint(25, 3), QPoint(29, 19)}) {
        QCOMPARE(shot.pixelColor(origin + at), QColor(0x20, 0xC0, 0x40));
    }

    // Exporting it and reading it back gives the same picture.
    const QString exported = f.Path(QStringLiteral("exported.bmp"));
    f.Click(f.form.bSavePict, exported);
    grid->SetRow(0);
    f.Click(f.form.bReplace, exported);
    // A BMP file written here has 8 bits a channel, so the picture comes back unchanged, also into
    // another row.
    QCOMPARE(f.form.Document().GetFrame(0), picture);

    // A file of 0 bytes leaves an empty frame, drawn as the fill alone.
    const QString empty = f.Path(QStringLiteral("empty.bmp"));
    WriteFile(empty, QByteArray(""));
    grid->SetRow(1);
    f.Click(f.form.bReplace, empty);
    QVERIFY(f.boxes.empty());
    // An empty file counts as a picture without pixels rather than as an error, and the frame
    // keeps its place in the list.
    QCOMPARE(f.form.Document().GetFrame(1).Width(), 0);
    // Without the focus the current row is filled with the highlight instead of getting a dotted
    // border, so all points of the empty cell have one colour to compare with.
    f.form.bOpen->setFocus();
    const QImage blank = grid->viewport()->grab().toImage();
    const QRect cell = f.Cell(1);
    for (const QPoint at :
         {QPoint(1, 1), QPoint(5, 4), cell.bottomRight() - cell.topLeft() - QPoint(1, 1)}) {
        QCOMPARE(blank.pixelColor(cell.topLeft() + at), grid->palette().color(QPalette::Highlight));
    }
}

void TMainFormTest::ReplaceSelectedCancelRepaints() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(2, 4, 4)));
    // The counter first moves the focus away from the grid. The grid paints its current row
    // differently with and without it, so a click that took the focus away would count as a
    // repaint that the command did not ask for.
    TPaintCounter paints(f.form.dgImageList->viewport(), f.form.bReplace);
    f.Click(f.form.bSavePict, std::nullopt);
    QCoreApplication::processEvents();
    QCOMPARE(paints.count, 0); // other cancels repaint nothing
    f.Click(f.form.bReplace, std::nullopt);
    QCoreApplication::processEvents();
    QVERIFY(paints.count > 0);
    QCOMPARE(f.form.Document().GetFrame(0), PatternFrame(4, 4, 0));
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::ReplaceSelectedFails_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("message");    // %1: the full file name
    QTest::newRow("missing file") << QByteArray() << "Cannot open file %1.";
    QTest::newRow("an icon") << QByteArray::fromHex("00000100010010100000010020006804")
                             << "Bitmap image is not valid.";
    QTest::newRow("planes not 1")
        << QByteArray::fromHex("424d3a000000000000003600000028000000010000000100000002001800000000"
                               "00040000000000000000000000000000000000000000ffffff00")
        << "Bitmap image is not valid.";
    QTest::newRow("shorter than its headers")
        << QByteArray("BM\x10\x00\x00\x00", 6) << "Stream read error.";
}

void TMainFormTest::ReplaceSelectedFails() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(2, 4, 4)));
    const QString path = f.Path(QStringLiteral("picture.bmp"));
    // A null content leaves the file out altogether, so the command meets a name that does not
    // exist.
    if (!content.isNull()) {
        WriteFile(path, content);
    }
    TPaintCounter paints(f.form.dgImageList->viewport(), f.form.bReplace);
    f.Click(f.form.bReplace, path);
    QCoreApplication::processEvents();
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.boxes[0].text, message.contains(QLatin1String("%1")) ? message.arg(path) : message);
    QCOMPARE(f.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(f.form.Document().GetFrame(0), PatternFrame(4, 4, 0));
    // A failed replacement neither changes nor repaints the grid, unlike a cancelled one, which
    // does repaint it.
    QCOMPARE(paints.count, 0);
}

void TMainFormTest::SaveAllNamesAndErrors() {
    TFormFixture f;
    // Eleven frames take the names past one digit: pic1.bmp to pic11.bmp, without leading zeros.
    const QString opened = f.WritePca(QStringLiteral("anim.pca"), PatternFrames(11, 3, 2));
    // A file of the same name is already there, and Save all replaces it without asking.
    WriteFile(f.Path(QStringLiteral("pic1.bmp")), QByteArray("old"));
    f.Open(opened);
    f.Click(f.form.bSaveAll, std::nullopt);
    f.dialogs->answers.clear();
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.dialogs->asked.size(), std::size_t{1}); // no dialog of its own
    for (int i = 0; i < 11; ++i) {
        const QString name = f.Path(QStringLiteral("pic%1.bmp").arg(i + 1));
        QCOMPARE(ReadFile(name), Bytes(picture::WriteBmp(f.form.Document().GetFrame(i))));
    }
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("pic01.bmp"))));
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("pic12.bmp"))));

    // The opened file's folder is gone: the first name fails, nothing else is tried.
    QVERIFY(QDir(f.dir.path()).removeRecursively());
    f.Click(f.form.bSaveAll, std::nullopt);
    f.dialogs->answers.clear();
    QCOMPARE(f.boxes.size(), std::size_t{1});
    // One box for eleven frames: the run ends at the first name that cannot be created instead of
    // reporting each of them.
    QCOMPARE(f.boxes[0].text, QStringLiteral("Cannot create file %1.").arg(f.Path("pic1.bmp")));
}

void TMainFormTest::GuardsWithoutFrames() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(2, 4, 4)));
    const QString empty = f.Path(QStringLiteral("empty.pca"));
    WriteFile(empty, QByteArray());
    f.Open(empty);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.form.Document().FrameCount(), 0);
    const std::size_t asked = f.dialogs->asked.size();

    for (QPushButton* button : {f.form.bSavePict, f.form.bReplace, f.form.bSaveAll}) {
        // The failed load leaves the buttons enabled, as the one loaded before had made them. So
        // the commands themselves have to notice that there is no frame to work on.
        QVERIFY(button->isEnabled());
        // A new counter for each button: it moves the focus to that button before it counts, and
        // its filter goes when it is destroyed at the end of the round.
        TPaintCounter paints(f.form.dgImageList->viewport(), button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(paints.count, 0);
    }
    QCOMPARE(f.dialogs->asked.size(), asked);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("pic1.bmp"))));

    // "Save" still writes the empty document: the magic alone.
    f.Click(f.form.bSavePCA, std::nullopt);
    f.dialogs->answers.clear();
    QCOMPARE(ReadFile(empty), QByteArray("PCA"));
}

void TMainFormTest::RealFileDialogs() {
    QTemporaryDir dir;
    const QString folder = dir.path();
    WriteFile(dir.filePath(QStringLiteral("a.pca")), Bytes(PcaFile(PatternFrames(2, 6, 5))));
    const TFrameImage small(5, 4, {0xF0, 0xF0, 0x00});
    WriteFile(dir.filePath(QStringLiteral("small.bmp")), Bytes(picture::WriteBmp(small)));

    std::vector<TShownBox> boxes;
    // Only the title and the text are kept; the other fields of the record are left at their
    // defaults, since this test does not look at them.
    TMainForm form(std::make_shared<TQtFileDialogs>(), [&](QMessageBox& box) {
        boxes.push_back({box.windowTitle(), box.text(), {}, {}, {}});
    });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // "Open": Qt's own dialog, the filter as listed, a typed full name accepted.
    QStringList filters;
    // Starts as true, so that the check after the click fails if the callback did not run at all.
    bool nativeDialog = true;
    AnswerNextFileDialog([&](QFileDialog& dialog) {
        QCOMPARE(dialog.objectName(), QStringLiteral("odPCA"));
        nativeDialog = !dialog.testOption(QFileDialog::DontUseNativeDialog);
        filters = ComboItems(dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")));
        TypeAndAccept(dialog, folder, QStringLiteral("a.pca"));
    });
    QTest::mouseClick(form.bOpen, Qt::LeftButton);
    QVERIFY(!nativeDialog);
    QCOMPARE(filters, QStringList{"Siemens PCA files"});
    QCOMPARE(form.Document().FrameCount(), 2);
    QVERIFY(boxes.empty());

    // "Save as": proposes graphcach.pca; a typed name without extension gets ".pca".
    QString proposed;
    AnswerNextFileDialog([&](QFileDialog& dialog) {
        proposed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        filters = ComboItems(dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")));
        TypeAndAccept(dialog, folder, QStringLiteral("anim"));
    });
    QTest::mouseClick(form.bSaveAs, Qt::LeftButton);
    QCOMPARE(proposed, QStringLiteral("graphcach.pca"));
    QCOMPARE(filters, QStringList({"Siemens PCA file", "All files"}));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("anim.pca"))));
    QVERIFY(boxes.empty());

    // "Save selected" the same way gets ".bmp"; an existing file is replaced without a question.
    WriteFile(dir.filePath(QStringLiteral("frame.bmp")), QByteArray("old"));
    AnswerNextFileDialog([&](QFileDialog& dialog) {
        filters = ComboItems(dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")));
        TypeAndAccept(dialog, folder, QStringLiteral("frame"));
    });
    QTest::mouseClick(form.bSavePict, Qt::LeftButton);
    QCOMPARE(filters, QStringList({"BMP image", "All files"}));
    QCOMPARE(ReadFile(dir.filePath(QStringLiteral("frame.bmp"))),
             Bytes(picture::WriteBmp(form.Document().GetFrame(0))));

    // "Replace selected": the picture filter, and a preview of the picture under the cursor.
    QSize previewed;
    AnswerNextFileDialog([&](QFileDialog& dialog) {
        filters = ComboItems(dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")));
        dialog.setDirectory(folder);
        auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
        auto* model = dialog.findChild<QFileSystemModel*>();
        QVERIFY(list != nullptr && model != nullptr);
        const QModelIndex item = model->index(dir.filePath(QStringLiteral("small.bmp")));
        QVERIFY(item.isValid());
        // Making the file current is what a click or an arrow key in the list does, and the
        // preview follows the current file.
        list->setCurrentIndex(item);
        auto* preview = dialog.findChild<QLabel*>(QString::fromLatin1(kPreviewName));
        QVERIFY(preview != nullptr);
        previewed = preview->pixmap().size();
        TypeAndAccept(dialog, folder, QStringLiteral("small.bmp"));
    });
    QTest::mouseClick(form.bReplace, Qt::LeftButton);
    QCOMPARE(filters,
             QStringList({"All (*.bmp;*.ico;*.emf;*.wmf)", "Bitmaps (*.bmp)", "Icons (*.ico)",
                          "Enhanced Metafiles (*.emf)", "Metafiles (*.wmf)"}));
    // The picture is smaller than the preview's space and is shown at its own size, not enlarged.
    QCOMPARE(previewed, QSize(5, 4));
    QCOMPARE(form.Document().GetFrame(0), small);

    // Escape cancels: nothing changes, no box.
    AnswerNextFileDialog([](QFileDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    // This click returns only after the key has closed the dialog, so the checks that follow see
    // the window as the cancel left it.
    QTest::mouseClick(form.bOpen, Qt::LeftButton);
    QCOMPARE(form.Document().GetFrame(0), small);
    QVERIFY(boxes.empty());

    // Qt's dialog keeps a history in the user's settings; the editor writes none.
    QCOMPARE(QDir(FConfigHome.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TMainFormTest::FrameCommands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("byMenu"); // else by the command's key on the grid
    QTest::addColumn<int>("first");   // the selected range before
    QTest::addColumn<int>("last");
    QTest::addColumn<QList<int>>("after"); // the frames after, by seed
    QTest::addColumn<QList<int>>("selectedAfter");
    // Undoing a deletion or a move selects the affected range again. Undoing an insertion has no
    // such range left and selects the row before it: copies of rows 1 and 2 went in behind row 2,
    // so row 2 is selected. After a deletion the selection is the row that moved up, or the new
    // last row if there is none.
    QTest::addColumn<QList<int>>("selectedUndone"); // the rows selected after its undo
    QTest::newRow("Del deletes the selected range")
        << "actDeleteFrames" << false << 1 << 2 << QList<int>{0, 3, 4} << QList<int>{1}
        << QList<int>{1, 2};
    QTest::newRow("menu Delete frames on the last row")
        << "actDeleteFrames" << true << 4 << 4 << QList<int>{0, 1, 2, 3} << QList<int>{3}
        << QList<int>{4};
    QTest::newRow("Ctrl+D duplicates a range after it")
        << "actDuplicate" << false << 1 << 2 << QList<int>{0, 1, 2, 1, 2, 3, 4} << QList<int>{3, 4}
        << QList<int>{2};
    QTest::newRow("menu Duplicate")
        << "actDuplicate" << true << 0 << 0 << QList<int>{0, 0, 1, 2, 3, 4} << QList<int>{1}
        << QList<int>{0};
    QTest::newRow("Ctrl+Up moves a range up")
        << "actMoveUp" << false << 2 << 3 << QList<int>{0, 2, 3, 1, 4} << QList<int>{1, 2}
        << QList<int>{2, 3};
    QTest::newRow("menu Move up") << "actMoveUp" << true << 4 << 4 << QList<int>{0, 1, 2, 4, 3}
                                  << QList<int>{3} << QList<int>{4};
    QTest::newRow("Ctrl+Down moves a range down")
        << "actMoveDown" << false << 0 << 1 << QList<int>{2, 0, 1, 3, 4} << QList<int>{1, 2}
        << QList<int>{0, 1};
    QTest::newRow("menu Move down") << "actMoveDown" << true << 3 << 3 << QList<int>{0, 1, 2, 4, 3}
                                    << QList<int>{4} << QList<int>{3};
}

void TMainFormTest::FrameCommands() {
    QFETCH(QString, command);
    QFETCH(bool, byMenu);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QList<int>, after);
    QFETCH(QList<int>, selectedAfter);
    QFETCH(QList<int>, selectedUndone);
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(5, 6, 4)));
    TFrameGrid* grid = f.form.dgImageList;
    const QList<int> before{0, 1, 2, 3, 4};
    SelectByKeys(grid, first, last);
    auto* action = f.form.findChild<QAction*>(command);
    QVERIFY(action != nullptr);
    if (byMenu) {
        // The right click goes to a row inside the selection, which keeps the range, so the
        // command acts on all of it and not just on the row under the mouse.
        QMenu* menu = OpenGridMenu(f, last);
        QVERIFY(menu != nullptr);
        // The menu shows each command's key beside it.
        QVERIFY(!action->shortcut().isEmpty());
        QVERIFY(action->isShortcutVisibleInContextMenu());
        ClickMenuItem(menu, action);
    } else {
        // The key is taken from the action itself, so the test follows the shortcut if it is
        // changed in the window.
        QTest::keySequence(grid, action->shortcut());
    }
    QVERIFY(f.boxes.empty());
    QCOMPARE(Seeds(f.form.Document(), 6, 4), after);
    QCOMPARE(SelectedRows(grid), selectedAfter);
    QCOMPARE(grid->RowCount(), int(after.size()));

    // Undone and redone from anywhere in the window, also from a button.
    f.form.bOpen->setFocus();
    QTest::keyClick(f.form.bOpen, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Seeds(f.form.Document(), 6, 4), before);
    QCOMPARE(SelectedRows(grid), selectedUndone);
    QCOMPARE(grid->Row(), selectedUndone.front());
    QCOMPARE(grid->RowCount(), 5);
    // One undo empties the history, so the command was recorded as a single step however many
    // frames it touched.
    QVERIFY(!f.form.actUndo->isEnabled());
    QTest::keyClick(f.form.bOpen, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(Seeds(f.form.Document(), 6, 4), after);
    QCOMPARE(SelectedRows(grid), selectedAfter);
    QVERIFY(!f.form.actRedo->isEnabled());
    // Ctrl+Y redoes as well.
    QTest::keyClick(f.form.bOpen, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(f.form.bOpen, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(Seeds(f.form.Document(), 6, 4), after);
    // A load starts a new history.
    f.Open(f.WritePca(QStringLiteral("b.pca"), PatternFrames(2, 6, 4)));
    QVERIFY(!f.form.actUndo->isEnabled());
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::FrameCommandsDisabled() {
    TFormFixture f;
    TFrameGrid* grid = f.form.dgImageList;
    // Before any file nothing can be edited: the keys do nothing, the menu shows them disabled;
    // only pictures (inserted or pasted) can start a new animation, and copies be recovered.
    QVERIFY(f.form.actInsertPictures->isEnabled());
    // The menu before any file: each entry has to be a separator, one of the three that can start
    // an animation, or disabled.
    for (QAction* action : f.form.pmFrames->actions()) {
        QVERIFY2(action->isSeparator() || action == f.form.actInsertPictures ||
                     action == f.form.actPaste || action == f.form.pmRecover->menuAction() ||
                     !action->isEnabled(),
                 qPrintable(action->objectName()));
    }
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Space);
    // The preview window is made on demand, so a null pointer shows that the key did not even
    // create it.
    QVERIFY(f.form.Preview() == nullptr);

    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(3, 6, 4)));
    // The Menu key opens the menu at the current row; the ends of the list limit the moves.
    // The Menu key: the window system turns it into a keyboard context menu event.
    grid->setFocus();
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    // Sent straight to the grid, as a test cannot make the window system translate the key. Its
    // reason, Keyboard, tells the grid to place the menu by the current row and not by the empty
    // position in the event.
    QCoreApplication::sendEvent(grid, &menuKey);
    QTRY_VERIFY(f.form.pmFrames->isVisible());
    QVERIFY(
        f.form.pmFrames->geometry().contains(grid->viewport()->mapToGlobal(f.Cell(0).center())) ||
        f.form.pmFrames->pos() == grid->viewport()->mapToGlobal(f.Cell(0).center()));
    QVERIFY(f.form.actDeleteFrames->isEnabled());
    QVERIFY(!f.form.actMoveUp->isEnabled());
    QVERIFY(f.form.actMoveDown->isEnabled());
    QVERIFY(!f.form.actUndo->isEnabled());
    // An open popup takes the keyboard, so it is hidden before the next keys are meant for the
    // grid.
    f.form.pmFrames->hide();
    grid->setFocus();
    // The selection is already at the top; the key has nowhere to move it and the order stays.
    QTest::keyClick(grid, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(Seeds(f.form.Document(), 6, 4), (QList<int>{0, 1, 2}));
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QVERIFY(f.form.actMoveUp->isEnabled());
    QVERIFY(!f.form.actMoveDown->isEnabled());
    QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(Seeds(f.form.Document(), 6, 4), (QList<int>{0, 1, 2}));

    // Deleting every frame leaves nothing to delete, duplicate or preview; undo brings them back.
    SelectByKeys(grid, 0, 2);
    QTest::keyClick(grid, Qt::Key_Delete);
    QCOMPARE(f.form.Document().FrameCount(), 0);
    // Without frames the grid falls back to its one row, as at the start.
    QCOMPARE(grid->RowCount(), 1);
    for (QAction* action : {f.form.actDeleteFrames, f.form.actDuplicate, f.form.actMoveUp,
                            f.form.actMoveDown, f.form.actPreview, f.form.actExportAnimation}) {
        QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
    }
    QTest::keyClick(grid, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(f.form.Document().FrameCount(), 0);
    // Undo is still reachable from the menu of the emptied grid, where the history is the only way
    // back to the frames.
    QMenu* menu = OpenGridMenu(f, 0);
    QVERIFY(menu != nullptr);
    ClickMenuItem(menu, f.form.actUndo);
    QCOMPARE(Seeds(f.form.Document(), 6, 4), (QList<int>{0, 1, 2}));
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::UndoReplaceSelected() {
    TFormFixture f;
    const std::vector<TFrameImage> frames = PatternFrames(3, 10, 8);
    f.Open(f.WritePca(QStringLiteral("a.pca"), frames));
    const TFrameImage picture(4, 3, {0x20, 0xC0, 0x40});
    const QString bmp = f.Path(QStringLiteral("small.bmp"));
    WriteFile(bmp, Bytes(picture::WriteBmp(picture)));
    f.form.dgImageList->SetRow(1);
    f.Click(f.form.bReplace, bmp);
    QCOMPARE(f.form.Document().GetFrame(1), picture);
    QVERIFY(f.form.actUndo->isEnabled());
    QCOMPARE(f.form.actUndo->text(), QStringLiteral("Undo Replace selected"));
    // A failed replacement records nothing.
    f.Click(f.form.bReplace, f.Path(QStringLiteral("missing.bmp")));
    QCOMPARE(f.boxes.size(), std::size_t{1});

    // One undo leads straight to the first picture and leaves nothing more to undo. Had the failed
    // replacement added a step, the action would still be enabled here.
    QTest::keyClick(&f.form, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.form.Document().GetFrame(1), frames[1]);
    QVERIFY(!f.form.actUndo->isEnabled());
    QTest::keyClick(&f.form, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.form.Document().GetFrame(1), picture);
    // The labels and cells keep the load's frame size throughout.
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  10"));
    QCOMPARE(f.form.dgImageList->CellSize(), QSize(12, 10));
}

void TMainFormTest::UndoKeepsTheLastHundredEdits() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(1, 6, 4)));
    TFrameGrid* grid = f.form.dgImageList;
    grid->setFocus();
    // 101 edits: the first one falls out of the history, the other hundred undo.
    for (int i = 0; i < 101; ++i) {
        QTest::keyClick(grid, Qt::Key_D, Qt::ControlModifier);
    }
    // One frame at the start, and each Ctrl+D copies the one selected row: 1 + 101 = 102. The
    // hundred undos then lead to 2 and not to 1, because the first copy can no longer be taken
    // back.
    QCOMPARE(f.form.Document().FrameCount(), 102);
    for (int i = 0; i < 100; ++i) {
        QVERIFY2(f.form.actUndo->isEnabled(), qPrintable(QString::number(i)));
        QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    }
    QCOMPARE(f.form.Document().FrameCount(), 2);
    QVERIFY(!f.form.actUndo->isEnabled());
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.form.Document().FrameCount(), 2);
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::ButtonShortcuts() {
    TFormFixture f;
    // The keys as the window system delivers them, wherever the focus is in the window.
    // Ctrl+S and Ctrl+Shift+S click disabled buttons before any file: nothing happens.
    QTest::keyClick(f.form.windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(f.form.windowHandle(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(f.dialogs->asked.empty());
    const QString path = f.WritePca(QStringLiteral("a.pca"), PatternFrames(2, 5, 5));
    // The key runs the whole command before keyClick returns, so the dialog's answer has to be
    // waiting.
    f.dialogs->answers.emplace_back(path);
    QTest::keyClick(f.form.windowHandle(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(f.dialogs->asked.back().name, QStringLiteral("odPCA"));
    QCOMPARE(f.form.Document().FrameCount(), 2);

    WriteFile(path, QByteArray("overwritten"));
    QTest::keyClick(f.form.windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(ReadFile(path), Bytes(f.form.Document().ToBytes()));
    const QString other = f.Path(QStringLiteral("b.pca"));
    f.dialogs->answers.emplace_back(other);
    QTest::keyClick(f.form.windowHandle(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.dialogs->asked.back().name, QStringLiteral("sdPCA"));
    QCOMPARE(ReadFile(other), Bytes(f.form.Document().ToBytes()));
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::EnterPressesFocusedButton() {
    TFormFixture f;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        f.form.bOpen->setFocus();
        f.dialogs->answers.emplace_back(std::nullopt);
        const std::size_t asked = f.dialogs->asked.size();
        // The Enter key of the number pad carries a modifier of its own in Qt. It is sent with it,
        // so that a comparison of modifiers in the window would be tested as well.
        QTest::keyClick(f.form.bOpen, key,
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(f.dialogs->asked.size(), asked + 1);
        QCOMPARE(f.dialogs->asked.back().name, QStringLiteral("odPCA"));
    }
    // A disabled button stays unpressed, and the check box keeps its own keys.
    f.form.cbCompress->setEnabled(true);
    f.form.cbCompress->setFocus();
    QTest::keyClick(f.form.cbCompress, Qt::Key_Return);
    QVERIFY(f.form.cbCompress->isChecked());
    // Two dialogs, one for each key in the loop; Return on the check box opened none.
    QCOMPARE(f.dialogs->asked.size(), std::size_t{2});
}

void TMainFormTest::OpenAtStart() {
    TFormFixture f;
    const QString path = f.WritePca(QStringLiteral("start.pca"), PatternFrames(3, 7, 5));
    // An empty list, as when the program is started without a file name, leaves the window as it
    // was.
    f.form.OpenAtStart({});
    QVERIFY(!f.form.bSavePCA->isEnabled());
    f.form.OpenAtStart({path});
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.form.Document().FileName(), Native(path));
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  7"));
    QVERIFY(f.form.bSavePCA->isEnabled());
    // The name came from outside, so no dialog is needed and none is recorded.
    QVERIFY(f.dialogs->asked.empty());

    // A second window, because the first one already has its controls enabled and would not show
    // that a failed start leaves them disabled.
    TFormFixture g;
    const QString missing = g.Path(QStringLiteral("missing.pca"));
    g.form.OpenAtStart({missing});
    QCOMPARE(g.boxes.size(), std::size_t{1});
    QCOMPARE(g.boxes[0].text, QStringLiteral("Cannot open file %1.").arg(missing));
    QCOMPARE(g.boxes[0].caption, QStringLiteral("Morvane"));
    QVERIFY(!g.form.bSavePCA->isEnabled());
}

void TMainFormTest::DropPcaFile() {
    TFormFixture f;
    const QString first = f.WritePca(QStringLiteral("first.pca"), PatternFrames(2, 5, 5));
    // The extension is in capitals, which must not matter for a drop.
    const QString second = f.WritePca(QStringLiteral("second.PCA"), PatternFrames(4, 3, 3));
    // On the window beside the controls, and on the grid.
    QVERIFY(DropFiles(&f.form, QPoint(135, 180), {first}));
    QCOMPARE(f.form.Document().FileName(), Native(first));
    QVERIFY(f.form.bSaveAs->isEnabled());
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  5"));
    QVERIFY(DropFiles(f.form.dgImageList->viewport(), f.Cell(0).center(), {second}));
    QCOMPARE(f.form.Document().FrameCount(), 4);
    // Other files are not taken by the window; a missing PCA file shows the open error.
    QVERIFY(!DropFiles(&f.form, QPoint(135, 180), {f.Path(QStringLiteral("notes.txt"))}));
    const QString missing = f.Path(QStringLiteral("missing.pca"));
    DropFiles(&f.form, QPoint(135, 180), {missing});
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.boxes[0].text, QStringLiteral("Cannot open file %1.").arg(missing));
    QVERIFY(f.dialogs->asked.empty());
}

void TMainFormTest::PreviewSteppingZoomAndAsSaved() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(3, 6, 4)));
    // A picture with colours a PCA file cannot hold exactly, for the "as saved" switch.
    const TFrameImage odd(6, 4, {0x1F, 0x2E, 0x3D});
    const QString bmp = f.Path(QStringLiteral("odd.bmp"));
    WriteFile(bmp, Bytes(picture::WriteBmp(odd)));
    f.form.dgImageList->SetRow(2);
    // Frame 2 now has low bits set in each channel while frames 0 and 1 have none. So "as saved"
    // can change the look of frame 2 and of no other.
    f.Click(f.form.bReplace, bmp);

    TFrameGrid* grid = f.form.dgImageList;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(grid, Qt::Key_F5);
    TPreviewWindow* preview = f.form.Preview();
    QVERIFY(preview != nullptr && preview->isVisible());
    QVERIFY(preview->Playing());
    QCOMPARE(preview->seFps->value(), 10);
    QCOMPARE(preview->seFps->minimum(), 1);
    QCOMPARE(preview->seFps->maximum(), 100);
    QCOMPARE(preview->seZoom->maximum(), 8);

    // Paused, the steps go round the loop and the grid's current row follows.
    QTest::mouseClick(preview->bPlay, Qt::LeftButton);
    QVERIFY(!preview->Playing());
    const int start = preview->Frame();
    QTest::mouseClick(preview->bStepForward, Qt::LeftButton);
    QCOMPARE(preview->Frame(), (start + 1) % 3);
    QCOMPARE(grid->Row(), preview->Frame());
    QTest::mouseClick(preview->bStepBack, Qt::LeftButton);
    QTest::mouseClick(preview->bStepBack, Qt::LeftButton);
    // Two steps back from start + 1 lead to start - 1, written as start + 2 to stay positive
    // before the remainder is taken. From frame 0 that is frame 2, so the steps wrap at the front
    // too.
    QCOMPARE(preview->Frame(), (start + 2) % 3);
    QCOMPARE(grid->Row(), preview->Frame());
    while (preview->Frame() != 2) {
        QTest::mouseClick(preview->bStepForward, Qt::LeftButton);
    }
    QCOMPARE(preview->lFrame->text(), QStringLiteral("frame 3 of 3"));

    // Zoom 3: each pixel a 3 x 3 square; "as saved" clears each channel's low four bits.
    preview->seZoom->setValue(3);
    // The 6 x 4 frame at zoom 3 takes 18 x 12 pixels, so (17, 11) below is its last one.
    QCOMPARE(preview->pbFrame->size(), QSize(18, 12));
    for (const bool asSaved : {false, true}) {
        if (asSaved) {
            QTest::mouseClick(preview->cbAsSaved, Qt::LeftButton);
            QVERIFY(preview->cbAsSaved->isChecked());
        }
        const QImage shot = preview->pbFrame->grab().toImage();
        const QColor expected = asSaved ? QColor(0x10, 0x20, 0x30) : QColor(0x1F, 0x2E, 0x3D);
        for (const QPoint at : {QPoint(0, 0), QPoint(2, 2), QPoint(17, 11), QPoint(9, 4)}) {
            QCOMPARE(shot.pixelColor(at), expected);
        }
    }
    // A pattern frame: pixel (1, 0) fills the square from (3, 0) to (5, 2).
    QTest::mouseClick(preview->bStepForward, Qt::LeftButton);
    QCOMPARE(preview->Frame(), 0);
    const QImage shot = preview->pbFrame->grab().toImage();
    const QColor pixel = ColourOf(PatternFrame(6, 4, 0).Pixel(1, 0));
    for (const QPoint at : {QPoint(3, 0), QPoint(5, 2), QPoint(4, 1)}) {
        QCOMPARE(shot.pixelColor(at), pixel);
    }
    // The first pixel of the next square has another colour, which shows that the enlargement
    // keeps hard edges at multiples of 3.
    QVERIFY(shot.pixelColor(QPoint(6, 0)) != pixel);
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::PreviewPlaysAndFollowsEdits() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(4, 6, 4)));
    TFrameGrid* grid = f.form.dgImageList;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Space);
    TPreviewWindow* preview = f.form.Preview();
    QVERIFY(preview != nullptr);
    // The fastest setting, to keep the test short.
    preview->seFps->setValue(100);
    // Playing, it goes round the loop; the grid keeps its row meanwhile.
    QList<int> seen;
    // The comma runs the first part on each poll and tests the second. A poll can miss frames at
    // this speed, so the condition asks just for the last frame to have been seen and the first to
    // be on view after it, which takes one full trip round the loop.
    QTRY_VERIFY_WITH_TIMEOUT((seen << preview->Frame(), seen.contains(3) && seen.back() == 0),
                             5000);
    QCOMPARE(grid->Row(), 0);

    // It follows edits at once: deleting frames shortens the loop.
    QTest::mouseClick(preview->bPlay, Qt::LeftButton);
    // Back in the editor's window, as a click on it would.
    f.form.windowHandle()->requestActivate();
    QTRY_COMPARE(QApplication::activeWindow(), &f.form);
    SelectByKeys(grid, 1, 2);
    QTest::keyClick(grid, Qt::Key_Delete);
    // Rows 1 and 2 are gone and two frames are left. A preview that stood on a frame beyond them
    // has to come back into the range at once, before its next paint.
    QVERIFY(preview->Frame() < 2);
    QCOMPARE(preview->lFrame->text(), QStringLiteral("frame %1 of 2").arg(preview->Frame() + 1));
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(preview->lFrame->text(), QStringLiteral("frame %1 of 4").arg(preview->Frame() + 1));
    // The editor's undo history answers in the preview's window too.
    preview->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), preview);
    QTest::keyClick(preview, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.form.Document().FrameCount(), 2);
    QTest::keyClick(preview, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.form.Document().FrameCount(), 4);
    f.form.windowHandle()->requestActivate();
    QTRY_COMPARE(QApplication::activeWindow(), &f.form);
    // Paused, moving in the grid moves the preview.
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(preview->Frame(), 3);
    // Closed, it stops; asked for again, it plays from the current row.
    preview->close();
    QVERIFY(!preview->Playing());
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(grid, Qt::Key_Space);
    // The same window is shown again rather than a second one made, so its settings stay and the
    // pointer remains valid.
    QCOMPARE(f.form.Preview(), preview);
    QVERIFY(preview->isVisible() && preview->Playing());
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::PreviewKeysPlaceAndTitle() {
    TFormFixture f;
    // Frames big enough that zoom 8 makes the preview larger than its room below the editor.
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(3, 80, 60)));
    TFrameGrid* grid = f.form.dgImageList;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Space);
    TPreviewWindow* preview = f.form.Preview();
    QVERIFY(preview != nullptr && preview->isVisible());
    // The keys stay with the grid, also once the window system has had its say; the preview
    // lies wholly on the screen.
    QCoreApplication::processEvents();
    // A new window usually becomes active when it is shown. This one must not, or the next arrow
    // key would miss the grid.
    QCOMPARE(QApplication::activeWindow(), &f.form);
    QCOMPARE(QApplication::focusWidget(), grid);
    const QRect screen = f.form.screen()->availableGeometry();
    QVERIFY2(screen.contains(preview->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(preview->frameGeometry().x())
                            .arg(preview->frameGeometry().y())
                            .arg(preview->frameGeometry().width())
                            .arg(preview->frameGeometry().height())));
    // The title: the file's name, marked while there are unsaved changes.
    QCOMPARE(preview->windowHandle()->title(), QStringLiteral("a.pca - Preview"));
    QTest::keyClick(grid, Qt::Key_Delete);
    QCOMPARE(preview->windowHandle()->title(), QStringLiteral("a.pca* - Preview"));
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    // The star goes with an undo that leads back to the saved state, not just with a save.
    QCOMPARE(preview->windowHandle()->title(), QStringLiteral("a.pca - Preview"));

    // In the preview: Space pauses and plays, a larger zoom keeps it on the screen, Esc closes.
    preview->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), preview);
    QVERIFY(preview->Playing());
    QTest::keyClick(preview, Qt::Key_Space);
    QVERIFY(!preview->Playing());
    QTest::keyClick(preview, Qt::Key_Space);
    QVERIFY(preview->Playing());
    QTest::keyClick(preview, Qt::Key_Space);
    preview->seZoom->setFocus();
    // Page Up moves a spin box by ten steps, so one press ends at the maximum of 8.
    QTest::keyClick(preview->seZoom, Qt::Key_PageUp);
    QCoreApplication::processEvents();
    QCOMPARE(preview->Zoom(), 8);
    QVERIFY(screen.contains(preview->frameGeometry()));
    // The frame alone is 60 * 8 = 480 pixels high, and the controls come on top of that. So the
    // window has really grown and was not kept on the screen by staying small.
    QVERIFY(preview->height() > 480);

    // "Replace selected" shows at once in the paused preview.
    f.form.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &f.form);
    // The preview is paused at some frame. The replacement has to hit that one, or there would be
    // nothing to see in it.
    grid->SetRow(preview->Frame());
    const QString bmp = f.Path(QStringLiteral("red.bmp"));
    WriteFile(bmp, Bytes(picture::WriteBmp(TFrameImage(80, 60, {0xF0, 0x10, 0x20}))));
    f.Click(f.form.bReplace, bmp);
    QCOMPARE(preview->pbFrame->grab().toImage().pixelColor(5, 5), QColor(0xF0, 0x10, 0x20));

    preview->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), preview);
    QTest::keyClick(preview, Qt::Key_Escape);
    QVERIFY(!preview->isVisible());
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::PreviewPlaceBeside_data() {
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QSize>("size");
    // The preview goes 8 pixels to the right of its owner and level with its top: 100 + 290 + 8 =
    // 398.
    QTest::addColumn<QPoint>("place");
    // On a screen of 1000 x 700 from (0, 0).
    QTest::newRow("room on the right")
        << QRect(100, 50, 290, 376) << QSize(300, 300) << QPoint(398, 50);
    // On the right it would reach 600 + 290 + 8 + 300 = 1198 and leave the screen of 1000. On the
    // left it starts at 600 - 8 - 300 = 292, which fits.
    QTest::newRow("room only on the left")
        << QRect(600, 50, 290, 376) << QSize(300, 300) << QPoint(292, 50);
    // The right side would end at 1048 and the left would start below 0, so it takes the owner's
    // own corner.
    QTest::newRow("no room beside: over it")
        << QRect(300, 50, 290, 376) << QSize(450, 300) << QPoint(300, 50);
    // As the row before, but from 500 a width of 600 would end at 1100, so it moves left by 100.
    QTest::newRow("over it, moved in from the right edge")
        << QRect(500, 50, 290, 376) << QSize(600, 300) << QPoint(400, 50);
    // Beside the owner there is room, but from 500 a height of 300 would end at 800. It moves up
    // to 700 - 300 = 400.
    QTest::newRow("low owner: moved up")
        << QRect(100, 500, 290, 150) << QSize(300, 300) << QPoint(398, 400);
    QTest::newRow("larger than the screen: its top left corner")
        << QRect(100, 50, 290, 376) << QSize(1200, 800) << QPoint(0, 0);
}

void TMainFormTest::PreviewPlaceBeside() {
    QFETCH(QRect, owner);
    QFETCH(QSize, size);
    QFETCH(QPoint, place);
    // The function works on rectangles alone, so a screen of any size can be tried without having
    // one.
    QCOMPARE(PlaceBeside(owner, size, QRect(0, 0, 1000, 700)), place);
}

void TMainFormTest::ScrollLeavesNoStalePieces() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(40, 20, 10)));
    TFrameGrid* grid = f.form.dgImageList;
    // A frame three rows tall and wider than its cell, near the top.
    const TFrameImage big(60, 35, {0x20, 0xC0, 0x40});
    const QString bmp = f.Path(QStringLiteral("big.bmp"));
    WriteFile(bmp, Bytes(picture::WriteBmp(big)));
    grid->SetRow(2);
    f.Click(f.form.bReplace, bmp);
    f.form.bOpen->setFocus();
    QCoreApplication::processEvents();

    QScrollBar* bar = grid->verticalScrollBar();
    // One row at a time, so that the big frame goes out of view in steps, and back.
    for (const int to : {1, 2, 3, 4, 3, 2, 0}) {
        bar->setValue(to);
        QCoreApplication::processEvents();
        // What the screen shows (the backing store) against a fresh paint of the same state.
        QWidget* viewport = grid->viewport();
        const QPoint origin = viewport->mapTo(&f.form, QPoint(0, 0));
        const QImage screen = f.form.screen()
                                  ->grabWindow(f.form.winId(), origin.x(), origin.y(),
                                               viewport->width(), viewport->height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        // Both images are put into one format first, since images of different formats do not
        // compare as equal even with the same colours.
        const QImage fresh = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(screen.size(), fresh.size());
        QVERIFY2(screen == fresh, qPrintable(QStringLiteral("scrolled to row %1").arg(to)));
    }
}

void TMainFormTest::FrameTooltips() {
    TFormFixture f;
    std::vector<TFrameImage> frames = PatternFrames(3, 13, 7);
    // One frame differs in size, so the text has to come from the frame under the mouse and not
    // from the size of the load.
    frames[2] = PatternFrame(9, 4, 2);
    f.Open(f.WritePca(QStringLiteral("a.pca"), frames));
    QWidget* viewport = f.form.dgImageList->viewport();
    for (const auto& [row, text] :
         {std::pair{0, "Frame 1 of 3, 13 x 7"}, std::pair{2, "Frame 3 of 3, 9 x 4"}}) {
        const QPoint at = f.Cell(row).center();
        // The event that a resting mouse causes after a while is sent directly, which saves the
        // test the wait.
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &help);
        QTRY_COMPARE(QToolTip::text(), QString::fromLatin1(text));
        // Hidden before the next round, or a text left from this one could be taken for the new
        // one.
        QToolTip::hideText();
    }
}

void TMainFormTest::PreviewShowsOnlyWhatReplaceReads() {
    QTemporaryDir dir;
    const TFrameImage picture(5, 4, {0xF0, 0x80, 0x00});
    const QString bmp = dir.filePath(QStringLiteral("good.bmp"));
    WriteFile(bmp, Bytes(picture::WriteBmp(picture)));
    // A PNG picture renamed: Qt would show it, "Replace selected" refuses it.
    QImage png(5, 4, QImage::Format_RGB32);
    png.fill(Qt::red);
    const QString renamed = dir.filePath(QStringLiteral("renamed.bmp"));
    QVERIFY(png.save(renamed, "PNG"));

    // The second argument tells whether any readable picture is shown or BMP alone. "Replace
    // selected" goes with false, the commands that take any picture with true, and the preview
    // must agree with what the command will then accept.
    const TPreview good = PreviewOf(bmp, false);
    QCOMPARE(good.picture.size(), QSize(5, 4));
    QCOMPARE(good.picture.pixelColor(0, 0), QColor(0xF0, 0x80, 0x00));
    QCOMPARE(PreviewOf(renamed, false).reason, QStringLiteral("not a BMP picture"));
    QVERIFY(PreviewOf(renamed, false).picture.isNull());
    QCOMPARE(PreviewOf(renamed, true).picture.size(), QSize(5, 4));
    // A FIFO is not read at all (reading it would wait for a writer forever).
    const QString fifo = dir.filePath(QStringLiteral("pipe.bmp"));
    // Made with mkfifo because a plain file could not show the difference. If the preview opened
    // it for reading, the test would hang here instead of failing.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(PreviewOf(fifo, false).picture.isNull());

    // In the real dialog: a typed name is previewed, and the dialog leaves room for it.
    WriteFile(dir.filePath(QStringLiteral("a.pca")), Bytes(PcaFile(PatternFrames(1, 3, 3))));
    TMainForm form(std::make_shared<TQtFileDialogs>(), [](QMessageBox&) {});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.OpenAtStart({dir.filePath(QStringLiteral("a.pca"))});
    QStringList shown;
    QSize dialogSize;
    AnswerNextFileDialog([&](QFileDialog& dialog) {
        dialog.setDirectory(dir.path());
        dialogSize = dialog.size();
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* preview = dialog.findChild<QLabel*>(QString::fromLatin1(kPreviewName));
        QVERIFY(edit != nullptr && preview != nullptr);
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("renamed.bmp"));
        shown << preview->text();
        // The user selects what was typed and types over it.
        if (edit->completer() != nullptr) {
            edit->completer()->popup()->hide();
        }
        // The first name is replaced by typing over it, so the second preview also shows that the
        // text of the first is cleared away again.
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("good.bmp"));
        shown << (preview->pixmap().size() == QSize(5, 4) ? QStringLiteral("picture")
                                                          : preview->text());
        // Cancelled: the test is about the preview, and the document stays as it is.
        dialog.reject();
    });
    QTest::mouseClick(form.bReplace, Qt::LeftButton);
    QCOMPARE(shown, QStringList({"not a BMP picture", "picture"}));
    QVERIFY(dialogSize.width() >= std::min(900, form.screen()->availableSize().width()));
}

void TMainFormTest::ExportAnimation() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(3, 6, 4)));
    // Makes the expected file with the document itself, so the test compares the window's choice
    // of options and not the encoder. The name carries the extension, because that decides the
    // format. Defaults are written as {}.
    const auto bytesOf = [&f](const QString& name, const picture::TAnimateOptions& options) {
        const QString path = f.Path(QStringLiteral("reference-") + name);
        f.form.Document().SaveAnimation(Native(path), options);
        return ReadFile(path);
    };

    // From the menu, with the defaults before any preview: the document's own bytes.
    const QString first = f.Path(QStringLiteral("anim.gif"));
    f.dialogs->answers.emplace_back(first);
    ClickMenuItem(OpenGridMenu(f, 0), f.form.actExportAnimation);
    QVERIFY(f.boxes.empty());
    const TFileDialog& asked = f.dialogs->asked.back();
    QCOMPARE(asked.name, QStringLiteral("sdAnimation"));
    QCOMPARE(asked.mode, TDialogMode::Save);
    QCOMPARE(asked.defaultExt, QStringLiteral("gif"));
    QVERIFY(!ReadFile(first).isEmpty());
    QCOMPARE(ReadFile(first), bytesOf(QStringLiteral("a.gif"), {}));

    // With the preview open: its speed and zoom.
    f.form.dgImageList->setFocus();
    QTest::keyClick(f.form.dgImageList, Qt::Key_F5);
    f.form.Preview()->seFps->setValue(25);
    f.form.Preview()->seZoom->setValue(2);
    f.form.windowHandle()->requestActivate();
    QTRY_COMPARE(QApplication::activeWindow(), &f.form);
    const QString sheet = f.Path(QStringLiteral("sheet.png"));
    f.dialogs->answers.emplace_back(sheet);
    ClickMenuItem(OpenGridMenu(f, 0), f.form.actExportAnimation);
    QVERIFY(f.boxes.empty());
    // 25 and 2 are the values just set in the preview's speed and zoom fields.
    QCOMPARE(ReadFile(sheet), bytesOf(QStringLiteral("b.png"), {25, 2, 0}));
    // Checks that these options make a difference at all: with the defaults the same sheet comes
    // out as other bytes.
    QVERIFY(ReadFile(sheet) != bytesOf(QStringLiteral("c.png"), {}));

    // Another extension: the document's error, in the error box; cancelled: nothing.
    f.dialogs->answers.emplace_back(f.Path(QStringLiteral("anim.avi")));
    ClickMenuItem(OpenGridMenu(f, 0), f.form.actExportAnimation);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("anim.avi"))));
    try {
        // The document is asked for the same impossible export to learn its message. The box must
        // show that text, so the wording is not repeated here.
        f.form.Document().SaveAnimation(Native(f.Path(QStringLiteral("anim.avi"))), {});
        QFAIL("no error");
    } catch (const std::exception& error) {
        QCOMPARE(f.boxes[0].text, app::ErrorBoxText(QString::fromLocal8Bit(error.what())));
    }
    f.dialogs->answers.emplace_back(std::nullopt);
    ClickMenuItem(OpenGridMenu(f, 0), f.form.actExportAnimation);
    QCOMPARE(f.boxes.size(), std::size_t{1});
}

namespace {

// Two pictures of other formats and sizes than the document's frames: a PNG and a BMP.
QStringList WritePictures(const TFormFixture& f) {
    // The PNG comes first in the result, and its 9 x 5 is the size that a new animation proposes.
    // Each picture has one flat colour of its own, so the frames made of them can be told apart.
    QImage png(9, 5, QImage::Format_RGB32);
    png.fill(QColor(0xE0, 0x30, 0x10));
    const QString pngPath = f.Path(QStringLiteral("wide.png"));
    png.save(pngPath, "PNG");
    const QString bmpPath = f.Path(QStringLiteral("small.bmp"));
    WriteFile(bmpPath, Bytes(picture::WriteBmp(TFrameImage(2, 3, {0x10, 0x20, 0xF0}))));
    return {pngPath, bmpPath};
}

// What the document makes of the pictures, on its own: the frames the window must show.
std::vector<TFrameImage> FramesOf(const QStringList& paths,
                                  const picture::TPictureOptions& options) {
    std::vector<std::string> names;
    for (const QString& path : paths) {
        names.push_back(Native(path));
    }
    // A document of its own, without a window. The frames are put in and taken out again because
    // RemoveFrames hands them over. An unreadable file throws from here, which the tests use to
    // learn the expected message.
    document::TAnimation reference;
    const int count = reference.InsertPictures(0, names, options);
    return reference.RemoveFrames(0, count);
}

bool FramesAt(const document::TAnimation& document, int index,
              const std::vector<TFrameImage>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The bound is checked before the frame is asked for, so a list that is too short gives
        // false and not an exception. Frames beyond the given ones are not looked at, which is why
        // the tests compare FrameCount as well.
        if (index + int(i) >= document.FrameCount() ||
            !(document.GetFrame(index + int(i)) == frames[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

void TMainFormTest::InsertPictures() {
    TFormFixture f;
    const std::vector<TFrameImage> frames = PatternFrames(3, 6, 4);
    f.Open(f.WritePca(QStringLiteral("a.pca"), frames));
    const QStringList pictures = WritePictures(f);
    picture::TPictureOptions options;
    options.Width = 6;
    options.Height = 4;
    options.Fit = picture::TFit::Stretch;
    options.Scaler = picture::TScaler::Nearest;

    // Ins on row 1: every readable format offered, the frame size proposed, after the row.
    TFrameGrid* grid = f.form.dgImageList;
    grid->setFocus();
    grid->SetRow(1);
    // The command asks twice, first for the files and then for the options, and takes each answer
    // from its own queue.
    f.dialogs->fileLists.emplace_back(pictures);
    f.dialogs->options.emplace_back(options);
    QTest::keyClick(grid, Qt::Key_Insert);
    QVERIFY(f.boxes.empty());
    const TFileDialog& asked = f.dialogs->asked.back();
    QCOMPARE(asked.name, QStringLiteral("opdInsertPictures"));
    QVERIFY(asked.preview && asked.anyPicture);
    for (const std::string& pattern : picture::ReadablePicturePatterns()) {
        QVERIFY2(asked.filter.contains(QString::fromStdString(pattern)), pattern.c_str());
    }
    QCOMPARE(f.dialogs->proposed.size(), std::size_t{1});
    QCOMPARE(f.dialogs->proposed[0].Width, 6);
    QCOMPARE(f.dialogs->proposed[0].Height, 4);
    QCOMPARE(f.dialogs->clipsAsked, std::vector<bool>{false});
    const std::vector<TFrameImage> inserted = FramesOf(pictures, options);
    QCOMPARE(inserted.size(), std::size_t{2});
    QCOMPARE(f.form.Document().FrameCount(), 5);
    QVERIFY(FramesAt(f.form.Document(), 0, {frames[0], frames[1]}));
    // The new frames follow the current row 1, so they start at index 2 and push the old frame 2
    // to index 4.
    QVERIFY(FramesAt(f.form.Document(), 2, inserted));
    QVERIFY(FramesAt(f.form.Document(), 4, {frames[2]}));
    // The inserted frames are selected afterwards, ready for a move or a deletion.
    QCOMPARE(SelectedRows(grid), (QList<int>{2, 3}));
    QCOMPARE(grid->RowCount(), 5);

    // Undone and redone.
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.form.Document().FrameCount(), 3);
    QVERIFY(FramesAt(f.form.Document(), 0, frames));
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(FramesAt(f.form.Document(), 2, inserted));

    // Cancelled at the options: nothing; a file that is no picture: the error box, nothing.
    f.dialogs->fileLists.emplace_back(pictures);
    f.dialogs->options.emplace_back(std::nullopt);
    ClickMenuItem(OpenGridMenu(f, 0), f.form.actInsertPictures);
    QCOMPARE(f.form.Document().FrameCount(), 5);
    const QString text = f.Path(QStringLiteral("notes.png"));
    WriteFile(text, QByteArray("not a picture"));
    // The first picture is good and the second is not: the command must not leave the good one
    // behind.
    f.dialogs->fileLists.push_back(QStringList{pictures[0], text});
    ClickMenuItem(OpenGridMenu(f, 0), f.form.actInsertPictures);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    // One proposal from the first insertion and one from the cancelled run; the failed run added
    // none.
    QCOMPARE(f.dialogs->proposed.size(), std::size_t{2}); // reported before the options
    try {
        FramesOf({text}, options);
        QFAIL("no error");
    } catch (const std::exception& error) {
        QCOMPARE(f.boxes[0].text, app::ErrorBoxText(QString::fromLocal8Bit(error.what())));
    }
    QCOMPARE(f.form.Document().FrameCount(), 5);
    // A single undo removes the first insertion. If the cancelled or the failed run had recorded a
    // step, that one would be undone here and the count would stay at 5.
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.form.Document().FrameCount(), 3);

    // An animation gives every frame, in order, after the current row.
    const QString gif = f.Path(QStringLiteral("two.gif"));
    document::TAnimation two;
    // Saved through the document itself, with seeds that differ, so that the order of the two
    // frames can be checked after the trip through the GIF.
    two.InsertFrames(0, {PatternFrame(6, 4, 7), PatternFrame(6, 4, 9)});
    two.SaveAnimation(Native(gif), {});
    grid->SetRow(0);
    f.dialogs->fileLists.emplace_back(QStringList{gif});
    f.dialogs->options.emplace_back(options);
    QTest::keyClick(grid, Qt::Key_Insert);
    const std::vector<TFrameImage> animation = FramesOf({gif}, options);
    QCOMPARE(animation.size(), std::size_t{2});
    QVERIFY(!(animation[0] == animation[1]));
    QCOMPARE(f.form.Document().FrameCount(), 5);
    QVERIFY(FramesAt(f.form.Document(), 1, animation));
    // Still the one box from the failed run above.
    QCOMPARE(f.boxes.size(), std::size_t{1});
}

void TMainFormTest::ReplaceWithPicture() {
    TFormFixture f;
    const std::vector<TFrameImage> frames = PatternFrames(3, 6, 4);
    f.Open(f.WritePca(QStringLiteral("a.pca"), frames));
    const QStringList pictures = WritePictures(f);
    picture::TPictureOptions options;
    options.Width = 6;
    options.Height = 4;
    // A colour that differs from the default, so that the last part of the test can recognise it
    // as a remembered choice.
    options.Background = 0x00FF00;

    f.dialogs->answers.emplace_back(pictures[0]);
    f.dialogs->options.emplace_back(options);
    // A single row is selected before the menu opens on it, so the command cannot act on a range.
    SelectByKeys(f.form.dgImageList, 2, 2);
    ClickMenuItem(OpenGridMenu(f, 2), f.form.actReplacePicture);
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.dialogs->asked.back().name, QStringLiteral("opdReplacePicture"));
    QCOMPARE(f.dialogs->proposed.back().Width, 6);
    QCOMPARE(f.form.Document().GetFrame(2), FramesOf({pictures[0]}, options).front());
    QCOMPARE(f.form.Document().GetFrame(1), frames[1]);
    QTest::keyClick(&f.form, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.form.Document().GetFrame(2), frames[2]);
    QTest::keyClick(&f.form, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.form.Document().GetFrame(2), FramesOf({pictures[0]}, options).front());

    // A missing file: the open error before the options are asked, the frame as it was,
    // nothing recorded.
    const QString missing = f.Path(QStringLiteral("missing.png"));
    f.dialogs->answers.emplace_back(missing);
    ClickMenuItem(OpenGridMenu(f, 0), f.form.actReplacePicture);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.boxes[0].text, QStringLiteral("Cannot open file %1.").arg(missing));
    QCOMPARE(f.dialogs->proposed.size(), std::size_t{1});
    QCOMPARE(f.form.Document().GetFrame(0), frames[0]);
    // The newest step is still the replacement that worked, redone above.
    QCOMPARE(f.form.actUndo->text(), QStringLiteral("Undo Replace with picture"));

    // The next time the options propose the frame size and this run's last choices, and know
    // the animation's frame size.
    f.dialogs->answers.emplace_back(pictures[1]);
    f.dialogs->options.emplace_back(std::nullopt);
    ClickMenuItem(OpenGridMenu(f, 1), f.form.actReplacePicture);
    QCOMPARE(f.dialogs->proposed.size(), std::size_t{2});
    // The choices of the accepted run are proposed again, although a failed run came between.
    QCOMPARE(f.dialogs->proposed[1].Background, std::uint32_t{0x00FF00});
    QCOMPARE(f.dialogs->proposed[1].Width, 6);
    QCOMPARE(f.dialogs->frameSizes[1], QSize(6, 4));
}

void TMainFormTest::DropPictures() {
    TFormFixture f;
    const QStringList pictures = WritePictures(f);
    // Before any file they would make a new animation: the options dialog asks first.
    f.dialogs->options.emplace_back(std::nullopt);
    QVERIFY(DropFiles(f.form.dgImageList->viewport(), QPoint(5, 5), pictures));
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.dialogs->proposed.size(), std::size_t{1});
    QCOMPARE(f.form.Document().FrameCount(), 0);

    const std::vector<TFrameImage> frames = PatternFrames(3, 6, 4);
    f.Open(f.WritePca(QStringLiteral("a.pca"), frames));
    picture::TPictureOptions proposed;
    proposed.Width = 6;
    // Only the size is set: a drop asks nothing when a file is open and uses the frame size with
    // the default fit, scaler and background.
    proposed.Height = 4;
    const std::vector<TFrameImage> inserted = FramesOf(pictures, proposed);
    // On row 0: after it, fitted to the frame size, without a dialog.
    QVERIFY(DropFiles(f.form.dgImageList->viewport(), f.Cell(0).center(), pictures));
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.form.Document().FrameCount(), 5);
    QVERIFY(FramesAt(f.form.Document(), 1, inserted));
    // The frames behind the drop move on by the two inserted ones, from 1 and 2 to 3 and 4.
    QVERIFY(FramesAt(f.form.Document(), 3, {frames[1], frames[2]}));
    // Below the last row: at the end.
    QVERIFY(DropFiles(f.form.dgImageList->viewport(),
                      QPoint(5, f.form.dgImageList->viewport()->height() - 2), {pictures[1]}));
    // A point that hits no row means the end of the list, not an error.
    QCOMPARE(f.form.Document().FrameCount(), 6);
    QVERIFY(FramesAt(f.form.Document(), 5, {inserted[1]}));
    QVERIFY(f.dialogs->asked.size() == 1); // Open's only
}

void TMainFormTest::InsertClip() {
    TFormFixture f;
    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(1, 16, 8)));
    const QString clip = f.Path(QStringLiteral("clip.mkv"));
    WriteFile(clip,
              Bytes(test::EncodeClip({.timesMs = test::EvenTimes(50), .fill = test::FillNumber})));
    // A still picture and a clip together: one clip in the list is enough for the options to ask
    // about its start and length.
    const QStringList chosen{WritePictures(f).front(), clip};
    picture::TPictureOptions options;
    options.Width = 16;
    options.Height = 8;
    options.StartMs = 1030;
    options.DurationMs = 500;
    f.dialogs->fileLists.emplace_back(chosen);
    f.dialogs->options.emplace_back(options);
    f.form.dgImageList->setFocus();
    QTest::keyClick(f.form.dgImageList, Qt::Key_Insert);
    QVERIFY(f.boxes.empty());
    // A clip among the pictures: the options ask where it starts; 0.5 s of it at 10 a second.
    QCOMPARE(f.dialogs->clipsAsked, std::vector<bool>{true});
    const std::vector<TFrameImage> inserted = FramesOf(chosen, options);
    // One frame from the picture and five from half a second of the clip at ten a second.
    QCOMPARE(inserted.size(), std::size_t{6});
    QCOMPARE(f.form.Document().FrameCount(), 7);
    QVERIFY(FramesAt(f.form.Document(), 1, inserted));
}

void TMainFormTest::PictureOptionsDialog() {
    picture::TPictureOptions proposed;
    proposed.Width = 101;
    proposed.Height = 80;
    TPictureOptionsDialog dialog(proposed, nullptr, false, QSize(101, 80));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.seWidth->value(), 101);
    // Hidden because the proposed size is that of the animation's frames.
    QVERIFY(!dialog.lSizeNote->isVisible());
    QCOMPARE(dialog.seHeight->value(), 80);
    QCOMPARE(dialog.seWidth->maximum(), 255);
    QCOMPARE(dialog.bBackground->text(), QStringLiteral("#FFFFFF"));
    // Chosen with the keys as a user would: the last fit, nearest, diffusion; a typed width.
    for (QComboBox* combo : {dialog.cbFit, dialog.cbScaler, dialog.cbDither}) {
        combo->setFocus();
        // The End key chooses the last entry of a list, so the values compared below are also the
        // last ones of each.
        QTest::keyClick(combo, Qt::Key_End);
    }
    dialog.seWidth->setFocus();
    // With the old number selected, the typed digits replace it instead of joining it.
    dialog.seWidth->selectAll();
    QTest::keyClicks(dialog.seWidth, QStringLiteral("48"));
    const picture::TPictureOptions chosen = dialog.Options();
    QCOMPARE(chosen.Width, 48);
    QCOMPARE(chosen.Height, 80);
    QCOMPARE(chosen.Fit, picture::TFit::Stretch);
    QCOMPARE(chosen.Scaler, picture::TScaler::Nearest);
    QCOMPARE(chosen.Dither, picture::TDither::Diffusion);
    QCOMPARE(chosen.Background, std::uint32_t{0xFFFFFF});
    QCOMPARE(chosen.StartMs, 0LL);
    // Without clips the two fields are not made at all. Code that uses them has to check the
    // pointer, and the options keep a start of 0.
    QVERIFY(dialog.seStart == nullptr && dialog.findChild<QDoubleSpinBox*>() == nullptr);
    // The typed width differs from the animation's frames: one line says so, until it is back.
    QVERIFY(dialog.lSizeNote->isVisible());
    QCOMPARE(dialog.lSizeNote->text(),
             QStringLiteral("The animation's frames are 101 x 80: phones show one frame size"));
    dialog.seWidth->selectAll();
    QTest::keyClicks(dialog.seWidth, QStringLiteral("101"));
    QVERIFY(!dialog.lSizeNote->isVisible());

    // For clips: where they start and how much, in seconds; typed as a user would.
    TPictureOptionsDialog clips(proposed, nullptr, true);
    clips.show();
    QVERIFY(QTest::qWaitForWindowExposed(&clips));
    // The untouched length is shown as words, since it stands for the rest of the clip and not for
    // a number of seconds.
    QCOMPARE(clips.seDuration->text(), QStringLiteral("to the end"));
    for (const auto& [field, typed] : {std::pair{clips.seStart, QStringLiteral("2.5")},
                                       std::pair{clips.seDuration, QStringLiteral("3.25")}}) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, typed);
    }
    // The fields count in seconds and the options in milliseconds: 2.5 becomes 2500.
    QCOMPARE(clips.Options().StartMs, 2500LL);
    QCOMPARE(clips.Options().DurationMs, 3250LL);
}

void TMainFormTest::ClipboardBetweenWindows() {
    TFormFixture a;
    const std::vector<TFrameImage> frames = PatternFrames(5, 6, 4);
    a.Open(a.WritePca(QStringLiteral("a.pca"), frames));
    TFrameGrid* gridA = a.form.dgImageList;
    // Ctrl+C on rows 1 to 2: their records exactly, and the current frame as a PNG picture.
    SelectByKeys(gridA, 1, 2);
    // Two forms of the same selection go to the clipboard together: the frame records for another
    // window of the editor, and one picture for other programs.
    QTest::keyClick(gridA, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied != nullptr);
    QCOMPARE(copied->data(QLatin1String(kFramesMimeType)),
             Bytes(document::PcaFileOf(std::vector<TFrameImage>{frames[1], frames[2]}, true)));
    QImage png;
    QVERIFY(png.loadFromData(copied->data(QStringLiteral("image/png")), "PNG"));
    QCOMPARE(gridA->Row(), 2);
    // Loading a PNG may give another pixel format than the frame view has, so both are converted
    // before they are compared.
    QCOMPARE(png.convertToFormat(QImage::Format_RGB32),
             QImage(FrameView(frames[2])).convertToFormat(QImage::Format_RGB32));
    QCOMPARE(Seeds(a.form.Document(), 6, 4), (QList<int>{0, 1, 2, 3, 4}));

    // Pasted into another window after its current row, from the menu: the frames as they
    // were, saved to the same bytes.
    TFormFixture b;
    // Seeds 10 and 11 do not occur in the first window, so after the paste each frame shows where
    // it came from.
    const std::vector<TFrameImage> others = {PatternFrame(6, 4, 10), PatternFrame(6, 4, 11)};
    const QString saved = b.WritePca(QStringLiteral("b.pca"), others, true);
    b.Open(saved);
    QVERIFY(b.form.actPaste->isEnabled());
    ClickMenuItem(OpenGridMenu(b, 0), b.form.actPaste);
    QCOMPARE(Seeds(b.form.Document(), 6, 4), (QList<int>{10, 1, 2, 11}));
    QCOMPARE(SelectedRows(b.form.dgImageList), (QList<int>{1, 2}));
    b.Click(b.form.bSavePCA, std::nullopt);
    QCOMPARE(ReadFile(saved),
             Bytes(document::PcaFileOf(
                 std::vector<TFrameImage>{others[0], frames[1], frames[2], others[1]}, true)));
    QTest::keyClick(b.form.dgImageList, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Seeds(b.form.Document(), 6, 4), (QList<int>{10, 11}));

    // Ctrl+X: copied, then deleted, as one step of the history.
    a.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&a.form));
    SelectByKeys(gridA, 3, 4);
    QTest::keyClick(gridA, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(Seeds(a.form.Document(), 6, 4), (QList<int>{0, 1, 2}));
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QLatin1String(kFramesMimeType)),
             Bytes(document::PcaFileOf(std::vector<TFrameImage>{frames[3], frames[4]}, true)));
    QCOMPARE(a.form.actUndo->text(), QStringLiteral("Undo Cut"));
    QTest::keyClick(gridA, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Seeds(a.form.Document(), 6, 4), (QList<int>{0, 1, 2, 3, 4}));
    // Cut is a copy and a deletion, but one undo has brought everything back and none is left.
    QVERIFY(!a.form.actUndo->isEnabled());
    // Ctrl+V on the last row appends.
    QTest::keyClick(gridA, Qt::Key_End);
    QTest::keyClick(gridA, Qt::Key_V, Qt::ControlModifier);
    // The clipboard still holds the frames that were cut, although the cut itself was undone.
    QCOMPARE(Seeds(a.form.Document(), 6, 4), (QList<int>{0, 1, 2, 3, 4, 3, 4}));
    QVERIFY(a.boxes.empty() && b.boxes.empty());

    // Frames on the clipboard that would take more memory than the limit: refused, unchanged.
    qputenv("MORVANE_MAX_MEMORY", "100");
    QTest::keyClick(gridA, Qt::Key_V, Qt::ControlModifier);
    // Reset before the checks, which may leave the test early, so that the low limit does not
    // reach the tests after this one.
    qunsetenv("MORVANE_MAX_MEMORY");
    QCOMPARE(a.boxes.size(), std::size_t{1});
    QVERIFY2(a.boxes[0].text.contains(QLatin1String("the pasted frames")),
             qPrintable(a.boxes[0].text));
    // The five frames and the two pasted before; the refused paste added none.
    QCOMPARE(a.form.Document().FrameCount(), 7);
}

void TMainFormTest::PasteFromAnotherProgram_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes"); // empty: the picture as Qt's own image data
    QTest::addColumn<bool>("readable");
    QImage picture(9, 5, QImage::Format_RGB32);
    picture.fill(QColor(0xE0, 0x30, 0x10));
    // One pixel of another colour, so that the expected frame is more than a flat fill and a paste
    // that scaled or placed it differently would show.
    picture.setPixelColor(0, 0, QColor(0x10, 0x20, 0x30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QByteArray bmp;
    QBuffer bmpBuffer(&bmp);
    bmpBuffer.open(QIODevice::WriteOnly);
    picture.save(&bmpBuffer, "BMP");
    QTest::newRow("image/png") << "image/png" << png << true;
    QTest::newRow("image/bmp") << "image/bmp" << bmp << true;
    QTest::newRow("Qt's image data") << "application/x-qt-image" << QByteArray() << true;
    // A PNG has 8 bytes of signature, then the length and name of its first chunk in 8 more, then
    // the width and the height. Cut at 20 it still looks like a PNG but its height is missing.
    QTest::newRow("image/png cut inside its header") << "image/png" << png.left(20) << false;
}

void TMainFormTest::PasteFromAnotherProgram() {
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    TFormFixture f;
    const std::vector<TFrameImage> frames = PatternFrames(3, 6, 4);
    f.Open(f.WritePca(QStringLiteral("a.pca"), frames));
    QImage picture(9, 5, QImage::Format_RGB32);
    picture.fill(QColor(0xE0, 0x30, 0x10));
    picture.setPixelColor(0, 0, QColor(0x10, 0x20, 0x30));
    // Made with new because the clipboard takes it over in setMimeData and deletes it when
    // something else is copied.
    auto* outside = new QMimeData;
    if (bytes.isEmpty()) {
        outside->setImageData(picture);
    } else {
        outside->setData(format, bytes);
    }
    QGuiApplication::clipboard()->setMimeData(outside);
    QVERIFY(f.form.actPaste->isEnabled());

    picture::TPictureOptions options;
    options.Width = 6;
    options.Height = 4;
    options.Fit = picture::TFit::Stretch;
    // Queued for the unreadable case too, where it must stay unused: the empty list of proposals
    // below shows that the dialog was not reached.
    f.dialogs->options.emplace_back(options);
    TFrameGrid* grid = f.form.dgImageList;
    grid->setFocus();
    grid->SetRow(0);
    QTest::keyClick(grid, Qt::Key_V, Qt::ControlModifier);
    if (!readable) {
        // Reported before the options are asked; nothing changes.
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QVERIFY2(
            f.boxes[0].text.startsWith(QLatin1String("Cannot read picture the pasted picture")),
            qPrintable(f.boxes[0].text));
        QVERIFY(f.dialogs->proposed.empty());
        QVERIFY(FramesAt(f.form.Document(), 0, frames));
        QCOMPARE(f.form.Document().FrameCount(), 3);
        QVERIFY(!f.form.actUndo->isEnabled());
        // The rest of the test is about a paste that worked.
        return;
    }
    // Fitted as the options dialog said, which proposed the frame size; after the current row.
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.dialogs->proposed.size(), std::size_t{1});
    QCOMPARE(f.dialogs->proposed[0].Width, 6);
    QCOMPARE(f.dialogs->proposed[0].Height, 4);
    const QString file = f.Path(QStringLiteral("pasted.png"));
    // The same picture is saved and read as a file, so the expected frames come by the way that
    // Insert pictures takes, and both ways must give the same result.
    QVERIFY(picture.save(file, "PNG"));
    const std::vector<TFrameImage> expected = FramesOf({file}, options);
    QCOMPARE(f.form.Document().FrameCount(), 4);
    QVERIFY(FramesAt(f.form.Document(), 0, {frames[0]}));
    QVERIFY(FramesAt(f.form.Document(), 1, expected));
    QVERIFY(FramesAt(f.form.Document(), 2, {frames[1], frames[2]}));
    QCOMPARE(f.form.actUndo->text(), QStringLiteral("Undo Paste"));
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(FramesAt(f.form.Document(), 0, frames));
    QCOMPARE(f.form.Document().FrameCount(), 3);
}

void TMainFormTest::ProgressCancel_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("Insert pictures: nothing inserted") << "insert";
    QTest::newRow("Save all: the files before stay, no later one") << "saveAll";
    QTest::newRow("Export animation: no file") << "export";
}

void TMainFormTest::ProgressCancel() {
    QFETCH(QString, command);
    const bool saveAll = command == QLatin1String("saveAll");
    TFormFixture f;
    constexpr int kCount = 12;
    // Save all needs many frames to have something left to cancel. The other commands get their
    // length from the twelve pictures or work on three frames.
    const std::vector<TFrameImage> frames = PatternFrames(saveAll ? kCount : 3, 6, 4);
    f.Open(f.WritePca(QStringLiteral("a.pca"), frames));
    QStringList pictures;
    for (int i = 0; i < kCount; ++i) {
        pictures << f.Path(QStringLiteral("p%1.png").arg(i));
        // Real pictures of the frame size, so that each of them takes a step of the progress and
        // none of them fails.
        QVERIFY(QImage(FrameView(frames[0])).save(pictures.back(), "PNG"));
    }
    // Shown at once instead of after half a second, so that the test does not wait.
    f.form.SetProgressDelay(0);
    bool clicked = false;
    // Held in a variable until the end: the timer looks for the dialog while the command below
    // runs.
    const std::unique_ptr<QTimer> canceller = CancelProgressWhenShown(clicked);
    if (saveAll) {
        QTest::mouseClick(f.form.bSaveAll, Qt::LeftButton);
    } else if (command == QLatin1String("export")) {
        f.dialogs->answers.emplace_back(f.Path(QStringLiteral("out.gif")));
        ClickMenuItem(OpenGridMenu(f, 0), f.form.actExportAnimation);
    } else {
        f.dialogs->fileLists.emplace_back(pictures);
        f.dialogs->options.emplace_back(picture::TPictureOptions{});
        f.form.dgImageList->setFocus();
        QTest::keyClick(f.form.dgImageList, Qt::Key_Insert);
    }
    // If the command ended before its dialog was seen, the checks that follow would pass without
    // any cancel.
    QVERIFY(clicked);
    // A cancel is no error; the document is as it was.
    QVERIFY(f.boxes.empty());
    QVERIFY(FramesAt(f.form.Document(), 0, frames));
    QCOMPARE(f.form.Document().FrameCount(), int(frames.size()));
    QVERIFY(!f.form.actUndo->isEnabled());
    if (saveAll) {
        // pic1.bmp .. picK.bmp whole, none after, and no temporary file left.
        int written = 0;
        // Counts the names without a gap from pic1.bmp on. How many there are depends on when the
        // click got in, so the number is not fixed but each file found must be complete.
        while (written < kCount &&
               QFile::exists(f.Path(QStringLiteral("pic%1.bmp").arg(written + 1)))) {
            QCOMPARE(ReadFile(f.Path(QStringLiteral("pic%1.bmp").arg(written + 1))),
                     Bytes(picture::WriteBmp(frames[std::size_t(written)])));
            ++written;
        }
        QVERIFY2(written < kCount, "all written: the cancel came too late to show");
        const QStringList left =
            QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // Hidden files are listed as well, so a half-written temporary file would raise the count.
        QCOMPARE(left.size(), 1 + kCount + written); // a.pca, the pictures, the written frames
    } else {
        // Nothing written, no temporary file left: a.pca and the pictures.
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
                 1 + kCount);
    }
}

void TMainFormTest::FifoNeverFreezes() {
    TFormFixture f;
    // A FIFO without a writer: reading it would wait for good.
    const QString fifo = f.Path(QStringLiteral("pipe.pca"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString expected;
    try {
        // Another document is asked to load the FIFO, which must throw instead of waiting. Its
        // message is then what the window has to show.
        document::TAnimation().LoadPCA(Native(fifo));
        QFAIL("no error");
    } catch (const std::exception& error) {
        expected = app::ErrorBoxText(QString::fromLocal8Bit(error.what()));
    }
    f.Open(fifo);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.boxes[0].text, expected);
    QVERIFY(!f.form.bSavePCA->isEnabled());

    f.Open(f.WritePca(QStringLiteral("a.pca"), PatternFrames(2, 4, 4)));
    f.Click(f.form.bReplace, fifo);
    // The drop is accepted because the name ends in .pca; that the file cannot be read is found
    // out afterwards and shown in a box.
    QVERIFY(DropFiles(f.form.dgImageList->viewport(), f.Cell(0).center(), {fifo}));
    f.dialogs->fileLists.push_back(QStringList{fifo});
    f.dialogs->options.emplace_back(picture::TPictureOptions{});
    f.form.dgImageList->setFocus();
    QTest::keyClick(f.form.dgImageList, Qt::Key_Insert);
    // One box for each of the four ways in: Open, Replace selected, the drop and Insert pictures.
    QCOMPARE(f.boxes.size(), std::size_t{4});
    QCOMPARE(f.form.Document().FrameCount(), 2);
}

void TMainFormTest::FileDialogColumnsFitTheirContents() {
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("a.pca")), Bytes(PcaFile(PatternFrames(1, 3, 3))));
    WriteFile(dir.filePath(QStringLiteral("a picture with a long name.bmp")),
              Bytes(picture::WriteBmp(TFrameImage(5, 4, {0xF0, 0x80, 0x00}))));
    TMainForm form(std::make_shared<TQtFileDialogs>(), [](QMessageBox&) {});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.OpenAtStart({dir.filePath(QStringLiteral("a.pca"))});
    // Once the folder is listed, no column is narrower than what it shows (Qt's sample widths
    // cut dates and types), and the columns fill the list without running past it.
    const auto fits = [](const QTreeView& view) {
        const QHeaderView& header = *view.header();
        const QAbstractItemView& items = view; // QTreeView hides its size hint
        int total = 0;
        for (int column = 0; column < header.count(); ++column) {
            // The name column is held to the width of its heading only, because a long name may be
            // cut; the other columns must fit both their contents and their heading.
            const int needed = std::max(column == 0 ? 0 : items.sizeHintForColumn(column),
                                        header.sectionSizeHint(column));
            if (header.sectionSize(column) < needed) {
                return false;
            }
            total += header.sectionSize(column);
        }
        // Neither an empty strip on the right nor a horizontal scroll bar: the widths add up to
        // exactly the visible width.
        return total == view.viewport()->width();
    };
    for (QPushButton* button : {form.bOpen, form.bReplace}) {
        QString shown;
        AnswerNextFileDialog([&](QFileDialog& dialog) {
            auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
            QVERIFY(view != nullptr);
            dialog.setDirectory(dir.path());
            // The folder is listed in the background, so the row is waited for. One row, because
            // the filter of each dialog lets one of the two files through.
            QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 1);
            QTRY_VERIFY(fits(*view));
            shown = view->model()->index(0, 0, view->rootIndex()).data().toString();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(shown, button == form.bOpen ? QStringLiteral("a.pca")
                                             : QStringLiteral("a picture with a long name.bmp"));
    }
}

// --- New animations and recovery copies ----------------------------------------------------

namespace {

// Points XDG_STATE_HOME at a folder of its own while it lives.
class TStateHome {
public:
    // The old value is read before the new one is set. Declare it before the window: locals are
    // destroyed in reverse order, so the window closes, and may still write its copy, while the
    // variable points here.
    TStateHome() : FOld(qgetenv("XDG_STATE_HOME")) {
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path()));
    }
    ~TStateHome() { qputenv("XDG_STATE_HOME", FOld); }
    // A copy would restore the variable a second time, and at the wrong moment.
    TStateHome(const TStateHome&) = delete;
    TStateHome& operator=(const TStateHome&) = delete;
    QString Folder() const { return dir.filePath(QStringLiteral("morvane/recovery")); }
    QStringList Copies() const {
        QStringList copies;
        // Sorted by time with the newest first, the order in which the menu lists them.
        for (const QFileInfo& file : QDir(Folder()).entryInfoList({QStringLiteral("*.recovery")},
                                                                  QDir::Files, QDir::Time)) {
            copies << file.filePath();
        }
        return copies;
    }

    QTemporaryDir dir;

private:
    QByteArray FOld;
};

// The grid's menu, opened by a right click at `at` in the grid, as OpenGridMenu.
QMenu* OpenGridMenuAt(TFormFixture& f, const QPoint& at) {
    // Takes a point instead of a row: before the first load the only row has a height of 0 and
    // there is no cell to click.
    QTest::mouseClick(f.form.windowHandle(), Qt::RightButton, {},
                      f.form.dgImageList->viewport()->mapTo(&f.form, at));
    QCoreApplication::processEvents();
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// The texts of "Recover unsaved frames" as the grid's menu shows them.
QStringList RecoveryEntries(TFormFixture& f) {
    QMenu* menu = OpenGridMenuAt(f, QPoint(10, 10));
    QStringList texts;
    // Read while the menu is open, as the user would see the entries, and then the menu is hidden
    // so that it does not keep the mouse and the keys.
    for (const QAction* action : f.form.pmRecover->actions()) {
        texts << action->text();
    }
    if (menu != nullptr) {
        menu->hide();
    }
    return texts;
}

// Chooses entry `index` of "Recover unsaved frames" with the mouse.
void ChooseRecoveryCopy(TFormFixture& f, int index) {
    QMenu* menu = OpenGridMenuAt(f, QPoint(10, 10));
    QVERIFY(f.form.pmRecover->menuAction()->isEnabled());
    // The copies are in a submenu: the first click opens it, the second chooses. value() gives
    // null for an index that is not there, and the check on the item's rectangle then fails.
    ClickMenuItem(menu, f.form.pmRecover->menuAction());
    QTRY_VERIFY(f.form.pmRecover->isVisible());
    ClickMenuItem(f.form.pmRecover, f.form.pmRecover->actions().value(index));
}

// The entry's text for a copy written in this minute or so: its name and frame count.
bool IsEntryFor(const QString& text, const QString& name, int frames) {
    // Compares the end of the text, since the time at its beginning depends on when the copy was
    // written.
    return text.endsWith(QStringLiteral("   %1   %2 frames").arg(name).arg(frames));
}

} // namespace

void TMainFormTest::NewAnimation_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Ins in a fresh window") << "Ins";
    QTest::newRow("Insert pictures on the grid's menu") << "menu";
    QTest::newRow("pictures dropped on the empty grid") << "drop on grid";
    QTest::newRow("pictures dropped beside the grid") << "drop on window";
    QTest::newRow("Open of a picture named .pca") << "open";
    QTest::newRow("picture named on the command line") << "command line";
    QTest::newRow("picture pasted into a fresh window") << "paste";
}

void TMainFormTest::NewAnimation() {
    QFETCH(QString, way);
    // Before the window, so that the copies of this test land in a fresh folder and are gone with
    // it.
    const TStateHome state;
    TFormFixture f;
    TFrameGrid* grid = f.form.dgImageList;
    QStringList used = WritePictures(f); // 9 x 5, then 2 x 3
    picture::TPictureOptions chosen;
    chosen.Width = 7;
    chosen.Height = 4;
    chosen.Fit = picture::TFit::Stretch;
    chosen.Scaler = picture::TScaler::Nearest;
    // One answer for the one options dialog that each of these ways has to show. A second dialog
    // would find the queue empty and warn.
    f.dialogs->options.emplace_back(chosen);
    if (way == "Ins" || way == "menu") {
        f.dialogs->fileLists.emplace_back(used);
        if (way == "Ins") {
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_Insert);
        } else {
            ClickMenuItem(OpenGridMenuAt(f, QPoint(10, 10)), f.form.actInsertPictures);
        }
        QCOMPARE(f.dialogs->asked.back().name, QStringLiteral("opdInsertPictures"));
    } else if (way == "drop on grid") {
        QVERIFY(DropFiles(grid->viewport(), QPoint(5, 5), used));
    } else if (way == "drop on window") {
        QVERIFY(DropFiles(&f.form, QPoint(135, 180), used));
    } else if (way == "open") {
        // Known by its content, whatever its name says.
        const QString named = f.Path(QStringLiteral("holiday.pca"));
        QVERIFY(QFile::copy(used[0], named));
        // From here on the file under its misleading name counts as the picture used, so Save
        // below is expected to propose holiday.pca.
        used = QStringList{named};
        f.Open(named);
    } else if (way == "paste") {
        used = QStringList{used[0]};
        auto* outside = new QMimeData;
        outside->setData(QStringLiteral("image/png"), ReadFile(used[0]));
        QGuiApplication::clipboard()->setMimeData(outside);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_V, Qt::ControlModifier);
    } else {
        used = QStringList{used[0]};
        f.form.OpenAtStart(used);
    }
    QVERIFY(f.boxes.empty());
    // The first picture's own size is proposed.
    QCOMPARE(f.dialogs->proposed.size(), std::size_t{1});
    // The first picture's 9 x 5 is offered even where a second one of 2 x 3 follows. The answer of
    // 7 x 4 is what the frames then get.
    QCOMPARE(f.dialogs->proposed[0].Width, 9);
    QCOMPARE(f.dialogs->proposed[0].Height, 5);
    const std::vector<TFrameImage> frames = FramesOf(used, chosen);
    QCOMPARE(f.form.Document().FrameCount(), int(frames.size()));
    QVERIFY(FramesAt(f.form.Document(), 0, frames));
    QVERIFY(f.form.Document().FileName().empty());
    // A new animation starts without changes even though it has no file yet; the edit further down
    // is the first.
    QVERIFY(!f.form.HasUnsavedChanges());
    // As after an Open of a file with these frames.
    for (QWidget* control :
         std::initializer_list<QWidget*>{f.form.bSaveAll, f.form.bReplace, f.form.bSavePict,
                                         f.form.bSavePCA, f.form.bSaveAs, f.form.cbCompress}) {
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    }
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  7"));
    QCOMPARE(f.form.lHeight->text(), QStringLiteral("Height: 4"));
    QCOMPARE(grid->RowCount(), int(frames.size()));

    // Save asks as Save as does, proposing the first picture's name with .pca beside it (a
    // pasted one has none: the dialog's own); the chosen name is the document's from then on.
    // Save all before any save: beside the first picture, where Save proposes the file.
    if (way != "paste") {
        QTest::mouseClick(f.form.bSaveAll, Qt::LeftButton);
        QVERIFY(f.boxes.empty());
        QVERIFY(QFileInfo::exists(
            QFileInfo(used[0]).absoluteDir().filePath(QStringLiteral("pic1.bmp"))));
    }
    const QString saved = f.Path(QStringLiteral("saved.pca"));
    f.dialogs->answers.emplace_back(saved);
    // Without a file name Save has nowhere to write and turns into Save as.
    QTest::keyClick(f.form.windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(f.dialogs->asked.back().name, QStringLiteral("sdPCA"));
    const QFileInfo first(used[0]);
    QCOMPARE(f.dialogs->asked.back().fileName,
             way == "paste"
                 ? QStringLiteral("graphcach.pca")
                 : first.absoluteDir().filePath(first.completeBaseName() + QStringLiteral(".pca")));
    // Compressed, because the check box is ticked from the start.
    QCOMPARE(ReadFile(saved), Bytes(PcaFile(frames, true)));
    QCOMPARE(f.form.Document().FileName(), Native(saved));
    QVERIFY(f.boxes.empty());

    // An edit, then Save: written there without a dialog.
    const std::size_t asked = f.dialogs->asked.size();
    grid->setFocus();
    grid->SetRow(0);
    // Row 0 is deleted, so the frames from the second on are expected. In the ways that use one
    // picture none remain, and the empty animation is saved as well.
    QTest::keyClick(grid, Qt::Key_Delete);
    QVERIFY(f.form.HasUnsavedChanges());
    QTest::mouseClick(f.form.bSavePCA, Qt::LeftButton);
    QCOMPARE(f.dialogs->asked.size(), asked);
    QCOMPARE(ReadFile(saved),
             Bytes(PcaFile(std::vector<TFrameImage>(frames.begin() + 1, frames.end()), true)));
    QVERIFY(!f.form.HasUnsavedChanges());
    QVERIFY(f.boxes.empty());
}

void TMainFormTest::NewAnimationProposesThePictureShape_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("proposedWidth");
    QTest::addColumn<int>("proposedHeight");
    QTest::newRow("within a frame: its own size") << 200 << 90 << 200 << 90;
    QTest::newRow("a frame's largest side") << 255 << 255 << 255 << 255;
    // The longer side is brought to 255 and the other follows: 300 * 255 / 400 = 191.25, rounded
    // to 191.
    QTest::newRow("portrait photo, rounded") << 300 << 400 << 191 << 255;
    // Half the size: 301 / 2 = 150.5 becomes 151.
    QTest::newRow("landscape, rounded down") << 510 << 301 << 255 << 151;
    // 1 * 255 / 1000 would round to 0, which is no frame size, so the proposal stays at 1.
    QTest::newRow("a line stays one pixel high") << 1000 << 1 << 255 << 1;
}

void TMainFormTest::NewAnimationProposesThePictureShape() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, proposedWidth);
    QFETCH(int, proposedHeight);
    // Keeps the test's recovery folder apart from those of the others.
    const TStateHome state;
    TFormFixture f;
    QImage png(width, height, QImage::Format_RGB32);
    png.fill(QColor(0x20, 0x40, 0x60));
    const QString path = f.Path(QStringLiteral("photo.png"));
    QVERIFY(png.save(path, "PNG"));
    f.dialogs->fileLists.emplace_back(QStringList{path});
    f.dialogs->options.emplace_back(std::nullopt); // cancelled: only the proposal matters
    f.form.dgImageList->setFocus();
    QTest::keyClick(f.form.dgImageList, Qt::Key_Insert);
    QCOMPARE(f.dialogs->proposed.size(), std::size_t{1});
    QCOMPARE(f.dialogs->proposed[0].Width, proposedWidth);
    QCOMPARE(f.dialogs->proposed[0].Height, proposedHeight);
    QCOMPARE(f.form.Document().FrameCount(), 0);
}

void TMainFormTest::NewAnimationFromClip_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Ins in a fresh window") << "Ins";
    QTest::newRow("Open of a clip") << "open";
    QTest::newRow("clip named on the command line") << "command line";
}

void TMainFormTest::NewAnimationFromClip() {
    QFETCH(QString, way);
    const TStateHome state;
    TFormFixture f;
    const QString clip = f.Path(QStringLiteral("clip.mkv"));
    WriteFile(clip,
              Bytes(test::EncodeClip({.timesMs = test::EvenTimes(50), .fill = test::FillNumber})));
    picture::TPictureOptions options;
    options.Width = 16;
    options.Height = 8;
    options.StartMs = 1030;
    options.DurationMs = 500;
    // The same answer serves all three ways, as each of them has to ask for the options once.
    f.dialogs->options.emplace_back(options);
    if (way == "Ins") {
        f.dialogs->fileLists.emplace_back(QStringList{clip});
        f.form.dgImageList->setFocus();
        QTest::keyClick(f.form.dgImageList, Qt::Key_Insert);
    } else if (way == "open") {
        f.Open(clip);
    } else {
        f.form.OpenAtStart({clip});
    }
    QVERIFY(f.boxes.empty());
    // The options ask where the clip starts, as Insert into frames does; 0.5 s at 10 a second.
    QCOMPARE(f.dialogs->clipsAsked, std::vector<bool>{true});
    const std::vector<TFrameImage> frames = FramesOf({clip}, options);
    // 500 ms at ten frames a second.
    QCOMPARE(frames.size(), std::size_t{5});
    QCOMPARE(f.form.Document().FrameCount(), 5);
    QVERIFY(FramesAt(f.form.Document(), 0, frames));
}

void TMainFormTest::PasteFramesIntoFreshWindow() {
    const TStateHome state;
    TFormFixture f;
    const std::vector<TFrameImage> frames = PatternFrames(3, 6, 4);
    auto* copied = new QMimeData;
    // Raw records, while the window copies compressed ones: a paste has to read both.
    copied->setData(QLatin1String(kFramesMimeType), Bytes(PcaFile(frames)));
    QGuiApplication::clipboard()->setMimeData(copied);
    // Frames of our own go in as they are, with no dialog.
    f.form.dgImageList->setFocus();
    QTest::keyClick(f.form.dgImageList, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(f.boxes.empty() && f.dialogs->proposed.empty());
    QVERIFY(FramesAt(f.form.Document(), 0, frames));
    QCOMPARE(f.form.Document().FrameCount(), 3);
    QVERIFY(f.form.Document().FileName().empty());
    QVERIFY(f.form.bSaveAs->isEnabled() && f.form.cbCompress->isEnabled());
    // The labels are filled from the pasted frames, as after a load.
    QCOMPARE(f.form.lHeight->text(), QStringLiteral("Height: 4"));
}

void TMainFormTest::NewAnimationFails() {
    const TStateHome state;
    TFormFixture f;
    TFrameGrid* grid = f.form.dgImageList;
    const QStringList pictures = WritePictures(f);
    // What a failed or cancelled start must leave: no frames, Save disabled and no size shown.
    const auto untouched = [&f] {
        return f.form.Document().FrameCount() == 0 && !f.form.bSavePCA->isEnabled() &&
               f.form.lWidth->text().isEmpty();
    };

    // The options dialog cancelled: nothing changes.
    f.dialogs->fileLists.emplace_back(pictures);
    f.dialogs->options.emplace_back(std::nullopt);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Insert);
    QCOMPARE(f.dialogs->proposed.size(), std::size_t{1});
    QVERIFY(f.boxes.empty());
    QVERIFY(untouched());

    // A damaged picture is told before the options dialog asks anything.
    const QString broken = f.Path(QStringLiteral("broken.png"));
    // The first 20 bytes keep the PNG signature but end inside the header, so the file is
    // recognised as a picture and then fails to be read.
    WriteFile(broken, ReadFile(pictures[0]).left(20));
    QString expected;
    try {
        document::PictureFileSize(Native(broken));
    } catch (const std::exception& error) {
        expected = app::ErrorBoxText(QString::fromLocal8Bit(error.what()));
    }
    // Stays empty if the call above did not throw, and would then make the comparison below
    // meaningless.
    QVERIFY(!expected.isEmpty());
    f.Open(broken);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.boxes[0].text, expected);
    // Still the one from the cancelled run: the damaged picture did not get as far as the dialog.
    QCOMPARE(f.dialogs->proposed.size(), std::size_t{1});
    QVERIFY(untouched());

    // A file no picture reader knows is read as frame records, its first bytes not compared.
    const std::vector<TFrameImage> frames = PatternFrames(2, 3, 2);
    QByteArray records = Bytes(PcaFile(frames));
    // The records behind the magic stay whole. No picture reader claims these first three bytes,
    // so the file goes to the frame reader, which does not compare them.
    records.replace(0, 3, "TXT");
    const QString notes = f.Path(QStringLiteral("notes.txt"));
    WriteFile(notes, records);
    f.Open(notes);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.form.Document().FileName(), Native(notes));
    QVERIFY(FramesAt(f.form.Document(), 0, frames));

    QCOMPARE(f.form.Document().FrameCount(), 2);

    // A new animation whose Save is cancelled stays without a file and asks again.
    TFormFixture g;
    // Options with nothing chosen, no size included; the test is about the file name, not about
    // the frames.
    g.dialogs->options.emplace_back(picture::TPictureOptions{});
    QVERIFY(DropFiles(g.form.dgImageList->viewport(), QPoint(5, 5), {pictures[1]}));
    QCOMPARE(g.form.Document().FrameCount(), 1);
    QVERIFY(g.form.Document().FileName().empty());
    g.Click(g.form.bSaveAs, std::nullopt);
    QVERIFY(g.form.Document().FileName().empty());
    const QString small = f.Path(QStringLiteral("small.pca"));
    // Shows that neither the new animation nor the cancelled dialog has written this file, so its
    // existence below is the work of Save.
    QVERIFY(!QFile::exists(small));
    g.Click(g.form.bSavePCA, small);
    QCOMPARE(g.dialogs->asked.back().name, QStringLiteral("sdPCA"));
    QCOMPARE(g.form.Document().FileName(), Native(small));
    QVERIFY(QFile::exists(small));
    QVERIFY(g.boxes.empty());
}

void TMainFormTest::RecoveryCopies() {
    const TStateHome state;
    // A copy past 30 days goes when a window starts; nothing else is asked or shown.
    QVERIFY(QDir().mkpath(state.Folder()));
    const QString old = QDir(state.Folder()).filePath(QStringLiteral("old.recovery"));
    WriteFile(old, QByteArray("MVRECOV1"));
    QFile oldFile(old);
    QVERIFY(oldFile.open(QIODevice::ReadWrite));
    // The age of a copy is that of its last modification, so a file written just now can be made
    // 31 days old.
    QVERIFY(oldFile.setFileTime(QDateTime::currentDateTime().addDays(-31),
                                QFileDevice::FileModificationTime));
    oldFile.close();
    TFormFixture f;
    QVERIFY(!QFile::exists(old));
    QVERIFY(f.dialogs->asked.empty() && f.boxes.empty());
    QVERIFY(!f.form.pmRecover->menuAction()->isEnabled());

    const std::vector<TFrameImage> frames = PatternFrames(3, 6, 4);
    const QString a = f.WritePca(QStringLiteral("a.pca"), frames);
    f.Open(a);
    QVERIFY(!f.form.HasUnsavedChanges());
    TFrameGrid* grid = f.form.dgImageList;

    // "Replace selected" with colours a PCA file cannot hold: the copy keeps them exactly.
    const TFrameImage odd(6, 4, {0x1F, 0x2E, 0x3D});
    const QString bmp = f.Path(QStringLiteral("odd.bmp"));
    WriteFile(bmp, Bytes(picture::WriteBmp(odd)));
    grid->SetRow(1);
    f.Click(f.form.bReplace, bmp);
    QVERIFY(f.form.HasUnsavedChanges());
    // Waited for: the copy is written some time after the change and not within the command.
    QTRY_COMPARE(state.Copies().size(), 1);
    const QString copyPath = state.Copies().front();
    QCOMPARE(f.form.RecoveryCopyPath(), copyPath);
    // Readable and writable by its owner alone. Qt reports the owner's rights a second time as
    // those of the current user, so both pairs have to be there and the bits for group and others
    // must be clear.
    QCOMPARE(QFileInfo(copyPath).permissions() & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                 QFileDevice::WriteUser);
    document::TRecoveryCopy copy = document::ReadRecoveryCopy(Native(copyPath));
    QCOMPARE(copy.info.origin, document::TRecoveryOrigin::PcaFile);
    QCOMPARE(copy.info.name, Native(a));
    QVERIFY(copy.frames == (std::vector<TFrameImage>{frames[0], odd, frames[2]}));

    // Each later change reaches the copy too.
    grid->setFocus();
    grid->SetRow(0);
    QTest::keyClick(grid, Qt::Key_Delete);
    // The path is the same as before: a change rewrites the document's copy and does not add
    // another.
    QTRY_COMPARE(document::ReadRecoveryCopy(Native(copyPath)).frames.size(), std::size_t{2});

    // Undone back to the file's frames: the copy stays until the window closes.
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!f.form.HasUnsavedChanges());
    QVERIFY(QFile::exists(copyPath));
    // Closing without unsaved changes removes the copy that the undo left in place.
    QVERIFY(f.form.close());
    QVERIFY(state.Copies().isEmpty());

    // Saved: the copy goes.
    TFormFixture g;
    g.Open(a);
    g.form.dgImageList->setFocus();
    QTest::keyClick(g.form.dgImageList, Qt::Key_D, Qt::ControlModifier);
    QTRY_COMPARE(state.Copies().size(), 1);
    QTest::keyClick(g.form.windowHandle(), Qt::Key_S, Qt::ControlModifier);
    // Checked without waiting, unlike its creation: the copy is gone when the save returns.
    QVERIFY(state.Copies().isEmpty());
    QCOMPARE(ReadFile(a), Bytes(g.form.Document().ToBytes()));

    // Open over unsaved changes writes their copy at once, before the other file replaces them;
    // the new document has none until it changes.
    QTest::keyClick(g.form.dgImageList, Qt::Key_Delete);
    const QString b = g.WritePca(QStringLiteral("b.pca"), PatternFrames(1, 2, 2));
    g.Open(b);
    // Checked at once: the frames of the old document are about to be dropped, so its copy cannot
    // wait for the usual delay.
    QCOMPARE(state.Copies().size(), 1);
    QCOMPARE(document::ReadRecoveryCopy(Native(state.Copies().front())).frames.size(),
             std::size_t{3});
    // The copy on disk belongs to the document that was replaced. The one now open has no path of
    // its own, so closing it cannot remove the other's copy.
    QVERIFY(g.form.RecoveryCopyPath().isEmpty());
    // Closing without changes leaves the earlier document's copy alone.
    QVERIFY(g.form.close());
    QCOMPARE(state.Copies().size(), 1);
    QVERIFY(g.boxes.empty() && f.boxes.empty());
}

void TMainFormTest::RecoverChosenCopy() {
    const TStateHome state;
    const std::vector<TFrameImage> frames = PatternFrames(3, 6, 4);
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.pca"));
    WriteFile(a, Bytes(PcaFile(frames)));
    {
        // Two documents with unsaved changes, closed: a PCA file's, then a new animation's.
        TFormFixture f;
        // The block ends the life of both windows before the next one starts, as if the program
        // had been left and started again.
        f.Open(a);
        f.form.dgImageList->setFocus();
        QTest::keyClick(f.form.dgImageList, Qt::Key_Delete);
        QVERIFY(f.form.close());
        // There without waiting: closing with unsaved changes writes the copy before the window
        // goes.
        QCOMPARE(state.Copies().size(), 1);
        // Later by a second, so that the order shows.
        QTest::qWait(1100);
        TFormFixture g;
        g.dialogs->options.emplace_back(picture::TPictureOptions{});
        QVERIFY(DropFiles(g.form.dgImageList->viewport(), QPoint(5, 5), WritePictures(g)));
        g.form.dgImageList->setFocus();
        // Two pictures and one duplicate make the three frames that the menu shows below.
        QTest::keyClick(g.form.dgImageList, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(g.form.close());
        QCOMPARE(state.Copies().size(), 2);
    }

    // Newest first: the time, the name or "New animation", the frame count.
    TFormFixture f;
    const QStringList entries = RecoveryEntries(f);
    QCOMPARE(entries.size(), 2);
    QVERIFY2(IsEntryFor(entries[0], QStringLiteral("New animation"), 3), qPrintable(entries[0]));
    QVERIFY2(IsEntryFor(entries[1], QStringLiteral("a.pca"), 2), qPrintable(entries[1]));
    // The entry begins with the time, 19 characters in this form. It is only checked to be a valid
    // time, as its value depends on the run.
    QVERIFY(QDateTime::fromString(entries[1].left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                .isValid());

    // Chosen, it opens as a new animation with unsaved changes, in its own copy.
    ChooseRecoveryCopy(f, 1);
    QVERIFY(f.boxes.empty());
    QVERIFY(f.form.Document().Frames().size() == 2);
    QVERIFY(FramesAt(f.form.Document(), 0, {frames[1], frames[2]}));
    QVERIFY(f.form.Document().FileName().empty());
    QVERIFY(f.form.HasUnsavedChanges());
    QVERIFY(f.form.bSaveAll->isEnabled());
    QCOMPARE(f.form.lWidth->text(), QStringLiteral("Width:  6"));
    // The copy that is now open is no longer offered, which leaves the other one.
    QCOMPARE(RecoveryEntries(f).size(), 1);
    // Its later changes go to the same copy, which still names the file it came from.
    const QString adopted = f.form.RecoveryCopyPath();
    QVERIFY(adopted.startsWith(state.Folder()));
    f.form.dgImageList->setFocus();
    QTest::keyClick(f.form.dgImageList, Qt::Key_D, Qt::ControlModifier);
    QTRY_COMPARE(document::ReadRecoveryCopy(Native(adopted)).frames.size(), std::size_t{3});
    const document::TRecoveryInfo kept = document::ReadRecoveryCopy(Native(adopted)).info;
    QCOMPARE(kept.origin, document::TRecoveryOrigin::PcaFile);
    QCOMPARE(kept.name, Native(a));
    // The number of files has not changed: the recovered document goes on with its copy instead of
    // starting another.
    QCOMPARE(state.Copies().size(), 2);
    // Back to the two recovered frames, so that the saved file can be compared with them.
    QTest::keyClick(f.form.dgImageList, Qt::Key_Z, Qt::ControlModifier);
    // Save proposes the original name; saved, the copy goes.
    f.Click(f.form.bSavePCA, a);
    QCOMPARE(f.dialogs->asked.back().fileName, a);
    QCOMPARE(ReadFile(a), Bytes(PcaFile({frames[1], frames[2]}, true)));
    QCOMPARE(state.Copies().size(), 1);

    // A damaged copy shows an error and changes nothing.
    const QString left = state.Copies().front();
    // One byte less at the end; the beginning is intact, so the copy is still listed and the
    // damage shows when it is read.
    WriteFile(left, ReadFile(left).chopped(1));
    ChooseRecoveryCopy(f, 0);
    QCOMPARE(f.boxes.size(), std::size_t{1});
    QCOMPARE(f.boxes[0].text, app::ErrorBoxText(QString::fromStdString(
                                  messages::RecoveryCopyDamaged(Native(left)))));
    // The document saved just before is still open, so a failed recovery replaces nothing.
    QCOMPARE(f.form.Document().FileName(), Native(a));
}

void TMainFormTest::RecoveryAfterKill() {
    // The editor itself, on Qt's VNC platform, which takes keys from outside as the offscreen
    // one does not; the test is its VNC client.
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms/libqvnc.so"))) {
        QSKIP("Qt's VNC platform plugin (qt6-qpa-plugins) is not installed");
    }
    const TStateHome state;
    QTemporaryDir dir;
    const std::vector<TFrameImage> frames = PatternFrames(3, 6, 4);
    const QString a = dir.filePath(QStringLiteral("a.pca"));
    WriteFile(a, Bytes(PcaFile(frames)));

    QTcpServer probe;
    // Listening without a port number makes the system pick a free one. The probe is closed again
    // so that the editor can take it.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess editor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("vnc:size=640x480:port=%1").arg(port));
    // The editor must write its copies where this test, and the window opened at the end, will
    // look for them.
    environment.insert(QStringLiteral("XDG_STATE_HOME"), state.dir.path());
    editor.setProcessEnvironment(environment);
    editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    editor.start(QStringLiteral(MORVANE_EDITOR_PATH), {a});
    QVERIFY(editor.waitForStarted());

    QTcpSocket vnc;
    // The editor needs a moment until it listens. Each poll drops the attempt before, connects
    // anew and waits 200 ms, for up to 20 s in all.
    QTRY_VERIFY_WITH_TIMEOUT(
        (vnc.abort(), vnc.connectToHost(QHostAddress::LocalHost, port), vnc.waitForConnected(200)),
        20000);
    // RFB 3.3: the version both ways, no security, a shared session, the server's greeting.
    const auto read = [&vnc](qint64 size) {
        QByteArray bytes;
        while (bytes.size() < size && (vnc.bytesAvailable() > 0 || vnc.waitForReadyRead(5000))) {
            bytes += vnc.read(size - bytes.size());
        }
        return bytes;
    };
    const QByteArray version = read(12);
    QVERIFY2(version.startsWith("RFB 003."), version.constData());
    // Answering with 3.3, whatever the server offers, gives the shortest handshake: the server
    // names the security type itself as a 32-bit number, and 1 means none.
    vnc.write("RFB 003.003\n");
    QCOMPARE(read(4), QByteArray::fromHex("00000001"));
    vnc.write(QByteArray(1, '\1'));
    // The greeting has a fixed part of 24 bytes: the screen's width and height, 16 bytes of pixel
    // format, and from byte 20 the length of the name that follows. The name is read to leave the
    // stream at its end.
    const QByteArray greeting = read(24);
    QCOMPARE(greeting.size(), 24);
    read(qFromBigEndian<quint32>(greeting.constData() + 20));

    // A click on the first frame, then Delete: an edit.
    const auto send = [&vnc](const QByteArray& message) {
        vnc.write(message);
        vnc.waitForBytesWritten(1000);
    };
    // Pressed, then released. Message 5 carries the buttons held down and the position in 16 bits
    // each: 0x001e, 0x000c is the point (30, 12), inside the first frame.
    for (const char buttons : {'\1', '\0'}) {
        send(QByteArray::fromHex("05") + buttons + QByteArray::fromHex("001e000c"));
    }
    // Message 4 is a key: down or up, two bytes of padding, and the key's code in 32 bits, 0xffff
    // for Delete.
    for (const char down : {'\1', '\0'}) {
        send(QByteArray::fromHex("04") + down + QByteArray::fromHex("00000000ffff"));
    }
    // 3 s after the edit, killed: no chance to write anything at the end.
    QTest::qWait(3000);
    ::kill(static_cast<pid_t>(editor.processId()), SIGKILL);
    // SIGKILL cannot be caught, so no closing code ran. The exit status confirms that the process
    // was killed and had not ended on its own.
    QVERIFY(editor.waitForFinished());
    QCOMPARE(editor.exitStatus(), QProcess::CrashExit);

    // The next start offers the copy, with the frames as they were at the kill.
    TFormFixture f;
    const QStringList entries = RecoveryEntries(f);
    QCOMPARE(entries.size(), 1);
    QVERIFY2(IsEntryFor(entries[0], QStringLiteral("a.pca"), 2), qPrintable(entries[0]));
    ChooseRecoveryCopy(f, 0);
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.form.Document().FrameCount(), 2);
    // Frame 0 was deleted through the remote keys, so the two others are what the copy must give
    // back.
    QVERIFY(FramesAt(f.form.Document(), 0, {frames[1], frames[2]}));
}

// Makes the application and runs the slots. The class with Q_OBJECT is defined in a source file
// and not in a header, so the code that moc generates for it has to be included after it.
QTEST_MAIN(TMainFormTest)
#include "MainFormTest.moc"
