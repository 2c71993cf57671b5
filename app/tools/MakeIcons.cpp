// Draws the editor's icons pixel by pixel: a phone whose screen shows a rising sun.
// Run from the source tree: morvane_make_icons app/icons
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

struct TPalette {
    QColor outline{0x20, 0x24, 0x2c};
    QColor body{0x4a, 0x55, 0x68};
    QColor bodyLight{0x6b, 0x78, 0x8e};
    QColor skyTop{0x1e, 0x50, 0xb4};
    QColor skyLow{0xf0, 0x90, 0x40};
    QColor sun{0xff, 0xe0, 0x30};
    QColor sea{0x10, 0x60, 0x90};
    QColor key{0xc8, 0xd0, 0xdc};
    QColor wave{0x58, 0x9c, 0xc8};
};

// A phone of `size` pixels: body, screen and keys, all on whole pixels.
QImage DrawIcon(int size) {
    const TPalette p;
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const int u = size / 16; // pixels per design unit

    const auto box = [&](int x, int y, int w, int h, const QColor& colour) {
        painter.fillRect(x * u, y * u, w * u, h * u, colour);
    };
    // Body with cut corners.
    box(3, 0, 10, 16, p.outline);
    box(2, 1, 12, 14, p.outline);
    box(3, 1, 10, 14, p.body);
    box(4, 1, 8, 1, p.bodyLight);
    // Screen: sky shading to the horizon, the sun on it, the sea below.
    const QRect screen(4 * u, 2 * u, 8 * u, 7 * u);
    for (int y = 0; y < screen.height(); ++y) {
        const double t = screen.height() > 1 ? double(y) / (screen.height() - 1) : 0.0;
        const QColor sky =
            QColor::fromRgbF(float(p.skyTop.redF() + (p.skyLow.redF() - p.skyTop.redF()) * t),
                             float(p.skyTop.greenF() + (p.skyLow.greenF() - p.skyTop.greenF()) * t),
                             float(p.skyTop.blueF() + (p.skyLow.blueF() - p.skyTop.blueF()) * t));
        painter.fillRect(screen.left(), screen.top() + y, screen.width(), 1, sky);
    }
    painter.setRenderHint(QPainter::Antialiasing, size > 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.sun);
    painter.setClipRect(screen);
    painter.drawEllipse(QRectF(6 * u, 4.5 * u, 4 * u, 4 * u));
    painter.setClipping(false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    box(4, 7, 8, 2, p.sea);
    if (size >= 32) {
        // Glints of the sun on the sea.
        painter.fillRect(7 * u, 15, 2 * u, 1, p.wave);
        painter.fillRect(6 * u, 17, 1 * u, 1, p.wave);
        painter.fillRect(9 * u, 17, 1 * u, 1, p.wave);
    }
    // Keys: three columns of rows.
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            box(4 + col * 3, 10 + row * 2, 2, 1, p.key);
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    for (int size : {16, 32}) {
        const QString path = folder.filePath(QStringLiteral("morvane%1.png").arg(size));
        if (!DrawIcon(size).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
