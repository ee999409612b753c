// The files dialog over a fake engine: rows and cell texts, the sort orders
// and the three-click rule, priorities read back at once, and the paths that
// "&Open" and "&Explore" hand to the desktop.
#include <QApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <QTreeView>
#include <QUrl>
#include <QtTest>

#include "foundation/stream.h"
#include "foundation/text.h"
#include "front_end/dlg_files.h"
#include "front_end/options.h"
#include "test_support.h"

namespace {

// The one torrent that the fake engine below knows; a request for another hash gets an empty
// answer.
const std::string hash_a(20, 'a');

// One torrent's record with its file list, as the engine writes it for the
// files flag (no trackers, peers or alerts).
Cbuffer files_record(const std::string& location, const std::vector<Cfile_row>& files) {
    // The size is worked out beforehand and must match the writes below. Each string takes 4 bytes
    // for its length, so the fixed part is 4 + 4 for two lengths, 4, 6 * 8, 7 * 4 and three counts
    // of 4, which is 100; the 20 is the hash.
    size_t size = 100 + 20 + location.size();
    for (const Cfile_row& f : files)
        size += 28 + f.name.size() + f.hash.size();
    Cbuffer bytes;
    Cstream_writer w(bytes.write_start(size));
    w.write_string(hash_a);
    w.write_string(location);
    w.write_int(4, 0);
    // These numbers are not looked at by the tests, but they must be there in the right widths, or
    // the file list would be read from the wrong place.
    for (int i = 0; i < 6; i++)
        w.write_int(8, 0);
    for (int i = 0; i < 7; i++)
        w.write_int(4, 0);
    w.write_int(4, 0); // peers
    w.write_int(4, 0); // alerts
    w.write_int(4, files.size());
    for (const Cfile_row& f : files) {
        // The order of the five fields is the one the reader expects; moving one here would garble
        // the rows without changing the size.
        w.write_int(8, f.left);
        w.write_string(f.name);
        // A negative priority travels as its 32-bit pattern, so -1 is written as 0xffffffff and
        // has to come back as -1.
        w.write_int(4, static_cast<uint32_t>(f.priority));
        w.write_int(8, f.size);
        w.write_string(f.hash);
    }
    return bytes;
}

// The engine keeps one torrent's files; priorities change as it is told.
class Cfiles_engine : public Cfake_engine {
public:
    std::string location = "/T/x";
    std::vector<Cfile_row> files;
    // Set to true, it makes the engine answer as if the torrent had been closed.
    bool gone = false;
    // Path and new priority of each call, in the order they came in.
    std::vector<std::pair<std::string, int>> priority_calls;
    int reads = 0;

    // Counts the request first, so refused ones count too. An empty buffer is the answer for a
    // closed torrent, another hash or a request without the files flag.
    Cbuffer get_status(const std::string& info_hash, int flags) override {
        reads++;
        if (gone || info_hash != hash_a || !(flags & with_files))
            return {};
        return files_record(location, files);
    }
    // Notes the call and then changes the stored file, so the next get_status() carries the new
    // priority. This is what lets the tests see the dialog read it back.
    void set_file_priority(const std::string& info_hash, const std::string& path,
                           int priority) override {
        priority_calls.emplace_back(path, priority);
        for (Cfile_row& f : files)
            if (info_hash == hash_a && f.name == path)
                f.priority = priority;
    }
};

// An empty name stands for the only file of a single-file torrent. The arguments run size, then
// left, while the record holds left before size.
Cfile_row file(const std::string& name, int64_t size, int64_t left, int priority = 0,
               const std::string& hash = {}) {
    Cfile_row f;
    f.name = name;
    f.size = size;
    f.left = left;
    f.priority = priority;
    f.hash = hash;
    return f;
}

// The first column of every item, top to bottom.
QStringList shown_names(const Cdlg_files& dialog) {
    QStringList names;
    QAbstractItemModel* model = dialog.list()->model();
    for (int r = 0; r < model->rowCount(); r++)
        names << model->index(r, 0).data().toString();
    return names;
}

// The row is the one on the screen after sorting, not the file's place in the engine's list.
QString cell(const Cdlg_files& dialog, int row, file_column c) {
    return dialog.list()->model()->index(row, static_cast<int>(c)).data().toString();
}

// Receives what the dialog hands to the desktop for file: URLs.
class Cshell : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened << url.toLocalFile(); }
};

} // namespace

