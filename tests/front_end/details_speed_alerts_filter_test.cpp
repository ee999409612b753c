// The Speed and Alerts tabs of the details pane and the torrent list's
// filters, over a fake engine: the rate history and its graph, the alert log
// with level words and its level filter, the name filter box and the side
// list of states with their counts.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSettings>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <climits>
#include <ctime>
#include <set>

#include "foundation/stream.h"
#include "front_end/details_alerts.h"
#include "front_end/details_pane.h"
#include "front_end/details_speed.h"
#include "front_end/list_models.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/rate_history.h"
#include "front_end/speed_graph.h"
#include "front_end/state_list.h"
#include "front_end/torrent_record.h"
#include "test_support.h"

namespace {

// The same bytes that moving('a', ...) and moving('b', ...) build as info hashes, so they serve as
// keys for the engine's logs and for the rate history.
const std::string hash_a(20, 'a');
const std::string hash_b(20, 'b');

// A running torrent with a link, so that the lists show its rates.
Ctest_torrent moving(char hash, int32_t down, int32_t up) {
    Ctest_torrent t;
    t.info_hash = std::string(20, hash);
    t.location = std::string("/data/") + hash;
    t.size = 1000;
    t.left = 500;
    t.down_rate = down;
    t.up_rate = up;
    t.leechers = 1;
    t.state = 1;
    return t;
}

// A torrent record with its alert log; trackers and peers are put in too, to
// show that the reader steps over whatever the flags added.
Cbuffer alerts_record(const std::string& hash, const std::vector<Calert_row>& alerts,
                      bool with_trackers_and_peers) {
    const std::string location = "/T/x";
    const std::string url = "http://t.example/announce";
    const std::string peer_id = "-TR2940-abcdefghijkl";
    // The 100 is every fixed byte of the record: four length prefixes' worth for hash and location
    // (8), the tracker, peer and alert counts (12), six 8-byte and seven 4-byte fields (76) and
    // the closing word (4). The 20 is the hash itself. A field added below must be added here too.
    size_t size = 100 + 20 + location.size();
    if (with_trackers_and_peers)
        size += 4 + url.size() + 49 + peer_id.size();
    // Each alert takes 16 bytes besides its texts: time, level and the two string lengths, four
    // bytes each.
    for (const Calert_row& a : alerts)
        size += 16 + a.message.size() + a.source.size();
    Cbuffer bytes;
    Cstream_writer w(bytes.write_start(size));
    w.write_string(hash);
    w.write_string(location);
    // The counts of trackers and peers are written even when they are 0, so the alerts come after
    // the same sequence of fields in both forms of the record.
    w.write_int(4, with_trackers_and_peers ? 1 : 0);
    if (with_trackers_and_peers)
        w.write_string(url);
    for (int i = 0; i < 6; i++)
        w.write_int(8, 1);
    for (int i = 0; i < 7; i++)
        w.write_int(4, 1);
    w.write_int(4, with_trackers_and_peers ? 1 : 0);
    if (with_trackers_and_peers) {
        w.write_int(4, 0x0a000001);
        w.write_int(4, 6881);
        w.write_string(peer_id);
        for (int i = 0; i < 3; i++)
            w.write_int(8, 7);
        for (int i = 0; i < 2; i++)
            w.write_int(4, 7);
        for (int i = 0; i < 5; i++)
            w.write_int(1, 1);
    }
    w.write_int(4, alerts.size());
    for (const Calert_row& a : alerts) {
        w.write_int(4, static_cast<uint32_t>(a.time));
        w.write_int(4, static_cast<uint32_t>(a.level));
        w.write_string(a.message);
        w.write_string(a.source);
    }
    w.write_int(4, 0);
    return bytes;
}

// Answers the one-torrent snapshot with an alert log per info hash.
class Calerts_engine : public Cfake_engine {
public:
    // A hash with an empty vector is a torrent whose log is empty; a hash that is absent is a
    // torrent whose record cannot be read. The tests depend on that difference.
    std::map<std::string, std::vector<Calert_row>> logs;
    bool extras = false;
    // Makes every record unreadable while the logs stay as they are, as if the torrent had left
    // the engine.
    bool gone = false;
    // Counted before the log is looked up, so requests that fail count as well.
    int alert_requests = 0;

    // Returns an empty buffer for a torrent without a log. The using declaration below is needed
    // because this override would otherwise hide the base class's other get_status overloads.
    Cbuffer get_status(const std::string& info_hash, int flags) override {
        if (flags & with_alerts)
            alert_requests++;
        auto i = logs.find(info_hash);
        if (gone || i == logs.end())
            return {};
        return alerts_record(info_hash, i->second, extras);
    }
    using Cfake_engine::get_status;
};

// Seconds since 1970 of a time of day today, in local time.
uint32_t local_time(int hour, int minute, int second) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value leaves it to mktime to work out whether summer time applies; the flag
    // copied from the present moment could be wrong for another hour of the same day and shift the
    // result.
    t.tm_isdst = -1;
    return static_cast<uint32_t>(std::mktime(&t));
}

// Reads the top-level rows from top to bottom, so comparing the result checks the order of the
// rows as well as their texts.
QStringList column(const QTreeWidget* list, int c) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); i++)
        texts << list->topLevelItem(i)->text(c);
    return texts;
}

