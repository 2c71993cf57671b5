// The frame grid dgImageList: one column, one row per frame, each frame drawn in its cell.
#pragma once

#include "document/Animation.h"

#include <QAbstractItemDelegate>
#include <QAbstractTableModel>
#include <QTableView>

class QMimeData;

#include <utility>

namespace morvane::app {

// The grid's rows. It holds no frames: the delegate reads them from the document, so a model
// of 10,000 rows costs nothing more than one of 10.
class TFrameListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TFrameListModel(const document::TAnimation& document, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void SetRowCount(int rowCount);

private:
    const document::TAnimation& FDocument;
    int FRowCount = 1;
};

// Paints one cell: the fill (highlight for a selected cell that is not the focused one), the
// frame image at the cell's top left + (1, 1) at its own size and unclipped, and the dotted
// focus rectangle along the focused cell's edge.
class TFrameDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    TFrameDelegate(const document::TAnimation& document, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const document::TAnimation& FDocument;
};

class TFrameGrid : public QTableView {
    Q_OBJECT
public:
    TFrameGrid(const document::TAnimation& document, QWidget* parent);

    int RowCount() const;
    // The grid's current row (Row): the selected frame of the commands.
    int Row() const;
    void SetRow(int row);
    // The cell without its grid line.
    QSize CellSize() const;

    // A changed count keeps the current row if it is still a row, else moves it to the last
    // one, and shrinks a selected range to the current row; an unchanged count changes neither.
    void SetRowCount(int rowCount);
    // Sets the cell size and repaints.
    void SetCellSize(int width, int height);
    // After an edit of the frame list: one row per frame (at least one), all repainted. The
    // caller chooses the rows to select.
    void FramesEdited(int frameCount);
    // Rows `first` to `last` selected, `current` the current row; each clamped to the rows.
    void SelectRows(int first, int last, int current);
    // The selected rows as one range (the grid selects only contiguous ones), or the current
    // row alone.
    std::pair<int, int> SelectedRange() const;

signals:
    // Local files dropped on row `row` (-1: below the last row).
    void FilesDropped(const QStringList& paths, int row);
    // A right click or the Menu key asks for the grid's menu at `globalPos`.
    void MenuRequested(const QPoint& globalPos);

protected:
    void scrollContentsBy(int dx, int dy) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Whether a frame is larger than the cells, so that it is drawn past its own cell.
    bool AnyFrameOverflows() const;

    const document::TAnimation& FDocument;
    TFrameListModel* FModel;
    QSize FCellSize;
};

// The local files a drag carries, in order.
QStringList LocalFiles(const QMimeData* data);

} // namespace morvane::app
