/*
 * Presents a torrent's file rows to Qt views as a folder tree with totals. show_rows either builds
 * the nodes from the names or copies new numbers into the existing ones; total_up then recomputes
 * the folders and, for an update in place, mark_changed tells the views. The nodes belong to
 * root_, while files_ and the model indexes hold raw pointers to them, so the tree may only be
 * replaced between beginResetModel and endResetModel. Edits come through setData or set_priority,
 * which change the nodes, pass each new priority to set_file_priority and total up again.
 */
#include "front_end/file_tree_model.h"

#include <QApplication>
#include <QStyle>
#include <algorithm>
#include <map>
#include <set>

#include "foundation/text.h"
#include "front_end/list_columns.h"
#include "front_end/torrent_rows.h"
#include "front_end/unit_text.h"

// One file or folder. Children are held by unique_ptr, so a node keeps its address while siblings
// are added or sorted. row must match the node's place in parent->children, since index_of builds
// indexes from it.
struct Cfile_tree_model::Cnode {
    std::string name; // the part shown
    std::string path; // see item_path
    int file = -1;    // the file index; -1 for a folder
    Cnode* parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Cnode>> children;
    int64_t size = 0;
    int64_t left = 0;
    int priority = 0; // a file's engine priority
    // Totals of the files at or below: how many, and how many are not
    // skipped; the priority they all share, or -1 when they differ.
    int files = 0;
    int wanted = 0;
    int shared = -1;
};

// The icons come from the application's style, so a QApplication has to exist first.
Cfile_tree_model::Cfile_tree_model(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Cnode>()),
      folder_icon_(QApplication::style()->standardIcon(QStyle::SP_DirIcon)),
      file_icon_(QApplication::style()->standardIcon(QStyle::SP_FileIcon)) {}

// Defined here because unique_ptr needs the full Cnode to delete it, and the header only declares
// that type.
Cfile_tree_model::~Cfile_tree_model() = default;

QString Cfile_tree_model::priority_text(file_priority priority) {
    switch (priority) {
    case file_priority::skip:
        return tr("Skip");
    case file_priority::low:
        return tr("Low");
    case file_priority::normal:
        break;
    case file_priority::high:
        return tr("High");
    }
    return tr("Normal");
}

bool Cfile_tree_model::show_rows(const Cfile_rows& rows) {
    std::vector<std::string> names;
    names.reserve(rows.rows().size());
    for (auto& [index, row] : rows.rows())
        names.push_back(row.name);
    // The storage name counts too, because the item of a single-file torrent is named from it.
    // files_ reaches up to the highest index, so equal sizes mean that it was built without gaps
    // and the update below finds a node in each slot.
    if (names != names_ || rows.storage_name() != storage_name_ || files_.size() != names.size()) {
        beginResetModel();
        names_ = std::move(names);
        storage_name_ = rows.storage_name();
        build(rows);
        endResetModel();
        return true;
    }
    for (auto& [index, row] : rows.rows()) {
        Cnode& n = *files_[index];
        n.size = row.size;
        n.left = row.left;
        n.priority = row.priority;
    }
    total_up(*root_);
    mark_changed(*root_);
    return false;
}

void Cfile_tree_model::clear() {
    if (names_.empty() && root_->children.empty())
        return;
    beginResetModel();
    names_.clear();
    storage_name_.clear();
    files_.clear();
    root_ = std::make_unique<Cnode>();
    endResetModel();
}

void Cfile_tree_model::build(const Cfile_rows& rows) {
    root_ = std::make_unique<Cnode>();
    files_.assign(rows.rows().empty() ? 0 : rows.rows().rbegin()->first + 1, nullptr);
    std::map<std::string, Cnode*> folders; // by path
    auto add = [](Cnode& parent, std::string name, std::string path) {
        auto n = std::make_unique<Cnode>();
        n->name = std::move(name);
        n->path = std::move(path);
        n->parent = &parent;
        parent.children.push_back(std::move(n));
        return parent.children.back().get();
    };
    for (auto& [index, row] : rows.rows()) {
        Cnode* at = root_.get();
        Cnode* file;
        if (row.name.empty()) {
            // A single-file torrent: its file is known by the storage name.
            file = add(*at, location_name(rows.storage_name()), std::string());
        } else {
            std::string path;
            size_t start = row.name[0] == '/' ? 1 : 0;
            // For "/a/b/c.txt" the search starts at 1. The slash at 2 gives folder "/a", shown as
            // "a"; the slash at 4 gives "/a/b", shown as "b"; the rest, "c.txt", is the file.
            for (size_t slash; (slash = row.name.find('/', start)) != std::string::npos;
                 start = slash + 1) {
                path = row.name.substr(0, slash);
                // Keyed by the full path, so that folders of the same name under different parents
                // stay apart.
                Cnode*& folder = folders[path];
                if (!folder)
                    folder = add(*at, row.name.substr(start, slash - start), path);
                at = folder;
            }
            file = add(*at, row.name.substr(start), row.name);
        }
        file->file = index;
        file->size = row.size;
        file->left = row.left;
        file->priority = row.priority;
        files_[index] = file;
    }
    // Folders before files, each by name, as file managers list them.
    std::function<void(Cnode&)> order = [&order](Cnode& n) {
        std::stable_sort(n.children.begin(), n.children.end(),
                         [](const std::unique_ptr<Cnode>& a, const std::unique_ptr<Cnode>& b) {
                             bool a_folder = a->file < 0;
                             bool b_folder = b->file < 0;
                             if (a_folder != b_folder)
                                 return a_folder;
                             // Names compare by bytes, so "Z" comes before "a"; equal names stay
                             // in the order they were added.
                             return a->name < b->name;
                         });
        for (size_t i = 0; i < n.children.size(); i++) {
            n.children[i]->row = static_cast<int>(i);
            order(*n.children[i]);
        }
    };
    order(*root_);
    total_up(*root_);
}

