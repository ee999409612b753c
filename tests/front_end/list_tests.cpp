// The torrents page's rows and lists: snapshot merging, cell texts, sort
// orders and the list models over the rows.
#include <QApplication>
#include <QDir>
#include <QtTest>

#include "foundation/text.h"
#include "front_end/list_columns.h"
#include "front_end/list_models.h"
#include "front_end/torrent_rows.h"
#include "front_end/unit_text.h"
#include "test_support.h"

namespace {

Ctest_torrent torrent(char hash, const std::string& name, int64_t size = 1000, int64_t left = 0) {
    Ctest_torrent t;
    t.info_hash = std::string(20, hash);
    t.location = "/data/Incompletes/" + name;
    t.size = size;
    t.left = left;
    return t;
}

Ctest_peer peer(uint32_t ipa, uint32_t port, std::string id = "-TR2940-abcdefghijkl") {
    Ctest_peer p;
    p.ipa = ipa;
    p.port = port;
    p.peer_id = std::move(id);
    return p;
}

std::vector<std::string> names(const Ctorrent_rows& rows) {
    std::vector<std::string> v;
    for (auto& [id, row] : rows.rows())
        v.push_back(std::to_string(id) + ":" + row.name);
    return v;
}

// The texts of one column of a model, top to bottom.
QStringList column_texts(const QAbstractItemModel& model, int column) {
    QStringList v;
    for (int r = 0; r < model.rowCount(); r++)
        v << model.index(r, column).data().toString();
    return v;
}

} // namespace

class Clist_tests : public QObject {
    Q_OBJECT
private slots:
    void merge_new_changed_and_gone_torrents();
    void empty_snapshot_changes_nothing_and_no_torrents_empties();
    void selection_starts_at_first_and_moves_on_when_gone();
    void peers_merge_by_address_and_skip_unnamed();
    void alerts_and_files_are_read_past();
    void short_snapshot_keeps_rows();
    void torrent_texts_data();
    void torrent_texts();
    void states_rates_and_etas_data();
    void states_rates_and_etas();
    void rate_average_window();
    void unit_texts();
    void peer_texts();
    void torrent_sort_orders_data();
    void torrent_sort_orders();
    void peer_sort_orders_data();
    void peer_sort_orders();
    void three_click_rule();
    void advanced_columns();
    void model_follows_rows_and_sorts();
    void model_alignment_and_progress();
    void tray_tip();
    void huge_and_odd_numbers();
};

void Clist_tests::merge_new_changed_and_gone_torrents() {
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({torrent('a', "A"), torrent('b', "B")}));
    QCOMPARE(names(rows), (std::vector<std::string>{"0:A", "1:B"}));

    Ctest_torrent b = torrent('b', "B2", 2000, 500);
    b.downloaded = 1500;
    b.uploaded = 77;
    b.state = 2;
    b.trackers = {"http://t/announce", "udp://u:1"};
    rows.read(snapshot_bytes({b, torrent('c', "C")}));
    // A went, B kept its id with new values, C took the next id.
    QCOMPARE(names(rows), (std::vector<std::string>{"1:B2", "2:C"}));
    const torrent_row* row = rows.find(1);
    QCOMPARE(row->size, int64_t(2000));
    QCOMPARE(row->left, int64_t(500));
    QCOMPARE(row->downloaded, int64_t(1500));
    QCOMPARE(row->uploaded, int64_t(77));
    QVERIFY(row->checking);
    QVERIFY(!row->running);
    QCOMPARE(row->trackers.size(), size_t(2));

    // Ids are reused only once the largest has gone.
    rows.read(snapshot_bytes({torrent('b', "B")}));
    rows.read(snapshot_bytes({torrent('b', "B"), torrent('d', "D")}));
    QCOMPARE(names(rows), (std::vector<std::string>{"1:B", "2:D"}));
}

void Clist_tests::empty_snapshot_changes_nothing_and_no_torrents_empties() {
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({torrent('a', "A")}));
    rows.read(Cbuffer());
    QCOMPARE(rows.rows().size(), size_t(1));
    rows.read(snapshot_bytes({}));
    QVERIFY(rows.rows().empty());
    QCOMPARE(rows.selected(), -1);
}

