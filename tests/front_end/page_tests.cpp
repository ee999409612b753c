// The torrents page over a fake engine: refresh into the lists, the
// commands, open_torrent's checks and destinations, drops and fetches.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "foundation/text.h"
#include "front_end/dlg_make_torrent.h"
#include "front_end/dlg_rate_limits.h"
#include "front_end/fetch_torrent.h"
#include "front_end/list_models.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "test_support.h"

namespace {

// The hash is one byte repeated 20 times, so torrent('a', ...) has a hash that reads "61" twenty
// times in hexadecimal. The list takes the name from the end of location: "/data/A" shows as "A".
// The first tracker is the one the copy command is expected to put on the clipboard.
Ctest_torrent torrent(char hash, const std::string& name) {
    Ctest_torrent t;
    t.info_hash = std::string(20, hash);
    t.location = "/data/" + name;
    t.size = 1000;
    t.trackers = {"http://tracker.example:6969/announce", "udp://other:1"};
    return t;
}

// A one-shot HTTP server on loopback that answers every request with `body`
// and `status`.
class Chttp_server : public QTcpServer {
public:
    // listen is given no port, so the system picks a free one, and url() reads it back with
    // serverPort().
    Chttp_server(QByteArray body, int status) : body_(std::move(body)), status_(status) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                if (!s->readAll().contains("\r\n\r\n"))
                    return;
                s->write("HTTP/1.0 " + QByteArray::number(status_) + " X\r\nContent-Length: " +
                         QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
                // disconnectFromHost sends what is still buffered before it closes, so the reply
                // written just above is not lost.
                s->disconnectFromHost();
            });
        });
    }
    QString url() const { return QString("http://127.0.0.1:%1/a.torrent").arg(serverPort()); }

private:
    QByteArray body_;
    int status_;
};

} // namespace

// Qt Test runs init before and cleanup after each test slot, and for open_checks once per data
// row, so each run has a fresh page, fake engine and folder. The clipboard outlives a single test,
// so a test puts in it what it needs.
class Cpage_tests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void refresh_fills_the_lists_and_focus_picks_the_peers();
    void disk_error_shows_in_the_state_column();
    void header_clicks_follow_the_three_click_rule();
    void commands_act_on_selected_or_focused_rows();
    void rate_limits_of_the_focused_torrent();
    void hidden_refresh_updates_the_tip();
    // The _data suffix ties this slot to open_checks: Qt Test calls it for the table of rows and
    // does not run it as a test.
    void open_checks_data();
    void open_checks();
    void open_destinations();
    void open_copies_into_torrents_folder();
    void open_while_the_engine_starts_is_offered_again();
    void drops_split_by_size();
    void drop_is_answered_before_any_dialog();
    void only_regular_files_are_read();
    void fetch_opens_from_a_private_temporary_file();
    void fetch_failure_opens_nothing();
    void escape_hides_with_tray_icon();
    void magnet_links_open_from_every_way_in();
    void torrent_getting_metadata_is_listed_by_name_or_hash();

private:
    // Borrowed: page_ owns the engine, so this pointer is good only from init until cleanup resets
    // the page.
    Cfake_engine* engine_ = nullptr;
    std::unique_ptr<Cpage_torrents> page_;
    QString files_;
    std::unique_ptr<QTemporaryDir> folder_;
};

// The settings are cleared, filled and synced before the page exists, so it starts from these
// values and not from those an earlier test left. The refresh test relies on this when it expects
// the engine's folder to be files_.
void Cpage_tests::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    files_ = folder_->path() + "/files";
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/show_add_dialog", 0); // its own tests turn it on
    settings->setValue("Options/files_location", files_);
    settings->sync();
    auto engine = std::make_unique<Cfake_engine>();
    // Taken before the move below, after which the page is the owner.
    engine_ = engine.get();
    page_ = std::make_unique<Cpage_torrents>(std::move(engine));
    page_->resize(800, 600);
    page_->initialise({});
    page_->show();
}

// The page goes first, as it may still refer to files in the folder. It takes the engine with it,
// so engine_ must not be used until the next init.
void Cpage_tests::cleanup() {
    page_.reset();
    folder_.reset();
}