// Each channel may be off by up to 39 of 255, so that a pixel slightly blended with the background
// still counts as part of a line.
bool near(QRgb pixel, const QColor& colour) {
    return std::abs(qRed(pixel) - colour.red()) < 40 &&
           std::abs(qGreen(pixel) - colour.green()) < 40 &&
           std::abs(qBlue(pixel) - colour.blue()) < 40;
}

// The rows of a column of the image, from `top` down, in the colour; their
// mean, or -1 when there are none.
double mean_row(const QImage& image, int x, int top, int bottom, const QColor& colour) {
    // A line several pixels thick gives its middle: matching rows 10, 11 and 12 give 11, and rows
    // 10 and 11 give 10.5. Since rows are never negative, -1 cannot be mistaken for a position.
    double sum = 0;
    int count = 0;
    for (int y = top; y <= bottom; y++)
        if (near(image.pixel(x, y), colour)) {
            sum += y;
            count++;
        }
    return count ? sum / count : -1;
}

// One of each side-list state, by name.
std::vector<Ctest_torrent> torrents_in_every_state() {
    // The letter fills the whole info hash, so tests can find a torrent by it later. The positions
    // in the returned list matter too: tests reach into it by index, for example 5 for Epsilon and
    // 7 for Eta.
    auto make = [](char hash, const std::string& name, int state, int64_t left) {
        Ctest_torrent t;
        t.info_hash = std::string(20, hash);
        t.location = "/data/" + name;
        t.size = 1000;
        t.left = left;
        t.state = state;
        return t;
    };
    Ctest_torrent downloading = make('a', "Alpha downloading", 1, 400);
    downloading.down_rate = 5000;
    downloading.leechers = 2;
    Ctest_torrent stalled = make('b', "beta stalled", 1, 400);
    // Nothing is left because the size is still 0, yet this torrent is expected under Downloading
    // and not under Complete. A check of the bytes left alone would get it wrong.
    Ctest_torrent metadata = make('c', "Gamma metadata", 3, 0);
    metadata.size = 0;
    Ctest_torrent checking = make('d', "Theta checking", 2, 700);
    Ctest_torrent seeding = make('e', "Delta seeding", 1, 0);
    Ctest_torrent paused = make('f', "Epsilon paused", 0, 300);
    // Stopped with nothing left, so it belongs to two states at once, Paused and Complete.
    Ctest_torrent done = make('g', "Zeta done", 0, 0);
    // State and bytes left are those of a downloading torrent; the error text alone moves it out
    // of Downloading and into Error.
    Ctest_torrent broken = make('h', "Eta broken", 1, 300);
    broken.error = "Piece 3: write failed: No space left on device";
    return {downloading, stalled, metadata, checking, seeding, paused, done, broken};
}

} // namespace

// Qt Test runs the private slots as tests and calls init() before each one, also before each data
// row. A slot ending in _data is no test itself but supplies the rows for the slot it is named
// after.
class Cdetails_speed_alerts_filter_tests : public QObject {
    Q_OBJECT
private slots:
    void init();

    // Speed.
    void ring_keeps_the_last_300_samples();
    void history_per_torrent_and_total_drops_gone_torrents();
    void speed_tab_shows_all_or_the_selected_torrent();
    void graph_draws_the_lines_where_the_samples_say();
    void graph_without_samples_draws_axes_only();
    void rate_axis_tops_are_round();

    // Alerts.
    void alerts_newest_first_with_level_words_data();
    void alerts_newest_first_with_level_words();
    void level_filter_shows_at_least_a_level();
    void alerts_follow_the_selected_torrent_and_only_while_shown();
    void gone_torrent_keeps_the_last_list();
    void time_texts();
    void double_click_shows_the_alerts_tab();

    // Filters.
    void side_list_counts_and_rows_per_state();
    void name_filter_is_case_insensitive_and_joins_the_state();
    void commands_act_on_the_shown_rows();
    void hidden_current_torrent_moves_the_selection();
    void ctrl_f_focuses_the_filter_box();
    void chosen_state_is_kept_in_the_settings();
};

// Several tests save a choice (the graph's source, the least alert level, the chosen state).
// Clearing the settings before each test keeps one test's choice from becoming the next one's
// starting point.
void Cdetails_speed_alerts_filter_tests::init() {
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->setValue("Options/show_add_dialog", 0);
    settings->sync();
}

void Cdetails_speed_alerts_filter_tests::ring_keeps_the_last_300_samples() {
    Crate_ring ring;
    for (int i = 0; i < 400; i++)
        ring.add({1000 * int64_t(i), i, 2 * i});
    // Of the samples 0 to 399 the last 300 remain, 100 to 399, so the oldest is the one at 100000
    // ms.
    QCOMPARE(ring.size(), size_t(300));
    QCOMPARE(ring[0].time_ms, int64_t(100000));
    QCOMPARE(ring.back().down, int64_t(399));
    QCOMPARE(ring.back().up, int64_t(798));
    // A refresh between two ticks (a new selection) takes the last one's
    // place; a tick a little early still counts as one.
    ring.add({399000 + 300, 7, 8});
    QCOMPARE(ring.size(), size_t(300));
    // The replaced sample takes the new rates but keeps its old time. If the time moved along,
    // frequent refreshes could keep pushing the last sample forward and no new one would ever
    // begin.
    QCOMPARE(ring.back().time_ms, int64_t(399000));
    QCOMPARE(ring.back().down, int64_t(7));
    // 950 ms after the kept time of 399000 is near enough to a second to be a new sample. It
    // pushes out the one at 100000, so the oldest is now at 101000.
    ring.add({399000 + 950, 9, 10});
    QCOMPARE(ring.back().time_ms, int64_t(399950));
    QCOMPARE(ring[0].time_ms, int64_t(101000));
}

