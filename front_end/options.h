#pragma once

#include <QString>
#include <cstdint>
#include <memory>

class Cengine_face;
class QSettings;

// The options record passed between the Options tab and the torrents page.
struct Coptions {
    int32_t admin_port = 0;
    bool ask_for_location = false;
    bool end_mode = true;
    QString files_location;
    bool lower_process_priority = true;
    int32_t peer_limit = 0;
    int32_t peer_port = 0;
    QString public_ipa;
    int32_t seeding_ratio = 0;
    bool show_advanced_columns = false;
    bool show_tray_icon = true;
    bool start_minimized = false;
    int32_t tracker_port = 0;
    int32_t upload_rate = 0;   // bytes per second
    int32_t download_rate = 0; // bytes per second
    int32_t upload_slots = 0;
    // The main window's: alternative ("turtle") limits in bytes per second,
    // whether they are on, and whether removing a torrent asks first.
    int32_t alt_upload_rate = 10240;
    int32_t alt_download_rate = 51200;
    bool alt_speed = false;
    bool confirm_remove = true;
    // Connection: the router forwards the peer port (UPnP, NAT-PMP), and
    // peers are found on the local network.
    bool port_mapping = true;
    // The DHT's UDP port: -1 the peer port's number, 0 off.
    int32_t dht_port = -1;
    bool local_discovery = true;
    // The remote control (Transmission's RPC protocol and the web page):
    // port 0 keeps it off. Only a salted hash of the password is kept.
    int32_t rpc_port = 0;
    QString rpc_bind = QStringLiteral("127.0.0.1");
    QString rpc_user;
    QString rpc_password_record;
    int32_t encryption = 1; // encryption_mode: plain, prefer, require
    // Where data completed below Incompletes moves; empty for the files
    // location itself.
    QString completed_location;
    // The add dialog before each torrent (Shift while opening shows it anyway).
    bool show_add_dialog = true;
};

// The per-user store: organisation "Harvane", application name the
// executable's base name.
std::unique_ptr<QSettings> open_settings();

// Every stored key from the section "Options"; a missing key takes the
// engine's current value (or the fixed default). end_mode is the engine's.
Coptions read_options(QSettings& settings, const Cengine_face& engine);
// Writes every stored field (all but end_mode) in the order of the record.
void write_options(QSettings& settings, const Coptions& options);

// The folder data goes to: the text when it is not empty, else the user's
// documents folder followed by "/Harvane".
QString files_location_folder(const QString& text);

// The folder of the engine's own files (state.bin, trackers.bin):
// $XDG_DATA_HOME/harvane, by default ~/.local/share/harvane.
QString engine_data_folder();

// Runs every thread of the process at a lower priority (nice 10) or at the
// normal one (nice 0). Going back up may need a privilege the process lacks;
// that failure is ignored.
void set_priority(bool lower);
// Network-order address of a dotted address or a host name; 0 for none.
uint32_t resolve_public_ipa(const QString& text);