// The engine and the shell are members shared by all tests; init() puts both back to a known state
// before each test and each data row, so a test may change them freely.
class Cfiles_dialog_tests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rows_and_texts();
    void single_file_row_takes_the_storage_name();
    void sort_orders_data();
    void sort_orders();
    void three_click_rule();
    void priority_buttons_read_back_at_once();
    void priority_follows_selection_in_list_order();
    void open_and_explore_paths();
    void open_and_explore_single_file();
    void no_location_explores_nothing();
    void gone_torrent_keeps_the_list();
    void placement_is_kept();

private:
    Cfiles_engine engine_;
    Cshell shell_;
};

void Cfiles_dialog_tests::init() {
    // A fresh engine also resets the location, the closed flag, the recorded calls and the count
    // of reads.
    engine_ = Cfiles_engine();
    // The four files are chosen so that sort columns give different orders, with some equal keys
    // among them. They are not in name order: /docs/a.txt is file 0 here but the last row of a
    // list sorted by name.
    engine_.files = {
        file("/docs/a.txt", 1000, 250, 0),
        file("/b.bin", 0, 0, -1),
        file("/c.iso", 3 << 20, 0, 2, std::string("\x01\xff", 2)),
        file("/d.dat", 4000, 4000, 1, std::string("\x01\x02", 2)),
    };
    shell_.opened.clear();
    // From here on openUrl() with a file: URL ends in shell_ and starts no desktop program.
    QDesktopServices::setUrlHandler("file", &shell_, "open");
    // Removes the dialog's whole group of settings, so a window placement saved by one test does
    // not shape the next.
    open_settings()->remove("Cdlg_files");
}

void Cfiles_dialog_tests::cleanup() {
    // Runs after a failed test as well, so no handler is left pointing at shell_.
    QDesktopServices::unsetUrlHandler("file");
}

void Cfiles_dialog_tests::rows_and_texts() {
    Cdlg_files dialog(nullptr, engine_, hash_a);
    QCOMPARE(dialog.windowTitle(), QString("Files"));
    QAbstractItemModel* model = dialog.list()->model();
    QCOMPARE(model->columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < 6; c++)
        headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"Name", "%", "Left", "Size", "Priority", "Hash"}));
    // The constructor has filled the list with a single request.
    QCOMPARE(engine_.reads, 1);
    // Sorted by name at first.
    QCOMPARE(shown_names(dialog), QStringList({"/b.bin", "/c.iso", "/d.dat", "/docs/a.txt"}));

    // /docs/a.txt: 750 of 1000 bytes.
    QCOMPARE(cell(dialog, 3, file_column::percent), QString("75"));
    QCOMPARE(cell(dialog, 3, file_column::left), QString::fromStdString(size_text(250)));
    QCOMPARE(cell(dialog, 3, file_column::size), QString::fromStdString(size_text(1000)));
    // Priority 0 is the normal case and shows as an empty cell, as does a missing hash.
    QCOMPARE(cell(dialog, 3, file_column::priority), QString());
    QCOMPARE(cell(dialog, 3, file_column::hash), QString());
    // /b.bin: size 0 has no "%", its size still shows; priority -1.
    QCOMPARE(cell(dialog, 0, file_column::percent), QString());
    // Nothing left shows as an empty cell and not as a zero.
    QCOMPARE(cell(dialog, 0, file_column::left), QString());
    QCOMPARE(cell(dialog, 0, file_column::size), QString::fromStdString(size_text(0)));
    QCOMPARE(cell(dialog, 0, file_column::priority), QString("-1"));
    // /c.iso: complete, priority 2, its Merkle root in hexadecimal.
    QCOMPARE(cell(dialog, 1, file_column::percent), QString("100"));
    QCOMPARE(cell(dialog, 1, file_column::left), QString());
    QCOMPARE(cell(dialog, 1, file_column::priority), QString("2"));
    QCOMPARE(cell(dialog, 1, file_column::hash), QString("01ff"));
    // /d.dat has all of its 4000 bytes left. That is a real 0 and is shown, unlike the empty cell
    // of a file of size 0.
    QCOMPARE(cell(dialog, 2, file_column::percent), QString("0"));
    // Numbers align right, texts left.
    auto align = [&](file_column c) {
        // The role holds vertical flags too; the mask leaves only the horizontal part to compare.
        return model->index(0, static_cast<int>(c)).data(Qt::TextAlignmentRole).toInt() &
               Qt::AlignHorizontal_Mask;
    };
    QCOMPARE(align(file_column::name), int(Qt::AlignLeft));
    QCOMPARE(align(file_column::percent), int(Qt::AlignRight));
    QCOMPARE(align(file_column::left), int(Qt::AlignRight));
    QCOMPARE(align(file_column::size), int(Qt::AlignRight));
    QCOMPARE(align(file_column::priority), int(Qt::AlignLeft));
    QCOMPARE(align(file_column::hash), int(Qt::AlignLeft));
    QCOMPARE(dialog.list()->selectionMode(), QAbstractItemView::ExtendedSelection);
}