void Clist_tests::selection_starts_at_first_and_moves_on_when_gone() {
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({torrent('a', "A"), torrent('b', "B")}));
    QCOMPARE(rows.selected(), 0);
    rows.select(1);
    QCOMPARE(rows.selected(), 1);
    rows.select(7); // no such row: nothing changes
    QCOMPARE(rows.selected(), 1);
    rows.read(snapshot_bytes({torrent('a', "A")}));
    QCOMPARE(rows.selected(), -1);
    rows.read(snapshot_bytes({torrent('a', "A")}));
    QCOMPARE(rows.selected(), 0);
}

void Clist_tests::peers_merge_by_address_and_skip_unnamed() {
    Ctorrent_rows rows;
    Ctest_torrent t = torrent('a', "A");
    Ctest_peer first = peer(0x0a000001, 6881);
    first.downloaded = 10;
    Ctest_peer same_address = peer(0x0a000001, 7000);
    same_address.downloaded = 20;
    t.peers = {first, same_address, peer(0x0a000002, 6881, ""), peer(0x0a000003, 6881)};
    rows.read(snapshot_bytes({t}));
    const auto& peers = rows.find(0)->peers;
    QCOMPARE(peers.size(), size_t(2));
    // The later entry at the same address wins.
    QCOMPARE(peers.at(0).port, uint16_t(7000));
    QCOMPARE(peers.at(0).downloaded, int64_t(20));
    QCOMPARE(peers.at(1).address.address_text(), std::string("10.0.0.3"));

    // 10.0.0.1 goes, 10.0.0.3 stays with its id, 10.0.0.4 is new.
    Ctest_peer changed = peer(0x0a000003, 6881);
    changed.flags[0] = true;
    changed.flags[4] = true;
    t.peers = {changed, peer(0x0a000004, 65535)};
    rows.read(snapshot_bytes({t}));
    const auto& after = rows.find(0)->peers;
    QCOMPARE(after.size(), size_t(2));
    QCOMPARE(after.at(1).address.address_text(), std::string("10.0.0.3"));
    QVERIFY(after.at(1).local_link && after.at(1).remote_interested);
    QVERIFY(!after.at(1).local_choked);
    QCOMPARE(after.at(2).address.address_text(), std::string("10.0.0.4"));
    QCOMPARE(after.at(2).port, uint16_t(65535));

    // An IPv6 peer is a row of its own, merged by its address too.
    Ctest_peer six = peer(0, 6881);
    six.address6 = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01";
    t.peers = {changed, six};
    rows.read(snapshot_bytes({t}));
    six.port = 6882;
    t.peers = {changed, six};
    rows.read(snapshot_bytes({t}));
    const auto& with_six = rows.find(0)->peers;
    QCOMPARE(with_six.size(), size_t(2));
    QCOMPARE(with_six.at(3).address.address_text(), std::string("2001:db8::1"));
    QCOMPARE(with_six.at(3).port, uint16_t(6882));

    // Web seeds have no address: each is a row of its own, by its URL.
    Ctest_peer first_seed = peer(0, 0, "https://a.example/data");
    first_seed.web_seed = true;
    Ctest_peer second_seed = first_seed;
    second_seed.peer_id = "https://b.example/data";
    t.peers = {changed, first_seed, second_seed};
    rows.read(snapshot_bytes({t}));
    second_seed.downloaded = 5;
    t.peers = {changed, first_seed, second_seed};
    rows.read(snapshot_bytes({t}));
    const auto& with_seeds = rows.find(0)->peers;
    QCOMPARE(with_seeds.size(), size_t(3));
    QCOMPARE(with_seeds.at(4).peer_id, first_seed.peer_id);
    QCOMPARE(with_seeds.at(5).peer_id, second_seed.peer_id);
    QCOMPARE(with_seeds.at(5).downloaded, int64_t(5));

    // A refresh without peers (the tray's) empties the list.
    t.peers.clear();
    rows.read(snapshot_bytes({t}));
    QVERIFY(rows.find(0)->peers.empty());
}

void Clist_tests::alerts_and_files_are_read_past() {
    Ctorrent_rows rows;
    Ctest_torrent a = torrent('a', "A");
    a.alerts = 3;
    a.files = 2;
    a.peers = {peer(0x7f000001, 1)};
    rows.read(snapshot_bytes({a, torrent('b', "B")}));
    QCOMPARE(names(rows), (std::vector<std::string>{"0:A", "1:B"}));
    QCOMPARE(rows.find(0)->peers.size(), size_t(1));
}

