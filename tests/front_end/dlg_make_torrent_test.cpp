// The make-torrent dialog: the file list from drops, the fields and their
// settings, the same bytes as `zev make` for the same inputs, hashing that
// can be cancelled, refusals shown in the window, and "Seed after Making".
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QtTest>

#include "foundation/bencode.h"
#include "foundation/buffer.h"
#include "foundation/text.h"
#include "front_end/dlg_make_torrent.h"
#include "front_end/made_torrent_message.h"
#include "front_end/make_torrent_files.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "test_support.h"
#include "tests/needs_tool.h"

namespace {

// A file that is missing or can't be opened gives an empty array, the same as an empty file. Two
// missing files would therefore compare equal, so a caller that compares two outputs must first
// check that one of them has bytes.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders and fills the file from a formula, so the same size and seed give the
// same bytes on each run. QVERIFY leaves just this function on failure: the test is marked as
// failed, but the caller goes on to its next line. The size is cast to int, so it must stay below
// 2 GiB.
void write_bytes(const QString& path, qint64 size, char seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    // The i * 7 part repeats after 256 bytes, because 256 * 7 is a multiple of 256. The shift adds
    // one more for each 512 bytes, so with seed 1 byte 0 is 1, byte 256 is 1 again, and byte 512
    // is 2. Neighbouring 16 KiB blocks therefore differ, and swapped blocks would change the
    // hashes.
    for (qint64 i = 0; i < size; i++)
        bytes[i] = static_cast<char>(seed + i * 7 + (i >> 9));
    f.write(bytes);
}

// Reads the display text through the model, row by row in model order, so the tests see what the
// view is given without the window being shown.
QStringList column(const QTreeView* list, int c) {
    QStringList texts;
    const QAbstractItemModel* model = list->model();
    for (int i = 0; i < model->rowCount(); i++)
        texts << model->index(i, c).data().toString();
    return texts;
}

QString header(const QTreeView* list, int c) {
    return list->model()->headerData(c, Qt::Horizontal).toString();
}

// Waits for the dropped paths to be scanned and listed.
bool listed(Cdlg_make_torrent& dialog) {
    // Returns true when the dialog has no scan left, also when none was started, and false if the
    // scan still runs after 60 seconds. It says nothing about how many files were found, so
    // callers check the list afterwards.
    return wait_for([&] { return !dialog.listing(); }, 60000);
}

// Gives an empty string when the build folder is not defined or holds no executable of that name.
// The byte comparison test turns that into a skip rather than a failure.
QString zev_program() {
#ifdef HARVANE_BINARY_DIR
    QString path = QStringLiteral(HARVANE_BINARY_DIR "/tools/zev");
    return QFileInfo(path).isExecutable() ? path : QString();
#else
    return {};
#endif
}

// Makes the torrent in the dialog and waits for the making to end.
bool make(Cdlg_make_torrent& dialog, const QString& output) {
    // The path is captured by value because the callback stays in the dialog after this function
    // returns. It replaces a callback set earlier by the test and answers later saves too, until
    // it is replaced again.
    dialog.ask_output = [output](const QString&) { return output; };
    // The spy has to exist before the click, or a making that ends quickly could send its signal
    // unseen and the wait would run out.
    QSignalSpy ended(&dialog, &Cdlg_make_torrent::making_ended);
    QTest::mouseClick(dialog.save_button(), Qt::LeftButton);
    // True means that the making ended, not that it succeeded: a refusal or an unwritable output
    // also gives true. Callers look at result() or making_result() for the outcome. If Save is
    // disabled the click does nothing, and this returns false after the timeout.
    return wait_for([&] { return ended.count() > 0; }, 60000);
}

// libtorrent's reading of a torrent, on one line: "<info hash> <piece length>
// <pieces> <private> <comment>|<source>|<web seeds joined by ,>", then, with
// a save path, "<seeding> <progress>" once it has checked the data there.
const char libtorrent_script[] = R"(
import sys, time
import libtorrent as lt
ti = lt.torrent_info(sys.argv[1])
info = lt.bdecode(ti.info_section())
seeds = ','.join(w['url'] for w in ti.web_seeds() if w['type'] == 0)
line = '%s %d %d %d %s|%s|%s' % (ti.info_hash(), ti.piece_length(), ti.num_pieces(), ti.priv(),
                               ti.comment(), info.get(b'source', b'').decode(), seeds)
if len(sys.argv) > 2:
    s = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False,
                    'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
                    'alert_mask': 0})
    h = s.add_torrent({'ti': ti, 'save_path': sys.argv[2]})
    S = lt.torrent_status
    deadline = time.time() + 120
    st = h.status()
    while time.time() < deadline:
        st = h.status()
        if st.state in (S.seeding, S.finished, S.downloading):
            break
        time.sleep(0.05)
    line += ' %d %s' % (st.is_seeding, st.progress)
