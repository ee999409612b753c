/*
 * Turns the torrent rows and the engine's facts into status bar texts, and puts those texts into
 * labels. status_texts does the deciding without touching a widget; show_texts only copies its
 * result to the labels. An empty text stands for a fact that is unknown or switched off.
 */
#include "front_end/status_bar.h"

#include <QLabel>

#include "front_end/list_columns.h"
#include "front_end/torrent_rows.h"
#include "front_end/unit_text.h"

namespace {

QString rate(int64_t bytes_per_second) {
    // Zero and negative rates get the fixed text and do not reach rate_text.
    return bytes_per_second > 0 ? QString::fromStdString(rate_text(bytes_per_second))
                                : QStringLiteral("0 B/s");
}

// A limit of 0 means none and leaves the brackets out: with a total of 0 and no limit the text is
// the arrow and "0 B/s".
QString with_limit(const QString& arrow, int64_t total, int64_t limit) {
    QString text = arrow + QLatin1Char(' ') + rate(total);
    if (limit > 0)
        text += QStringLiteral(" (") + rate(limit) + QLatin1Char(')');
    return text;
}

} // namespace

// Looks only at the peers the rows hold now. A Ctorrent_rows::read without peers clears those of
// every row but the selected one, so false does not prove that nobody dialled in.
bool has_incoming_peer(const Ctorrent_rows& rows) {
    for (auto& [id, row] : rows.rows())
        for (auto& [peer_id, peer] : row.peers)
            if (!peer.local_link)
                return true;
    return false;
}

Cstatus_texts status_texts(const Ctorrent_rows& rows, const Cstatus_facts& facts) {
    int64_t down = 0;
    int64_t up = 0;
    int downloading = 0;
    int seeding = 0;
    for (auto& [id, row] : rows.rows()) {
        // Rates are summed for every row, also for those the switch below leaves out of both
        // counts.
        down += shown_down_rate(row);
        up += shown_up_rate(row);
        switch (state_of(row)) {
        case torrent_state::downloading:
        case torrent_state::stalled:
        case torrent_state::getting_metadata:
            downloading++;
            break;
        case torrent_state::seeding:
            seeding++;
            break;
        default:
            break;
        }
    }
    Cstatus_texts t;
    t.rates = with_limit(QStringLiteral("\u2193"), down, facts.down_limit) + QStringLiteral("   ") +
              with_limit(QStringLiteral("\u2191"), up, facts.up_limit);
    if (facts.alt_speed)
        t.rates += QStringLiteral("  ") + Cstatus_bar::tr("[alternative limits]");
    t.counts = Cstatus_bar::tr("%1 downloading, %2 seeding").arg(downloading).arg(seeding);
    // Zero free bytes is a real value and is shown; only a negative one leaves the text empty.
    if (facts.free_bytes >= 0)
        t.free_space =
            Cstatus_bar::tr("Free: %1").arg(QString::fromStdString(byte_text(facts.free_bytes)));
    // The order ranks the evidence: without a port nothing else matters, a peer that dialled in
    // outweighs what the router said, and a mapping outweighs mere listening.
    if (facts.peer_port <= 0) {
        t.connection = Cstatus_bar::tr("Not listening");
        t.connection_tip = Cstatus_bar::tr("The engine has no port for peers to dial.");
    } else if (facts.incoming_seen) {
        t.reachable = true;
        t.connection = Cstatus_bar::tr("Port %1: reachable").arg(facts.peer_port);
        t.connection_tip =
            Cstatus_bar::tr("A peer has dialled in: the port can be reached from outside.");
    } else if (facts.port_mapping.contains(QStringLiteral(" mapped on "))) {
        t.connection = Cstatus_bar::tr("Port %1: mapped").arg(facts.peer_port);
        t.connection_tip = Cstatus_bar::tr("The router forwards this port to the engine.");
    } else {
        t.connection = Cstatus_bar::tr("Port %1: listening").arg(facts.peer_port);
        t.connection_tip =
            Cstatus_bar::tr("The engine listens on this port. Whether peers outside can reach it "
                            "is known once one dials in.");
    }
    if (facts.dht_nodes >= 0)
        t.dht = facts.dht_nodes == 1 ? Cstatus_bar::tr("DHT: 1 node")
                                     : Cstatus_bar::tr("DHT: %1 nodes").arg(facts.dht_nodes);
    // Appended last, because each branch above assigns the tip anew.
    if (!facts.port_mapping.isEmpty())
        t.connection_tip += QLatin1Char('\n') + facts.port_mapping;
    return t;
}

Cstatus_bar::Cstatus_bar(QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("status_bar"));
    rates_label = new QLabel(this);
    counts_label = new QLabel(this);
    free_label = new QLabel(this);
    dht_label = new QLabel(this);
    dht_label->setToolTip(tr("Nodes the DHT knows (it finds peers without trackers)"));
    connection_label = new QLabel(this);
    rates_label->setToolTip(tr("Total download and upload rates (their limits in brackets)"));
    free_label->setToolTip(tr("Free space in the files location"));
    addWidget(rates_label, 1);
    addPermanentWidget(counts_label);
    addPermanentWidget(free_label);
    addPermanentWidget(dht_label);
    addPermanentWidget(connection_label);
}

void Cstatus_bar::show_texts(const Cstatus_texts& t) {
    rates_label->setText(t.rates);
    counts_label->setText(t.counts);
    free_label->setText(t.free_space);
    dht_label->setText(t.dht);
    // A hidden label takes no room in the bar, so no gap is left while the DHT is off.
    dht_label->setVisible(!t.dht.isEmpty());
    connection_label->setText(
        (t.reachable ? QStringLiteral("\u25cf ") : QStringLiteral("\u25cb ")) + t.connection);
    connection_label->setToolTip(t.connection_tip);
}
