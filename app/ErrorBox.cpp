// The error box: how an error that ends a command is shown to the user.
#include "app/ErrorBox.h"

#include "common/Messages.h"
#include "common/Printable.h"

#include <QMessageBox>

namespace morvane::app {

QString ErrorBoxText(const QString& message) {
    // File names in the message may hold control characters: shown escaped, as the CLI does.
    QString shown = QString::fromStdString(Printable(message.toStdString()));
    if (!shown.isEmpty() && shown.back() > QLatin1Char('.')) {
        return shown + QLatin1Char('.');
    }
    return shown;
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& message, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical,
                                             QString::fromStdString(messages::ApplicationTitle()),
                                             ErrorBoxText(message), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void RunErrorBox(QMessageBox& box) {
    box.exec();
}

} // namespace morvane::app
