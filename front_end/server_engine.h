#pragma once

#include <memory>
#include <thread>

#include "front_end/engine_face.h"

class Crpc_server;
class Cserver;

// The engine interface over the real server, which runs its loop in a thread
// of this process. The front end reaches the server only through it.
class Cserver_engine : public Cengine_face {
public:
    Cserver_engine();
    ~Cserver_engine() override;

    Cserver& server() { return *server_; }

    int add_torrent(const Cbuffer& metainfo, const std::string& destination) override;
    int open_link(const std::string& link) override;
    int close_torrent(const std::string& info_hash, bool delete_data) override;
    int pause_torrent(const std::string& info_hash) override;
    int unpause_torrent(const std::string& info_hash) override;
    int recheck_torrent(const std::string& info_hash) override;
    int announce(const std::string& info_hash) override;
    void set_file_priority(const std::string& info_hash, const std::string& path,
                           int priority) override;
    std::string get_link(const std::string& info_hash) override;
    std::string get_magnet_link(const std::string& info_hash) override;
    bool torrent_details(const std::string& info_hash, Ctorrent_details& details) override;
    Cbuffer get_status(int flags) override;
    Cbuffer get_status(const std::string& info_hash, int flags) override;
    Cbuffer get_trackers() override;
    void set_trackers(const Cbuffer& accounts) override;
    int torrent_rate_limits(const std::string& info_hash, int& upload, int& download) override;
    int set_torrent_rate_limits(const std::string& info_hash, int upload, int download) override;

    int bound_admin_port() const override;
    int bound_peer_port() const override;
    int bound_tracker_port() const override;
    int peer_limit() const override;
    int seeding_ratio() const override;
    int upload_rate() const override;
    int download_rate() const override;
    int upload_slots() const override;
    bool end_mode() const override;
    void set_admin_port(int port) override;
    void set_peer_port(int port) override;
    void set_tracker_port(int port) override;
    void set_peer_limit(int limit) override;
    void set_seeding_ratio(int ratio) override;
    void set_upload_rate(int bytes_per_second) override;
    void set_download_rate(int bytes_per_second) override;
    void set_upload_slots(int slots) override;
    void set_end_mode(bool on) override;
    int encryption() const override;
    void set_encryption(int mode) override;
    void set_public_ipa(uint32_t ipa) override;
    void set_dir(const std::string& dir) override;
    int dht_port_setting() const override;
    void set_dht_port(int port) override;
    int dht_nodes() override;
    bool port_mapping() const override;
    bool local_discovery() const override;
    void set_port_mapping(bool on) override;
    void set_local_discovery(bool on) override;
    std::string port_mapping_status() override;
    std::string set_remote_control(int port, const std::string& bind, const std::string& user,
                                   const std::string& password_record) override;
    // The port the remote control listens on; 0 while it is off.
    int remote_control_port() const;
    void set_data_dir(const std::string& dir) override;
    void set_completed_dir(const std::string& dir) override;
    int move_torrent(const std::string& info_hash, const std::string& folder,
                     std::string& problem) override;
    int move_progress(const std::string& info_hash, int64_t& done, int64_t& total) override;

    void start_engine_thread() override;
    void stop_engine_thread() override;

private:
    std::unique_ptr<Cserver> server_;
    std::unique_ptr<Crpc_server> remote_control_; // after server_, which it uses
    std::string remote_control_key_;              // the settings it runs with
    std::thread thread_;
};
