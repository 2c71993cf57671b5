// The small dialog asked after pictures are chosen: how they become frames.
#pragma once

#include "image/PictureOptions.h"

#include <QDialog>

class QComboBox;
class QPushButton;
class QSpinBox;

namespace morvane::app {

class TPictureOptionsDialog : public QDialog {
    Q_OBJECT
public:
    // Starts from `proposed` (the document's frame size and the default fit and colours).
    TPictureOptionsDialog(const picture::TPictureOptions& proposed, QWidget* parent);

    picture::TPictureOptions Options() const;

    QSpinBox* seWidth = nullptr;
    QSpinBox* seHeight = nullptr;
    QComboBox* cbFit = nullptr;
    QComboBox* cbScaler = nullptr;
    QPushButton* bBackground = nullptr;
    QComboBox* cbDither = nullptr;

private:
    void SetBackground(std::uint32_t rgb);

    std::uint32_t FBackground = 0;
    int FFps;
};

} // namespace morvane::app
