/*
 * Shows one torrent's files in a modal window that refreshes itself from the engine. A status
 * record is decoded into Cfile_rows, and the list model reads those rows by file index through a
 * const reference, so one merged reading feeds the cell texts, the sort keys and the progress
 * bars. The button handlers turn the selection or the focused item back into file indexes, look
 * the rows up and either ask the engine for a new priority or hand a path to the desktop. The
 * refresh timer and a priority change both end in read_files, which leaves the view as it was when
 * a reading fails.
 */
#include "front_end/dlg_files.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTimerEvent>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/stream.h"
#include "foundation/text.h"
#include "front_end/engine_face.h"
#include "front_end/progress_delegate.h"
#include "front_end/torrent_record.h"
#include "front_end/torrent_rows.h"
#include "front_end/window_placement.h"

namespace {

const QString placement_name = QStringLiteral("Cdlg_files");
constexpr int refresh_ms = 15000;

// Needs nothing but operator< from T, and gives exactly -1, 0 or 1.
template <class T> int three_way(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// The "%" column's key: thousandths still missing. A file of size 0 has
// nothing missing and sorts with the complete ones.
int64_t missing_key(const Cfile_row& row) {
    // With 250 of 1000 bytes left the key is 250, so a larger key means a less complete file. The
    // test also keeps a zero size from becoming the divisor.
    return row.size ? scaled_quotient(row.left, 1000, row.size) : 0;
}

} // namespace

// Decodes into locals and touches the members only after the whole record has been read, so a
// failed reading leaves the former rows and storage name intact.
bool Cfile_rows::read(const Cbuffer& record) {
    if (record.empty())
        return false;
    Cstream_reader r(record.data(), record.size());
    std::string storage;
    // The reader only moves forward: the head and the alerts must be consumed, in this order,
    // before the file count comes up.
    if (!read_record_head(r, &storage) || !skip_record_alerts(r))
        return false;
    std::vector<Cfile_row> files;
    uint64_t count = r.read_int(4);
    // The count comes from the record itself, so the loop also ends when the data runs out. A row
    // cut off in the middle may still be pushed, but the check after the loop then drops the whole
    // vector.
    for (uint64_t i = 0; i < count && !r.short_read(); i++) {
        Cfile_row f;
        // The reads follow the record's field order and cannot be rearranged. The cast through
        // int32_t brings back the sign of a priority: 0xFFFFFFFF becomes -1.
        f.left = static_cast<int64_t>(r.read_int(8));
        f.name = r.read_string();
        f.priority = static_cast<int32_t>(r.read_int(4));
        f.size = static_cast<int64_t>(r.read_int(8));
        f.hash = r.read_string();
        files.push_back(std::move(f));
    }
    if (r.short_read())
        return false;
    storage_name_ = std::move(storage);
    // A file's position in the record is its index and so its key in the map.
    for (size_t i = 0; i < files.size(); i++)
        rows_[static_cast<int>(i)] = std::move(files[i]);
    return true;
}

// The pointer leads into the map. It stays valid over later readings, as map nodes do not move and
// none is erased, but the next reading overwrites the row behind it.
const Cfile_row* Cfile_rows::find(int index) const {
    auto i = rows_.find(index);
    return i == rows_.end() ? nullptr : &i->second;
}

const char* file_column_header(file_column c) {
    // QT_TRANSLATE_NOOP only marks a word for the Clist_model context and returns it untranslated,
    // so the lookup has to happen where the header is shown.
    switch (c) {
    case file_column::name:
        return QT_TRANSLATE_NOOP("Clist_model", "Name");
    case file_column::percent:
        return "%";
    case file_column::left:
        return QT_TRANSLATE_NOOP("Clist_model", "Left");
    case file_column::size:
        return QT_TRANSLATE_NOOP("Clist_model", "Size");
    case file_column::priority:
        return QT_TRANSLATE_NOOP("Clist_model", "Priority");
    case file_column::hash:
        return QT_TRANSLATE_NOOP("Clist_model", "Hash");
    }
    return "";
}

// Priority is a number too, but stays with the left-aligned columns.
bool file_column_right(file_column c) {
    return c == file_column::percent || c == file_column::left || c == file_column::size;
}

std::string file_cell_text(const Cfile_row& row, const std::string& storage_name, file_column c) {
    switch (c) {
    case file_column::name:
        // The only file of a single-file torrent has no name of its own, so its name is taken from
        // the storage location.
        return row.name.empty() ? location_name(storage_name) : row.name;
    case file_column::percent:
        // Zero values leave the cell blank here and in the "Left" and "Priority" columns; only
        // "Size" prints them.
        return row.size ? number_text(percent_done(row.size, row.left)) : std::string();
    case file_column::left:
        return row.left ? size_text(row.left) : std::string();
    case file_column::size:
        return size_text(row.size);
    case file_column::priority:
        return row.priority ? number_text(row.priority) : std::string();
    case file_column::hash:
        return hex_encode(row.hash);
    }
    return {};
}

int compare_files(const Cfile_row& a, const Cfile_row& b, file_column c) {
    switch (c) {
    case file_column::name:
        // Compares bytes, so case counts: "Z" sorts before "a".
        return a.name.compare(b.name) < 0 ? -1 : a.name == b.name ? 0 : 1;
    case file_column::percent:
        // The arguments are swapped to put the larger key first: 900 thousandths missing against
        // 100 gives three_way(100, 900), which is -1.
        return three_way(missing_key(b), missing_key(a));
    case file_column::left:
        return three_way(a.left, b.left);
    case file_column::size:
        return three_way(a.size, b.size);
    case file_column::priority:
        return three_way(b.priority, a.priority);
    case file_column::hash:
        return a.hash.compare(b.hash) < 0 ? -1 : a.hash == b.hash ? 0 : 1;
    }
    return 0;
}

std::string file_shell_path(const std::string& storage_name, const std::string& name) {
    // A name brings its own leading "/" or is empty, so no separator is added: "/data/show" and
    // "/s1/a.mkv" give "/data/show/s1/a.mkv".
    return storage_name + name;
}

std::string file_explore_path(const std::string& storage_name, const std::string& name) {
    std::string path = file_shell_path(storage_name, name);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The ids are the map's keys, so they come out in torrent order whatever the view is sorted by.
std::vector<int> Cfile_list_model::current_ids() const {
    std::vector<int> ids;
    for (auto& [index, row] : rows_.rows())
        ids.push_back(index);
    return ids;
}

const char* Cfile_list_model::header(int column) const {
    return file_column_header(static_cast<file_column>(column));
}

bool Cfile_list_model::right_aligned(int column) const {
    return file_column_right(static_cast<file_column>(column));
}

std::string Cfile_list_model::text(int row_id, int column) const {
    const Cfile_row* row = rows_.find(row_id);
    return row ? file_cell_text(*row, rows_.storage_name(), static_cast<file_column>(column))
               : std::string();
}

// Name and hash go out as raw bytes, since a hash need not be valid UTF-8. An unknown id gives an
// invalid QVariant.
QVariant Cfile_list_model::sort_value(int row_id, int column) const {
    const Cfile_row* row = rows_.find(row_id);
    if (!row)
        return {};
    switch (static_cast<file_column>(column)) {
    case file_column::name:
        return QByteArray::fromStdString(row->name);
    case file_column::percent:
        return qlonglong(missing_key(*row));
    case file_column::left:
        return qlonglong(row->left);
    case file_column::size:
        return qlonglong(row->size);
    case file_column::priority:
        return row->priority;
    case file_column::hash:
        return QByteArray::fromStdString(row->hash);
    }
    return {};
}

int Cfile_list_model::compare(int a, int b, int column) const {
    const Cfile_row* x = rows_.find(a);
    const Cfile_row* y = rows_.find(b);
    return x && y ? compare_files(*x, *y, static_cast<file_column>(column)) : 0;
}

QVariant Cfile_list_model::progress(int row_id, int column) const {
    const Cfile_row* row = rows_.find(row_id);
    if (!row || column != static_cast<int>(file_column::percent) || !row->size)
        return {};
    // The clamp keeps the bar within its range even if the bytes left do not fit the size.
    return static_cast<int>(std::clamp<int64_t>(percent_done(row->size, row->left), 0, 100));
}

Cdlg_files::Cdlg_files(QWidget* parent, Cengine_face& engine, std::string info_hash)
    : QDialog(parent), engine_(engine), info_hash_(std::move(info_hash)) {
    setObjectName(placement_name);
    setWindowTitle(tr("Files"));
    setSizeGripEnabled(true);
    model_ = new Cfile_list_model(rows_, this);
    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("file_list"));
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view's own sorting stays off: a header click goes to the model, and show_sort then
    // copies the column and direction the model settled on into the indicator.
    list_->setSortingEnabled(false);
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(true);
    list_->header()->setStretchLastSection(false);
    list_->setItemDelegateForColumn(static_cast<int>(file_column::percent),
                                    new Cprogress_delegate(list_));
    auto show_sort = [this] {
        const Csort_state& s = model_->sort_state();
        list_->header()->setSortIndicator(s.column,
                                          s.reverse ? Qt::DescendingOrder : Qt::AscendingOrder);
    };
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this, show_sort](int column) {
        model_->click_column(column);
        show_sort();
    });
    show_sort();
    connect(list_, &QTreeView::doubleClicked, this, &Cdlg_files::open_focused);

    explore_ = new QPushButton(tr("&Explore"), this);
    open_ = new QPushButton(tr("&Open"), this);
    decrease_ = new QPushButton(tr("&Decrease priority"), this);
    increase_ = new QPushButton(tr("&Increase priority"), this);
    // Enter presses Open. The other buttons give up autoDefault, or the one with the focus would
    // take Enter over.
    open_->setDefault(true);
    for (QPushButton* b : {explore_, decrease_, increase_})
        b->setAutoDefault(false);
    connect(explore_, &QPushButton::clicked, this, &Cdlg_files::explore_focused);
    connect(open_, &QPushButton::clicked, this, &Cdlg_files::open_focused);
    connect(decrease_, &QPushButton::clicked, this, [this] { change_priority(-1); });
    connect(increase_, &QPushButton::clicked, this, [this] { change_priority(+1); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(explore_);
    buttons->addWidget(open_);
    buttons->addStretch(1);
    buttons->addWidget(decrease_);
    buttons->addWidget(increase_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(720, 360);
    restore_window_placement(this, placement_name);

    // The first reading happens here, because the timer fires only after a full interval.
    read_files();
    timer_.start(refresh_ms, this);
}

Cdlg_files::~Cdlg_files() {
    // The list reads rows_, a member, which is gone before the base class
    // deletes the children: the view and its model go first.
    delete list_;
    delete model_;
}

void Cdlg_files::read_files() {
    if (!rows_.read(engine_.get_status(info_hash_, Cengine_face::with_files)))
        return;
    // The model holds a reference to rows_, so it is told to update only after the merge.
    model_->update(true);
    for (int c = 0; c < model_->columnCount(); c++)
        list_->resizeColumnToContents(c);
}

// The selection model promises no order, hence the sort by row. What is returned are the file
// indexes, which differ from the view's rows once the list is sorted.
std::vector<int> Cdlg_files::selected_files() const {
    QModelIndexList selected = list_->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int> files;
    for (const QModelIndex& i : selected)
        files.push_back(i.data(Clist_model::row_id_role).toInt());
    return files;
}

// -1 matches no key in the map, so find() gives null for it.
int Cdlg_files::focused_file() const {
    QModelIndex current = list_->currentIndex();
    return current.isValid() ? current.data(Clist_model::row_id_role).toInt() : -1;
}

// Each new priority counts from the value last read, and the engine is told the file by name, not
// index. Reading again at once shows the outcome without waiting for the timer.
void Cdlg_files::change_priority(int step) {
    for (int index : selected_files())
        if (const Cfile_row* row = rows_.find(index))
            engine_.set_file_priority(info_hash_, row->name, row->priority + step);
    read_files();
}

void Cdlg_files::open_focused() {
    const Cfile_row* row = rows_.find(focused_file());
    if (!row)
        return;
    shell_open(file_shell_path(rows_.storage_name(), row->name));
}

void Cdlg_files::explore_focused() {
    const Cfile_row* row = rows_.find(focused_file());
    // Without a focused file the name is empty, so the folder holding the torrent's data opens:
    // "/data" for "/data/show".
    std::string folder = file_explore_path(rows_.storage_name(), row ? row->name : std::string());
    if (!folder.empty())
        shell_open(folder);
}

void Cdlg_files::shell_open(const std::string& path) {
    // Failures (no handler, a missing file) are the desktop's to show.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// Accepting, rejecting and closing the window all end here, so the placement is saved each way.
void Cdlg_files::done(int result) {
    timer_.stop();
    save_window_placement(this, placement_name);
    QDialog::done(result);
}

void Cdlg_files::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId())
        read_files();
    else
        QDialog::timerEvent(event);
}

// exec() returns only when the window is closed, so the dialog can live on the stack and refer to
// the engine.
void run_files_dialog(QWidget* parent, Cengine_face& engine, const std::string& info_hash) {
    Cdlg_files dialog(parent, engine, info_hash);
    dialog.exec();
}
