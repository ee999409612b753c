// The dialogs over the real engine, opened by the main window's commands: a
// folder dropped on the window is made into a torrent and seeded, its files
// and alerts show what the engine has, and the tracker accounts come from the
// engine. With HARVANE_SCREENSHOT_DIR set, each window is saved there as a
// picture (scripts/screenshot.sh runs it so under Xvfb).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QtTest>

#include "engine/server.h"
#include "front_end/details_alerts.h"
#include "front_end/details_files.h"
#include "front_end/details_pane.h"
#include "front_end/dlg_make_torrent.h"
#include "front_end/dlg_trackers.h"
#include "front_end/file_tree_model.h"
#include "front_end/list_models.h"
#include "front_end/main_window.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/server_engine.h"
#include "test_support.h"
#include "tracker/accounts.h"

namespace {

void write_bytes(const QString& path, qint64 size, char seed) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; i++)
        bytes[i] = static_cast<char>(seed * 31 + i * 13 + (i >> 11));
    f.write(bytes);
}

// Saves a picture of the window when pictures are asked for.
void picture(QWidget& window, const char* name) {
    QString folder = qEnvironmentVariable("HARVANE_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    window.grab().save(folder + QLatin1Char('/') + QLatin1String(name));
}

// Runs `act` on the modal window of type T once it shows (from inside its
// exec()). When it does not show in time, whatever modal window there is
// closes, so that the test goes on and fails instead of hanging.
template <class T> void when_modal(std::function<void(T&)> act, int tries = 1500) {
    QTimer::singleShot(20, [act = std::move(act), tries] {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (window && window->isVisible()) {
            act(*window);
            return;
        }
        if (tries > 0) {
            when_modal<T>(act, tries - 1);
        } else if (QWidget* other = QApplication::activeModalWidget()) {
            other->close();
        }
    });
}

} // namespace

class Cdialog_screens_tests : public QObject {
    Q_OBJECT
private slots:
    void dialogs_over_the_real_engine();
};