void Clist_tests::short_snapshot_keeps_rows() {
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({torrent('a', "A"), torrent('b', "B")}));
    Cbuffer whole = snapshot_bytes({torrent('a', "A2"), torrent('b', "B2")});
    Cbuffer cut(whole.data(), whole.size() - 10);
    rows.read(cut);
    // What was read whole is taken; nothing is dropped because of the cut.
    QCOMPARE(names(rows), (std::vector<std::string>{"0:A2", "1:B"}));
}

void Clist_tests::torrent_texts_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("full");    // size 20000, left 5000, ...
    QTest::addColumn<QString>("empty");   // every number 0
    QTest::addColumn<QString>("unsized"); // a torrent from a link: size 0, left -1
    auto row = [](const char* name, torrent_column c) -> QTestData& {
        return QTest::newRow(name) << static_cast<int>(c);
    };
    row("name", torrent_column::name) << "name"
                                      << "name"
                                      << "name";
    row("%", torrent_column::percent) << "75"
                                      << ""
                                      << "";
    row("size", torrent_column::size) << "20 KiB"
                                      << ""
                                      << "";
    row("left", torrent_column::left) << "4.9 KiB"
                                      << ""
                                      << "-1 B";
    row("downloaded", torrent_column::downloaded) << "15 KiB (75 %)"
                                                  << ""
                                                  << "15 KiB";
    row("uploaded", torrent_column::uploaded) << "39 KiB (200 %)"
                                              << ""
                                              << "";
    // A checking torrent moves no data: its rates read 0.
    row("down rate", torrent_column::down_rate) << "1.0 MiB/s"
                                                << ""
                                                << "";
    row("up rate", torrent_column::up_rate) << "9.8 KiB/s"
                                            << ""
                                            << "";
    row("eta", torrent_column::eta) << "0 s"
                                    << ""
                                    << "";
    row("leechers", torrent_column::leechers) << "3 / 12"
                                              << ""
                                              << "";
    row("seeders", torrent_column::seeders) << "0 / 4"
                                            << ""
                                            << "";
    row("state", torrent_column::state) << "Downloading"
                                        << "Paused"
                                        << "Checking";
    row("flags", torrent_column::flags) << "R"
                                        << ""
                                        << "H";
    row("hash", torrent_column::hash) << "6161616161616161616161616161616161616161"
                                      << "6161616161616161616161616161616161616161"
                                      << "6161616161616161616161616161616161616161";
}

void Clist_tests::torrent_texts() {
    QFETCH(int, column);
    QFETCH(QString, full);
    QFETCH(QString, empty);
    QFETCH(QString, unsized);
    torrent_row row;
    row.info_hash = std::string(20, 'a');
    row.name = "name";
    row.size = 20000;
    row.left = 5000;
    row.downloaded = 15000;
    row.uploaded = 40000;
    row.down_rate = 1 << 20;
    row.up_rate = 9999;
    row.leechers = 3;
    row.tracker_leechers = 12;
    row.seeders = 0;
    row.tracker_seeders = 4;
    row.running = true;
    auto c = static_cast<torrent_column>(column);
    QCOMPARE(QString::fromStdString(torrent_cell_text(row, c)), full);

    torrent_row zero;
    zero.info_hash = row.info_hash;
    zero.name = "name";
    QCOMPARE(QString::fromStdString(torrent_cell_text(zero, c)), empty);

    torrent_row link_row = zero;
    link_row.left = -1;
    link_row.downloaded = 15000;
    link_row.checking = true;
    link_row.running = true;
    QCOMPARE(QString::fromStdString(torrent_cell_text(link_row, c)), unsized);
}

