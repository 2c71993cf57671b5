// The yardstick for the editor's start-up: the smallest Qt Widgets program, one label in a
// window, built the same way as the editor.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel label(QStringLiteral("Morvane"));
    label.show();
    return QApplication::exec();
}
