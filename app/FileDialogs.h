// The window's four file dialogs: their stored settings, and the seam through which they run.
#pragma once

#include "image/PictureOptions.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QWidget;

namespace morvane::app {

// A path from a dialog, a drop or the command line as the document names files: the file
// system's own bytes for it, so that any name Linux allows works.
std::string DocumentFileName(const QString& path);
// The document's name of a file back as a path for Qt.
QString FromDocumentFileName(const std::string& fileName);

enum class TDialogMode { Open, Save };

// One file dialog of the window. None checks that the chosen file or its folder exists and
// none asks before a file is replaced; each starts on its first filter entry.
struct TFileDialog {
    QString name;
    TDialogMode mode = TDialogMode::Open;
    // Pairs of description and pattern separated by "|"; patterns of one entry by ";".
    QString filter;
    // Appended, with its dot, to a typed name without an extension.
    QString defaultExt;
    bool preview = false; // a preview of the selected picture beside the file list
    // Proposed when the dialog runs; the window keeps the last confirmed name here.
    QString fileName;
    // The preview reads every picture format the editor reads, not BMP files only.
    bool anyPicture = false;
};

// The filter as Qt's name filters. Qt reads the patterns from the last parentheses, split at
// blanks, so each entry becomes "description (patterns)"; the dialog hides that part, and
// shows the description alone. "*.*" becomes "*": every file, also one without a dot.
QStringList QtNameFilters(const QString& filter);

class TFileDialogs {
public:
    virtual ~TFileDialogs() = default;
    // Runs `dialog` modally over `parent`: the chosen file's full path, or nothing when the
    // user cancelled.
    virtual std::optional<QString> Execute(const TFileDialog& dialog, QWidget* parent) = 0;
    // Runs `dialog` for one or more existing files: their full paths in the order chosen, or
    // nothing when the user cancelled.
    virtual std::optional<QStringList> ExecuteFiles(const TFileDialog& dialog, QWidget* parent);
    // Asks how chosen pictures become frames, starting from `proposed` (with `clips`, where the
    // clips among them start and how much of them): the options, or nothing when the user
    // cancelled. `frameSize` is the size of the animation's frames, empty when it has none, so
    // that the dialog can say when the chosen size differs. The default runs the options dialog
    // modally.
    virtual std::optional<picture::TPictureOptions>
    AskPictureOptions(const picture::TPictureOptions& proposed, QWidget* parent, bool clips = false,
                      QSize frameSize = {});
};

// Qt's own file dialog (never the desktop's, which could not show the preview).
class TQtFileDialogs : public TFileDialogs {
public:
    std::optional<QString> Execute(const TFileDialog& dialog, QWidget* parent) override;
    std::optional<QStringList> ExecuteFiles(const TFileDialog& dialog, QWidget* parent) override;
};

// What a picture dialog's preview shows for `path`: the picture, or the reason it shows none
// ("not a BMP picture" for a BMP-only dialog). Reads regular files only, so that a FIFO or a
// device never blocks the dialog.
struct TPreview {
    QImage picture;
    QString reason;
};
TPreview PreviewOf(const QString& path, bool anyPicture);

// The object name of the preview label inside a picture dialog.
inline constexpr char kPreviewName[] = "picturePreview";

} // namespace morvane::app
