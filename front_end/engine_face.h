#pragma once

#include <cstdint>
#include <string>

#include "foundation/buffer.h"
#include "torrent/torrent_details.h"

// What the desktop front end asks of the engine. The program hands the pages
// an implementation over the real server; tests hand them a fake, so the
// pages and models can run without a network. Every operation names a torrent
// by its 20-byte info hash.
class Cengine_face {
public:
    // Snapshot flags: which optional lists each torrent record carries.
    enum {
        with_alerts = 1,
        with_files = 2,
        with_peers = 4,
        with_trackers = 8,
        with_errors = 16,
        // Peer addresses as strings of 4 or 16 bytes: IPv6 peers too.
        with_peer_addresses = 32,
    };

    virtual ~Cengine_face() = default;

    // 0 added; 1 the metainfo is not valid; 2 already open; other values
    // when the engine cannot take it (it never ran).
    virtual int add_torrent(const Cbuffer& metainfo, const std::string& destination) = 0;
    virtual int open_link(const std::string& link) = 0;
    virtual int close_torrent(const std::string& info_hash, bool delete_data) = 0;
    virtual int pause_torrent(const std::string& info_hash) = 0;
    virtual int unpause_torrent(const std::string& info_hash) = 0;
    virtual int announce(const std::string& info_hash) = 0;
    virtual void set_file_priority(const std::string& info_hash, const std::string& path,
                                   int priority) = 0;
    virtual std::string get_link(const std::string& info_hash) = 0;
    // "magnet:?xt=urn:btih:..." with the torrent's name and trackers; empty
    // when the engine has no such torrent.
    virtual std::string get_magnet_link(const std::string& info_hash) = 0;
    // A torrent's own upload and download limits in bytes per second, 0 for
    // none; 1 when the engine has no such torrent.
    virtual int torrent_rate_limits(const std::string& info_hash, int& upload, int& download) = 0;
    virtual int set_torrent_rate_limits(const std::string& info_hash, int upload, int download) = 0;
    // The snapshot of every torrent, or of one (empty when it is unknown).
    virtual Cbuffer get_status(int flags) = 0;
    virtual Cbuffer get_status(const std::string& info_hash, int flags) = 0;
    virtual Cbuffer get_trackers() = 0;
    virtual void set_trackers(const Cbuffer& accounts) = 0;
    // "Force recheck": the hashing check pass again over a torrent's data. 0,
    // 1 when the engine has no such torrent, 2 when it has no data yet.
    virtual int recheck_torrent(const std::string& info_hash) {
        (void)info_hash;
        return 1;
    }

    // The details pane's view of one torrent; false when the engine has no
    // such torrent.
    virtual bool torrent_details(const std::string& /*info_hash*/, Ctorrent_details& /*details*/) {
        return false;
    }

    // Settings: plain words the engine reads in its next cycle.
    virtual int bound_admin_port() const = 0;
    virtual int bound_peer_port() const = 0;
    virtual int bound_tracker_port() const = 0;
    virtual int peer_limit() const = 0;
    virtual int seeding_ratio() const = 0;
    virtual int upload_rate() const = 0;
    virtual int download_rate() const = 0;
    virtual int upload_slots() const = 0;
    virtual bool end_mode() const = 0;
    virtual void set_admin_port(int port) = 0;
    virtual void set_peer_port(int port) = 0;
    virtual void set_tracker_port(int port) = 0;
    virtual void set_peer_limit(int limit) = 0;
    virtual void set_seeding_ratio(int ratio) = 0;
    virtual void set_upload_rate(int bytes_per_second) = 0;
    virtual void set_download_rate(int bytes_per_second) = 0;
    virtual void set_upload_slots(int slots) = 0;
    virtual void set_end_mode(bool on) = 0;
    // encryption_mode (torrent/encryption_mode.h).
    virtual int encryption() const { return 1; }
    virtual void set_encryption(int /*mode*/) {}
    // Network-order IPv4 address; 0 for none.
    virtual void set_public_ipa(uint32_t ipa) = 0;
    // The folder of "state.bin", "trackers.bin" and "Incompletes".
    virtual void set_dir(const std::string& dir) = 0;
    // The router forwarding the peer port, and peers from the local network.
    virtual bool port_mapping() const { return false; }
    virtual bool local_discovery() const { return false; }
    virtual void set_port_mapping(bool on) {}
    virtual void set_local_discovery(bool on) {}
    // The DHT's port setting: -1 the peer port's number, 0 off.
    virtual int dht_port_setting() const { return 0; }
    virtual void set_dht_port(int port) {}
    // Nodes the DHT knows; -1 while it is off.
    virtual int dht_nodes() { return -1; }
    // What the routers last said; empty while port mapping is off.
    virtual std::string port_mapping_status() { return {}; }
    // The remote control on `port` (0 stops it) for `user` with a password
    // record (empty for none, which only a loopback address allows). Empty
    // once it listens (or is off), else why not.
    virtual std::string set_remote_control(int port, const std::string& bind,
                                           const std::string& user,
                                           const std::string& password_record) {
        return {};
    }
    // The folder of the engine's own files when not `dir` (older ones found
    // in `dir` move there at the start); set before the thread starts.
    virtual void set_data_dir(const std::string& /*dir*/) {}
    // Where data completed below Incompletes moves to; empty to leave it.
    virtual void set_completed_dir(const std::string& /*dir*/) {}
    // Moves a torrent's data into `folder` off the interface thread: 0
    // started, 1 no such torrent, 2 no room there, 3 refused; `problem` says
    // why. move_progress gives the bytes done and to do, 1 once it has ended.
    virtual int move_torrent(const std::string& /*info_hash*/, const std::string& /*folder*/,
                             std::string& problem) {
        problem = "this engine cannot move data";
        return 3;
    }
    virtual int move_progress(const std::string& /*info_hash*/, int64_t& /*done*/,
                              int64_t& /*total*/) {
        return 1;
    }

    // The engine thread: start does nothing when it runs already; stop asks
    // the loop to end and waits for the thread.
    virtual void start_engine_thread() = 0;
    virtual void stop_engine_thread() = 0;
};
