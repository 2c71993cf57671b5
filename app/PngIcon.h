// Window icons from the built-in PNG reader alone.
#pragma once

#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QString>

namespace morvane::app {

// The icon of a PNG resource. Named PNG and without format detection, the reader loads no image
// plugin: otherwise Qt probes every plugin (GIF, ICO, JPEG and libjpeg) at start-up.
inline QIcon PngIcon(const QString& path) {
    QImageReader reader(path, "PNG");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

} // namespace morvane::app