// The engine's disk error shows in the state column until it clears.
void Cpage_tests::disk_error_shows_in_the_state_column() {
    Ctest_torrent a = torrent('a', "A");
    a.error = "Piece 3: write failed: No space left on device";
    // torrents stays empty, so the fake answers the whole-list request with these bytes as they
    // are. They have to carry the error strings because the page asks with with_errors and reads
    // the reply in that layout.
    engine_->status = snapshot_bytes({a, torrent('b', "B")}, true);
    page_->refresh_visible();
    QCOMPARE(page_->torrent_model()->rowCount(), 2);
    int state = static_cast<int>(torrent_column::state);
    QCOMPARE(page_->torrent_model()->index(0, state).data().toString(),
             QString("Error: Piece 3: write failed: No space left on device"));
    QCOMPARE(page_->torrent_model()->index(1, state).data().toString(), QString("Seeding"));
    a.error.clear();
    engine_->status = snapshot_bytes({a}, true);
    page_->refresh_visible();
    QCOMPARE(page_->torrent_model()->index(0, state).data().toString(), QString("Seeding"));
}

void Cpage_tests::refresh_fills_the_lists_and_focus_picks_the_peers() {
    QVERIFY(engine_->thread_started);
    QCOMPARE(QString::fromStdString(engine_->dir), files_);
    Ctest_torrent a = torrent('a', "A");
    Ctest_peer p;
    p.ipa = 0x0a000001;
    a.peers = {p};
    Ctest_torrent b = torrent('b', "B");
    p.ipa = 0x0a000002;
    Ctest_peer q = p;
    q.ipa = 0x0a000003;
    b.peers = {p, q};
    // torrents is filled rather than status, because only then can the fake answer a request for
    // one hash, which is how the page gets the peers.
    engine_->torrents = {a, b};
    engine_->status_requests.clear();
    page_->refresh_visible();
    QCOMPARE(page_->torrent_model()->rowCount(), 2);
    QCOMPARE(page_->torrent_model()->index(0, 0).data().toString(), QString("A"));
    // The peers are asked for only for the selected torrent.
    std::vector<std::pair<std::string, int>> asked = {
        {std::string(), Cengine_face::with_trackers | Cengine_face::with_errors},
        {a.info_hash, Cengine_face::with_peers | Cengine_face::with_peer_addresses}};
    QCOMPARE(engine_->status_requests, asked);
    // The first torrent read is selected and has the focus.
    QCOMPARE(page_->peer_model()->rowCount(), 1);
    QCOMPARE(page_->focused_row_id(), 0);
    page_->torrent_view()->setCurrentIndex(page_->torrent_model()->index(1, 0));
    QCOMPARE(page_->rows().selected(), 1);
    QCOMPARE(page_->peer_model()->rowCount(), 2);
    QCOMPARE(page_->tray_tip(), QString("Harvane - 100 %, 0 left, 0 leechers, 0 seeders"));

    // A closed torrent loses its row; the focus and the peer list move on
    // to the row that is left.
    engine_->torrents = {a};
    page_->refresh_visible();
    QCOMPARE(page_->torrent_model()->rowCount(), 1);
    QCOMPARE(page_->rows().selected(), 0);
    QCOMPARE(page_->peer_model()->rowCount(), 1);
    // With torrents empty the fake returns status, which this test never fills. The page has to
    // take that reply as no torrents at all, and the tip shrinks to the bare program name.
    engine_->torrents.clear();
    page_->refresh_visible();
    QCOMPARE(page_->torrent_model()->rowCount(), 0);
    QCOMPARE(page_->peer_model()->rowCount(), 0);
    QCOMPARE(page_->tray_tip(), QString("Harvane"));
}

// Clicks on the real header: the order and the arrow both follow the list's
// own sort state (the header must not flip its arrow on top of it).
void Cpage_tests::header_clicks_follow_the_three_click_rule() {
    // Each order reads differently: ABC by name, and BCA by left (B 10, C 20, A 30), with CBA and
    // ACB as their reverses. The snapshot's own order, B, A, C, matches none of them, so an
    // unsorted list would fail.
    Ctest_torrent b = torrent('b', "B");
    b.left = 10;
    Ctest_torrent a = torrent('a', "A");
    a.left = 30;
    Ctest_torrent c = torrent('c', "C");
    c.left = 20;
    engine_->status = snapshot_bytes({b, a, c}, true);
    page_->refresh_visible();
    QTreeView* view = page_->torrent_view();
    QHeaderView* header = view->header();
    // Clicks the middle of the section, since a press near its edge would start a resize.
    // sectionViewportPosition allows for horizontal scrolling.
    auto click = [&](int column) {
        QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                  header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    };
    auto names = [&] {
        QString v;
        for (int r = 0; r < page_->torrent_model()->rowCount(); r++)
            v += page_->torrent_model()->index(r, 0).data().toString();
        return v;
    };
    auto arrow = [&] {
        return std::make_pair(header->sortIndicatorSection(), header->sortIndicatorOrder());
    };
    QCOMPARE(names(), QString("ABC"));
    QCOMPARE(arrow(), std::make_pair(0, Qt::AscendingOrder));
    // The list is already ascending by name, so the first click on that column reverses it instead
    // of sorting it ascending again.
    click(0);
    QCOMPARE(names(), QString("CBA"));
    QCOMPARE(arrow(), std::make_pair(0, Qt::DescendingOrder));
    click(0);
    QCOMPARE(names(), QString("ABC"));
    QCOMPARE(arrow(), std::make_pair(0, Qt::AscendingOrder));
    const int left = static_cast<int>(torrent_column::left);
    click(left); // ascending
    QCOMPARE(names(), QString("BCA"));
    QCOMPARE(arrow(), std::make_pair(left, Qt::AscendingOrder));
    click(left);
    QCOMPARE(names(), QString("ACB"));
    QCOMPARE(arrow(), std::make_pair(left, Qt::DescendingOrder));
    click(0);
    QCOMPARE(names(), QString("ABC"));
    QCOMPARE(arrow(), std::make_pair(0, Qt::AscendingOrder));
}

