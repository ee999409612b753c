// The details pane's Peers and Files tabs over a fake engine: client names,
// flag letters and their legend, progress and the advanced peer id in the
// peer list; the files tree from a snapshot, its check boxes and priority
// words reaching the engine, the desktop paths of "Open" and "Open
// containing folder", and the Files command showing the tab.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTreeView>
#include <QUrl>
#include <QtTest>

#include "foundation/text.h"
#include "front_end/details_files.h"
#include "front_end/details_pane.h"
#include "front_end/file_tree_model.h"
#include "front_end/list_columns.h"
#include "front_end/list_models.h"
#include "front_end/main_window.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/torrent_rows.h"
#include "front_end/unit_text.h"
#include "test_support.h"

namespace {

// An info hash is 20 bytes long, so one repeated letter gives a valid length and is easy to
// recognise. hash_a belongs to nested_torrent(), hash_b to the second torrent of the tests that
// switch between two.
const std::string hash_a(20, 'a');
const std::string hash_b(20, 'b');
// Twelve characters that follow an eight-character client prefix: "-TR2940-" plus these makes the
// 20 bytes of a peer id.
const std::string rest = "abcdefgh1234";

// The address is a number with the first octet on top: 0x0a000001 is displayed as 10.0.0.1. Fields
// not set here keep the defaults of Ctest_peer, and the tests then change the ones they are about.
Ctest_peer peer(uint32_t ipa, uint32_t port, const std::string& id) {
    Ctest_peer p;
    p.ipa = ipa;
    p.port = port;
    p.peer_id = id;
    return p;
}

// The peer list of one torrent of `size` bytes with these peers, advanced
// columns on.
struct Cpeer_list {
    Ctorrent_rows rows;
    // Must stay below `rows`: members are built in the order of declaration, and the model is
    // constructed with a reference to them.
    Cpeer_list_model model{rows, nullptr};

    // Sends the peers through the snapshot format and the row reader instead of filling rows by
    // hand, so decoding is tested along with display. No torrent is selected explicitly; the tests
    // rely on the sole one being the selected row.
    explicit Cpeer_list(const std::vector<Ctest_peer>& peers, int64_t size = 1000) {
        Ctest_torrent t;
        t.size = size;
        t.peers = peers;
        rows.read(snapshot_bytes({t}));
        model.set_advanced(true);
        model.refill();
    }
    // Reads by column name and as text. A missing value comes back as an empty string, so tests
    // that must tell the two apart ask the index directly.
    QString cell(int row, peer_column c, int role = Qt::DisplayRole) const {
        return model.index(row, static_cast<int>(c)).data(role).toString();
    }
    // The address column from top to bottom.
    QStringList addresses() const {
        // The tests that sort give each peer its own address, so this list identifies the order of
        // the rows.
        QStringList shown;
        for (int r = 0; r < model.rowCount(); r++)
            shown << cell(r, peer_column::host);
        return shown;
    }
};

// `left` is the number of bytes still to fetch, so 1000 with 250 left is 75% done. `priority` is
// the engine's number: -10 skip, -1 low, 0 normal, 1 high.
Ctest_file file(const std::string& name, int64_t size, int64_t left, int priority) {
    Ctest_file f;
    f.name = name;
    f.size = size;
    f.left = left;
    f.priority = priority;
    return f;
}

// A torrent of nested folders: docs/a.txt, docs/sub/b.txt (High),
// docs/sub/c.bin (skipped) and z.iso (Low).
Ctest_torrent nested_torrent() {
    Ctest_torrent t;
    t.info_hash = hash_a;
    t.location = "/T/x";
    t.size = 7500;
    // The sizes add up to the 7500 above. The order is deliberately unlike the sorted tree, and
    // positions matter: tests use file_list[1] and find(1) for a.txt, find(2) for b.txt and
    // find(3) for c.bin.
    t.file_list = {
        file("/z.iso", 4000, 4000, -1),
        file("/docs/a.txt", 1000, 250, 0),
        file("/docs/sub/b.txt", 2000, 0, 1),
        file("/docs/sub/c.bin", 500, 500, -10),
    };
    return t;
}

// The set_file_priority calls, as "name priority".
QStringList priority_calls(const Cfake_engine& engine) {
    // Keeps the order in which the engine was called and leaves out calls for other torrents, so a
    // priority sent to the wrong one shows up as a missing entry.
    QStringList calls;
    for (const Cfake_engine::Ccall& c : engine.calls)
        if (c.operation == "set_file_priority" && c.argument == hash_a)
            calls << QString::fromStdString(c.destination);
    return calls;
}

// Receives what the tab hands to the desktop for file: URLs.
class Cshell : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    // QDesktopServices calls this by the name "open" given in init(), so it has to remain a slot
    // that takes a QUrl. The stored text is the plain path without the file: scheme.
    void open(const QUrl& url) { opened << url.toLocalFile(); }
};

} // namespace

// Checks the Peers and Files tabs through their models, views and actions, with Cfake_engine in
// place of a real one. Peer tests build a Cpeer_list from a snapshot and read its cells. File
// tests change engine_ first, then call show_files(), act on the tab, and look at the calls the
// engine recorded or the paths that shell_ received. The fixture is reset around each test, and
// the last test puts the same tab into the whole main window.
class Cdetails_peers_files_tests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void client_names_data();
    void client_names();
    void client_name_follows_a_new_id();
    void flag_letters_and_legend_data();
    void flag_letters_and_legend();
    void progress_rates_and_totals();
    void hex_id_only_with_advanced_columns();
    void every_peer_column_sorts_data();
    void every_peer_column_sorts();
    void files_tree_from_snapshot();
    void refresh_keeps_expand_state_and_selection();
    void check_boxes_reach_the_engine();
    void priority_words_and_menu();
    void open_and_open_containing_folder();
    void single_file_and_no_location();
    void rows_reading_and_odd_numbers();
    void other_torrent_and_hidden_tab();
    void files_command_shows_the_tab();

