// The main window: toolbar, tabs, context menu, and the show and hide rules
// of the tray and the hot key.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QToolBar>
#include <QtTest>

#include "front_end/global_hot_key.h"
#include "front_end/main_window.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "test_support.h"

namespace {

QStringList texts(const QList<QAction*>& actions, bool tips) {
    QStringList v;
    for (QAction* a : actions)
        v << (a->isSeparator() ? QString("|") : tips ? a->toolTip() : a->text());
    return v;
}

} // namespace

class Cwindow_tests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void layout_and_commands();
    void hot_key_and_tray_toggle();
    void minimising_hides_only_with_tray_icon();
    void starts_in_the_tray_only_with_tray_icon();
    void without_a_tray_the_window_stays();
};

void Cwindow_tests::init() {
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/show_add_dialog", 0); // its own tests turn it on
    settings->setValue("Options/files_location", QDir::tempPath() + "/files");
    settings->sync();
}

void Cwindow_tests::layout_and_commands() {
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    QCOMPARE(window.windowTitle(), QString("Harvane"));
    QTabWidget* tabs = window.tabs();
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QString("Torrents"));
    QCOMPARE(tabs->tabText(1), QString("Options"));
    QCOMPARE(tabs->tabText(2), QString("Search Torrents"));
    QCOMPARE(window.add_button()->text(), QString("Add"));
    QCOMPARE(texts(window.toolbar()->actions(), true),
             QStringList({"Open torrent", "Make torrent", "Announce", "|", "Resume Transfer",
                          "Pause Transfer", "Remove torrent and delete data", "|", "Explore"}));
    for (QAction* a : window.toolbar()->actions())
        QVERIFY(a->isSeparator() || !a->icon().isNull());

    QMenu* menu = window.page_torrents()->context_menu();
    // The tracker accounts are not a torrent's: they are under Options and Edit.
    QCOMPARE(texts(menu->actions(), false), QStringList({"&Torrent"}));
    QMenu* torrent = menu->actions()[0]->menu();
    QCOMPARE(texts(torrent->actions(), false),
             QStringList({"Explore", "Explore Tracker", "Files...", "Rate limits...",
                          "Set location...", "|", "&Announce", "Start", "Stop", "|", "Clipboard",
                          "Open...", "&Remove", "Remove and &delete data", "Make..."}));
    QCOMPARE(texts(torrent->actions()[10]->menu()->actions(), false),
             QStringList({"Copy Announce URL", "Copy Hash", "Copy URL", "Paste URL"}));
}

void Cwindow_tests::hot_key_and_tray_toggle() {
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    window.tray_available = [] { return true; };
    window.start({});
    QVERIFY(window.isVisible());
    // Offscreen there is no desktop to take the key from: the window's own
    // shortcut serves.
    QVERIFY(!window.global_hot_key()->active());
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!window.isVisible());
    QTest::keyClick(window.page_torrents(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    // Hidden widgets get no keys: the tray click does the same toggle.
    emit window.page_torrents()->toggle_window();
    QVERIFY(window.isVisible());
    QVERIFY(window.windowState() & Qt::WindowMaximized);
    emit window.page_torrents()->toggle_window();
    QVERIFY(!window.isVisible());
}

void Cwindow_tests::minimising_hides_only_with_tray_icon() {
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    window.tray_available = [] { return true; };
    window.start({});
    window.showMinimized();
    QVERIFY(wait_for([&] { return !window.isVisible(); }, 5000));

    Coptions o = window.page_torrents()->options();
    o.show_tray_icon = false;
    window.apply_options(o);
    window.showNormal();
    window.showMinimized();
    QTest::qWait(200);
    QVERIFY(window.isVisible());
}

void Cwindow_tests::starts_in_the_tray_only_with_tray_icon() {
    open_settings()->setValue("Options/start_minimized", 1);
    {
        CZEVClientDlg window(std::make_unique<Cfake_engine>());
        window.tray_available = [] { return true; };
        window.start({});
        QVERIFY(!window.isVisible());
        emit window.page_torrents()->toggle_window();
        QVERIFY(window.isVisible());
    }
    open_settings()->setValue("Options/show_tray_icon", 0);
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    window.tray_available = [] { return true; };
    window.start({});
    QVERIFY(window.isVisible());
}

// A desktop without a notification area (GNOME as Debian installs it) has no
// tray icon to click: starting minimised, minimising, Escape and (without a
// desktop-wide key) Ctrl+Shift+Q leave the window where the user can reach it.
void Cwindow_tests::without_a_tray_the_window_stays() {
    open_settings()->setValue("Options/start_minimized", 1);
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    window.tray_available = [] { return false; };
    window.start({});
    QVERIFY(window.isVisible());
    QVERIFY(!window.hides_in_tray());
    QTest::keyClick(window.page_torrents(), Qt::Key_Escape);
    QVERIFY(window.isVisible());
    window.showMinimized();
    QTest::qWait(200);
    QVERIFY(window.isVisible());
    // Nor does the hot key hide it when no desktop-wide key could call it back.
    window.showNormal();
    QVERIFY(!window.global_hot_key()->active());
    window.toggle();
    QVERIFY(window.isVisible());
}

int main(int argc, char** argv) {
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    Cwindow_tests tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "window_tests.moc"
