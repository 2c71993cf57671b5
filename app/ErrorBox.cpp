// The error box: how an error that ends a command is shown to the user.
#include "app/ErrorBox.h"

#include <QMessageBox>

namespace morvane::app {

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& message, QWidget* parent) {
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle),
                                      ErrorBoxText(message), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void RunErrorBox(QMessageBox& box) {
    box.exec();
}

} // namespace morvane::app
