// Takes docs/screenshot.png: the real window under an X server, with a demo animation opened
// through the Open command; with --editing, docs/screenshot-editing.png: the same window with
// the preview paused on a frame and the grid's menu open. Run by app/tools/screenshot.sh:
// morvane_screenshot [--editing] OUT.png WORKDIR
// ("morvane_screenshot --demo WORKDIR" only writes the demo, WORKDIR/sunrise.pca).
#include "app/FileDialogs.h"
#include "app/FrameGrid.h"
#include "app/MainUnit.h"
#include "app/PreviewWindow.h"
#include "document/Animation.h"
#include "image/Bmp.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using morvane::picture::TFrameImage;

constexpr int kFrameWidth = 101;
constexpr int kFrameHeight = 80;
constexpr int kFrameCount = 8;

// Frame `i` of a sunrise over the sea: the sun climbs and the sky brightens.
TFrameImage DrawSunrise(int i) {
    QImage picture(kFrameWidth, kFrameHeight, QImage::Format_RGB888);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = double(i) / (kFrameCount - 1);
    const int horizon = 52;

    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, QColor::fromHsvF(0.62f, 0.85f, float(0.35 + 0.45 * t)));
    sky.setColorAt(1, QColor::fromHsvF(float(0.05 + 0.06 * t), 0.75f, 1.0f));
    painter.fillRect(0, 0, kFrameWidth, horizon, sky);

    const double sunY = horizon + 12 - 40 * t;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 230, 80));
    painter.drawEllipse(QPointF(50, sunY), 13, 13);

    QLinearGradient sea(0, horizon, 0, kFrameHeight);
    sea.setColorAt(0, QColor(20, 90, 150));
    sea.setColorAt(1, QColor(10, 40, 90));
    painter.fillRect(0, horizon, kFrameWidth, kFrameHeight - horizon, sea);
    painter.setBrush(QColor(255, 220, 120));
    for (int row = 0; row < 5; ++row) {
        const double half = (14 - 2.5 * row) * (0.3 + 0.7 * t);
        painter.drawRect(QRectF(50 - half, horizon + 3 + 5 * row, 2 * half, 2));
    }
    // A gull, flapping.
    painter.setPen(QPen(QColor(40, 40, 60), 1.5));
    painter.setBrush(Qt::NoBrush);
    const double wing = 3 * std::sin(i * std::numbers::pi / 2);
    const QPointF gull(18 + 7 * i, 18 - 1.5 * i);
    painter.drawLine(gull, gull + QPointF(-6, -wing));
    painter.drawLine(gull, gull + QPointF(6, -wing));
    painter.end();

    TFrameImage frame(kFrameWidth, kFrameHeight);
    for (int y = 0; y < kFrameHeight; ++y) {
        const uchar* line = picture.constScanLine(y);
        for (int x = 0; x < kFrameWidth; ++x) {
            frame.SetPixel(x, y, {line[3 * x], line[3 * x + 1], line[3 * x + 2]});
        }
    }
    return frame;
}

// Writes the demo animation with the document's own code: BMP frames, packed into a PCA file.
QString WriteDemo(const QDir& folder) {
    std::vector<std::string> pictures;
    for (int i = 0; i < kFrameCount; ++i) {
        const QString path = folder.filePath(QStringLiteral("sunrise%1.bmp").arg(i + 1));
        const std::vector<std::uint8_t> bytes = morvane::picture::WriteBmp(DrawSunrise(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
                qint64(bytes.size())) {
            throw std::runtime_error("cannot write " + path.toStdString());
        }
        pictures.push_back(QFile::encodeName(path).toStdString());
    }
    QString demo = folder.filePath(QStringLiteral("sunrise.pca"));
    morvane::document::TAnimation::FromPictures(pictures).SavePCA(
        QFile::encodeName(demo).toStdString(), true);
    return demo;
}

// The Open dialog answered with the demo file.
class TDemoDialogs : public morvane::app::TFileDialogs {
public:
    explicit TDemoDialogs(QString fileName) : FFileName(std::move(fileName)) {}
    std::optional<QString> Execute(const morvane::app::TFileDialog&, QWidget*) override {
        return FFileName;
    }

private:
    QString FFileName;
};

} // namespace

namespace {

int Run(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool editing = argc == 4 && std::string(argv[1]) == "--editing";
    if (argc != 3 && !editing) {
        std::fprintf(stderr, "usage: morvane_screenshot [--editing] OUT.png WORKDIR | --demo "
                             "WORKDIR\n");
        return 2;
    }
    if (std::string(argv[1]) == "--demo") {
        WriteDemo(QDir(QString::fromLocal8Bit(argv[2])));
        return 0;
    }
    const QString out = QString::fromLocal8Bit(argv[editing ? 2 : 1]);
    const QDir work(QString::fromLocal8Bit(argv[editing ? 3 : 2]));
    QApplication::setApplicationName(QStringLiteral("Morvane"));

    const QString demo = WriteDemo(work);
    morvane::app::TMainForm form(std::make_shared<TDemoDialogs>(demo), [](QMessageBox& box) {
        std::fprintf(stderr, "%s\n", qPrintable(box.text()));
        std::exit(1);
    });
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/morvane32.png")));
    form.show();
    form.activateWindow();
    form.bOpen->click();
    form.dgImageList->SetRow(1);
    form.dgImageList->setFocus();

    int status = 1;
    if (editing) {
        // The preview, paused on frame 3 at twice the size, beside the window, the grid on the
        // same frame; then the grid's menu as a right click on that row opens it.
        form.actPreview->trigger();
        morvane::app::TPreviewWindow* preview = form.Preview();
        preview->SetPlaying(false);
        preview->seZoom->setValue(2);
        preview->ShowFrame(2);
        QTimer::singleShot(700, &form, [&form] {
            form.activateWindow();
            QWidget* viewport = form.dgImageList->viewport();
            const QPoint at =
                form.dgImageList->visualRect(form.dgImageList->model()->index(2, 0)).center();
            QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
            QApplication::sendEvent(viewport, &click);
        });
        QTimer::singleShot(1600, &form, [&] {
            const QRect area = form.frameGeometry()
                                   .united(preview->frameGeometry())
                                   .united(form.pmFrames->geometry())
                                   .adjusted(-8, -8, 8, 8);
            const QPixmap shot =
                form.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
            status = shot.save(out) ? 0 : 1;
            QApplication::quit();
        });
        QApplication::exec();
        return status;
    }
    // Grabbed from the X server once the window has been mapped and painted.
    QTimer::singleShot(1000, &form, [&] {
        const QRect frame = form.frameGeometry();
        const QPixmap shot =
            form.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        status = shot.save(out) ? 0 : 1;
        QApplication::quit();
    });
    QApplication::exec();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvane_screenshot: %s\n", error.what());
        return 1;
    }
}