void Cdetails_speed_alerts_filter_tests::history_per_torrent_and_total_drops_gone_torrents() {
    Ctorrent_rows rows;
    // Given high rates on purpose: if they were counted, the total below would be 11000 down
    // instead of 4000.
    Ctest_torrent paused = moving('c', 7000, 7000);
    paused.state = 0;
    rows.read(snapshot_bytes({moving('a', 1000, 10), moving('b', 3000, 30), paused}), false, true,
              0);
    Crate_history history;
    // More ticks than the 300 a ring holds, so both the torrents' rings and the total reach their
    // limit.
    for (int i = 0; i < 350; i++)
        history.add(rows, 1000 * int64_t(i));
    QCOMPARE(history.torrent_count(), size_t(3));
    QCOMPARE(history.total().size(), size_t(300));
    QCOMPARE(history.torrent(hash_a)->size(), size_t(300));
    QCOMPARE(history.torrent(hash_a)->back().down, int64_t(1000));
    QCOMPARE(history.torrent(hash_b)->back().up, int64_t(30));
    // A paused torrent's rate is the 0 the lists show, not the engine's
    // decaying figure.
    QCOMPARE(history.torrent(std::string(20, 'c'))->back().down, int64_t(0));
    QCOMPARE(history.total().back().down, int64_t(4000));
    QCOMPARE(history.total().back().up, int64_t(40));

    // Torrent a is closed: its samples go, the total goes on.
    rows.read(snapshot_bytes({moving('b', 3000, 30), paused}), false, true, 350000);
    // Dropping happens here, when the history is given rows that no longer hold the torrent;
    // reading the rows alone does not touch it.
    history.add(rows, 350000);
    QCOMPARE(history.torrent_count(), size_t(2));
    // A hash without samples gives a null pointer, so callers have to check before using the
    // result.
    QVERIFY(!history.torrent(hash_a));
    QCOMPARE(history.total().back().down, int64_t(3000));
    QCOMPARE(history.total().size(), size_t(300));
    // Opened again, it starts over.
    rows.read(snapshot_bytes({moving('a', 1000, 10), moving('b', 3000, 30)}), false, true, 351000);
    history.add(rows, 351000);
    QCOMPARE(history.torrent(hash_a)->size(), size_t(1));
}

void Cdetails_speed_alerts_filter_tests::speed_tab_shows_all_or_the_selected_torrent() {
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({moving('a', 1000, 10), moving('b', 3000, 30)}), false, true, 0);
    Cdetails_speed tab;
    QCOMPARE(tab.choice_box()->itemText(0), QString("All torrents"));
    QCOMPARE(tab.choice_box()->itemText(1), QString("Selected torrent"));
    QVERIFY(tab.all_torrents());
    // Samples are taken while the tab is hidden too; the graph follows when shown.
    for (int i = 0; i < 5; i++)
        tab.sample(rows, 1000 * int64_t(i), false);
    // The five samples are recorded, but the graph is not handed them while the tab is hidden. The
    // next visible sample brings all six at once.
    QVERIFY(tab.graph()->samples().empty());
    tab.sample(rows, 5000, true);
    QCOMPARE(tab.graph()->samples().size(), size_t(6));
    QCOMPARE(tab.graph()->samples().back().down, int64_t(4000));

    tab.choice_box()->setCurrentIndex(1);
    QVERIFY(!tab.all_torrents());
    // Reading the rows has already selected the first one, so the graph switches to torrent a as
    // soon as the choice changes, without waiting for another sample.
    QCOMPARE(rows.selected(), 0);
    QCOMPARE(tab.graph()->samples().back().down, int64_t(1000));
    rows.select(1);
    tab.sample(rows, 6000, true);
    // Torrent b shows seven samples although it was selected only now: each tick records every
    // torrent, whichever one is on view.
    QCOMPARE(tab.graph()->samples().size(), size_t(7));
    QCOMPARE(tab.graph()->samples().back().up, int64_t(30));
    QVERIFY(open_settings()->value("Window/speed_graph_selected").toBool());
    // The choice is there again in a new tab.
    Cdetails_speed again;
    QVERIFY(!again.all_torrents());
}

