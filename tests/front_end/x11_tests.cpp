// harvane on a real X server (Xvfb): Ctrl+Shift+Q, typed through the XTEST
// extension by xdotool while no window of harvane has the focus, hides the
// window and brings it back. Skipped when Xvfb or xdotool is missing.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "test_support.h"
#include "tests/needs_tool.h"

class Cx11_tests : public QObject {
    Q_OBJECT
private slots:
    void hot_key_works_for_the_whole_desktop();
};

namespace {

// Visible top-level windows captioned "Harvane".
int visible_windows(const QProcessEnvironment& environment) {
    QProcess search;
    search.setProcessEnvironment(environment);
    search.start("xdotool", {"search", "--onlyvisible", "--name", "^Harvane$"});
    search.waitForFinished(10000);
    return QString::fromLatin1(search.readAllStandardOutput())
        .split('\n', Qt::SkipEmptyParts)
        .size();
}

} // namespace

void Cx11_tests::hot_key_works_for_the_whole_desktop() {
    QSKIP_WITHOUT_TOOL(!QStandardPaths::findExecutable("Xvfb").isEmpty() &&
                           !QStandardPaths::findExecutable("xdotool").isEmpty(),
                       "needs Xvfb and xdotool");
    // Xvfb picks a free display and writes its number to the pipe.
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x700x24", "-nolisten", "tcp"});
    QVERIFY(xvfb.waitForStarted(10000));
    QVERIFY(
        wait_for([&] { return xvfb.canReadLine() || xvfb.state() != QProcess::Running; }, 20000));
    QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
    QVERIFY(display.size() > 1);

    QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Harvane";
    QDir().mkpath(config);
    QFile settings(config + "/harvane.conf");
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Options]\nadmin_port=46979\npeer_port=46981\ntracker_port=42810\n"
                   "files_location=" +
                   QDir::tempPath().toUtf8() + "/files\n");
    settings.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.remove("QT_QPA_PLATFORM");
    // Under the sanitizers, the desktop's D-Bus library leaks a little at its
    // own exit; this test is about the key, the leak checks run elsewhere.
    QString asan = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "detect_leaks=0");
    QProcess harvane;
    harvane.setProcessEnvironment(environment);
    harvane.start(QStringLiteral(HARVANE_PROGRAM), {});
    QVERIFY(harvane.waitForStarted(10000));
    bool shown = wait_for([&] { return visible_windows(environment) == 1; }, 30000);
    bool hidden = false;
    bool back = false;
    if (shown) {
        QProcess::execute("env", {"DISPLAY=" + display, "xdotool", "key", "ctrl+shift+q"});
        hidden = wait_for([&] { return visible_windows(environment) == 0; }, 10000);
        QProcess::execute("env", {"DISPLAY=" + display, "xdotool", "key", "ctrl+shift+q"});
        back = wait_for([&] { return visible_windows(environment) == 1; }, 10000);
    }
    harvane.terminate(); // closes the window, engine state saved
    bool ended = harvane.waitForFinished(30000);
    if (!ended) {
        harvane.kill();
        harvane.waitForFinished(5000);
    }
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    QVERIFY(shown);
    QVERIFY(hidden);
    QVERIFY(back);
    QVERIFY(ended);
    if (harvane.exitCode() != 0)
        qWarning().noquote() << harvane.readAllStandardError().right(4000);
    QCOMPARE(harvane.exitCode(), 0);
}

int main(int argc, char** argv) {
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    Cx11_tests tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "x11_tests.moc"
