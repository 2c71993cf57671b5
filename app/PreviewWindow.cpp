// The preview: a window of its own that plays the frames in a loop, as the phone would.
#include "app/PreviewWindow.h"

#include "app/FrameView.h"
#include "common/Messages.h"
#include "image/AnimationOptions.h"
#include "image/Fit.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace morvane::app {

namespace {

// Plays an animation's frames in a loop in a separate window, with pause, single steps, frame rate
// and zoom. FFrame is the shared position: timer ticks, step buttons and ShowFrame() move it, then
// UpdateControls() redraws the label, the buttons and the canvas from it. FrameShown tells
// listeners about those moves, and again on a pause. After the document loses frames,
// FramesChanged() has to bring FFrame back into range before anything else draws. The geometry
// helpers place the window beside its owner and keep it on the screen as it grows.
constexpr int kDefaultFps = picture::TAnimateOptions{}.Fps;
constexpr int kMaxZoom = 8;
constexpr QSize kMinCanvas(160, 120);
constexpr QSize kMaxCanvas(640, 480);

// The frame in the colours a PCA file keeps of it.
QImage AsSaved(const picture::TFrameImage& frame) {
    // ReduceColours works in place, so it gets a copy and the document's frame keeps its colours.
    picture::TFrameImage saved = frame;
    picture::ReduceColours(saved, picture::TDither::None);
    // copy() gives the image pixels of its own; `saved` is gone once this returns.
    return FrameView(saved).copy();
}

constexpr int kGap = 8;

// `start` moved so that `length` from it lies within `first` .. `last` (inclusive), or starts
// at `first` when it cannot.
int Inside(int start, int length, int first, int last) {
    // On a screen of 0 .. 1919, a length of 300 starting at 1800 moves to 1620. A length of 2000
    // gives -80, which the outer max lifts to 0, so the near edge stays visible.
    return std::max(first, std::min(start, last + 1 - length));
}

} // namespace

// Tries the right of the owner, then the left, then falls back to the owner's own left edge,
// overlapping it. On a screen of 0 .. 1919 with a width of 400, an owner at 1000 .. 1799 gives
// 1808, which would end at 2207, so the window goes to 1000 - 8 - 400 = 592. QRect::right() is the
// last column inside, hence the + 1 and - 1.
QPoint PlaceBeside(const QRect& owner, QSize size, const QRect& screen) {
    int x = owner.right() + 1 + kGap;
    if (x + size.width() - 1 > screen.right()) {
        x = owner.left() - kGap - size.width();
        if (x < screen.left()) {
            x = owner.left();
        }
    }
    return {Inside(x, size.width(), screen.left(), screen.right()),
            Inside(owner.top(), size.height(), screen.top(), screen.bottom())};
}

// The fixed size is the zoomed picture's, which lets the scroll area around the canvas decide when
// to show scroll bars. A null picture shrinks the canvas to nothing.
void TPreviewCanvas::SetPicture(QImage picture, int zoom) {
    FPicture = std::move(picture);
    FZoom = zoom;
    setFixedSize(FPicture.size() * zoom);
    update();
}

void TPreviewCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Without smoothing each pixel stays a sharp block of zoom x zoom.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(QPoint(0, 0), FPicture.size() * FZoom), FPicture);
}

