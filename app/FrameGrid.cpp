// The frame grid dgImageList: one column, one row per frame, each frame drawn in its cell.
#include "app/FrameGrid.h"

#include "app/FrameView.h"
#include "app/Layout.h"
#include "common/Messages.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPolygon>
#include <QUrl>

#include <algorithm>

namespace morvane::app {

namespace {

// The grid line is drawn inside the section, along its right and bottom edges.
constexpr int kGridLineWidth = 1;

// The system's focus rectangle: every other pixel along the edge of `rect`, as a checkerboard
// anchored to the widget, so that neighbouring dots never merge.
void DrawFocusRect(QPainter& painter, const QRect& rect, const QColor& colour) {
    // An empty QRect has its right edge left of its left edge, or its bottom above its top, so
    // there is no outline to walk.
    if (rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    QPolygon dots;
    const auto add = [&dots](int x, int y) {
        // Only points with an even coordinate sum get a dot: (5, 7) does, (4, 7) does not.
        if ((x + y) % 2 == 0) {
            dots << QPoint(x, y);
        }
    };
    for (int x = rect.left(); x <= rect.right(); ++x) {
        add(x, rect.top());
        // In a rectangle one pixel high both edges are the same row, which is added once.
        if (rect.bottom() != rect.top()) {
            add(x, rect.bottom());
        }
    }
    // The corners belong to the horizontal edges above, so the sides run from top + 1 to bottom -
    // 1.
    for (int y = rect.top() + 1; y < rect.bottom(); ++y) {
        add(rect.left(), y);
        if (rect.right() != rect.left()) {
            add(rect.right(), y);
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Width 0 makes a cosmetic pen: one device pixel wide under any painter scale.
    painter.setPen(QPen(colour, 0));
    painter.drawPoints(dots);
    painter.restore();
}

} // namespace

TFrameListModel::TFrameListModel(const document::TAnimation& document, QObject* parent)
    : QAbstractTableModel(parent), FDocument(document) {}

// A table's cells have no children, so a valid parent has no rows; Qt's models expect this.
int TFrameListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FRowCount;
}

int TFrameListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant TFrameListModel::data(const QModelIndex& index, int role) const {
    // The row may lie past the last frame, since SetRowCount keeps one row even for an empty
    // document. GetFrame must not be reached for such a row.
    if (role != Qt::ToolTipRole || !index.isValid() || index.row() >= FDocument.FrameCount()) {
        return {};
    }
    const picture::TFrameImage& frame = FDocument.GetFrame(index.row());
    return QString::fromStdString(
        messages::FrameTip(index.row() + 1, FDocument.FrameCount(), frame.Width(), frame.Height()));
}

Qt::ItemFlags TFrameListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// A reset makes attached views drop their current index and selection, so whoever calls this has
// to set them again if they matter.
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
    // The focused cell keeps the plain background even when selected, and its dotted outline marks
    // it instead. In a selection of several rows the others are highlighted.
    painter->fillRect(
        option.rect,
        option.palette.brush(group, selected && !focused ? QPalette::Highlight : QPalette::Base));

    // A row past the last frame is left as the fill alone (a load that failed part-way).
    const int row = index.row();
    if (row < FDocument.FrameCount()) {
        // The document's pixels in place: nothing is copied or converted to paint.
        const QImage image = FrameView(FDocument.GetFrame(row));
        if (!image.isNull()) {
            // The picture starts one pixel inside the cell, and nothing here scales or clips it to
            // the cell. AnyFrameOverflows counts on this offset.
            painter->drawImage(option.rect.topLeft() + QPoint(1, 1), image);
        }
    }

    // Drawn last, so that the picture cannot cover the dots.
    if (focused) {
        DrawFocusRect(*painter, option.rect, option.palette.color(group, QPalette::Text));
    }
}

// The headers' fixed section sizes decide the cells, so the delegate offers no size of its own.
QSize TFrameDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {};
}

TFrameGrid::TFrameGrid(const document::TAnimation& document, QWidget* parent)
    : QTableView(parent), FDocument(document), FModel(new TFrameListModel(document, this)),
      FCellSize(kDefaultColWidth, kDefaultRowHeight) {
    // The model comes first: setModel also creates the selection model that SetRow uses at the end
    // of this constructor.
    setModel(FModel);
    setItemDelegate(new TFrameDelegate(document, this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
        // Without this the style's minimum section size would enlarge the cells of small frames.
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
    // In a scroll area drags arrive at the viewport, which passes them on to the handlers below.
    viewport()->setAcceptDrops(true);
    SetRow(0);
}

int TFrameGrid::RowCount() const {
    return FModel->rowCount();
}

int TFrameGrid::Row() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : 0;
}

// `row` has to be below RowCount(): beyond it the model returns an invalid index, and no row
// becomes current.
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
    // Read before the reset, which clears the current index. From row 7 of 10, shrinking to 5 rows
    // goes to row 4.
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

// Unlike SetRowCount, this does not restore the current row after a reset; Row() then gives 0
// until a row is chosen, as SelectRows does. The repaint is unconditional because replaced or
// moved frames leave the count unchanged and the model announces no data change.
void TFrameGrid::FramesEdited(int frameCount) {
    const int rowCount = std::max(frameCount, 1);
    if (rowCount != RowCount()) {
        FModel->SetRowCount(rowCount);
    }
    viewport()->update();
}

void TFrameGrid::SelectRows(int first, int last, int current) {
    const int lastRow = RowCount() - 1;
    // Out-of-range rows are pulled in rather than refused: with 4 rows, -1 to -1 selects row 0,
    // and 3 to 9 selects row 3. `last` is clamped from `first` up, so a reversed range shrinks to
    // one row. This relies on the model having at least one row.
    first = std::clamp(first, 0, lastRow);
    last = std::clamp(last, first, lastRow);
    current = std::clamp(current, 0, lastRow);
    // NoUpdate moves the current cell without touching the selection, which the next call replaces
    // as a whole. So `current` need not be the first row of the range.
    selectionModel()->setCurrentIndex(FModel->index(current, 0), QItemSelectionModel::NoUpdate);
    selectionModel()->select(QItemSelection(FModel->index(first, 0), FModel->index(last, 0)),
                             QItemSelectionModel::ClearAndSelect);
    scrollTo(FModel->index(current, 0));
}

// Qt promises no order for the selected indexes, so the ends are searched for: rows 5, 3, 4 give
// {3, 5}. With nothing selected the current row stands for the range.
std::pair<int, int> TFrameGrid::SelectedRange() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        return {Row(), Row()};
    }
    int first = selected.front().row();
    int last = first;
    for (const QModelIndex& index : selected) {
        first = std::min(first, index.row());
        last = std::max(last, index.row());
    }
    return {first, last};
}

