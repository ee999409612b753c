// torrent-add, -start, -stop, -verify, -reannounce, -set and -remove.
#include <sys/stat.h>

#include "engine/server.h"
#include "foundation/bencode.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "rpc/base64.h"
#include "rpc/fetch_url.h"
#include "rpc/rpc_handler.h"
#include "torrent/metainfo.h"
#include "torrent/torrent.h"

using json = nlohmann::json;

namespace {

// Carries out the RPC requests that change torrents: adding them, starting, stopping, checking,
// moving and removing them, and setting their limits and file choices. An add request is first
// reduced to raw metainfo bytes or to a link, then handed to the engine, and the reply names the
// torrent by id, name and hash. The other requests check their arguments, take a snapshot, let
// select pick torrents from it and call the engine for each pick. The records in entries_ keep ids
// and remembered speed limits between requests, and are read after a snapshot has been taken.
constexpr int kilo = 1000;

// Both prefixes are seven characters long. A shorter string simply compares unequal, and the match
// is case-sensitive.
bool is_link(const std::string& s) {
    return s.compare(0, 7, "magnet:") == 0 || s.compare(0, 7, "zevp://") == 0;
}

bool is_url(const std::string& s) {
    return s.compare(0, 7, "http://") == 0 || s.compare(0, 8, "https://") == 0;
}

// Reads a local .torrent file of at most `limit` bytes.
std::string read_local(const std::string& path, size_t limit, std::string& bytes) {
    struct stat s {};
    // Directories, devices and pipes are turned away before any read. The size is tested here too,
    // so that an oversized file is not loaded into memory first.
    if (stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode))
        return "no torrent file at " + path;
    if (static_cast<uint64_t>(s.st_size) > limit)
        return path + " is larger than " + std::to_string(limit) + " bytes";
    Cbuffer b;
    if (b.read_file(path))
        return "cannot read " + path;
    bytes = b.string();
    return {};
}

// The indices of a file list argument; an empty list means every file.
bool file_indices(const json& args, const char* key, size_t count, std::vector<size_t>& out,
                  bool& given) {
    // A missing key succeeds and leaves `out` untouched, while a value that is not an array fails.
    // With count 3, an empty array yields 0, 1, 2.
    auto v = args.find(key);
    given = v != args.end();
    if (!given)
        return true;
    if (!v->is_array())
        return false;
    if (v->empty()) {
        for (size_t i = 0; i < count; i++)
            out.push_back(i);
        return true;
    }
    for (const json& n : *v) {
        int64_t i = 0;
        // One bad index fails the whole list. `out` may then be partly filled, so the caller must
        // drop it. Duplicates are kept, which does no harm because setting a priority twice gives
        // the same result.
        if (!rpc_args::whole(n, i) || i < 0 || static_cast<uint64_t>(i) >= count)
            return false;
        out.push_back(static_cast<size_t>(i));
    }
    return true;
}

} // namespace

// The file choices of torrent-add and torrent-set: wanted and unwanted
// first, then the priorities of the wanted files (a skipped file has no
// priority of its own in the engine). Empty, or why the request is refused.
std::string Crpc_handler::apply_file_choices(const std::string& info_hash, const json& args) {
    // The order matters: the steps below address the lists by position, 0 and 1 for the choice of
    // files and 2 to 4 for the priorities, which index `levels` as k - 2.
    static const char* keys[] = {"files-wanted", "files-unwanted", "priority-high",
                                 "priority-normal", "priority-low"};
    bool any = false;
    for (const char* k : keys)
        any = any || args.contains(k);
    // Without any of the keys there is nothing to do, and the file dump from the engine is spared.
    if (!any)
        return {};
    Csnapshot_torrent t;
    if (!read_torrent_record(server_.get_status(std::string_view(info_hash), dump_files),
                             dump_files, t))
        return "the torrent is gone";
    // The changes are worked out on this copy. Since every list is checked before the engine is
    // told anything, a bad index in the last list leaves all priorities as they were.
    std::vector<int> priority;
    for (const Csnapshot_file& f : t.files)
        priority.push_back(f.priority);
    std::vector<size_t> lists[5];
    for (int k = 0; k < 5; k++) {
        bool given = false;
        if (!file_indices(args, keys[k], priority.size(), lists[k], given))
            return std::string(keys[k]) + " must list indices of the torrent's files";
    }
    // Only a skipped file (-10) is reset to 0, so a file that is already wanted keeps its high or
    // low priority.
    for (size_t i : lists[0])
        if (priority[i] == -10)
            priority[i] = 0;
    // Runs after the wanted list, so a file named in both ends up skipped.
    for (size_t i : lists[1])
        priority[i] = -10;
    // Example: priorities {-10, 1, 0} with wanted [0], unwanted [1] and high [0, 1] become {0, 1,
    // 0}, then {0, -10, 0}, then {1, -10, 0}. File 1 stays skipped although it is listed as high.
    // A file in several priority lists takes the last one, so low wins over high.
    const int levels[] = {1, 0, -1};
    for (int k = 2; k < 5; k++)
        for (size_t i : lists[k])
            if (priority[i] != -10)
                priority[i] = levels[k - 2];
    // Only real differences reach the engine; in the example above that is two calls, for files 0
    // and 1.
    for (size_t i = 0; i < priority.size(); i++)
        if (priority[i] != t.files[i].priority)
            server_.set_file_priority(info_hash, t.files[i].path, priority[i]);
    return {};
}

