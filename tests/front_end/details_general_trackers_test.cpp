// The General and Trackers tabs of the details pane over the fake engine: the
// piece map's colours, the General fields of a details record, the tracker
// rows with their commands, and the tracker accounts dialog reached from the
// Options.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <memory>

#include "front_end/details_general.h"
#include "front_end/details_pane.h"
#include "front_end/details_trackers.h"
#include "front_end/dlg_options.h"
#include "front_end/dlg_trackers.h"
#include "front_end/main_window.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/piece_map.h"
#include "front_end/torrent_rows.h"
#include "front_end/tracker_model.h"
#include "test_support.h"

namespace {

// Short names for the byte values a details record uses for its pieces. They are not the kinds of
// Cpiece_map, which says what is painted.
constexpr char have = Ctorrent_details::piece_have;
constexpr char busy = Ctorrent_details::piece_downloading;
constexpr char none = Ctorrent_details::piece_missing;

// Runs of `count` pieces of one value, in order.
std::string pieces_of(const std::vector<std::pair<int, char>>& runs) {
    std::string s;
    for (auto [count, value] : runs)
        s.append(size_t(count), value);
    return s;
}

// What a pixel column should show: a kind, or (kind -1) the share of the way
// from the missing colour to the have colour.
struct Ccolumn {
    // Counted from the left edge of the bar, not of the widget.
    int column;
    int kind;
    // Used only when kind is -1: 0 is the missing colour, 1 the have colour.
    double share = 0;
};

// Takes the colours from the map itself, so a change of palette does not break the tests. Each
// channel is mixed and rounded to the nearest value: from 200 to 100 with a share of 0.01 gives
// int(199.5), which is 199.
QColor expected_colour(const Cpiece_map& map, const Ccolumn& c) {
    if (c.kind >= 0)
        return map.colour(Cpiece_map::t_kind(c.kind));
    QColor from = map.colour(Cpiece_map::missing);
    QColor to = map.colour(Cpiece_map::have);
    auto mix = [&](int a, int b) { return int(a + (b - a) * c.share + 0.5); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()));
}

// Paints into an image without showing the widget. The black fill gives each pixel a defined value
// first, so a column the map leaves out cannot pass by chance on leftover memory.
QImage rendered(Cpiece_map& map) {
    QImage image(map.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    map.render(&image);
    return image;
}

// One step of difference in a channel is allowed, because the map may round a mixed colour
// differently from expected_colour().
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
           std::abs(a.blue() - b.blue()) <= 1;
}

// A torrent of the snapshot, selected in its rows.
struct Cselected {
    Cfake_engine engine;
    Ctorrent_rows rows;
    // The same hash as in sample_details(), so the row and the record belong together.
    std::string hash = std::string(20, 'a');

    explicit Cselected(const Ctorrent_details& details) {
        Ctest_torrent t;
        t.info_hash = hash;
        // The order matters: the rows can only read a torrent the engine already lists, and only a
        // row that was read can be selected.
        engine.torrents = {t};
        rows.read(engine.get_status(0));
        rows.select(rows.rows().begin()->first);
        // The record stays in the fake engine, so a test can change it there and see the change at
        // the next update_tab().
        engine.details[hash] = details;
    }
};

// Counts the questions for details, to see that hidden tabs do not ask.
class Ccounting_engine : public Cfake_engine {
public:
    int asked = 0;
    bool torrent_details(const std::string& info_hash, Ctorrent_details& out) override {
        asked++;
        // The answer is still the fake's own, so the tabs fill as usual while they are counted.
        return Cfake_engine::torrent_details(info_hash, out);
    }
};

// The numbers fit together: 100000 bytes in pieces of 16384 make 7 pieces, the last one short, and
// the runs 3 + 1 + 3 give the same 7. Uploads of 3000 over downloads of 2000 give the ratio 1.50.
// The completed time is left unset.
Ctorrent_details sample_details() {
    Ctorrent_details d;
    d.info_hash = std::string(20, 'a');
    d.name = "Sample name";
    d.save_path = "/data/Incompletes/Sample name";
    d.size = 100000;
    d.selected_size = 16384;
    d.piece_size = 16384;
    d.pieces = pieces_of({{3, have}, {1, busy}, {3, none}});
    d.total_uploaded = 3000;
    d.total_downloaded = 2000;
    d.comment = "made for the tests";
    d.created_by = "mktorrent 1.1";
    d.private_torrent = true;
    d.magnet_link = "magnet:?xt=urn:btih:" + std::string(40, '6') + "&dn=Sample";
    return d;
}

