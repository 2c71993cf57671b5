// TMainForm: the editor's one window, with the frame grid, the six commands and the error box.
#include "app/MainUnit.h"

#include "app/FrameGrid.h"
#include "common/Messages.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>

// Qt registers the resources of a static library only when asked by name, outside any namespace.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

namespace morvane::app {

namespace {

std::string FileNameArgument(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

TFileDialog MakeDialog(const TDialogSpec& spec) {
    return {QString::fromLatin1(spec.name),
            spec.save ? TDialogMode::Save : TDialogMode::Open,
            QString::fromUtf8(spec.filter),
            QString::fromLatin1(spec.defaultExt),
            spec.preview,
            QString::fromUtf8(spec.fileName)};
}

// One edge pair of a control: where it lies on a parent of `size` when it lay at `start`,
// `length` long, on a parent of `designSize`, keeping its distance to the anchored edges.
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
class TGroupBox : public QGroupBox {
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

TMainForm::TMainForm(std::shared_ptr<TFileDialogs> dialogs, TShowErrorBox showErrorBox,
                     QWidget* parent)
    : QWidget(parent), FDialogs(std::move(dialogs)), FShowErrorBox(std::move(showErrorBox)) {
    InitResources();
    const TFormSpec& form = kMainFormSpec;
    setObjectName(QString::fromLatin1(form.name));
    setWindowTitle(QString::fromLatin1(form.caption));
    setWindowIcon(QIcon(QStringLiteral(":/icons/morvane16.png")));
    QFont font(QString::fromLatin1(form.fontFamily));
    font.setPixelSize(form.fontPixelSize);
    setFont(font);

    odPCA = MakeDialog(kOdPCA);
    sdPCA = MakeDialog(kSdPCA);
    spdPicture = MakeDialog(kSpdPicture);
    opdPicture = MakeDialog(kOpdPicture);

    CreateControls();
    SetTabOrder();
    FDocument.SetListener(this);

    connect(bOpen, &QPushButton::clicked, this, [this] { RunCommand(&TMainForm::bOpenClick); });
    connect(bSavePCA, &QPushButton::clicked, this,
            [this] { RunCommand(&TMainForm::bSavePCAClick); });
    connect(bSaveAs, &QPushButton::clicked, this, [this] { RunCommand(&TMainForm::bSaveAsClick); });
    connect(bSavePict, &QPushButton::clicked, this,
            [this] { RunCommand(&TMainForm::bSavePictClick); });
    connect(bReplace, &QPushButton::clicked, this,
            [this] { RunCommand(&TMainForm::bReplaceClick); });
    connect(bSaveAll, &QPushButton::clicked, this,
            [this] { RunCommand(&TMainForm::bSaveAllClick); });

    move(form.left, form.top);
    setMinimumSize(form.minWidth, form.minHeight);
    resize(form.width, form.height);
    ArrangeControls();
}

TMainForm::~TMainForm() {
    FDocument.SetListener(nullptr);
    // The grid paints from the document: it goes first.
    delete dgImageList;
}

void TMainForm::CreateControls() {
    for (const TControlSpec& spec : kMainFormLayout) {
        QWidget* parent = this;
        if (spec.parent != nullptr) {
            const auto found = std::find_if(FControls.begin(), FControls.end(), [&](auto& c) {
                return QLatin1String(c.spec->name) == QLatin1String(spec.parent);
            });
            Q_ASSERT(found != FControls.end());
            parent = found->widget;
        }
        const QString caption = QString::fromUtf8(spec.caption);
        QWidget* widget = nullptr;
        switch (spec.kind) {
        case TControlKind::DrawGrid:
            widget = dgImageList = new TFrameGrid(FDocument, parent);
            break;
        case TControlKind::GroupBox:
            widget = new TGroupBox(caption, parent);
            break;
        case TControlKind::Button: {
            auto* button = new QPushButton(caption, parent);
            button->setAutoDefault(false);
            widget = button;
            break;
        }
        case TControlKind::CheckBox: {
            auto* box = new QCheckBox(caption, parent);
            box->setChecked((spec.flags & kChecked) != 0);
            widget = box;
            break;
        }
        case TControlKind::Label: {
            auto* label = new QLabel(caption, parent);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(((spec.flags & kCentered) != 0 ? Qt::AlignHCenter : Qt::AlignLeft) |
                                Qt::AlignVCenter);
            widget = label;
            break;
        }
        }
        widget->setObjectName(QString::fromLatin1(spec.name));
        widget->setEnabled(spec.enabled);
        FControls.push_back({&spec, widget});
    }

    const auto control = [this]<typename T>(T*& field, const char* name) {
        for (const TPlacedControl& placed : FControls) {
            if (QLatin1String(placed.spec->name) == QLatin1String(name)) {
                field = qobject_cast<T*>(placed.widget);
            }
        }
        Q_ASSERT(field != nullptr);
    };
    control(GroupBox1, "GroupBox1");
    control(bReplace, "bReplace");
    control(bSavePict, "bSavePict");
    control(bSaveAll, "bSaveAll");
    control(GroupBox2, "GroupBox2");
    control(bOpen, "bOpen");
    control(bSavePCA, "bSavePCA");
    control(bSaveAs, "bSaveAs");
    control(cbCompress, "cbCompress");
    control(Label1, "Label1");
    control(lWidth, "lWidth");
    control(lHeight, "lHeight");
}

void TMainForm::SetTabOrder() {
    // Depth first: a container's controls take its place in the chain.
    std::vector<QWidget*> chain;
    const auto visit = [this, &chain](auto& self, const char* parent) -> void {
        std::vector<const TPlacedControl*> children;
        for (const TPlacedControl& placed : FControls) {
            const bool sameParent =
                parent == nullptr ? placed.spec->parent == nullptr
                                  : placed.spec->parent != nullptr &&
                                        QLatin1String(placed.spec->parent) == QLatin1String(parent);
            if (sameParent && placed.spec->tabOrder >= 0) {
                children.push_back(&placed);
            }
        }
        std::stable_sort(children.begin(), children.end(),
                         [](auto* a, auto* b) { return a->spec->tabOrder < b->spec->tabOrder; });
        for (const TPlacedControl* child : children) {
            if (child->spec->kind == TControlKind::GroupBox) {
                self(self, child->spec->name);
            } else {
                chain.push_back(child->widget);
            }
        }
    };
    visit(visit, nullptr);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
}

void TMainForm::ArrangeControls() {
    const TFormSpec& form = kMainFormSpec;
    for (const TPlacedControl& placed : FControls) {
        const TControlSpec& spec = *placed.spec;
        int left = spec.left;
        int top = spec.top;
        int width = spec.width;
        int height = spec.height;
        // Only the window resizes: the group boxes keep their size, and with it their
        // controls' places.
        if (spec.parent == nullptr) {
            Anchor(spec.anchors & akLeft, spec.anchors & akRight, form.designClientWidth,
                   this->width(), left, width);
            Anchor(spec.anchors & akTop, spec.anchors & akBottom, form.designClientHeight,
                   this->height(), top, height);
        }
        if (spec.kind == TControlKind::Label) {
            // Labels fit their text and keep their left edge.
            const QSize text = placed.widget->sizeHint();
            width = text.width();
            height = text.height();
        } else if (spec.kind == TControlKind::CheckBox) {
            // The box and its caption take more room in a font wider than the table's.
            width = std::max(width, placed.widget->sizeHint().width());
        }
        placed.widget->setGeometry(left, top, width, height);
    }
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ArrangeControls();
    FitOuterSize();
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FitOuterSize();
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FitOuterSize();
}

void TMainForm::FitOuterSize() {
    // A window manager may give the frame only after the window is shown: until then the
    // client area has the outer size, which errs on the large side.
    if (FOuterSizeFitted || !isVisible()) {
        return;
    }
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.isNull()) {
        return;
    }
    FOuterSizeFitted = true;
    const TFormSpec& form = kMainFormSpec;
    setMinimumSize(form.minWidth - frame.width(), form.minHeight - frame.height());
    resize(form.width - frame.width(), form.height - frame.height());
    move(form.left, form.top);
}

void TMainForm::FramesLoaded(int frameCount) {
    dgImageList->SetRowCount(frameCount);
}

void TMainForm::FrameSizeSet(int frameWidth, int frameHeight) {
    dgImageList->SetCellSize(frameWidth + 2, frameHeight + 2);
}

void TMainForm::RunCommand(void (TMainForm::*command)()) {
    try {
        (this->*command)();
    } catch (const std::bad_alloc&) {
        // Allocations outside the document's own checks carry the library's text, not the user's.
        ShowError(QString::fromStdString(messages::OutOfMemory()));
    } catch (const std::exception& error) {
        ShowError(QString::fromLocal8Bit(error.what()));
    }
}

void TMainForm::ShowError(const QString& message) {
    const std::unique_ptr<QMessageBox> box = MakeErrorBox(message, this);
    FShowErrorBox(*box);
}

std::optional<QString> TMainForm::Execute(TFileDialog& dialog) {
    std::optional<QString> chosen = FDialogs->Execute(dialog, this);
    if (chosen) {
        dialog.fileName = *chosen;
    }
    return chosen;
}

void TMainForm::EnableDocumentControls() {
    for (QWidget* control : std::initializer_list<QWidget*>{bSaveAll, bReplace, bSavePict, bSavePCA,
                                                            bSaveAs, cbCompress}) {
        control->setEnabled(true);
    }
}

void TMainForm::SetLabelCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    ArrangeControls();
}

void TMainForm::bOpenClick() {
    const std::optional<QString> chosen = Execute(odPCA);
    if (!chosen) {
        return;
    }
    FDocument.LoadPCA(FileNameArgument(*chosen));
    EnableDocumentControls();
    SetLabelCaption(lWidth, QStringLiteral("Width:  ") + QString::number(FDocument.FrameWidth()));
    SetLabelCaption(lHeight, QStringLiteral("Height: ") + QString::number(FDocument.FrameHeight()));
}

void TMainForm::bSavePCAClick() {
    FDocument.SavePCA(FDocument.FileName(), cbCompress->isChecked());
}

void TMainForm::bSaveAsClick() {
    const std::optional<QString> chosen = Execute(sdPCA);
    if (!chosen) {
        return;
    }
    FDocument.SavePCA(FileNameArgument(*chosen), cbCompress->isChecked());
}

void TMainForm::bSavePictClick() {
    if (FDocument.FrameCount() == 0) {
        return;
    }
    const std::optional<QString> chosen = Execute(spdPicture);
    if (!chosen) {
        return;
    }
    // The row is read after the dialog has closed.
    FDocument.SaveFrameAsBmp(dgImageList->Row(), FileNameArgument(*chosen));
}

void TMainForm::bReplaceClick() {
    if (FDocument.FrameCount() == 0) {
        return;
    }
    if (const std::optional<QString> chosen = Execute(opdPicture)) {
        FDocument.ReplaceFrame(dgImageList->Row(), FileNameArgument(*chosen));
    }
    // Also after a cancel; a failed replacement has ended the command before this.
    dgImageList->viewport()->update();
}

void TMainForm::bSaveAllClick() {
    if (FDocument.FrameCount() == 0) {
        return;
    }
    FDocument.SaveAllFrames(document::TAnimation::FolderOf(FDocument.FileName()));
}

} // namespace morvane::app
