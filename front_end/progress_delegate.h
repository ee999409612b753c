#pragma once

#include <QStyledItemDelegate>

// Paints a cell that carries a completion (the model's progress role) as the
// style's progress bar with the cell's text on it; other cells as usual.
class Cprogress_delegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