void Cpage_tests::commands_act_on_selected_or_focused_rows() {
    engine_->status =
        snapshot_bytes({torrent('a', "A"), torrent('b', "B"), torrent('c', "C")}, true);
    page_->refresh_visible();
    QTreeView* view = page_->torrent_view();
    auto* selection = view->selectionModel();
    // Row 2 becomes current and selected. The next call adds row 0 with Select alone, which leaves
    // the current index where it is, so A and C are selected and the focus is on C.
    selection->setCurrentIndex(page_->torrent_model()->index(2, 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->select(page_->torrent_model()->index(0, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const Cpage_torrents::Cactions& a = page_->actions();
    // Both removals ask first, naming the two torrents.
    std::vector<std::pair<QStringList, bool>> asked;
    // Returning true lets both removals go on. The flag is false for close and true for remove,
    // which reaches the engine as "delete".
    page_->confirm_remove = [&](const QStringList& names, bool with_data, bool&) {
        asked.push_back({names, with_data});
        return true;
    };
    // The first four commands act on each selected row, the last three on the focused one.
    // copy_hash makes no engine call. copy_url comes last, so its link is what the clipboard holds
    // afterwards.
    for (QAction* action :
         {a.start, a.stop, a.close, a.remove, a.announce, a.copy_hash, a.copy_url})
        action->trigger();
    QCOMPARE(asked.size(), size_t(2));
    QCOMPARE(asked[0].first, QStringList({"A", "C"}));
    QVERIFY(!asked[0].second);
    QVERIFY(asked[1].second);
    std::string A(20, 'a'), C(20, 'c');
    // Each command goes through its rows in list order, A before C, although C was selected first.
    // announce and get_link name C alone, as the focused row.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"unpause", A}, {"unpause", C}, {"pause", A},  {"pause", C},    {"close", A},
        {"close", C},   {"delete", A},  {"delete", C}, {"announce", C}, {"get_link", C}};
    std::vector<std::pair<std::string, std::string>> calls;
    for (auto& c : engine_->calls)
        calls.push_back({c.operation, c.argument});
    QCOMPARE(calls, expected);
    QCOMPARE(QApplication::clipboard()->text(), QString("zevp:///" + QString(40, '0') + "/"));
    // Triggered again because copy_url overwrote the hash in the loop above. The byte 'c' is 0x63,
    // so the 20 bytes read as "63" twenty times.
    a.copy_hash->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString(20, 'c').replace('c', "63"));
    a.copy_announce_url->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("http://tracker.example:6969/announce"));

    engine_->calls.clear();
    QApplication::clipboard()->setText("zevp://x/y/z");
    a.paste_url->trigger();
    QCOMPARE(engine_->calls.size(), size_t(1));
    QCOMPARE(engine_->calls[0].operation, std::string("open_link"));
    QCOMPARE(engine_->calls[0].argument, std::string("zevp://x/y/z"));
    QApplication::clipboard()->clear();
    a.paste_url->trigger();
    QCOMPARE(engine_->calls.size(), size_t(1));

    // Without a focused row the single-row commands do nothing.
    engine_->calls.clear();
    // clear() drops the selection and the current index, so start has no selected row and the
    // other two commands have no focused one.
    view->selectionModel()->clear();
    view->setCurrentIndex({});
    a.announce->trigger();
    a.copy_url->trigger();
    a.start->trigger();
    QVERIFY(engine_->calls.empty());
}

// "Rate limits..." opens a dialog with the focused torrent's limits in KiB/s;
// its OK refuses what is no rate (naming it, the dialog stays) and hands
// the rest to the engine in bytes per second.
void Cpage_tests::rate_limits_of_the_focused_torrent() {
    engine_->status = snapshot_bytes({torrent('a', "A"), torrent('b', "B")}, true);
    page_->refresh_visible();
    std::string A(20, 'a');
    engine_->rate_limits[A] = {10240, 0};
    QTreeView* view = page_->torrent_view();
    view->selectionModel()->setCurrentIndex(page_->torrent_model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect |
                                                QItemSelectionModel::Rows);
    QCOMPARE(page_->actions().rate_limits->text(), QString("Rate limits..."));
    page_->actions().rate_limits->trigger();
    auto* dialog = page_->findChild<Cdlg_rate_limits*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->upload_edit->text(), QString("10"));
    QCOMPARE(dialog->download_edit->text(), QString("0"));
    // In bytes the upper bound is 2097151 * 1024 = 2147482624, which still fits a signed 32-bit
    // integer, while 2097152 * 1024 is 2^31 and does not.
    const QString rates = "Please enter an integer between 0 and 2097151.";
    struct Ccase {
        QLineEdit* edit;
        QString text;
    };
    for (const Ccase& c : std::vector<Ccase>{{dialog->download_edit, "-3"},
                                             {dialog->download_edit, "fast"},
                                             {dialog->download_edit, ""},
                                             {dialog->upload_edit, "2097152"},
                                             {dialog->upload_edit, "99999999999"}}) {
        QString before = c.edit->text();
        c.edit->setText(c.text);
        dialog->ok_button->click();
        QCOMPARE(dialog->message(), rates);
        QVERIFY(dialog->isVisible());
        // focusWidget() is null while no window of the program is active, which depends on the
        // platform the test runs on, so the focus is checked only when there is one.
        if (QApplication::focusWidget())
            QCOMPARE(QApplication::focusWidget(), c.edit);
        // Put back so that the next pass, which may use the other field, has a single wrong value.
        c.edit->setText(before);
    }
    QVERIFY(engine_->calls.empty());
    dialog->download_edit->setText("300");
    dialog->ok_button->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(engine_->calls.size(), size_t(1));
    QCOMPARE(engine_->calls[0].operation, std::string("set_torrent_rate_limits"));
    QCOMPARE(engine_->calls[0].argument, A);
    // The fake logs both limits in the destination field, upload first: the untouched 10 gives 10
    // * 1024 = 10240, and 300 * 1024 = 307200.
    QCOMPARE(engine_->calls[0].destination, std::string("10240 307200"));
    // The hidden dialog stays a child of the page until it is deleted. The last check of this test
    // would find it if it were not gone by then.
    QVERIFY(wait_for([&] { return !page_->findChild<Cdlg_rate_limits*>(); }));

    // A torrent the engine does not know opens nothing.
    view->selectionModel()->setCurrentIndex(page_->torrent_model()->index(1, 0),
                                            QItemSelectionModel::ClearAndSelect |
                                                QItemSelectionModel::Rows);
    page_->actions().rate_limits->trigger();
    QVERIFY(!page_->findChild<Cdlg_rate_limits*>());
}

