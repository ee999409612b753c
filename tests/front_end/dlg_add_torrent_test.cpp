// The add dialog: its file tree (a folder checks its children), the size
// selected, and the choices reaching the engine as file priorities, a pause
// and a destination, from a .torrent file and from a magnet link; "Don't
// show again"; "Set location..." handing the move to the engine; with the
// real engine, skipped files are skip priority there. With
// HARVANE_SCREENSHOT_DIR set the dialog is saved as add_torrent.png.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include "engine/server.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "front_end/dlg_add_torrent.h"
#include "front_end/list_models.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/server_engine.h"
#include "test_support.h"

namespace {

// Builds the summary straight from metainfo held in memory, so a dialog can be tested without a
// page, an engine or a .torrent file on disk.
Ctorrent_summary summary_of(const Cbencode_value& metainfo) {
    Ctorrent_summary s;
    s.read(metainfo);
    return s;
}

// Searches the whole tree, folders included, for the exact text of column 0. That text is one path
// part ("one.flac", not "/disc 1/one.flac"), so names must be unique in the tree: the first match
// wins. Callers that use the result without a check must ask for a name that is there.
QTreeWidgetItem* item_named(QTreeWidget* tree, const QString& name) {
    QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// Has to follow settings->clear(), which would wipe the key again, and come before the page is
// built. sync() writes the value out at once instead of leaving it to the event loop.
void show_dialog_again() {
    std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue("Options/show_add_dialog", 1);
    settings->sync();
}

} // namespace

// QTest runs the private slots in the order of their declaration. The settings outlive a single
// test, so those that build a page clear them first and then write what they need; the temporary
// folder, page and engine are new in each.
class Cadd_dialog_tests : public QObject {
    Q_OBJECT
private slots:
    void folders_check_their_files_and_the_selection_is_counted();
    void choices_reach_the_engine();
    void dont_show_again_opens_straight_to_the_files_location();
    void magnet_link_choices();
    void set_location_hands_the_move_to_the_engine();
    void skipped_files_reach_the_real_engine();
};

void Cadd_dialog_tests::folders_check_their_files_and_the_selection_is_counted() {
    // Two files share a folder and one lies at the top, so the tree has both a folder item with
    // two children and a plain file item.
    Cbencode_value metainfo = test_metainfo("album", 3 * 16384, 16384,
                                            {"disc 1/one.flac", "disc 1/two.flac", "cover.jpg"});
    QTemporaryDir folder;
    Cdlg_add_torrent dialog(summary_of(metainfo), folder.path());
    dialog.show();
    // Counts files only; the "disc 1" folder item is not among them.
    QCOMPARE(dialog.file_items().size(), size_t(3));
    QVERIFY(dialog.free_space_label->text().startsWith("Free space: "));
    // The temporary folder exists, so its free space can be read and the label must show a figure.
    QVERIFY(dialog.free_space_label->text() != "Free space: unknown");
    int64_t all = dialog.selected_size();
    QVERIFY(all > 0);
    QTreeWidgetItem* disc = item_named(dialog.tree, "disc 1");
    QVERIFY(disc);
    QCOMPARE(disc->childCount(), 2);
    // Only the folder is unchecked here; the loop below proves that the state was passed down to
    // both children.
    disc->setCheckState(0, Qt::Unchecked);
    for (int i = 0; i < disc->childCount(); i++)
        QCOMPARE(disc->child(i)->checkState(0), Qt::Unchecked);
    // Each file item carries its size in bytes in column 0 under Qt::UserRole + 1. With both files
    // of "disc 1" off, the cover alone must make up the total.
    int64_t cover = item_named(dialog.tree, "cover.jpg")->data(0, Qt::UserRole + 1).toLongLong();
    QCOMPARE(dialog.selected_size(), cover);
    // selected_size() is right at once, but the label may follow later, so this polls while events
    // are handled instead of comparing once.
    QTRY_VERIFY(dialog.selected_label->text().startsWith("Selected: " + size_with_units(cover)));
    // One file back: the folder is partly checked.
    disc->child(1)->setCheckState(0, Qt::Checked);
    QCOMPARE(disc->checkState(0), Qt::PartiallyChecked);
    Cadd_choice c = dialog.choice();
    // Skipped files are given by their path inside the torrent, with a leading slash. Child 1,
    // two.flac, was checked again, so only one.flac is left, and the partly checked folder itself
    // is not listed.
    QCOMPARE(c.skipped, std::vector<std::string>({"/disc 1/one.flac"}));
    QCOMPARE(c.folder, folder.path());
    QVERIFY(c.start);
    QVERIFY(!c.dont_show_again);

    // Unset or empty means no picture: the whole block is passed over and the test ends here.
    QString pictures = qEnvironmentVariable("HARVANE_SCREENSHOT_DIR");
    if (!pictures.isEmpty()) {
        Cbencode_value album = test_metainfo(
            "Creative Commons Music", 6 * 31457280, 1 << 20,
            {"Disc 1/01 Opening.flac", "Disc 1/02 Rain.flac", "Disc 1/03 Harbour.flac",
             "Disc 2/01 Night Train.flac", "Disc 2/02 Lanterns.flac", "Bonus.flac"});
        // 6 * 31457280 bytes is 180 MiB, and each file has that size. Five of the six stay
        // checked: three in "Disc 1", "02 Lanterns.flac" and "Bonus.flac", so 5 * 180 gives the
        // 900.0 MiB waited for below.
        Cdlg_add_torrent shown(summary_of(album), "/home/user/Documents/Harvane");
        shown.resize(560, 420);
        shown.tree->expandAll();
        // The folder goes first: unchecking it clears both its files, and one is then checked
        // again. In the other order the folder would take that file's check away.
        item_named(shown.tree, "Disc 2")->setCheckState(0, Qt::Unchecked);
        item_named(shown.tree, "02 Lanterns.flac")->setCheckState(0, Qt::Checked);
        shown.show();
        QTRY_VERIFY(shown.selected_label->text().startsWith("Selected: 900.0 MiB"));
        QTest::qWait(100); // the layout follows the new text
        // QPixmap::save() does not create missing folders, so the target folder is made first.
        QDir().mkpath(pictures);
        shown.grab().save(pictures + "/add_torrent.png");
    }
}

// The page over the fake engine, with the dialog turned on and answered by
// the test: an unchecked file is skip priority, an unchecked "Start" a
// pause, a folder other than the files location the destination (the files
// location itself means Incompletes first).
void Cadd_dialog_tests::choices_reach_the_engine() {
    QTemporaryDir folder;
    QString files = folder.path() + "/files";
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/files_location", files);
    settings->sync();
    show_dialog_again();
    auto owned = std::make_unique<Cfake_engine>();
    // The page takes ownership of the engine; this plain pointer stays usable for as long as the
    // page lives and lets the test read the recorded calls.
    Cfake_engine* engine = owned.get();
    Cpage_torrents page(std::move(owned));
    page.initialise({});
    // Shows that the setting written above has reached the page; without it the test's ask_add
    // would not be called.
    QVERIFY(page.show_add_dialog());
    QString path = folder.path() + "/two.torrent";
    Cbencode_value metainfo = test_metainfo("two", 2 * 16384, 16384, {"a.bin", "b.bin"});
    write_torrent_file(path, metainfo);
    // The info hash is the SHA-1 of the encoded "info" dictionary, as 20 raw bytes. It is worked
    // out here apart from the page, so the comparisons below also check the page's own value.
    std::string hash = compute_sha1(metainfo.find("info").encode().view());

    std::vector<QString> offered;
    QString chosen_folder = folder.path() + "/elsewhere";
    // Stands in for running the dialog: the page passes the summary, the hash and the folder to
    // start from, and reads the choice back if the answer is true.
    page.ask_add = [&](const Ctorrent_summary* s, const QString&, const std::string& h,
                       const QString& start, Cadd_choice& choice) {
        offered.push_back(start);
        // False counts as a cancel, so a missing summary or a wrong hash makes open_torrent()
        // return -1 and the comparison below fail.
        if (!s || h != hash)
            return false;
        // The dialog is never shown. Its widgets are set as a user would set them, and choice()
        // reads them directly.
        Cdlg_add_torrent dialog(*s, start);
        item_named(dialog.tree, "b.bin")->setCheckState(0, Qt::Unchecked);
        dialog.start_box->setChecked(false);
        dialog.location_edit->setText(chosen_folder);
        choice = dialog.choice();
        return true;
    };
    // Drops whatever was recorded while the page started, so that the list below holds the calls
    // of this one add.
    engine->calls.clear();
    QCOMPARE(page.open_torrent(path, false), 0);
    QCOMPARE(offered, std::vector<QString>({files}));
    std::vector<std::string> seen;
    // An add_torrent call is written without its argument, which leaves two spaces in its text;
    // the other calls show theirs, the info hash, in hexadecimal.
    for (const auto& c : engine->calls)
        seen.push_back(c.operation + " " +
                       (c.operation == "add_torrent" ? "" : hex_encode(c.argument)) + " " +
                       c.destination);
    // The order matters: the priority and the pause name the torrent by its hash, so the add must
    // come before them. The torrent's name is appended to the chosen folder, and a.bin, still
    // checked, gets no priority call.
    QCOMPARE(seen,
             std::vector<std::string>({"add_torrent  " + (chosen_folder + "/two").toStdString(),
                                       "set_file_priority " + hex_encode(hash) + " /b.bin -10",
                                       "pause " + hex_encode(hash) + " "}));

    // The files location: the data waits in Incompletes; all files, started.
    page.ask_add = [&](const Ctorrent_summary* s, const QString&, const std::string&,
                       const QString& start, Cadd_choice& choice) {
        // Nothing is changed in this dialog, so its choice is the offered folder, all files and a
        // start.
        Cdlg_add_torrent dialog(*s, start);
        choice = dialog.choice();
        return true;
    };
    engine->calls.clear();
    QCOMPARE(page.open_torrent(path, false), 0);
    // One call only: files left checked and a box left on cause no priority or pause calls.
    QCOMPARE(engine->calls.size(), size_t(1));
    QCOMPARE(engine->calls[0].destination, (files + "/Incompletes/two").toStdString());

    // Cancelled: nothing is added.
    page.ask_add = [](const Ctorrent_summary*, const QString&, const std::string&, const QString&,
                      Cadd_choice&) { return false; };
    engine->calls.clear();
    QCOMPARE(page.open_torrent(path, false), -1);
    QVERIFY(engine->calls.empty());
}

void Cadd_dialog_tests::dont_show_again_opens_straight_to_the_files_location() {
    QTemporaryDir folder;
    QString files = folder.path() + "/files";
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/files_location", files);
    settings->sync();
    show_dialog_again();
    auto owned = std::make_unique<Cfake_engine>();
    Cfake_engine* engine = owned.get();
    Cpage_torrents page(std::move(owned));
    page.initialise({});
    // Counts how often the page asks, which is how the test tells a shown dialog from a skipped
    // one.
    int asked = 0;
    page.ask_add = [&](const Ctorrent_summary* s, const QString&, const std::string&,
                       const QString& start, Cadd_choice& choice) {
        asked++;
        Cdlg_add_torrent dialog(*s, start);
        // The box takes effect only through the choice handed back; the answer is still true, so
        // this torrent is added as well.
        dialog.dont_show_box->setChecked(true);
        choice = dialog.choice();
        return true;
    };
    QString path = folder.path() + "/one.torrent";
    write_torrent_file(path, test_metainfo("one"));
    QCOMPARE(page.open_torrent(path, false), 0);
    QCOMPARE(asked, 1);
    // The page itself has stopped asking, with no restart or new page needed.
    QVERIFY(!page.show_add_dialog());
    QCOMPARE(page.options().show_add_dialog, false); // kept in the settings
    // Cleared so that back() below can only be a call from the second opening.
    engine->calls.clear();
    QCOMPARE(page.open_torrent(path, false), 0);
    QCOMPARE(asked, 1);
    // Without a dialog the data goes where an unchanged dialog would have sent it: to Incompletes
    // under the files location.
    QCOMPARE(engine->calls.back().destination, (files + "/Incompletes/one").toStdString());
}

// A magnet link has no file list yet: the dialog gets its name and hash; an
// unchecked "Start" pauses it, and a folder of its own is given to the
// engine once its info is in.
void Cadd_dialog_tests::magnet_link_choices() {
    QTemporaryDir folder;
    QString files = folder.path() + "/files";
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/files_location", files);
    settings->sync();
    show_dialog_again();
    auto owned = std::make_unique<Cfake_engine>();
    Cfake_engine* engine = owned.get();
    Cpage_torrents page(std::move(owned));
    page.initialise({});
    // Twenty equal bytes of 0x11, which the link carries as forty hexadecimal digits "1".
    std::string hash(20, '\x11');
    QString link = "magnet:?xt=urn:btih:" + QString::fromStdString(hex_encode(hash)) + "&dn=Film";
    QString chosen = folder.path() + "/films";
    page.ask_add = [&](const Ctorrent_summary* s, const QString& name, const std::string& h,
                       const QString& start, Cadd_choice& choice) {
        // For a link the summary is null, and the name comes from the "dn" part. The folder
        // offered is the files location, as for a .torrent file.
        if (s || name != "Film" || h != hash || start != files)
            return false;
        Cdlg_add_torrent dialog(name, h, start);
        // With no file list there is no tree, so dialog.tree is null, and a note, found by its
        // object name, is present instead.
        if (dialog.tree || !dialog.findChild<QLabel*>("add_link_note"))
            return false;
        dialog.start_box->setChecked(false);
        dialog.location_edit->setText(chosen);
        choice = dialog.choice();
        return true;
    };
    engine->calls.clear();
    QCOMPARE(page.open_link(link), 0);
    // Counts the calls of one kind that name this torrent; calls for another hash are left out.
    // Each comparison adds 0 or 1.
    auto count = [&](const char* operation) {
        int n = 0;
        for (const auto& c : engine->calls)
            n += c.operation == operation && c.argument == hash;
        return n;
    };
    QCOMPARE(count("pause"), 1);
    // The chosen folder has to be remembered by the page for now; the pause above did not have to
    // wait.
    QCOMPARE(count("move_torrent"), 0);
    // Still getting its info: no move yet; then its info is in.
    Ctest_torrent t;
    // The fake engine's list is set by hand. State 3 and a bare name for the location stand for a
    // torrent whose info has not arrived.
    t.info_hash = hash;
    t.location = "Film";
    t.state = 3;
    engine->torrents = {t};
    page.refresh(0);
    QCOMPARE(count("move_torrent"), 0);
    // State 0 with a full path is what the page sees once the info is in, and the next refresh
    // must then send the move.
    engine->torrents[0].state = 0;
    engine->torrents[0].location = (files + "/Incompletes/Film").toStdString();
    page.refresh(0);
    QCOMPARE(count("move_torrent"), 1);
    // The move gets the chosen folder alone, without the torrent's name, unlike the destination of
    // add_torrent.
    QCOMPARE(engine->calls.back().destination, chosen.toStdString());
    // The remembered folder is used up by the first move; otherwise every refresh would ask for it
    // again.
    page.refresh(0);
    QCOMPARE(count("move_torrent"), 1);
}

void Cadd_dialog_tests::set_location_hands_the_move_to_the_engine() {
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/files_location", folder.path() + "/files");
    settings->sync();
    auto owned = std::make_unique<Cfake_engine>();
    Cfake_engine* engine = owned.get();
    Cpage_torrents page(std::move(owned));
    page.initialise({});
    page.show();
    Ctest_torrent t;
    t.info_hash = std::string(20, 'm');
    t.location = "/data/moved";
    t.size = 1000;
    // The torrent must be in the engine before the refresh, which gives the model the row that is
    // made current below.
    engine->torrents = {t};
    page.refresh_visible();
    page.torrent_view()->setCurrentIndex(page.torrent_model()->index(0, 0));
    QString target = folder.path() + "/target";
    // Answers in place of a folder picker, which would block the test.
    page.ask_move_folder = [&](const QString&) { return target; };
    QStringList problems;
    // Collects the messages instead of showing them, so the test can count them and read their
    // text.
    page.show_problem = [&](const QString& text) { problems << text; };
    QVERIFY(page.actions().set_location);
    page.actions().set_location->trigger();
    QCOMPARE(engine->calls.back().operation, std::string("move_torrent"));
    QCOMPARE(engine->calls.back().argument, t.info_hash);
    QCOMPARE(engine->calls.back().destination, target.toStdString());
    QVERIFY(problems.isEmpty());
    // Refused (no room there): said, not silent.
    engine->move_result = 2;
    page.actions().set_location->trigger();
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains("not enough room"), qPrintable(problems[0]));
}

