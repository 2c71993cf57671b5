// The small dialog asked after pictures are chosen: how they become frames.
#include "app/PictureOptionsDialog.h"

#include "common/Messages.h"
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
#include <string>
#include <vector>

namespace morvane::app {

namespace {

// Turns a proposed set of picture options into a form and reads the widgets back into a new set.
// The constructor fills the widgets through the small builder functions, and Options() later
// collects their values. The combo boxes carry their enumerators as plain item indexes, so the
// order of each list of choice texts has to match its enum in both directions. The background and
// the frame rate have no widget to be read from: FBackground and FFps hold them. Changes to either
// side box refresh the size note.
QComboBox* Choice(QWidget* parent, const char* name, const std::vector<std::string>& items,
                  int current) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    for (const std::string& item : items) {
        combo->addItem(QString::fromStdString(item));
    }
    combo->setCurrentIndex(current);
    return combo;
}

// The range goes in before the value: a new QSpinBox stops at 99, so a side of 200 set first would
// be cut to 99. The special text replaces the number at the minimum, 0.
QSpinBox* Side(QWidget* parent, const char* name, int value) {
    auto* side = new QSpinBox(parent);
    side->setObjectName(QString::fromLatin1(name));
    // 0 keeps each picture's own size; a frame header holds at most 255.
    side->setRange(0, picture::kMaxSide);
    side->setSpecialValueText(QString::fromStdString(messages::OwnSide()));
    side->setValue(value);
    return side;
}

// Seconds to a millisecond, as pack's --start and --duration take them.
QDoubleSpinBox* Seconds(QWidget* parent, const char* name, long long ms, const QString& zero) {
    // 100 hours, or 360000 seconds; a longer proposed time is cut to this.
    constexpr double kMaxSeconds = 100.0 * 3600;
    auto* seconds = new QDoubleSpinBox(parent);
    seconds->setObjectName(QString::fromLatin1(name));
    // Set before the value, which is rounded to the decimals in force: with the default of two,
    // 1234 ms would come back as 1.23 s.
    seconds->setDecimals(3);
    seconds->setRange(0, kMaxSeconds);
    seconds->setSuffix(QString::fromStdString(messages::SecondsSuffix()));
    seconds->setSpecialValueText(zero);
    seconds->setValue(static_cast<double>(ms) / 1000);
    return seconds;
}

} // namespace

// Fills the form from `proposed`. The frame rate is not asked here, so it is only kept for
// Options() to hand back unchanged.
TPictureOptionsDialog::TPictureOptionsDialog(const picture::TPictureOptions& proposed,
                                             QWidget* parent, bool clips, QSize frameSize)
    : QDialog(parent), FFps(proposed.Fps), FFrameSize(frameSize) {
    setObjectName(QStringLiteral("PictureOptions"));
    setWindowTitle(QString::fromStdString(messages::PictureOptionsTitle()));
    seWidth = Side(this, "seWidth", proposed.Width);
    seHeight = Side(this, "seHeight", proposed.Height);
    cbFit = Choice(this, "cbFit", messages::FitChoices(), static_cast<int>(proposed.Fit));
    cbScaler =
        Choice(this, "cbScaler", messages::ScalerChoices(), static_cast<int>(proposed.Scaler));
    bBackground = new QPushButton(this);
    bBackground->setObjectName(QStringLiteral("bBackground"));
    cbDither =
        Choice(this, "cbDither", messages::DitherChoices(), static_cast<int>(proposed.Dither));
    // Needs bBackground to exist already, because it paints the swatch and the text onto that
    // button.
    SetBackground(proposed.Background);
    connect(bBackground, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(QColor::fromRgb(FBackground), this);
        // A cancelled colour dialog returns an invalid colour, and the earlier background stays.
        if (chosen.isValid()) {
            // rgb() carries alpha in its top byte: 0xFF102030 becomes 0x102030, which keeps the
            // button text at six digits.
            SetBackground(chosen.rgb() & 0xFFFFFFu);
        }
    });

    auto* size = new QHBoxLayout;
    size->addWidget(seWidth);
    size->addWidget(new QLabel(QString::fromStdString(messages::SizeSeparator()), this));
    size->addWidget(seHeight);
    auto* form = new QFormLayout;
    form->addRow(QString::fromStdString(messages::SizeLabel()), size);
    form->addRow(QString::fromStdString(messages::FitLabel()), cbFit);
    form->addRow(QString::fromStdString(messages::ScalingLabel()), cbScaler);
    form->addRow(QString::fromStdString(messages::BackgroundLabel()), bBackground);
    form->addRow(QString::fromStdString(messages::DitheringLabel()), cbDither);
    // Without clips both time boxes stay null, which Options() checks before it reads them.
    if (clips) {
        seStart = Seconds(this, "seStart", proposed.StartMs, {});
        seDuration = Seconds(this, "seDuration", proposed.DurationMs,
                             QString::fromStdString(messages::ToTheEnd()));
        form->addRow(QString::fromStdString(messages::ClipStartLabel()), seStart);
        form->addRow(QString::fromStdString(messages::ClipLengthLabel()), seDuration);
    }
    lSizeNote = new QLabel(this);
    lSizeNote->setObjectName(QStringLiteral("lSizeNote"));
    lSizeNote->setTextFormat(Qt::PlainText);
    for (QSpinBox* side : {seWidth, seHeight}) {
        connect(side, &QSpinBox::valueChanged, this, [this] { UpdateSizeNote(); });
    }
    // The side boxes got their values before they were connected, so the first state of the note
    // is set by hand.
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
    // Padded with zeros to six hex digits: 0x00ff10 reads "#00FF10".
    bBackground->setText(QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper());
}

// An empty FFrameSize means there is nothing to compare with, and the note stays hidden. Otherwise
// a difference in one side is enough: 120 x 80 against frames of 120 x 90 shows it.
void TPictureOptionsDialog::UpdateSizeNote() {
    const bool differs =
        !FFrameSize.isEmpty() && QSize(seWidth->value(), seHeight->value()) != FFrameSize;
    lSizeNote->setText(differs ? QString::fromStdString(messages::FrameSizeNote(
                                     FFrameSize.width(), FFrameSize.height()))
                               : QString());
    lSizeNote->setVisible(differs);
}

// Builds a fresh set from the current state of the widgets, and can be called at any time after
// construction.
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
        // Rounded rather than cut: seconds times 1000 can land just below the whole millisecond,
        // and a plain cast would lose one.
        options.StartMs = std::llround(seStart->value() * 1000);
        options.DurationMs = std::llround(seDuration->value() * 1000);
    }
    return options;
}

} // namespace morvane::app
