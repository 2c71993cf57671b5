// Draws the editor's icons: a phone whose screen shows a rising sun, as PNG pictures at the
// desktop's icon sizes and as one SVG drawn from the same shapes.
// Run from the source tree: morvane_make_icons app/icons; CTest runs its --check.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <cstdio>
#include <vector>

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

// The icon is drawn on a grid of 16 x 16 design units; shapes are given in half units so that
// the glints, half a unit high, land on whole pixels from 32 px up.
struct TBox {
    int x, y, w, h; // half units
    QColor colour;
};

constexpr int kGrid = 32; // half units across the icon
// The screen, its sun (a disc clipped by the screen) and the smallest size with glints.
constexpr int kScreenX = 8, kScreenY = 4, kScreenW = 16, kScreenH = 14;
constexpr double kSunX = 12, kSunY = 9, kSunD = 8;
constexpr int kGlintSize = 32;

// Body with cut corners, drawn under the screen.
std::vector<TBox> BodyBoxes(const TPalette& p) {
    return {{6, 0, 20, 32, p.outline},
            {4, 2, 24, 28, p.outline},
            {6, 2, 20, 28, p.body},
            {8, 2, 16, 2, p.bodyLight}};
}

// The sea, its glints (from kGlintSize up) and three columns of two rows of keys.
std::vector<TBox> FrontBoxes(const TPalette& p, bool glints) {
    std::vector<TBox> boxes{{8, 14, 16, 4, p.sea}};
    if (glints) {
        boxes.insert(boxes.end(),
                     {{14, 15, 4, 1, p.wave}, {12, 17, 2, 1, p.wave}, {18, 17, 2, 1, p.wave}});
    }
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            boxes.push_back({8 + col * 6, 20 + row * 4, 4, 2, p.key});
        }
    }
    return boxes;
}

// A phone of `size` pixels (a multiple of 16): boxes on whole pixels, the sun smoothed from
// 32 px up, the sky shaded row by row.
QImage DrawIcon(int size) {
    const TPalette p;
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const int u = size / 16; // pixels per design unit
    const auto fill = [&](const TBox& box) {
        painter.fillRect(box.x * u / 2, box.y * u / 2, box.w * u / 2, box.h * u / 2, box.colour);
    };
    for (const TBox& box : BodyBoxes(p)) {
        fill(box);
    }
    const QRect screen(kScreenX * u / 2, kScreenY * u / 2, kScreenW * u / 2, kScreenH * u / 2);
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
    painter.drawEllipse(QRectF(kSunX * u / 2, kSunY * u / 2, kSunD * u / 2, kSunD * u / 2));
    painter.setClipping(false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const TBox& box : FrontBoxes(p, size >= kGlintSize)) {
        fill(box);
    }
    return image;
}

QString SvgRect(const TBox& box) {
    return QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>\n")
        .arg(box.x)
        .arg(box.y)
        .arg(box.w)
        .arg(box.h)
        .arg(box.colour.name());
}

// The same shapes as DrawIcon at its large sizes, on a 32 x 32 canvas of half units.
QByteArray DrawSvg() {
    const TPalette p;
    QString svg =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!-- Morvane's icon: a phone whose screen shows a rising sun. Written by "
                       "morvane_make_icons. -->\n"
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                       "viewBox=\"0 0 %1 %1\" shape-rendering=\"crispEdges\">\n"
                       "  <defs>\n"
                       "    <linearGradient id=\"sky\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
                       "      <stop offset=\"0\" stop-color=\"%2\"/>\n"
                       "      <stop offset=\"1\" stop-color=\"%3\"/>\n"
                       "    </linearGradient>\n"
                       "    <clipPath id=\"screen\"><rect x=\"%4\" y=\"%5\" width=\"%6\" "
                       "height=\"%7\"/></clipPath>\n"
                       "  </defs>\n")
            .arg(kGrid)
            .arg(p.skyTop.name(), p.skyLow.name())
            .arg(kScreenX)
            .arg(kScreenY)
            .arg(kScreenW)
            .arg(kScreenH);
    for (const TBox& box : BodyBoxes(p)) {
        svg += SvgRect(box);
    }
    svg += QStringLiteral(
               "  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"url(#sky)\"/>\n")
               .arg(kScreenX)
               .arg(kScreenY)
               .arg(kScreenW)
               .arg(kScreenH);
    svg += QStringLiteral(
               "  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\" clip-path=\"url(#screen)\" "
               "shape-rendering=\"geometricPrecision\"/>\n")
               .arg(kSunX + kSunD / 2)
               .arg(kSunY + kSunD / 2)
               .arg(kSunD / 2)
               .arg(p.sun.name());
    for (const TBox& box : FrontBoxes(p, true)) {
        svg += SvgRect(box);
    }
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}

constexpr int kSizes[] = {16, 32, 48, 64, 128, 256};

QString PngName(const QDir& folder, int size) {
    return folder.filePath(QStringLiteral("morvane%1.png").arg(size));
}

// Writes every icon into `folder`.
int Write(const QDir& folder) {
    for (int size : kSizes) {
        const QString path = PngName(folder, size);
        if (!DrawIcon(size).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    QFile svg(folder.filePath(QStringLiteral("morvane.svg")));
    if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(DrawSvg()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    return 0;
}

// Compares the icons in `folder` with what this program draws: the pixels of each PNG, the text
// of the SVG. Prints each one that differs.
int Check(const QDir& folder) {
    int status = 0;
    for (int size : kSizes) {
        const QString path = PngName(folder, size);
        const QImage stored(path);
        if (stored.convertToFormat(QImage::Format_ARGB32) != DrawIcon(size)) {
            std::fprintf(stderr, "%s differs from the drawing; run morvane_make_icons %s\n",
                         qPrintable(path), qPrintable(folder.path()));
            status = 1;
        }
    }
    QFile svg(folder.filePath(QStringLiteral("morvane.svg")));
    if (!svg.open(QIODevice::ReadOnly) || svg.readAll() != DrawSvg()) {
        std::fprintf(stderr, "%s differs from the drawing\n", qPrintable(svg.fileName()));
        status = 1;
    }
    return status;
}

} // namespace

// morvane_make_icons [DIR]          write the icons into DIR (default: the current folder)
// morvane_make_icons --check DIR    exit 1 when an icon in DIR differs from the drawing
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments().mid(1);
    if (arguments.size() == 2 && arguments[0] == QStringLiteral("--check")) {
        return Check(QDir(arguments[1]));
    }
    return Write(QDir(arguments.isEmpty() ? QStringLiteral(".") : arguments[0]));
}
