// The alerts dialog over a fake engine: newest first, local times, the other
// columns, an empty log, and a torrent gone while the window is open.
#include <QApplication>
#include <QHeaderView>
#include <QTreeWidget>
#include <QtTest>
#include <ctime>

#include "foundation/stream.h"
#include "front_end/dlg_torrent.h"
#include "front_end/options.h"
#include "test_support.h"

namespace {

// Builds torrent status records field by field and feeds them through a fake engine to the alerts
// window, then compares the texts in its list. The window reads the engine once while it is
// constructed and again on read_alerts(), so a test fills the engine's fields before making the
// dialog, or changes them and reads again. The record reader and the time formatter are also
// called directly, for a record cut short and for a date past 2038.
const std::string hash_a(20, 'a');

// A torrent record with its alert log; trackers and peers are put in too, to
// show that the reader steps over whatever the flags added.
Cbuffer alerts_record(const std::vector<Calert_row>& alerts, bool with_trackers_and_peers) {
    const std::string location = "/T/x";
    const std::string url = "http://t.example/announce";
    const std::string peer_id = "-TR2940-abcdefghijkl";
    // The fixed part is 100 bytes: two string lengths (8), six eight-byte fields (48) and eleven
    // four-byte ones (44). The 20 is the hash. A field added below must be counted here too,
    // because write_start() is given the size before anything is written.
    size_t size = 100 + 20 + location.size();
    // Besides its id the peer takes 49 bytes: address, port and id length (12), three eight-byte
    // fields (24), two four-byte ones (8) and five single bytes (5).
    if (with_trackers_and_peers)
        size += 4 + url.size() + 49 + peer_id.size();
    for (const Calert_row& a : alerts)
        size += 16 + a.message.size() + a.source.size();
    Cbuffer bytes;
    Cstream_writer w(bytes.write_start(size));
    w.write_string(hash_a);
    w.write_string(location);
    w.write_int(4, with_trackers_and_peers ? 1 : 0);
    if (with_trackers_and_peers)
        w.write_string(url);
    for (int i = 0; i < 6; i++)
        w.write_int(8, 1);
    for (int i = 0; i < 7; i++)
        w.write_int(4, 1);
    // With a count of 0 the alert count comes right after; with 1, a whole peer lies between, and
    // a reader that misjudges its length takes the alerts from the wrong place.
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

// The fields are looked at on every get_status() call, so a test can change the log or remove the
// torrent while a dialog is open.
class Calerts_engine : public Cfake_engine {
public:
    std::vector<Calert_row> alerts;
    bool extras = false;
    bool gone = false;
    int last_flags = -1;

    // An empty buffer stands for a torrent the engine does not have. The flags are noted first, so
    // last_flags is set even then.
    Cbuffer get_status(const std::string& info_hash, int flags) override {
        last_flags = flags;
        if (gone || info_hash != hash_a)
            return {};
        return alerts_record(alerts, extras);
    }
};

// Seconds since 1970 of a time of day today, in local time.
uint32_t local_time(int hour, int minute, int second) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime() work out whether daylight saving applies, so the hour asked for is the hour
    // shown.
    t.tm_isdst = -1;
    return static_cast<uint32_t>(std::mktime(&t));
}

// Goes from the top row down, so the result also shows the order of the rows.
QStringList column(const QTreeWidget* list, int c) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); i++)
        texts << list->topLevelItem(i)->text(c);
    return texts;
}

} // namespace

class Calerts_dialog_tests : public QObject {
    Q_OBJECT
private slots:
    void newest_first_with_local_times_data();
    void newest_first_with_local_times();
    void empty_log_shows_an_empty_list();
    void gone_torrent_keeps_the_last_list();
    void time_texts();
};

// Qt Test pairs this with the test of the same name by the _data ending and runs that test once
// for each row.
void Calerts_dialog_tests::newest_first_with_local_times_data() {
    QTest::addColumn<bool>("extras");
    QTest::newRow("alerts only") << false;
    QTest::newRow("after trackers and peers") << true;
}