// Recomputes a folder from its children, which are totalled first; a file's totals come from its
// own values. The sums restart at zero, so repeated calls don't count anything twice.
void Cfile_tree_model::total_up(Cnode& n) {
    if (n.file >= 0) {
        n.files = 1;
        n.wanted = file_priority_of(n.priority) != file_priority::skip;
        n.shared = static_cast<int>(file_priority_of(n.priority));
        return;
    }
    n.size = n.left = 0;
    n.files = n.wanted = 0;
    n.shared = -1;
    for (size_t i = 0; i < n.children.size(); i++) {
        Cnode& c = *n.children[i];
        total_up(c);
        n.size += c.size;
        n.left += c.left;
        n.files += c.files;
        n.wanted += c.wanted;
        // The first child sets the value and a different one turns it to -1, where it stays:
        // Normal, Low, Low goes 2, -1, -1. The words are compared, not the engine numbers, so
        // files at 1 and 5 are both High and make no mix.
        n.shared = i == 0 || c.shared == n.shared ? c.shared : -1;
    }
}

// One dataChanged can only span items of the same parent, so each folder's children get a signal
// of their own, from the first row and column to the last.
void Cfile_tree_model::mark_changed(const Cnode& n) {
    if (n.children.empty())
        return;
    int last = static_cast<int>(n.children.size()) - 1;
    emit dataChanged(index_of(n.children.front().get()),
                     index_of(n.children.back().get(), file_tree_column_count - 1));
    for (int i = 0; i <= last; i++)
        if (n.children[i]->file < 0)
            mark_changed(*n.children[i]);
}

Cfile_tree_model::Cnode* Cfile_tree_model::node(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Cnode*>(index.internalPointer()) : root_.get();
}

// The root and null both give an invalid index, so parent and find can pass on their results
// without a test.
QModelIndex Cfile_tree_model::index_of(const Cnode* n, int column) const {
    if (!n || n == root_.get())
        return {};
    return createIndex(n->row, column, const_cast<Cnode*>(n));
}

bool Cfile_tree_model::is_folder(const QModelIndex& item) const {
    return item.isValid() && node(item)->file < 0;
}

// An invalid item stands for the root and gives the whole torrent. The walk follows the order
// shown, by name, hence the sort back to index order.
std::vector<int> Cfile_tree_model::files_below(const QModelIndex& item) const {
    std::vector<int> files;
    std::function<void(const Cnode&)> walk = [&](const Cnode& n) {
        if (n.file >= 0)
            files.push_back(n.file);
        for (const auto& c : n.children)
            walk(*c);
    };
    walk(*node(item));
    std::sort(files.begin(), files.end());
    return files;
}

std::string Cfile_tree_model::item_path(const QModelIndex& item) const {
    return item.isValid() ? node(item)->path : std::string();
}

QModelIndex Cfile_tree_model::find(const std::string& path) const {
    std::function<const Cnode*(const Cnode&)> walk = [&](const Cnode& n) -> const Cnode* {
        for (const auto& c : n.children) {
            if (c->path == path)
                return c.get();
            if (const Cnode* found = walk(*c))
                return found;
        }
        return nullptr;
    };
    return index_of(walk(*root_));
}

void Cfile_tree_model::set_priority(const QModelIndexList& items, int priority) {
    // A selection may hold a folder along with items inside it, or several columns of one row; the
    // set keeps each file from being handled twice.
    std::set<int> files;
    for (const QModelIndex& item : items)
        if (item.isValid())
            for (int f : files_below(item))
                files.insert(f);
    bool changed = false;
    for (int f : files) {
        Cnode& n = *files_[f];
        // Engine numbers are compared here: a file at 5 that is set to 1 is changed and told,
        // though it reads High both times.
        if (n.priority == priority)
            continue;
        n.priority = priority;
        changed = true;
        if (set_file_priority)
            set_file_priority(names_[f], priority);
    }
    if (!changed)
        return;
    // Done once for the whole batch, because both calls walk the entire tree.
    total_up(*root_);
    mark_changed(*root_);
}