// One tracker for each state the list has to show. The third gets only a URL and a tier, so its
// other fields keep their defaults; the fourth has counts that are really 0. The two must look
// different in the rows. Tiers count from 0 here and from 1 on screen.
std::vector<Ctracker_details> sample_trackers() {
    std::vector<Ctracker_details> t(4);
    t[0].url = "http://a.example/announce";
    t[0].tier = 0;
    t[0].status = Ctracker_details::working;
    t[0].seeders = 5;
    t[0].leechers = 3;
    t[0].downloaded = 12;
    t[0].peers_received = 8;
    t[0].next_announce = 270;
    t[1].url = "udp://b.example:80";
    t[1].tier = 0;
    t[1].status = Ctracker_details::failed;
    t[1].error = "connection refused";
    t[1].next_announce = 1800;
    t[2].url = "http://c.example/announce";
    t[2].tier = 1;
    t[3].url = "udp://d.example:1";
    t[3].tier = 2;
    t[3].status = Ctracker_details::updating;
    t[3].seeders = 0;
    t[3].leechers = 0;
    t[3].downloaded = 0;
    t[3].next_announce = 45;
    return t;
}

// Calls `act` with the modal dialog once it shows; closes whatever else is
// modal when it does not come.
template <class T> void when_modal(std::function<void(T&)> act, int tries = 500) {
    // Has to be called before the dialog opens, because the code that opens it does not return
    // until it closes; the timer then fires inside the dialog's own event loop. Each try waits 20
    // ms, so 500 retries give up after about ten seconds.
    QTimer::singleShot(20, [act = std::move(act), tries] {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (window && window->isVisible()) {
            act(*window);
            return;
        }
        // Out of tries: closing the unexpected dialog lets the caller's blocked call return, so
        // the test fails on its checks instead of hanging.
        if (tries > 0)
            when_modal<T>(act, tries - 1);
        else if (QWidget* other = QApplication::activeModalWidget())
            other->close();
    });
}

// Saves a picture of a widget when pictures are asked for.
void picture(QWidget& widget, const char* name) {
    // Unset or empty means no pictures, so an ordinary run writes no files.
    QString folder = qEnvironmentVariable("HARVANE_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QCoreApplication::processEvents(); // the layouts the last change asked for
    widget.grab().save(folder + QLatin1Char('/') + QLatin1String(name));
}

// A separator shows as "|", so a comparison of whole lists also notices one that was added or
// moved.
QStringList action_texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions)
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return texts;
}

} // namespace

// Lets a data table carry the columns as a value of its own type. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<Ccolumn>)

class Cdetails_general_trackers_tests : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots as tests, in this order. A slot whose name ends in _data is
    // not a test itself: it fills the table for the slot of the same name, which then runs once
    // for each row and reads it with QFETCH.
    void piece_map_colours_data();
    void piece_map_colours();
    void piece_map_works_out_its_columns_only_on_a_change();
    void general_fields_of_a_record();
    void general_fields_blank_without_a_torrent();
    void ratio_texts_data();
    void ratio_texts();
    void hidden_tabs_do_not_ask_the_engine();
    void tracker_rows_of_a_record();
    void tracker_commands_reach_the_engine_and_the_clipboard();
    void the_pane_fills_the_shown_tab_in_the_window();
    void tracker_accounts_open_from_the_options();
};

