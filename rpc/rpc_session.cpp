// session-get, session-set, session-stats and free-space.
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/statvfs.h>

#include "engine/server.h"
#include "foundation/rate_limit.h"
#include "rpc/rpc_handler.h"

using json = nlohmann::json;

namespace {

// The protocol counts speeds in kB/s of 1000 bytes.
constexpr int kilo = 1000;

// Rounds up, so that a small limit doesn't show as 0: 1 byte/s gives 1, 1500 gives 2, and 0 stays
// 0.
int to_kbps(int bytes_per_second) {
    return (bytes_per_second + kilo - 1) / kilo;
}

} // namespace

// A rate of 0 in the engine means no limit. The reply then shows the remembered speed with
// "enabled" false: at 250000 bytes/s it says 250 and true, at 0 it says speed_down_kbps_, which
// starts at 100, and false.
Crpc_handler::Cresult Crpc_handler::session_get(const json& args) {
    int down = server_.download_rate();
    int up = server_.upload_rate();
    int ratio = server_.seeding_ratio();
    // Fields that come neither from server_ nor from this object have fixed values, so a client
    // finds the keys it expects with those features shown as off. session_set does not read them.
    json a{
        {"rpc-version", 17},
        {"rpc-version-minimum", 14},
        {"rpc-version-semver", "5.3.0"},
        {"version", "Harvane " HARVANE_RPC_VERSION},
        {"download-dir", default_dir()},
        {"incomplete-dir", server_.incompletes_path()},
        {"incomplete-dir-enabled", false},
        {"peer-port", server_.bound_peer_port()},
        {"peer-port-random-on-start", false},
        {"peer-limit-global", server_.peer_limit()},
        {"peer-limit-per-torrent", server_.peer_limit_per_torrent()},
        {"upload-slots", server_.upload_slots()},
        {"speed-limit-down", down ? to_kbps(down) : speed_down_kbps_},
        {"speed-limit-down-enabled", down > 0},
        {"speed-limit-up", up ? to_kbps(up) : speed_up_kbps_},
        {"speed-limit-up-enabled", up > 0},
        {"alt-speed-enabled", false},
        {"alt-speed-down", 0},
        {"alt-speed-up", 0},
        {"alt-speed-time-enabled", false},
        {"alt-speed-time-begin", 540},
        {"alt-speed-time-end", 1020},
        {"alt-speed-time-day", 127},
        {"seedRatioLimit", static_cast<double>(ratio)},
        {"seedRatioLimited", ratio > 0},
        {"idle-seeding-limit", 0},
        {"idle-seeding-limit-enabled", false},
        {"dht-enabled", false},
        {"lpd-enabled", false},
        {"pex-enabled", false},
        {"utp-enabled", false},
        {"port-forwarding-enabled", false},
        {"encryption", "tolerated"},
        {"blocklist-enabled", false},
        {"blocklist-size", 0},
        {"download-queue-enabled", false},
        {"download-queue-size", 0},
        {"seed-queue-enabled", false},
        {"seed-queue-size", 0},
        {"queue-stalled-enabled", false},
        {"start-added-torrents", true},
        {"rename-partial-files", false},
        {"trash-original-torrent-files", false},
        {"script-torrent-done-enabled", false},
        {"cache-size-mb", 0},
        {"config-dir", server_.dir()},
        {"units",
         {{"speed-units", {"kB/s", "MB/s", "GB/s", "TB/s"}},
          {"speed-bytes", kilo},
          {"size-units", {"kB", "MB", "GB", "TB"}},
          {"size-bytes", kilo},
          {"memory-units", {"KiB", "MiB", "GiB", "TiB"}},
          {"memory-bytes", 1024}}},
    };
    // Version 16 lets a client name the fields it wants.
    if (auto fields = args.find("fields");
        fields != args.end() && fields->is_array() && !fields->empty()) {
        // Names that are unknown or not strings are skipped without an error. An absent or empty
        // list leaves the full set.
        json chosen = json::object();
        for (const json& f : *fields)
            if (f.is_string())
                if (auto v = a.find(f.get<std::string>()); v != a.end())
                    chosen[f.get<std::string>()] = *v;
        a = std::move(chosen);
    }
    return Cresult{"success", std::move(a)};
}

