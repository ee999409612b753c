// The program with its real engine, offscreen, downloading from a real
// python3-libtorrent seed through a rate limit: while the data comes in,
// every tab of the details pane shows it.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QtTest>

#include "engine/server.h"
#include "front_end/details_alerts.h"
#include "front_end/details_files.h"
#include "front_end/details_general.h"
#include "front_end/details_pane.h"
#include "front_end/details_speed.h"
#include "front_end/details_trackers.h"
#include "front_end/file_tree_model.h"
#include "front_end/list_models.h"
#include "front_end/main_window.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/piece_map.h"
#include "front_end/rate_history.h"
#include "front_end/server_engine.h"
#include "front_end/tracker_model.h"
#include "test_support.h"
#include "torrent/make_torrent.h"

// Runs one complete download between a window whose engine lives in this process and a libtorrent
// seed in a Python child process, then reads back what the details pane displays. The steps share
// one window, one selected torrent and one transfer, so their order matters: settings before the
// window, the torrent before the seed, and the partial-progress checks before the data runs out.
// Polling with time limits stands in for fixed sleeps, since engine, tracker and seed answer in
// their own time.
class Cdetails_live_test : public QObject {
    Q_OBJECT
private slots:
    void every_tab_follows_a_download_from_libtorrent();
};