print(line)
)";

QString libtorrent_view(const QStringList& args) {
    QProcess process;
    // With both channels merged, a Python traceback lands in the returned text, so a failed
    // comparison prints the reason instead of an empty string.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("/usr/bin/python3", QStringList{"-c", libtorrent_script} + args);
    // The script gives up waiting for the data check after 120 seconds and still prints its line.
    // The longer limit here leaves it time to start and to do so. The same text is returned when
    // python3 cannot be started.
    if (!process.waitForFinished(150000))
        return "python3 did not end";
    return QString::fromUtf8(process.readAll()).trimmed();
}

} // namespace

// Qt Test runs the private slots in declaration order, except that init() runs before each test
// and before each data row, and a slot ending in _data supplies the rows for the test it is named
// after. Tests therefore share no files or dialog fields, and a new test needs just a slot here.
class Cmake_dialog_tests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void folder_drop_lists_its_files();
    void single_file_names_the_torrent();
    void save_needs_a_file();
    void large_drop_keeps_the_window_responsive();
    void drops_during_a_scan_follow_it();
    void same_bytes_as_zev_make_data();
    void same_bytes_as_zev_make();
    void fields_are_kept_in_the_settings();
    void load_trackers_from_a_torrent();
    void cancel_stops_the_hashing();
    void refusal_is_shown_and_the_window_stays();
    void seed_after_making_opens_the_new_torrent();
    void drop_event_adds_paths();
    void new_fields_reach_the_torrent();
    void add_buttons_and_a_folder_of_one_file();

private:
    // Owns the temporary folder of the current test. Assigning a new one in init() deletes the
    // former folder with its contents, so paths from an earlier test must not be kept.
    std::unique_ptr<QTemporaryDir> dir_;
    // The sample folder inside dir_, filled again by init(). Outputs are written beside it rather
    // than in it, so a torrent made by a test does not become part of the input.
    QString data_;
};

void Cmake_dialog_tests::init() {
    // The dialog takes its starting fields from this settings group. Without the removal, a
    // tracker or a ticked box saved by one test would show up in the next.
    open_settings()->remove("Cdlg_make_torrent");
    dir_ = std::make_unique<QTemporaryDir>();
    data_ = dir_->path() + "/data";
    // Three files are expected in a torrent: a.txt, b.bin and sub/c.dat, together 341000 bytes.
    // The other four check what the scan leaves out: two system file names in different letter
    // case, a hidden file and an empty one.
    write_bytes(data_ + "/a.txt", 40000, 1);
    write_bytes(data_ + "/b.bin", 300000, 2);
    write_bytes(data_ + "/sub/c.dat", 1000, 3);
    write_bytes(data_ + "/Thumbs.db", 10, 4);
    write_bytes(data_ + "/DESKTOP.INI", 10, 5);
    write_bytes(data_ + "/.hidden", 10, 6);
    write_bytes(data_ + "/empty", 0, 7);
}

void Cmake_dialog_tests::folder_drop_lists_its_files() {
    Cdlg_make_torrent dialog;
    QCOMPARE(dialog.windowTitle(), QString("Make torrent"));
    QVERIFY(!dialog.save_button()->isEnabled());
    QVERIFY(dialog.save_button()->isDefault());
    dialog.add_paths({data_});
    QVERIFY(listed(dialog));
    QCOMPARE(dialog.name_edit()->text(), QString("data"));
    // The list shows the bare file name, so sub/c.dat appears as c.dat, and the four files that
    // the rules leave out have no row.
    QCOMPARE(column(dialog.file_list(), 0), QStringList({"a.txt", "b.bin", "c.dat"}));
    // Sizes are shown with three significant digits in units of 1024: 40000 / 1024 is 39.06, shown
    // as 39.1 KiB, and 300000 / 1024 is 292.97, shown as 293 KiB. 1000 is below 1024 and stays in
    // bytes.
    QCOMPARE(column(dialog.file_list(), 1), QStringList({"39.1 KiB", "293 KiB", "1000 B"}));
    QCOMPARE(dialog.file_list()->model()->columnCount(), 3);
    QCOMPARE(header(dialog.file_list(), 0), QString("Name"));
    QCOMPARE(header(dialog.file_list(), 1), QString("Size"));
    QCOMPARE(header(dialog.file_list(), 2), QString());
    QVERIFY(dialog.save_button()->isEnabled());
    // A later drop adds after the files already listed.
    dialog.add_paths({dir_->path() + "/data/a.txt"});
    QVERIFY(listed(dialog));
    // a.txt is now listed twice. The list accepts the repeat; two files with one path are refused
    // later, when the torrent is made. The name set by the first drop also stays.
    QCOMPARE(dialog.files().size(), size_t(4));
    QCOMPARE(dialog.name_edit()->text(), QString("data"));
}

