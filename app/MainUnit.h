// TMainForm: the editor's one window, with the frame grid, the six commands and the error box.
#pragma once

#include "app/ErrorBox.h"
#include "app/FileDialogs.h"
#include "app/Layout.h"
#include "document/Animation.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace morvane::app {

class TFrameGrid;

class TMainForm : public QWidget, public document::TAnimationListener {
    Q_OBJECT
public:
    // `dialogs` runs the four file dialogs and `showErrorBox` shows the error box; tests
    // answer both without a modal loop.
    explicit TMainForm(std::shared_ptr<TFileDialogs> dialogs = std::make_shared<TQtFileDialogs>(),
                       TShowErrorBox showErrorBox = RunErrorBox, QWidget* parent = nullptr);
    ~TMainForm() override;

    const document::TAnimation& Document() const { return FDocument; }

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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // TAnimationListener: loading sizes the grid.
    void FramesLoaded(int frameCount) override;
    void FrameSizeSet(int frameWidth, int frameHeight) override;

    void bOpenClick();
    void bSavePictClick();
    void bReplaceClick();
    void bSaveAllClick();
    void bSavePCAClick();
    void bSaveAsClick();

    // The one place that catches: runs a command and shows the error that ends it.
    void RunCommand(void (TMainForm::*command)());
    void ShowError(const QString& message);

    void CreateControls();
    void SetTabOrder();
    // Places every control from the table by its anchors on the current client area.
    void ArrangeControls();
    // The outer size and minimum of the table, once the platform tells the window's frame.
    void FitOuterSize();
    void EnableDocumentControls();
    void SetLabelCaption(QLabel* label, const QString& caption);
    // Asks `dialog`; a confirmed name is kept and proposed the next time.
    std::optional<QString> Execute(TFileDialog& dialog);

    document::TAnimation FDocument;
    std::shared_ptr<TFileDialogs> FDialogs;
    TShowErrorBox FShowErrorBox;
    struct TPlacedControl {
        const TControlSpec* spec;
        QWidget* widget;
    };
    std::vector<TPlacedControl> FControls;
    bool FOuterSizeFitted = false;
};

} // namespace morvane::app