// Turns metainfo bytes into a torrent in the engine. The bytes are parsed here only for the name
// and the hash; the engine receives the original bytes and applies its own metainfo rules.
Crpc_handler::Cresult Crpc_handler::add_metainfo(const std::string& bytes, const json& args) {
    Cbencode_value torrent;
    if (torrent.parse(bytes) || torrent.type() != Cbencode_value::vt_dictionary ||
        torrent.find("info").type() != Cbencode_value::vt_dictionary)
        return Cresult{"invalid or corrupt torrent file", json::object(), -32602};
    std::string dir = default_dir();
    if (rpc_args::string(args, "download-dir", dir) < 0 || dir.empty() || dir[0] != '/')
        return Cresult{"download-dir must be an absolute path", json::object(), -32602};
    // "/data//" becomes "/data", but a lone "/" is kept. The location built below treats that case
    // apart, giving "/name" and not "//name".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    bool paused = false;
    rpc_args::boolean(args, "paused", paused);
    const std::string& name = torrent.find("info").find("name").string();
    // The SHA-1 of the encoded info dictionary is the torrent's identity in BitTorrent, and the
    // key for the pause, the file choices and entries_ below.
    std::string hash = compute_sha1(torrent.find("info").encode().view());
    // The name becomes one folder or file below the folder: the metainfo
    // rules refuse every name that could lead elsewhere before it is used.
    std::string location = (dir == "/" ? "" : dir) + "/" + name;
    metainfo_error refusal = metainfo_error::none;
    int result = 0;
    {
        // Held across both, so that a paused torrent never starts.
        std::lock_guard<Cserver> g(server_);
        result = server_.add_torrent(Cbuffer(std::string_view(bytes)), location, &refusal);
        // A torrent that was already open is not paused, so adding a duplicate does not stop a
        // running one.
        if (result == Cserver::added && paused)
            server_.pause_torrent(hash);
    }
    if (result == Cserver::invalid_metainfo)
        return Cresult{"invalid or corrupt torrent file: " +
                           std::string(metainfo_error_text(refusal)),
                       json::object(), -32602};
    if (result != Cserver::added && result != Cserver::already_open)
        return Cresult{"the engine is not running", json::object(), -32000};
    // A duplicate likewise keeps the file choices it has.
    if (result == Cserver::added)
        if (std::string problem = apply_file_choices(hash, args); !problem.empty())
            return Cresult{problem, json::object(), -32602};
    // Taken after the add and before entries_ is read, so that the reply's id comes from a record
    // brought up to date with the new torrent.
    snapshot(0);
    json t{{"id", entries_[hash].id}, {"name", name}, {"hashString", hex_encode(hash)}};
    return Cresult{"success",
                   json{{result == Cserver::added ? "torrent-added" : "torrent-duplicate", t}}};
}