bool TFrameGrid::AnyFrameOverflows() const {
    for (const picture::TFrameImage& frame : FDocument.Frames()) {
        // The 2 is the one-pixel offset used in painting plus a pixel at the far side: a frame 100
        // wide needs a cell 102 wide.
        if (frame.Width() + 2 > FCellSize.width() || frame.Height() + 2 > FCellSize.height()) {
            return true;
        }
    }
    return false;
}

void TFrameGrid::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    // Scrolling moves the pixels already drawn and paints only what comes into view: a frame
    // drawn past its cell would leave pieces of itself behind, or lack them.
    if (AnyFrameOverflows()) {
        viewport()->update();
    }
}

QModelIndex TFrameGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    // One column: Home and End go to the first and last frame, as Ctrl+Home and Ctrl+End do.
    if (cursorAction == MoveHome || cursorAction == MoveEnd) {
        // Plain Home and End in a QTableView move along the row, which with a single column would
        // go nowhere.
        return QTableView::moveCursor(cursorAction, modifiers | Qt::ControlModifier);
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

void TFrameGrid::contextMenuEvent(QContextMenuEvent* event) {
    QPoint at = event->globalPos();
    // A menu opened from the keyboard has no useful mouse position, so it opens at the centre of
    // the current cell, or at the viewport's corner when there is none.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QRect cell = visualRect(currentIndex());
        at = viewport()->mapToGlobal(cell.isValid() ? cell.center() : QPoint(0, 0));
    }
    emit MenuRequested(at);
}

// Keeps the order of the URLs and leaves out those that are not local files, so a mixed drag still
// counts for its files. The list is empty when the data holds no URLs.
QStringList LocalFiles(const QMimeData* data) {
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    return paths;
}

void TFrameGrid::dragEnterEvent(QDragEnterEvent* event) {
    if (LocalFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void TFrameGrid::dragMoveEvent(QDragMoveEvent* event) {
    // The contents were checked on entry, so each position is accepted, also the area below the
    // last row. The base class would ask the model, which declares no cell a drop target.
    event->acceptProposedAction();
}

void TFrameGrid::dropEvent(QDropEvent* event) {
    const QStringList paths = LocalFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // rowAt takes a viewport position and gives -1 below the last row, so receivers of the signal
    // must handle -1 as well as a real row.
    emit FilesDropped(paths, rowAt(event->position().toPoint().y()));
}

} // namespace morvane::app
