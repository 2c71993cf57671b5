// The frame grid dgImageList: one column, one row per frame, each frame drawn in its cell.
#include "app/FrameGrid.h"

#include "app/Layout.h"

#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

namespace morvane::app {

namespace {

// The grid line is drawn inside the section, along its right and bottom edges.
constexpr int kGridLineWidth = 1;

// The system's focus rectangle: every other pixel along the edge of `rect`, as a checkerboard
// anchored to the widget, so that neighbouring dots never merge.
void DrawFocusRect(QPainter& painter, const QRect& rect, const QColor& colour) {
    if (rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    QPolygon dots;
    const auto add = [&dots](int x, int y) {
        if ((x + y) % 2 == 0) {
            dots << QPoint(x, y);
        }
    };
    for (int x = rect.left(); x <= rect.right(); ++x) {
        add(x, rect.top());
        if (rect.bottom() != rect.top()) {
            add(x, rect.bottom());
        }
    }
    for (int y = rect.top() + 1; y < rect.bottom(); ++y) {
        add(rect.left(), y);
        if (rect.right() != rect.left()) {
            add(rect.right(), y);
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colour, 0));
    painter.drawPoints(dots);
    painter.restore();
}

} // namespace

int TFrameListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FRowCount;
}

int TFrameListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant TFrameListModel::data(const QModelIndex&, int) const {
    return {};
}

Qt::ItemFlags TFrameListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TFrameListModel::SetRowCount(int rowCount) {
    beginResetModel();
    FRowCount = std::max(rowCount, 1);
    endResetModel();
}

TFrameDelegate::TFrameDelegate(const document::TAnimation& document, QObject* parent)
    : QAbstractItemDelegate(parent), FDocument(document) {}

void TFrameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->fillRect(
        option.rect,
        option.palette.brush(group, selected && !focused ? QPalette::Highlight : QPalette::Base));

    // A row past the last frame is left as the fill alone (a load that failed part-way).
    const int row = index.row();
    if (row < FDocument.FrameCount()) {
        const picture::TFrameImage& frame = FDocument.GetFrame(row);
        if (frame.Data() != nullptr) {
            // Wraps the document's pixels in place: nothing is copied or converted to paint.
            const QImage image(frame.Data(), frame.Width(), frame.Height(),
                               static_cast<qsizetype>(frame.Stride()), QImage::Format_RGB888);
            painter->drawImage(option.rect.topLeft() + QPoint(1, 1), image);
        }
    }

    if (focused) {
        DrawFocusRect(*painter, option.rect, option.palette.color(group, QPalette::Text));
    }
}

QSize TFrameDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {};
}

TFrameGrid::TFrameGrid(const document::TAnimation& document, QWidget* parent)
    : QTableView(parent), FModel(new TFrameListModel(this)),
      FCellSize(kDefaultColWidth, kDefaultRowHeight) {
    setModel(FModel);
    setItemDelegate(new TFrameDelegate(document, this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
        header->setMinimumSectionSize(0);
        header->setSectionResizeMode(QHeaderView::Fixed);
    }
    horizontalHeader()->setDefaultSectionSize(FCellSize.width() + kGridLineWidth);
    verticalHeader()->setDefaultSectionSize(FCellSize.height() + kGridLineWidth);
    setShowGrid(true);
    setGridStyle(Qt::SolidLine);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAutoScroll(true);
    SetRow(0);
}

int TFrameGrid::RowCount() const {
    return FModel->rowCount();
}

int TFrameGrid::Row() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : 0;
}

void TFrameGrid::SetRow(int row) {
    selectionModel()->setCurrentIndex(FModel->index(row, 0), QItemSelectionModel::ClearAndSelect);
}

QSize TFrameGrid::CellSize() const {
    return FCellSize;
}

void TFrameGrid::SetRowCount(int rowCount) {
    rowCount = std::max(rowCount, 1);
    if (rowCount == RowCount()) {
        return;
    }
    const int row = std::min(Row(), rowCount - 1);
    FModel->SetRowCount(rowCount);
    SetRow(row);
}

void TFrameGrid::SetCellSize(int width, int height) {
    FCellSize = QSize(width, height);
    horizontalHeader()->setDefaultSectionSize(width + kGridLineWidth);
    verticalHeader()->setDefaultSectionSize(height + kGridLineWidth);
    viewport()->update();
}

} // namespace morvane::app