// Two snapshots 30 s apart: what the State, rate and ETA columns say.
void Clist_tests::states_rates_and_etas_data() {
    QTest::addColumn<int>("state"); // the engine's: 0 paused, 1 running, 2 checking, 3 metadata
    QTest::addColumn<qlonglong>("left");
    QTest::addColumn<int>("down_rate");
    QTest::addColumn<int>("up_rate");
    QTest::addColumn<int>("links");
    QTest::addColumn<qlonglong>("gained"); // bytes downloaded between the two
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("shown_state");
    QTest::addColumn<QString>("shown_down");
    QTest::addColumn<QString>("shown_up");
    QTest::addColumn<QString>("shown_eta");
    const qlonglong mib = 1 << 20;
    // 512 KiB/s over 30 s, 100 s of data left (the momentary 1.4 MiB/s aside).
    QTest::newRow("downloading") << 1 << 50 * mib << 1468006 << 0 << 3 << 15 * mib << ""
                                 << "Downloading"
                                 << "1.4 MiB/s"
                                 << ""
                                 << "1 min";
    QTest::newRow("hours left") << 1 << 4000 * mib << 524288 << 2048 << 1 << 15 * mib << ""
                                << "Downloading"
                                << "512 KiB/s"
                                << "2.0 KiB/s"
                                << "2 h 13 min";
    QTest::newRow("no data for 30 s") << 1 << 50 * mib << 0 << 0 << 3 << 0LL << ""
                                      << "Stalled"
                                      << ""
                                      << ""
                                      << "\u221e";
    // The engine's figure of the last link decays; with no links it reads 0.
    QTest::newRow("links gone") << 1 << 50 * mib << 4000 << 300 << 0 << 0LL << ""
                                << "Stalled"
                                << ""
                                << ""
                                << "\u221e";
    QTest::newRow("a moment without data") << 1 << 50 * mib << 0 << 0 << 2 << 15 * mib << ""
                                           << "Downloading"
                                           << ""
                                           << ""
                                           << "1 min";
    QTest::newRow("seeding") << 1 << 0LL << 0 << 524288 << 4 << 0LL << ""
                             << "Seeding"
                             << ""
                             << "512 KiB/s"
                             << "";
    QTest::newRow("paused") << 0 << 50 * mib << 9999 << 9999 << 3 << 0LL << ""
                            << "Paused"
                            << ""
                            << ""
                            << "";
    QTest::newRow("complete") << 0 << 0LL << 0 << 0 << 0 << 0LL << ""
                              << "Complete"
                              << ""
                              << ""
                              << "";
    QTest::newRow("checking") << 2 << 50 * mib << 0 << 0 << 0 << 0LL << ""
                              << "Checking"
                              << ""
                              << ""
                              << "";
    QTest::newRow("getting metadata") << 3 << -1LL << 100 << 0 << 1 << 0LL << ""
                                      << "Getting metadata"
                                      << "100 B/s"
                                      << ""
                                      << "";
    QTest::newRow("error") << 1 << 50 * mib << 0 << 0 << 3 << 0LL << "No space left on device"
                           << "Error: No space left on device"
                           << ""
                           << ""
                           << "";
}

void Clist_tests::states_rates_and_etas() {
    QFETCH(int, state);
    QFETCH(qlonglong, left);
    QFETCH(int, down_rate);
    QFETCH(int, up_rate);
    QFETCH(int, links);
    QFETCH(qlonglong, gained);
    QFETCH(QString, error);
    Ctest_torrent t = torrent('a', "A", qlonglong(5000) << 20, left);
    t.state = state;
    t.seeders = links;
    t.downloaded = 1 << 20;
    t.error = error.toStdString();
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({t}, true), true, true, 1000000);
    t.downloaded += gained;
    t.down_rate = down_rate;
    t.up_rate = up_rate;
    rows.read(snapshot_bytes({t}, true), true, true, 1030000);
    const torrent_row& row = rows.rows().at(0);
    auto text = [&](torrent_column c) { return QString::fromStdString(torrent_cell_text(row, c)); };
    QTEST(text(torrent_column::state), "shown_state");
    QTEST(text(torrent_column::down_rate), "shown_down");
    QTEST(text(torrent_column::up_rate), "shown_up");
    QTEST(text(torrent_column::eta), "shown_eta");
    // The model shows the same (translated, here into English).
    Ctorrent_list_model model(rows, nullptr);
    model.update();
    QTEST(model.index(0, int(torrent_column::state)).data().toString(), "shown_state");
}

// The average spans the last 30 s: older data falls out, a paused torrent
// starts over.
void Clist_tests::rate_average_window() {
    Cdownload_average a;
    QCOMPARE(a.rate(), -1LL);
    a.add(0, 0);
    a.add(500, 1000);
    QCOMPARE(a.rate(), -1LL); // less than a second
    for (int s = 1; s <= 30; s++)
        a.add(s * 1000, s * 10000);
    QCOMPARE(a.rate(), 10000LL);
    // Ten seconds of nothing: a third of the window is idle.
    for (int s = 31; s <= 40; s++)
        a.add(s * 1000, 300000);
    QVERIFY(a.rate() > 5000 && a.rate() < 8000);
    // Thirty seconds of nothing: the old bytes are out of the window.
    for (int s = 41; s <= 75; s++)
        a.add(s * 1000, 300000);
    QCOMPARE(a.rate(), 0LL);
    // A count that went back (the engine restarted) starts over.
    a.add(76000, 10);
    QCOMPARE(a.rate(), -1LL);
}

