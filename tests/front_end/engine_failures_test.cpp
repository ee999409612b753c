// The engine's level 0 alerts in a message box over the window: each once,
// later ones added to a box still open, other levels never. With a real
// engine: a damaged state.bin found at its start.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QWidget>
#include <QtTest>
#include <arpa/inet.h>
#include <thread>

#include "engine/server.h"
#include "front_end/engine_failures.h"
#include "test_support.h"

class Cengine_failures_tests : public QObject {
    Q_OBJECT
private slots:
    void each_level_0_alert_once();
    void damaged_state_of_a_real_engine();
};

void Cengine_failures_tests::each_level_0_alert_once() {
    QWidget window;
    window.show();
    Calerts alerts;
    alerts.push_back(Calert(1, 4, "a warning", "Server"));
    Cengine_failures failures(&window, [&alerts] { return alerts; });
    failures.poll();
    QVERIFY(!failures.box());
    alerts.push_back(Calert(2, 0, "first failure", "Server"));
    failures.poll();
    QVERIFY(failures.box());
    QCOMPARE(failures.box()->text(), QStringLiteral("first failure"));
    QVERIFY(!failures.box()->isModal());
    failures.poll();
    QCOMPARE(failures.box()->text(), QStringLiteral("first failure"));
    alerts.push_back(Calert(3, 0, "second failure", "Server"));
    failures.poll();
    QCOMPARE(failures.box()->text(), QStringLiteral("first failure\n\nsecond failure"));
    failures.box()->close();
    QVERIFY(wait_for([&] { return !failures.box(); }));
    failures.poll();
    QVERIFY(!failures.box());
    alerts.push_back(Calert(4, 0, "third failure", "Server"));
    failures.poll();
    QVERIFY(failures.box());
    QCOMPARE(failures.box()->text(), QStringLiteral("third failure"));
}

void Cengine_failures_tests::damaged_state_of_a_real_engine() {
    QString dir = QDir::tempPath() + "/engine";
    QDir().mkpath(dir);
    Cbuffer(std::string_view("\0\0\0\2garbage", 11)).write_file((dir + "/state.bin").toStdString());
    Cserver server;
    server.dir(dir.toStdString());
    server.admin_port(0);
    server.peer_port(0);
    server.tracker_port(0);
    server.bind_address(Cnet_address::v4(htonl(INADDR_LOOPBACK), 0));
    server.accounts_key_path((dir + "/accounts.key").toStdString());
    std::thread engine([&server] { server.run(); });
    QWidget window;
    window.show();
    Cengine_failures failures(&window, [&server] { return server.alerts(); });
    bool shown = wait_for([&] { return failures.box() != nullptr; });
    server.stop();
    engine.join();
    QVERIFY(shown);
    QVERIFY2(failures.box()->text().contains("state.bin is damaged"),
             qPrintable(failures.box()->text()));
}

int main(int argc, char** argv) {
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    Cengine_failures_tests tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "engine_failures_test.moc"