void Cmake_dialog_tests::single_file_names_the_torrent() {
    Cdlg_make_torrent dialog;
    // A name typed before the first drop is replaced by the name of the dropped file.
    dialog.name_edit()->setText("Movie");
    dialog.add_paths({data_ + "/b.bin"});
    QVERIFY(listed(dialog));
    QCOMPARE(dialog.name_edit()->text(), QString("b.bin"));
    QVERIFY(make(dialog, dir_->path() + "/one.torrent"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    Cbencode_value m(Cbuffer(file_bytes(dir_->path() + "/one.torrent").toStdString()));
    QCOMPARE(m.find("info").find("name").string(), std::string("b.bin"));
    QVERIFY(!m.find("info").has("files"));
    QCOMPARE(m.find("info").find("length").integer(), int64_t(300000));
    QCOMPARE(m.find("info").find("piece length").integer(), int64_t(262144));
    // 300000 bytes in pieces of 262144 make two pieces, the second one shorter, and each has a
    // 20-byte SHA-1 hash: 2 * 20 = 40. A lone file is written with "length" instead of a "files"
    // list.
    QCOMPARE(m.find("info").find("pieces").string().size(), size_t(40));
    // The tracker field is kept even when empty; no trackers box, no list.
    QVERIFY(m.has("announce"));
    QVERIFY(!m.has("announce-list"));
}

void Cmake_dialog_tests::save_needs_a_file() {
    Cdlg_make_torrent dialog;
    // Answers with a real path, so that a save that wrongly went ahead would leave a file for the
    // check below to find.
    dialog.ask_output = [&](const QString&) { return dir_->path() + "/none.torrent"; };
    // Only files that the rules leave out: nothing to save.
    dialog.add_paths({data_ + "/empty", data_ + "/Thumbs.db"});
    QVERIFY(listed(dialog));
    QVERIFY(dialog.files().empty());
    QVERIFY(!dialog.save_button()->isEnabled());
    // Called directly because a disabled button ignores clicks. This shows that the command itself
    // stops on an empty list and does not rely on the button's state.
    dialog.save_command();
    QVERIFY(!dialog.making());
    QVERIFY(!QFile::exists(dir_->path() + "/none.torrent"));

    // More files than a byte counts are fine.
    QString many = dir_->path() + "/many";
    QDir().mkpath(many);
    // 300 is above 255, the largest count that one byte can hold. The number is checked in the
    // dialog and again in the finished torrent.
    for (int i = 0; i < 300; i++) {
        QFile f(many + QString("/f%1").arg(i, 3, 10, QChar('0')));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    dialog.add_paths({many});
    QVERIFY(listed(dialog));
    QCOMPARE(dialog.files().size(), size_t(300));
    QVERIFY(dialog.save_button()->isEnabled());
    QVERIFY(make(dialog, dir_->path() + "/many.torrent"));
    QVERIFY2(dialog.making_result().ok(), dialog.making_result().message.c_str());
    Cbencode_value m(Cbuffer(file_bytes(dir_->path() + "/many.torrent").toStdString()));
    QCOMPARE(m.find("info").find("files").list().size(), size_t(300));
}

// A drop of thousands of files: the scan runs while the window's event loop
// keeps turning (a timer keeps ticking and add_paths returns at once), Save
// waits for the list, and the list ends with a row per file.
void Cmake_dialog_tests::large_drop_keeps_the_window_responsive() {
    constexpr int count = 5000;
    QString many = dir_->path() + "/thousands";
    QDir().mkpath(many);
    for (int i = 0; i < count; i++) {
        QFile f(many + QString("/f%1.bin").arg(i, 5, 10, QChar('0')));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Sizes run from 1 to 100 bytes and then start again, so no file is empty and none is left
        // out of the list. The 5000 files hold 50 * 5050 = 252500 bytes, the total that the
        // summary must show.
        f.write(QByteArray(1 + i % 100, 'x'));
    }
    // Dropped one by one, as a selection of files arrives, and as a folder.
    QStringList paths;
    for (int i = 0; i < count; i++)
        paths << many + QString("/f%1.bin").arg(i, 5, 10, QChar('0'));

    for (bool as_folder : {false, true}) {
        Cdlg_make_torrent dialog;
        dialog.show();
        QSignalSpy done(&dialog, &Cdlg_make_torrent::files_listed);
        int ticks = 0;
        int ticks_while_listing = 0;
        QTimer timer;
        // A timer with interval zero fires whenever the event loop has no other events to handle.
        // Ticks counted while listing() is true therefore prove that the loop kept turning during
        // the scan. The timer is declared after the dialog and the counters, so it is destroyed
        // before the things its lambda refers to.
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, [&] {
            ticks++;
            if (dialog.listing())
                ticks_while_listing++;
        });
        timer.start();
        dialog.add_paths(as_folder ? QStringList{many} : paths);
        // Nothing listed yet: the scan runs on its own thread.
        QVERIFY(dialog.listing());
        QVERIFY(!dialog.save_button()->isEnabled());
        QCOMPARE(dialog.summary_label()->text(), QString("Listing the files..."));
        QVERIFY(wait_for([&] { return done.count() > 0; }, 60000));
        QVERIFY(ticks > 0);
        QVERIFY(ticks_while_listing > 0);
        QCOMPARE(dialog.file_list()->model()->rowCount(), count);
        QCOMPARE(dialog.files().size(), size_t(count));
        // The names are padded with zeros to five digits, so alphabetical order and number order
        // agree and the first and last rows are the same for both kinds of drop.
        QCOMPARE(column(dialog.file_list(), 0).first(), QString("f00000.bin"));
        QCOMPARE(column(dialog.file_list(), 0).last(), QString("f04999.bin"));
        int64_t total = 0;
        for (int i = 0; i < count; i++)
            total += 1 + i % 100;
        QCOMPARE(dialog.summary_label()->text(),
                 QString("5000 files, %1 (%2 bytes)")
                     .arg(size_with_unit(total), QString::fromStdString(number_text(total))));
        QVERIFY(dialog.save_button()->isEnabled());
    }
}

// Paths dropped while a scan runs are listed after it, in drop order; closing
// the window ends a scan without listing anything more.
void Cmake_dialog_tests::drops_during_a_scan_follow_it() {
    QString many = dir_->path() + "/folder";
    QDir().mkpath(many);
    for (int i = 0; i < 2000; i++) {
        QFile f(many + QString("/g%1").arg(i, 4, 10, QChar('0')));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("xy");
    }
    Cdlg_make_torrent dialog;
    QSignalSpy done(&dialog, &Cdlg_make_torrent::files_listed);
    dialog.add_paths({many});
    // The event loop has not run since add_paths, so the next two drops surely arrive while the
    // first is still being listed.
    QVERIFY(dialog.listing());
    dialog.add_paths({data_ + "/a.txt"});
    dialog.add_paths({data_ + "/sub"});
    QVERIFY(listed(dialog));
    // Three drops give one signal, sent when the whole queue is done. Code that waits for
    // files_listed can therefore rely on the list being complete.
    QCOMPARE(done.count(), 1);
    QStringList names = column(dialog.file_list(), 0);
    QCOMPARE(names.size(), 2002);
    QCOMPARE(names.first(), QString("g0000"));
    // Rows 0 to 1999 come from the folder. Taking the rest from row 1999 gives its last file
    // followed by the two later drops, which shows that they were neither mixed in nor reordered.
    // The name still comes from the first drop.
    QCOMPARE(names.mid(1999), QStringList({"g1999", "a.txt", "c.dat"}));
    QCOMPARE(dialog.name_edit()->text(), QString("folder"));

    Cdlg_make_torrent closed;
    QSignalSpy closed_done(&closed, &Cdlg_make_torrent::files_listed);
    closed.add_paths({many});
    closed.reject();
    QVERIFY(!closed.listing());
    // Gives a result that was already queued by the scan its chance to arrive. Without this turn
    // of the event loop, the zero count below would prove little.
    QCoreApplication::processEvents();
    QCOMPARE(closed_done.count(), 0);
    QVERIFY(closed.files().empty());
}

void Cmake_dialog_tests::same_bytes_as_zev_make_data() {
    QTest::addColumn<bool>("merkle");
    QTest::newRow("ordinary") << false;
    QTest::newRow("merkle") << true;
}

void Cmake_dialog_tests::same_bytes_as_zev_make() {
    QFETCH(bool, merkle);
    QString zev = zev_program();
    QSKIP_WITHOUT_TOOL(!zev.isEmpty(), "the zev program is not built");
    const QString tracker = "http://tracker.example/announce";
    // A line break and a space both separate trackers here. The three addresses end up as three
    // tiers, which the announce-list count below confirms.
    const QString tiers = "udp://u1.example:80\nhttp://u2.example/a http://u3.example/a";
    Cdlg_make_torrent dialog;
    dialog.add_paths({data_});
    QVERIFY(listed(dialog));
    // The added spaces must be trimmed before the torrent is written, because the command line
    // below gets the plain texts and the two files must match byte for byte.
    dialog.tracker_edit()->setText(tracker + "   ");
    dialog.name_edit()->setText("data  ");
    dialog.trackers_edit()->setPlainText(tiers);
    dialog.merkle_box()->setChecked(merkle);
    QString suggested;
    QString ours = dir_->path() + "/ours.torrent";
    dialog.ask_output = [&](const QString& s) {
        suggested = s;
        return ours;
    };
    QSignalSpy ended(&dialog, &Cdlg_make_torrent::making_ended);
    dialog.save_command();
    // save_command returns while the hashing is still going on. The outcome is known just after
    // making_ended, so result() and output_path() are read after the wait.
    QVERIFY(dialog.making());
    // A child widget does not count as visible while its window is hidden, and this dialog is not
    // shown, so the second half holds here. The cancel test shows its window and checks the bar
    // itself.
    QVERIFY(dialog.progress_bar()->isVisible() || !dialog.isVisible());
    QVERIFY(!dialog.save_button()->isEnabled());
    QVERIFY(wait_for([&] { return ended.count() > 0; }, 60000));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.output_path(), ours);
    // The suggested file lies beside the dropped folder, not inside it, and is named after the
    // trimmed name field.
    QCOMPARE(suggested, dir_->path() + "/data.torrent");
    // Trailing spaces are gone from the name and the tracker.
    QCOMPARE(dialog.tracker_edit()->text(), tracker);

    QString theirs = dir_->path() + "/theirs.torrent";
    QStringList args{"make",   "--tracker", tracker, "--trackers", tiers,
                     "--name", "data",      "-o",    theirs};
    if (merkle)
        args.insert(1, "--merkle");
    args << data_;
    QProcess process;
    process.start(zev, args);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QByteArray made = file_bytes(ours);
    // Needed before the comparison, since file_bytes gives an empty array for a missing file and
    // two missing outputs would pass as equal.
    QVERIFY(!made.isEmpty());
    QCOMPARE(made, file_bytes(theirs));

    Cbuffer bytes(made.toStdString());
    Cbencode_value m(bytes);
    QCOMPARE(m.find("announce-list").list().size(), size_t(3));
    QCOMPARE(m.find("info").find("files").list().size(), size_t(3));
    // The automatic piece size depends on the kind of torrent: 1 MiB for merkle and 256 KiB
    // otherwise for the same 341000 bytes. A merkle torrent carries no list of piece hashes.
    QCOMPARE(m.find("info").find("piece length").integer(), int64_t(merkle ? 1048576 : 262144));
    QCOMPARE(m.find("info").has("pieces"), !merkle);
}

void Cmake_dialog_tests::fields_are_kept_in_the_settings() {
    {
        Cdlg_make_torrent dialog;
        dialog.add_paths({data_ + "/a.txt"});
        QVERIFY(listed(dialog));
        dialog.tracker_edit()->setText("http://t.example/announce");
        dialog.trackers_edit()->setPlainText("http://u1/a\nhttp://u2/a");
        dialog.merkle_box()->setChecked(true);
        dialog.seed_box()->setChecked(true);
        // Cancelled at the save dialog: nothing is stored.
        dialog.ask_output = [](const QString&) { return QString(); };
        dialog.save_command();
        QVERIFY(!open_settings()->contains("Cdlg_make_torrent/tracker"));
        QVERIFY(make(dialog, dir_->path() + "/kept.torrent"));
    }
    std::unique_ptr<QSettings> settings = open_settings();
    QCOMPARE(settings->value("Cdlg_make_torrent/tracker").toString(),
             QString("http://t.example/announce"));
    QCOMPARE(settings->value("Cdlg_make_torrent/trackers").toString(),
             QString("http://u1/a\nhttp://u2/a"));
    QCOMPARE(settings->value("Cdlg_make_torrent/use_merkle").toInt(), 1);
    QVERIFY(!settings->value("Cdlg_make_torrent/WindowPlacement").toByteArray().isEmpty());
    Cdlg_make_torrent again;
    QCOMPARE(again.tracker_edit()->text(), QString("http://t.example/announce"));
    QCOMPARE(again.trackers_edit()->toPlainText(), QString("http://u1/a\nhttp://u2/a"));
    QVERIFY(again.merkle_box()->isChecked());
    // "Seed after Making" is not kept.
    QVERIFY(!again.seed_box()->isChecked());
}

void Cmake_dialog_tests::load_trackers_from_a_torrent() {
    Cbencode_value m = test_metainfo("x", 1000);
    m.set("announce", "http://main.example/announce");
    Cbencode_value tiers(Cbencode_value::vt_list);
    for (const char* url : {"http://a.example/1", "udp://b.example:2"}) {
        Cbencode_value tier(Cbencode_value::vt_list);
        tier.append(url);
        tiers.append(tier);
    }
    m.set("announce-list", tiers);
    QString good = dir_->path() + "/good.torrent";
    write_torrent_file(good, m);
    QString bad = dir_->path() + "/bad.torrent";
    // The first byte is 9, which cannot begin a bencoded value, so reading this file as a torrent
    // must fail.
    write_bytes(bad, 100, 9);

    Cdlg_make_torrent dialog;
    dialog.tracker_edit()->setText("kept");
    dialog.ask_tracker_file = [&] { return bad; };
    QTest::mouseClick(dialog.load_trackers_button(), Qt::LeftButton);
    // A file that can't be read as a torrent leaves the field as it was, instead of clearing it.
    QCOMPARE(dialog.tracker_edit()->text(), QString("kept"));
    dialog.ask_tracker_file = [&] { return good; };
    QTest::mouseClick(dialog.load_trackers_button(), Qt::LeftButton);
    QCOMPARE(dialog.tracker_edit()->text(), QString("http://main.example/announce"));
    // Each tier becomes one line, and the last one also ends with a line break. The main tracker
    // goes to its own field.
    QCOMPARE(dialog.trackers_edit()->toPlainText(),
             QString("http://a.example/1\nudp://b.example:2\n"));
}

void Cmake_dialog_tests::cancel_stops_the_hashing() {
    QString big = dir_->path() + "/big.bin";
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Resizing gives a 64 MiB file without writing its contents. That is enough hashing for
        // the click on Cancel to come before the end. The block around it closes the file before
        // the dialog reads it.
        QVERIFY(f.resize(64 << 20));
    }
    Cdlg_make_torrent dialog;
    dialog.show();
    dialog.add_paths({big});
    QVERIFY(listed(dialog));
    QString output = dir_->path() + "/big.torrent";
    dialog.ask_output = [&](const QString&) { return output; };
    QSignalSpy ended(&dialog, &Cdlg_make_torrent::making_ended);
    dialog.save_command();
    QVERIFY(dialog.making());
    QVERIFY(dialog.progress_bar()->isVisible());
    // The fields are locked while hashing runs, so an edit cannot make the window differ from the
    // torrent being written.
    QVERIFY(!dialog.name_edit()->isEnabled());
    QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
    QVERIFY(wait_for([&] { return ended.count() > 0; }, 60000));
    // Cancelling is a result of its own and not an error: the window stays open with no message,
    // Save works again and no output is left behind. During hashing the button stops the work;
    // when idle it closes the window.
    QCOMPARE(dialog.making_result().status, make_torrent_status::cancelled);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.progress_bar()->isVisible());
    QVERIFY(!dialog.message_label()->isVisible());
    QVERIFY(dialog.save_button()->isEnabled());
    QVERIFY(!QFile::exists(output));
    // Once idle, Cancel closes the window.
    QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void Cmake_dialog_tests::refusal_is_shown_and_the_window_stays() {
    // Two files that would lie at the same path in the torrent.
    write_bytes(dir_->path() + "/other/a.txt", 10, 8);
    Cdlg_make_torrent dialog;
    dialog.show();
    dialog.add_paths({data_ + "/a.txt", dir_->path() + "/other/a.txt"});
    QVERIFY(listed(dialog));
    QString output = dir_->path() + "/twice.torrent";
    QVERIFY(make(dialog, output));
    QCOMPARE(dialog.making_result().status, make_torrent_status::duplicate_names);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.message_label()->isVisible());
    QVERIFY(!dialog.message_label()->text().isEmpty());
    QVERIFY(!QFile::exists(output));
    // The path stays empty after a refusal, so it can't be taken for a torrent that exists.
    QVERIFY(dialog.output_path().isEmpty());

    // An output that cannot be written is said too, and the window stays
    // open for another choice.
    Cdlg_make_torrent second;
    second.show();
    second.add_paths({data_ + "/a.txt"});
    QVERIFY(listed(second));
    QVERIFY(make(second, dir_->path() + "/no such folder/a.torrent"));
    QCOMPARE(second.making_result().status, make_torrent_status::output_not_writable);
    QVERIFY(second.isVisible());
    QVERIFY(second.message_label()->isVisible());
    // The same dialog is used again with a path that can be written. A failed try must leave it
    // able to save without a new drop.
    QVERIFY(make(second, dir_->path() + "/a.torrent"));
    QCOMPARE(second.result(), int(QDialog::Accepted));
    QVERIFY(QFile::exists(dir_->path() + "/a.torrent"));
}

