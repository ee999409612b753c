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
#include <QUdpSocket>
#include <QtTest>

#include "engine/server.h"
#include "front_end/details_pane.h"
#include "front_end/list_models.h"
#include "front_end/main_window.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/server_engine.h"
#include "test_support.h"
#include "torrent/make_torrent.h"

namespace {

int free_tcp_port() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

int free_udp_port() {
    QUdpSocket s;
    s.bind(QHostAddress::Any, 0);
    return s.localPort();
}

bool have_libtorrent() {
    QProcess process;
    process.start("/usr/bin/python3", {"-c", "import libtorrent"});
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

} // namespace

class Cdetails_live_test : public QObject {
    Q_OBJECT
private slots:
    void every_tab_follows_a_download_from_libtorrent();
};

void Cdetails_live_test::every_tab_follows_a_download_from_libtorrent() {
    if (!have_libtorrent())
        QSKIP("python3-libtorrent is not installed");
    QTemporaryDir folder;
    QString files = folder.path() + "/files";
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
    settings->sync();

    // 4 MiB in 64 pieces, announced to the engine's own UDP tracker.
    QString seed_dir = folder.path() + "/seed";
    QDir().mkpath(seed_dir + "/live");
    QByteArray bytes(1 << 22, Qt::Uninitialized);
    QRandomGenerator random(19);
    for (char& c : bytes)
        c = static_cast<char>(random.generate());
    for (const char* name : {"live/first.bin", "live/second.bin"}) {
        QFile f(seed_dir + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(name).endsWith("first.bin") ? bytes.left(3 << 20) : bytes.mid(3 << 20));
    }
    Cmake_torrent_options make;
    make.paths = {(seed_dir + "/live").toStdString()};
    make.tracker = "udp://127.0.0.1:" + std::to_string(tracker_port) + "/announce";
    make.piece_length = 1 << 16;
    make.comment = "made for the live test";
    make.output = (folder.path() + "/live.torrent").toStdString();
    Cmake_torrent_result made = make_torrent(make);
    QVERIFY2(made.ok(), made.message.c_str());

    auto engine = std::make_unique<Cserver_engine>();
    Cserver& server = engine->server();
    CZEVClientDlg window(std::move(engine));
    window.start({});
    QVERIFY(wait_for([&] { return server.running() || server.ended(); }, 30000));
    QVERIFY(server.running());

    Cpage_torrents* page = window.page_torrents();
    QCOMPARE(page->open_torrent(folder.path() + "/live.torrent", false), 0);
    Clist_model* model = page->torrent_model();
    QVERIFY(wait_for([&] { return model->rowCount() == 1; }, 30000));
    page->torrent_view()->selectionModel()->setCurrentIndex(
        model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // The seed dials the engine, and sends about 16 pieces a second.
    QProcess seed;
    seed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    seed.start("/usr/bin/python3",
               {HARVANE_SOURCE_DIR "/tests/peer/lt_peer.py", "--torrent",
                folder.path() + "/live.torrent", "--save", seed_dir, "--listen",
                QString("127.0.0.1:%1").arg(free_tcp_port()), "--connect",
                QString("127.0.0.1:%1").arg(peer_port), "--seed-mode", "--upload-limit", "1000000",
                "--limit-local", "--timeout", "240"});
    QVERIFY(seed.waitForStarted(30000));

    auto left = [&] {
        const torrent_row* row = page->rows().selected_row();
        return row ? row->left : -1;
    };
    QVERIFY(wait_for([&] { return left() > 0 && left() < (1 << 22) - (1 << 20); }, 120000));

    Cdetails_pane* pane = page->details();
    for (int t = 0; t < Cdetails_pane::tab_count; t++) {
        pane->show_tab(static_cast<Cdetails_pane::t_tab>(t));
        page->refresh_visible();
    }

    QVERIFY(wait_for([&] { return left() == 0; }, 120000));

    seed.closeWriteChannel();
    if (!seed.waitForFinished(10000)) {
        seed.kill();
        seed.waitForFinished(10000);
    }
    window.close();
    QVERIFY(server.ended());
}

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
