#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/buffer.h"
#include "front_end/list_models.h"

class Cengine_face;
class QPushButton;
class QTreeView;

// One file of a torrent as the files snapshot lists it.
struct Cfile_row {
    int64_t left = 0;
    std::string name; // "/dir/name" inside the torrent; empty for a single-file torrent
    int32_t priority = 0;
    int64_t size = 0;
    std::string hash; // the Merkle root; empty for ordinary torrents
};

// The files of one torrent, by file index in the engine's order. Rows are
// made on the first reading and updated in place afterwards, never removed.
class Cfile_rows {
public:
    // Merges a snapshot of one torrent taken with the files flag. An empty
    // record (the engine has no such torrent) or one that ends early changes
    // nothing and gives false.
    bool read(const Cbuffer& record);

    const std::map<int, Cfile_row>& rows() const { return rows_; }
    const Cfile_row* find(int index) const;
    // The torrent's data path: the file itself, or the top folder.
    const std::string& storage_name() const { return storage_name_; }

private:
    std::map<int, Cfile_row> rows_;
    std::string storage_name_;
};

enum class file_column { name, percent, left, size, priority, hash };
constexpr int file_column_count = 6;

const char* file_column_header(file_column c);
bool file_column_right(file_column c);
std::string file_cell_text(const Cfile_row& row, const std::string& storage_name, file_column c);
// Three-way comparison in the column's natural direction: "%" puts the
// least complete first, "Priority" the highest first, the rest ascend.
int compare_files(const Cfile_row& a, const Cfile_row& b, file_column c);

// Where a file lies on disk: the storage name followed by the file's name.
std::string file_shell_path(const std::string& storage_name, const std::string& name);
// The folder that holds it: the path cut at its last "/"; "/" for a file at
// the top of the tree, and empty when the path names no folder at all (a
// torrent without a location yet).
std::string file_explore_path(const std::string& storage_name, const std::string& name);

class Cfile_list_model : public Clist_model {
public:
    Cfile_list_model(const Cfile_rows& rows, QObject* parent) : Clist_model(parent), rows_(rows) {}

protected:
    std::vector<int> current_ids() const override;
    int column_count(bool) const override { return file_column_count; }
    const char* header(int column) const override;
    bool right_aligned(int column) const override;
    std::string text(int row_id, int column) const override;
    QVariant sort_value(int row_id, int column) const override;
    int compare(int a, int b, int column) const override;
    QVariant progress(int row_id, int column) const override;

private:
    const Cfile_rows& rows_;
};

// "Files": the files of one torrent with their progress, size, priority and
// hash, read again every 15 seconds; priorities go up or down by one for the
// selected files; "&Open" and "&Explore" hand a file or its folder to the
// desktop.
class Cdlg_files : public QDialog {
    Q_OBJECT
public:
    Cdlg_files(QWidget* parent, Cengine_face& engine, std::string info_hash);
    ~Cdlg_files() override;

    // Asks the engine, merges the rows, sorts and sizes the columns.
    void read_files();
    // The file indexes of the selected items in list order, and of the
    // focused item (-1 for none).
    std::vector<int> selected_files() const;
    int focused_file() const;

    void change_priority(int step);
    void open_focused();
    void explore_focused();

    const Cfile_rows& rows() const { return rows_; }
    Cfile_list_model* model() const { return model_; }
    QTreeView* list() const { return list_; }
    QPushButton* explore_button() const { return explore_; }
    QPushButton* open_button() const { return open_; }
    QPushButton* decrease_button() const { return decrease_; }
    QPushButton* increase_button() const { return increase_; }

    void done(int result) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void shell_open(const std::string& path);

    Cengine_face& engine_;
    std::string info_hash_;
    Cfile_rows rows_;
    Cfile_list_model* model_;
    QTreeView* list_;
    QPushButton* explore_;
    QPushButton* open_;
    QPushButton* decrease_;
    QPushButton* increase_;
    QBasicTimer timer_;
};

// The files window for a torrent, run modally over `parent`.
void run_files_dialog(QWidget* parent, Cengine_face& engine, const std::string& info_hash);