void Cdetails_speed_alerts_filter_tests::graph_draws_the_lines_where_the_samples_say() {
    // Four minutes of samples, a second apart with some ticks late: 1 MiB/s
    // down and 256 KiB/s up until two minutes ago, then 512 KiB/s and 0;
    // no samples for 30 seconds around a minute ago (the window was hidden).
    const int64_t now = 10000000;
    std::vector<Crate_sample> samples;
    // The step is 1300 ms instead of 1000 whenever the whole second is divisible by 7. Such a late
    // tick must not be taken for a gap and break the line.
    for (int64_t t = now - 240000; t <= now; t += 1000 + (t / 1000 % 7 == 0 ? 300 : 0)) {
        if (t > now - 75000 && t < now - 45000)
            continue;
        bool early = t < now - 120000;
        samples.push_back({t, early ? 1048576 : 524288, early ? 262144 : 0});
    }
    Cspeed_graph graph;
    graph.set_samples(samples, now);
    // The largest rate is itself a round top, so the early download line lies on the upper edge of
    // the plot and the rates become simple shares: 1, 1/2, 1/4 and 0.
    QCOMPARE(graph.scale_top(), int64_t(1048576));
    QImage image(900, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    QRect plot;
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter p(&image);
        plot = graph.draw(p, image.rect());
    }
    // At more than 250 rows, a quarter of the height is over 62 rows, so the tolerance of 3 rows
    // used below cannot confuse one expected height with another.
    QVERIFY(plot.width() > 600 && plot.height() > 250);
    // The present is at the right edge and older times lie to the left in proportion to the span.
    // The product is taken in 64 bits before the division, so nothing is lost to rounding early.
    auto x_at = [&](int64_t ago_ms) {
        return plot.right() - static_cast<int>(ago_ms * plot.width() / Cspeed_graph::span_ms);
    };
    auto y_at = [&](double share) { return plot.bottom() - share * plot.height(); };
    QColor down = Cspeed_graph::down_colour();
    QColor up = Cspeed_graph::up_colour();
    // Three minutes ago: down at the top, up at a quarter.
    int x = x_at(180000);
    // The scan reaches two rows past the plot on both sides. A line on the top edge or on the
    // floor spills over it, and cutting that part off would shift the mean.
    QVERIFY(std::abs(mean_row(image, x, plot.top() - 2, plot.bottom() + 2, down) - y_at(1)) < 3);
    QVERIFY(std::abs(mean_row(image, x, plot.top() - 2, plot.bottom() + 2, up) - y_at(0.25)) < 3);
    // Ninety seconds ago: down at half, up on the floor.
    x = x_at(90000);
    QVERIFY(std::abs(mean_row(image, x, plot.top() - 2, plot.bottom() + 2, down) - y_at(0.5)) < 3);
    QVERIFY(std::abs(mean_row(image, x, plot.top() - 2, plot.bottom() + 2, up) - y_at(0)) < 3);
    // In the gap and before the first sample there is no line.
    for (int64_t ago : {60000, 280000}) {
        x = x_at(ago);
        // The scan starts a third of the way down to stay clear of the legend. A line drawn across
        // the gap would still be caught, since the rates on both sides of it lie at half height
        // and on the floor.
        QCOMPARE(mean_row(image, x, plot.top() + plot.height() / 3, plot.bottom() + 2, down), -1.0);
        QCOMPARE(mean_row(image, x, plot.top() + plot.height() / 3, plot.bottom() + 2, up), -1.0);
    }
}

void Cdetails_speed_alerts_filter_tests::graph_without_samples_draws_axes_only() {
    Cspeed_graph graph;
    // With no samples the scale still has a top above 0, the same 1024 that rate_scale_top gives
    // for a largest rate of 0.
    QCOMPARE(graph.scale_top(), int64_t(1024));
    QImage image(600, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    QRect plot;
    {
        QPainter p(&image);
        plot = graph.draw(p, image.rect());
    }
    QVERIFY(plot.isValid());
    // Below the legend nothing is in the lines' colours.
    for (int x = plot.left(); x <= plot.right(); x += 7) {
        // Every seventh column is enough, because a line running along the plot would cross each
        // column tested.
        QCOMPARE(mean_row(image, x, plot.top() + plot.height() / 3, plot.bottom(),
                          Cspeed_graph::down_colour()),
                 -1.0);
    }
    // Too small to hold a plot, it still draws.
    QImage tiny(20, 12, QImage::Format_RGB32);
    QPainter p(&tiny);
    graph.set_samples({{0, 5, 5}}, 0);
    // The returned plot is not looked at, as there may be no room for one; the drawing just has to
    // run to its end. The render() call below does the same through the widget's own painting, at
    // a size larger than the image.
    graph.draw(p, tiny.rect());
    graph.resize(300, 150);
    graph.render(&p);
}

void Cdetails_speed_alerts_filter_tests::rate_axis_tops_are_round() {
    // The top is a round figure in binary units at or above the largest rate. 3000 is more than 2
    // KiB, so the top is 5 KiB, 5120; one byte over 3 MiB gives 5 MiB. The last case is widened to
    // 64 bits before the shift, since 40 GiB does not fit in an int.
    struct {
        int64_t largest;
        int64_t top;
    } cases[] = {
        {0, 1024},
        {1000, 1024},
        {1025, 2048},
        {3000, 5120},
        {600 * 1024, 1000 * 1024},
        {1000 * 1024, 1024 * 1024},
        {3 * 1024 * 1024 + 1, 5 * 1024 * 1024},
        {int64_t(40) << 30, int64_t(50) << 30},
    };
    for (const auto& c : cases)
        QCOMPARE(rate_scale_top(c.largest), c.top);
}

void Cdetails_speed_alerts_filter_tests::alerts_newest_first_with_level_words_data() {
    QTest::addColumn<bool>("extras");
    QTest::newRow("alerts only") << false;
    QTest::newRow("after trackers and peers") << true;
}

void Cdetails_speed_alerts_filter_tests::alerts_newest_first_with_level_words() {
    QFETCH(bool, extras);
    Calerts_engine engine;
    engine.extras = extras;
    // The log is in the engine's order, oldest first. Three alerts share one second, so the
    // expected order E, D, C also shows that equal times are listed with the later entry on top.
    engine.logs[hash_a] = {
        {local_time(9, 5, 7), 6, "A", "10.0.0.1:6881"}, {local_time(14, 30, 0), 3, "B", ""},
        {local_time(23, 59, 59), 7, "C", "Server"},     {local_time(23, 59, 59), 0, "D", "Server"},
        {local_time(23, 59, 59), 9, "E", ""},
    };
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({moving('a', 0, 0)}));
    Cdetails_alerts tab;
    tab.update_tab(engine, rows, true);
    const QTreeWidget* list = tab.list();
    QCOMPARE(list->columnCount(), 4);
    QCOMPARE(list->headerItem()->text(1), QString("Level"));
    QCOMPARE(column(list, 3), QStringList({"E", "D", "C", "B", "A"}));
    // Level 9 has no word, so its number is shown instead.
    QCOMPARE(column(list, 1), QStringList({"9", "Fatal", "Debug", "Error", "Info"}));
    QCOMPARE(column(list, 0).mid(2), QStringList({"23:59:59", "14:30:00", "09:05:07"}));
    QCOMPARE(column(list, 2).mid(2), QStringList({"Server", "", "10.0.0.1:6881"}));
    QCOMPARE(alert_level_text(4), QString("Warning"));
    QCOMPARE(alert_level_text(5), QString("Notice"));
    QCOMPARE(alert_level_text(-1), QString("-1"));

    // The same log read again keeps the list as it is (and what the user
    // selected in it); a new alert goes on top.
    QTreeWidgetItem* first = list->topLevelItem(0);
    tab.update_tab(engine, rows, true);
    // Comparing the pointers shows that the rows were not rebuilt; new items would lose the user's
    // selection.
    QCOMPARE(list->topLevelItem(0), first);
    // Its time of day is earlier than that of every other alert, yet it has to appear on top: the
    // list follows the position in the log, not the time.
    engine.logs[hash_a].push_back({local_time(0, 0, 1), 5, "F", ""});
    tab.update_tab(engine, rows, true);
    QCOMPARE(column(list, 3).first(), QString("F"));
    QCOMPARE(column(list, 1).first(), QString("Notice"));
}