void Cdetails_general_trackers_tests::piece_map_colours_data() {
    QTest::addColumn<std::string>("pieces");
    QTest::addColumn<int>("bar_width");
    QTest::addColumn<std::vector<Ccolumn>>("columns");
    // The kinds expected on screen, as the ints Ccolumn holds; the chars have, busy and none above
    // only describe the input.
    const int h = Cpiece_map::have;
    const int d = Cpiece_map::downloading;
    const int m = Cpiece_map::missing;
    // Ten pieces over 100 columns: ten columns a piece.
    QTest::newRow("runs of a small torrent")
        << pieces_of({{3, have}, {2, busy}, {5, none}}) << 100
        << std::vector<Ccolumn>{{0, h}, {15, h}, {29, h}, {30, d}, {49, d}, {50, m}, {99, m}};
    // Five pieces over ten columns give two columns each, so the last piece fills columns 8 and 9.
    QTest::newRow("a piece that is last") << pieces_of({{4, none}, {1, have}}) << 10
                                          << std::vector<Ccolumn>{{0, m}, {7, m}, {8, h}, {9, h}};
    // Two pieces a column: half had is half way; one being downloaded wins.
    QTest::newRow("more pieces than columns")
        << pieces_of({{1, have}, {1, none}, {1, have}, {1, busy}, {2, have}, {2, none}}) << 4
        << std::vector<Ccolumn>{{0, -1, 0.5}, {1, d}, {2, h}, {3, m}};
    // With no pieces known the whole bar shows as missing rather than staying unpainted.
    QTest::newRow("no info dictionary yet")
        << std::string() << 50 << std::vector<Ccolumn>{{0, m}, {25, m}, {49, m}};
    // 100 pieces a column.
    std::string large = pieces_of({{50000, have}, {50, none}, {1, busy}, {49948, none}, {1, have}});
    // Guards the sums of the runs, since the columns below depend on them. Column 500 covers
    // pieces 50000 to 50099 and holds the one being downloaded, 50050, which wins over 99 missing
    // ones. Column 999 has one piece of its hundred, hence the share 0.01.
    QCOMPARE(large.size(), size_t(100000));
    QTest::newRow("100 000 pieces")
        << large << 1000 << std::vector<Ccolumn>{{0, h},   {250, h}, {499, h},       {500, d},
                                                 {501, m}, {998, m}, {999, -1, 0.01}};
}

void Cdetails_general_trackers_tests::piece_map_colours() {
    QFETCH(std::string, pieces);
    QFETCH(int, bar_width);
    QFETCH(std::vector<Ccolumn>, columns);
    Cpiece_map map;
    // The bar is two pixels narrower than the widget. The check after this stops the test if that
    // changes, as the column numbers would then mean other pieces.
    map.resize(bar_width + 2, 14);
    QCOMPARE(map.bar_rect().width(), bar_width);
    // The three kinds are told apart.
    QVERIFY(!near(map.colour(Cpiece_map::have), map.colour(Cpiece_map::missing)));
    QVERIFY(!near(map.colour(Cpiece_map::have), map.colour(Cpiece_map::downloading)));
    QVERIFY(!near(map.colour(Cpiece_map::missing), map.colour(Cpiece_map::downloading)));
    map.set_pieces(pieces);
    QImage image = rendered(map);
    QRect bar = map.bar_rect();
    for (const Ccolumn& c : columns) {
        QColor expected = expected_colour(map, c);
        // Top, middle and bottom of the bar, so a column painted over only part of its height
        // fails.
        for (int y : {bar.top(), bar.center().y(), bar.bottom()}) {
            QColor seen = image.pixelColor(bar.left() + c.column, y);
            QVERIFY2(near(seen, expected), qPrintable(QStringLiteral("column %1: %2, not %3")
                                                          .arg(c.column)
                                                          .arg(seen.name(), expected.name())));
        }
    }
}

void Cdetails_general_trackers_tests::piece_map_works_out_its_columns_only_on_a_change() {
    Cpiece_map map;
    map.resize(202, 14);
    std::string pieces = pieces_of({{60000, have}, {40000, none}});
    map.set_pieces(pieces);
    rendered(map);
    // column_builds() counts how often the columns were worked out from the pieces, which is the
    // costly part with 100000 of them. Painting again must not add to it.
    QCOMPARE(map.column_builds(), 1);
    rendered(map);
    map.set_pieces(pieces); // the same bytes, as every second
    rendered(map);
    QCOMPARE(map.column_builds(), 1);
    // One byte changes while the length stays the same, so comparing lengths alone would miss it.
    pieces[70000] = have;
    map.set_pieces(pieces);
    rendered(map);
    QCOMPARE(map.column_builds(), 2);
    // A new width changes which pieces share a column: 200 columns of 500 pieces become 300 of
    // about 333. The columns have to be built again although the pieces are the same.
    map.resize(302, 20);
    QImage image = rendered(map);
    QCOMPARE(map.column_builds(), 3);
    // The last of the 300 columns. An array still sized for 200 would not reach it.
    QCOMPARE(image.pixelColor(map.bar_rect().left() + 299, 10), map.colour(Cpiece_map::missing));
    map.resize(302, 30); // taller only
    rendered(map);
    QCOMPARE(map.column_builds(), 3);
}