void Cmake_dialog_tests::seed_after_making_opens_the_new_torrent() {
    auto engine = std::make_unique<Cfake_engine>();
    // The page takes ownership of the engine in the next line, so this plain pointer is kept for
    // reading the recorded calls. It is valid as long as the page lives.
    Cfake_engine* fake = engine.get();
    Cpage_torrents page(std::move(engine));
    QString asked_name;
    page.ask_destination = [&](const Ctorrent_summary& summary, const QString&) {
        asked_name = QString::fromStdString(summary.name);
        return data_;
    };
    // The pass without seeding comes first: the call list must still be empty after it, and
    // exactly one call is expected after the second pass.
    for (bool seed : {false, true}) {
        Cdlg_make_torrent dialog;
        dialog.add_paths({data_});
        QVERIFY(listed(dialog));
        dialog.tracker_edit()->setText("http://tracker.example/announce");
        dialog.seed_box()->setChecked(seed);
        QString output = dir_->path() + QString("/seed%1.torrent").arg(seed);
        QVERIFY(make(dialog, output));
        seed_made_torrent(page, dialog, dialog.result());
        if (!seed) {
            QVERIFY(fake->calls.empty());
            continue;
        }
        QCOMPARE(fake->calls.size(), size_t(1));
        QCOMPARE(fake->calls[0].operation, std::string("add_torrent"));
        // The engine receives the contents of the torrent file, not its path, and the destination
        // is the folder answered by ask_destination, where the data already lies.
        QCOMPARE(QByteArray::fromStdString(fake->calls[0].argument), file_bytes(output));
        QCOMPARE(QString::fromStdString(fake->calls[0].destination), data_);
        QCOMPARE(asked_name, QString("data"));
    }
    // A window that ended with Cancel opens nothing.
    Cdlg_make_torrent cancelled;
    cancelled.seed_box()->setChecked(true);
    // The box is ticked, but the window's result is Rejected. The result decides, so the call
    // count stays at one.
    seed_made_torrent(page, cancelled, QDialog::Rejected);
    QCOMPARE(fake->calls.size(), size_t(1));
}

