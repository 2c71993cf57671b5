// TMainForm: the editor's one window, with the frame grid, the six commands and the error box.
#pragma once

#include "app/ErrorBox.h"
#include "app/FileDialogs.h"
#include "app/FormLayout.h"
#include "document/Animation.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace morvane::app {

class TFrameGrid;

class TMainForm : public QWidget, public document::TDocumentListener {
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

    // The one place that catches: runs a command and shows the error that ends it.
    void RunCommand(void (TMainForm::*command)());
    void ShowError(const QString& message);

    void EnableDocumentControls();
    void SetLabelCaption(QLabel* label, const QString& caption);
    // Asks `dialog`; a confirmed name is kept and proposed the next time.
    std::optional<QString> Execute(TFileDialog& dialog);

    document::TAnimation FDocument;
    std::shared_ptr<TFileDialogs> FDialogs;
    TShowErrorBox FShowErrorBox;
    std::unique_ptr<TFormPlacement> FPlacement;
};

} // namespace morvane::app
