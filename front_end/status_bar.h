#pragma once

#include <QStatusBar>
#include <cstdint>

class Ctorrent_rows;
class QLabel;

// What the status bar is made from, besides the rows.
struct Cstatus_facts {
    int64_t down_limit = 0; // bytes per second, 0 for none
    int64_t up_limit = 0;
    int64_t free_bytes = -1; // in the files location; -1 when unknown
    int peer_port = 0;       // the port the engine listens on, 0 for none
    bool incoming_seen = false;
    bool alt_speed = false; // the alternative limits are on
    // What the routers said of the port; empty while port mapping is off.
    QString port_mapping;
    int dht_nodes = -1; // -1 while the DHT is off
};

struct Cstatus_texts {
    QString rates;
    QString counts;
    QString free_space;
    QString connection;
    QString connection_tip;
    QString dht; // "DHT: 120 nodes"; empty while it is off
    bool reachable = false;
};

// The texts of the status bar: total rates with their limits, torrents
// downloading and seeding, free space, and what the engine knows of its
// port. The engine says which port it listens on, not whether others can
// reach it: "reachable" is said once a peer has dialled in.
Cstatus_texts status_texts(const Ctorrent_rows& rows, const Cstatus_facts& facts);
// True when one of the rows' listed peers dialled in to us.
bool has_incoming_peer(const Ctorrent_rows& rows);

// The main window's status bar.
class Cstatus_bar : public QStatusBar {
    Q_OBJECT
public:
    explicit Cstatus_bar(QWidget* parent = nullptr);

    void show_texts(const Cstatus_texts& texts);
    QLabel* rates_label;
    QLabel* counts_label;
    QLabel* free_label;
    QLabel* dht_label;
    QLabel* connection_label;
};