void Cpage_tests::hidden_refresh_updates_the_tip() {
    Ctest_torrent t = torrent('a', "A");
    t.left = 250;
    t.peers = {Ctest_peer()};
    engine_->torrents = {t};
    page_->refresh_visible();
    QCOMPARE(page_->peer_model()->rowCount(), 1);
    QApplication::clipboard()->setText("before");
    page_->actions().copy_announce_url->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("http://tracker.example:6969/announce"));

    // In the tray the refresh asks for no lists: the tip changes, the rows
    // lose their trackers and peers until the page is shown again.
    page_->hide();
    // Changed in the fake itself, so the next status carries it: (1000 - 100) / 1000 gives the 90
    // % in the tip.
    engine_->torrents[0].left = 100;
    page_->refresh_hidden();
    QCOMPARE(page_->tray_tip(), QString("Harvane - 90 %, 100 left, 0 leechers, 0 seeders"));
    QCOMPARE(page_->rows().rows().size(), size_t(1));
    // The fake drops trackers and peers from a reply when the flags do not ask for them, so the
    // empty lists show that refresh_hidden asked for neither.
    QVERIFY(page_->rows().find(0)->trackers.empty());
    QVERIFY(page_->rows().find(0)->peers.empty());
    QApplication::clipboard()->setText("before");
    page_->actions().copy_announce_url->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("before"));

    page_->show();
    page_->refresh_visible();
    QCOMPARE(page_->peer_model()->rowCount(), 1);
    page_->actions().copy_announce_url->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("http://tracker.example:6969/announce"));
}

