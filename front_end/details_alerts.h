#pragma once

#include <QString>
#include <string>
#include <vector>

#include "front_end/details_tab.h"
#include "front_end/torrent_record.h"

class QComboBox;
class QTreeWidget;

// The word for an alert level. The engine's levels follow syslog: 0 it
// cannot start, 3 errors, 4 warnings, 5 notices, 6 information, 7
// diagnostics; a level outside 0 to 7 shows as its number.
QString alert_level_text(int level);

// The Alerts tab: the alert log of the selected torrent, newest first, with
// the level as a word and a choice of the levels shown (every alert, or
// those at least as severe as a level). Read again every second while shown;
// the list is rebuilt only when what it shows has changed.
class Cdetails_alerts : public Cdetails_tab {
    Q_OBJECT
public:
    explicit Cdetails_alerts(QWidget* parent = nullptr);
    void update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) override;

    // Asks the engine for the selected torrent's log. A torrent the engine no
    // longer has leaves the list as it was; no selected torrent empties it.
    void read_alerts(Cengine_face& engine, const Ctorrent_rows& rows);
    QTreeWidget* list() const { return list_; }
    QComboBox* level_box() const { return level_box_; }
    // The largest level number shown (the least severe); INT_MAX for all.
    int least_severe_shown() const;

private:
    void show_alerts();

    QTreeWidget* list_;
    QComboBox* level_box_;
    std::string info_hash_;
    std::vector<Calert_row> alerts_; // oldest first, as the engine keeps them
};
