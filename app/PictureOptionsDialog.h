// The small dialog asked after pictures are chosen: how they become frames.
#pragma once

#include "image/PictureOptions.h"

#include <QDialog>
#include <QSize>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace morvane::app {

class TPictureOptionsDialog : public QDialog {
    Q_OBJECT
public:
    // Starts from `proposed` (the document's frame size and the last choices). With `clips` (a
    // chosen file is a clip) it also asks where the clips start and how much of them. While the
    // chosen size differs from `frameSize`, the size of the animation's frames (empty: it has
    // none), one line says so.
    TPictureOptionsDialog(const picture::TPictureOptions& proposed, QWidget* parent,
                          bool clips = false, QSize frameSize = {});

    picture::TPictureOptions Options() const;

    QSpinBox* seWidth = nullptr;
    QSpinBox* seHeight = nullptr;
    QComboBox* cbFit = nullptr;
    QComboBox* cbScaler = nullptr;
    QPushButton* bBackground = nullptr;
    QComboBox* cbDither = nullptr;
    QDoubleSpinBox* seStart = nullptr;    // seconds; only for clips
    QDoubleSpinBox* seDuration = nullptr; // seconds, 0: to the end
    QLabel* lSizeNote = nullptr;

private:
    void SetBackground(std::uint32_t rgb);
    void UpdateSizeNote();

    std::uint32_t FBackground = 0;
    int FFps;
    QSize FFrameSize;
};

} // namespace morvane::app
