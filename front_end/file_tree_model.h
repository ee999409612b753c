#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "front_end/file_rows.h"

enum class file_tree_column { name, size, percent, priority };
constexpr int file_tree_column_count = 4;

// The files of one torrent as a tree of folders: each item has a check box
// for "download" (a folder's is partly checked when only some files below
// it are), its size, its completion and its priority in words. The tree is
// built again only when the file names change; otherwise each refresh
// updates the items in place, so that a view keeps what is expanded and
// selected.
class Cfile_tree_model : public QAbstractItemModel {
    Q_OBJECT
public:
    // The same roles as the lists' (the progress delegate reads the bar's).
    static constexpr int progress_role = Qt::UserRole + 2;
    // The engine priority a file or folder would be set to: setData with it
    // on the Priority column sets every file below the item.
    static constexpr int priority_role = Qt::UserRole + 3;

    explicit Cfile_tree_model(QObject* parent = nullptr);
    ~Cfile_tree_model() override;

    // Shows these rows; true when the tree was built again.
    bool show_rows(const Cfile_rows& rows);
    void clear();

    // The engine is told each file's new priority by its name.
    std::function<void(const std::string& name, int priority)> set_file_priority;

    // Sets every file at or below the items (each file once); a file
    // already there is not told again.
    void set_priority(const QModelIndexList& items, int priority);
    bool is_folder(const QModelIndex& item) const;
    // The file indexes at or below an item, in the engine's order.
    std::vector<int> files_below(const QModelIndex& item) const;
    // A file's name ("/dir/a.txt", empty for a single-file torrent) or a
    // folder's path ("/dir"), as file_shell_path takes it.
    std::string item_path(const QModelIndex& item) const;
    // The item of a file name or folder path, invalid when there is none.
    QModelIndex find(const std::string& path) const;
    static QString priority_text(file_priority priority);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Cnode;
    Cnode* node(const QModelIndex& index) const;
    QModelIndex index_of(const Cnode* n, int column = 0) const;
    void build(const Cfile_rows& rows);
    void total_up(Cnode& n);
    void mark_changed(const Cnode& n);

    std::unique_ptr<Cnode> root_;
    std::vector<Cnode*> files_; // by file index
    std::vector<std::string> names_;
    std::string storage_name_;
    QIcon folder_icon_;
    QIcon file_icon_;
};
