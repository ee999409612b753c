// Options: defaults from an empty store, Apply writing the keys and pushing
// the engine's settings, invalid values refused with nothing applied.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <QTcpSocket>
#include <arpa/inet.h>
#include <unistd.h>

#include "rpc/rpc_auth.h"

#include "front_end/dlg_options.h"
#include "front_end/list_models.h"
#include "front_end/main_window.h"
#include "front_end/options.h"
#include "front_end/page_torrents.h"
#include "front_end/server_engine.h"
#include "test_support.h"

class Coptions_tests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void defaults_from_an_empty_store();
    void apply_writes_keys_and_pushes_settings();
    void invalid_values_are_refused();
    void stored_rate_shows_in_kib();
    void remote_control_keeps_only_a_password_hash();
    void remote_control_listens_as_set();
    void dht_port_choices();
};

void Coptions_tests::init() {
    std::unique_ptr<QSettings> settings = open_settings();
    settings->clear();
    settings->sync();
}

void Coptions_tests::defaults_from_an_empty_store() {
    // The engine's construction values are the defaults (it is not started).
    CZEVClientDlg window(std::make_unique<Cserver_engine>());
    Cdlg_options* dialog = window.page_options();
    // What the page's start does with the stored (empty) files location.
    window.page_torrents()->set_files_location(QString());
    dialog->load(window.page_torrents()->options());
    QCOMPARE(dialog->admin_port_edit->text(), QString("6879"));
    QCOMPARE(dialog->peer_port_edit->text(), QString("6881"));
    QCOMPARE(dialog->tracker_port_edit->text(), QString("2710"));
    QCOMPARE(dialog->upload_slots_edit->text(), QString("8"));
    QCOMPARE(dialog->upload_rate_edit->text(), QString("0"));
    QCOMPARE(dialog->download_rate_edit->text(), QString("0"));
    QCOMPARE(dialog->seeding_ratio_edit->text(), QString("0"));
    QCOMPARE(dialog->peer_limit_edit->text(), QString("500"));
    QVERIFY(dialog->show_tray_icon_box->isChecked());
    QVERIFY(dialog->lower_process_priority_box->isChecked());
    QVERIFY(dialog->end_mode_box->isChecked());
    QVERIFY(!dialog->ask_for_location_box->isChecked());
    QVERIFY(!dialog->show_advanced_columns_box->isChecked());
    QVERIFY(!dialog->start_minimized_box->isChecked());
    QCOMPARE(dialog->files_location_edit->text(),
             QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Harvane");
    QCOMPARE(dialog->public_ipa_edit->text(), QString());
    QCOMPARE(dialog->encryption_box->currentIndex(), 1); // prefer encrypted
}

void Coptions_tests::apply_writes_keys_and_pushes_settings() {
    auto engine = std::make_unique<Cfake_engine>();
    Cfake_engine* fake = engine.get();
    CZEVClientDlg window(std::move(engine));
    Cdlg_options* dialog = window.page_options();
    dialog->load(window.page_torrents()->options());
    QString files = QDir::tempPath() + "/new_files";
    dialog->admin_port_edit->setText("7000");
    dialog->peer_port_edit->setText("7001");
    dialog->tracker_port_edit->setText("7002");
    dialog->upload_rate_edit->setText("10");
    dialog->download_rate_edit->setText("2048");
    dialog->upload_slots_edit->setText("4");
    dialog->seeding_ratio_edit->setText("150");
    dialog->peer_limit_edit->setText("30");
    dialog->public_ipa_edit->setText("192.0.2.7");
    dialog->files_location_edit->setText(files);
    dialog->ask_for_location_box->setChecked(true);
    dialog->end_mode_box->setChecked(false);
    dialog->show_advanced_columns_box->setChecked(true);
    dialog->start_minimized_box->setChecked(true);
    dialog->encryption_box->setCurrentIndex(2);
    dialog->apply_button->click();
    QCOMPARE(dialog->message(), QString());

    std::map<std::string, int64_t> expected = {{"admin_port", 7000},
                                               {"peer_port", 7001},
                                               {"tracker_port", 7002},
                                               {"upload_rate", 10240},
                                               {"upload_slots", 4},
                                               {"seeding_ratio", 150},
                                               {"peer_limit", 30},
                                               {"end_mode", 0},
                                               {"encryption", 2},
                                               {"public_ipa", htonl(0xc0000207)},
                                               {"download_rate", 2048 * 1024}};
    QCOMPARE(fake->set, expected);
    Cpage_torrents* page = window.page_torrents();
    QCOMPARE(page->files_location(), files);
    QVERIFY(QDir(files).exists());
    QVERIFY(page->ask_for_location());
    QCOMPARE(page->torrent_model()->columnCount(), 14);
    QCOMPARE(page->peer_model()->columnCount(), 10);

    std::unique_ptr<QSettings> settings = open_settings();
    settings->beginGroup("Options");
    QStringList keys = settings->childKeys();
    keys.sort();
    QCOMPARE(keys, QStringList({"admin_port",        "alt_download_rate", "alt_speed",
                                "alt_upload_rate",   "ask_for_location",  "confirm_remove",
                                "dht_port",          "download_rate",     "encryption",
                                "files_location",    "local_discovery",   "lower_process_priority",
                                "move_completed_to", "peer_limit",        "peer_port",
                                "port_mapping",      "public_ipa",        "rpc_bind",
                                "rpc_password",      "rpc_port",          "rpc_user",
                                "seeding_ratio",     "show_add_dialog",   "show_advanced_columns",
                                "show_tray_icon",    "start_minimized",   "tracker_port",
                                "upload_rate",       "upload_slots"}));
    QCOMPARE(settings->value("upload_rate").toInt(), 10240);
    QCOMPARE(settings->value("download_rate").toInt(), 2048 * 1024);
    QCOMPARE(settings->value("admin_port").toInt(), 7000);
    QCOMPARE(settings->value("start_minimized").toInt(), 1);
    QCOMPARE(settings->value("files_location").toString(), files);
    QCOMPARE(settings->value("encryption").toString(), QString("require"));
    settings->endGroup();

    // An empty public address leaves the engine's as it was, and is stored empty.
    fake->set.clear();
    dialog->public_ipa_edit->clear();
    dialog->show_tray_icon_box->setChecked(false);
    dialog->apply_button->click();
    QVERIFY(!fake->set.count("public_ipa"));
    QCOMPARE(open_settings()->value("Options/public_ipa").toString(), QString());
    QVERIFY(!page->show_tray_icon());
}

void Coptions_tests::invalid_values_are_refused() {
    auto engine = std::make_unique<Cfake_engine>();
    Cfake_engine* fake = engine.get();
    CZEVClientDlg window(std::move(engine));
    Cdlg_options* dialog = window.page_options();
    dialog->load(window.page_torrents()->options());
    QSignalSpy applied(dialog, &Cdlg_options::apply_options);
    struct Ccase {
        QLineEdit* edit;
        QString text;
        QString message;
    };
    const QString range = "Please enter an integer between 0 and 65535.";
    const QString rates = "Please enter an integer between 0 and 2097151.";
    for (const Ccase& c : std::vector<Ccase>{
             {dialog->peer_port_edit, "65536", range},
             {dialog->admin_port_edit, "", range},
             {dialog->tracker_port_edit, "99999999999", range},
             {dialog->upload_slots_edit, "", "Please enter an integer."},
             {dialog->peer_limit_edit, "99999999999", "Please enter an integer."},
             {dialog->upload_rate_edit, "2097152", rates},
             {dialog->upload_rate_edit, "-1", rates},
             {dialog->download_rate_edit, "2097152", rates},
             {dialog->download_rate_edit, "-5", rates},
             {dialog->download_rate_edit, "99999999999", "Please enter an integer."},
             {dialog->download_rate_edit, "fast", "Please enter an integer."},
             {dialog->download_rate_edit, "", "Please enter an integer."},
         }) {
        QString before = c.edit->text();
        c.edit->setText(c.text);
        dialog->apply_button->click();
        QCOMPARE(dialog->message(), c.message);
        // The field at fault has the focus (when the window has it at all).
        if (QApplication::focusWidget())
            QCOMPARE(QApplication::focusWidget(), c.edit);
        c.edit->setText(before);
    }
    QCOMPARE(applied.count(), 0);
    QVERIFY(fake->set.empty());
    QVERIFY(!open_settings()->contains("Options/peer_port"));
    // Digits only: the edits take no other characters.
    QTest::keyClicks(dialog->upload_slots_edit, "-x");
    QCOMPARE(dialog->upload_slots_edit->text(), QString("8"));
}

void Coptions_tests::stored_rate_shows_in_kib() {
    open_settings()->setValue("Options/upload_rate", 1500);
    open_settings()->setValue("Options/download_rate", 5000);
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    Cdlg_options* dialog = window.page_options();
    dialog->load(window.page_torrents()->options());
    QCOMPARE(dialog->upload_rate_edit->text(), QString("1"));
    QCOMPARE(dialog->download_rate_edit->text(), QString("4"));
}

int main(int argc, char** argv) {
    QString environment = use_private_environment();
    QApplication app(argc, argv);
    Coptions_tests tests;
    int result = QTest::qExec(&tests, argc, argv);
    QDir(environment).removeRecursively();
    return result;
}

// The password typed is never stored, only its salted hash; an empty field
// keeps the password set; an address other than loopback is refused without
// a password, before anything is applied.
void Coptions_tests::remote_control_keeps_only_a_password_hash() {
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    Cdlg_options* dialog = window.page_options();
    dialog->load(window.page_torrents()->options());
    QCOMPARE(dialog->rpc_port_edit->text(), QString("0"));
    QCOMPARE(dialog->rpc_bind_edit->text(), QString("127.0.0.1"));
    dialog->rpc_user_edit->setText("ann");
    dialog->rpc_password_edit->setText("open sesame");
    dialog->apply_button->click();
    QCOMPARE(dialog->message(), QString());
    QString record = open_settings()->value("Options/rpc_password").toString();
    QVERIFY(record.startsWith("pbkdf2-sha256:"));
    QVERIFY(password_matches(record.toStdString(), "open sesame"));
    QFile stored(open_settings()->fileName());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(!stored.readAll().contains("sesame"));

    // Loaded again, the field is empty and the password stays.
    dialog->load(window.page_torrents()->options());
    QCOMPARE(dialog->rpc_password_edit->text(), QString());
    dialog->rpc_port_edit->setText("9091");
    dialog->rpc_bind_edit->setText("0.0.0.0");
    dialog->apply_button->click();
    QCOMPARE(dialog->message(), QString());
    QCOMPARE(open_settings()->value("Options/rpc_password").toString(), record);
    QCOMPARE(open_settings()->value("Options/rpc_port").toInt(), 9091);

    // Without the password, every address but loopback is refused.
    dialog->rpc_clear_password_button->click();
    dialog->apply_button->click();
    QVERIFY(!dialog->message().isEmpty());
    QCOMPARE(open_settings()->value("Options/rpc_password").toString(), record);
    dialog->rpc_bind_edit->setText("127.0.0.1");
    dialog->apply_button->click();
    QCOMPARE(dialog->message(), QString());
    QCOMPARE(open_settings()->value("Options/rpc_password").toString(), QString());
}

namespace {

// The status line of one RPC request to 127.0.0.1:port, empty when nothing
// listens.
QByteArray rpc_status(int port, const QByteArray& authorization) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!s.waitForConnected(5000))
        return {};
    QByteArray request = "POST /transmission/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Length: 2\r\nConnection: close\r\n";
    if (!authorization.isEmpty())
        request += "Authorization: Basic " + authorization.toBase64() + "\r\n";
    s.write(request + "\r\n{}");
    QByteArray reply;
    while (!reply.contains("\r\n") && s.waitForReadyRead(5000))
        reply += s.readAll();
    return reply.left(reply.indexOf("\r\n"));
}

} // namespace

