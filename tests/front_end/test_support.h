#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/bencode.h"
#include "foundation/buffer.h"
#include "front_end/engine_face.h"

// Points HOME, the XDG folders (configuration, data with its Trash, runtime)
// and TMPDIR at a new temporary folder, so that settings, documents, the
// single-instance socket and temporary files of a test are its own. Call
// before the application object is made. Returns the folder.
QString use_private_environment();

// A TCP port free on 127.0.0.1 and a UDP port free on every address, at the
// moment of asking.
int free_tcp_port();
int free_udp_port();
// True when /usr/bin/python3 can import libtorrent.
bool have_libtorrent();

// Runs events until `done` holds or the time is up; the last value of `done`.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 10000);

// The bytes of a status snapshot of all torrents, written field by field the
// way the engine lays it out.
struct Ctest_peer {
    uint32_t ipa = 0x0a000001; // 10.0.0.1, host order
    std::string address6;      // 16 bytes for an IPv6 peer (then `ipa` is not used)
    uint32_t port = 6881;
    std::string peer_id = "-TR2940-abcdefghijkl";
    int64_t downloaded = 0;
    int64_t left = 0;
    int64_t uploaded = 0;
    int32_t down_rate = 0;
    int32_t up_rate = 0;
    bool flags[5] = {};
    uint8_t link_bits = 0; // more bits of the link byte (flags[0] is bit 0)
    bool web_seed = false; // no address (the engine's web seeds; the URL is the id)
};

// One file record of a torrent's files list.
struct Ctest_file {
    int64_t left = 0;
    std::string name; // "/dir/name"; empty for a single-file torrent
    int32_t priority = 0;
    int64_t size = 0;
    std::string hash;
};

struct Ctest_torrent {
    std::string info_hash = std::string(20, 'a');
    std::string location = "/data/Incompletes/name";
    std::vector<std::string> trackers;
    int64_t session_downloaded = 0;
    int64_t left = 0;
    int64_t size = 0;
    int64_t session_uploaded = 0;
    int64_t downloaded = 0;
    int64_t uploaded = 0;
    int32_t down_rate = 0;
    int32_t up_rate = 0;
    int32_t leechers = 0;
    int32_t seeders = 0;
    int32_t tracker_leechers = 0;
    int32_t tracker_seeders = 0;
    int32_t state = 1;
    std::vector<Ctest_peer> peers;
    int alerts = 0;    // alert records written (empty message and source)
    int files = 0;     // file records written
    std::string error; // written when the error flag is asked for
    // File records with names and priorities, after the `files` empty ones.
    std::vector<Ctest_file> file_list;
};

Cbuffer snapshot_bytes(const std::vector<Ctest_torrent>& torrents, bool with_errors = false);

// A small valid metainfo: one file of `length` bytes, or files named by
// `paths` (each "dir/name") when not empty.
Cbencode_value test_metainfo(const std::string& name, int64_t length = 100000,
                             int64_t piece_length = 16384,
                             const std::vector<std::string>& paths = {});
// Writes the encoded metainfo to `path`.
void write_torrent_file(const QString& path, const Cbencode_value& metainfo);

// The engine as tests see it: operations are recorded, the snapshot is what
// the test puts in, settings are plain fields.
class Cfake_engine : public Cengine_face {
public:
    struct Ccall {
        std::string operation;
        std::string argument;
        std::string destination;
    };

    std::vector<Ccall> calls;
    // The snapshot: these bytes, or, when `torrents` is not empty, those
    // torrents with their trackers and peers only where the flags ask.
    Cbuffer status = snapshot_bytes({});
    std::vector<Ctest_torrent> torrents;
    int add_result = 0;
    int link_result = 0;                // what open_link answers
    std::map<std::string, int64_t> set; // last value given to each setter
    bool thread_started = false;
    bool thread_stopped = false;

    int add_torrent(const Cbuffer& metainfo, const std::string& destination) override;
    int open_link(const std::string& link) override;
    int close_torrent(const std::string& info_hash, bool delete_data) override;
    int pause_torrent(const std::string& info_hash) override;
    int unpause_torrent(const std::string& info_hash) override;
    int announce(const std::string& info_hash) override;
    // Recorded, and kept in the torrent's file_list for the next snapshot.
    void set_file_priority(const std::string& info_hash, const std::string& path,
                           int priority) override;
    int move_result = 0;
    int move_torrent(const std::string& info_hash, const std::string& folder,
                     std::string& problem) override {
        calls.push_back({"move_torrent", info_hash, folder});
        if (move_result)
            problem = "not enough room in " + folder;
        return move_result;
    }
    // Per-torrent limits by info hash; a hash that is not there is unknown.
    std::map<std::string, std::pair<int, int>> rate_limits;
    int torrent_rate_limits(const std::string& info_hash, int& upload, int& download) override {
        auto i = rate_limits.find(info_hash);
        if (i == rate_limits.end())
            return 1;
        upload = i->second.first;
        download = i->second.second;
        return 0;
    }
    int set_torrent_rate_limits(const std::string& info_hash, int upload, int download) override {
        calls.push_back({"set_torrent_rate_limits", info_hash,
                         std::to_string(upload) + " " + std::to_string(download)});
        if (!rate_limits.count(info_hash))
            return 1;
        rate_limits[info_hash] = {upload, download};
        return 0;
    }
    std::string get_link(const std::string& info_hash) override;
    std::string get_magnet_link(const std::string& info_hash) override {
        calls.push_back({"get_magnet_link", info_hash, {}});
        return "magnet:?xt=urn:btih:" + std::string(40, '0');
    }
    // What torrent_details answers, by info hash.
    std::map<std::string, Ctorrent_details> details;
    bool torrent_details(const std::string& info_hash, Ctorrent_details& out) override {
        auto i = details.find(info_hash);
        if (i == details.end())
            return false;
        out = i->second;
        return true;
    }
    Cbuffer get_status(int flags) override;
    // The record of one of `torrents`, empty when none has the hash.
    Cbuffer get_status(const std::string& info_hash, int flags) override;
    // Flags of each snapshot asked for: of all torrents (empty hash) or one.
    std::vector<std::pair<std::string, int>> status_requests;
    Cbuffer get_trackers() override { return {}; }
    void set_trackers(const Cbuffer&) override {}

    int bound_admin_port() const override { return 6879; }
    int bound_peer_port() const override { return 6881; }
    int bound_tracker_port() const override { return 2710; }
    int peer_limit() const override { return 0; }
    int seeding_ratio() const override { return 0; }
    int upload_rate() const override { return 0; }
    int download_rate() const override { return 0; }
    int upload_slots() const override { return 8; }
    bool end_mode() const override { return true; }
    void set_admin_port(int v) override { set["admin_port"] = v; }
    void set_peer_port(int v) override { set["peer_port"] = v; }
    void set_tracker_port(int v) override { set["tracker_port"] = v; }
    void set_peer_limit(int v) override { set["peer_limit"] = v; }
    void set_seeding_ratio(int v) override { set["seeding_ratio"] = v; }
    void set_upload_rate(int v) override { set["upload_rate"] = v; }
    void set_download_rate(int v) override { set["download_rate"] = v; }
    void set_upload_slots(int v) override { set["upload_slots"] = v; }
    void set_end_mode(bool v) override { set["end_mode"] = v; }
    void set_encryption(int v) override { set["encryption"] = v; }
    void set_public_ipa(uint32_t v) override { set["public_ipa"] = v; }
    void set_dir(const std::string& v) override { dir = v; }
    void start_engine_thread() override { thread_started = true; }
    void stop_engine_thread() override { thread_stopped = true; }

    std::string dir;
};