void Clist_tests::unit_texts() {
    QCOMPARE(QString::fromStdString(byte_text(0)), QString("0 B"));
    QCOMPARE(QString::fromStdString(byte_text(1023)), QString("1023 B"));
    QCOMPARE(QString::fromStdString(byte_text(1024)), QString("1.0 KiB"));
    QCOMPARE(QString::fromStdString(byte_text(104 << 20)), QString("104 MiB"));
    QCOMPARE(QString::fromStdString(byte_text((1 << 20) - 1)), QString("1.0 MiB"));
    QCOMPARE(QString::fromStdString(byte_text(int64_t(3) << 40)), QString("3.0 TiB"));
    QCOMPARE(QString::fromStdString(byte_text(std::numeric_limits<int64_t>::max())),
             QString("8.0 EiB"));
    QCOMPARE(QString::fromStdString(rate_text(0)), QString());
    QCOMPARE(QString::fromStdString(rate_text(512 << 10)), QString("512 KiB/s"));
    QCOMPARE(QString::fromStdString(duration_text(59)), QString("59 s"));
    QCOMPARE(QString::fromStdString(duration_text(3599)), QString("59 min"));
    QCOMPARE(QString::fromStdString(duration_text(3 * 3600 + 5 * 60)), QString("3 h 05 min"));
    QCOMPARE(QString::fromStdString(duration_text(2 * 86400 + 4 * 3600)), QString("2 d 04 h"));
    QCOMPARE(QString::fromStdString(duration_text(365 * 86400)), QString("\u221e"));
    QCOMPARE(QString::fromStdString(duration_text(-1)), QString());
}

void Clist_tests::peer_texts() {
    peer_row p;
    p.address = *Cnet_address::parse_address("192.168.1.2");
    p.port = 65535;
    p.peer_id = "-AZ2504-abcdefghijkl";
    p.client = "Vuze 2.5.0.4";
    p.left = 250;
    p.downloaded = 10000;
    p.uploaded = 0;
    p.down_rate = 5;
    p.local_link = true;
    p.remote_choked = true;
    auto text = [&](peer_column c, int64_t size = 1000) {
        return QString::fromStdString(peer_cell_text(p, size, c));
    };
    QCOMPARE(text(peer_column::host), QString("192.168.1.2"));
    QCOMPARE(text(peer_column::port), QString("65535"));
    QCOMPARE(text(peer_column::client), QString("Vuze 2.5.0.4"));
    QCOMPARE(text(peer_column::flags), QString("c"));
    QCOMPARE(text(peer_column::percent), QString("75"));
    QCOMPARE(text(peer_column::percent, 0), QString());
    QCOMPARE(text(peer_column::downloaded), QString("9.8 KiB"));
    QCOMPARE(text(peer_column::uploaded), QString());
    QCOMPARE(text(peer_column::down_rate), QString("5 B/s"));
    QCOMPARE(text(peer_column::up_rate), QString());
    QCOMPARE(text(peer_column::peer_id), QString::fromStdString(hex_encode(p.peer_id)));
    p.address = *Cnet_address::parse_address("2001:db8::1:2");
    QCOMPARE(text(peer_column::host), QString("2001:db8::1:2"));
    p.local_link = false;
    p.local_choked = p.local_interested = p.remote_interested = true;
    QCOMPARE(text(peer_column::flags), QString("C c I i R"));
}

// For each column, a row that sorts first in the column's natural direction
// and one that sorts after it.
void Clist_tests::torrent_sort_orders_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("field");
    QTest::addColumn<qlonglong>("first");
    QTest::addColumn<qlonglong>("second");
    auto row = [](const char* name, torrent_column c) -> QTestData& {
        return QTest::newRow(name) << static_cast<int>(c);
    };
    row("name", torrent_column::name) << "name" << 1LL << 2LL;
    row("% least complete first", torrent_column::percent) << "left" << 900LL << 100LL;
    row("size ascending", torrent_column::size) << "size" << 100LL << 900LL;
    row("left ascending", torrent_column::left) << "left" << 100LL << 900LL;
    row("downloaded descending", torrent_column::downloaded) << "downloaded" << 9LL << 1LL;
    row("uploaded descending", torrent_column::uploaded) << "uploaded" << 9LL << 1LL;
    row("down rate descending", torrent_column::down_rate) << "down_rate" << 9LL << 1LL;
    row("up rate descending", torrent_column::up_rate) << "up_rate" << 9LL << 1LL;
    row("eta soonest first", torrent_column::eta) << "down_rate" << 9LL << 1LL;
    row("leechers ascending", torrent_column::leechers) << "leechers" << 1LL << 9LL;
    row("seeders ascending", torrent_column::seeders) << "seeders" << 1LL << 9LL;
    row("downloading before paused", torrent_column::state) << "running" << 1LL << 0LL;
    row("paused first", torrent_column::flags) << "running" << 0LL << 1LL;
    row("hash bytes", torrent_column::hash) << "hash" << 0x01LL << 0xf0LL;
}