// The file has no name of its own in the record, so the row shows the last part of the location.
// 4000 of 5000 bytes are there, which gives 80.
void Cfiles_dialog_tests::single_file_row_takes_the_storage_name() {
    engine_.location = "/T/movie.mkv";
    engine_.files = {file("", 5000, 1000)};
    Cdlg_files dialog(nullptr, engine_, hash_a);
    QCOMPARE(shown_names(dialog), QStringList({"movie.mkv"}));
    QCOMPARE(cell(dialog, 0, file_column::percent), QString("80"));
}

void Cfiles_dialog_tests::sort_orders_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("order");
    // Equal keys keep the order they had (by name from the first sort).
    QTest::newRow("name ascending")
        << int(file_column::name) << QStringList{"/b.bin", "/c.iso", "/d.dat", "/docs/a.txt"};
    // The keys are 0, 75 and then a tie: the empty file, whose cell is blank, sorts as complete
    // beside /c.iso, and the tie stays in name order.
    QTest::newRow("% least complete first")
        << int(file_column::percent) << QStringList{"/d.dat", "/docs/a.txt", "/b.bin", "/c.iso"};
    // /b.bin and /c.iso both have nothing left and keep their name order, followed by 250 and
    // 4000.
    QTest::newRow("left ascending")
        << int(file_column::left) << QStringList{"/b.bin", "/c.iso", "/docs/a.txt", "/d.dat"};
    // The sizes are 0, 1000, 4000 and 3 << 20, which is 3145728, so there is no tie.
    QTest::newRow("size ascending")
        << int(file_column::size) << QStringList{"/b.bin", "/docs/a.txt", "/d.dat", "/c.iso"};
    // The first click on this column puts the largest first: 2, 1, 0, -1.
    QTest::newRow("priority highest first")
        << int(file_column::priority) << QStringList{"/c.iso", "/d.dat", "/docs/a.txt", "/b.bin"};
    // Files without a hash come first, in name order. Bytes are compared as unsigned: 01 02
    // precedes 01 ff, while as signed values ff would be -1 and come before 02.
    QTest::newRow("hash bytes ascending")
        << int(file_column::hash) << QStringList{"/b.bin", "/docs/a.txt", "/d.dat", "/c.iso"};
}

void Cfiles_dialog_tests::sort_orders() {
    QFETCH(int, column);
    QFETCH(QStringList, order);
    Cdlg_files dialog(nullptr, engine_, hash_a);
    // The list opens sorted by name, so that row of the table needs no click. Emitting the
    // header's signal stands in for a mouse click.
    if (column != 0)
        dialog.list()->header()->sectionClicked(column);
    QCOMPARE(shown_names(dialog), order);
    // The order holds through the next reading.
    dialog.read_files();
    QCOMPARE(shown_names(dialog), order);
}

// Clicks on one column switch between the two directions: the third restores the first order and
// the fourth reverses it again. There is no unsorted state in between.
void Cfiles_dialog_tests::three_click_rule() {
    Cdlg_files dialog(nullptr, engine_, hash_a);
    QHeaderView* header = dialog.list()->header();
    const QStringList by_size{"/b.bin", "/docs/a.txt", "/d.dat", "/c.iso"};
    QStringList reversed = by_size;
    std::reverse(reversed.begin(), reversed.end());
    header->sectionClicked(int(file_column::size));
    QCOMPARE(shown_names(dialog), by_size);
    header->sectionClicked(int(file_column::size));
    QCOMPARE(shown_names(dialog), reversed);
    header->sectionClicked(int(file_column::size));
    QCOMPARE(shown_names(dialog), by_size);
    header->sectionClicked(int(file_column::size));
    QCOMPARE(shown_names(dialog), reversed);
    // Another column starts unreversed.
    header->sectionClicked(int(file_column::name));
    QCOMPARE(shown_names(dialog), QStringList({"/b.bin", "/c.iso", "/d.dat", "/docs/a.txt"}));
}