private:
    // The Files tab over `engine_`, showing the selected torrent of `rows_`.
    void show_files();
    // Looks the path up anew on each call, so no index is kept across a model reset. Needs
    // show_files() to have run, since tab_ is null before it; an unknown path gives an invalid
    // index.
    QModelIndex item(const std::string& path) const { return tab_->model()->find(path); }
    QString text(const std::string& path, file_tree_column c) const {
        return item(path).siblingAtColumn(int(c)).data().toString();
    }
    // An invalid index has no data and would convert to 0, which is Qt::Unchecked. An Unchecked
    // result alone therefore does not prove that the path exists.
    Qt::CheckState check(const std::string& path) const {
        return static_cast<Qt::CheckState>(item(path).data(Qt::CheckStateRole).toInt());
    }

    Cfake_engine engine_;
    Ctorrent_rows rows_;
    // Declared after the engine and the rows it is updated from, so it is destroyed before them.
    std::unique_ptr<Cdetails_files> tab_;
    Cshell shell_;
};

// Qt Test runs this before each test function and again for each data row, so no calls, rows or
// opened paths carry over.
void Cdetails_peers_files_tests::init() {
    engine_ = Cfake_engine();
    engine_.torrents = {nested_torrent()};
    rows_ = Ctorrent_rows();
    tab_.reset();
    shell_.opened.clear();
    // Sends file: URLs to shell_ instead of the desktop, so the tests can read the paths and no
    // outside program starts.
    QDesktopServices::setUrlHandler("file", &shell_, "open");
}

void Cdetails_peers_files_tests::cleanup() {
    tab_.reset();
    // The handler is registered for the whole process and points at shell_, so it is removed
    // before that object can go away.
    QDesktopServices::unsetUrlHandler("file");
}

// Can be called again within a test: the rows are read anew and a fresh tab replaces the old one,
// with its folding and selection gone. The tab is given a size and shown because some tests click
// on row rectangles, which need a laid-out view. The final `true` says that the tab is on view.
void Cdetails_peers_files_tests::show_files() {
    rows_.read(engine_.get_status(0));
    tab_ = std::make_unique<Cdetails_files>();
    tab_->resize(640, 300);
    tab_->show();
    tab_->update_tab(engine_, rows_, true);
}

void Cdetails_peers_files_tests::client_names_data() {
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("name");
    // All four version characters are displayed here: 2080 becomes 2.0.8.0. The two rows below
    // show that the same layout is read differently for other clients.
    QTest::newRow("libtorrent") << QByteArray("-LT2080-" + QByteArray(rest.c_str()))
                                << "libtorrent 2.0.8.0";
    // One digit, then two taken together: 2940 becomes 2.94, with the last 0 left out.
    QTest::newRow("Transmission") << QByteArray("-TR2940-" + QByteArray(rest.c_str()))
                                  << "Transmission 2.94";
    // Three separate digits: 4630 becomes 4.6.3, and the last 0 is left out.
    QTest::newRow("qBittorrent") << QByteArray("-qB4630-" + QByteArray(rest.c_str()))
                                 << "qBittorrent 4.6.3";
    // No leading dash in this style. The version characters are 5, 8 and B, and letters continue
    // after the digits, so B counts as 11.
    QTest::newRow("Shadow") << QByteArray("S58B-----abcdefgh123") << "Shadow 5.8.11";
    QTest::newRow("Mainline") << QByteArray("M4-3-6--" + QByteArray(rest.c_str()))
                              << "Mainline 4.3.6";
    QTest::newRow("ours") << QByteArray("ZEV022--abcdefghABCD") << "Harvane 0.2.2";
    // An unknown prefix is not guessed at: the id is displayed as it came.
    QTest::newRow("unknown printable")
        << QByteArray("-XX1234-" + QByteArray(rest.c_str())) << "-XX1234-abcdefgh1234";
    // Bytes that can't be printed become dots, one for each. The literal is split because a hex
    // escape takes in as many hex digits as follow it, and would otherwise swallow the "abcdef"
    // after \x02.
    QTest::newRow("partly printable") << QByteArray("-XX2080-\x01\x02"
                                                    "abcdefghij")
                                      << "-XX2080-..abcdefghij";
    // With no readable character at all, the id is written in hex. It also has just 4 bytes, so an
    // id shorter than 20 must be handled.
    QTest::newRow("unprintable") << QByteArray("\x01\x02\x03\xff", 4) << "010203ff";
}

void Cdetails_peers_files_tests::client_names() {
    QFETCH(QByteArray, id);
    QFETCH(QString, name);
    Cpeer_list list({peer(0x0a000001, 6881, id.toStdString())});
    QCOMPARE(list.model.rowCount(), 1);
    QCOMPARE(
        list.model.headerData(int(peer_column::client), Qt::Horizontal, Qt::DisplayRole).toString(),
        QString("Client"));
    QCOMPARE(list.cell(0, peer_column::client), name);
}

void Cdetails_peers_files_tests::client_name_follows_a_new_id() {
    // The name is decoded once per id: a peer at the same address that
    // comes back with another id shows the new client.
    Cpeer_list list({peer(0x0a000001, 6881, "-TR2940-" + rest)});
    QCOMPARE(list.cell(0, peer_column::client), QString("Transmission 2.94"));
    // The info hash keeps the same default as in Cpeer_list, so this stands for a later snapshot
    // of the same torrent.
    Ctest_torrent t;
    t.size = 1000;
    t.peers = {peer(0x0a000001, 6881, "-LT2080-" + rest)};
    list.rows.read(snapshot_bytes({t}));
    list.model.update();
    QCOMPARE(list.cell(0, peer_column::client), QString("libtorrent 2.0.8.0"));
}