// Qt::Window makes this a window of its own although it has a parent. Playback starts right away,
// which is why the button first offers a pause.
TPreviewWindow::TPreviewWindow(const document::TAnimation& document, QWidget* parent)
    : QWidget(parent, Qt::Window), FDocument(document), FTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QString::fromStdString(messages::PreviewTitle()));

    pbFrame = new TPreviewCanvas(this);
    pbFrame->setObjectName(QStringLiteral("pbFrame"));
    FScroll = new QScrollArea(this);
    FScroll->setWidget(pbFrame);
    FScroll->setAlignment(Qt::AlignCenter);

    bStepBack = new QPushButton(QString::fromStdString(messages::StepBackButton()), this);
    bStepBack->setObjectName(QStringLiteral("bStepBack"));
    bPlay = new QPushButton(QString::fromStdString(messages::PauseButton()), this);
    bPlay->setObjectName(QStringLiteral("bPlay"));
    bStepForward = new QPushButton(QString::fromStdString(messages::StepForwardButton()), this);
    bStepForward->setObjectName(QStringLiteral("bStepForward"));
    lFrame = new QLabel(this);
    lFrame->setObjectName(QStringLiteral("lFrame"));

    seFps = new QSpinBox(this);
    seFps->setObjectName(QStringLiteral("seFps"));
    seFps->setRange(picture::kMinFps, picture::kMaxFps);
    seFps->setValue(kDefaultFps);
    seFps->setSuffix(QString::fromStdString(messages::FpsSuffix()));
    seZoom = new QSpinBox(this);
    seZoom->setObjectName(QStringLiteral("seZoom"));
    // The range also sets the first zoom: the box starts at 0 and is raised to 1.
    seZoom->setRange(1, kMaxZoom);
    seZoom->setSuffix(QString::fromStdString(messages::ZoomSuffix()));
    cbAsSaved = new QCheckBox(QString::fromStdString(messages::AsSavedBox()), this);
    cbAsSaved->setObjectName(QStringLiteral("cbAsSaved"));
    cbAsSaved->setToolTip(QString::fromStdString(messages::AsSavedTip()));

    auto* steps = new QHBoxLayout;
    steps->addWidget(bStepBack);
    steps->addWidget(bPlay);
    steps->addWidget(bStepForward);
    steps->addStretch();
    steps->addWidget(lFrame);
    auto* settings = new QHBoxLayout;
    settings->addWidget(new QLabel(QString::fromStdString(messages::SpeedLabel()), this));
    settings->addWidget(seFps);
    settings->addWidget(new QLabel(QString::fromStdString(messages::ZoomLabel()), this));
    settings->addWidget(seZoom);
    settings->addWidget(cbAsSaved);
    settings->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FScroll, 1);
    layout->addLayout(steps);
    layout->addLayout(settings);

    // Esc closes it and Space plays and pauses, wherever its focus is.
    auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    auto* playKey = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(playKey, &QShortcut::activated, this, [this] {
        // The button is disabled while there are no frames, and the key follows it.
        if (bPlay->isEnabled()) {
            SetPlaying(!Playing());
        }
    });
    connect(FTimer, &QTimer::timeout, this, [this] { Step(1); });
    connect(bPlay, &QPushButton::clicked, this, [this] { SetPlaying(!Playing()); });
    connect(bStepBack, &QPushButton::clicked, this, [this] {
        // Pausing first keeps a timer tick from moving on from the frame just stepped to.
        // Listeners hear of the old frame, then of the new one.
        SetPlaying(false);
        Step(-1);
    });
    connect(bStepForward, &QPushButton::clicked, this, [this] {
        SetPlaying(false);
        Step(1);
    });
    // Whole milliseconds: 15 fps gives 66. A running timer takes the new interval at once, and a
    // stopped one stays stopped.
    connect(seFps, &QSpinBox::valueChanged, this,
            [this](int fps) { FTimer->setInterval(1000 / fps); });
    connect(seZoom, &QSpinBox::valueChanged, this, [this] {
        // Has to come first: it raises the scroll area's minimum size, which KeepOnScreen() then
        // lets the window grow to.
        UpdateControls();
        // A larger zoom grows the window: it stays on the screen.
        KeepOnScreen();
    });
    connect(cbAsSaved, &QCheckBox::toggled, this, [this] { UpdateControls(); });

    // The keys go to the preview once it is activated; Space plays and pauses from here too.
    bPlay->setFocus();
    // seFps got its value before its signal was connected, so the first interval is set here.
    FTimer->setInterval(1000 / kDefaultFps);
    FTimer->start();
    UpdateControls();
}

void TPreviewWindow::SetDocumentName(const QString& name, bool unsaved) {
    // "[*]" is where Qt shows the window's unsaved mark.
    setWindowTitle(QString::fromStdString(messages::PreviewTitleOf(name.toStdString() + "[*]")));
    setWindowModified(unsaved);
}

// Shows the window next to `owner` without taking the keyboard focus from it.
void TPreviewWindow::ShowBeside(const QWidget& owner) {
    const QRect outer = owner.frameGeometry();
    // Sized before it is shown, so that the place fits the whole window.
    layout()->activate();
    adjustSize();
    const QScreen* screen = owner.screen();
    // The window manager's frame is not known before the first show: the owner's stands for it.
    const QSize frame = outer.size() - owner.geometry().size();
    const QPoint place = PlaceBeside(outer, size() + frame, screen->availableGeometry());
    // move() places the frame's corner of a window with a frame, as frameGeometry() tells it.
    move(place);
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    raise();
}

