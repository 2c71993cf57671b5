// The preview: a window of its own that plays the frames in a loop, as the phone would.
#include "app/PreviewWindow.h"

#include "app/FrameView.h"
#include "image/AnimationOptions.h"
#include "image/Fit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace morvane::app {

namespace {

constexpr int kDefaultFps = picture::TAnimateOptions{}.Fps;
constexpr int kMaxZoom = 8;
constexpr QSize kMinCanvas(160, 120);
constexpr QSize kMaxCanvas(640, 480);

// The frame in the colours a PCA file keeps of it.
QImage AsSaved(const picture::TFrameImage& frame) {
    picture::TFrameImage saved = frame;
    picture::ReduceColours(saved, picture::TDither::None);
    return FrameView(saved).copy();
}

} // namespace

void TPreviewCanvas::SetPicture(QImage picture, int zoom) {
    FPicture = std::move(picture);
    FZoom = zoom;
    setFixedSize(FPicture.size() * zoom);
    update();
}

void TPreviewCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(QPoint(0, 0), FPicture.size() * FZoom), FPicture);
}

TPreviewWindow::TPreviewWindow(const document::TAnimation& document, QWidget* parent)
    : QWidget(parent, Qt::Window), FDocument(document), FTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Preview"));

    pbFrame = new TPreviewCanvas(this);
    pbFrame->setObjectName(QStringLiteral("pbFrame"));
    FScroll = new QScrollArea(this);
    FScroll->setWidget(pbFrame);
    FScroll->setAlignment(Qt::AlignCenter);

    bStepBack = new QPushButton(QStringLiteral("Back"), this);
    bStepBack->setObjectName(QStringLiteral("bStepBack"));
    bPlay = new QPushButton(QStringLiteral("Pause"), this);
    bPlay->setObjectName(QStringLiteral("bPlay"));
    bStepForward = new QPushButton(QStringLiteral("Forward"), this);
    bStepForward->setObjectName(QStringLiteral("bStepForward"));
    lFrame = new QLabel(this);
    lFrame->setObjectName(QStringLiteral("lFrame"));

    seFps = new QSpinBox(this);
    seFps->setObjectName(QStringLiteral("seFps"));
    seFps->setRange(picture::kMinFps, picture::kMaxFps);
    seFps->setValue(kDefaultFps);
    seFps->setSuffix(QStringLiteral(" fps"));
    seZoom = new QSpinBox(this);
    seZoom->setObjectName(QStringLiteral("seZoom"));
    seZoom->setRange(1, kMaxZoom);
    seZoom->setSuffix(QStringLiteral("x"));
    cbAsSaved = new QCheckBox(QStringLiteral("As saved"), this);
    cbAsSaved->setObjectName(QStringLiteral("cbAsSaved"));
    cbAsSaved->setToolTip(QStringLiteral("The colours a save stores: 4 bits per channel"));

    auto* steps = new QHBoxLayout;
    steps->addWidget(bStepBack);
    steps->addWidget(bPlay);
    steps->addWidget(bStepForward);
    steps->addStretch();
    steps->addWidget(lFrame);
    auto* settings = new QHBoxLayout;
    settings->addWidget(new QLabel(QStringLiteral("Speed"), this));
    settings->addWidget(seFps);
    settings->addWidget(new QLabel(QStringLiteral("Zoom"), this));
    settings->addWidget(seZoom);
    settings->addWidget(cbAsSaved);
    settings->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FScroll, 1);
    layout->addLayout(steps);
    layout->addLayout(settings);

    connect(FTimer, &QTimer::timeout, this, [this] { Step(1); });
    connect(bPlay, &QPushButton::clicked, this, [this] { SetPlaying(!Playing()); });
    connect(bStepBack, &QPushButton::clicked, this, [this] {
        SetPlaying(false);
        Step(-1);
    });
    connect(bStepForward, &QPushButton::clicked, this, [this] {
        SetPlaying(false);
        Step(1);
    });
    connect(seFps, &QSpinBox::valueChanged, this,
            [this](int fps) { FTimer->setInterval(1000 / fps); });
    connect(seZoom, &QSpinBox::valueChanged, this, [this] { UpdateControls(); });
    connect(cbAsSaved, &QCheckBox::toggled, this, [this] { UpdateControls(); });

    FTimer->setInterval(1000 / kDefaultFps);
    FTimer->start();
    UpdateControls();
}

bool TPreviewWindow::Playing() const {
    return FTimer->isActive();
}

void TPreviewWindow::SetPlaying(bool playing) {
    if (playing) {
        FTimer->start();
    } else {
        FTimer->stop();
    }
    bPlay->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    if (!playing) {
        emit FrameShown(FFrame);
    }
}

void TPreviewWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    FTimer->stop();
    bPlay->setText(QStringLiteral("Play"));
}

int TPreviewWindow::Fps() const {
    return seFps->value();
}

int TPreviewWindow::Zoom() const {
    return seZoom->value();
}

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
    FFrame = ((FFrame + offset) % count + count) % count;
    UpdateControls();
    emit FrameShown(FFrame);
}

void TPreviewWindow::UpdateControls() {
    const int count = FDocument.FrameCount();
    lFrame->setText(count == 0 ? QStringLiteral("no frames")
                               : QStringLiteral("frame %1 of %2").arg(FFrame + 1).arg(count));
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
    FScroll->setMinimumSize(
        std::clamp(pbFrame->width() + margin, kMinCanvas.width(), kMaxCanvas.width()),
        std::clamp(pbFrame->height() + margin, kMinCanvas.height(), kMaxCanvas.height()));
}

} // namespace morvane::app