QModelIndex Cfile_tree_model::index(int row, int column, const QModelIndex& parent) const {
    const Cnode* p = node(parent);
    if (row < 0 || column < 0 || column >= file_tree_column_count ||
        row >= static_cast<int>(p->children.size()))
        return {};
    return createIndex(row, column, p->children[row].get());
}

QModelIndex Cfile_tree_model::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    return index_of(node(child)->parent);
}

int Cfile_tree_model::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only the items of column 0 have children.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return static_cast<int>(node(parent)->children.size());
}

int Cfile_tree_model::columnCount(const QModelIndex&) const {
    return file_tree_column_count;
}

QVariant Cfile_tree_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const Cnode& n = *node(index);
    auto column = static_cast<file_tree_column>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case file_tree_column::name:
            return QString::fromStdString(n.name);
        case file_tree_column::size:
            return QString::fromStdString(byte_text(n.size));
        case file_tree_column::percent:
            // With a size of 0 there is no share to show: the cell stays blank and progress_role
            // gives no value.
            return n.size ? QString::fromStdString(number_text(percent_done(n.size, n.left)))
                          : QString();
        case file_tree_column::priority:
            return n.shared < 0 ? tr("Mixed") : priority_text(file_priority(n.shared));
        }
        return {};
    case Qt::CheckStateRole:
        if (column != file_tree_column::name)
            return {};
        // A folder of 5 files with 2 skipped has wanted 3 and is partly checked. A file has files
        // 1, so it is either checked or not.
        return n.wanted == n.files ? Qt::Checked
               : n.wanted == 0     ? Qt::Unchecked
                                   : Qt::PartiallyChecked;
    case Qt::DecorationRole:
        if (column != file_tree_column::name)
            return {};
        return n.file < 0 ? folder_icon_ : file_icon_;
    case Qt::TextAlignmentRole: {
        bool right = column == file_tree_column::size || column == file_tree_column::percent;
        return QVariant::fromValue(
            Qt::Alignment(Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft)));
    }
    case progress_role:
        if (column != file_tree_column::percent || !n.size)
            return {};
        return static_cast<int>(std::clamp<int64_t>(percent_done(n.size, n.left), 0, 100));
    case priority_role:
        // A file gives its exact engine number, a folder the one that belongs to its shared word:
        // files at 5 and 7 make the folder answer 1. A mix gives an empty variant.
        if (n.file >= 0)
            return n.priority;
        return n.shared < 0 ? QVariant() : QVariant(engine_priority_of(file_priority(n.shared)));
    }
    return {};
}

bool Cfile_tree_model::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid())
        return false;
    Cnode& n = *node(index);
    if (role == Qt::CheckStateRole && index.column() == int(file_tree_column::name)) {
        // Checking takes the skipped files below back at the normal
        // priority; files already wanted keep theirs.
        bool check = value.toInt() != Qt::Unchecked;
        QModelIndexList touched;
        for (int f : files_below(index)) {
            bool skipped = file_priority_of(files_[f]->priority) == file_priority::skip;
            // Picks the skipped files when checking and the wanted ones when unchecking. In a
            // folder with one skipped file and others at 0 and 1, checking touches the first alone
            // and unchecking the other two.
            if (skipped == check)
                touched << index_of(files_[f]);
        }
        set_priority(touched,
                     check ? normal_file_priority : engine_priority_of(file_priority::skip));
        return true;
    }
    // A plain edit is taken for files alone; a folder needs priority_role, which sets all the
    // files below it.
    if (role == priority_role || (role == Qt::EditRole && n.file >= 0)) {
        if (!value.canConvert<int>())
            return false;
        set_priority({index}, value.toInt());
        return true;
    }
    return false;
}

Qt::ItemFlags Cfile_tree_model::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == int(file_tree_column::name))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant Cfile_tree_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= file_tree_column_count)
        return {};
    if (role == Qt::DisplayRole) {
        // The lists' own words, translated once for all of them.
        static const char* const headers[] = {
            QT_TRANSLATE_NOOP("Clist_model", "Name"),
            QT_TRANSLATE_NOOP("Clist_model", "Size"),
            QT_TRANSLATE_NOOP("Clist_model", "%"),
            QT_TRANSLATE_NOOP("Clist_model", "Priority"),
        };
        // section is the column number, so the array has to keep the order of file_tree_column.
        return QCoreApplication::translate("Clist_model", headers[section]);
    }
    if (role == Qt::TextAlignmentRole) {
        auto c = static_cast<file_tree_column>(section);
        bool right = c == file_tree_column::size || c == file_tree_column::percent;
        return QVariant::fromValue(
            Qt::Alignment(Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft)));
    }
    return {};
}
