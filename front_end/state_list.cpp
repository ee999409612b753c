/*
 * Keeps one row for each state_filter value, so a row's number is also the filter's number. Counts
 * come in through update_counts, rest in counts_ and reach the captions through show_counts. A
 * change of the current row is written to the settings and then announced with chosen_changed.
 */
#include "front_end/state_list.h"

#include <QCoreApplication>
#include <QSettings>
#include <algorithm>

#include "front_end/options.h"

namespace {

const char* const state_key = "Window/state_filter";

} // namespace

Cstate_list::Cstate_list(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("state_list"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    for (int f = 0; f < state_filter_count; f++)
        addItem(QString());
    // The rows must exist by now: show_counts writes through item(f).
    show_counts();
    int saved = open_settings()->value(QLatin1String(state_key), 0).toInt();
    // A stored number outside 0 to 5 falls back to row 0. This runs before the connect below, so
    // restoring the choice neither saves nor emits.
    setCurrentRow(saved >= 0 && saved < state_filter_count ? saved : 0);
    connect(this, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0) {
            // Setting row 0 calls this handler again, and that call saves and emits.
            setCurrentRow(0);
            return;
        }
        open_settings()->setValue(QLatin1String(state_key), row);
        emit chosen_changed(static_cast<state_filter>(row));
    });
    // A click on the empty part of the list (or Ctrl+click on the choice)
    // leaves the choice as it was, and shown.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (selectedItems().isEmpty() && currentItem())
            currentItem()->setSelected(true);
    });
}

void Cstate_list::update_counts(const Ctorrent_rows& rows) {
    std::array<int, state_filter_count> counts = state_filter_counts(rows);
    if (counts == counts_)
        return;
    counts_ = counts;
    show_counts();
}

void Cstate_list::show_counts() {
    for (int f = 0; f < state_filter_count; f++)
        item(f)->setText(tr("%1 (%2)")
                             .arg(QCoreApplication::translate(
                                 "state_filter", state_filter_name(static_cast<state_filter>(f))))
                             .arg(counts_[f]));
}

state_filter Cstate_list::chosen() const {
    int row = currentRow();
    return row > 0 && row < state_filter_count ? static_cast<state_filter>(row) : state_filter::all;
}

void Cstate_list::choose(state_filter f) {
    setCurrentRow(static_cast<int>(f));
}

QSize Cstate_list::sizeHint() const {
    // As wide as its longest caption with a few digits, no wider.
    int width = 0;
    // "000" leaves room for counts to grow by three digits before the caption outgrows the hint.
    for (int f = 0; f < state_filter_count; f++)
        width = std::max(width, fontMetrics().horizontalAdvance(item(f)->text() + "000"));
    return {width + 2 * frameWidth() + 16, QListWidget::sizeHint().height()};
}
