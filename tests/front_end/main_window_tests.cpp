// The main window's menus, keys, tray menu, status bar, message bar, the
// question before removing, and restored windows fitted to the screen. Runs
// at a scale factor of 2 (see main), so the offscreen screen is 400 x 400
// device-independent pixels.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QtTest>
#include <set>

#include "front_end/dlg_options.h"
#include "front_end/dlg_remove.h"
#include "front_end/list_columns.h"
#include "front_end/list_models.h"
#include "front_end/main_window.h"
#include "front_end/message_bar.h"
#include "front_end/open_refusal.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/status_bar.h"
#include "front_end/torrent_rows.h"
#include "front_end/window_placement.h"
#include "test_support.h"

namespace {

// The hash character is repeated to the 20 bytes of an info hash, so a test can rebuild the hash
// as std::string(20, 'a') and look for it in the engine's recorded calls. Each torrent in one test
// needs its own character to be told apart. Fields not set here keep the defaults of
// Ctest_torrent.
Ctest_torrent torrent(char hash, const std::string& name) {
    Ctest_torrent t;
    t.info_hash = std::string(20, hash);
    t.location = "/data/" + name;
    t.size = 1000;
    return t;
}

// Runs `act` on the remove question once it is up (polling, bounded), then
// lets `trigger` run the command that shows it. False when no question came.
bool answer_remove_question(const std::function<void()>& trigger,
                            const std::function<void(Cdlg_remove&)>& act) {
    // The dialog is modal, so `trigger` does not return until it closes; the timer fires inside
    // the dialog's own event loop and runs `act` there. `act` must therefore close the dialog, or
    // `trigger` would hang. `seen` stays false when the command returns without a dialog.
    bool seen = false;
    QTimer poll;
    // With a tick every 20 ms, 250 ticks give the question about five seconds to come up.
    int ticks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<Cdlg_remove*>(QApplication::activeModalWidget());
        if (dialog) {
            seen = true;
            // Stopped before `act`, so that events handled while the dialog closes cannot run
            // `act` a second time.
            poll.stop();
            act(*dialog);
        } else if (++ticks > 250) {
            poll.stop();
        }
    });
    poll.start(20);
    trigger();
    poll.stop();
    return seen;
}

// Keeps the recorded order, so comparing the result also checks which call came first. Operations
// not named in `kinds` are dropped and cannot disturb a comparison.
std::vector<std::pair<std::string, std::string>> calls_of(const Cfake_engine& e,
                                                          const std::set<std::string>& kinds) {
    std::vector<std::pair<std::string, std::string>> v;
    for (auto& c : e.calls)
        if (kinds.count(c.operation))
            v.push_back({c.operation, c.argument});
    return v;
}

QStringList menu_titles(QMenuBar* bar) {
    QStringList v;
    for (QAction* a : bar->actions())
        v << a->text();
    return v;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared, except init, which it calls
// before each of them and before each data row. The slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class Cmain_window_tests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void menus_hold_every_command_with_the_standard_keys();
    void remove_asks_naming_the_torrents();
    void delete_keys_remove_from_the_list();
    void refusals_show_in_the_message_bar();
    void status_bar_texts();
    void status_bar_follows_the_refresh();
    void tray_menu_and_alternative_limits();
    void fitted_to_screen_data();
    void fitted_to_screen();
    void restored_windows_stay_on_the_screen();
    void options_pages();
};

// Starts each test from empty settings, so that what one test stores, such as confirm_remove 0 or
// a window placement far off the screen, does not reach the next. It has to run before a test
// builds its window.
void Cmain_window_tests::init() {
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/show_add_dialog", 0); // the add dialog has its own tests
    settings->setValue("Options/files_location", QDir::tempPath() + "/files");
    // The windows and the tests open the settings through objects of their own, so the values are
    // written out now.
    settings->sync();
}

