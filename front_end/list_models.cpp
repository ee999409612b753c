/*
 * Presents torrent and peer rows to Qt views as flat, sortable tables. The base class holds just
 * the row ids in display order and the sort state; cells are looked up by id in rows kept
 * elsewhere, which must outlive the models. update and refill take the current ids from the
 * derived class, then sort_items orders them and moves the persistent indexes along. Between a
 * change of the rows and the next update, ids_ may name rows that are gone, so the lookups have to
 * cope with a missing row.
 */
#include "front_end/list_models.h"

#include <QCoreApplication>
#include <algorithm>
#include <functional>
#include <set>

#include "foundation/text.h"

// Qt passes a valid parent to ask for an item's children; answering 0 keeps the table flat.
int Clist_model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

int Clist_model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count(advanced_);
}

QVariant Clist_model::data(const QModelIndex& index, int role) const {
    // Keeps the ids_ lookup below, and the column numbers that the derived classes cast to enums,
    // within range.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    int id = ids_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return display(id, index.column());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(
            Qt::AlignVCenter | (right_aligned(index.column()) ? Qt::AlignRight : Qt::AlignLeft)));
    case row_id_role:
        return id;
    case sort_value_role:
        return sort_value(id, index.column());
    case progress_role:
        return progress(id, index.column());
    case Qt::ToolTipRole:
        return tool_tip(id, index.column());
    }
    return {};
}

QVariant Clist_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    // The context must be the one the header texts are marked with in list_columns.cpp, or no
    // translation is found and the English text is returned.
    if (role == Qt::DisplayRole)
        return QCoreApplication::translate("Clist_model", header(section));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(
            Qt::AlignVCenter | (right_aligned(section) ? Qt::AlignRight : Qt::AlignLeft)));
    if (role == Qt::ToolTipRole)
        return header_tool_tip(section);
    return {};
}

QString Clist_model::display(int row_id, int column) const {
    return QString::fromStdString(text(row_id, column));
}

// The order Qt passes is ignored, since the click rule sets the direction. Each call counts as a
// click, so repeating it for the column just sorted flips the list.
void Clist_model::sort(int column, Qt::SortOrder) {
    click_column(column);
}

int Clist_model::position(int row_id) const {
    auto i = std::find(ids_.begin(), ids_.end(), row_id);
    return i == ids_.end() ? -1 : static_cast<int>(i - ids_.begin());
}

// ids_ changes only between matching begin and end calls, as Qt requires. Unlike refill, this
// keeps the selection and other persistent indexes on the rows that stay.
void Clist_model::update(bool sort) {
    std::vector<int> now = current_ids();
    std::set<int> wanted(now.begin(), now.end());
    // Runs from the back, so that erasing position i does not shift the positions still to be
    // visited.
    for (int i = static_cast<int>(ids_.size()) - 1; i >= 0; i--) {
        if (wanted.count(ids_[i]))
            continue;
        beginRemoveRows({}, i, i);
        ids_.erase(ids_.begin() + i);
        endRemoveRows();
    }
    std::set<int> present(ids_.begin(), ids_.end());
    std::vector<int> added;
    for (int id : now)
        if (!present.count(id))
            added.push_back(id);
    // With nothing added, the announced range would end before it starts. The last position is
    // inclusive: 2 ids appended to a list of 5 are announced as 5 to 6.
    if (!added.empty()) {
        int first = static_cast<int>(ids_.size());
        beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
        ids_.insert(ids_.end(), added.begin(), added.end());
        endInsertRows();
    }
    // An empty list has no corner cells to name. One signal spans the whole table because the
    // model keeps no record of which values changed.
    if (!ids_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    if (sort)
        sort_items();
}

// The reset makes views drop their selection, which update avoids. Sorting waits until the reset
// has ended, since it sends layout signals of its own.
void Clist_model::refill() {
    beginResetModel();
    ids_ = current_ids();
    endResetModel();
    sort_items();
}

void Clist_model::sort_items() {
    // A sort column that is not shown falls back to column 0 in its natural direction.
    if (sort_.column >= columnCount())
        sort_ = {};
    int column = sort_.column;
    bool reverse = sort_.reverse;
    std::vector<int> sorted = ids_;
    // Reversing swaps the arguments instead of negating the result, so equal keys still compare as
    // not less and stable_sort keeps their order in both directions.
    std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
        return reverse ? compare(b, a, column) < 0 : compare(a, b, column) < 0;
    });
    // An unchanged order sends no signals, which spares the views a new layout after an update
    // that moved nothing.
    if (sorted == ids_)
        return;
    // Must come before the persistent indexes are read, because views may create more of them in
    // answer to this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QModelIndexList before = persistentIndexList();
    // Indexes hold positions, so the ids behind them are noted while ids_ still has the old order.
    // If 7, 9, 4 is sorted to 4, 7, 9, an index at row 0 stands for id 7 and moves to row 1.
    std::vector<int> before_ids;
    for (const QModelIndex& i : before)
        before_ids.push_back(ids_[i.row()]);
    ids_ = sorted;
    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); i++)
        after.push_back(index(position(before_ids[i]), before[i].column()));
    // Pairs the old and new indexes entry by entry. Without it a selection would stay at its row
    // number and pass to whatever row lands there.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void Clist_model::click_column(int column) {
    sort_.click(column);
    sort_items();
}