Crpc_handler::Cresult Crpc_handler::session_set(const json& args) {
    // Everything is read and checked before anything changes: a refused
    // request changes nothing.
    int64_t down_kbps = speed_down_kbps_;
    // The speeds start from what is in force, or from the remembered value when the limit is off,
    // so that a request with only "speed-limit-up-enabled" switches on the speed last shown by
    // session_get.
    int64_t up_kbps = speed_up_kbps_;
    bool down_on = server_.download_rate() > 0;
    bool up_on = server_.upload_rate() > 0;
    if (down_on)
        down_kbps = to_kbps(server_.download_rate());
    if (up_on)
        up_kbps = to_kbps(server_.upload_rate());
    // -1 stands for not given: the range checks use contains, so a client's own -1 is still
    // refused, and the setters below are skipped for it.
    int64_t peer_port = -1;
    int64_t peer_limit = -1;
    int64_t peer_limit_per_torrent = -1;
    int64_t slots = -1;
    // The engine takes a whole ratio: with limiting on, 1.5 is passed on as 2 and 0.2 as 1; with
    // it off, 0 is passed.
    double ratio = server_.seeding_ratio();
    bool ratio_on = ratio > 0;
    std::string dir;
    using namespace rpc_args;
    // The readers return 0 for an absent argument, which is fine here, and -1 for a wrong type,
    // which ends the request. Each variable's starting value stands for the absent case.
    if (integer(args, "speed-limit-down", down_kbps) < 0 ||
        integer(args, "speed-limit-up", up_kbps) < 0 ||
        boolean(args, "speed-limit-down-enabled", down_on) < 0 ||
        boolean(args, "speed-limit-up-enabled", up_on) < 0 ||
        integer(args, "peer-port", peer_port) < 0 ||
        integer(args, "peer-limit-global", peer_limit) < 0 ||
        integer(args, "peer-limit-per-torrent", peer_limit_per_torrent) < 0 ||
        integer(args, "upload-slots", slots) < 0 || number(args, "seedRatioLimit", ratio) < 0 ||
        boolean(args, "seedRatioLimited", ratio_on) < 0 || string(args, "download-dir", dir) < 0)
        return Cresult{"session-set: an argument has the wrong type", json::object(), -32602};
    // INT32_MAX / 1000 is 2147483, so the multiplications below stay within an int: at most
    // 2147483000 bytes/s.
    if (down_kbps < 0 || up_kbps < 0 || down_kbps > INT32_MAX / kilo || up_kbps > INT32_MAX / kilo)
        return Cresult{"session-set: speed limits are from 0 to 2147483 kB/s", json::object(),
                       -32602};
    if (args.contains("peer-port") && (peer_port < 1 || peer_port > 65535))
        return Cresult{"session-set: peer-port must be from 1 to 65535", json::object(), -32602};
    if ((args.contains("peer-limit-global") && (peer_limit < 0 || peer_limit > INT32_MAX)) ||
        (args.contains("peer-limit-per-torrent") &&
         (peer_limit_per_torrent < 0 || peer_limit_per_torrent > INT32_MAX)) ||
        (args.contains("upload-slots") && (slots < 0 || slots > INT32_MAX)))
        return Cresult{"session-set: limits must be whole numbers from 0", json::object(), -32602};
    if (ratio < 0 || ratio > INT32_MAX)
        return Cresult{"session-set: seedRatioLimit must be 0 or more", json::object(), -32602};
    // Tested through contains because an absent argument also leaves dir empty: a given "" is
    // refused, an absent one changes nothing.
    if (args.contains("download-dir") && (dir.empty() || dir[0] != '/'))
        return Cresult{"session-set: download-dir must be an absolute path", json::object(),
                       -32602};
    // A switched-off limit goes to the engine as 0, whatever speed the request names.
    int64_t down_bytes = down_on ? down_kbps * kilo : 0;
    if (std::string problem = rate_limit_problem(down_bytes); !problem.empty())
        return Cresult{"session-set: speed-limit-down " + problem, json::object(), -32602};

    // From here on the request is accepted and takes effect. The speeds are kept even when
    // switched off: 500 with "enabled" false leaves the engine at 0 but is shown again by
    // session_get and used when the limit is switched on.
    speed_down_kbps_ = static_cast<int>(down_kbps);
    speed_up_kbps_ = static_cast<int>(up_kbps);
    server_.download_rate(static_cast<int>(down_bytes));
    server_.upload_rate(up_on ? static_cast<int>(up_kbps * kilo) : 0);
    if (peer_port > 0)
        server_.peer_port(static_cast<int>(peer_port));
    if (peer_limit >= 0)
        server_.peer_limit(static_cast<int>(peer_limit));
    if (peer_limit_per_torrent >= 0)
        server_.peer_limit_per_torrent(static_cast<int>(peer_limit_per_torrent));
    if (slots >= 0)
        server_.upload_slots(static_cast<int>(slots));
    // The engine pauses at a whole ratio; a fraction rounds up, so a torrent
    // never stops before the ratio asked for.
    if (args.contains("seedRatioLimit") || args.contains("seedRatioLimited"))
        server_.seeding_ratio(ratio_on ? std::max(1, static_cast<int>(std::ceil(ratio))) : 0);
    // Writes the field directly: handle already holds mutex_, and the public download_dir would
    // try to lock it again.
    if (!dir.empty())
        download_dir_ = dir;
    return Cresult{};
}