void Clist_tests::torrent_sort_orders() {
    QFETCH(int, column);
    QFETCH(QString, field);
    QFETCH(qlonglong, first);
    QFETCH(qlonglong, second);
    auto make = [&](qlonglong v) {
        torrent_row r;
        r.size = 1000;
        r.name = v == 1 ? "Alpha" : "alpha"; // byte order: capitals first
        r.info_hash = std::string(20, static_cast<char>(v));
        if (field == "down_rate" || field == "up_rate") {
            // Rates show only while a torrent runs with links.
            r.left = 500;
            r.running = true;
            r.seeders = 1;
        }
        if (field == "left")
            r.left = v;
        else if (field == "downloaded")
            r.downloaded = v;
        else if (field == "uploaded")
            r.uploaded = v;
        else if (field == "down_rate")
            r.down_rate = static_cast<int32_t>(v);
        else if (field == "up_rate")
            r.up_rate = static_cast<int32_t>(v);
        else if (field == "leechers")
            r.leechers = static_cast<int32_t>(v);
        else if (field == "seeders")
            r.seeders = static_cast<int32_t>(v);
        else if (field == "running")
            r.running = v != 0, r.left = 500, r.down_rate = 100, r.seeders = 1;
        else if (field == "size")
            r.size = v;
        return r;
    };
    torrent_row a = make(first);
    torrent_row b = make(second);
    auto c = static_cast<torrent_column>(column);
    QVERIFY(compare_torrents(a, b, c) < 0);
    QVERIFY(compare_torrents(b, a, c) > 0);
    QCOMPARE(compare_torrents(a, a, c), 0);
}

void Clist_tests::peer_sort_orders_data() {
    QTest::addColumn<int>("column");
    QTest::newRow("host") << 0;
    QTest::newRow("port") << 1;
    QTest::newRow("client") << 2;
    QTest::newRow("flags") << 3;
    QTest::newRow("% least complete first") << 4;
    QTest::newRow("down rate") << 5;
    QTest::newRow("up rate") << 6;
    QTest::newRow("downloaded") << 7;
    QTest::newRow("uploaded") << 8;
    QTest::newRow("peer id") << 9;
}

void Clist_tests::peer_sort_orders() {
    QFETCH(int, column);
    // `a` sorts first in every column's natural direction.
    peer_row a;
    peer_row b;
    a.peer_id = "-AZ";
    b.peer_id = "-TR";
    a.client = "libtorrent"; // before "Vuze" as people read them
    b.client = "Vuze";
    a.left = 900;
    b.left = 100;
    a.downloaded = a.uploaded = 9;
    a.down_rate = a.up_rate = 9;
    a.local_link = true; // no letters at all
    b.local_link = b.local_choked = b.local_interested = b.remote_choked = b.remote_interested =
        true;
    a.address = *Cnet_address::parse_address("10.0.0.1");
    b.address = *Cnet_address::parse_address("192.0.0.1"); // above 2^31: compared unsigned
    a.port = 80;
    b.port = 65535;
    auto c = static_cast<peer_column>(column);
    QVERIFY(compare_peers(a, b, c) < 0);
    QVERIFY(compare_peers(b, a, c) > 0);
    QCOMPARE(compare_peers(a, a, c), 0);
}

