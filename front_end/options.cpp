/*
 * Loads and stores the options record and works out what follows from single options: folders,
 * thread priority and the public address. The settings object is made by open_settings and passed
 * in by the caller, so one object can serve a read and a write. Reading and writing use the same
 * group and key names, which must be changed together. Missing numbers and flags fall back mostly
 * on the engine's present values, so a read depends on the state the engine is in.
 */
#include "front_end/options.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <sys/resource.h>
#include <unistd.h>

#include "foundation/socket.h"
#include "front_end/engine_face.h"
#include "torrent/encryption_mode.h"

std::unique_ptr<QSettings> open_settings() {
    // The store is named after the executable without its last suffix, so a renamed copy keeps
    // options of its own: "harvane.test" uses "harvane".
    QString application = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (application.isEmpty())
        application = QStringLiteral("harvane");
    return std::make_unique<QSettings>(QStringLiteral("Harvane"), application);
}

Coptions read_options(QSettings& settings, const Cengine_face& engine) {
    settings.beginGroup(QStringLiteral("Options"));
    // A missing key yields the fallback through value(); stored text that is no number fails the
    // conversion and yields it too.
    auto number = [&](const char* key, int32_t fallback) {
        bool ok = false;
        qlonglong v = settings.value(QLatin1String(key), fallback).toLongLong(&ok);
        return ok ? static_cast<int32_t>(v) : fallback;
    };
    // Flags are stored as 0 and 1, which is why write_options casts each bool to int. A stored
    // word such as "true" is no number and gives the fallback.
    auto flag = [&](const char* key, bool fallback) { return number(key, fallback) != 0; };
    Coptions o;
    o.admin_port = number("admin_port", engine.bound_admin_port());
    o.ask_for_location = flag("ask_for_location", false);
    o.end_mode = engine.end_mode();
    o.files_location = settings.value(QStringLiteral("files_location")).toString();
    o.lower_process_priority = flag("lower_process_priority", true);
    o.peer_limit = number("peer_limit", engine.peer_limit());
    o.peer_port = number("peer_port", engine.bound_peer_port());
    o.public_ipa = settings.value(QStringLiteral("public_ipa")).toString();
    o.seeding_ratio = number("seeding_ratio", engine.seeding_ratio());
    o.show_advanced_columns = flag("show_advanced_columns", false);
    o.show_tray_icon = flag("show_tray_icon", true);
    o.start_minimized = flag("start_minimized", false);
    o.tracker_port = number("tracker_port", engine.bound_tracker_port());
    o.upload_rate = number("upload_rate", engine.upload_rate());
    o.download_rate = number("download_rate", engine.download_rate());
    o.upload_slots = number("upload_slots", engine.upload_slots());
    // The record's own initial value serves as the fallback here, so the default of 10240 stands
    // in one place, the struct.
    o.alt_upload_rate = number("alt_upload_rate", o.alt_upload_rate);
    o.alt_download_rate = number("alt_download_rate", o.alt_download_rate);
    o.alt_speed = flag("alt_speed", false);
    o.confirm_remove = flag("confirm_remove", true);
    o.port_mapping = flag("port_mapping", engine.port_mapping());
    o.dht_port = number("dht_port", engine.dht_port_setting());
    o.local_discovery = flag("local_discovery", engine.local_discovery());
    o.rpc_port = number("rpc_port", 0);
    o.rpc_bind = settings.value(QStringLiteral("rpc_bind"), o.rpc_bind).toString();
    o.rpc_user = settings.value(QStringLiteral("rpc_user")).toString();
    o.rpc_password_record = settings.value(QStringLiteral("rpc_password")).toString();
    int mode =
        encryption_from_name(settings.value(QStringLiteral("encryption")).toString().toStdString());
    // A negative mode means the stored name gave no mode; the engine then keeps the one it has.
    o.encryption = mode < 0 ? engine.encryption() : mode;
    o.completed_location = settings.value(QStringLiteral("move_completed_to")).toString();
    o.show_add_dialog = flag("show_add_dialog", true);
    // Without this the caller's later keys on the same settings object would still be looked up
    // below "Options".
    settings.endGroup();
    return o;
}

