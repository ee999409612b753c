// One instance per user: a later harvane hands its file to the first and
// ends; the first opens it as a file of its own command line.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/single_instance.h"
#include "test_support.h"

namespace {

// Runs harvane as a later instance; true when it ended by itself with status 0.
bool run_second_instance(const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(HARVANE_PROGRAM), arguments);
    if (!process.waitForStarted(10000))
        return false;
    bool ended = wait_for([&] { return process.state() == QProcess::NotRunning; }, 30000);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class Cinstance_tests : public QObject {
    Q_OBJECT
private slots:
    void name_is_private_to_the_user();
    void file_is_handed_to_the_first_instance();
    void no_file_changes_nothing();
    void first_instance_opens_the_file();
    void stale_socket_is_replaced();
    void magnet_link_is_handed_over_and_opened();
};

void Cinstance_tests::name_is_private_to_the_user() {
    QString name = Csingle_instance::default_name();
    QVERIFY(name.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/"));
    QVERIFY(name.contains("9a6bfda6-7733-4b7d-92b0-3046c9191830"));
    Csingle_instance first;
    QVERIFY(first.listen());
    Csingle_instance second;
    QVERIFY(!second.listen()); // taken, and not taken over
    QVERIFY(second.hand_over({}, 300));
}

void Cinstance_tests::file_is_handed_to_the_first_instance() {
    Csingle_instance first;
    QVERIFY(first.listen());
    QSignalSpy received(&first, &Csingle_instance::file_received);
    QTemporaryDir folder;
    // A relative name is made absolute before it leaves the second instance.
    QVERIFY(run_second_instance({"some.torrent"}, folder.path()));
    QVERIFY(wait_for([&] { return received.count() >= 1; }));
    QTest::qWait(100);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received[0][0].toString(), folder.path() + "/some.torrent");
}

void Cinstance_tests::no_file_changes_nothing() {
    Csingle_instance first;
    QVERIFY(first.listen());
    QSignalSpy received(&first, &Csingle_instance::file_received);
    QTemporaryDir folder;
    QVERIFY(run_second_instance({}, folder.path()));
    QTest::qWait(200);
    QCOMPARE(received.count(), 0);
}

void Cinstance_tests::first_instance_opens_the_file() {
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue("Options/files_location", folder.path() + "/files");
    settings->sync();
    auto engine = std::make_unique<Cfake_engine>();
    Cfake_engine* fake = engine.get();
    Cpage_torrents page(std::move(engine));
    page.initialise({});
    Csingle_instance first;
    QVERIFY(first.listen());
    // As the program wires it.
    connect(&first, &Csingle_instance::file_received, &page,
            [&page](const QString& path) { page.open_torrent(path, page.ask_for_location()); });
    write_torrent_file(folder.path() + "/handed.torrent", test_metainfo("handed"));
    QVERIFY(run_second_instance({folder.path() + "/handed.torrent"}, folder.path()));
    QVERIFY(wait_for([&] { return !fake->calls.empty(); }));
    QCOMPARE(fake->calls[0].operation, std::string("add_torrent"));
    QCOMPARE(QString::fromStdString(fake->calls[0].destination),
             folder.path() + "/files/Incompletes/handed");
}

void Cinstance_tests::stale_socket_is_replaced() {
    // What an instance that was killed leaves behind.
    QFile stale(Csingle_instance::default_name());
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    Csingle_instance first;
    QVERIFY(first.listen());
    QVERIFY(Csingle_instance().hand_over({}, 300));
}

// A magnet link on a later instance's command line (as the desktop entry's
// x-scheme-handler/magnet gives it) reaches the first instance as it is,
// and the first opens it as a link; a file: URL arrives as its path.
void Cinstance_tests::magnet_link_is_handed_over_and_opened() {
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue("Options/files_location", folder.path() + "/files");
    settings->sync();
    auto engine = std::make_unique<Cfake_engine>();
    Cfake_engine* fake = engine.get();
    Cpage_torrents page(std::move(engine));
    page.initialise({});
    Csingle_instance first;
    QVERIFY(first.listen());
    QSignalSpy received(&first, &Csingle_instance::file_received);
    // As the program wires it.
    connect(&first, &Csingle_instance::file_received, &page,
            [&page](const QString& argument) { page.open_argument(argument); });
    QString link =
        "magnet:?xt=urn:btih:" + QString(40, 'c') + "&dn=Handed+over&tr=udp%3A%2F%2Fa%3A1";
    QVERIFY(run_second_instance({link}, folder.path()));
    QVERIFY(wait_for([&] { return !fake->calls.empty(); }));
    QCOMPARE(received[0][0].toString(), link);
    QCOMPARE(fake->calls[0].operation, std::string("open_link"));
    QCOMPARE(QString::fromStdString(fake->calls[0].argument), link);

    fake->calls.clear();
    write_torrent_file(folder.path() + "/by url.torrent", test_metainfo("by_url"));
    QVERIFY(run_second_instance({QUrl::fromLocalFile(folder.path() + "/by url.torrent").toString()},
                                folder.path()));
    QVERIFY(wait_for([&] { return !fake->calls.empty(); }));
    QCOMPARE(received.last()[0].toString(), folder.path() + "/by url.torrent");
    QCOMPARE(fake->calls[0].operation, std::string("add_torrent"));
}

int main(int argc, char** argv) {
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Harvane");
    Cinstance_tests tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "instance_tests.moc"