void Clist_tests::three_click_rule() {
    Csort_state s;
    QCOMPARE(s.column, 0);
    QVERIFY(!s.reverse);
    s.click(2);
    QCOMPARE(s.column, 2);
    QVERIFY(!s.reverse);
    s.click(2);
    QVERIFY(s.reverse);
    s.click(2);
    QVERIFY(!s.reverse);
    s.click(2);
    s.click(3); // another column always starts natural
    QCOMPARE(s.column, 3);
    QVERIFY(!s.reverse);

    // The same through the model, on rows of left 300, 100, 200.
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({torrent('a', "A", 1000, 300), torrent('b', "B", 1000, 100),
                              torrent('c', "C", 1000, 200)}));
    Ctorrent_list_model model(rows, nullptr);
    model.update();
    const int left = static_cast<int>(torrent_column::left);
    model.click_column(left);
    QCOMPARE(column_texts(model, 0), QStringList({"B", "C", "A"}));
    model.click_column(left);
    QCOMPARE(column_texts(model, 0), QStringList({"A", "C", "B"}));
    model.sort(left); // a view's header click lands here too
    QCOMPARE(column_texts(model, 0), QStringList({"B", "C", "A"}));
}

void Clist_tests::advanced_columns() {
    Ctorrent_rows rows;
    Ctest_torrent t = torrent('a', "A");
    t.peers = {peer(0x0a000001, 6881)};
    rows.read(snapshot_bytes({t}));
    Ctorrent_list_model torrents(rows, nullptr);
    Cpeer_list_model peers(rows, nullptr);
    torrents.update();
    peers.update();
    QCOMPARE(torrents.columnCount(), 12);
    QCOMPARE(peers.columnCount(), 9);
    QStringList headers;
    for (int c = 0; c < peers.columnCount(); c++)
        headers << peers.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(headers, QStringList({"Address", "Port", "Client", "Flags", "%", "Down rate",
                                   "Up rate", "Downloaded", "Uploaded"}));
    torrents.click_column(9);
    torrents.click_column(9);
    torrents.set_advanced(true);
    peers.set_advanced(true);
    QCOMPARE(torrents.columnCount(), 14);
    QCOMPARE(peers.columnCount(), 10);
    QCOMPARE(torrents.headerData(12, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Flags"));
    QCOMPARE(torrents.index(0, 12).data().toString(), QString("R"));
    QCOMPARE(torrents.headerData(13, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Hash"));
    QCOMPARE(peers.headerData(9, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Peer ID"));
    QCOMPARE(peers.index(0, 9).data().toString(),
             QString::fromStdString(hex_encode("-TR2940-abcdefghijkl")));
    QCOMPARE(peers.index(0, 0).data().toString(), QString("10.0.0.1"));
    QCOMPARE(peers.index(0, 1).data().toString(), QString("6881"));
    // Sorting by an advanced column that goes starts over at the first column.
    torrents.click_column(13);
    torrents.set_advanced(false);
    QCOMPARE(torrents.columnCount(), 12);
    QCOMPARE(torrents.sort_state().column, 0);
    QVERIFY(!torrents.sort_state().reverse);
}

void Clist_tests::model_follows_rows_and_sorts() {
    Ctorrent_rows rows;
    Ctorrent_list_model model(rows, nullptr);
    rows.read(snapshot_bytes({torrent('b', "B"), torrent('a', "A")}));
    model.update();
    QCOMPARE(column_texts(model, 0), QStringList({"A", "B"}));
    QPersistentModelIndex b = model.index(1, 0);
    rows.read(snapshot_bytes({torrent('c', "0C"), torrent('b', "B")}));
    model.update();
    QCOMPARE(column_texts(model, 0), QStringList({"0C", "B"}));
    // An index kept by a view (its selection) follows its row through the sort.
    QVERIFY(b.isValid());
    QCOMPARE(b.data().toString(), QString("B"));
    QCOMPARE(b.data(Clist_model::row_id_role).toInt(), 0);
    QCOMPARE(model.index(0, static_cast<int>(torrent_column::left))
                 .data(Clist_model::sort_value_role)
                 .toLongLong(),
             0LL);

    // The peer list shows the selected torrent's peers.
    Ctest_torrent with_peers = torrent('b', "B");
    with_peers.peers = {peer(0x0a000002, 1), peer(0x0a000001, 2)};
    rows.read(snapshot_bytes({with_peers}));
    Cpeer_list_model peers(rows, nullptr);
    QCOMPARE(rows.selected(), 0);
    peers.refill();
    QCOMPARE(peers.rowCount(), 2);
    peers.click_column(int(peer_column::port));
    QCOMPARE(column_texts(peers, 0), QStringList({"10.0.0.2", "10.0.0.1"}));
    peers.click_column(int(peer_column::host));
    QCOMPARE(column_texts(peers, 0), QStringList({"10.0.0.1", "10.0.0.2"}));
}

void Clist_tests::model_alignment_and_progress() {
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({torrent('a', "A", 1000, 250), torrent('b', "B", 0, -1)}));
    Ctorrent_list_model model(rows, nullptr);
    model.update();
    auto alignment = [&](int column) {
        return model.index(0, column).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
               Qt::AlignHorizontal_Mask;
    };
    QCOMPARE(alignment(0), Qt::Alignment(Qt::AlignLeft));
    for (int c = 1; c < 12; c++)
        QCOMPARE(alignment(c), c == static_cast<int>(torrent_column::state)
                                   ? Qt::Alignment(Qt::AlignLeft)
                                   : Qt::Alignment(Qt::AlignRight));
    QCOMPARE(model.index(0, 1).data(Clist_model::progress_role).toInt(), 75);
    QCOMPARE(model.index(0, 1).data().toString(), QString("75"));
    QVERIFY(!model.index(1, 1).data(Clist_model::progress_role).isValid());
    QVERIFY(!model.index(0, 2).data(Clist_model::progress_role).isValid());
}

void Clist_tests::tray_tip() {
    Ctorrent_rows rows;
    QCOMPARE(QString::fromStdString(rows.tray_tip()), QString("Harvane"));
    Ctest_torrent a = torrent('a', "A", 30000, 10000);
    a.leechers = 2;
    a.seeders = 1;
    Ctest_torrent b = torrent('b', "B", 10000, 10000);
    b.leechers = 3;
    rows.read(snapshot_bytes({a, b}));
    QCOMPARE(QString::fromStdString(rows.tray_tip()),
             QString("Harvane - 50 %, 19 k left, 5 leechers, 1 seeders"));
}

// Sizes beyond 2^56 bytes make the percentages overflow 64 bits, and an odd
// snapshot (a size of -1) turned the division into a trap. Every text, key
// and bar is then still made, exact where the true value fits.
void Clist_tests::huge_and_odd_numbers() {
    const int64_t huge = int64_t(1) << 62;
    Ctest_torrent big = torrent('a', "big", huge, huge / 2);
    big.downloaded = huge / 4;
    big.leechers = std::numeric_limits<int32_t>::max();
    Ctest_torrent big2 = torrent('b', "big2", huge, 0);
    big2.leechers = 1;
    // (-1 - left) * 100 and left * 1000 wrap to the lowest 64-bit value.
    Ctest_torrent odd = torrent('c', "odd", -1, -(int64_t(1) << 61) - 1);
    Ctest_torrent odd_key = torrent('d', "odd key", -1, int64_t(1) << 60);
    Ctest_peer p = peer(0x7f000001, 6881);
    p.left = -(int64_t(1) << 61) - 1;
    odd.peers = {p};
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({big, big2, odd, odd_key}));
    QCOMPARE(rows.rows().size(), size_t(4));
    const torrent_row& b = rows.rows().at(0);
    QCOMPARE(QString::fromStdString(torrent_cell_text(b, torrent_column::percent)), QString("50"));
    QVERIFY(QString::fromStdString(torrent_cell_text(b, torrent_column::downloaded))
                .endsWith(" (25 %)"));
    QVERIFY(compare_torrents(b, rows.rows().at(1), torrent_column::percent) < 0);
    for (auto& [id, row] : rows.rows()) {
        for (int c = 0; c < torrent_column_count(true); c++) {
            torrent_cell_text(row, static_cast<torrent_column>(c));
            for (auto& [other_id, other] : rows.rows())
                compare_torrents(row, other, static_cast<torrent_column>(c));
        }
        for (auto& [peer_id, pr] : row.peers)
            for (int c = 0; c < peer_column_count(true); c++)
                peer_cell_text(pr, row.size, static_cast<peer_column>(c));
    }
    Ctorrent_list_model model(rows, nullptr);
    model.update();
    for (int r = 0; r < model.rowCount(); r++) {
        model.index(r, 1).data(Clist_model::sort_value_role);
        QVariant bar = model.index(r, 1).data(Clist_model::progress_role);
        QVERIFY(!bar.isValid() || (bar.toInt() >= 0 && bar.toInt() <= 100));
    }
    model.click_column(1);
    rows.tray_tip();
}

int main(int argc, char** argv) {
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    Clist_tests tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "list_tests.moc"