void Cdetails_peers_files_tests::flag_letters_and_legend_data() {
    // The link byte (bit 0 we opened the link, bit 1 encrypted, bit 2
    // snubbed), then we choke, we are interested, they choke, they are
    // interested.
    QTest::addColumn<int>("link");
    QTest::addColumn<QList<bool>>("states");
    QTest::addColumn<QString>("letters");
    QTest::addColumn<QStringList>("explained");
    using B = QList<bool>;
    QTest::newRow("outgoing, nothing else")
        << 1 << B{false, false, false, false} << "" << QStringList();
    // R marks the absence of bit 0, so a link byte of 0 still yields a letter, while the value 1
    // above yields none.
    QTest::newRow("incoming, plain (an older engine's byte)")
        << 0 << B{false, false, false, false} << "R"
        << QStringList{"R: incoming: the peer opened the link"};
    // 3 is bit 0 plus bit 1: opened by us and encrypted. States 0 and 2 are the two chokes, which
    // gives "C c", and the link letter follows.
    QTest::newRow("outgoing encrypted, choked both ways")
        << 3 << B{true, false, true, false} << "C c E"
        << QStringList{"C: we choke the peer", "c: the peer chokes us", "E: encrypted link"};
    QTest::newRow("outgoing snubbed, interested both ways")
        << 5 << B{false, true, false, true} << "I i S"
        << QStringList{"I: we are interested in the peer", "i: the peer is interested in us",
                       "S: snubbed: the peer has sent us nothing for a while"};
    // 6 is bits 1 and 2 without bit 0, hence R, E and S together. With the four states set, this
    // row fixes the order of the complete set of letters.
    QTest::newRow("incoming encrypted snubbed, everything")
        << 6 << B{true, true, true, true} << "C c I i R E S"
        << QStringList{"C: we choke the peer",
                       "c: the peer chokes us",
                       "I: we are interested in the peer",
                       "i: the peer is interested in us",
                       "R: incoming: the peer opened the link",
                       "E: encrypted link",
                       "S: snubbed: the peer has sent us nothing for a while"};
}

void Cdetails_peers_files_tests::flag_letters_and_legend() {
    QFETCH(int, link);
    QFETCH(QList<bool>, states);
    QFETCH(QString, letters);
    QFETCH(QStringList, explained);
    Ctest_peer p = peer(0x0a000001, 6881, "-TR2940-" + rest);
    // The test torrent keeps bit 0 as a separate flag and the other bits in link_bits: 6 is stored
    // as false and 6, 3 as true and 2.
    p.flags[0] = link & 1;
    p.link_bits = static_cast<uint8_t>(link & ~1);
    // flags[0] is the link direction, so the four states go one place higher, into flags[1] to
    // flags[4].
    for (int i = 0; i < 4; i++)
        p.flags[i + 1] = states[i];
    Cpeer_list list({p});
    // The decoded row is checked before the displayed text, so a failure tells whether reading the
    // snapshot or forming the letters went wrong.
    const peer_row& row = list.rows.selected_row()->peers.begin()->second;
    QCOMPARE(row.local_link, bool(link & 1));
    QCOMPARE(row.encrypted, bool(link & 2));
    QCOMPARE(row.snubbed, bool(link & 4));
    QCOMPARE(list.cell(0, peer_column::flags), letters);
    // The cell's tip explains its own letters.
    QCOMPARE(list.cell(0, peer_column::flags, Qt::ToolTipRole), explained.join('\n'));
    // The explanation belongs to the flags column; the client cell must offer no tip, not even an
    // empty one.
    QVERIFY(list.model.index(0, int(peer_column::client)).data(Qt::ToolTipRole).isNull());

    // The header's tip is the whole legend; uTP has no letter (every link
    // is TCP).
    QString legend =
        list.model.headerData(int(peer_column::flags), Qt::Horizontal, Qt::ToolTipRole).toString();
    QCOMPARE(legend.split('\n'),
             QStringList({"C: we choke the peer", "c: the peer chokes us",
                          "I: we are interested in the peer", "i: the peer is interested in us",
                          "R: incoming: the peer opened the link", "E: encrypted link",
                          "S: snubbed: the peer has sent us nothing for a while"}));
    QVERIFY(!legend.contains("uTP"));
    QVERIFY(
        list.model.headerData(int(peer_column::client), Qt::Horizontal, Qt::ToolTipRole).isNull());
}

void Cdetails_peers_files_tests::progress_rates_and_totals() {
    Ctest_peer p = peer(0x0a000001, 6881, "-TR2940-" + rest);
    // With the torrent size of 1000 from Cpeer_list, 250 left means 750 / 1000 = 75%.
    p.left = 250;
    p.down_rate = 2048;
    p.up_rate = 512;
    p.downloaded = 10000;
    p.uploaded = 3 << 20;
    Cpeer_list list({p});
    QCOMPARE(list.cell(0, peer_column::percent), QString("75"));
    QCOMPARE(
        list.model.index(0, int(peer_column::percent)).data(Clist_model::progress_role).toInt(),
        75);
    // Units are steps of 1024: 2048 is 2.0 KiB, 512 stays in bytes, 10000 / 1024 = 9.77 is rounded
    // to 9.8 KiB, and 3 << 20 is exactly 3.0 MiB.
    QCOMPARE(list.cell(0, peer_column::down_rate), QString("2.0 KiB/s"));
    QCOMPARE(list.cell(0, peer_column::up_rate), QString("512 B/s"));
    QCOMPARE(list.cell(0, peer_column::downloaded), QString("9.8 KiB"));
    QCOMPARE(list.cell(0, peer_column::uploaded), QString("3.0 MiB"));
    // Numeric columns are right-aligned. The mask removes the vertical part of the alignment, so
    // the test does not depend on it.
    for (peer_column c : {peer_column::port, peer_column::percent, peer_column::down_rate,
                          peer_column::up_rate, peer_column::downloaded, peer_column::uploaded})
        QCOMPARE(list.model.index(0, int(c)).data(Qt::TextAlignmentRole).toInt() &
                     Qt::AlignHorizontal_Mask,
                 int(Qt::AlignRight));
    QCOMPARE(list.model.index(0, int(peer_column::client)).data(Qt::TextAlignmentRole).toInt() &
                 Qt::AlignHorizontal_Mask,
             int(Qt::AlignLeft));
    // A torrent of no size yet (a link without its info) has no progress.
    Cpeer_list unknown({p}, 0);
    QCOMPARE(unknown.cell(0, peer_column::percent), QString());
    QVERIFY(unknown.model.index(0, int(peer_column::percent))
                .data(Clist_model::progress_role)
                .isNull());
}

