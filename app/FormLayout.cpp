// The window's form built from its layout table: controls made in table order, placed by the
// edges they keep, and the outer size fitted once the window manager tells the frame.
#include "app/FormLayout.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace morvane::app {

namespace {

// One edge pair of a control: where it lies on a parent of `size` when it lay at `start`,
// `length` long, on a parent of `designSize`, keeping its distance to the edges it keeps.
void Anchor(bool nearEdge, bool farEdge, int designSize, int size, int& start, int& length) {
    const int farDistance = designSize - (start + length);
    if (nearEdge && farEdge) {
        length = std::max(0, size - farDistance - start);
    } else if (farEdge) {
        start = size - farDistance - length;
    }
}

// A group box drawn the classic desktop way: an etched frame through the middle of the caption.
// The style's own group box reserves a band above its frame, which would put the frame across
// the controls at the table's places.
class TEtchedGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int top = metrics.height() / 2;
        const QRect frame(0, top, width() - 1, height() - top - 1);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        painter.setPen(palette().color(QPalette::Light));
        painter.drawRect(frame.adjusted(1, 1, 0, 0));
        if (title().isEmpty()) {
            return;
        }
        const QRect caption(kCaptionLeft, 0, metrics.horizontalAdvance(title()) + 4,
                            metrics.height());
        painter.fillRect(caption, palette().brush(QPalette::Window));
        style()->drawItemText(&painter, caption, Qt::AlignCenter, palette(), isEnabled(), title(),
                              QPalette::WindowText);
    }

private:
    static constexpr int kCaptionLeft = 6;
};

} // namespace

QWidget* FindControl(const QWidget& form, const char* name) {
    auto* control = form.findChild<QWidget*>(QLatin1String(name));
    // A name that the table and the code spell differently is the program's own fault, in every
    // build: better stopped at start than a null control later.
    if (control == nullptr) {
        qFatal("control %s is not in the layout", name);
    }
    return control;
}

void TButton::keyPressEvent(QKeyEvent* event) {
    // A button that is not the default one ignores Enter in Qt; the desktop's buttons take it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

TFormPlacement::TFormPlacement(QWidget& form, const TFormLayout& layout,
                               const std::function<QWidget*(QWidget* parent)>& makeGrid)
    : FForm(form), FLayout(layout) {
    form.setObjectName(QString::fromLatin1(layout.name));
    form.setWindowTitle(QString::fromLatin1(layout.caption));
    QFont font(QString::fromLatin1(layout.fontFamily));
    font.setPixelSize(layout.fontPixelSize);
    form.setFont(font);

    // Qt chains the focus in the order widgets are created: the table's order is the tab order.
    for (const TControlRow& row : layout.controls) {
        QWidget* parent = row.parent == nullptr ? &form : FindControl(form, row.parent);
        const QString caption = QString::fromUtf8(row.caption);
        QWidget* widget = nullptr;
        switch (row.kind) {
        case TControlKind::DrawGrid:
            widget = makeGrid(parent);
            break;
        case TControlKind::GroupBox:
            widget = new TEtchedGroupBox(caption, parent);
            break;
        case TControlKind::Button: {
            auto* button = new TButton(caption, parent);
            button->setAutoDefault(false);
            widget = button;
            break;
        }
        case TControlKind::CheckBox: {
            auto* box = new QCheckBox(caption, parent);
            box->setChecked(row.checked);
            widget = box;
            break;
        }
        case TControlKind::Label: {
            auto* label = new QLabel(caption, parent);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(row.alignment | Qt::AlignVCenter);
            widget = label;
            break;
        }
        }
        widget->setObjectName(QString::fromLatin1(row.name));
        widget->setEnabled(row.enabled);
        FControls.push_back({&row, widget});
    }

    form.move(layout.left, layout.top);
    form.setMinimumSize(layout.minWidth, layout.minHeight);
    form.resize(layout.width, layout.height);
    Arrange();
}

void TFormPlacement::Arrange() {
    for (const TPlaced& placed : FControls) {
        const TControlRow& row = *placed.row;
        int left = row.left;
        int top = row.top;
        int width = row.width;
        int height = row.height;
        // Only the window resizes: the group boxes keep their size, and with it their
        // controls' places.
        if (row.parent == nullptr) {
            Anchor(row.edges.testFlag(Qt::LeftEdge), row.edges.testFlag(Qt::RightEdge),
                   FLayout.designClientWidth, FForm.width(), left, width);
            Anchor(row.edges.testFlag(Qt::TopEdge), row.edges.testFlag(Qt::BottomEdge),
                   FLayout.designClientHeight, FForm.height(), top, height);
        }
        if (row.kind == TControlKind::Label) {
            // Labels fit their text and keep their left edge.
            const QSize text = placed.widget->sizeHint();
            width = text.width();
            height = text.height();
        } else if (row.kind == TControlKind::CheckBox) {
            // The box and its caption take more room in a font wider than the table's.
            width = std::max(width, placed.widget->sizeHint().width());
        }
        placed.widget->setGeometry(left, top, width, height);
    }
}

void TFormPlacement::FitOuterSize() {
    // A window manager may give the frame only after the window is shown: until then the
    // client area has the outer size, which errs on the large side.
    if (FOuterSizeFitted || !FForm.isVisible()) {
        return;
    }
    const QSize frame = FForm.frameGeometry().size() - FForm.geometry().size();
    if (frame.isNull()) {
        return;
    }
    FOuterSizeFitted = true;
    FForm.setMinimumSize(FLayout.minWidth - frame.width(), FLayout.minHeight - frame.height());
    FForm.resize(FLayout.width - frame.width(), FLayout.height - frame.height());
    FForm.move(FLayout.left, FLayout.top);
}

} // namespace morvane::app