void Cpage_tests::open_checks_data() {
    QTest::addColumn<QByteArray>("metainfo");
    QTest::addColumn<bool>("accepted");
    auto bytes = [](const Cbencode_value& v) {
        return QByteArray::fromStdString(v.encode().string());
    };
    QTest::newRow("plain") << bytes(test_metainfo("plain")) << true;
    // Both bounds on the piece length are tried from each side. test_metainfo supplies as many
    // piece hashes as the 100000 bytes need, so in the refused rows the piece length is the one
    // thing wrong.
    QTest::newRow("piece 16384") << bytes(test_metainfo("p", 100000, 16384)) << true;
    QTest::newRow("piece 4194304") << bytes(test_metainfo("p", 100000, 4194304)) << true;
    QTest::newRow("piece 16383") << bytes(test_metainfo("p", 100000, 16383)) << false;
    QTest::newRow("piece 4194305") << bytes(test_metainfo("p", 100000, 4194305)) << false;
    // Cut to 32 bits this value is exactly 16384, an allowed length. It is refused only if the
    // check runs on the full 64-bit number.
    QTest::newRow("piece 2^32 + 16384")
        << bytes(test_metainfo("p", 100000, (1LL << 32) + 16384)) << false;
    // The name becomes part of the destination path, as open_destinations shows, so a leading dot,
    // a colon, a slash or an empty name is refused.
    QTest::newRow("dot name") << bytes(test_metainfo(".hidden")) << false;
    QTest::newRow("colon name") << bytes(test_metainfo("a:b")) << false;
    QTest::newRow("slash name") << bytes(test_metainfo("../x")) << false;
    QTest::newRow("empty name") << bytes(test_metainfo("")) << false;
    QTest::newRow("zero length") << bytes(test_metainfo("z", 0)) << false;
    QTest::newRow("files") << bytes(test_metainfo("f", 10, 16384, {"d/a", "b"})) << true;
    // test_metainfo splits "d/.." at the slash, so ".." arrives as a component of its own. One bad
    // file refuses the whole torrent, though "b" is fine.
    QTest::newRow("dot component") << bytes(test_metainfo("f", 10, 16384, {"d/..", "b"})) << false;
    QTest::newRow("bar component") << bytes(test_metainfo("f", 10, 16384, {"a|b"})) << false;
    Cbencode_value no_announce = test_metainfo("n");
    no_announce.set("announce", "");
    // Its peers come from the DHT.
    QTest::newRow("no announce") << bytes(no_announce) << true;
    // Starts from a valid one-file torrent and swaps in a file whose path is an empty list. The
    // length stays 10, so the single piece hash still fits and only the path is wrong.
    Cbencode_value empty_path = test_metainfo("f", 10, 16384, {"a"});
    Cbencode_value files(Cbencode_value::vt_list);
    Cbencode_value file;
    file.set("length", 10);
    file.set("path", Cbencode_value(Cbencode_value::vt_list));
    files.append(file);
    Cbencode_value info = empty_path.find("info");
    info.set("files", files);
    empty_path.set("info", info);
    QTest::newRow("empty path") << bytes(empty_path) << false;
    QTest::newRow("not bencoded") << QByteArray("garbage") << false;
}

// The fake takes whatever it is handed, so a refusal can only come from the page's own checks. The
// call count confirms that a refused file never got as far as add_torrent.
void Cpage_tests::open_checks() {
    QFETCH(QByteArray, metainfo);
    QFETCH(bool, accepted);
    QString path = folder_->path() + "/x.torrent";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(metainfo);
    f.close();
    int result = page_->open_torrent(path, false);
    QCOMPARE(result == 0, accepted);
    QCOMPARE(engine_->calls.size(), size_t(accepted ? 1 : 0));
}

void Cpage_tests::open_destinations() {
    QString one = folder_->path() + "/one.torrent";
    QString many = folder_->path() + "/many.torrent";
    write_torrent_file(one, test_metainfo("one"));
    write_torrent_file(many, test_metainfo("many", 10, 16384, {"a", "b"}));
    std::vector<std::pair<std::string, QString>> asked;
    QString answer;
    page_->ask_destination = [&](const Ctorrent_summary& s, const QString& start) {
        asked.push_back({s.name, start});
        return answer;
    };
    // Unasked, the torrent goes to Incompletes under the files location, in an entry named after
    // the metainfo.
    QCOMPARE(page_->open_torrent(one, false), 0);
    QCOMPARE(QString::fromStdString(engine_->calls.back().destination),
             files_ + "/Incompletes/one");
    QVERIFY(asked.empty());

    answer = folder_->path() + "/chosen";
    QCOMPARE(page_->open_torrent(many, true), 0);
    QCOMPARE(asked.size(), size_t(1));
    QCOMPARE(asked[0].first, std::string("many"));
    QCOMPARE(asked[0].second, files_);
    QCOMPARE(QString::fromStdString(engine_->calls.back().destination), answer);

    answer.clear(); // cancelled
    // An empty answer gives -1, and the count that stays at 2 shows that the engine was not called
    // a third time.
    QCOMPARE(page_->open_torrent(one, true), -1);
    QCOMPARE(engine_->calls.size(), size_t(2));

    // A file handed over or on the command line honours "ask for location".
    Coptions o = page_->options();
    o.ask_for_location = true;
    page_->apply_options(o);
    QVERIFY(page_->ask_for_location());
}