void Calerts_dialog_tests::newest_first_with_local_times() {
    QFETCH(bool, extras);
    Calerts_engine engine;
    engine.extras = extras;
    // Given oldest first, as time, level, message, source. The list shows source in column 2 and
    // message in column 3, the other way round.
    engine.alerts = {
        {local_time(9, 5, 7), 6, "A", "10.0.0.1:6881"},
        {local_time(14, 30, 0), 3, "B", ""},
        {local_time(23, 59, 59), 7, "C", "Server"},
    };
    Cdlg_torrent dialog(nullptr, engine, hash_a);
    QCOMPARE(engine.last_flags, int(Cengine_face::with_alerts));
    QCOMPARE(dialog.windowTitle(), QString("Alerts"));
    const QTreeWidget* list = dialog.list();
    QCOMPARE(list->columnCount(), 4);
    QVERIFY(list->isHeaderHidden());
    QCOMPARE(list->headerItem()->text(0), QString("Time"));
    QCOMPARE(list->headerItem()->text(3), QString("Message"));
    QCOMPARE(column(list, 0), QStringList({"23:59:59", "14:30:00", "09:05:07"}));
    QCOMPARE(column(list, 1), QStringList({"7", "3", "6"}));
    QCOMPARE(column(list, 2), QStringList({"Server", "", "10.0.0.1:6881"}));
    QCOMPARE(column(list, 3), QStringList({"C", "B", "A"}));

    // Each reading rebuilds the list: a new alert goes on top.
    engine.alerts.push_back({local_time(0, 0, 1), 5, "D", ""});
    // D is last in the log but has the earliest time of day, 00:00:01. Its place on top shows that
    // the order comes from the position in the log, not from sorting by time.
    dialog.read_alerts();
    QCOMPARE(column(list, 3), QStringList({"D", "C", "B", "A"}));
    QCOMPARE(column(list, 0).first(), QString("00:00:01"));
}

void Calerts_dialog_tests::empty_log_shows_an_empty_list() {
    Calerts_engine engine;
    Cdlg_torrent dialog(nullptr, engine, hash_a);
    QCOMPARE(dialog.list()->topLevelItemCount(), 0);
}

void Calerts_dialog_tests::gone_torrent_keeps_the_last_list() {
    Calerts_engine engine;
    engine.alerts = {{local_time(12, 0, 0), 6, "kept", ""}};
    Cdlg_torrent dialog(nullptr, engine, hash_a);
    engine.gone = true;
    dialog.read_alerts();
    QCOMPARE(column(dialog.list(), 3), QStringList({"kept"}));
    // A record cut short is no reading either.
    std::vector<Calert_row> read = {{1, 2, "x", "y"}};
    Cbuffer whole = alerts_record(engine.alerts, true);
    // Six bytes less drops the closing four-byte field and half of the length of the last alert's
    // empty source, so the cut falls inside an alert. The old row "x" must survive the failed
    // reading.
    QVERIFY(!read_alert_rows(Cbuffer(whole.data(), whole.size() - 6), read));
    QCOMPARE(read.size(), size_t(1));
    QCOMPARE(read[0].message, std::string("x"));
    QVERIFY(read_alert_rows(whole, read));
    QCOMPARE(read[0].message, std::string("kept"));
}

void Calerts_dialog_tests::time_texts() {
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
    // Makes sure the case tests what it should: the value is about 2.22 billion, above the signed
    // limit of 2147483647 but within 32 unsigned bits.
    QVERIFY(t > std::time_t(INT32_MAX));
    QCOMPARE(alert_time_text(static_cast<uint32_t>(t)), std::string("09:05:07"));
}

// The environment is set before QApplication is constructed, since that already reads environment
// variables.
int main(int argc, char** argv) {
    use_private_environment();
    QApplication app(argc, argv);
    Calerts_dialog_tests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "dlg_torrent_test.moc"