// The counterpart of add_metainfo for links. The hash comes from the engine through `opened`,
// since there is no info dictionary to compute it from.
Crpc_handler::Cresult Crpc_handler::add_link(const std::string& link, const json& args) {
    bool paused = false;
    rpc_args::boolean(args, "paused", paused);
    Cserver::Clink_opened opened;
    int result = 0;
    {
        std::lock_guard<Cserver> g(server_);
        result = server_.open_link(link, &opened);
        // `opened.added` separates a new torrent from one already there; only the new one is
        // paused. The lock covers both calls for the same reason as in add_metainfo.
        if (result == 0 && opened.added && paused)
            server_.pause_torrent(opened.info_hash);
    }
    if (result == Cserver::link_engine_not_running)
        return Cresult{"the engine is not running", json::object(), -32000};
    if (result != 0)
        return Cresult{"invalid link" + (opened.problem.empty() ? "" : ": " + opened.problem),
                       json::object(), -32602};
    // The name is looked up in a fresh snapshot by hash, and stays empty if the torrent is not in
    // it.
    std::vector<Csnapshot_torrent> torrents = snapshot(0);
    std::string name;
    for (const Csnapshot_torrent& t : torrents)
        if (t.info_hash == opened.info_hash)
            name = torrent_name(t);
    json t{{"id", entries_[opened.info_hash].id},
           {"name", name},
           {"hashString", hex_encode(opened.info_hash)}};
    return Cresult{"success", json{{opened.added ? "torrent-added" : "torrent-duplicate", t}}};
}

Crpc_handler::Cresult Crpc_handler::torrent_add(const json& args) {
    std::string filename;
    std::string metainfo;
    int has_file = rpc_args::string(args, "filename", filename);
    int has_meta = rpc_args::string(args, "metainfo", metainfo);
    // A negative result means a wrong type and 1 means the argument was read. A wrong type in
    // either one refuses the request, even if the other is usable.
    if (has_file < 0 || has_meta < 0 || (has_file != 1 && has_meta != 1))
        return Cresult{"torrent-add needs \"filename\" or \"metainfo\"", json::object(), -32602};
    std::string bytes;
    // If both are given, metainfo wins and filename is ignored.
    if (has_meta == 1) {
        if (!base64_decode(metainfo, bytes))
            return Cresult{"metainfo is not base64", json::object(), -32602};
        if (bytes.size() > metainfo_limit)
            return Cresult{"metainfo is larger than 64 MiB", json::object(), -32602};
        return add_metainfo(bytes, args);
    }
    if (is_link(filename))
        return add_link(filename, args);
    // Both sources return an empty string on success and get the same size limit as decoded
    // metainfo. A source that cannot be read is reported with -32000, bad content with -32602 from
    // add_metainfo.
    std::string problem = is_url(filename) ? fetch_url(filename, metainfo_limit, bytes)
                                           : read_local(filename, metainfo_limit, bytes);
    if (!problem.empty())
        return Cresult{problem, json::object(), -32000};
    return add_metainfo(bytes, args);
}

Crpc_handler::Cresult Crpc_handler::torrent_action(const std::string& method, const json& args) {
    // `chosen` points into this vector, so it has to outlive the loop. The same holds in the other
    // requests that call select.
    std::vector<Csnapshot_torrent> torrents = snapshot(0);
    std::vector<const Csnapshot_torrent*> chosen;
    std::string problem;
    if (!select(args, torrents, chosen, problem))
        return Cresult{problem, json::object(), -32602};
    for (const Csnapshot_torrent* t : chosen) {
        // The last branch takes every method not named here, so a new action needs its own test or
        // it will start the torrents.
        if (method == "torrent-stop")
            server_.pause_torrent(t->info_hash);
        else if (method == "torrent-verify")
            server_.recheck_torrent(t->info_hash);
        else if (method == "torrent-reannounce")
            server_.announce(t->info_hash);
        else
            server_.unpause_torrent(t->info_hash);
    }
    return Cresult{};
}