void Cpage_tests::open_copies_into_torrents_folder() {
    QString path = folder_->path() + "/in.torrent";
    Cbencode_value metainfo = test_metainfo("copied");
    write_torrent_file(path, metainfo);
    QCOMPARE(page_->open_torrent(path, false), 0);
    QFile copy(files_ + "/Torrents/copied.torrent");
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray::fromStdString(metainfo.encode().string()));
    copy.close();
    // Opening it again copies again; the engine's refusal is not shown.
    QFile::remove(copy.fileName());
    engine_->add_result = 2;
    QCOMPARE(page_->open_torrent(path, false), 2);
    QVERIFY(QFile::exists(copy.fileName()));
}

// An engine still starting refuses the torrent: it is offered again from
// the event loop until the engine takes it, the window never held.
void Cpage_tests::open_while_the_engine_starts_is_offered_again() {
    QString path = folder_->path() + "/early.torrent";
    write_torrent_file(path, test_metainfo("early"));
    // While the fake returns 3 the page has to go on offering. A refused offer is logged as well,
    // which is what adds() counts.
    engine_->add_result = 3;
    engine_->calls.clear();
    QCOMPARE(page_->open_torrent(path, false), 3);
    auto adds = [&] {
        int n = 0;
        for (auto& c : engine_->calls)
            n += c.operation == "add_torrent";
        return n;
    };
    QCOMPARE(adds(), 1);
    // The first offer is made inside open_torrent, so three mean that at least two came from the
    // event loop, which this macro runs while it waits.
    QTRY_VERIFY_WITH_TIMEOUT(adds() >= 3, 10000);
    engine_->add_result = 0;
    // No events run between the change of add_result and this count, so exactly one more offer,
    // the accepted one, must follow.
    int taken = adds();
    QTRY_VERIFY_WITH_TIMEOUT(adds() == taken + 1, 10000);
    // Taken: no more offers.
    QTest::qWait(300);
    QCOMPARE(adds(), taken + 1);
    QCOMPARE(engine_->calls.back().destination, (files_ + "/Incompletes/early").toStdString());
}

void Cpage_tests::drops_split_by_size() {
    QStringList to_make;
    int make_calls = 0;
    page_->open_make_dialog = [&](const QStringList& paths) {
        to_make = paths;
        make_calls++;
    };
    QString small = folder_->path() + "/small.torrent";
    write_torrent_file(small, test_metainfo("small"));
    QString big = folder_->path() + "/big.bin";
    QFile f(big);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // At 600000 bytes the page treats the file as data to make a torrent from, while the small one
    // goes to the engine.
    f.write(QByteArray(600 * 1000, 'x'));
    f.close();
    QString folder = folder_->path() + "/folder";
    QDir().mkpath(folder);
    // big is given twice and the last path does not exist. The make dialog opens a single time
    // with big and folder, sorted, without the duplicate and the missing path.
    page_->drop_paths({big, small, folder, big, folder_->path() + "/missing"});
    QCOMPARE(engine_->calls.size(), size_t(1));
    QCOMPARE(make_calls, 1);
    QStringList expected = {big, folder};
    expected.sort();
    QCOMPARE(to_make, expected);
}

// The program the files come from waits for the drop to be answered; the
// dialogs a drop leads to (the make-torrent window, the location question)
// therefore open only after the drop event has returned.
void Cpage_tests::drop_is_answered_before_any_dialog() {
    int make_calls = 0;
    page_->open_make_dialog = [&](const QStringList&) { make_calls++; };
    QString folder = folder_->path() + "/dropped";
    QDir().mkpath(folder);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(folder)});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // event() is protected in QWidget but public in QObject, and being virtual it still reaches
    // the page. The call returns once the drop is handled, so the next line sees the state at that
    // moment.
    static_cast<QObject*>(page_.get())->event(&drop);
    QCOMPARE(make_calls, 0);
    QVERIFY(wait_for([&] { return make_calls == 1; }, 5000));
}