void Clist_model::set_advanced(bool advanced) {
    if (advanced == advanced_)
        return;
    // The advanced columns come last, so the range to add or remove starts at the basic count: 12
    // to 13 for torrents, 9 alone for peers.
    int basic = column_count(false);
    int all = column_count(true);
    if (advanced) {
        beginInsertColumns({}, basic, all - 1);
        // Set between begin and end because columnCount reads it: the old count must hold up to
        // the begin call and the new one from the end call.
        advanced_ = true;
        endInsertColumns();
    } else {
        beginRemoveColumns({}, basic, all - 1);
        advanced_ = false;
        endRemoveColumns();
        // The column the list was sorted by has just been removed, so the order returns to column
        // 0.
        if (sort_.column >= basic) {
            sort_ = {};
            sort_items();
        }
    }
}

// Torrent list.

void Ctorrent_list_model::set_filter(state_filter state, const QString& name) {
    // Only stores the filter; ids_ stays as it is and no signal goes out until update or refill
    // calls current_ids.
    state_ = state;
    name_ = name;
}

std::vector<int> Ctorrent_list_model::current_ids() const {
    std::vector<int> ids;
    for (auto& [id, row] : rows_.rows()) {
        if (!state_filter_matches(state_, row))
            continue;
        // An empty name filter is skipped, so only the state decides then.
        if (!name_.isEmpty() &&
            !QString::fromStdString(row.name).contains(name_, Qt::CaseInsensitive))
            continue;
        ids.push_back(id);
    }
    return ids;
}

const char* Ctorrent_list_model::header(int column) const {
    return torrent_column_header(static_cast<torrent_column>(column));
}

bool Ctorrent_list_model::right_aligned(int column) const {
    return torrent_column_right(static_cast<torrent_column>(column));
}

std::string Ctorrent_list_model::text(int row_id, int column) const {
    const torrent_row* row = rows_.find(row_id);
    return row ? torrent_cell_text(*row, static_cast<torrent_column>(column)) : std::string();
}

QString Ctorrent_list_model::display(int row_id, int column) const {
    const torrent_row* row = rows_.find(row_id);
    if (!row || static_cast<torrent_column>(column) != torrent_column::state)
        return Clist_model::display(row_id, column);
    // The state's name is translated under the context it was marked with; the error's own text
    // follows unchanged.
    torrent_state s = state_of(*row);
    QString name = QCoreApplication::translate("torrent_state", torrent_state_name(s));
    return s == torrent_state::error ? name + QString::fromStdString(row->error) : name;
}

// Gives plain keys without a direction: amounts that compare_torrents lists largest first are not
// negated here. Names and hashes go out as QByteArray, which keeps their bytes where a QString
// would decode them.
QVariant Ctorrent_list_model::sort_value(int row_id, int column) const {
    const torrent_row* row = rows_.find(row_id);
    if (!row)
        return {};
    switch (static_cast<torrent_column>(column)) {
    case torrent_column::name:
        return QByteArray::fromStdString(row->name);
    case torrent_column::percent:
        // The share left in thousandths, the same key compare_completion uses: 250 of 1000 bytes
        // left give 250. A size of 0 has no key and gives an invalid QVariant.
        return row->size ? QVariant(qlonglong(scaled_quotient(row->left, 1000, row->size)))
                         : QVariant();
    case torrent_column::size:
        // QVariant has no constructor for long, so where int64_t is long the call would be
        // ambiguous without the cast.
        return qlonglong(row->size);
    case torrent_column::left:
        return qlonglong(row->left);
    case torrent_column::downloaded:
        return qlonglong(row->downloaded);
    case torrent_column::uploaded:
        return qlonglong(row->uploaded);
    case torrent_column::down_rate:
        return qlonglong(shown_down_rate(*row));
    case torrent_column::up_rate:
        return qlonglong(shown_up_rate(*row));
    case torrent_column::eta:
        return qlonglong(eta_seconds(*row));
    case torrent_column::leechers:
        return row->leechers;
    case torrent_column::seeders:
        return row->seeders;
    case torrent_column::state:
        return static_cast<int>(state_of(*row));
    case torrent_column::flags:
        return row->running;
    case torrent_column::hash:
        return QByteArray::fromStdString(row->info_hash);
    }
    return {};
}