void Cdetails_general_trackers_tests::general_fields_of_a_record() {
    Ctorrent_details d = sample_details();
    QDateTime added(QDate(2026, 3, 14), QTime(9, 26, 53));
    d.added_time = added.toSecsSinceEpoch();
    Cselected s(d);
    Cdetails_general tab;
    tab.update_tab(s.engine, s.rows, true);
    using G = Cdetails_general;
    QCOMPARE(tab.field(G::name), QString("Sample name"));
    // The tab shows the hash in hex: the letter a is byte 0x61, so twenty of them read as "61"
    // twenty times.
    QCOMPARE(tab.field(G::info_hash), QString(20, 'a').replace("a", "61"));
    QCOMPARE(tab.field(G::save_path), QString("/data/Incompletes/Sample name"));
    // 100000 / 1024 is 97.66, which is rounded to the nearest KiB.
    QCOMPARE(tab.field(G::size), QString("98 KiB"));
    QCOMPARE(tab.field(G::selected_size), QString("16 KiB"));
    QCOMPARE(tab.field(G::pieces), QString("7 × 16 KiB"));
    // The local time of the moment, in the user's format.
    QCOMPARE(tab.field(G::added), QLocale().toString(added, QLocale::ShortFormat));
    QVERIFY(tab.field(G::added).contains("26"));
    // The sample has no completed time, and a dash stands for it instead of a date in 1970.
    QCOMPARE(tab.field(G::completed), QString("—"));
    QCOMPARE(tab.field(G::ratio), QString("1.50"));
    QCOMPARE(tab.field(G::comment), QString("made for the tests"));
    QCOMPARE(tab.field(G::created_by), QString("mktorrent 1.1"));
    QCOMPARE(tab.field(G::private_flag), QString("Yes"));
    QCOMPARE(tab.field(G::magnet), QString::fromStdString(d.magnet_link));
    QCOMPARE(tab.piece_map()->pieces(), d.pieces);
    // Hash and path can be selected and copied.
    auto* hash = tab.findChild<QLabel*>(QStringLiteral("general_field_%1").arg(int(G::info_hash)));
    QVERIFY(hash && (hash->textInteractionFlags() & Qt::TextSelectableByMouse));

    // Emptied first, so a text left from before cannot make the check below pass.
    QApplication::clipboard()->clear();
    QVERIFY(tab.copy_magnet_button()->isEnabled());
    QTest::mouseClick(tab.copy_magnet_button(), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(d.magnet_link));

    // A public torrent, completed, with the record changed under the tab.
    Ctorrent_details& again = s.engine.details[s.hash];
    again.private_torrent = false;
    QDateTime completed(QDate(2026, 4, 1), QTime(18, 5, 0));
    again.completed_time = completed.toSecsSinceEpoch();
    again.pieces = std::string(7, have);
    tab.update_tab(s.engine, s.rows, true);
    QCOMPARE(tab.field(G::private_flag), QString("No"));
    QCOMPARE(tab.field(G::completed), QLocale().toString(completed, QLocale::ShortFormat));
    QCOMPARE(tab.piece_map()->pieces(), std::string(7, have));

    // A magnet link before its info dictionary: no sizes or pieces yet.
    again.size = again.selected_size = again.piece_size = 0;
    again.pieces.clear();
    again.added_time = 0;
    tab.update_tab(s.engine, s.rows, true);
    QCOMPARE(tab.field(G::size), QString("—"));
    QCOMPARE(tab.field(G::pieces), QString("—"));
    QCOMPARE(tab.field(G::added), QString("—"));
}

void Cdetails_general_trackers_tests::general_fields_blank_without_a_torrent() {
    Cselected s(sample_details());
    Cdetails_general tab;
    tab.update_tab(s.engine, s.rows, true);
    // Shows that the tab was filled before, so the blank fields below come from losing the
    // torrent.
    QVERIFY(!tab.field(Cdetails_general::name).isEmpty());
    // Fresh rows hold no torrent and so no selection.
    s.rows = Ctorrent_rows();
    tab.update_tab(s.engine, s.rows, true);
    // Runs up to field_count, so a field added to the enum later is checked too.
    for (int f = 0; f < Cdetails_general::field_count; f++)
        QVERIFY2(tab.field(Cdetails_general::t_field(f)).isEmpty(), qPrintable(QString::number(f)));
    QVERIFY(tab.piece_map()->pieces().empty());
    QVERIFY(!tab.copy_magnet_button()->isEnabled());
}