void Cmain_window_tests::menus_hold_every_command_with_the_standard_keys() {
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    QMenuBar* bar = window.menuBar();
    QCOMPARE(menu_titles(bar), QStringList({"&File", "&Edit", "&View", "&Torrent", "&Help"}));
    // Collected by pointer, so the checks below pass only if the toolbar and the context menu
    // share the menu bar's QAction objects; a second action with the same text would fail.
    std::set<QAction*> in_menus;
    std::map<QString, QKeySequence> keys;
    // A std::function, because the lambda calls itself for submenus and so needs a name with a
    // declared type.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu())
                walk(a->menu());
            in_menus.insert(a);
            // Keyed by the text without its mnemonic mark, so "&Open..." is looked up as
            // "Open...".
            if (!a->shortcut().isEmpty())
                keys[QString(a->text()).remove('&')] = a->shortcut();
        }
    };
    for (QAction* a : bar->actions())
        walk(a->menu());
    // Separators are let through because each one is an action of its own and is not shared
    // between menus.
    for (QAction* a : window.toolbar()->actions())
        QVERIFY2(a->isSeparator() || in_menus.count(a), qPrintable(a->text()));
    // Submenus are descended into, but their own title actions need not be in the menu bar. A
    // failed QVERIFY2 leaves only the current call of this lambda; the test is still marked as
    // failed.
    std::function<void(QMenu*)> check = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu())
                check(a->menu());
            else
                QVERIFY2(a->isSeparator() || in_menus.count(a), qPrintable(a->text()));
        }
    };
    check(window.page_torrents()->context_menu());
    // A command that is missing or has no key gives an empty sequence here, so the comparison
    // fails with an empty string. toString uses the portable form by default, which keeps the
    // expected texts the same on every platform.
    auto key = [&](const char* text) { return keys[QString(text)].toString(); };
    QCOMPARE(key("Open..."), QString("Ctrl+O"));
    QCOMPARE(key("Open URL or magnet link..."), QString("Ctrl+U"));
    QCOMPARE(key("Make..."), QString("Ctrl+N"));
    QCOMPARE(key("Quit"), QString("Ctrl+Q"));
    QCOMPARE(key("Remove"), QString("Del"));
    QCOMPARE(key("Remove and delete data"), QString("Shift+Del"));
    QCOMPARE(key("Select all"), QString("Ctrl+A"));
    QCOMPARE(key("Stop"), QString("Ctrl+P"));
    QCOMPARE(key("Start"), QString("Ctrl+S"));
    QCOMPARE(key("About Harvane"), QString("F1"));

    // Ctrl+U takes the user to the link box.
    window.start({});
    window.activateWindow();
    // Shortcuts and keyboard focus work only in the active window, so the key click has to wait
    // for activation.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.link_box()->setText("magnet:?xt=urn:btih:x");
    QTest::keyClick(&window, Qt::Key_U, Qt::ControlModifier);
    QVERIFY(window.link_box()->hasFocus());
    // The old link is selected as a whole, so typing or pasting replaces it.
    QCOMPARE(window.link_box()->selectedText(), QString("magnet:?xt=urn:btih:x"));
}

