#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "rpc/status_snapshot.h"

class Cserver;

// The methods of Transmission's RPC protocol (version 17) over the engine's
// operations and status snapshots. One request body in, one reply body out;
// the HTTP side (rpc_server.h) checks everything about the connection first.
// Requests come in the protocol's own form ({"method", "arguments", "tag"})
// or as JSON-RPC 2.0 ({"jsonrpc": "2.0", "method", "params", "id"}, with
// method names spelt with '-' or '_'). Any thread; requests are taken one at
// a time.
class Crpc_handler {
public:
    using json = nlohmann::json;

    // Bodies above this are taken only as a torrent-add carrying metainfo.
    static constexpr size_t small_body_limit = 1 << 20;
    // The most torrent bytes a metainfo, file or URL may bring.
    static constexpr size_t metainfo_limit = 64 << 20;
    // Base64 of metainfo_limit, with room for the rest of the request.
    static constexpr size_t large_body_limit = metainfo_limit / 3 * 4 + small_body_limit;

    explicit Crpc_handler(Cserver& server);

    // The reply to one request body; `status` receives the HTTP status
    // (200; 204 for a JSON-RPC notification; 400 for a body that is not a
    // JSON object; 413 for a large body that is not a torrent-add).
    std::string handle(std::string_view body, int& status);

    // The folder of torrent-add without download-dir (the engine's
    // Incompletes folder until set, here or through session-set).
    void download_dir(const std::string& dir);

private:
    // What the server keeps of each torrent beyond the engine's snapshot.
    struct Centry {
        int id = 0;
        int64_t added_date = 0; // seconds since 1970
        int64_t done_date = 0;
        int64_t active_date = 0;
        bool seen_incomplete = false;
        // Per-torrent limits in kB/s, kept while switched off.
        int down_kbps = 100;
        int up_kbps = 100;
    };
    // One method's outcome: "success", or the protocol's error text.
    struct Cresult {
        std::string text = "success";
        json arguments = json::object();
        int code = 0; // the JSON-RPC error code when not a success
    };

    Cresult call(const std::string& method, const json& args);

    // Session methods (rpc_session.cpp).
    Cresult session_get(const json& args);
    Cresult session_set(const json& args);
    Cresult session_stats();
    Cresult free_space(const json& args);
    // Torrent methods (rpc_torrent_get.cpp, rpc_torrent_actions.cpp).
    Cresult torrent_get(const json& args);
    Cresult torrent_add(const json& args);
    Cresult torrent_action(const std::string& method, const json& args);
    Cresult torrent_set(const json& args);
    Cresult torrent_remove(const json& args);
    Cresult torrent_set_location(const json& args);
    json torrent_field(const Csnapshot_torrent& t, const Centry& e, const std::string& field);
    Cresult add_metainfo(const std::string& bytes, const json& args);
    Cresult add_link(const std::string& link, const json& args);
    std::string apply_file_choices(const std::string& info_hash, const json& args);

    // Reads a snapshot of every torrent and brings the id table up to date.
    std::vector<Csnapshot_torrent> snapshot(int flags);
    void refresh(const std::vector<Csnapshot_torrent>& torrents);
    // The torrents `ids` names (absent: all), in the snapshot's order; false
    // and `problem` set when it does not read.
    bool select(const json& args, const std::vector<Csnapshot_torrent>& torrents,
                std::vector<const Csnapshot_torrent*>& chosen, std::string& problem);
    std::string folder_of(const Csnapshot_torrent& t) const;
    // torrent-add's folder without download-dir.
    std::string default_dir() const;
    int64_t now() const;

    Cserver& server_;
    std::mutex mutex_;
    std::unordered_map<std::string, Centry> entries_; // by info hash
    int next_id_ = 1;
    std::vector<std::pair<int, int64_t>> removed_; // ids gone, with the time
    std::string download_dir_;                     // empty: the engine's Incompletes folder
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // Session limits in kB/s, kept while switched off.
    int speed_down_kbps_ = 100;
    int speed_up_kbps_ = 100;
};

// Helpers for reading arguments without exceptions (rpc_arguments.cpp).
namespace rpc_args {
using json = nlohmann::json;
// 0 absent, 1 read, -1 present with another type.
int integer(const json& o, const char* key, int64_t& out);
int number(const json& o, const char* key, double& out);
int boolean(const json& o, const char* key, bool& out);
int string(const json& o, const char* key, std::string& out);
// A JSON number that is a whole number, as int64 (clamped).
bool whole(const json& v, int64_t& out);
} // namespace rpc_args

// The protocol's seven statuses from an engine record.
int transmission_status(const Csnapshot_torrent& t);
// The last component of a location.
std::string torrent_name(const Csnapshot_torrent& t);
