// Start-up of the editor: the application titled "Morvane" and its one window.
#include "app/ErrorBox.h"
#include "app/MainUnit.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    // QApplication takes Qt's own options (-platform, -style, ...); the editor takes no others.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(morvane::app::kApplicationTitle));
    morvane::app::TMainForm mainForm; // first, as it registers the icons
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/morvane32.png")));
    mainForm.show();
    return QApplication::exec();
}