void TPreviewWindow::KeepOnScreen() {
    // Applies a pending change of the minimum size now, so that frameGeometry() below already
    // includes the growth.
    layout()->activate();
    const QScreen* current = screen();
    if (current == nullptr || !isVisible()) {
        return;
    }
    const QRect available = current->availableGeometry();
    const QRect outer = frameGeometry();
    const QPoint inside(Inside(outer.left(), outer.width(), available.left(), available.right()),
                        Inside(outer.top(), outer.height(), available.top(), available.bottom()));
    if (inside != outer.topLeft()) {
        move(inside);
    }
}

bool TPreviewWindow::Playing() const {
    return FTimer->isActive();
}

// Stopping reports the current frame even though it has not moved, so that listeners can catch up
// with where playback halted.
void TPreviewWindow::SetPlaying(bool playing) {
    if (playing) {
        FTimer->start();
    } else {
        FTimer->stop();
    }
    bPlay->setText(
        QString::fromStdString(playing ? messages::PauseButton() : messages::PlayButton()));
    if (!playing) {
        emit FrameShown(FFrame);
    }
}

// Stops the timer directly instead of through SetPlaying(), so hiding sends no FrameShown. Showing
// the window again does not resume playback.
void TPreviewWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    FTimer->stop();
    bPlay->setText(QString::fromStdString(messages::PlayButton()));
}

int TPreviewWindow::Fps() const {
    return seFps->value();
}

int TPreviewWindow::Zoom() const {
    return seZoom->value();
}

// Out-of-range indexes go to the nearest end. The early return on an unchanged frame also ends the
// loop when a FrameShown listener calls back with the same index.
void TPreviewWindow::ShowFrame(int index) {
    const int count = FDocument.FrameCount();
    const int frame = count == 0 ? 0 : std::clamp(index, 0, count - 1);
    if (frame == FFrame) {
        return;
    }
    FFrame = frame;
    UpdateControls();
    emit FrameShown(FFrame);
}

// With FFrame at 9 and four frames left, it moves to 3. It redraws even if the index stays, since
// the frame's pixels may differ, and sends no signal.
void TPreviewWindow::FramesChanged() {
    const int count = FDocument.FrameCount();
    FFrame = count == 0 ? 0 : std::min(FFrame, count - 1);
    UpdateControls();
}

void TPreviewWindow::Step(int offset) {
    const int count = FDocument.FrameCount();
    if (count == 0) {
        return;
    }
    // % keeps the sign of a negative number, so count is added before the second one. With five
    // frames, stepping back from 0 gives -1, then 4; stepping on from 4 gives 0.
    FFrame = ((FFrame + offset) % count + count) % count;
    UpdateControls();
    emit FrameShown(FFrame);
}

// Expects FFrame to be below the count whenever there are frames, as it fetches that frame
// unchecked. With no frames the buttons are disabled and a null picture empties the canvas.
void TPreviewWindow::UpdateControls() {
    const int count = FDocument.FrameCount();
    lFrame->setText(QString::fromStdString(messages::PreviewFramePosition(FFrame + 1, count)));
    for (QWidget* step : {static_cast<QWidget*>(bStepBack), static_cast<QWidget*>(bStepForward),
                          static_cast<QWidget*>(bPlay)}) {
        step->setEnabled(count > 0);
    }
    QImage picture;
    if (count > 0) {
        const picture::TFrameImage& frame = FDocument.GetFrame(FFrame);
        picture = cbAsSaved->isChecked() ? AsSaved(frame) : FrameView(frame).copy();
    }
    pbFrame->SetPicture(std::move(picture), seZoom->value());
    // Room for the whole frame at the zoom, up to a size that leaves the editor in view.
    const int margin = 2 * FScroll->frameWidth();
    // The margin covers the scroll area's border on both sides. A 255-pixel frame at zoom 2 asks
    // for 510 plus the margin; at zoom 4 its 1020 is held to 640 and the rest is scrolled.
    FScroll->setMinimumSize(
        std::clamp(pbFrame->width() + margin, kMinCanvas.width(), kMaxCanvas.width()),
        std::clamp(pbFrame->height() + margin, kMinCanvas.height(), kMaxCanvas.height()));
}

} // namespace morvane::app