// A named pipe dropped or opened (its size is 0, so it passes for a small
// .torrent file) is left alone: reading it would block the window until some
// program writes to it. The helper thread plays that program: it can open the
// pipe for writing only while a reader waits on it.
void Cpage_tests::only_regular_files_are_read() {
    QString pipe = folder_->path() + "/pipe.torrent";
    QVERIFY(mkfifo(pipe.toLocal8Bit().constData(), 0600) == 0);
    std::atomic<bool> stop{false};
    std::atomic<bool> reader_waited{false};
    std::thread writer([&] {
        // At most 200 tries 50 ms apart, about ten seconds, so the thread ends even if stop is
        // never set.
        for (int i = 0; i < 200 && !stop; i++) {
            // With O_NONBLOCK, opening a pipe for writing fails at once when nobody has it open
            // for reading, so success means that a reader was there. Closing it again gives that
            // reader an end of file, so the window comes free and the test fails instead of
            // hanging.
            int fd = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                reader_waited = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    page_->drop_paths({pipe});
    int opened = page_->open_torrent(pipe, false);
    Cdlg_make_torrent make;
    bool loaded = make.load_trackers(pipe);
    // The thread is joined before the checks below, which leave the function when they fail:
    // destroying a std::thread that is still joinable ends the whole program.
    stop = true;
    writer.join();
    QVERIFY(!reader_waited);
    QCOMPARE(opened, -1);
    QVERIFY(!loaded);
    QVERIFY(engine_->calls.empty());
}

void Cpage_tests::fetch_opens_from_a_private_temporary_file() {
    Cbencode_value metainfo = test_metainfo("fetched");
    Chttp_server server(QByteArray::fromStdString(metainfo.encode().string()), 200);
    QString fetched;
    connect(page_->fetcher(), &Ctorrent_fetcher::fetched, this,
            [&](const QString& path) { fetched = path; });
    page_->fetch_torrent(server.url());
    // The test's own server answers from the event loop of this thread, so the wait has to run
    // that loop; a plain sleep would hold up the reply.
    QVERIFY(wait_for([&] { return !engine_->calls.empty(); }));
    QCOMPARE(QString::fromStdString(engine_->calls[0].destination),
             files_ + "/Incompletes/fetched");
    QFileInfo file(fetched);
    QCOMPARE(file.absolutePath(), QDir::tempPath());
    QVERIFY(file.fileName().startsWith("tmp"));
    QVERIFY(file.fileName().endsWith(".torrent"));
    // Masks out the read and write bits of group and others. No flag left over means that only the
    // owner can read or change the file.
    QCOMPARE(file.permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    QFile::remove(fetched);
}

void Cpage_tests::fetch_failure_opens_nothing() {
    Chttp_server server("missing", 404);
    QSignalSpy failed(page_.get(), &Cpage_torrents::fetch_failed);
    // Counts plain files only, so the test's own temporary folder does not matter. An equal count
    // later shows that a failed fetch leaves no file behind.
    int before = QDir(QDir::tempPath()).entryList(QDir::Files).size();
    page_->fetch_torrent(server.url());
    QVERIFY(wait_for([&] { return failed.count() == 1; }));
    QVERIFY(engine_->calls.empty());
    QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files).size(), before);
    page_->fetch_torrent("");
    QVERIFY(wait_for([&] { return failed.count() == 2; }));
}

void Cpage_tests::escape_hides_with_tray_icon() {
    QSignalSpy hide(page_.get(), &Cpage_torrents::hide_window);
    QTest::keyClick(page_.get(), Qt::Key_Escape);
    QCOMPARE(hide.count(), 1);
    Coptions o = page_->options();
    o.show_tray_icon = false;
    page_->apply_options(o);
    // With the tray icon off, Escape must not ask for hiding, so the count stays at 1.
    QTest::keyClick(page_.get(), Qt::Key_Escape);
    QCOMPARE(hide.count(), 1);
}

// The link box (fetch_torrent), the clipboard, drops of text and of URLs and
// the command line all take magnet links; a bad one reaches the engine from
// none of them and is refused through fetch_failed, saying which rule failed.
void Cpage_tests::magnet_links_open_from_every_way_in() {
    const std::string link = "magnet:?xt=urn:btih:" + std::string(40, 'a') + "&dn=A+film";
    const QString q = QString::fromStdString(link);
    QSignalSpy refused(page_.get(), &Cpage_torrents::fetch_failed);
    auto links = [&] {
        std::vector<std::string> out;
        for (auto& c : engine_->calls)
            if (c.operation == "open_link")
                out.push_back(c.argument);
        return out;
    };
    const struct {
        const char* what;
        std::function<void()> act;
    } ways[] = {
        {"link box", [&] { page_->fetch_torrent("  " + q + " "); }},
        {"clipboard",
         [&] {
             QApplication::clipboard()->setText(q);
             page_->actions().paste_url->trigger();
         }},
        {"command line", [&] { page_->open_argument(q); }},
        {"dropped text",
         [&] {
             // mime is gone when this action returns, before the loop below waits, so the page has
             // to take the text out during the event and not keep a pointer to it.
             QMimeData mime;
             mime.setText("some words\n" + q + "\nmore words");
             QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                             Qt::NoModifier);
             static_cast<QObject*>(page_.get())->event(&drop);
         }},
        {"dropped URL",
         [&] {
             QMimeData mime;
             // The link passes through QUrl and back and must reach the engine unchanged, with its
             // colons and plus sign intact.
             mime.setUrls({QUrl(q)});
             QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                             Qt::NoModifier);
             static_cast<QObject*>(page_.get())->event(&drop);
         }},
    };
    for (const auto& w : ways) {
        engine_->calls.clear();
        w.act();
        // A drop is answered first and acted on later from the event loop, so the result is waited
        // for rather than read at once.
        QVERIFY2(wait_for([&] { return !links().empty(); }, 5000), w.what);
        QCOMPARE(links(), std::vector<std::string>{link});
    }
    QCOMPARE(refused.count(), 0);

    // Bad links: nothing reaches the engine, and the refusal says why.
    const struct {
        QString link;
        QString reason;
    } bad[] = {
        {"magnet:?dn=x", "the magnet link has no xt=urn:btih: parameter naming the torrent"},
        {"magnet:?xt=urn:btih:abc",
         "the btih info hash is neither 40 hexadecimal digits nor 32 base32 characters"},
    };
    engine_->calls.clear();
    for (const auto& b : bad) {
        // Cleared per link, so the count of 1 belongs to this one. No events run before it is
        // checked: fetch_torrent has to refuse before it returns.
        refused.clear();
        page_->fetch_torrent(b.link);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused[0][0].toString(), b.link);
        QCOMPARE(refused[0][1].toString(), b.reason);
        page_->open_argument(b.link);
        QApplication::clipboard()->setText(b.link);
        page_->actions().paste_url->trigger();
    }
    QVERIFY(links().empty());

    // While the engine starts, the link is offered again until it is taken.
    engine_->link_result = 6;
    page_->fetch_torrent(q);
    QTRY_VERIFY_WITH_TIMEOUT(links().size() >= 3, 10000);
    engine_->link_result = 0;
    size_t taken = links().size();
    QTRY_VERIFY_WITH_TIMEOUT(links().size() == taken + 1, 10000);
    QTest::qWait(300);
    QCOMPARE(links().size(), taken + 1);
}