void Cdetails_speed_alerts_filter_tests::level_filter_shows_at_least_a_level() {
    Calerts_engine engine;
    std::vector<Calert_row>& log = engine.logs[hash_a];
    // The level doubles as the second of the alert, so the log runs forward in time and the
    // newest-first list starts with level 9.
    for (int level : {0, 3, 4, 5, 6, 7, 9})
        log.push_back({local_time(12, 0, level), level, "level " + std::to_string(level), ""});
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({moving('a', 0, 0)}));
    Cdetails_alerts tab;
    tab.read_alerts(engine, rows);
    QComboBox* box = tab.level_box();
    QStringList choices;
    for (int i = 0; i < box->count(); i++)
        choices << box->itemText(i);
    QCOMPARE(choices, QStringList({"All levels", "At least Info", "At least Notice",
                                   "At least Warning", "At least Error"}));
    // A lower number is more severe, so "at least Warning" (4) keeps levels 4, 3 and 0. Level 9
    // counts as less severe than Debug and appears only under "All levels".
    struct {
        int choice;
        QStringList levels;
    } cases[] = {
        {0, {"9", "Debug", "Info", "Notice", "Warning", "Error", "Fatal"}},
        {1, {"Info", "Notice", "Warning", "Error", "Fatal"}},
        {2, {"Notice", "Warning", "Error", "Fatal"}},
        {3, {"Warning", "Error", "Fatal"}},
        {4, {"Error", "Fatal"}},
    };
    for (const auto& c : cases) {
        box->setCurrentIndex(c.choice);
        // No reading of the log comes between the choice and this check, so changing the box has
        // to rebuild the list by itself.
        QCOMPARE(column(tab.list(), 1), c.levels);
    }
    // The choice is kept for the next start.
    box->setCurrentIndex(3);
    Cdetails_alerts again;
    QCOMPARE(again.level_box()->currentText(), QString("At least Warning"));
    QCOMPARE(again.least_severe_shown(), 4);
    box->setCurrentIndex(0);
    // "All levels" is stored as the largest int, so the same comparison lets every level through
    // without a special case.
    QCOMPARE(tab.least_severe_shown(), INT_MAX);
}

