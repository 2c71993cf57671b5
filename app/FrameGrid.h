// The frame grid dgImageList: one column, one row per frame, each frame drawn in its cell.
#pragma once

#include "document/Animation.h"

#include <QAbstractItemDelegate>
#include <QAbstractTableModel>
#include <QTableView>

namespace morvane::app {

// The grid's rows. It holds no frames: the delegate reads them from the document, so a model
// of 10,000 rows costs nothing more than one of 10.
class TFrameListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void SetRowCount(int rowCount);

private:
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

private:
    TFrameListModel* FModel;
    QSize FCellSize;
};

} // namespace morvane::app
