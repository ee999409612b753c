#pragma once

#include <string>

#include "front_end/details_tab.h"
#include "front_end/file_rows.h"

class Cfile_tree_model;
class QAction;
class QMenu;
class QTreeView;

// The Files tab: the selected torrent's files as a tree with download check
// boxes, priorities in words and completion, read again every second while
// the tab is shown. "Open" and "Open containing folder" hand the focused
// item or its folder to the desktop.
class Cdetails_files : public Cdetails_tab {
    Q_OBJECT
public:
    explicit Cdetails_files(QWidget* parent = nullptr);
    ~Cdetails_files() override;
    void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) override;

    // Asks the engine for the shown torrent's files again.
    void read_files();
    // Every file at or below the selected items (the focused one when none
    // is selected) set to a priority.
    void set_selected_priority(file_priority priority);
    void open_focused();
    void explore_focused();

    const std::string& info_hash() const { return info_hash_; }
    const Cfile_rows& rows() const { return rows_; }
    Cfile_tree_model* model() const { return model_; }
    QTreeView* tree() const { return tree_; }
    QMenu* context_menu() const { return menu_; }
    QAction* open_action() const { return open_; }
    QAction* explore_action() const { return explore_; }
    QAction* priority_action(file_priority priority) const {
        return priority_[static_cast<int>(priority)];
    }

private:
    void shell_open(const std::string& path);

    Cengine_face* engine_ = nullptr; // the one update_tab was last given
    std::string info_hash_;
    Cfile_rows rows_;
    Cfile_tree_model* model_;
    QTreeView* tree_;
    QMenu* menu_;
    QAction* open_;
    QAction* explore_;
    QAction* priority_[4] = {};
};
