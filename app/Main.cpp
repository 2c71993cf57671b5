// Start-up of the editor: the application titled "Morvane" and its one window.
#include "app/MainUnit.h"
#include "app/PngIcon.h"
#include "common/Messages.h"
#include "common/Version.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Whether Qt will find somewhere to show the window: a display in the environment, or a platform
// or display chosen on the command line. Without one, Qt aborts in its platform plugin.
bool HasDisplay(int argc, char** argv) {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) {
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-platform", "--platform", "-display", "--display"}) {
            if (std::strcmp(argv[i], option) == 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so that they work without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("morvane %s\n", morvane::kVersion);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(morvane::messages::EditorUsage().c_str(), stdout);
        return 0;
    }
    if (!HasDisplay(argc, argv)) {
        std::fprintf(stderr, "morvane: %s\n", morvane::messages::NoDisplay().c_str());
        return 1;
    }
    // QApplication takes Qt's own options (-platform, -style, ...) out of the command line; what
    // is left may name a PCA file to open.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(morvane::messages::ApplicationTitle()));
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