Crpc_handler::Cresult Crpc_handler::session_stats() {
    // Taking the snapshot also refreshes entries_, so a statistics request assigns ids and notes
    // finished or removed torrents too.
    std::vector<Csnapshot_torrent> torrents = snapshot(0);
    int64_t down = 0;
    int64_t up = 0;
    int64_t session_down = 0;
    int64_t session_up = 0;
    int64_t total_down = 0;
    int64_t total_up = 0;
    int active = 0;
    for (const Csnapshot_torrent& t : torrents) {
        down += t.down_rate;
        up += t.up_rate;
        session_down += t.session_downloaded;
        session_up += t.session_uploaded;
        total_down += t.total_downloaded;
        total_up += t.total_uploaded;
        // Adds 1 for each torrent that is not stopped, so checking ones count as active. With five
        // torrents, two of them in state 0, the reply says 3 active and 2 paused.
        active += t.state != 0;
    }
    // Counted from this object's construction on the steady clock, so a change of the system time
    // doesn't shift it. Both sets of figures below report this one session.
    int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now() - started_)
                          .count();
    // The engine keeps its totals per torrent: the cumulative figures are
    // those of the torrents it holds now.
    json a{
        {"activeTorrentCount", active},
        {"pausedTorrentCount", static_cast<int>(torrents.size()) - active},
        {"torrentCount", torrents.size()},
        {"downloadSpeed", down},
        {"uploadSpeed", up},
        {"current-stats",
         {{"downloadedBytes", session_down},
          {"uploadedBytes", session_up},
          {"filesAdded", 0},
          {"sessionCount", 1},
          {"secondsActive", seconds}}},
        {"cumulative-stats",
         {{"downloadedBytes", total_down},
          {"uploadedBytes", total_up},
          {"filesAdded", torrents.size()},
          {"sessionCount", 1},
          {"secondsActive", seconds}}},
    };
    return Cresult{"success", std::move(a)};
}

Crpc_handler::Cresult Crpc_handler::free_space(const json& args) {
    std::string path;
    // A relative path would be resolved against the server's own working directory, which the
    // client doesn't know, so it is refused.
    if (rpc_args::string(args, "path", path) != 1 || path.empty() || path[0] != '/')
        return Cresult{"free-space needs an absolute path", json::object(), -32602};
    struct statvfs s {};
    // A path that does not exist fails here, and the system's error text goes back to the client.
    if (statvfs(path.c_str(), &s) != 0)
        return Cresult{std::string("free-space: ") + std::strerror(errno), json::object(), -32000};
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
    // of f_frsize. The casts come before the multiplication: 1,000,000 blocks of 4096 bytes make
    // 4,096,000,000, too much for a signed 32-bit int.
    int64_t available = static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
    int64_t total = static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize);
    // "total_size" has an underscore in the classic protocol too, unlike "size-bytes" beside it,
    // so the mixed spelling must stay.
    return Cresult{"success",
                   json{{"path", path}, {"size-bytes", available}, {"total_size", total}}};
}