void Cdetails_general_trackers_tests::ratio_texts_data() {
    QTest::addColumn<qint64>("uploaded");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<QString>("text");
    QTest::newRow("half again") << qint64(3000) << qint64(2000) << "1.50";
    QTest::newRow("rounded down") << qint64(1) << qint64(3) << "0.33";
    QTest::newRow("rounded up") << qint64(2) << qint64(3) << "0.67";
    QTest::newRow("nothing either way") << qint64(0) << qint64(0) << "0.00";
    // Uploads over no downloads are infinite, while 0 over 0 in the row above counts as 0.00. Both
    // have to be caught before dividing.
    QTest::newRow("uploads with nothing downloaded") << qint64(5) << qint64(0) << "∞";
    // 30 GiB over 10 GiB. Both counts are beyond 32 bits, so one squeezed into an int would give
    // another ratio.
    QTest::newRow("past 32 bits") << qint64(30) * 1073741824 << qint64(10) * 1073741824 << "3.00";
}

void Cdetails_general_trackers_tests::ratio_texts() {
    QFETCH(qint64, uploaded);
    QFETCH(qint64, downloaded);
    QFETCH(QString, text);
    QCOMPARE(ratio_text(uploaded, downloaded), text);
}

void Cdetails_general_trackers_tests::hidden_tabs_do_not_ask_the_engine() {
    Ccounting_engine engine;
    Ctest_torrent t;
    engine.torrents = {t};
    engine.details[t.info_hash] = sample_details();
    Ctorrent_rows rows;
    rows.read(engine.get_status(0));
    rows.select(rows.rows().begin()->first);
    Cdetails_general general;
    Cdetails_trackers trackers;
    // The last argument tells the tab whether it is on view. With false it must leave the engine
    // alone, since a question for details on every refresh costs time for something nobody sees.
    general.update_tab(engine, rows, false);
    trackers.update_tab(engine, rows, false);
    QCOMPARE(engine.asked, 0);
    QVERIFY(general.field(Cdetails_general::name).isEmpty());
    QCOMPARE(trackers.model()->rowCount(), 0);
    general.update_tab(engine, rows, true);
    trackers.update_tab(engine, rows, true);
    // One question from each tab that is now on view.
    QCOMPARE(engine.asked, 2);
}

void Cdetails_general_trackers_tests::tracker_rows_of_a_record() {
    Ctorrent_details d = sample_details();
    d.trackers = sample_trackers();
    Cselected s(d);
    Cdetails_trackers tab;
    tab.update_tab(s.engine, s.rows, true);
    // This pointer is used to the end of the test, so every update has to change the same model
    // and not put a new one in the view.
    QAbstractItemModel* model = tab.view()->model();
    QCOMPARE(model->columnCount(), int(Ctracker_model::column_count));
    QStringList headers;
    for (int c = 0; c < model->columnCount(); c++)
        headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"Tier", "URL", "Status", "Seeds", "Leechers", "Downloaded",
                                   "Peers", "Next announce"}));
    // Times are cut to whole units: 270 s is four and a half minutes and reads "4 min", while 45 s
    // stays in seconds. A failed tracker shows its error as the status. Peers received reads 0
    // where the three counts are blank.
    const QList<QStringList> expected = {
        {"1", "http://a.example/announce", "Working", "5", "3", "12", "8", "4 min"},
        {"1", "udp://b.example:80", "connection refused", "", "", "", "0", "30 min"},
        {"2", "http://c.example/announce", "Not contacted", "", "", "", "0", ""},
        {"3", "udp://d.example:1", "Updating", "0", "0", "0", "0", "45 s"},
    };
    QCOMPARE(model->rowCount(), int(expected.size()));
    for (int r = 0; r < model->rowCount(); r++) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); c++)
            cells << model->index(r, c).data().toString();
        QCOMPARE(cells, expected[r]);
    }
    // The empty cells hold nothing at all (not a zero that sorts as one).
    QVERIFY(!model->index(2, Ctracker_model::seeders_column).data().isValid());
    QVERIFY(!model->index(2, Ctracker_model::next_announce_column).data().isValid());
    // The tool tip repeats the error, which a narrow column may cut off.
    QCOMPARE(model->index(1, Ctracker_model::status_column).data(Qt::ToolTipRole).toString(),
             QString("connection refused"));

    // A failure without a text still says it failed.
    Ctracker_details quiet;
    quiet.status = Ctracker_details::failed;
    QCOMPARE(Ctracker_model::status_text(quiet), QString("Failed"));

    // The next refresh changes the rows in place: the selected one stays.
    tab.view()->setCurrentIndex(model->index(1, 0));
    s.engine.details[s.hash].trackers[1].status = Ctracker_details::working;
    // One second less than 30 minutes reads "29 min", as the minutes are rounded down.
    s.engine.details[s.hash].trackers[1].next_announce = 1799;
    tab.update_tab(s.engine, s.rows, true);
    // A model that was reset would have dropped the current index, and with it the tracker the
    // user had chosen.
    QCOMPARE(tab.view()->currentIndex().row(), 1);
    QCOMPARE(model->index(1, Ctracker_model::status_column).data().toString(), QString("Working"));
    QCOMPARE(model->index(1, Ctracker_model::next_announce_column).data().toString(),
             QString("29 min"));

    // No torrent, no rows.
    s.rows = Ctorrent_rows();
    tab.update_tab(s.engine, s.rows, true);
    QCOMPARE(model->rowCount(), 0);
}