void Cmake_dialog_tests::drop_event_adds_paths() {
    Cdlg_make_torrent dialog;
    dialog.show();
    QVERIFY(dialog.acceptDrops());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(data_ + "/a.txt"), QUrl::fromLocalFile(data_ + "/sub")});
    QPoint at = dialog.rect().center();
    // The events are built by hand and sent straight to the dialog, so no real drag is needed.
    // They hold a pointer to the MIME data, which must outlive them. The drag enter has to be
    // accepted first, as it would be in a real drop.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &drop);
    QVERIFY(listed(dialog));
    QCOMPARE(column(dialog.file_list(), 0), QStringList({"a.txt", "c.dat"}));
    // With a file and a folder in one drop, the name comes from the folder although the file is
    // first.
    QCOMPARE(dialog.name_edit()->text(), QString("sub"));
}

// The piece size, private flag, comment, source and web seeds reach the
// torrent as libtorrent reads it, the piece count follows the choice, the data
// checks complete, and the message after making copies the info hash.
void Cmake_dialog_tests::new_fields_reach_the_torrent() {
    QSKIP_WITHOUT_TOOL(have_libtorrent(), "python3-libtorrent is not installed");
    QString flat = dir_->path() + "/save/Flat";
    write_bytes(flat + "/one.bin", 200000, 1);
    write_bytes(flat + "/two.bin", 141000, 2);
    Cdlg_make_torrent dialog;
    QStringList pieces_texts;
    // "Automatic" plus the powers of two from 16 KiB to 16 MiB, 2^14 to 2^24, which is 1 + 11 = 12
    // entries.
    QCOMPARE(dialog.piece_size_box()->count(), 12);
    QCOMPARE(dialog.piece_size_box()->itemText(0), QString("Automatic"));
    QCOMPARE(dialog.piece_size_box()->itemText(1), QString("16 KiB"));
    QCOMPARE(dialog.piece_size_box()->itemText(11), QString("16 MiB"));
    dialog.ask_folder = [&] { return flat; };
    dialog.add_folder_button()->click();
    QVERIFY(listed(dialog));
    QCOMPARE(dialog.name_edit()->text(), QString("Flat"));
    QCOMPARE(
        dialog.summary_label()->text(),
        QString("2 files, 333 KiB (%1 bytes)").arg(QString::fromStdString(number_text(341000))));
    // 341000 / 262144 is about 1.3, rounded up to 2 pieces. With 16384 it is about 20.8, so 21
    // pieces. The last piece may be short, which is why the count is rounded up. The label follows
    // the choice at once, without a new scan.
    QCOMPARE(dialog.pieces_label()->text(), QString("2 pieces of 256 KiB"));
    dialog.piece_size_box()->setCurrentIndex(dialog.piece_size_box()->findData(qint64(16384)));
    QCOMPARE(dialog.pieces_label()->text(), QString("21 pieces of 16 KiB"));
    QCOMPARE(dialog.piece_length(), int64_t(16384));
    dialog.private_box()->setChecked(true);
    dialog.comment_edit()->setText("made by hand");
    dialog.source_edit()->setText("SRC");

    // A web seed that is not HTTP is refused before the output is asked for.
    dialog.web_seeds_edit()->setPlainText("ftp://127.0.0.1/x");
    bool asked = false;
    // Records whether the dialog got as far as asking for an output. The web seeds must be checked
    // before that, so the user is not asked for a path that can't be used.
    dialog.ask_output = [&](const QString&) {
        asked = true;
        return QString();
    };
    dialog.save_command();
    QVERIFY(!asked);
    QVERIFY(!dialog.making());
    QVERIFY(dialog.message_label()->text().contains("ftp://127.0.0.1/x"));

    // The blank line is dropped and the spaces around the second address are trimmed, so two web
    // seeds remain, in the order they were typed.
    dialog.web_seeds_edit()->setPlainText("http://127.0.0.1:1/w/\n  \n https://127.0.0.1:2/x/ \n");
    QString out = dir_->path() + "/fields.torrent";
    QVERIFY(make(dialog, out));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QString hash = QString::fromStdString(hex_encode(dialog.making_result().info_hash));
    // libtorrent adds the torrent's name to the save path, so it gets the folder that holds Flat
    // and not Flat itself. The closing "1 1.0" means that it is seeding with all data checked,
    // which proves the piece hashes against the real files.
    QCOMPARE(libtorrent_view({out, dir_->path() + "/save"}),
             hash +
                 " 16384 21 1 made by hand|SRC|http://127.0.0.1:1/w/,https://127.0.0.1:2/x/ 1 1.0");

    // The parent is not shown. The message can still be visible because it is a window of its own,
    // and being a child lets findChild reach it. show_made_torrent returns while it is open.
    QWidget parent;
    show_made_torrent(&parent, dialog, QDialog::Accepted);
    auto* message = parent.findChild<Cmade_torrent_message*>();
    QVERIFY(message);
    QVERIFY(message->isVisible());
    QCOMPARE(message->hash_edit()->text(), hash);
    // Emptied first, so that a hash left there from before can't satisfy the check.
    QApplication::clipboard()->clear();
    message->copy_button()->click();
    QCOMPARE(QApplication::clipboard()->text(), hash);
    show_made_torrent(&parent, dialog, QDialog::Rejected);
    // Still the one message from the accepted call: a rejected result opens none.
    QCOMPARE(parent.findChildren<Cmade_torrent_message*>().size(), 1);

    // The choices but the comment and the web seeds are kept.
    Cdlg_make_torrent again;
    // No files have been added here, so this is the stored choice itself and not a length worked
    // out from the data.
    QCOMPARE(again.chosen_piece_length(), int64_t(16384));
    QVERIFY(again.private_box()->isChecked());
    QCOMPARE(again.source_edit()->text(), QString("SRC"));
    QVERIFY(again.comment_edit()->text().isEmpty());
}

