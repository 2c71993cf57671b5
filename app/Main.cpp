// Start-up of the editor: the application titled "Morvane" and its one window.
#include "app/ErrorBox.h"
#include "app/MainUnit.h"
#include "app/PngIcon.h"
#include "common/Version.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before Qt starts, so that it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("morvane %s\n", morvane::kVersion);
        return 0;
    }
    // QApplication takes Qt's own options (-platform, -style, ...) out of the command line; what
    // is left may name a PCA file to open.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(morvane::app::kApplicationTitle));
    // Qt's file dialog reads and writes its history and view state in the user's settings.
    // The editor keeps no settings at all, so they are sent to a folder that cannot exist.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope,
                           QStringLiteral("/dev/null/morvane-keeps-no-settings"));
    }
    morvane::app::TMainForm mainForm; // first, as it registers the icons
    QApplication::setWindowIcon(morvane::app::PngIcon(QStringLiteral(":/icons/morvane32.png")));
    mainForm.show();
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    mainForm.OpenAtStart(arguments);
    return QApplication::exec();
}
