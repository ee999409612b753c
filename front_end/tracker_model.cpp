/*
 * Presents a list of tracker details as a read-only Qt table. set_trackers() compares the new list
 * with the stored one and tells the views either that everything was reset or which span of rows
 * changed. The views then fetch cells through data(), which formats the stored values on each
 * request, so no text is cached.
 */
#include "front_end/tracker_model.h"

#include <QLocale>

#include "front_end/unit_text.h"

namespace {

// A negative count means unknown and gives an empty cell, while 0 is a real count and prints as
// "0".
QVariant count_cell(int64_t value) {
    return value < 0 ? QVariant() : QVariant(QLocale().toString(qlonglong(value)));
}

// Compares each field that data() draws on. A newly displayed field must be added here too, or a
// change in it alone would neither be stored nor repainted.
bool same(const Ctracker_details& a, const Ctracker_details& b) {
    return a.url == b.url && a.tier == b.tier && a.status == b.status && a.error == b.error &&
           a.seeders == b.seeders && a.leechers == b.leechers && a.downloaded == b.downloaded &&
           a.peers_received == b.peers_received && a.next_announce == b.next_announce;
}

} // namespace

void Ctracker_model::set_trackers(const std::vector<Ctracker_details>& trackers) {
    // With another row count, rows can't be paired by position, so the model resets and views drop
    // their selection.
    if (trackers.size() != trackers_.size()) {
        beginResetModel();
        trackers_ = trackers;
        endResetModel();
        return;
    }
    // One signal covers the span from the first to the last changed row. If rows 1 and 4 differ,
    // it names 1 to 4, and the unchanged rows between are merely repainted.
    int first = -1;
    int last = -1;
    for (size_t i = 0; i < trackers.size(); i++) {
        if (same(trackers[i], trackers_[i]))
            continue;
        trackers_[i] = trackers[i];
        if (first < 0)
            first = int(i);
        last = int(i);
    }
    // first is still -1 when nothing differed, and then no signal goes out.
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, column_count - 1));
}

// The table is flat: only the invalid root index has rows, and a cell reports no children.
int Ctracker_model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(trackers_.size());
}

int Ctracker_model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

// A failure without a message falls back to "Failed", so the cell is not left blank.
QString Ctracker_model::status_text(const Ctracker_details& t) {
    switch (t.status) {
    case Ctracker_details::working:
        return tr("Working");
    case Ctracker_details::updating:
        return tr("Updating");
    case Ctracker_details::failed:
        return t.error.empty() ? tr("Failed") : QString::fromStdString(t.error);
    default:
        return tr("Not contacted");
    }
}

QVariant Ctracker_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Ctracker_details& t = trackers_[index.row()];
    // The two text columns keep the view's default alignment; the numeric ones line up on the
    // right.
    if (role == Qt::TextAlignmentRole)
        return index.column() == url_column || index.column() == status_column
                   ? QVariant()
                   : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    // The tooltip carries the full error, which a narrow column may cut off.
    if (role == Qt::ToolTipRole && index.column() == status_column &&
        t.status == Ctracker_details::failed)
        return QString::fromStdString(t.error);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case tier_column:
        // Counted from 1, as users number them.
        return QLocale().toString(t.tier + 1);
    case url_column:
        return QString::fromStdString(t.url);
    case status_column:
        return status_text(t);
    case seeders_column:
        return count_cell(t.seeders);
    case leechers_column:
        return count_cell(t.leechers);
    case downloaded_column:
        return count_cell(t.downloaded);
    case peers_column:
        return count_cell(t.peers_received);
    case next_announce_column:
        // A negative time means no announce time is known, and the cell stays empty.
        return t.next_announce < 0
                   ? QVariant()
                   : QVariant(QString::fromStdString(duration_text(t.next_announce)));
    }
    return {};
}

QVariant Ctracker_model::headerData(int section, Qt::Orientation orientation, int role) const {
    // Rows get no header text; tiers are numbered in their own column instead.
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::ToolTipRole) {
        switch (section) {
        case seeders_column:
            return tr("Seeds the tracker counted in its last reply");
        case leechers_column:
            return tr("Leechers the tracker counted in its last reply");
        case downloaded_column:
            return tr("Times the tracker saw the torrent downloaded in full");
        case peers_column:
            return tr("Peers in the tracker's last reply");
        case next_announce_column:
            return tr("Time until the next announce to this tracker");
        }
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case tier_column:
        return tr("Tier");
    case url_column:
        return tr("URL");
    case status_column:
        return tr("Status");
    case seeders_column:
        return tr("Seeds");
    case leechers_column:
        return tr("Leechers");
    case downloaded_column:
        return tr("Downloaded");
    case peers_column:
        return tr("Peers");
    case next_announce_column:
        return tr("Next announce");
    }
    return {};
}
