#pragma once

#include <QTabWidget>

class Cdetails_tab;
class Cengine_face;
class Ctorrent_rows;

// The pane below the torrent list: what is going on inside the selected
// torrent, in tabs (General, Trackers, Peers, Files, Speed, Alerts). The tab
// on view is kept in the settings and shown again at the next start.
class Cdetails_pane : public QTabWidget {
    Q_OBJECT
public:
    enum t_tab { general, trackers, peers, files, speed, alerts, tab_count };

    // `peers_view` is the page's own peer list, shown as the Peers tab.
    Cdetails_pane(Cengine_face& engine, const Ctorrent_rows& rows, QWidget* peers_view,
                  QWidget* parent = nullptr);

    // Brings every tab up to date (the shown one from the engine).
    void refresh();
    void show_tab(t_tab tab);
    // The tab object, null for the Peers tab (the page fills its list).
    Cdetails_tab* tab(t_tab tab) const { return tabs_[tab]; }

private:
    Cengine_face& engine_;
    const Ctorrent_rows& rows_;
    Cdetails_tab* tabs_[tab_count] = {};
};
