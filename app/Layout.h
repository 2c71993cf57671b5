// The window's stored layout: its own settings and every control, in one table.
#pragma once

#include <qnamespace.h>

#include <span>

namespace morvane::app {

// The edges of its parent that a control keeps its distance to when the parent is resized.
// Held by both opposite edges, it grows with the parent.
inline constexpr Qt::Edges kTopLeft = Qt::TopEdge | Qt::LeftEdge;
inline constexpr Qt::Edges kAllEdges = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge;

enum class TControlKind { DrawGrid, GroupBox, Button, CheckBox, Label };

struct TControlRow {
    const char* name;
    TControlKind kind;
    const char* parent; // nullptr: the window
    int left;
    int top;
    int width;
    int height;
    Qt::Edges edges;
    const char* caption;
    bool enabled;
    bool checked;            // check box: checked at start
    Qt::Alignment alignment; // label: where its text sits
};

// The window's own settings, and its controls in table order.
struct TFormLayout {
    const char* name;
    const char* caption;
    int left;
    int top;
    int width; // outer size, frame included
    int height;
    int minWidth; // outer size
    int minHeight;
    // The client area the controls below are placed in: the outer size less a 4-pixel border
    // and a 19-pixel caption. On the window's real client area the edges move them from here.
    int designClientWidth;
    int designClientHeight;
    const char* fontFamily;
    int fontPixelSize;
    std::span<const TControlRow> controls;
};

// clang-format off
// Left and Top are in the client area of the parent. The rows are in tab order: the grid, then
// each group box with its controls; labels never take the focus.
inline constexpr TControlRow kMainFormControls[] = {
//   name           kind                    parent       left  top  width height edges                          caption             enabled checked alignment
    {"dgImageList", TControlKind::DrawGrid, nullptr,        8,   8,  123,  335, kAllEdges,                     "",                 true,   false,  {}},
    {"GroupBox1",   TControlKind::GroupBox, nullptr,      138, 190,  137,  121, Qt::RightEdge | Qt::BottomEdge, "Picture ",         true,   false,  {}},
    {"bReplace",    TControlKind::Button,   "GroupBox1",    8,  16,  113,   25, kTopLeft,                      "Replace selected", false,  false,  {}},
    {"bSavePict",   TControlKind::Button,   "GroupBox1",    8,  48,  113,   25, kTopLeft,                      "Save selected",    false,  false,  {}},
    {"bSaveAll",    TControlKind::Button,   "GroupBox1",    8,  80,  113,   25, kTopLeft,                      "Save all",         false,  false,  {}},
    {"GroupBox2",   TControlKind::GroupBox, nullptr,      138,   8,  137,  137, Qt::TopEdge | Qt::RightEdge,   "File",             true,   false,  {}},
    {"bOpen",       TControlKind::Button,   "GroupBox2",    8,  16,  113,   25, kTopLeft,                      "Open",             true,   false,  {}},
    {"bSavePCA",    TControlKind::Button,   "GroupBox2",    8,  48,  113,   25, kTopLeft,                      "Save",             false,  false,  {}},
    {"bSaveAs",     TControlKind::Button,   "GroupBox2",    8,  80,  113,   25, kTopLeft,                      "Save as",          false,  false,  {}},
    {"cbCompress",  TControlKind::CheckBox, "GroupBox2",   32, 112,   73,   17, kTopLeft,                      "Compress",         false,  true,   {}},
    {"Label1",      TControlKind::Label,    nullptr,      143, 320,  118,   13, Qt::RightEdge | Qt::BottomEdge, "Morvane 1.0 editor", true, false,  Qt::AlignLeft},
    {"lWidth",      TControlKind::Label,    nullptr,      168, 152,  105,   13, Qt::TopEdge | Qt::RightEdge,   "",                 true,   false,  Qt::AlignHCenter},
    {"lHeight",     TControlKind::Label,    nullptr,      168, 168,  105,   13, Qt::TopEdge | Qt::RightEdge,   "",                 true,   false,  Qt::AlignHCenter},
};
// clang-format on

// The window's outer size at start and its minimum, and the frame the desktop draws around it.
inline constexpr int kMainFormWidth = 290;
inline constexpr int kMainFormHeight = 376;
inline constexpr int kFrameBorder = 4;
inline constexpr int kCaptionHeight = 19;

inline constexpr TFormLayout kMainFormLayout{
    .name = "MainForm",
    .caption = "Startup/shutdown animation editor",
    .left = 192,
    .top = 107,
    .width = kMainFormWidth,
    .height = kMainFormHeight,
    .minWidth = kMainFormWidth,
    .minHeight = kMainFormHeight,
    .designClientWidth = kMainFormWidth - 2 * kFrameBorder,
    .designClientHeight = kMainFormHeight - 2 * kFrameBorder - kCaptionHeight,
    .fontFamily = "MS Sans Serif",
    .fontPixelSize = 11,
    .controls = kMainFormControls,
};

// The four file dialogs. A filter lists pairs of description and pattern separated by "|".
struct TDialogSettings {
    const char* name;
    bool save; // a save dialog, else an open dialog
    const char* filter;
    const char* defaultExt;
    bool preview;         // a picture dialog: a preview beside the file list
    const char* fileName; // proposed at the first run
};

inline constexpr TDialogSettings kOdPCA{
    .name = "odPCA",
    .save = false,
    .filter = "Siemens PCA files|*.pca",
    .defaultExt = "",
    .preview = false,
    .fileName = "",
};
inline constexpr TDialogSettings kSdPCA{
    .name = "sdPCA",
    .save = true,
    .filter = "Siemens PCA file|*.pca|All files|*.*",
    .defaultExt = "pca",
    .preview = false,
    .fileName = "graphcach.pca",
};
inline constexpr TDialogSettings kSpdPicture{
    .name = "spdPicture",
    .save = true,
    .filter = "BMP image|*.bmp|All files|*.*",
    .defaultExt = "bmp",
    .preview = true,
    .fileName = "",
};
// The classic list of loadable picture kinds; only BMP files can replace a frame.
inline constexpr TDialogSettings kOpdPicture{
    .name = "opdPicture",
    .save = false,
    .filter = "All (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|Bitmaps (*.bmp)|*.bmp|"
              "Icons (*.ico)|*.ico|Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf",
    .defaultExt = "",
    .preview = true,
    .fileName = "",
};

// The dialogs of the grid's menu. Export animation: the format follows the extension.
inline constexpr TDialogSettings kSdAnimation{
    .name = "sdAnimation",
    .save = true,
    .filter = "GIF animation|*.gif|WebP animation|*.webp|PNG picture sheet|*.png",
    .defaultExt = "gif",
    .preview = false,
    .fileName = "",
};

// The grid's stored settings: before any file, one row of height 0 and cells 101 wide.
inline constexpr int kDefaultColWidth = 101;
inline constexpr int kDefaultRowHeight = 0;

} // namespace morvane::app
