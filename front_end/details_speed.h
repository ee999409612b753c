#pragma once

#include <cstdint>
#include <string>

#include "front_end/details_tab.h"
#include "front_end/rate_history.h"

class QComboBox;
class Cspeed_graph;

// The Speed tab: the down and up rates of the last five minutes, of all
// torrents or of the selected one. The samples are taken at every refresh
// whether the tab is on view or not, so the graph has its history when it
// is opened.
class Cdetails_speed : public Cdetails_tab {
    Q_OBJECT
public:
    explicit Cdetails_speed(QWidget* parent = nullptr);
    void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) override;

    // One sample of the rows at `now_ms` (a steady clock); the graph follows
    // when `shown`.
    void sample(const Ctorrent_rows& rows, int64_t now_ms, bool shown);
    const Crate_history& history() const { return history_; }
    Cspeed_graph* graph() const { return graph_; }
    // "All torrents" (0) or "Selected torrent" (1).
    QComboBox* choice_box() const { return choice_; }
    bool all_torrents() const;

private:
    void show_samples();

    Crate_history history_;
    Cspeed_graph* graph_;
    QComboBox* choice_;
    std::string selected_hash_;
    int64_t now_ms_ = 0;
};
