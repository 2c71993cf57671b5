// The preview: a window of its own that plays the frames in a loop, as the phone would.
#pragma once

#include "document/Animation.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;

namespace morvane::app {

class TPreviewCanvas;

class TPreviewWindow : public QWidget {
    Q_OBJECT
public:
    // Reads the frames from `document`, which outlives it. Not modal: the editor goes on.
    TPreviewWindow(const document::TAnimation& document, QWidget* parent);

    int Frame() const { return FFrame; }
    bool Playing() const;
    void SetPlaying(bool playing);
    // Shows frame `index`, clamped to the frames.
    void ShowFrame(int index);
    // Frames per second, 1 .. 100.
    int Fps() const;
    // How many screen pixels wide each frame pixel is drawn, 1 .. 8.
    int Zoom() const;
    // After any change to the frames: the shown frame stays in range and is drawn anew.
    void FramesChanged();
    // The title: the document's name, marked while it has unsaved changes.
    void SetDocumentName(const QString& name, bool unsaved);
    // Shows the window beside the window `owner` where the screen has room, else over it, and
    // wholly on the screen; the keyboard focus stays where it is.
    void ShowBeside(const QWidget& owner);

    QPushButton* bPlay = nullptr;
    QPushButton* bStepBack = nullptr;
    QPushButton* bStepForward = nullptr;
    QSpinBox* seFps = nullptr;
    QSpinBox* seZoom = nullptr;
    QCheckBox* cbAsSaved = nullptr;
    QLabel* lFrame = nullptr;
    TPreviewCanvas* pbFrame = nullptr;

signals:
    // The shown frame changed to `index`.
    void FrameShown(int index);

protected:
    // Closed, it stops playing: a hidden loop would only spend time.
    void hideEvent(QHideEvent* event) override;

private:
    void Step(int offset);
    // Moves the window back inside its screen's available area, as far as it fits.
    void KeepOnScreen();
    void UpdateControls();

    const document::TAnimation& FDocument;
    QScrollArea* FScroll = nullptr;
    QTimer* FTimer;
    int FFrame = 0;
};

// Where a window of outer size `size` goes beside `owner` within `screen`: right of it, else left
// of it, else over it; always inside `screen` as far as it fits.
QPoint PlaceBeside(const QRect& owner, QSize size, const QRect& screen);

// The shown frame at the zoom, each pixel a square (nearest neighbour); "as saved" clears the
// low four bits of each channel, as a PCA file stores them.
class TPreviewCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewCanvas(QWidget* parent) : QWidget(parent) {}
    void SetPicture(QImage picture, int zoom);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FPicture;
    int FZoom = 1;
};

} // namespace morvane::app