// The question names the torrents and what happens to their data; Cancel
// leaves them; "Don't ask again" is kept and the next removal goes ahead.
void Cmain_window_tests::remove_asks_naming_the_torrents() {
    auto engine = std::make_unique<Cfake_engine>();
    // The window takes over the engine below; this plain pointer is kept to set up and inspect the
    // fake, and is good only as long as the window lives.
    Cfake_engine* fake = engine.get();
    fake->torrents = {torrent('a', "Alpha"), torrent('b', "Beta"), torrent('c', "Gamma")};
    CZEVClientDlg window(std::move(engine));
    window.start({});
    Cpage_torrents* page = window.page_torrents();
    // The rows must be in the list before select_all has anything to select.
    page->refresh_visible();
    QCOMPARE(page->torrent_model()->rowCount(), 3);
    page->select_all();
    // Taking Beta out of the middle leaves Alpha and Gamma, a selection with a gap, so code that
    // treated it as one range from first to last would be caught.
    page->torrent_view()->selectionModel()->select(page->torrent_model()->index(1, 0),
                                                   QItemSelectionModel::Deselect |
                                                       QItemSelectionModel::Rows);

    QString question;
    // Mind the names: the `remove` action deletes the data too (the question speaks of the Trash
    // and the engine gets "delete"), while `close` below drops the torrent and leaves its data
    // (the engine gets "close").
    QVERIFY(answer_remove_question([&] { page->actions().remove->trigger(); },
                                   [&](Cdlg_remove& d) {
                                       question = d.question->text();
                                       d.reject();
                                   }));
    QVERIFY2(question.contains("Trash") && question.contains("Alpha") &&
                 question.contains("Gamma") && !question.contains("Beta"),
             qPrintable(question));
    // After Cancel, neither kind of call may have reached the engine.
    QVERIFY(calls_of(*fake, {"close", "delete"}).empty());

    QVERIFY(answer_remove_question([&] { page->actions().close->trigger(); },
                                   [&](Cdlg_remove& d) {
                                       question = d.question->text();
                                       d.dont_ask_box->setChecked(true);
                                       // Clicking the button accepts the dialog with the box
                                       // ticked. The choice must then show up both in the stored
                                       // settings and in the page's options in memory.
                                       d.remove_button->click();
                                   }));
    QVERIFY2(question.contains("stays"), qPrintable(question));
    std::string A(20, 'a'), C(20, 'c');
    QCOMPARE(calls_of(*fake, {"close", "delete"}),
             (std::vector<std::pair<std::string, std::string>>{{"close", A}, {"close", C}}));
    QCOMPARE(open_settings()->value("Options/confirm_remove").toInt(), 0);
    QVERIFY(!page->options().confirm_remove);

    // Not asked any more.
    fake->calls.clear();
    // No question is expected. If one did come, rejecting it closes the dialog, so the test fails
    // instead of hanging.
    QVERIFY(!answer_remove_question([&] { page->actions().remove->trigger(); },
                                    [](Cdlg_remove& d) { d.reject(); }));
    QCOMPARE(calls_of(*fake, {"close", "delete"}),
             (std::vector<std::pair<std::string, std::string>>{{"delete", A}, {"delete", C}}));

    // One torrent: named in the question itself.
    Cdlg_remove one(nullptr, {"Alpha"}, false);
    // The dialogs here are built directly and never shown; the last constructor argument says
    // whether the data goes too.
    QVERIFY(one.question->text().contains("\"Alpha\""));
    QVERIFY(one.remove_button->isDefault());
    Cdlg_remove data(nullptr, {"Alpha"}, true);
    QVERIFY(!data.remove_button->isDefault()); // Enter does not delete data
}

