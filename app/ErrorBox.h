// The error box: how an error that ends a command is shown to the user.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace morvane::app {

// The message with a full stop appended when its last character sorts after "." in
// character-code order: "Bitmap image is not valid." but "List index out of bounds (0)".
QString ErrorBoxText(const QString& message);

// The box for `message`: its text, the caption "Morvane", the error icon and one OK button.
std::unique_ptr<QMessageBox> MakeErrorBox(const QString& message, QWidget* parent);

// Shows a box built by MakeErrorBox. The window's default runs it modally; tests read it.
using TShowErrorBox = std::function<void(QMessageBox& box)>;
void RunErrorBox(QMessageBox& box);

} // namespace morvane::app
