/*
 * Paints a list cell as a progress bar over the item's own background when the model gives a value
 * under progress_role, and as a plain item otherwise.
 */
#include "front_end/progress_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include "front_end/list_models.h"

void Cprogress_delegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QVariant value = index.data(Clist_model::progress_role);
    // Zero is still a valid value, so it gets an empty bar, not the plain cell.
    if (!value.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The selection background first, so a selected row stays marked.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The bar draws the same text itself; left here, it would be painted twice.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.minimum = 0;
    bar.maximum = 100;
    // A whole percentage: 45 fills 45 of the 100 steps.
    bar.progress = value.toInt();
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    // Styles take the bar's direction from this flag.
    bar.state = option.state | QStyle::State_Horizontal;
    bar.palette = option.palette;
    bar.fontMetrics = option.fontMetrics;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}