void Cmain_window_tests::delete_keys_remove_from_the_list() {
    auto engine = std::make_unique<Cfake_engine>();
    Cfake_engine* fake = engine.get();
    fake->torrents = {torrent('a', "Alpha")};
    CZEVClientDlg window(std::move(engine));
    window.start({});
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    Cpage_torrents* page = window.page_torrents();
    page->refresh_visible();
    std::vector<bool> asked;
    // Stands in for the dialog: it notes whether data would be deleted and returns true to agree,
    // so no modal window holds up the key clicks.
    page->confirm_remove = [&](const QStringList&, bool with_data, bool&) {
        asked.push_back(with_data);
        return true;
    };
    page->select_all();
    // No line above sets the focus explicitly, so by now the list must have it without help.
    QVERIFY(page->torrent_view()->hasFocus());
    QTest::keyClick(page->torrent_view(), Qt::Key_Delete);
    // The row is still there and selected after the first key, since the fake's list has not
    // changed, so both keys act on the same torrent: "close" first, then "delete".
    QTest::keyClick(page->torrent_view(), Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(asked, (std::vector<bool>{false, true}));
    std::string A(20, 'a');
    QCOMPARE(calls_of(*fake, {"close", "delete"}),
             (std::vector<std::pair<std::string, std::string>>{{"close", A}, {"delete", A}}));
    // In the link box Del edits the text.
    window.link_box()->setText("abc");
    window.link_box()->setFocus();
    // setText leaves the cursor at the end, where Del has nothing to remove. From position 0 it
    // takes the "a" and leaves "bc".
    window.link_box()->setCursorPosition(0);
    QTest::keyClick(window.link_box(), Qt::Key_Delete);
    QCOMPARE(window.link_box()->text(), QString("bc"));
    // Still the two questions from before: the Del in the link box did not reach the list's
    // command.
    QCOMPARE(asked.size(), size_t(2));
}

void Cmain_window_tests::refusals_show_in_the_message_bar() {
    auto engine = std::make_unique<Cfake_engine>();
    Cfake_engine* fake = engine.get();
    CZEVClientDlg window(std::move(engine));
    window.start({});
    Cpage_torrents* page = window.page_torrents();
    Cmessage_bar* bar = window.message_bar();
    QCOMPARE(bar->text(), QString());
    QString folder = QDir::tempPath();

    // The name ends in .torrent, so the refusal has to come from the content.
    QString text_file = folder + "/notes.torrent";
    QFile f(text_file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("these are notes, not bencode");
    f.close();
    QCOMPARE(page->open_torrent(text_file, false), -1);
    QVERIFY2(bar->text().contains("notes.torrent") && bar->text().contains("not a .torrent file"),
             qPrintable(bar->text()));

    // This file is proper bencode, so it passes the check that stopped the notes and is refused
    // for its piece length.
    Cbencode_value odd = test_metainfo("odd.bin", 100000, 1000);
    write_torrent_file(folder + "/odd.torrent", odd);
    QCOMPARE(page->open_torrent(folder + "/odd.torrent", false), -1);
    QVERIFY2(bar->text().contains("piece length"), qPrintable(bar->text()));

    QCOMPARE(page->open_torrent(folder + "/missing.torrent", false), -1);
    QVERIFY2(bar->text().contains("is not a file"), qPrintable(bar->text()));

    fake->add_result = 1;
    write_torrent_file(folder + "/good.torrent", test_metainfo("good.bin"));
    // The engine's result comes back from open_torrent unchanged: 1 here and 2 further down, set
    // through add_result.
    QCOMPARE(page->open_torrent(folder + "/good.torrent", false), 1);
    QVERIFY2(bar->text().contains("refused its metainfo"), qPrintable(bar->text()));

    // Already open: its row is selected, even one the list has not shown yet.
    Cbencode_value metainfo = test_metainfo("good.bin");
    Ctest_torrent listed = torrent('x', "good.bin");
    // The hash is computed from the same metainfo as good.torrent, because the row for an already
    // open torrent can be recognised by its hash.
    listed.info_hash = metainfo_info_hash(metainfo);
    fake->torrents = {torrent('a', "Alpha"), listed};
    fake->add_result = 2;
    // The fake's list was changed just above and the test does not refresh the page, so
    // open_torrent has to bring in the new row before it can select it.
    QCOMPARE(page->open_torrent(folder + "/good.torrent", false), 2);
    QVERIFY2(bar->text().contains("good.bin is already open"), qPrintable(bar->text()));
    std::vector<int> selected = page->selected_row_ids();
    QCOMPARE(selected.size(), size_t(1));
    // Compared by hash because the row ids are assigned by the rows and are not known to the test.
    QCOMPARE(page->rows().find(selected[0])->info_hash, listed.info_hash);

    // A bad magnet link, from the link box.
    window.link_box()->setText("magnet:?xt=urn:btih:nothex");
    window.add_button()->click();
    QVERIFY2(bar->text().startsWith("Not opened: magnet:"), qPrintable(bar->text()));
}

void Cmain_window_tests::status_bar_texts() {
    Ctorrent_rows rows;
    Ctest_torrent down = torrent('a', "A");
    down.left = 500;
    down.down_rate = 1468006;
    down.up_rate = 2048;
    down.seeders = 2;
    Ctest_torrent stalled = torrent('b', "B");
    // Nothing is arriving, but it is running and has bytes left, so it counts as downloading: with
    // `down` that makes 2.
    stalled.left = 500;
    Ctest_torrent seed = torrent('c', "C");
    seed.up_rate = 512 * 1024;
    seed.leechers = 1;
    Ctest_torrent paused = torrent('d', "D");
    paused.state = 0;
    paused.left = 10;
    // Must stay out of the sum: 1468006 bytes/s is 1.4 MiB/s, while adding 99999 would show 1.5.
    paused.down_rate = 99999; // the engine's figure before the pause
    rows.read(snapshot_bytes({down, stalled, seed, paused}));
    Cstatus_facts facts;
    facts.down_limit = 500 * 1024;
    facts.free_bytes = int64_t(104) << 20;
    facts.peer_port = 6881;
    Cstatus_texts t = status_texts(rows, facts);
    // Upload is 2048 + 524288 = 526336 bytes/s, which is 514 KiB/s, so seeding and downloading
    // torrents are added together. Only the download has a limit set, so only it has brackets.
    QCOMPARE(t.rates, QString("\u2193 1.4 MiB/s (500 KiB/s)   \u2191 514 KiB/s"));
    QCOMPARE(t.counts, QString("2 downloading, 1 seeding"));
    QCOMPARE(t.free_space, QString("Free: 104 MiB"));
    QCOMPARE(t.connection, QString("Port 6881: listening"));
    QVERIFY(!t.reachable);
    // A router that forwards the port says so; its words go to the tooltip.
    facts.port_mapping = "UPnP: TCP 6881 mapped on 203.0.113.5 for 3600 s";
    // The router's words decide the text: a report of a mapping turns "listening" into "mapped",
    // while the failure below leaves "listening". Both reports end up in the tooltip.
    t = status_texts(rows, facts);
    QCOMPARE(t.connection, QString("Port 6881: mapped"));
    QVERIFY(t.connection_tip.endsWith("\n" + facts.port_mapping));
    facts.port_mapping = "UPnP: no UPnP router answered";
    t = status_texts(rows, facts);
    QCOMPARE(t.connection, QString("Port 6881: listening"));
    QVERIFY(t.connection_tip.endsWith(facts.port_mapping));
    facts.port_mapping.clear();
    QCOMPARE(t.dht, QString()); // the DHT is off
    facts.dht_nodes = 1;
    // One node takes the singular, 120 the plural.
    QCOMPARE(status_texts(rows, facts).dht, QString("DHT: 1 node"));
    facts.dht_nodes = 120;
    QCOMPARE(status_texts(rows, facts).dht, QString("DHT: 120 nodes"));
    facts.dht_nodes = -1;
    facts.incoming_seen = true;
    facts.alt_speed = true;
    // A peer seen coming in is proof enough for "reachable", without any port mapping.
    t = status_texts(rows, facts);
    QCOMPARE(t.connection, QString("Port 6881: reachable"));
    QVERIFY(t.reachable);
    QVERIFY(t.rates.endsWith("[alternative limits]"));
    facts.peer_port = 0;
    facts.free_bytes = -1;
    // Port 0 wins over incoming_seen, which is still true. A negative free space gives an empty
    // text rather than a number. With no rows the rates are 0 B/s, but the download limit is still
    // shown.
    t = status_texts(Ctorrent_rows(), facts);
    QCOMPARE(t.connection, QString("Not listening"));
    QCOMPARE(t.rates, QString("\u2193 0 B/s (500 KiB/s)   \u2191 0 B/s  [alternative limits]"));
    QCOMPARE(t.free_space, QString());

    // A peer that dialled in (direction R) shows the port is reachable.
    Ctest_torrent with_peer = torrent('e', "E");
    // Left at its defaults, flags[0] is false, which marks a peer that dialled in.
    Ctest_peer in;
    with_peer.peers = {in};
    Ctorrent_rows incoming;
    incoming.read(snapshot_bytes({with_peer}));
    QVERIFY(has_incoming_peer(incoming));
    with_peer.peers[0].flags[0] = true; // we dialled it
    // Reading into the same rows also checks that a new snapshot replaces the peer's earlier flag.
    incoming.read(snapshot_bytes({with_peer}));
    QVERIFY(!has_incoming_peer(incoming));
}

void Cmain_window_tests::status_bar_follows_the_refresh() {
    auto engine = std::make_unique<Cfake_engine>();
    Cfake_engine* fake = engine.get();
    Ctest_torrent a = torrent('a', "A");
    a.left = 500;
    a.down_rate = 512 * 1024;
    a.seeders = 1;
    fake->torrents = {a};
    CZEVClientDlg window(std::move(engine));
    window.start({});
    // The refresh alone has to carry the new figures to the status bar; the test does not touch
    // the bar.
    window.page_torrents()->refresh_visible();
    Cstatus_bar* bar = window.status_bar();
    QVERIFY2(bar->rates_label->text().startsWith("\u2193 512 KiB/s"),
             qPrintable(bar->rates_label->text()));
    QCOMPARE(bar->counts_label->text(), QString("1 downloading, 0 seeding"));
    // The amount depends on the disk of the machine running the test, so only the beginning is
    // compared.
    QVERIFY(bar->free_label->text().startsWith("Free: "));
    QVERIFY(bar->connection_label->text().endsWith("Port 6881: listening"));
}

void Cmain_window_tests::tray_menu_and_alternative_limits() {
    auto engine = std::make_unique<Cfake_engine>();
    Cfake_engine* fake = engine.get();
    // With one torrent running and one paused, "Pause all" must skip B and "Resume all" must skip
    // A. The fake does not change its states, so each command yields exactly one call.
    Ctest_torrent paused = torrent('b', "B");
    paused.state = 0;
    fake->torrents = {torrent('a', "A"), paused};
    {
        // Written before the window is built, since its limits come from these settings. The end
        // of the block destroys the QSettings object, which stores the values.
        std::unique_ptr<QSettings> settings = open_settings();
        settings->setValue("Options/upload_rate", 100 * 1024);
        settings->setValue("Options/download_rate", 0);
        settings->setValue("Options/alt_upload_rate", 5 * 1024);
        settings->setValue("Options/alt_download_rate", 20 * 1024);
    }
    CZEVClientDlg window(std::move(engine));
    window.start({});
    Cpage_torrents* page = window.page_torrents();
    page->refresh_visible();
    QMenu* menu = window.tray_menu();
    QCOMPARE(page->tray_icon()->contextMenu(), menu);
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QString("|") : a->text());
    QCOMPARE(texts, QStringList({"Show / Hide", "|", "&Pause all", "&Resume all", "|",
                                 "A&lternative speed limits", "Set the alternative limits...", "|",
                                 "&Quit"}));
    // Finds an entry by its exact text, mnemonic mark included. The cast gives both returns the
    // same type, which the lambda's deduced return type needs.
    auto action = [&](const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return static_cast<QAction*>(nullptr);
    };
    action("&Pause all")->trigger();
    action("&Resume all")->trigger();
    QCOMPARE(calls_of(*fake, {"pause", "unpause"}),
             (std::vector<std::pair<std::string, std::string>>{{"pause", std::string(20, 'a')},
                                                               {"unpause", std::string(20, 'b')}}));
    QCOMPARE(fake->set["upload_rate"], 100 * 1024);
    QAction* alt = window.alt_speed_action();
    // One trigger has to reach five places: the page's flag, both limits in the engine, the stored
    // setting, the box on the options page and the status bar.
    alt->trigger();
    QVERIFY(page->alt_speed());
    QCOMPARE(fake->set["upload_rate"], 5 * 1024);
    QCOMPARE(fake->set["download_rate"], 20 * 1024);
    QCOMPARE(open_settings()->value("Options/alt_speed").toInt(), 1);
    QVERIFY(window.page_options()->alt_speed_box->isChecked());
    QVERIFY(window.status_bar()->rates_label->text().endsWith("[alternative limits]"));
    // Switching back restores the ordinary limits, including 0 for the download, which means
    // unlimited.
    alt->trigger();
    QVERIFY(!page->alt_speed());
    QCOMPARE(fake->set["upload_rate"], 100 * 1024);
    QCOMPARE(fake->set["download_rate"], 0);
    QCOMPARE(open_settings()->value("Options/alt_speed").toInt(), 0);
    action("Set the alternative limits...")->trigger();
    // QCOMPARE wants both sides of the same type, hence the cast to QWidget.
    QCOMPARE(window.tabs()->currentWidget(), static_cast<QWidget*>(window.page_options()));
}

void Cmain_window_tests::fitted_to_screen_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("fitted");
    QRect screen(0, 0, 1920, 1040);
    QTest::newRow("inside") << QRect(100, 100, 800, 600) << screen << QRect(100, 100, 800, 600);
    // Only x moves: 1920 - 800 = 1120 puts the right edge on the screen's edge, with y and the
    // size kept.
    QTest::newRow("off the right")
        << QRect(1800, 100, 800, 600) << screen << QRect(1120, 100, 800, 600);
    QTest::newRow("above and left")
        << QRect(-300, -50, 800, 600) << screen << QRect(0, 0, 800, 600);
    // Saved at scale 1 on a 4K screen, restored at scale 2: 1920 wide.
    QTest::newRow("larger than the screen")
        << QRect(200, 100, 3600, 2000) << screen << QRect(0, 0, 1920, 1040);
    // Positions are relative to the available area, not to 0: x moves to the left edge at 1920,
    // while y 100 already fits and stays.
    QTest::newRow("second screen")
        << QRect(100, 100, 800, 600) << QRect(1920, 0, 1280, 1024) << QRect(1920, 100, 800, 600);
    // The panel takes the top 32 pixels, so y goes from 0 to 32; 600 fits in the remaining 1048
    // and the height is kept.
    QTest::newRow("panel on top") << QRect(0, 0, 800, 600) << QRect(0, 32, 1920, 1048)
                                  << QRect(0, 32, 800, 600);
}