// "Add File..." adds the chosen files, "Add Folder..." a folder; a folder of
// one file keeps its folder as the torrent's name and the file's path.
void Cmake_dialog_tests::add_buttons_and_a_folder_of_one_file() {
    {
        Cdlg_make_torrent dialog;
        dialog.ask_files = [&] { return QStringList{data_ + "/b.bin"}; };
        dialog.add_files_button()->click();
        QVERIFY(listed(dialog));
        QCOMPARE(dialog.name_edit()->text(), QString("b.bin"));
        // An empty list stands for a closed file chooser and leaves the existing file in place.
        dialog.ask_files = [] { return QStringList(); };
        dialog.add_files_button()->click();
        QCOMPARE(dialog.files().size(), size_t(1));
    }
    write_bytes(dir_->path() + "/Lonely/only.bin", 70000, 3);
    Cdlg_make_torrent dialog;
    dialog.ask_folder = [&] { return dir_->path() + "/Lonely"; };
    dialog.add_folder_button()->click();
    QVERIFY(listed(dialog));
    QCOMPARE(dialog.files().size(), size_t(1));
    QCOMPARE(dialog.name_edit()->text(), QString("Lonely"));
    // 70000 bytes fit into one 256 KiB piece, and the label uses the singular.
    QCOMPARE(dialog.pieces_label()->text(), QString("1 piece of 256 KiB"));
    QVERIFY(make(dialog, dir_->path() + "/lonely.torrent"));
    QVERIFY2(dialog.making_result().ok(), dialog.making_result().message.c_str());
    Cbencode_value m(Cbuffer(file_bytes(dir_->path() + "/lonely.torrent").toStdString()));
    QCOMPARE(m.find("info").find("name").string(), std::string("Lonely"));
    // Adding the folder gives a "files" list even for one entry, while adding the file itself
    // gives a "length", as in single_file_names_the_torrent. The folder level would be lost
    // otherwise.
    QCOMPARE(m.find("info").find("files").list().size(), size_t(1));
    QCOMPARE(m.find("info").find("files").list()[0].find("path").list()[0].string(),
             std::string("only.bin"));
    // Fields left unticked or blank are absent from the torrent, not written as zero or empty. A
    // "private" key inside "info" would also change the info hash.
    QVERIFY(!m.find("info").has("private"));
    QVERIFY(!m.has("url-list"));
}

int main(int argc, char** argv) {
    // Comes before the QApplication because Qt reads environment variables while that object is
    // being built, and a change made later could go unnoticed.
    use_private_environment();
    QApplication app(argc, argv);
    Cmake_dialog_tests tests;
    // qExec returns the number of failed tests, so the program ends with zero when none failed.
    return QTest::qExec(&tests, argc, argv);
}

#include "dlg_make_torrent_test.moc"