// The dialog's choice through the page into a running engine: the skipped
// file is skip priority in the torrent the engine holds.
void Cadd_dialog_tests::skipped_files_reach_the_real_engine() {
    QTemporaryDir folder;
    QString files = folder.path() + "/files";
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/files_location", files);
    settings->setValue("Options/admin_port", 0);
    settings->setValue("Options/peer_port", 0);
    settings->setValue("Options/tracker_port", 0);
    settings->setValue("Options/lower_process_priority", 0);
    settings->sync();
    show_dialog_again();
    auto owned = std::make_unique<Cserver_engine>();
    // Taken before the engine is handed over. Moving the unique_ptr moves only the pointer, so the
    // reference still names the same server.
    Cserver& server = owned->server();
    // Set before initialise(), while the server is not yet running. The loopback address keeps the
    // test's sockets off the network.
    server.bind_address(Cnet_address::v4(htonl(INADDR_LOOPBACK), 0));
    Cpage_torrents page(std::move(owned));
    page.initialise({});
    // Waiting for "ended" too means a server that fails to start ends the wait early; the next
    // line then tells the two results apart.
    QVERIFY(wait_for([&] { return server.running() || server.ended(); }, 30000));
    QVERIFY(server.running());
    // Checks that the engine keeps its state in the application's own data folder.
    QCOMPARE(QString::fromStdString(server.state_path()), engine_data_folder() + "/state.bin");
    page.ask_add = [&](const Ctorrent_summary* s, const QString&, const std::string&,
                       const QString& start, Cadd_choice& choice) {
        Cdlg_add_torrent dialog(*s, start);
        item_named(dialog.tree, "skip.bin")->setCheckState(0, Qt::Unchecked);
        choice = dialog.choice();
        return true;
    };
    QString path = folder.path() + "/real.torrent";
    write_torrent_file(path, test_metainfo("real", 2 * 16384, 16384, {"keep.bin", "skip.bin"}));
    QCOMPARE(page.open_torrent(path, false), 0);
    auto priorities = [&] {
        // The engine is running while the test reads its list, so the server is locked until the
        // text is complete.
        std::lock_guard<Cserver> g(server);
        std::string text;
        for (const auto& t : server.torrents())
            for (const Ctorrent_file& f : t->files)
                text += f.path + "=" + std::to_string(f.priority) + " ";
        return text;
    };
    // No wait is needed: the priority is already set when open_torrent() returns. The files come
    // in the torrent's order, and the one left checked has priority 0.
    QCOMPARE(priorities(), std::string("/keep.bin=0 /skip.bin=-10 "));

    // "Set location..." moves what is on disk and points the engine there.
    QString old_place = files + "/Incompletes/real";
    // The data is put where the add placed the torrent, under Incompletes, so that the move has
    // something on disk to carry.
    QDir().mkpath(old_place);
    QFile data(old_place + "/keep.bin");
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write(QByteArray(16384, 'k'));
    // Closed before the move, so that all 16384 bytes are written and the file is not held open.
    data.close();
    page.show();
    page.refresh_visible();
    QCOMPARE(page.torrent_model()->rowCount(), 1);
    // The action works on the list's current torrent, so the row is chosen before the trigger.
    page.torrent_view()->setCurrentIndex(page.torrent_model()->index(0, 0));
    QString target = folder.path() + "/moved here";
    page.ask_move_folder = [&](const QString&) { return target; };
    QStringList problems;
    page.show_problem = [&](const QString& text) { problems << text; };
    page.actions().set_location->trigger();
    QVERIFY(problems.isEmpty());
    // Returns a copy made under the lock, so the text can be compared after the lock is released;
    // with no torrents it is empty.
    auto location = [&] {
        std::lock_guard<Cserver> g(server);
        return server.torrents().empty() ? std::string() : server.torrents().front()->location;
    };
    // trigger() can return before the move is finished, so the engine's location is polled for up
    // to 20 seconds. The new location is the target plus the torrent's name.
    QVERIFY(wait_for([&] { return location() == (target + "/real").toStdString(); }, 20000));
    QVERIFY(QFile::exists(target + "/real/keep.bin"));
    // The data was moved and not copied: the torrent's old folder has to be gone as well.
    QVERIFY(!QFile::exists(old_place));
    // Called while the temporary folder still exists; the page and then the folder are destroyed
    // when the function returns.
    page.shutdown();
}

int main(int argc, char** argv) {
    // Comes before QApplication and before any settings are opened, so that both see the private
    // environment.
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Harvane");
    Cadd_dialog_tests tests;
    // The result is the number of failed tests, so the process exits with 0 only if none failed.
    return QTest::qExec(&tests, argc, argv);
}

#include "dlg_add_torrent_test.moc"
