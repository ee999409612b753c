#pragma once

#include <string>

#include "front_end/details_tab.h"

class Ctracker_model;
class QAction;
class QMenu;
class QPushButton;
class QTreeView;
struct Ctorrent_details;

// The Trackers tab: one row per tracker with its state and its last reply.
// "Announce now" announces the torrent to its trackers; "Copy URL" copies the
// selected tracker's URL. Both are in the list's context menu too.
class Cdetails_trackers : public Cdetails_tab {
    Q_OBJECT
public:
    explicit Cdetails_trackers(QWidget* parent = nullptr);
    void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) override;
    // Shows the trackers of a record; null empties the list.
    void show_details(const Ctorrent_details* details);

    void announce_now();
    void copy_url();

    Ctracker_model* model() const { return model_; }
    QTreeView* view() const { return view_; }
    QPushButton* announce_button() const { return announce_; }
    QPushButton* copy_button() const { return copy_; }
    QMenu* context_menu() const { return menu_; }

private:
    void update_buttons();

    Ctracker_model* model_;
    QTreeView* view_;
    QPushButton* announce_;
    QPushButton* copy_;
    QMenu* menu_;
    QAction* announce_action_;
    QAction* copy_action_;
    Cengine_face* engine_ = nullptr;
    std::string info_hash_; // of the torrent shown; empty for none
};