// The desktop program's engine serves the remote control as set, asks for
// the password, and stops it again.
void Coptions_tests::remote_control_listens_as_set() {
    Cserver_engine engine;
    int port = free_tcp_port();
    std::string record = make_password_record("pw");
    QCOMPARE(QString::fromStdString(engine.set_remote_control(port, "127.0.0.1", "ann", record)),
             QString());
    QCOMPARE(engine.remote_control_port(), port);
    QCOMPARE(rpc_status(port, {}), QByteArray("HTTP/1.1 401 Unauthorized"));
    // The right password gets as far as the session id handshake.
    QVERIFY(rpc_status(port, "ann:pw").startsWith("HTTP/1.1 409"));
    QCOMPARE(rpc_status(port, "ann:wrong"), QByteArray("HTTP/1.1 401 Unauthorized"));
    QVERIFY(!engine.set_remote_control(port, "0.0.0.0", "ann", "").empty());
    QCOMPARE(engine.remote_control_port(), 0);
    QCOMPARE(QString::fromStdString(engine.set_remote_control(0, "127.0.0.1", "", "")), QString());
    QCOMPARE(rpc_status(port, {}), QByteArray());
}

// The DHT box and port: on with 0 follows the peer port (-1), a number is
// its own port, off is 0.
void Coptions_tests::dht_port_choices() {
    CZEVClientDlg window(std::make_unique<Cfake_engine>());
    Cdlg_options* dialog = window.page_options();
    dialog->load(window.page_torrents()->options());
    QVERIFY(!dialog->dht_box->isChecked()); // the fake engine's DHT is off
    const struct {
        bool on;
        const char* port;
        int stored;
    } cases[] = {{true, "0", -1}, {true, "7005", 7005}, {false, "7005", 0}};
    for (const auto& c : cases) {
        dialog->dht_box->setChecked(c.on);
        dialog->dht_port_edit->setText(c.port);
        dialog->apply_button->click();
        QCOMPARE(dialog->message(), QString());
        QCOMPARE(open_settings()->value("Options/dht_port").toInt(), c.stored);
        dialog->load(window.page_torrents()->options());
        QCOMPARE(dialog->dht_box->isChecked(), c.on);
    }
}

#include "options_tests.moc"