void Cdetails_speed_alerts_filter_tests::alerts_follow_the_selected_torrent_and_only_while_shown() {
    Calerts_engine engine;
    engine.logs[hash_a] = {{local_time(8, 0, 0), 6, "of a", ""}};
    engine.logs[hash_b] = {{local_time(8, 0, 0), 4, "of b", ""}};
    Ctorrent_rows rows;
    Cdetails_alerts tab;
    // No torrent: nothing to ask, nothing shown.
    tab.update_tab(engine, rows, true);
    QCOMPARE(tab.list()->topLevelItemCount(), 0);
    rows.read(snapshot_bytes({moving('a', 0, 0), moving('b', 0, 0)}));
    // A tab not on view does not ask the engine.
    tab.update_tab(engine, rows, false);
    // Covers both updates so far: the one with no torrent to ask about and the one with the tab
    // hidden.
    QCOMPARE(engine.alert_requests, 0);
    tab.update_tab(engine, rows, true);
    QCOMPARE(engine.alert_requests, 1);
    QCOMPARE(column(tab.list(), 3), QStringList({"of a"}));
    rows.select(1);
    tab.update_tab(engine, rows, true);
    QCOMPARE(column(tab.list(), 3), QStringList({"of b"}));
    // An empty log is an empty list.
    engine.logs[hash_b].clear();
    tab.update_tab(engine, rows, true);
    QCOMPARE(tab.list()->topLevelItemCount(), 0);
    rows.select(0);
    tab.update_tab(engine, rows, true);
    QCOMPARE(column(tab.list(), 3), QStringList({"of a"}));
    // A torrent whose log cannot be read shows no other torrent's log.
    engine.logs.erase(hash_b);
    rows.select(1);
    tab.update_tab(engine, rows, true);
    QCOMPARE(tab.list()->topLevelItemCount(), 0);
}

void Cdetails_speed_alerts_filter_tests::gone_torrent_keeps_the_last_list() {
    Calerts_engine engine;
    engine.logs[hash_a] = {{local_time(12, 0, 0), 6, "kept", ""}};
    Ctorrent_rows rows;
    rows.read(snapshot_bytes({moving('a', 0, 0)}));
    Cdetails_alerts tab;
    tab.read_alerts(engine, rows);
    // Here the selection stays on the same torrent, so a failed read leaves its last rows in place
    // instead of emptying the list.
    engine.gone = true;
    tab.read_alerts(engine, rows);
    QCOMPARE(column(tab.list(), 3), QStringList({"kept"}));
    // A record cut short is no reading either.
    std::vector<Calert_row> read = {{1, 2, "x", "y"}};
    Cbuffer whole = alerts_record(hash_a, engine.logs[hash_a], true);
    // The alert's source is empty, so the record ends with the source's 4-byte length and the
    // closing word. Taking off 6 bytes removes the closing word and half of that length, which
    // cuts the alert itself short.
    QVERIFY(!read_alert_rows(Cbuffer(whole.data(), whole.size() - 6), read));
    QCOMPARE(read.size(), size_t(1));
    QCOMPARE(read[0].message, std::string("x"));
    QVERIFY(read_alert_rows(whole, read));
    QCOMPARE(read[0].message, std::string("kept"));
}