int Ctorrent_list_model::compare(int a, int b, int column) const {
    const torrent_row* x = rows_.find(a);
    const torrent_row* y = rows_.find(b);
    return x && y ? compare_torrents(*x, *y, static_cast<torrent_column>(column)) : 0;
}

QVariant Ctorrent_list_model::progress(int row_id, int column) const {
    const torrent_row* row = rows_.find(row_id);
    if (!row || column != static_cast<int>(torrent_column::percent) || !row->size)
        return {};
    // The clamp holds the promised range when `left` exceeds the size: 1500 left of 1000 works out
    // as -50 and is returned as 0.
    return static_cast<int>(std::clamp<int64_t>(percent_done(row->size, row->left), 0, 100));
}

// Peer list.

const peer_row* Cpeer_list_model::peer(int row_id) const {
    // Looks in the torrent selected now, which may not be the one ids_ was filled from. The
    // pointer leads into that torrent's peer map, so use it at once and do not keep it.
    const torrent_row* torrent = rows_.selected_row();
    if (!torrent)
        return nullptr;
    auto i = torrent->peers.find(row_id);
    return i == torrent->peers.end() ? nullptr : &i->second;
}

std::vector<int> Cpeer_list_model::current_ids() const {
    std::vector<int> ids;
    if (const torrent_row* torrent = rows_.selected_row())
        for (auto& [id, p] : torrent->peers)
            ids.push_back(id);
    return ids;
}

const char* Cpeer_list_model::header(int column) const {
    return peer_column_header(static_cast<peer_column>(column));
}

bool Cpeer_list_model::right_aligned(int column) const {
    return peer_column_right(static_cast<peer_column>(column));
}

std::string Cpeer_list_model::text(int row_id, int column) const {
    const peer_row* p = peer(row_id);
    const torrent_row* torrent = rows_.selected_row();
    // A peer is found only through a selected torrent, so a non-null p means that torrent is
    // non-null too; p has to be tested before the size is read.
    return p ? peer_cell_text(*p, torrent->size, static_cast<peer_column>(column)) : std::string();
}

QVariant Cpeer_list_model::sort_value(int row_id, int column) const {
    const peer_row* p = peer(row_id);
    if (!p)
        return {};
    switch (static_cast<peer_column>(column)) {
    case peer_column::host:
        // Its bytes after a family byte: numeric order, IPv4 before IPv6.
        return QByteArray::fromStdString(std::string(1, p->address.is_v4() ? '\4' : '\6') +
                                         p->address.address_bytes());
    case peer_column::port:
        return p->port;
    case peer_column::client:
        return QByteArray::fromStdString(p->client);
    case peer_column::flags:
        return QByteArray::fromStdString(peer_flags_text(*p));
    case peer_column::percent:
        // The bytes left suffice as a key, since the peers listed all belong to one torrent.
        return qlonglong(p->left);
    case peer_column::down_rate:
        return p->down_rate;
    case peer_column::up_rate:
        return p->up_rate;
    case peer_column::downloaded:
        return qlonglong(p->downloaded);
    case peer_column::uploaded:
        return qlonglong(p->uploaded);
    case peer_column::peer_id:
        return QByteArray::fromStdString(p->peer_id);
    }
    return {};
}

int Cpeer_list_model::compare(int a, int b, int column) const {
    const peer_row* x = peer(a);
    const peer_row* y = peer(b);
    return x && y ? compare_peers(*x, *y, static_cast<peer_column>(column)) : 0;
}

QVariant Cpeer_list_model::progress(int row_id, int column) const {
    const peer_row* p = peer(row_id);
    const torrent_row* torrent = rows_.selected_row();
    // The test of p comes first because it also guards the read of torrent->size.
    if (!p || column != static_cast<int>(peer_column::percent) || !torrent->size)
        return {};
    return static_cast<int>(std::clamp<int64_t>(percent_done(torrent->size, p->left), 0, 100));
}

namespace {

// "C: we choke the peer", one line per letter the filter lets through.
QString legend_lines(const std::function<bool(char)>& shown) {
    QStringList lines;
    for (const Cpeer_flag& f : peer_flag_legend())
        if (shown(f.letter))
            lines << QString(QLatin1Char(f.letter)) + QStringLiteral(": ") +
                         QCoreApplication::translate("Clist_model", f.meaning);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QVariant Cpeer_list_model::tool_tip(int row_id, int column) const {
    const peer_row* p = peer(row_id);
    if (!p || column != static_cast<int>(peer_column::flags))
        return {};
    QString lines = legend_lines([p](char letter) { return peer_has_flag(*p, letter); });
    // A peer without flags gives an invalid QVariant, so the view gets no tip at all instead of an
    // empty one.
    return lines.isEmpty() ? QVariant() : QVariant(lines);
}

QVariant Cpeer_list_model::header_tool_tip(int column) const {
    if (column != static_cast<int>(peer_column::flags))
        return {};
    return legend_lines([](char) { return true; });
}