void Cdetails_general_trackers_tests::tracker_commands_reach_the_engine_and_the_clipboard() {
    Ctorrent_details d = sample_details();
    d.trackers = sample_trackers();
    Cselected s(d);
    Cdetails_trackers tab;
    // Before the first update the tab knows of no torrent, so there is nothing to announce.
    QVERIFY(!tab.announce_button()->isEnabled());
    tab.update_tab(s.engine, s.rows, true);
    QVERIFY(tab.announce_button()->isEnabled());
    QVERIFY(!tab.copy_button()->isEnabled()); // no tracker row chosen yet

    // Counts the announces the engine received. One for another torrent turns the result into -1,
    // so the same comparison catches a wrong hash as well as a wrong number.
    auto announces = [&] {
        int n = 0;
        for (const auto& call : s.engine.calls)
            if (call.operation == "announce") {
                n++;
                if (call.argument != s.hash)
                    return -1;
            }
        return n;
    };
    QTest::mouseClick(tab.announce_button(), Qt::LeftButton);
    QCOMPARE(announces(), 1);
    // The actions are kept and triggered again further down, after the current row has changed, so
    // they have to act on the row chosen at that moment and not on the one from when the menu was
    // made.
    QList<QAction*> menu = tab.context_menu()->actions();
    QCOMPARE(action_texts(menu), QStringList({"Announce now", "Copy URL"}));
    menu[0]->trigger();
    QCOMPARE(announces(), 2);

    QApplication::clipboard()->clear();
    tab.view()->setCurrentIndex(tab.view()->model()->index(1, 0));
    QVERIFY(tab.copy_button()->isEnabled());
    QTest::mouseClick(tab.copy_button(), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QString("udp://b.example:80"));
    // Another column than URL, on purpose: the command copies the URL of the row, whichever cell
    // is current.
    tab.view()->setCurrentIndex(tab.view()->model()->index(3, 2));
    menu[1]->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("udp://d.example:1"));

    // Without a torrent there is nothing to announce.
    s.rows = Ctorrent_rows();
    tab.update_tab(s.engine, s.rows, true);
    QVERIFY(!tab.announce_button()->isEnabled());
    // Called directly, past the disabled button: the method has to check for a torrent itself. The
    // count below stays at 2.
    tab.announce_now();
    QCOMPARE(announces(), 2);
}