void Cmain_window_tests::fitted_to_screen() {
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    // The leading :: picks the free function; without it the name would mean this test slot.
    QTEST(::fitted_to_screen(frame, available), "fitted");
}

// The offscreen screen is 800 x 800 pixels, 400 x 400 at this scale: the
// main window's default size and a saved placement from a larger screen are
// both cut to it.
void Cmain_window_tests::restored_windows_stay_on_the_screen() {
    QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The rest of the test rests on this size, so a different screen or scale stops it here.
    QCOMPARE(available.size(), QSize(400, 400));
    {
        CZEVClientDlg window(std::make_unique<Cfake_engine>());
        // The window has not been started or shown, so the constructor itself must do the fitting.
        QVERIFY(available.contains(window.frameGeometry()));
        // A placement saved far off to the right and larger than the screen.
        window.setGeometry(3000, 2000, 1600, 1200);
        // Stored under the window's own settings key in the form saveGeometry gives, for the next
        // window to restore.
        open_settings()->setValue("CZEVClientDlg/WindowPlacement", window.saveGeometry());
    }
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QString("%1,%2 %3x%4")
                            .arg(window.frameGeometry().x())
                            .arg(window.frameGeometry().y())
                            .arg(window.frameGeometry().width())
                            .arg(window.frameGeometry().height())));

    // The dialogs' placements, too.
    QWidget dialog;
    // 900 wide from x -900, it ends at the screen's left edge, it starts below the bottom at 700
    // and it is larger than 400 x 400, so both its position and its size must change.
    dialog.setGeometry(-900, 700, 900, 900);
    save_window_placement(&dialog, "Cdlg_test");
    QWidget restored;
    restore_window_placement(&restored, "Cdlg_test");
    QVERIFY(available.contains(restored.frameGeometry()));
}

