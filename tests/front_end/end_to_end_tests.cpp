// The program with its real engine, offscreen: a torrent is opened, its row
// shows name, size and state, Stop and Start change the state, Delete
// removes it and moves its data to the Trash.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTreeView>
#include <QUdpSocket>
#include <QtTest>

#include "engine/server.h"
#include "front_end/list_models.h"
#include "front_end/main_window.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/server_engine.h"
#include "test_support.h"

class Cend_to_end_tests : public QObject {
    Q_OBJECT
private slots:
    void open_stop_start_delete();
};

void Cend_to_end_tests::open_stop_start_delete() {
    QTemporaryDir folder;
    QString files = folder.path() + "/files";
    std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue("Options/files_location", files);
    settings->setValue("Options/admin_port", free_tcp_port());
    settings->setValue("Options/peer_port", free_tcp_port());
    settings->setValue("Options/tracker_port", free_udp_port());
    settings->setValue("Options/lower_process_priority", 0);
    settings->sync();

    auto engine = std::make_unique<Cserver_engine>();
    Cserver& server = engine->server();
    CZEVClientDlg window(std::move(engine));
    window.start({});
    QVERIFY(window.isVisible());
    QVERIFY(wait_for([&] { return server.running() || server.ended(); }, 30000));
    QVERIFY(server.running());
    QCOMPARE(QString::fromStdString(server.dir()), files);

    // The data is already in place, where the torrent's data goes by default.
    QDir().mkpath(files + "/Incompletes");
    QString data = files + "/Incompletes/e2e.bin";
    QFile file(data);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100000, 'x'));
    file.close();
    QString torrent = folder.path() + "/e2e.torrent";
    write_torrent_file(torrent, test_metainfo("e2e.bin", 100000));

    Cpage_torrents* page = window.page_torrents();
    QCOMPARE(page->open_torrent(torrent, false), 0);
    Clist_model* model = page->torrent_model();
    auto cell = [&](torrent_column c) {
        return model->rowCount() ? model->index(0, static_cast<int>(c)).data().toString()
                                 : QString();
    };
    // Running, with no peer to download from.
    QVERIFY(wait_for(
        [&] { return model->rowCount() == 1 && cell(torrent_column::state) == "Stalled"; }, 60000));
    QCOMPARE(cell(torrent_column::name), QString("e2e.bin"));
    // None of the pieces is valid (their hashes are made up): all 100000 bytes are left.
    QCOMPARE(cell(torrent_column::left), QString("98 KiB"));
    QCOMPARE(cell(torrent_column::eta), QString("\u221e"));
    QCOMPARE(cell(torrent_column::percent), QString("0"));

    page->torrent_view()->selectionModel()->setCurrentIndex(
        model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    page->actions().stop->trigger();
    QVERIFY(wait_for([&] { return cell(torrent_column::state) == "Paused"; }, 10000));
    QCOMPARE(cell(torrent_column::eta), QString());
    page->actions().start->trigger();
    QVERIFY(wait_for([&] { return cell(torrent_column::state) == "Stalled"; }, 10000));

    bool asked = false;
    page->confirm_remove = [&](const QStringList& names, bool with_data, bool&) {
        asked = names == QStringList({"e2e.bin"}) && with_data;
        return true;
    };
    page->actions().remove->trigger();
    QVERIFY(asked);
    QVERIFY(wait_for([&] { return model->rowCount() == 0; }, 10000));
    QVERIFY(!QFile::exists(data));
    QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
    QVERIFY(QFile::exists(trash + "/files/e2e.bin"));
    QVERIFY(QFile::exists(trash + "/info/e2e.bin.trashinfo"));
    // The copy of the .torrent file stays.
    QVERIFY(QFile::exists(files + "/Torrents/e2e.bin.torrent"));

    window.close();
    QVERIFY(server.ended());
}

int main(int argc, char** argv) {
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Harvane");
    Cend_to_end_tests tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "end_to_end_tests.moc"