void Cdetails_general_trackers_tests::the_pane_fills_the_shown_tab_in_the_window() {
    auto engine = std::make_unique<Cfake_engine>();
    // The window takes over the engine in the move further down, so this plain pointer is taken
    // first; it can be used only while the window lives.
    Cfake_engine* fake = engine.get();
    Ctest_torrent t;
    fake->torrents = {t};
    Ctorrent_details d = sample_details();
    d.trackers = sample_trackers();
    // A download half way, for the picture.
    d.piece_size = 262144;
    d.pieces = pieces_of({{400, have}, {6, busy}, {200, none}, {150, have}, {244, none}});
    // The size follows from the pieces, 1000 of 262144 bytes, so the fields and the map in the
    // picture agree.
    d.size = d.selected_size = int64_t(d.pieces.size()) * d.piece_size;
    d.added_time = QDateTime(QDate(2026, 12, 20), QTime(21, 14)).toSecsSinceEpoch();
    fake->details[t.info_hash] = d;
    CZEVClientDlg window(std::move(engine));
    window.show();
    Cpage_torrents* page = window.page_torrents();
    // The rows have to be read before select_torrent() can find the torrent in them.
    page->refresh_visible();
    QVERIFY(page->select_torrent(t.info_hash));
    Cdetails_pane* pane = page->details();
    pane->show_tab(Cdetails_pane::general);
    // The static casts are not checked at run time, so each index has to name the tab of that very
    // class.
    auto* general = static_cast<Cdetails_general*>(pane->tab(Cdetails_pane::general));
    auto* trackers = static_cast<Cdetails_trackers*>(pane->tab(Cdetails_pane::trackers));
    // Waits for the text instead of comparing at once, so the test holds whether the tab fills on
    // being shown or at a later refresh.
    QVERIFY(wait_for([&] { return general->field(Cdetails_general::name) == "Sample name"; }));
    picture(*pane, "details_general.png");
    QCOMPARE(trackers->model()->rowCount(), 0); // not on view: not asked
    pane->show_tab(Cdetails_pane::trackers);
    QVERIFY(wait_for([&] { return trackers->model()->rowCount() == 4; }));
    picture(*pane, "details_trackers.png");
    window.close();
}

void Cdetails_general_trackers_tests::tracker_accounts_open_from_the_options() {
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    // Not among a torrent's commands any more, and labelled as accounts where it stays.
    for (QAction* a : window.toolbar()->actions())
        QVERIFY2(a != window.page_torrents()->actions().trackers, qPrintable(a->text()));
    // Stays null when no menu has this title. The QVERIFY after the loop then ends the test before
    // the pointer is used.
    QMenu* edit = nullptr;
    QStringList file_texts;
    for (QAction* a : window.menuBar()->actions()) {
        if (a->text() == "&Edit")
            edit = a->menu();
        if (a->text() == "&File")
            file_texts = action_texts(a->menu()->actions());
    }
    QVERIFY(edit);
    QVERIFY(action_texts(edit->actions()).contains("Tracker accounts..."));
    QVERIFY(!file_texts.join(' ').contains("Tracker"));

    window.show();
    Cdlg_options* options = window.page_options();
    QCOMPARE(options->tracker_accounts_button->text(), QString("Tracker accounts..."));
    options->show_page(Cdlg_options::connection_page);
    // Being an ancestor shows that the button sits on the page now shown, and not just somewhere
    // in the dialog.
    QVERIFY(options->pages()->currentWidget()->isAncestorOf(options->tracker_accounts_button));
    QString title;
    // Starts at -1 because an empty list is the expected result: a dialog that never came would
    // otherwise pass the check for 0 rows.
    int rows = -1;
    // Set up before the click, which returns only after the dialog has closed. That is also why
    // the lambda may hold references to title and rows.
    when_modal<Cdlg_trackers>([&](Cdlg_trackers& dialog) {
        title = dialog.windowTitle();
        rows = dialog.list()->topLevelItemCount();
        // Closes the dialog without accepting it, which lets the click below return.
        dialog.reject();
    });
    options->tracker_accounts_button->click();
    QCOMPARE(title, QString("Tracker accounts"));
    QCOMPARE(rows, 0);
    window.close();
}

int main(int argc, char** argv) {
    // Comes before the application object and open_settings(), so that both already see the
    // environment it sets up.
    use_private_environment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Harvane");
    // Fixes the form of numbers and dates, so the expected texts hold on a machine with any
    // language. It has to be set before the first widget formats something.
    QLocale::setDefault(QLocale::c());
    {
        // Settings from an earlier run are cleared, then the few values the windows need are
        // written. The sync and the end of the block put them in place before a test opens a
        // window.
        std::unique_ptr<QSettings> settings = open_settings();
        settings->clear();
        settings->setValue("Options/show_add_dialog", 0);
        settings->setValue("Options/files_location", QDir::tempPath() + "/files");
        settings->sync();
    }
    Cdetails_general_trackers_tests tests;
    // The result is the number of failed tests, so the program ends with 0 only when all passed.
    return QTest::qExec(&tests, argc, argv);
}

#include "details_general_trackers_test.moc"