void write_options(QSettings& settings, const Coptions& o) {
    settings.beginGroup(QStringLiteral("Options"));
    settings.setValue(QStringLiteral("admin_port"), o.admin_port);
    settings.setValue(QStringLiteral("ask_for_location"), int(o.ask_for_location));
    settings.setValue(QStringLiteral("files_location"), o.files_location);
    settings.setValue(QStringLiteral("lower_process_priority"), int(o.lower_process_priority));
    settings.setValue(QStringLiteral("peer_limit"), o.peer_limit);
    settings.setValue(QStringLiteral("peer_port"), o.peer_port);
    settings.setValue(QStringLiteral("public_ipa"), o.public_ipa);
    settings.setValue(QStringLiteral("seeding_ratio"), o.seeding_ratio);
    settings.setValue(QStringLiteral("show_advanced_columns"), int(o.show_advanced_columns));
    settings.setValue(QStringLiteral("show_tray_icon"), int(o.show_tray_icon));
    settings.setValue(QStringLiteral("start_minimized"), int(o.start_minimized));
    settings.setValue(QStringLiteral("tracker_port"), o.tracker_port);
    settings.setValue(QStringLiteral("upload_rate"), o.upload_rate);
    settings.setValue(QStringLiteral("download_rate"), o.download_rate);
    settings.setValue(QStringLiteral("upload_slots"), o.upload_slots);
    settings.setValue(QStringLiteral("alt_upload_rate"), o.alt_upload_rate);
    settings.setValue(QStringLiteral("alt_download_rate"), o.alt_download_rate);
    settings.setValue(QStringLiteral("alt_speed"), int(o.alt_speed));
    settings.setValue(QStringLiteral("confirm_remove"), int(o.confirm_remove));
    settings.setValue(QStringLiteral("port_mapping"), int(o.port_mapping));
    settings.setValue(QStringLiteral("dht_port"), o.dht_port);
    settings.setValue(QStringLiteral("local_discovery"), int(o.local_discovery));
    settings.setValue(QStringLiteral("rpc_port"), o.rpc_port);
    settings.setValue(QStringLiteral("rpc_bind"), o.rpc_bind);
    settings.setValue(QStringLiteral("rpc_user"), o.rpc_user);
    settings.setValue(QStringLiteral("rpc_password"), o.rpc_password_record);
    settings.setValue(QStringLiteral("encryption"),
                      QString::fromLatin1(encryption_name(o.encryption)));
    settings.setValue(QStringLiteral("move_completed_to"), o.completed_location);
    settings.setValue(QStringLiteral("show_add_dialog"), int(o.show_add_dialog));
    settings.endGroup();
    // Writes the store out at once instead of leaving it to the event loop or the destructor.
    settings.sync();
}

QString engine_data_folder() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset variable gives an empty string and fails this test as a relative path does:
    // "/srv/data" leads to "/srv/data/harvane", while "data" is ignored and the home folder is
    // used.
    if (!base.startsWith(QLatin1Char('/')))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/harvane");
}

QString files_location_folder(const QString& text) {
    if (!text.isEmpty())
        return text;
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    // Only the documents folder is made here. The "Harvane" folder below it is left to the caller,
    // and set_files_location can make just that one level, so its parent has to exist by then.
    QDir().mkpath(documents);
    return documents + QStringLiteral("/Harvane");
}

void set_priority(bool lower) {
    int nice_value = lower ? 10 : 0;
    // Linux keeps a nice value per thread; every thread of the process is set.
    QDir tasks(QStringLiteral("/proc/self/task"));
    // Each entry is a folder named after a thread's id. Threads started later inherit the nice
    // value of the thread that creates them, so they need no call of their own.
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty()) {
        // Without a readable /proc the id 0 is used, which stands for the caller itself.
        setpriority(PRIO_PROCESS, 0, nice_value);
        return;
    }
    for (const QString& id : ids)
        setpriority(PRIO_PROCESS, static_cast<id_t>(id.toInt()), nice_value);
}

uint32_t resolve_public_ipa(const QString& text) {
    if (text.isEmpty())
        return 0;
    uint32_t ipa = get_host(text.toStdString());
    // All 32 bits set counts as no address and is turned into 0, the same answer as for an empty
    // text.
    return ipa == 0xffffffff ? 0 : ipa;
}
