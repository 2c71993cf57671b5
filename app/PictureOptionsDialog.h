// The small dialog asked after pictures are chosen: how they become frames.
#pragma once

#include "image/PictureOptions.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QSpinBox;

namespace morvane::app {

class TPictureOptionsDialog : public QDialog {
    Q_OBJECT
public:
    // Starts from `proposed` (the document's frame size and the default fit and colours). With
    // `clips` (a chosen file is a clip) it also asks where the clips start and how much of them.
    TPictureOptionsDialog(const picture::TPictureOptions& proposed, QWidget* parent,
                          bool clips = false);

    picture::TPictureOptions Options() const;

    QSpinBox* seWidth = nullptr;
    QSpinBox* seHeight = nullptr;
    QComboBox* cbFit = nullptr;
    QComboBox* cbScaler = nullptr;
    QPushButton* bBackground = nullptr;
    QComboBox* cbDither = nullptr;
    QDoubleSpinBox* seStart = nullptr;    // seconds; only for clips
    QDoubleSpinBox* seDuration = nullptr; // seconds, 0: to the end

private:
    void SetBackground(std::uint32_t rgb);

    std::uint32_t FBackground = 0;
    int FFps;
};

} // namespace morvane::app
