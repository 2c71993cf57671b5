// The small dialog asked after pictures are chosen: how they become frames.
#include "app/PictureOptionsDialog.h"

#include "image/FrameImage.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>

namespace morvane::app {

namespace {

QComboBox* Choice(QWidget* parent, const char* name, const QStringList& items, int current) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->addItems(items);
    combo->setCurrentIndex(current);
    return combo;
}

QSpinBox* Side(QWidget* parent, const char* name, int value) {
    auto* side = new QSpinBox(parent);
    side->setObjectName(QString::fromLatin1(name));
    // 0 keeps each picture's own size; a frame header holds at most 255.
    side->setRange(0, picture::kMaxSide);
    side->setSpecialValueText(QStringLiteral("own"));
    side->setValue(value);
    return side;
}

// Seconds to a millisecond, as pack's --start and --duration take them.
QDoubleSpinBox* Seconds(QWidget* parent, const char* name, long long ms, const QString& zero) {
    constexpr double kMaxSeconds = 100.0 * 3600;
    auto* seconds = new QDoubleSpinBox(parent);
    seconds->setObjectName(QString::fromLatin1(name));
    seconds->setDecimals(3);
    seconds->setRange(0, kMaxSeconds);
    seconds->setSuffix(QStringLiteral(" s"));
    seconds->setSpecialValueText(zero);
    seconds->setValue(static_cast<double>(ms) / 1000);
    return seconds;
}

} // namespace

TPictureOptionsDialog::TPictureOptionsDialog(const picture::TPictureOptions& proposed,
                                             QWidget* parent, bool clips, QSize frameSize)
    : QDialog(parent), FFps(proposed.Fps), FFrameSize(frameSize) {
    setObjectName(QStringLiteral("PictureOptions"));
    setWindowTitle(QStringLiteral("Picture options"));
    seWidth = Side(this, "seWidth", proposed.Width);
    seHeight = Side(this, "seHeight", proposed.Height);
    cbFit = Choice(
        this, "cbFit",
        {QStringLiteral("Fit inside"), QStringLiteral("Fill and crop"), QStringLiteral("Stretch")},
        static_cast<int>(proposed.Fit));
    cbScaler = Choice(this, "cbScaler", {QStringLiteral("Smooth"), QStringLiteral("Nearest")},
                      static_cast<int>(proposed.Scaler));
    bBackground = new QPushButton(this);
    bBackground->setObjectName(QStringLiteral("bBackground"));
    cbDither = Choice(
        this, "cbDither",
        {QStringLiteral("None"), QStringLiteral("Ordered"), QStringLiteral("Error diffusion")},
        static_cast<int>(proposed.Dither));
    SetBackground(proposed.Background);
    connect(bBackground, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(QColor::fromRgb(FBackground), this);
        if (chosen.isValid()) {
            SetBackground(chosen.rgb() & 0xFFFFFFu);
        }
    });

    auto* size = new QHBoxLayout;
    size->addWidget(seWidth);
    size->addWidget(new QLabel(QStringLiteral("x"), this));
    size->addWidget(seHeight);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Size"), size);
    form->addRow(QStringLiteral("Fit"), cbFit);
    form->addRow(QStringLiteral("Scaling"), cbScaler);
    form->addRow(QStringLiteral("Background"), bBackground);
    form->addRow(QStringLiteral("Dithering"), cbDither);
    if (clips) {
        seStart = Seconds(this, "seStart", proposed.StartMs, {});
        seDuration = Seconds(this, "seDuration", proposed.DurationMs, QStringLiteral("to the end"));
        form->addRow(QStringLiteral("Clip start"), seStart);
        form->addRow(QStringLiteral("Clip length"), seDuration);
    }
    lSizeNote = new QLabel(this);
    lSizeNote->setObjectName(QStringLiteral("lSizeNote"));
    lSizeNote->setTextFormat(Qt::PlainText);
    for (QSpinBox* side : {seWidth, seHeight}) {
        connect(side, &QSpinBox::valueChanged, this, [this] { UpdateSizeNote(); });
    }
    UpdateSizeNote();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lSizeNote);
    layout->addWidget(buttons);
}

void TPictureOptionsDialog::SetBackground(std::uint32_t rgb) {
    FBackground = rgb;
    QPixmap swatch(24, 12);
    swatch.fill(QColor::fromRgb(rgb));
    bBackground->setIcon(swatch);
    bBackground->setText(QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper());
}

void TPictureOptionsDialog::UpdateSizeNote() {
    const bool differs =
        !FFrameSize.isEmpty() && QSize(seWidth->value(), seHeight->value()) != FFrameSize;
    lSizeNote->setText(differs ? QStringLiteral("The animation's frames are %1 x %2: phones show "
                                                "one frame size")
                                     .arg(FFrameSize.width())
                                     .arg(FFrameSize.height())
                               : QString());
    lSizeNote->setVisible(differs);
}

picture::TPictureOptions TPictureOptionsDialog::Options() const {
    picture::TPictureOptions options;
    options.Width = seWidth->value();
    options.Height = seHeight->value();
    options.Fit = static_cast<picture::TFit>(cbFit->currentIndex());
    options.Scaler = static_cast<picture::TScaler>(cbScaler->currentIndex());
    options.Background = FBackground;
    options.Dither = static_cast<picture::TDither>(cbDither->currentIndex());
    options.Fps = FFps;
    if (seStart != nullptr) {
        options.StartMs = std::llround(seStart->value() * 1000);
        options.DurationMs = std::llround(seDuration->value() * 1000);
    }
    return options;
}

} // namespace morvane::app