void Cdetails_peers_files_tests::hex_id_only_with_advanced_columns() {
    Ctest_peer p = peer(0x0a000001, 6881, "-TR2940-" + rest);
    Ctest_peer v6 = peer(0, 51413, "-LT2080-" + rest);
    // Sixteen bytes: four of prefix, eleven zeros and a final 1, displayed in the short form
    // 2001:db8::1. The zeros need the counting constructor, because a plain literal would end at
    // the first of them.
    v6.address6 = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + '\x01';
    Cpeer_list list({p, v6});
    list.model.set_advanced(false);
    QCOMPARE(list.model.columnCount(), 9);
    for (int c = 0; c < list.model.columnCount(); c++) {
        QVERIFY(list.model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() != "Peer ID");
        // 2d5452 is hex for "-TR", the start of the first peer's id. Searching the cells for it
        // catches an id that turns up under some other heading.
        for (int r = 0; r < 2; r++)
            QVERIFY(!list.model.index(r, c).data().toString().contains("2d5452"));
    }
    QCOMPARE(list.cell(0, peer_column::host), QString("10.0.0.1"));
    QCOMPARE(list.cell(1, peer_column::host), QString("2001:db8::1"));
    QCOMPARE(list.cell(1, peer_column::port), QString("51413"));
    // Switching the advanced columns on adds one column to the nine. The peer id was in none of
    // those nine, so it comes after them and leaves their numbers as they were.
    list.model.set_advanced(true);
    QCOMPARE(list.model.columnCount(), 10);
    QCOMPARE(list.model.headerData(int(peer_column::peer_id), Qt::Horizontal, Qt::DisplayRole)
                 .toString(),
             QString("Peer ID"));
    QCOMPARE(list.cell(0, peer_column::peer_id),
             QString::fromStdString(hex_encode("-TR2940-" + rest)));
}

void Cdetails_peers_files_tests::every_peer_column_sorts_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("order");
    const QString p1 = "10.0.0.3", p2 = "10.0.0.1", p3 = "2001:db8::1";
    // IPv4 addresses come first, by value, and the IPv6 peer follows them.
    QTest::newRow("address") << int(peer_column::host) << QStringList{p2, p1, p3};
    QTest::newRow("port") << int(peer_column::port) << QStringList{p1, p3, p2};
    // "As read" means without regard to case: libtorrent, qBittorrent, Transmission. Sorted by
    // bytes, the capital T would come first.
    QTest::newRow("client, as read") << int(peer_column::client) << QStringList{p2, p3, p1};
    // The letters are "", "C R" and "c E S". The empty text comes first, and here case counts:
    // capital C goes before small c.
    QTest::newRow("flags") << int(peer_column::flags) << QStringList{p1, p2, p3};
    // With a size of 1000, p2 has 10%, p3 50% and p1 90%. The rate and total columns below start
    // from the largest value instead.
    QTest::newRow("% least complete first") << int(peer_column::percent) << QStringList{p2, p3, p1};
    QTest::newRow("down rate highest first")
        << int(peer_column::down_rate) << QStringList{p1, p2, p3};
    QTest::newRow("up rate highest first") << int(peer_column::up_rate) << QStringList{p2, p3, p1};
    QTest::newRow("downloaded most first")
        << int(peer_column::downloaded) << QStringList{p1, p2, p3};
    QTest::newRow("uploaded most first") << int(peer_column::uploaded) << QStringList{p2, p3, p1};
    // Compared as raw bytes: -LT, -TR, -qB. A small q comes after the capitals, so this order
    // differs from the one by client name.
    QTest::newRow("peer id bytes") << int(peer_column::peer_id) << QStringList{p2, p1, p3};
}

// The values are chosen so that no two peers tie in a column. That makes the expected order
// unique, and lets the second click be checked as its exact reverse.
void Cdetails_peers_files_tests::every_peer_column_sorts() {
    QFETCH(int, column);
    QFETCH(QStringList, order);
    Ctest_peer p1 = peer(0x0a000003, 6000, "-TR2940-" + rest);
    p1.flags[0] = true;
    p1.left = 100;
    p1.down_rate = 50;
    p1.downloaded = 5000;
    p1.uploaded = 10;
    Ctest_peer p2 = peer(0x0a000001, 8000, "-LT2080-" + rest);
    p2.flags[1] = true; // "C R"
    p2.left = 900;
    p2.down_rate = 10;
    p2.up_rate = 30;
    p2.downloaded = 100;
    p2.uploaded = 300;
    Ctest_peer p3 = peer(0, 7000, "-qB4630-" + rest);
    p3.address6 = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + '\x01';
    p3.flags[0] = true;
    // Bits 1 and 2, encrypted and snubbed. Bit 0 is kept in flags[0] above, and as it is set there
    // is no R.
    p3.link_bits = 2 | 4;
    p3.flags[3] = true; // "c E S"
    p3.left = 500;
    p3.up_rate = 20;
    p3.uploaded = 200;
    Cpeer_list list({p1, p2, p3});
    // Another column first, so that this one sorts in its natural direction.
    list.model.click_column((column + 1) % 10);
    list.model.click_column(column);
    QCOMPARE(list.addresses(), order);
    // A second click reverses it.
    list.model.click_column(column);
    QStringList reversed(order.rbegin(), order.rend());
    QCOMPARE(list.addresses(), reversed);
}