// Moves the data of each torrent into `location` ("move": true). Pointing a
// torrent at data already elsewhere ("move": false) is not something the
// engine does, so it is refused rather than done halfway.
Crpc_handler::Cresult Crpc_handler::torrent_set_location(const json& args) {
    std::string location;
    if (rpc_args::string(args, "location", location) != 1 || location.empty() ||
        location.front() != '/')
        return Cresult{"location must be an absolute folder", json::object(), -32602};
    // Starts as false, so a request that omits "move" is refused below just like an explicit
    // false.
    bool move = false;
    if (rpc_args::boolean(args, "move", move) < 0)
        return Cresult{"move must be true or false", json::object(), -32602};
    if (!move)
        return Cresult{"only moving the data is supported (\"move\": true)", json::object(),
                       -32000};
    std::vector<Csnapshot_torrent> torrents = snapshot(0);
    std::vector<const Csnapshot_torrent*> chosen;
    std::string problem;
    if (!select(args, torrents, chosen, problem))
        return Cresult{problem, json::object(), -32602};
    // Stops at the first torrent that fails; the ones before it have already been passed to the
    // engine.
    for (const Csnapshot_torrent* t : chosen)
        if (server_.move_torrent(t->info_hash, location, &problem) != 0)
            return Cresult{problem.empty() ? "the data cannot move there" : problem, json::object(),
                           -32000};
    return Cresult{};
}

Crpc_handler::Cresult Crpc_handler::torrent_remove(const json& args) {
    bool delete_data = false;
    if (rpc_args::boolean(args, "delete-local-data", delete_data) < 0)
        return Cresult{"delete-local-data must be true or false", json::object(), -32602};
    std::vector<Csnapshot_torrent> torrents = snapshot(0);
    std::vector<const Csnapshot_torrent*> chosen;
    std::string problem;
    if (!select(args, torrents, chosen, problem))
        return Cresult{problem, json::object(), -32602};
    // The data goes to the Trash, as the desktop program's delete does.
    for (const Csnapshot_torrent* t : chosen)
        server_.close_torrent(t->info_hash, delete_data);
    // The result is dropped: the call is made for its effect on the handler's own records once the
    // torrents are closed.
    snapshot(0);
    return Cresult{};
}

Crpc_handler::Cresult Crpc_handler::torrent_set(const json& args) {
    using namespace rpc_args;
    int64_t down = 0;
    int64_t up = 0;
    bool down_on = false;
    bool up_on = false;
    int has_down = integer(args, "downloadLimit", down);
    int has_up = integer(args, "uploadLimit", up);
    int has_down_on = boolean(args, "downloadLimited", down_on);
    int has_up_on = boolean(args, "uploadLimited", up_on);
    if (has_down < 0 || has_up < 0 || has_down_on < 0 || has_up_on < 0)
        return Cresult{"torrent-set: an argument has the wrong type", json::object(), -32602};
    // The upper bound keeps the later product with kilo inside an int: 2147483 * 1000 =
    // 2147483000, just under INT32_MAX.
    if ((has_down && (down < 0 || down > INT32_MAX / kilo)) ||
        (has_up && (up < 0 || up > INT32_MAX / kilo)))
        return Cresult{"torrent-set: limits are from 0 to 2147483 kB/s", json::object(), -32602};
    std::vector<Csnapshot_torrent> torrents = snapshot(0);
    std::vector<const Csnapshot_torrent*> chosen;
    std::string problem;
    if (!select(args, torrents, chosen, problem))
        return Cresult{problem, json::object(), -32602};
    for (const Csnapshot_torrent* t : chosen) {
        // A reference, so the numbers stored below last beyond this request.
        Centry& e = entries_[t->info_hash];
        int cur_up = 0;
        int cur_down = 0;
        // A nonzero result skips this torrent altogether, its file choices included.
        if (server_.torrent_rate_limits(t->info_hash, cur_up, cur_down))
            continue;
        if (has_down || has_down_on || has_up || has_up_on) {
            // The number is remembered even while the limit is off. With no limit active,
            // downloadLimit 500 alone stores 500 and sends 0; a later downloadLimited true then
            // sends 500 * 1000 = 500000.
            if (has_down)
                e.down_kbps = static_cast<int>(down);
            if (has_up)
                e.up_kbps = static_cast<int>(up);
            // Without an explicit switch the current state stays: a limit above 0 counts as on.
            bool d_on = has_down_on ? down_on : cur_down > 0;
            bool u_on = has_up_on ? up_on : cur_up > 0;
            // Upload comes before download here, as in torrent_rate_limits. The engine takes bytes
            // per second, with 0 for no limit.
            server_.set_torrent_rate_limits(t->info_hash, u_on ? e.up_kbps * kilo : 0,
                                            d_on ? e.down_kbps * kilo : 0);
        }
        if (std::string p = apply_file_choices(t->info_hash, args); !p.empty())
            return Cresult{"torrent-set: " + p, json::object(), -32602};
    }
    return Cresult{};
}