void Cfiles_dialog_tests::priority_buttons_read_back_at_once() {
    Cdlg_files dialog(nullptr, engine_, hash_a);
    dialog.show();
    QTreeView* list = dialog.list();
    // /docs/a.txt at priority 0.
    list->setCurrentIndex(list->model()->index(3, 0));
    QCOMPARE(cell(dialog, 3, file_column::priority), QString());
    // The cell is compared right after the click with no wait, so the press itself must set the
    // priority and read the list again.
    QTest::mouseClick(dialog.increase_button(), Qt::LeftButton);
    QCOMPARE(cell(dialog, 3, file_column::priority), QString("1"));
    QTest::mouseClick(dialog.increase_button(), Qt::LeftButton);
    QCOMPARE(cell(dialog, 3, file_column::priority), QString("2"));
    QTest::mouseClick(dialog.decrease_button(), Qt::LeftButton);
    QCOMPARE(cell(dialog, 3, file_column::priority), QString("1"));
    // The engine is given the new priority itself, not a step up or down.
    QCOMPARE(engine_.priority_calls,
             (std::vector<std::pair<std::string, int>>{
                 {"/docs/a.txt", 1}, {"/docs/a.txt", 2}, {"/docs/a.txt", 1}}));
    // Sorted by priority, the raised file moves up after its press.
    list->header()->sectionClicked(int(file_column::priority));
    QCOMPARE(shown_names(dialog).first(), QString("/c.iso"));
    // Sorting has moved the rows, so the row of /b.bin is looked up again.
    int row = shown_names(dialog).indexOf("/b.bin");
    list->selectionModel()->clearSelection();
    list->selectionModel()->setCurrentIndex(list->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect |
                                                QItemSelectionModel::Rows);
    // Four presses take /b.bin from -1 through 0, 1 and 2 to 3, past the 2 of /c.iso. The row
    // moves on the way, so the selection has to stay with the file and not with the row number;
    // otherwise later presses would raise another file.
    for (int i = 0; i < 4; i++)
        QTest::mouseClick(dialog.increase_button(), Qt::LeftButton);
    QCOMPARE(shown_names(dialog).first(), QString("/b.bin"));
    QCOMPARE(cell(dialog, 0, file_column::priority), QString("3"));
}