void Cdetails_speed_alerts_filter_tests::time_texts() {
    QCOMPARE(alert_time_text(local_time(9, 5, 7)), std::string("09:05:07"));
    QCOMPARE(alert_time_text(local_time(14, 30, 0)), std::string("14:30:00"));
    QCOMPARE(alert_time_text(local_time(0, 0, 0)), std::string("00:00:00"));
    // The record's four bytes count seconds without a sign, so they go past
    // January 2038: an alert of 2040 still shows its own time of day.
    std::tm later{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 1 June 2040.
    later.tm_year = 2040 - 1900;
    later.tm_mon = 5;
    later.tm_mday = 1;
    later.tm_hour = 9;
    later.tm_min = 5;
    later.tm_sec = 7;
    later.tm_isdst = -1;
    std::time_t t = std::mktime(&later);
    // Makes sure the case is a real one: a value above INT32_MAX would turn negative in a signed
    // 32-bit field, while it still fits in the unsigned one.
    QVERIFY(t > std::time_t(INT32_MAX));
    QCOMPARE(alert_time_text(static_cast<uint32_t>(t)), std::string("09:05:07"));
}

void Cdetails_speed_alerts_filter_tests::double_click_shows_the_alerts_tab() {
    auto owned = std::make_unique<Calerts_engine>();
    Calerts_engine& engine = *owned;
    engine.torrents = {moving('a', 0, 0)};
    engine.logs[hash_a] = {{local_time(7, 0, 0), 4, "tracker refused", "Server"}};
    Cpage_torrents page(std::move(owned));
    page.open_alerts_dialog = [&](const std::string&) {
        page.details()->show_tab(Cdetails_pane::alerts);
    };
    page.resize(800, 600);
    page.initialise({});
    page.show();
    // Starts from another tab, so that the later check of the current tab can succeed only through
    // the double click.
    page.details()->show_tab(Cdetails_pane::general);
    page.refresh_visible();
    QTreeView* view = page.torrent_view();
    QRect rect = view->visualRect(page.torrent_model()->index(0, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(page.details()->currentIndex(), int(Cdetails_pane::alerts));
    auto* tab = static_cast<Cdetails_alerts*>(page.details()->tab(Cdetails_pane::alerts));
    // No refresh follows the double click, so showing the tab has to be enough to load the log.
    QCOMPARE(column(tab->list(), 1), QStringList({"Warning"}));
    QCOMPARE(column(tab->list(), 3), QStringList({"tracker refused"}));
    page.shutdown();
}

namespace {

// The page over a fake engine with one torrent in each state.
struct Cfiltered_page {
    Cfake_engine* engine;
    std::unique_ptr<Cpage_torrents> page;

    Cfiltered_page() {
        auto owned = std::make_unique<Cfake_engine>();
        // Taken before ownership moves to the page; the pointer stays good for as long as the page
        // keeps its engine.
        engine = owned.get();
        engine->torrents = torrents_in_every_state();
        page = std::make_unique<Cpage_torrents>(std::move(owned));
        page->resize(900, 600);
        page->initialise({});
        page->show();
        page->refresh_visible();
    }
    ~Cfiltered_page() { page->shutdown(); }

    QStringList captions() const {
        QStringList texts;
        for (int i = 0; i < page->state_list()->count(); i++)
            texts << page->state_list()->item(i)->text();
        return texts;
    }
    // Sorted without regard to case, so that tests compare which torrents are listed and not how
    // the model orders them.
    QStringList names() const {
        QStringList texts;
        Clist_model* m = page->torrent_model();
        for (int r = 0; r < m->rowCount(); r++)
            texts << m->index(r, 0).data().toString();
        texts.sort(Qt::CaseInsensitive);
        return texts;
    }
};

} // namespace

void Cdetails_speed_alerts_filter_tests::side_list_counts_and_rows_per_state() {
    Cfiltered_page f;
    // The counts below All add up to 10 for 8 torrents, because Delta is both seeding and complete
    // and Zeta is both paused and complete.
    QCOMPARE(f.captions(), QStringList({"All (8)", "Downloading (4)", "Seeding (1)", "Paused (2)",
                                        "Complete (2)", "Error (1)"}));
    QCOMPARE(f.page->state_list()->chosen(), state_filter::all);
    struct {
        state_filter state;
        QStringList names;
    } cases[] = {
        {state_filter::all,
         {"Alpha downloading", "beta stalled", "Delta seeding", "Epsilon paused", "Eta broken",
          "Gamma metadata", "Theta checking", "Zeta done"}},
        {state_filter::downloading,
         {"Alpha downloading", "beta stalled", "Gamma metadata", "Theta checking"}},
        {state_filter::seeding, {"Delta seeding"}},
        {state_filter::paused, {"Epsilon paused", "Zeta done"}},
        {state_filter::complete, {"Delta seeding", "Zeta done"}},
        {state_filter::error, {"Eta broken"}},
    };
    for (const auto& c : cases) {
        // A click on the caption, as the user chooses.
        QListWidget* list = f.page->state_list();
        // The state's number is used as the row in the list, so the order of state_filter has to
        // match the order of the captions.
        QRect rect = list->visualItemRect(list->item(static_cast<int>(c.state)));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(f.page->state_list()->chosen(), c.state);
        QCOMPARE(f.names(), c.names);
    }

    // A click below the captions leaves the choice, still marked.
    Cstate_list* states = f.page->state_list();
    // Checks that there is blank space under the last caption; otherwise the click 5 pixels above
    // the bottom would land on a state.
    QVERIFY(states->visualItemRect(states->item(state_filter_count - 1)).bottom() <
            states->viewport()->height() - 10);
    QTest::mouseClick(states->viewport(), Qt::LeftButton, {},
                      QPoint(10, states->viewport()->height() - 5));
    QCOMPARE(states->chosen(), state_filter::error);
    QVERIFY(states->item(static_cast<int>(state_filter::error))->isSelected());
    QCOMPARE(f.names(), QStringList({"Eta broken"}));

    // The counts follow each refresh; the list shown too.
    f.page->state_list()->choose(state_filter::paused);
    f.engine->torrents[5].state = 1; // Epsilon resumed: downloading
    // Without its error Eta counts as downloading. Together with Epsilon this takes Downloading
    // from 4 to 6, Paused from 2 to 1 and Error from 1 to 0.
    f.engine->torrents[7].error.clear();
    f.page->refresh_visible();
    QCOMPARE(f.captions(), QStringList({"All (8)", "Downloading (6)", "Seeding (1)", "Paused (1)",
                                        "Complete (2)", "Error (0)"}));
    QCOMPARE(f.names(), QStringList({"Zeta done"}));
    f.engine->torrents.pop_back();
    f.page->refresh_visible();
    QCOMPARE(f.captions().first(), QString("All (7)"));
}

void Cdetails_speed_alerts_filter_tests::name_filter_is_case_insensitive_and_joins_the_state() {
    Cfiltered_page f;
    QLineEdit* box = f.page->filter_box();
    QVERIFY(box->isClearButtonEnabled());
    QTest::keyClicks(box, "ETA");
    // The text may stand anywhere in the name: Gamma is listed for the "eta" inside "metadata".
    QCOMPARE(f.names(), QStringList({"beta stalled", "Eta broken", "Gamma metadata",
                                     "Theta checking", "Zeta done"}));
    f.page->state_list()->choose(state_filter::downloading);
    QCOMPARE(f.names(), QStringList({"beta stalled", "Gamma metadata", "Theta checking"}));
    // The counts are of every torrent, whatever the name filter.
    QCOMPARE(f.captions().at(1), QString("Downloading (4)"));
    box->setText(QString::fromUtf8("Th"));
    QCOMPARE(f.names(), QStringList({"Theta checking"}));
    box->setText("no such torrent");
    QCOMPARE(f.page->torrent_model()->rowCount(), 0);
    box->clear();
    // Only the name filter is cleared, so the four downloading torrents are listed and not all
    // eight.
    QCOMPARE(f.names().size(), 4);
    // A new torrent that matches joins the list at the next refresh.
    Ctest_torrent more = f.engine->torrents[0];
    more.info_hash = std::string(20, 'z');
    more.location = "/data/Omega downloading";
    f.engine->torrents.push_back(more);
    box->setText("omega");
    f.page->refresh_visible();
    QCOMPARE(f.names(), QStringList({"Omega downloading"}));
}

void Cdetails_speed_alerts_filter_tests::commands_act_on_the_shown_rows() {
    Cfiltered_page f;
    f.page->state_list()->choose(state_filter::paused);
    f.page->select_all();
    QCOMPARE(f.page->selected_row_ids().size(), size_t(2));
    // Forgets whatever the page has asked of the engine so far, so that only the calls made by the
    // start command are counted.
    f.engine->calls.clear();
    f.page->actions().start->trigger();
    QCOMPARE(f.engine->calls.size(), size_t(2));
    std::set<std::string> started;
    for (const auto& c : f.engine->calls) {
        QCOMPARE(c.operation, std::string("unpause"));
        started.insert(c.argument);
    }
    // Compared as a set because the order of the calls does not matter. The extra parentheses keep
    // the macro from splitting its argument at the comma inside the braces.
    QCOMPARE(started, (std::set<std::string>{std::string(20, 'f'), std::string(20, 'g')}));

    // Sorting works on what is listed: by name, reversed.
    int name = static_cast<int>(torrent_column::name);
    // The list is sorted by name already, so a single click on that column reverses it.
    f.page->torrent_model()->click_column(name);
    QCOMPARE(f.page->torrent_model()->index(0, name).data().toString(), QString("Zeta done"));
    QCOMPARE(f.page->torrent_model()->index(1, name).data().toString(), QString("Epsilon paused"));

    // A torrent the filters hide is shown again when it is to be selected.
    f.page->filter_box()->setText("zeta");
    // Torrent a is hidden twice, by the Paused state and by the name "zeta", so both filters have
    // to be reset before it can be selected.
    QVERIFY(f.page->select_torrent(std::string(20, 'a')));
    QCOMPARE(f.page->state_list()->chosen(), state_filter::all);
    QVERIFY(f.page->filter_box()->text().isEmpty());
    QCOMPARE(f.page->rows().find(f.page->focused_row_id())->info_hash, std::string(20, 'a'));
}

void Cdetails_speed_alerts_filter_tests::hidden_current_torrent_moves_the_selection() {
    Cfiltered_page f;
    Clist_model* model = f.page->torrent_model();
    // Turns a hash letter into the row's present position in the view. Row ids stay with the
    // torrent, while positions change with sorting and filtering, so the position is looked up
    // afresh each time.
    auto position_of = [&](char hash) {
        for (auto& [id, row] : f.page->rows().rows())
            if (row.info_hash == std::string(20, hash))
                return model->position(id);
        return -1;
    };
    f.page->torrent_view()->setCurrentIndex(model->index(position_of('f'), 0));
    QCOMPARE(f.page->rows().selected_row()->info_hash, std::string(20, 'f'));
    // Epsilon is not downloading: the current row moves to a listed torrent
    // and the details pane follows it.
    f.page->state_list()->choose(state_filter::downloading);
    int focused = f.page->focused_row_id();
    QVERIFY(focused >= 0);
    QVERIFY(model->position(focused) >= 0);
    QCOMPARE(f.page->rows().selected(), focused);
    QVERIFY(state_filter_matches(state_filter::downloading, *f.page->rows().selected_row()));
}

void Cdetails_speed_alerts_filter_tests::ctrl_f_focuses_the_filter_box() {
    Cfiltered_page f;
    f.page->activateWindow();
    // Keyboard focus is given only within an active window, so without this wait the focus checks
    // below could fail for reasons outside the page.
    QVERIFY(QTest::qWaitForWindowActive(f.page.get()));
    f.page->torrent_view()->setFocus();
    QVERIFY(!f.page->filter_box()->hasFocus());
    QTest::keyClick(f.page->torrent_view(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(f.page->filter_box()->hasFocus());
    // Typed into whichever widget has the focus, not into the box directly, which shows that the
    // keys really arrive there after the shortcut.
    QTest::keyClicks(QApplication::focusWidget(), "alpha");
    QCOMPARE(f.names(), QStringList({"Alpha downloading"}));
}

void Cdetails_speed_alerts_filter_tests::chosen_state_is_kept_in_the_settings() {
    {
        // The first page is shut down and destroyed at the end of this block, so the second one
        // can learn the state only from the settings.
        Cfiltered_page f;
        f.page->state_list()->choose(state_filter::seeding);
    }
    Cfiltered_page f;
    QCOMPARE(f.page->state_list()->chosen(), state_filter::seeding);
    QCOMPARE(f.names(), QStringList({"Delta seeding"}));
}

int main(int argc, char** argv) {
    // Called before the application object exists, so that what it sets up is in place when Qt
    // starts.
    use_private_environment();
    QApplication app(argc, argv);
    Cdetails_speed_alerts_filter_tests tests;
    // The result is the number of failed tests, so the program exits with 0 only when all have
    // passed.
    return QTest::qExec(&tests, argc, argv);
}

#include "details_speed_alerts_filter_test.moc"
