/*
 * Shows the selected torrent's alert log as a list filtered by severity. Each update of the
 * visible tab reads the log from the engine, compares it with the copy in alerts_ and rebuilds the
 * list when the torrent or the log differs. Changing the level saves the choice and filters that
 * same copy again, without asking the engine.
 */
#include "front_end/details_alerts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>

#include "front_end/engine_face.h"
#include "front_end/options.h"
#include "front_end/torrent_rows.h"

namespace {

const char* const level_key = "Window/alerts_level";

// Syslog's eight levels; 1 and 2 are not used by the engine but read as
// what they mean there.
const char* const level_names[] = {
    QT_TRANSLATE_NOOP("Cdetails_alerts", "Fatal"),
    QT_TRANSLATE_NOOP("Cdetails_alerts", "Alert"),
    QT_TRANSLATE_NOOP("Cdetails_alerts", "Critical"),
    QT_TRANSLATE_NOOP("Cdetails_alerts", "Error"),
    QT_TRANSLATE_NOOP("Cdetails_alerts", "Warning"),
    QT_TRANSLATE_NOOP("Cdetails_alerts", "Notice"),
    QT_TRANSLATE_NOOP("Cdetails_alerts", "Info"),
    QT_TRANSLATE_NOOP("Cdetails_alerts", "Debug"),
};

} // namespace

QString alert_level_text(int level) {
    if (level < 0 || level > 7)
        return QString::number(level);
    // The table only marks the words for translation; the lookup happens here and must use the
    // same context name to find them.
    return QCoreApplication::translate("Cdetails_alerts", level_names[level]);
}

Cdetails_alerts::Cdetails_alerts(QWidget* parent) : Cdetails_tab(parent) {
    level_box_ = new QComboBox(this);
    level_box_->setObjectName(QStringLiteral("alert_levels"));
    // No level is greater than INT_MAX, so the filter in show_alerts lets everything through.
    level_box_->addItem(tr("All levels"), INT_MAX);
    // From the least severe up: "At least Warning" shows warnings and errors.
    for (int level : {6, 5, 4, 3})
        level_box_->addItem(tr("At least %1").arg(alert_level_text(level)), level);
    int saved = open_settings()->value(QLatin1String(level_key), INT_MAX).toInt();
    // A saved value that matches no entry gives -1 and falls back to the first one, all levels.
    int index = level_box_->findData(saved);
    level_box_->setCurrentIndex(index < 0 ? 0 : index);
    auto* label = new QLabel(tr("Show:"), this);
    label->setBuddy(level_box_);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("alert_list"));
    list_->setColumnCount(4);
    list_->setHeaderLabels({tr("Time"), tr("Level"), tr("Source"), tr("Message")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto* bar = new QHBoxLayout;
    bar->addWidget(label);
    bar->addWidget(level_box_);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(list_);

    // Connected only after the saved choice is restored and the list exists, so restoring neither
    // writes the setting back nor fills the list.
    connect(level_box_, &QComboBox::currentIndexChanged, this, [this] {
        open_settings()->setValue(QLatin1String(level_key), least_severe_shown());
        show_alerts();
    });
}

int Cdetails_alerts::least_severe_shown() const {
    return level_box_->currentData().toInt();
}

void Cdetails_alerts::update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) {
    if (shown)
        read_alerts(engine, rows);
}

void Cdetails_alerts::read_alerts(Cengine_face& engine, const Ctorrent_rows& rows) {
    const torrent_row* row = rows.selected_row();
    if (!row) {
        // Clears the list once when the selection goes away; later updates find nothing left to
        // clear and skip the rebuild.
        if (!info_hash_.empty() || !alerts_.empty()) {
            info_hash_.clear();
            alerts_.clear();
            show_alerts();
        }
        return;
    }
    std::vector<Calert_row> read;
    // Must be worked out before info_hash_ is overwritten below.
    bool same_torrent = row->info_hash == info_hash_;
    if (!read_alert_rows(engine.get_status(row->info_hash, Cengine_face::with_alerts), read)) {
        // Another torrent's log is no longer the one to show.
        if (!same_torrent) {
            info_hash_ = row->info_hash;
            alerts_.clear();
            show_alerts();
        }
        return;
    }
    // Rebuilding would lose the user's selection and scroll position, so an unchanged log leaves
    // the list alone. Two torrents with equal logs still go on, because info_hash_ has to change.
    if (same_torrent && read == alerts_)
        return;
    info_hash_ = row->info_hash;
    alerts_ = std::move(read);
    show_alerts();
}

void Cdetails_alerts::show_alerts() {
    int least = least_severe_shown();
    // Held back until the list is complete, so that it is not painted half built.
    list_->setUpdatesEnabled(false);
    list_->clear();
    QList<QTreeWidgetItem*> items;
    // The log comes oldest first; the list shows the newest on top.
    for (auto a = alerts_.rbegin(); a != alerts_.rend(); ++a) {
        // A smaller number is more severe: with "At least Warning" least is 4, so levels 3 and 4
        // stay and 5 is skipped.
        if (a->level > least)
            continue;
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::fromStdString(alert_time_text(a->time)));
        item->setText(1, alert_level_text(a->level));
        item->setText(2, QString::fromStdString(a->source));
        item->setText(3, QString::fromStdString(a->message));
        items.push_back(item);
    }
    // The list takes ownership of the items here, and clear deletes them at the next rebuild.
    list_->addTopLevelItems(items);
    // The last column, the message, is left out because the header stretches it over the remaining
    // width.
    for (int c = 0; c < list_->columnCount() - 1; c++)
        list_->resizeColumnToContents(c);
    list_->setUpdatesEnabled(true);
}