void Cfiles_dialog_tests::priority_follows_selection_in_list_order() {
    Cdlg_files dialog(nullptr, engine_, hash_a);
    dialog.show();
    QTreeView* list = dialog.list();
    list->header()->sectionClicked(int(file_column::size)); // b, a.txt, d, c
    QItemSelectionModel* selection = list->selectionModel();
    // Selected out of order on purpose: the calls must come by row, 1, 2, 3, and not in the order
    // of selection.
    for (int row : {3, 1, 2})
        selection->select(list->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(dialog.decrease_button(), Qt::LeftButton);
    // Each file is lowered from its own priority: 0 to -1, 1 to 0 and 2 to 1.
    QCOMPARE(engine_.priority_calls, (std::vector<std::pair<std::string, int>>{
                                         {"/docs/a.txt", -1}, {"/d.dat", 0}, {"/c.iso", 1}}));
    // find() takes the file's place in the engine's list, so 3 is /d.dat here, although row 3 on
    // the screen is /c.iso.
    QCOMPARE(dialog.rows().find(3)->priority, 0);
}

void Cfiles_dialog_tests::open_and_explore_paths() {
    Cdlg_files dialog(nullptr, engine_, hash_a);
    dialog.show();
    QTreeView* list = dialog.list();
    // Nothing focused: "&Open" does nothing, "&Explore" opens the folder
    // that holds the torrent's data.
    QTest::mouseClick(dialog.open_button(), Qt::LeftButton);
    QCOMPARE(shell_.opened, QStringList());
    QTest::mouseClick(dialog.explore_button(), Qt::LeftButton);
    // With no file to go by, the folder is the parent of the location: /T for /T/x.
    QCOMPARE(shell_.opened, QStringList({"/T"}));
    shell_.opened.clear();

    list->setCurrentIndex(list->model()->index(3, 0)); // /docs/a.txt
    QTest::mouseClick(dialog.open_button(), Qt::LeftButton);
    QTest::mouseClick(dialog.explore_button(), Qt::LeftButton);
    // "&Open" joins the location and the file's path; "&Explore" takes the same path without its
    // last part.
    QCOMPARE(shell_.opened, QStringList({"/T/x/docs/a.txt", "/T/x/docs"}));
    shell_.opened.clear();

    // A double click opens the item; Enter presses the default "&Open".
    QRect rect = list->visualRect(list->model()->index(0, 0));
    // The rectangle is in the viewport's coordinates, so the events go there and not to the view.
    // The single click must open nothing, as only one path is expected after the double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(shell_.opened, QStringList({"/T/x/b.bin"}));
    // Being the default button is what makes Enter press it; the key itself is not sent here.
    QVERIFY(dialog.open_button()->isDefault());
}

// With an empty file name the location is the file itself, so it is opened as it stands and its
// parent folder is explored.
void Cfiles_dialog_tests::open_and_explore_single_file() {
    engine_.location = "/T/movie.mkv";
    engine_.files = {file("", 5000, 0)};
    Cdlg_files dialog(nullptr, engine_, hash_a);
    dialog.show();
    dialog.list()->setCurrentIndex(dialog.list()->model()->index(0, 0));
    dialog.open_focused();
    dialog.explore_focused();
    QCOMPARE(shell_.opened, QStringList({"/T/movie.mkv", "/T"}));
}

void Cfiles_dialog_tests::no_location_explores_nothing() {
    // The two parts are taken as one path and cut at the last slash. Without a slash there is no
    // folder and the result is empty; if the only slash is the first character, it is kept, so
    // "/top" gives "/".
    QCOMPARE(file_explore_path("", ""), std::string());
    QCOMPARE(file_explore_path("name", ""), std::string());
    QCOMPARE(file_explore_path("/top", ""), std::string("/"));
    QCOMPARE(file_explore_path("", "/a"), std::string("/"));
    engine_.location = "";
    engine_.files = {file("", 10, 10)};
    Cdlg_files dialog(nullptr, engine_, hash_a);
    dialog.show();
    // Here both the location and the name are empty, so the path is empty and nothing may be
    // handed to the desktop.
    dialog.explore_focused();
    QCOMPARE(shell_.opened, QStringList());
}

void Cfiles_dialog_tests::gone_torrent_keeps_the_list() {
    Cdlg_files dialog(nullptr, engine_, hash_a);
    // File 0 is /docs/a.txt, shown in row 3. With nothing left of its 1000 bytes it goes from 75
    // to 100.
    engine_.files[0].left = 0;
    dialog.read_files();
    QCOMPARE(cell(dialog, 3, file_column::percent), QString("100"));
    // Closed meanwhile: the last list stays.
    engine_.gone = true;
    // The engine's answer is empty now; it must be ignored and not taken for a torrent without
    // files.
    dialog.read_files();
    QCOMPARE(dialog.list()->model()->rowCount(), 4);
    QCOMPARE(cell(dialog, 3, file_column::percent), QString("100"));
    // Rows are updated in place and never removed.
    engine_.gone = false;
    // The engine now reports two files and the list still shows four. The first is updated, 500 of
    // 1000 bytes giving 50, and the missing ones keep their rows.
    engine_.files.resize(2);
    engine_.files[0].left = 500;
    dialog.read_files();
    QCOMPARE(dialog.list()->model()->rowCount(), 4);
    QCOMPARE(cell(dialog, 3, file_column::percent), QString("50"));
    // A record that ends early changes nothing either.
    Cfile_rows rows;
    Cbuffer whole = files_record("/T/x", engine_.files);
    QVERIFY(rows.read(whole));
    // One byte short. The last field is the empty hash of /b.bin, so the cut falls within that
    // hash's 4-byte length.
    Cbuffer cut(whole.data(), whole.size() - 1);
    engine_.files[0].left = 0;
    QVERIFY(!rows.read(cut));
    QCOMPARE(rows.find(0)->left, 500);
}

void Cfiles_dialog_tests::placement_is_kept() {
    {
        // The block destroys this dialog before the second one is made, so the size can pass
        // between them only through the settings.
        Cdlg_files dialog(nullptr, engine_, hash_a);
        dialog.resize(777, 333);
        dialog.show();
        // Closing the dialog by reject() has to be enough to save the placement; it is not
        // accepted first.
        dialog.reject();
    }
    QVERIFY(!open_settings()->value("Cdlg_files/WindowPlacement").toByteArray().isEmpty());
    Cdlg_files again(nullptr, engine_, hash_a);
    // The size is back as soon as the dialog is built, before it is shown.
    QCOMPARE(again.size(), QSize(777, 333));
}

int main(int argc, char** argv) {
    // Must come first, so that the settings the tests remove and write are those of the private
    // environment.
    use_private_environment();
    QApplication app(argc, argv);
    Cfiles_dialog_tests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "dlg_files_test.moc"