void Cdialog_screens_tests::dialogs_over_the_real_engine() {
    QTemporaryDir folder;
    QString files = folder.path() + "/files";
    std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue("Options/files_location", files);
    settings->setValue("Options/admin_port", free_tcp_port());
    settings->setValue("Options/peer_port", free_tcp_port());
    int tracker_port = free_udp_port();
    settings->setValue("Options/tracker_port", tracker_port);
    settings->setValue("Options/lower_process_priority", 0);
    settings->sync();

    // A folder of music to make the torrent of.
    QString music = folder.path() + "/Creative Commons Music";
    QDir().mkpath(music);
    const char* tracks[] = {"01 Overture.flac", "02 Morning Light.flac", "03 River Song.flac",
                            "04 Night Train.flac", "cover.jpg"};
    qint64 sizes[] = {2600000, 3100000, 2300000, 2900000, 180000};
    for (int i = 0; i < 5; i++)
        write_bytes(music + "/" + tracks[i], sizes[i], static_cast<char>(i + 1));

    auto engine = std::make_unique<Cserver_engine>();
    Cserver& server = engine->server();
    CZEVClientDlg window(std::move(engine));
    window.resize(900, 560);
    window.start({});
    QVERIFY(wait_for([&] { return server.running() || server.ended(); }, 30000));
    QVERIFY(server.running());
    Cpage_torrents* page = window.page_torrents();
    page->ask_destination = [&](const Ctorrent_summary&, const QString&) { return music; };

    // Drop the folder on the window: the make-torrent window opens with it.
    QString made = folder.path() + "/Creative Commons Music.torrent";
    bool made_shown = false;
    QStringList listed;
    when_modal<Cdlg_make_torrent>([&](Cdlg_make_torrent& dialog) {
        made_shown = true;
        QVERIFY(wait_for([&] { return !dialog.listing(); }));
        const QAbstractItemModel* rows = dialog.file_list()->model();
        for (int i = 0; i < rows->rowCount(); i++)
            listed << rows->index(i, 0).data().toString();
        // The engine's own tracker answers its announces.
        dialog.tracker_edit()->setText(QString("udp://127.0.0.1:%1/announce").arg(tracker_port));
        dialog.trackers_edit()->setPlainText(
            QString("udp://127.0.0.1:%1/announce\nhttp://127.0.0.2:9/announce").arg(tracker_port));
        dialog.seed_box()->setChecked(true);
        picture(dialog, "make_torrent.png");
        dialog.ask_output = [made](const QString&) { return made; };
        dialog.save_button()->click();
    });
    page->drop_paths({music});
    QVERIFY(made_shown);
    QCOMPARE(listed, QStringList({"01 Overture.flac", "02 Morning Light.flac", "03 River Song.flac",
                                  "04 Night Train.flac", "cover.jpg"}));
    QVERIFY(QFile::exists(made));

    // Seeded from where its data is: the check pass finds every piece.
    Clist_model* model = page->torrent_model();
    auto cell = [&](torrent_column c) {
        return model->rowCount() ? model->index(0, static_cast<int>(c)).data().toString()
                                 : QString();
    };
    QVERIFY(wait_for(
        [&] { return model->rowCount() == 1 && cell(torrent_column::percent) == "100"; }, 60000));
    QCOMPARE(cell(torrent_column::name), QString("Creative Commons Music"));
    page->torrent_view()->selectionModel()->setCurrentIndex(
        model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // Files: the engine's five files in the details pane, complete; one
    // raised in priority.
    page->actions().files->trigger();
    QCOMPARE(page->details()->currentIndex(), int(Cdetails_pane::files));
    auto* files_tab = static_cast<Cdetails_files*>(page->details()->tab(Cdetails_pane::files));
    QAbstractItemModel* m = files_tab->tree()->model();
    QVERIFY(wait_for(
        [&] {
            page->details()->refresh();
            return m->rowCount() == 5;
        },
        30000));
    QStringList names;
    for (int r = 0; r < m->rowCount(); r++)
        names << m->index(r, 0).data().toString();
    files_tab->tree()->setCurrentIndex(m->index(1, 0));
    files_tab->priority_action(file_priority::high)->trigger();
    QCOMPARE(m->index(1, int(file_tree_column::priority)).data().toString(), QString("High"));
    QCOMPARE(m->index(1, int(file_tree_column::percent)).data().toString(), QString("100"));
    QCOMPARE(names, QStringList({"01 Overture.flac", "02 Morning Light.flac", "03 River Song.flac",
                                 "04 Night Train.flac", "cover.jpg"}));

    // Alerts: a double click on the torrent shows its log in the details pane.
    QRect rect = page->torrent_view()->visualRect(model->index(0, 0));
    QTest::mouseClick(page->torrent_view()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(page->torrent_view()->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(page->details()->currentIndex(), int(Cdetails_pane::alerts));
    auto* alerts_tab = static_cast<Cdetails_alerts*>(page->details()->tab(Cdetails_pane::alerts));
    wait_for(
        [&] {
            alerts_tab->read_alerts(page->engine(), page->rows());
            return alerts_tab->list()->topLevelItemCount() >= 1;
        },
        30000);
    QVERIFY(alerts_tab->list()->topLevelItemCount() > 0);

    // Trackers: the engine's accounts; Cancel keeps them.
    Ctracker_accounts accounts;
    accounts.push_back({"tracker.example.org", "alice", "secret"});
    accounts.push_back({"private.example.net", "bob", "hunter2"});
    window.page_torrents()->engine().set_trackers(accounts.write());
    int rows = 0;
    when_modal<Cdlg_trackers>([&](Cdlg_trackers& dialog) {
        rows = dialog.list()->topLevelItemCount();
        dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
        picture(dialog, "trackers.png");
        dialog.reject();
    });
    page->actions().trackers->trigger();
    QCOMPARE(rows, 2);

    window.close();
    QVERIFY(server.ended());
}

int main(int argc, char** argv) {
    use_private_environment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Harvane");
    Cdialog_screens_tests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "dlg_screens_test.moc"