void Cdetails_peers_files_tests::files_tree_from_snapshot() {
    show_files();
    QTreeView* tree = tab_->tree();
    QAbstractItemModel* m = tree->model();
    QStringList headers;
    for (int c = 0; c < m->columnCount(); c++)
        headers << m->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"Name", "Size", "%", "Priority"}));
    // Folders first, then files, each by name.
    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(m->index(0, 0).data().toString(), QString("docs"));
    QCOMPARE(m->index(1, 0).data().toString(), QString("z.iso"));
    QModelIndex docs = m->index(0, 0);
    QCOMPARE(m->rowCount(docs), 2);
    QCOMPARE(m->index(0, 0, docs).data().toString(), QString("sub"));
    QCOMPARE(m->index(1, 0, docs).data().toString(), QString("a.txt"));
    QModelIndex sub = m->index(0, 0, docs);
    QCOMPARE(m->index(0, 0, sub).data().toString(), QString("b.txt"));
    QCOMPARE(m->index(1, 0, sub).data().toString(), QString("c.bin"));
    // A file is a leaf and has no rows below it.
    QCOMPARE(m->rowCount(m->index(1, 0)), 0);

    // Sizes with units, a folder's the sum below it; progress per file and
    // per folder, as a bar.
    QCOMPARE(text("/docs/a.txt", file_tree_column::size), QString::fromStdString(byte_text(1000)));
    // 1000 + 2000 + 500 = 3500 bytes, and 3500 / 1024 = 3.42. The skipped c.bin counts towards the
    // folder's size too.
    QCOMPARE(text("/docs", file_tree_column::size), QString("3.4 KiB"));
    QCOMPARE(text("/docs/a.txt", file_tree_column::percent), QString("75"));
    QCOMPARE(text("/docs/sub/b.txt", file_tree_column::percent), QString("100"));
    QCOMPARE(text("/z.iso", file_tree_column::percent), QString("0"));
    // The files below have 750, 2000 and 0 bytes done. 2750 / 3500 is 78.57%, and the fraction is
    // cut off, not rounded up.
    QCOMPARE(text("/docs", file_tree_column::percent), QString("78")); // 2750 of 3500
    QCOMPARE(item("/docs")
                 .siblingAtColumn(int(file_tree_column::percent))
                 .data(Cfile_tree_model::progress_role)
                 .toInt(),
             78);
    // Priorities in words; a folder's when all below share it.
    QCOMPARE(text("/docs/a.txt", file_tree_column::priority), QString("Normal"));
    QCOMPARE(text("/docs/sub/b.txt", file_tree_column::priority), QString("High"));
    QCOMPARE(text("/docs/sub/c.bin", file_tree_column::priority), QString("Skip"));
    QCOMPARE(text("/z.iso", file_tree_column::priority), QString("Low"));
    // b.txt is High and c.bin is skipped, so no single word fits the folder.
    QCOMPARE(text("/docs/sub", file_tree_column::priority), QString("Mixed"));
    // The download boxes: a folder's partly checked from its children.
    QCOMPARE(check("/docs/a.txt"), Qt::Checked);
    QCOMPARE(check("/docs/sub/c.bin"), Qt::Unchecked);
    QCOMPARE(check("/docs/sub"), Qt::PartiallyChecked);
    QCOMPARE(check("/docs"), Qt::PartiallyChecked);
    QCOMPARE(check("/z.iso"), Qt::Checked);
    QVERIFY(item("/docs").flags() & Qt::ItemIsUserCheckable);
    QVERIFY(item("/z.iso").flags() & Qt::ItemIsUserCheckable);

    // Folders start unfolded and collapse.
    QVERIFY(tree->isExpanded(docs));
    QVERIFY(tree->isExpanded(sub));
    QVERIFY(tree->itemsExpandable() && tree->rootIsDecorated());
    tree->collapse(docs);
    QVERIFY(!tree->isExpanded(docs));
    // The view gives an empty rectangle for a row inside a collapsed folder, which proves that the
    // row is really hidden.
    QVERIFY(tree->visualRect(m->index(1, 0, docs)).isEmpty());
}

