// A frame image seen as a QImage, for painting: the only place app/ turns one into the other.
#pragma once

#include "image/FrameImage.h"

#include <QImage>

namespace morvane::app {

// The frame's own pixels as a QImage, nothing copied: valid while the frame stays as it is.
// Null for an empty frame.
inline QImage FrameView(const picture::TFrameImage& frame) {
    if (frame.Data() == nullptr) {
        return {};
    }
    return QImage(frame.Data(), frame.Width(), frame.Height(),
                  static_cast<qsizetype>(frame.Stride()), QImage::Format_RGB888);
}

} // namespace morvane::app
