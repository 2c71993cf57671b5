// The window's stored layout: its own settings and every control, in one table.
#pragma once

namespace morvane::app {

// The edges of its parent that a control keeps its distance to when the parent is resized.
// Anchored to both opposite edges, it grows with the parent.
enum TAnchor : unsigned {
    akLeft = 1,
    akTop = 2,
    akRight = 4,
    akBottom = 8,
};

enum class TControlKind { DrawGrid, GroupBox, Button, CheckBox, Label };

enum TControlFlag : unsigned {
    kNoFlags = 0,
    kChecked = 1,  // check box: checked at start
    kCentered = 2, // label: text centred (taCenter)
};

struct TControlSpec {
    const char* name;
    TControlKind kind;
    const char* parent; // nullptr: the window
    int left;
    int top;
    int width;
    int height;
    unsigned anchors;
    const char* caption;
    bool enabled;
    int tabOrder; // among the controls of the same parent; -1: a label, never focused
    unsigned flags;
};

struct TFormSpec {
    const char* name;
    const char* caption;
    int left;
    int top;
    int width; // outer size, frame included
    int height;
    int minWidth; // outer size
    int minHeight;
    // The client area the controls below are placed in: the outer size less a 4-pixel border
    // and a 19-pixel caption. On the window's real client area the anchors move them from here.
    int designClientWidth;
    int designClientHeight;
    const char* fontFamily;
    int fontPixelSize;
};

inline constexpr TFormSpec kMainFormSpec{
    "MainForm",
    "Startup/shutdown animation editor",
    192,
    107,
    290,
    376,
    290,
    376,
    282,
    349,
    "MS Sans Serif",
    11,
};

inline constexpr unsigned akLeftTop = akLeft | akTop;
inline constexpr unsigned akAll = akLeft | akTop | akRight | akBottom;

// clang-format off
// Left and Top are in the client area of the parent. Each control's tab order counts within
// its parent, and rows of one parent are listed in that order.
inline constexpr TControlSpec kMainFormLayout[] = {
//   name           kind                    parent       left  top  width height anchors            caption             enabled tab flags
    {"dgImageList", TControlKind::DrawGrid, nullptr,        8,   8,  123,  335, akAll,             "",                 true,    0, kNoFlags},
    {"GroupBox1",   TControlKind::GroupBox, nullptr,      138, 190,  137,  121, akRight | akBottom, "Picture ",         true,    1, kNoFlags},
    {"bReplace",    TControlKind::Button,   "GroupBox1",    8,  16,  113,   25, akLeftTop,         "Replace selected", false,   0, kNoFlags},
    {"bSavePict",   TControlKind::Button,   "GroupBox1",    8,  48,  113,   25, akLeftTop,         "Save selected",    false,   1, kNoFlags},
    {"bSaveAll",    TControlKind::Button,   "GroupBox1",    8,  80,  113,   25, akLeftTop,         "Save all",         false,   2, kNoFlags},
    {"GroupBox2",   TControlKind::GroupBox, nullptr,      138,   8,  137,  137, akTop | akRight,   "File",             true,    2, kNoFlags},
    {"bOpen",       TControlKind::Button,   "GroupBox2",    8,  16,  113,   25, akLeftTop,         "Open",             true,    0, kNoFlags},
    {"bSavePCA",    TControlKind::Button,   "GroupBox2",    8,  48,  113,   25, akLeftTop,         "Save",             false,   1, kNoFlags},
    {"bSaveAs",     TControlKind::Button,   "GroupBox2",    8,  80,  113,   25, akLeftTop,         "Save as",          false,   2, kNoFlags},
    {"cbCompress",  TControlKind::CheckBox, "GroupBox2",   32, 112,   73,   17, akLeftTop,         "Compress",         false,   3, kChecked},
    {"Label1",      TControlKind::Label,    nullptr,      143, 320,  118,   13, akRight | akBottom, "Morvane 1.0 editor", true,  -1, kNoFlags},
    {"lWidth",      TControlKind::Label,    nullptr,      168, 152,  105,   13, akTop | akRight,   "",                 true,   -1, kCentered},
    {"lHeight",     TControlKind::Label,    nullptr,      168, 168,  105,   13, akTop | akRight,   "",                 true,   -1, kCentered},
};
// clang-format on

// The four file dialogs. A filter lists pairs of description and pattern separated by "|".
struct TDialogSpec {
    const char* name;
    bool save; // a save dialog, else an open dialog
    const char* filter;
    const char* defaultExt;
    bool preview;         // a picture dialog: a preview beside the file list
    const char* fileName; // proposed at the first run
};

inline constexpr TDialogSpec kOdPCA{
    .name = "odPCA",
    .save = false,
    .filter = "Siemens PCA files|*.pca",
    .defaultExt = "",
    .preview = false,
    .fileName = "",
};
inline constexpr TDialogSpec kSdPCA{
    .name = "sdPCA",
    .save = true,
    .filter = "Siemens PCA file|*.pca|All files|*.*",
    .defaultExt = "pca",
    .preview = false,
    .fileName = "graphcach.pca",
};
inline constexpr TDialogSpec kSpdPicture{
    .name = "spdPicture",
    .save = true,
    .filter = "BMP image|*.bmp|All files|*.*",
    .defaultExt = "bmp",
    .preview = true,
    .fileName = "",
};
// The classic list of loadable picture kinds; only BMP files can replace a frame.
inline constexpr TDialogSpec kOpdPicture{
    .name = "opdPicture",
    .save = false,
    .filter = "All (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|Bitmaps (*.bmp)|*.bmp|"
              "Icons (*.ico)|*.ico|Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf",
    .defaultExt = "",
    .preview = true,
    .fileName = "",
};

// The grid's stored settings: before any file, one row of height 0 and cells 101 wide.
inline constexpr int kDefaultColWidth = 101;
inline constexpr int kDefaultRowHeight = 0;

} // namespace morvane::app
