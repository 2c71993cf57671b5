// The window's form built from its layout table: controls made in table order, placed by the
// edges they keep, and the outer size fitted once the window manager tells the frame.
#pragma once

#include "app/Layout.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace morvane::app {

// A push button that Enter and Return press as Space does, when it has the focus.
class TButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class TFormPlacement {
public:
    // Sets the window's own settings on `form` and creates every control of the layout as its
    // child, in table order, which is also the tab order. The grid comes from `makeGrid`.
    TFormPlacement(QWidget& form, const TFormLayout& layout,
                   const std::function<QWidget*(QWidget* parent)>& makeGrid);

    // Places every control by its edges on the form's current client area.
    void Arrange();
    // The outer size and minimum of the table, once the platform tells the window's frame.
    void FitOuterSize();

private:
    struct TPlaced {
        const TControlRow* row;
        QWidget* widget;
    };
    QWidget& FForm;
    const TFormLayout& FLayout;
    std::vector<TPlaced> FControls;
    bool FOuterSizeFitted = false;
};

// The control of the form named `name`, of kind T. A control missing from the table, or of
// another kind, stops the program in every build: it is a fault of the program itself.
QWidget* FindControl(const QWidget& form, const char* name);
template <typename T> T* FindControl(const QWidget& form, const char* name) {
    auto* control = qobject_cast<T*>(FindControl(form, name));
    if (control == nullptr) {
        qFatal("control %s is not of the kind the window expects", name);
    }
    return control;
}

} // namespace morvane::app