void Cdetails_live_test::every_tab_follows_a_download_from_libtorrent() {
    // The seed is a Python process that needs this library, so without it the test is reported as
    // skipped and not as failed.
    if (!have_libtorrent())
        QSKIP("python3-libtorrent is not installed");
    QTemporaryDir folder;
    QString files = folder.path() + "/files";
    // Both ports are chosen before anything starts because each is used twice: the tracker port
    // goes into the settings and the torrent's announce URL, the peer port into the settings and
    // the seed's --connect argument.
    int peer_port = free_tcp_port();
    int tracker_port = free_udp_port();
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/show_add_dialog", 0);
    settings->setValue("Options/files_location", files);
    settings->setValue("Options/admin_port", free_tcp_port());
    settings->setValue("Options/peer_port", peer_port);
    settings->setValue("Options/tracker_port", tracker_port);
    settings->setValue("Options/lower_process_priority", 0);
    // Written out before the window is built further down; values set after that point could come
    // too late for its start.
    settings->sync();

    // 8 MiB in 128 pieces, announced to the engine's own UDP tracker.
    QString seed_dir = folder.path() + "/seed";
    QDir().mkpath(seed_dir + "/live");
    // The buffer may start uninitialized because the loop below overwrites every byte. The fixed
    // generator seed gives the same payload on each run.
    QByteArray bytes(8 << 20, Qt::Uninitialized);
    QRandomGenerator random(19);
    for (char& c : bytes)
        c = static_cast<char>(random.generate());
    for (const char* name : {"live/first.bin", "live/second.bin"}) {
        QFile f(seed_dir + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The first file takes bytes 0 to 6 MiB and the second the remaining 2 MiB. With 64 KiB
        // pieces that is 96 and 32 whole pieces.
        f.write(QByteArray(name).endsWith("first.bin") ? bytes.left(6 << 20) : bytes.mid(6 << 20));
    }
    Cmake_torrent_options make;
    make.paths = {(seed_dir + "/live").toStdString()};
    make.tracker = "udp://127.0.0.1:" + std::to_string(tracker_port) + "/announce";
    // 1 << 16 is 65,536 bytes, and 8,388,608 / 65,536 = 128. The General tab's checks rely on this
    // number, so payload size and piece length must change together with them.
    make.piece_length = 1 << 16;
    make.comment = "made for the live test";
    make.output = (folder.path() + "/live.torrent").toStdString();
    Cmake_torrent_result made = make_torrent(make);
    QVERIFY2(made.ok(), made.message.c_str());

    auto engine = std::make_unique<Cserver_engine>();
    // The reference is taken before the unique_ptr is moved into the window. The move hands over
    // ownership but leaves the object where it is, so the reference holds for as long as the
    // window keeps its engine.
    Cserver& server = engine->server();
    CZEVClientDlg window(std::move(engine));
    window.start({});
    // Waiting for either outcome lets a failed start end the wait at once; the next check then
    // tells the two apart.
    QVERIFY(wait_for([&] { return server.running() || server.ended(); }, 30000));
    QVERIFY(server.running());

    Cpage_torrents* page = window.page_torrents();
    QCOMPARE(page->open_torrent(folder.path() + "/live.torrent", false), 0);
    Clist_model* model = page->torrent_model();
    QVERIFY(wait_for([&] { return model->rowCount() == 1; }, 30000));
    // The lambda `left` below reads the selected row, so the torrent has to be selected before its
    // progress can be followed.
    page->torrent_view()->selectionModel()->setCurrentIndex(
        model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // The seed dials the engine, and sends about 8 pieces a second.
    QProcess seed;
    seed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The save path is the folder above "live", because the paths inside the torrent start with
    // that name. The payload is already there for the seed to serve.
    seed.start("/usr/bin/python3",
               {HARVANE_SOURCE_DIR "/tests/peer/lt_peer.py", "--torrent",
                folder.path() + "/live.torrent", "--save", seed_dir, "--listen",
                QString("127.0.0.1:%1").arg(free_tcp_port()), "--connect",
                QString("127.0.0.1:%1").arg(peer_port), "--seed-mode", "--upload-limit", "1000000",
                "--limit-local", "--timeout", "240"});
    QVERIFY(seed.waitForStarted(30000));

    // Without a selected row the result is -1, which satisfies neither the partial-download wait
    // (above 0) nor the completion wait (exactly 0).
    auto left = [&] {
        const torrent_row* row = page->rows().selected_row();
        return row ? row->left : -1;
    };
    // Of 8 MiB, fewer than 7 may be left but more than 0, so over 1 MiB has arrived and the
    // transfer is still going on.
    QVERIFY(wait_for([&] { return left() > 0 && left() < (7 << 20); }, 120000));

    // Each tab in turn, while the data comes in: what it shows once the
    // page's refresh (every second) has filled it.
    Cdetails_pane* pane = page->details();
    // Switches to the tab first, then polls until the condition holds or 30 seconds pass. The
    // result goes to QVERIFY, so a tab that stays empty fails at its own line.
    auto shows = [&](Cdetails_pane::t_tab tab, const std::function<bool()>& done) {
        pane->show_tab(tab);
        return wait_for(
            [&] {
                // Refreshing inside the poll makes each attempt look at current data without
                // depending on when the page's own timer fires.
                page->refresh_visible();
                return done();
            },
            30000);
    };
    auto* general = static_cast<Cdetails_general*>(pane->tab(Cdetails_pane::general));
    // The string has one character per piece. Both a held and a missing piece must appear, which
    // is possible only in mid-download, so this tab is checked first.
    QVERIFY(shows(Cdetails_pane::general, [&] {
        const std::string& pieces = general->piece_map()->pieces();
        return pieces.size() == 128 &&
               pieces.find(Ctorrent_details::piece_have) != std::string::npos &&
               pieces.find(Ctorrent_details::piece_missing) != std::string::npos;
    }));
    QCOMPARE(general->field(Cdetails_general::name), QString("live"));
    // make_torrent returns the hash as raw bytes, while the tab displays lower-case hex; the
    // expected value is converted to match.
    QCOMPARE(general->field(Cdetails_general::info_hash),
             QString::fromLatin1(QByteArray::fromStdString(made.info_hash).toHex()));
    QCOMPARE(general->field(Cdetails_general::comment), QString("made for the live test"));
    QVERIFY(general->field(Cdetails_general::pieces).startsWith("128"));
    QVERIFY(general->field(Cdetails_general::save_path).endsWith("/live"));
    QVERIFY(general->field(Cdetails_general::magnet).startsWith("magnet:?xt=urn:btih:"));

    // The engine announced to its own tracker, which answered.
    auto* trackers = static_cast<Cdetails_trackers*>(pane->tab(Cdetails_pane::trackers));
    auto tracker_cell = [&](int column) {
        return trackers->model()->index(0, column).data().toString();
    };
    // The row count is tested first, so the cell of row 0 is read only once that row exists.
    QVERIFY(shows(Cdetails_pane::trackers, [&] {
        return trackers->model()->rowCount() == 1 &&
               tracker_cell(Ctracker_model::status_column) == "Working";
    }));
    QCOMPARE(tracker_cell(Ctracker_model::url_column), QString::fromStdString(make.tracker));

    // The seed, named from its peer id.
    Clist_model* peers = page->peer_model();
    QVERIFY(shows(Cdetails_pane::peers, [&] {
        return peers->rowCount() == 1 && peers->index(0, static_cast<int>(peer_column::client))
                                             .data()
                                             .toString()
                                             .startsWith("libtorrent");
    }));

    auto* files_tab = static_cast<Cdetails_files*>(pane->tab(Cdetails_pane::files));
    QAbstractItemModel* tree = files_tab->tree()->model();
    // One file above 0% is enough, because pieces may arrive in any order and one of the files may
    // still be empty.
    QVERIFY(shows(Cdetails_pane::files, [&] {
        if (tree->rowCount() != 2)
            return false;
        int with_data = 0;
        for (int r = 0; r < 2; r++)
            with_data += tree->index(r, int(file_tree_column::percent)).data().toInt() > 0;
        return with_data > 0;
    }));
    QCOMPARE(tree->index(0, 0).data().toString(), QString("first.bin"));
    QCOMPARE(tree->index(1, 0).data().toString(), QString("second.bin"));

    auto* speed = static_cast<Cdetails_speed*>(pane->tab(Cdetails_pane::speed));
    QVERIFY(shows(Cdetails_pane::speed, [&] {
        // A null ring means no history for this torrent yet, and the poll goes on. The whole ring
        // is searched, so a latest sample of zero does no harm.
        const Crate_ring* ring = speed->history().torrent(made.info_hash);
        if (!ring)
            return false;
        for (const Crate_sample& sample : *ring)
            if (sample.down > 0)
                return true;
        return false;
    }));

    auto* alerts = static_cast<Cdetails_alerts*>(pane->tab(Cdetails_pane::alerts));
    QVERIFY(shows(Cdetails_pane::alerts, [&] { return alerts->list()->topLevelItemCount() > 0; }));

    // Once the data is in, the completed date is set.
    QVERIFY(wait_for([&] { return left() == 0; }, 120000));
    // An empty text and a lone dash both count as "no date yet", so the poll continues until
    // something else is displayed.
    QVERIFY(shows(Cdetails_pane::general, [&] {
        QString completed = general->field(Cdetails_general::completed);
        return !completed.isEmpty() && completed != QString::fromUtf8("\u2014");
    }));

    // Closing the pipe gives the child end-of-file on its standard input. It gets ten seconds to
    // exit, and is killed after that so that no process outlives the test.
    seed.closeWriteChannel();
    if (!seed.waitForFinished(10000)) {
        seed.kill();
        seed.waitForFinished(10000);
    }
    window.close();
    // There is no wait here: close() has to have ended the engine by the time it returns. The
    // window still exists, so the reference is still valid.
    QVERIFY(server.ended());
}

// The private environment is set up before the application object and before settings are opened,
// and is deleted once the test has run. The exit code is QTest's, where 0 means success.
int main(int argc, char** argv) {
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Harvane");
    Cdetails_live_test tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "details_live_test.moc"