void Cdetails_peers_files_tests::refresh_keeps_expand_state_and_selection() {
    show_files();
    QTreeView* tree = tab_->tree();
    // A model reset makes the view forget its folding and selection, so a refresh with the same
    // files must change cells in place. This spy counts any reset.
    QSignalSpy resets(tree->model(), &QAbstractItemModel::modelReset);
    tree->collapse(item("/docs/sub"));
    tree->selectionModel()->setCurrentIndex(
        item("/docs/a.txt"), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The engine moves on: the same files, more of them done.
    QSignalSpy changes(tree->model(), &QAbstractItemModel::dataChanged);
    // Position 1 is a.txt. rows_ is not read again here, so the new figure can reach the tree only
    // through the tab's own request to the engine.
    engine_.torrents[0].file_list[1].left = 0;
    // The first pass brings the change, and the other two bring identical data; neither kind may
    // rebuild the tree.
    for (int i = 0; i < 3; i++)
        tab_->update_tab(engine_, rows_, true);
    QCOMPARE(text("/docs/a.txt", file_tree_column::percent), QString("100"));
    QCOMPARE(resets.count(), 0);
    // The views hear of it: the file's bar and its folder's are repainted.
    auto told = [&](const QModelIndex& cell) {
        for (const QList<QVariant>& signal : changes) {
            QModelIndex from = signal[0].toModelIndex();
            QModelIndex to = signal[1].toModelIndex();
            if (from.parent() == cell.parent() && from.row() <= cell.row() &&
                cell.row() <= to.row() && from.column() <= cell.column() &&
                cell.column() <= to.column())
                return true;
        }
        return false;
    };
    int percent = int(file_tree_column::percent);
    QVERIFY(told(item("/docs/a.txt").siblingAtColumn(percent)));
    QVERIFY(told(item("/docs").siblingAtColumn(percent)));
    // Nothing about c.bin has changed, and a signal that covers it is still required.
    QVERIFY(told(item("/docs/sub/c.bin").siblingAtColumn(percent)));
    QVERIFY(!tree->isExpanded(item("/docs/sub")));
    QVERIFY(tree->isExpanded(item("/docs")));
    QCOMPARE(tree->currentIndex(), item("/docs/a.txt"));
    QCOMPARE(tree->selectionModel()->selectedRows(), QModelIndexList({item("/docs/a.txt")}));

    // Other files (the info of a link came in): the tree is built anew.
    engine_.torrents[0].file_list.push_back(file("/new.txt", 10, 10, 0));
    tab_->update_tab(engine_, rows_, true);
    QCOMPARE(resets.count(), 1);
    QVERIFY(item("/new.txt").isValid());
}

void Cdetails_peers_files_tests::check_boxes_reach_the_engine() {
    show_files();
    QTreeView* tree = tab_->tree();
    tree->setFocus();
    // Uses the key a user would press, so the view's own handling of check boxes is tested
    // together with the model.
    auto press_space_on = [&](const std::string& path) {
        tree->setCurrentIndex(item(path));
        QTest::keyClick(tree, Qt::Key_Space);
    };
    // Unchecking a file skips it.
    press_space_on("/docs/a.txt");
    QCOMPARE(priority_calls(engine_), QStringList({"/docs/a.txt -10"}));
    QCOMPARE(check("/docs/a.txt"), Qt::Unchecked);
    QCOMPARE(text("/docs/a.txt", file_tree_column::priority), QString("Skip"));
    // b.txt below it is still checked, so the folder stays partly checked.
    QCOMPARE(check("/docs"), Qt::PartiallyChecked);

    // A partly checked folder checks all below it: the skipped files at
    // the normal priority, b.txt keeps its High.
    engine_.calls.clear();
    press_space_on("/docs");
    // a.txt and c.bin go from -10 to 0. b.txt already downloads, so it gets no call, which is how
    // it keeps its High.
    QCOMPARE(priority_calls(engine_), QStringList({"/docs/a.txt 0", "/docs/sub/c.bin 0"}));
    QCOMPARE(check("/docs"), Qt::Checked);
    QCOMPARE(check("/docs/sub"), Qt::Checked);
    QCOMPARE(text("/docs/sub/b.txt", file_tree_column::priority), QString("High"));

    // Unchecking the folder skips every file below it, and nothing else.
    engine_.calls.clear();
    press_space_on("/docs");
    // Unlike checking, this does touch b.txt: its High is replaced by -10 and is not remembered.
    QCOMPARE(priority_calls(engine_),
             QStringList({"/docs/a.txt -10", "/docs/sub/b.txt -10", "/docs/sub/c.bin -10"}));
    QCOMPARE(check("/docs"), Qt::Unchecked);
    QCOMPARE(check("/z.iso"), Qt::Checked);

    // The engine's word, read at the next refresh, agrees.
    tab_->update_tab(engine_, rows_, true);
    QCOMPARE(check("/docs"), Qt::Unchecked);
    QCOMPARE(text("/docs", file_tree_column::priority), QString("Skip"));
    QCOMPARE(tab_->rows().find(2)->priority, -10);

    // Checking a single file takes it back at Normal.
    engine_.calls.clear();
    // Goes through the model directly, without a key press. The file returns at 0 and not at its
    // earlier High, and c.bin next to it stays skipped, so the folder is partly checked.
    QVERIFY(tree->model()->setData(item("/docs/sub/b.txt"), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(priority_calls(engine_), QStringList({"/docs/sub/b.txt 0"}));
    QCOMPARE(check("/docs/sub"), Qt::PartiallyChecked);
}

void Cdetails_peers_files_tests::priority_words_and_menu() {
    show_files();
    QTreeView* tree = tab_->tree();
    QStringList menu;
    // An entry with a submenu is listed by the submenu's title, the others by their own text.
    // Priority must come last, as the loop below opens the last entry.
    for (QAction* a : tab_->context_menu()->actions())
        menu << (a->menu() ? a->menu()->title() : a->text());
    QCOMPARE(menu, QStringList({"Open", "Open containing folder", "Priority"}));
    QStringList words;
    for (QAction* a : tab_->context_menu()->actions().last()->menu()->actions())
        words << a->text();
    QCOMPARE(words, QStringList({"High", "Normal", "Low", "Skip"}));

    // Two files selected: both raised; the one already High is not told.
    QItemSelectionModel* selection = tree->selectionModel();
    selection->select(item("/z.iso"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(item("/docs/sub/b.txt"),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // z.iso goes from -1 to 1. b.txt is already at 1, so it is selected as well but causes no
    // call.
    tab_->priority_action(file_priority::high)->trigger();
    QCOMPARE(priority_calls(engine_), QStringList({"/z.iso 1"}));
    QCOMPARE(text("/z.iso", file_tree_column::priority), QString("High"));

    // A folder: every file below it.
    engine_.calls.clear();
    selection->setCurrentIndex(item("/docs"),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tab_->priority_action(file_priority::low)->trigger();
    // The skipped c.bin is included: giving a folder a priority makes its skipped files download
    // again.
    QCOMPARE(priority_calls(engine_),
             QStringList({"/docs/a.txt -1", "/docs/sub/b.txt -1", "/docs/sub/c.bin -1"}));
    QCOMPARE(text("/docs", file_tree_column::priority), QString("Low"));
    QCOMPARE(check("/docs"), Qt::Checked); // Low still downloads
    engine_.calls.clear();
    // The folder is still selected from the step before, so this action and the next work on the
    // same three files.
    tab_->priority_action(file_priority::normal)->trigger();
    QCOMPARE(priority_calls(engine_).size(), 3);
    QCOMPARE(text("/docs", file_tree_column::priority), QString("Normal"));
    engine_.calls.clear();
    tab_->priority_action(file_priority::skip)->trigger();
    QCOMPARE(priority_calls(engine_).size(), 3);
    QCOMPARE(check("/docs"), Qt::Unchecked);

    // Numbers of other tools show as the word of their side.
    QCOMPARE(file_priority_of(-10), file_priority::skip);
    QCOMPARE(file_priority_of(-3), file_priority::low);
    QCOMPARE(file_priority_of(-11), file_priority::low);
    QCOMPARE(file_priority_of(0), file_priority::normal);
    QCOMPARE(file_priority_of(5), file_priority::high);
    // Word to number and back must give the same word, or a choice would appear changed after the
    // next refresh.
    for (file_priority p :
         {file_priority::skip, file_priority::low, file_priority::normal, file_priority::high})
        QCOMPARE(file_priority_of(engine_priority_of(p)), p);
}

void Cdetails_peers_files_tests::open_and_open_containing_folder() {
    show_files();
    QTreeView* tree = tab_->tree();
    // Nothing focused: "Open" does nothing, the folder that holds the
    // torrent's data opens.
    tab_->open_action()->trigger();
    QCOMPARE(shell_.opened, QStringList());
    // The torrent's data lies at /T/x, so the folder that holds it is /T.
    tab_->explore_action()->trigger();
    QCOMPARE(shell_.opened, QStringList({"/T"}));
    shell_.opened.clear();

    tree->setCurrentIndex(item("/docs/sub/b.txt"));
    tab_->open_action()->trigger();
    tab_->explore_action()->trigger();
    tree->setCurrentIndex(item("/docs"));
    tab_->open_action()->trigger();
    tab_->explore_action()->trigger();
    // A path is the torrent's location plus the file's name in the tree. For the folder docs, the
    // containing folder is therefore the torrent's own /T/x.
    QCOMPARE(shell_.opened,
             QStringList({"/T/x/docs/sub/b.txt", "/T/x/docs/sub", "/T/x/docs", "/T/x"}));
    shell_.opened.clear();

    // A double click opens a file; on a folder it only folds.
    QRect rect = tree->visualRect(item("/z.iso"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(shell_.opened, QStringList({"/T/x/z.iso"}));
    rect = tree->visualRect(item("/docs"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    // The list was not cleared after z.iso, so the same single entry means that the folder added
    // nothing.
    QCOMPARE(shell_.opened, QStringList({"/T/x/z.iso"}));
    QVERIFY(!tree->isExpanded(item("/docs")));
}

void Cdetails_peers_files_tests::single_file_and_no_location() {
    engine_.torrents[0].location = "/T/movie.mkv";
    // A single-file torrent has an empty file name and the whole path in its location. The tree
    // then displays the last part of that path.
    engine_.torrents[0].file_list = {file("", 5000, 1000, 0)};
    show_files();
    QAbstractItemModel* m = tab_->tree()->model();
    QCOMPARE(m->rowCount(), 1);
    QCOMPARE(m->index(0, 0).data().toString(), QString("movie.mkv"));
    QCOMPARE(m->index(0, int(file_tree_column::percent)).data().toString(), QString("80"));
    tab_->tree()->setCurrentIndex(m->index(0, 0));
    tab_->open_action()->trigger();
    tab_->explore_action()->trigger();
    QCOMPARE(shell_.opened, QStringList({"/T/movie.mkv", "/T"}));
    QTest::keyClick(tab_->tree(), Qt::Key_Space);
    // The text before the space is the file's name, which is empty here. The engine has to be told
    // that empty name and not the displayed "movie.mkv".
    QCOMPARE(priority_calls(engine_), QStringList({" -10"}));

    // The result is what stands before the last slash. Without a slash there is no folder and the
    // result is empty; a slash at the very start gives the root "/" and not an empty path.
    QCOMPARE(file_explore_path("", ""), std::string());
    QCOMPARE(file_explore_path("name", ""), std::string());
    QCOMPARE(file_explore_path("/top", ""), std::string("/"));
    QCOMPARE(file_explore_path("", "/a"), std::string("/"));
    // With neither a location nor a name there is no folder to show, so the command must open
    // nothing, even with the file focused.
    engine_.torrents[0].location = "";
    shell_.opened.clear();
    show_files();
    tab_->tree()->setCurrentIndex(tab_->tree()->model()->index(0, 0));
    tab_->explore_action()->trigger();
    QCOMPARE(shell_.opened, QStringList());
}

void Cdetails_peers_files_tests::rows_reading_and_odd_numbers() {
    Cfile_rows rows;
    Cbuffer whole = engine_.get_status(hash_a, Cengine_face::with_files);
    QVERIFY(rows.read(whole));
    QCOMPARE(rows.rows().size(), size_t(4));
    QCOMPARE(rows.storage_name(), std::string("/T/x"));
    QCOMPARE(rows.find(1)->name, std::string("/docs/a.txt"));
    QCOMPARE(rows.find(3)->priority, -10);
    // A record that ends early, or none at all, changes nothing.
    engine_.torrents[0].file_list[1].left = 0;
    Cbuffer next = engine_.get_status(hash_a, Cengine_face::with_files);
    // One byte short must be refused as a whole: `left` stays at 250, although the cut record
    // already carries the new value 0 for a.txt.
    QVERIFY(!rows.read(Cbuffer(next.data(), next.size() - 1)));
    QVERIFY(!rows.read(Cbuffer()));
    QCOMPARE(rows.find(1)->left, 250);
    // Rows are updated in place and never removed.
    engine_.torrents[0].file_list.resize(2);
    QVERIFY(rows.read(engine_.get_status(hash_a, Cengine_face::with_files)));
    QCOMPARE(rows.rows().size(), size_t(4));
    QCOMPARE(rows.find(1)->left, 0);

    // Sizes and counts past any real torrent: no overflow, bars in range.
    const int64_t huge = int64_t(1) << 62;
    engine_.torrents[0].file_list = {file("/big", huge, huge / 4, 0),
                                     file("/odd", -1, -(int64_t(1) << 61) - 1, 0),
                                     file("/odd2", -1, int64_t(1) << 60, 0)};
    show_files();
    QCOMPARE(text("/big", file_tree_column::percent), QString("75"));
    for (const char* name : {"/big", "/odd", "/odd2"}) {
        QVariant bar = item(name)
                           .siblingAtColumn(int(file_tree_column::percent))
                           .data(Cfile_tree_model::progress_role);
        // Having no bar is as acceptable as one from 0 to 100; what must not happen is a value
        // outside that range.
        QVERIFY(!bar.isValid() || (bar.toInt() >= 0 && bar.toInt() <= 100));
        // The text itself is not compared. The call is there so that formatting such sizes,
        // negative ones included, is carried out too.
        text(name, file_tree_column::size);
    }
}

void Cdetails_peers_files_tests::other_torrent_and_hidden_tab() {
    Ctest_torrent b;
    b.info_hash = hash_b;
    b.location = "/T/other";
    b.file_list = {file("/one", 10, 0, 0), file("/two", 10, 0, 0)};
    Ctest_torrent magnet;
    magnet.info_hash = std::string(20, 'c');
    magnet.state = 3; // no info yet: no files
    engine_.torrents.push_back(b);
    engine_.torrents.push_back(magnet);
    show_files();
    QCOMPARE(tab_->info_hash(), hash_a);
    QVERIFY(item("/docs").isValid());

    // While another tab is on view the engine is not asked.
    size_t asked = engine_.status_requests.size();
    tab_->update_tab(engine_, rows_, false);
    QCOMPARE(engine_.status_requests.size(), asked);

    // Rows are chosen by their position in the engine's list: 0 is the nested torrent, 1 is b, 2
    // is the one without files.
    rows_.select(1);
    tab_->update_tab(engine_, rows_, true);
    QCOMPARE(tab_->info_hash(), hash_b);
    QVERIFY(!item("/docs").isValid());
    QCOMPARE(tab_->tree()->model()->rowCount(), 2);
    // Priorities go to the torrent shown.
    tab_->tree()->model()->setData(item("/one"), Qt::Unchecked, Qt::CheckStateRole);
    QCOMPARE(engine_.calls.back().argument, hash_b);
    QCOMPARE(engine_.calls.back().destination, std::string("/one -10"));

    rows_.select(2);
    tab_->update_tab(engine_, rows_, true);
    // The files of the torrent shown before must disappear; an empty list may not leave the old
    // tree in place.
    QCOMPARE(tab_->tree()->model()->rowCount(), 0);
}

void Cdetails_peers_files_tests::files_command_shows_the_tab() {
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/show_add_dialog", 0);
    settings->setValue("Options/files_location", QDir::tempPath() + "/files");
    settings->sync();
    auto engine = std::make_unique<Cfake_engine>();
    // Kept because the unique_ptr is moved into the window below. The pointer stays usable while
    // the window owns the engine.
    Cfake_engine* fake = engine.get();
    Ctest_torrent other;
    other.info_hash = hash_b;
    other.location = "/T/other";
    other.file_list = {file("/one", 10, 0, 0)};
    // The wanted torrent is second on purpose, so the test can't pass just because the first row
    // happens to be selected.
    fake->torrents = {other, nested_torrent()};
    CZEVClientDlg window(std::move(engine));
    window.start({});
    Cpage_torrents* page = window.page_torrents();
    // Fills the page's list from the engine; select_torrent() on the next line needs the row to be
    // there.
    page->refresh_visible();
    QVERIFY(page->select_torrent(hash_a));
    // Starts on another tab, so that the command has to make the switch itself.
    page->details()->show_tab(Cdetails_pane::general);

    page->actions().files->trigger();
    QCOMPARE(page->details()->currentIndex(), int(Cdetails_pane::files));
    // The files must appear in the pane; a dialog opened by the command would be found here.
    QVERIFY(!QApplication::activeModalWidget());
    auto* files = static_cast<Cdetails_files*>(page->details()->tab(Cdetails_pane::files));
    QCOMPARE(files->info_hash(), hash_a);
    QVERIFY(files->model()->find("/docs/sub/c.bin").isValid());
    // The tab follows the focused torrent.
    QVERIFY(page->select_torrent(hash_b));
    QCOMPARE(files->info_hash(), hash_b);
    QVERIFY(files->model()->find("/one").isValid());
}

// The private environment comes first, because the application and the last test's settings must
// find it in place. It is deleted after the run, and QTest's result becomes the exit code.
int main(int argc, char** argv) {
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    Cdetails_peers_files_tests tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "details_peers_files_test.moc"