void Cmain_window_tests::options_pages() {
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    Cdlg_options* options = window.page_options();
    QStringList pages;
    for (int i = 0; i < options->pages()->count(); i++)
        pages << options->pages()->tabText(i);
    // The order matters as well as the names, because advanced_page and downloads_page below are
    // used as tab indexes.
    QCOMPARE(pages, QStringList({"Downloads", "Connection", "Speed", "Seeding", "Advanced",
                                 "Remote control"}));
    QCOMPARE(options->start_minimized_box->text(), QString("Start minimized"));
    QVERIFY(options->upload_rate_edit->toolTip().contains("0 = unlimited"));
    QVERIFY(options->download_rate_edit->toolTip().contains("0 = unlimited"));
    // Every field says what it is for.
    for (QWidget* w : options->findChildren<QLineEdit*>())
        QVERIFY2(!w->toolTip().isEmpty(), qPrintable(w->objectName()));
    // findChildren searches all pages, so a newly added box without a tooltip fails here and is
    // reported by its text.
    for (QWidget* w : options->findChildren<QCheckBox*>())
        QVERIFY2(!w->toolTip().isEmpty(), qPrintable(static_cast<QCheckBox*>(w)->text()));
    // The advanced fields are on the Advanced page.
    QWidget* advanced = options->pages()->widget(Cdlg_options::advanced_page);
    // The casts give the list one element type, since the members are different kinds of widget.
    for (QWidget* w : {static_cast<QWidget*>(options->admin_port_edit),
                       static_cast<QWidget*>(options->tracker_port_edit),
                       static_cast<QWidget*>(options->end_mode_box),
                       static_cast<QWidget*>(options->public_ipa_edit)})
        QVERIFY(advanced->isAncestorOf(w));
    // A bad value on another page shows that page.
    options->load(window.page_torrents()->options());
    // Starting from another page makes sure that the jump to the Advanced page comes from apply.
    options->show_page(Cdlg_options::downloads_page);
    // Just a number, but above 65535, the highest port, which the message has to mention.
    options->admin_port_edit->setText("70000");
    options->apply();
    QCOMPARE(options->pages()->currentIndex(), int(Cdlg_options::advanced_page));
    QVERIFY(options->message().contains("65535"));
    // The link box's label.
    bool found = false;
    // Searches the whole window and needs one label with exactly this text, wherever it sits.
    for (QLabel* l : window.findChildren<QLabel*>())
        found = found || l->text() == "Bittorrent link:";
    QVERIFY(found);
}

int main(int argc, char** argv) {
    // Comes first, so that the application and the settings opened by the tests already find the
    // private environment.
    QString environment = use_private_environment();
    // Qt reads the variable when the application object is created, so it must be set before that.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    Cmain_window_tests tests;
    // The result is kept so that the private directory can be removed before it is returned as the
    // exit code; a value other than 0 means a test failed.
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

#include "main_window_tests.moc"