// A torrent waiting for its info dictionary (state 3): its link's name, or
// its hash when the link gave none; "Getting metadata"; no size yet.
void Cpage_tests::torrent_getting_metadata_is_listed_by_name_or_hash() {
    Ctest_torrent named = torrent('a', "");
    named.location = "A film";
    named.state = 3;
    named.size = 0;
    // An amount not known yet. The cells must stay empty rather than show -1 or 0.
    named.left = -1;
    Ctest_torrent bare = named;
    bare.info_hash = std::string(20, 'b');
    bare.location.clear();
    engine_->status = snapshot_bytes({named, bare, torrent('c', "C")}, true);
    page_->refresh_visible();
    QCOMPARE(page_->torrent_model()->rowCount(), 3);
    auto cell = [&](int row, torrent_column c) {
        return page_->torrent_model()->index(row, static_cast<int>(c)).data().toString();
    };
    // Rows are looked up by the name they show, so the test does not depend on how the list sorts
    // them.
    std::map<QString, int> rows;
    for (int r = 0; r < 3; r++)
        rows[cell(r, torrent_column::name)] = r;
    QVERIFY(rows.count("A film"));
    QString hash = QString("62").repeated(20);
    QVERIFY2(rows.count(hash), qPrintable(cell(rows.begin()->second, torrent_column::name)));
    for (int r : {rows["A film"], rows[hash]}) {
        QCOMPARE(cell(r, torrent_column::state), QString("Getting metadata"));
        QCOMPARE(cell(r, torrent_column::size), QString());
        QCOMPARE(cell(r, torrent_column::left), QString());
        QCOMPARE(cell(r, torrent_column::percent), QString());
    }
    QCOMPARE(cell(rows["C"], torrent_column::state), QString("Seeding"));
}

int main(int argc, char** argv) {
    // The variables have to be set before QApplication and the settings are used, or the tests
    // would touch the user's own files. qExec returns 0 when the tests pass, and that becomes the
    // exit status.
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    Cpage_tests tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "page_tests.moc"
