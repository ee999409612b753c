/*
 * Turns one request body into one reply body. handle parses the JSON, brings a JSON-RPC 2.0
 * request into the classic spelling, runs call under mutex_ and wraps the outcome in the form the
 * request came in. snapshot reads the engine's torrents and passes them through refresh, which
 * keeps entries_, the table that gives an info hash its id and dates. select then resolves a
 * request's ids against that list, so it needs a list that refresh has seen. The helpers here
 * don't lock mutex_ themselves: they count on handle holding it.
 */
#include "rpc/rpc_handler.h"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "engine/server.h"
#include "foundation/text.h"
#include "rpc/snake_case.h"

using json = nlohmann::json;

namespace {

// How long a torrent counts as recently active, and a removal as recent.
constexpr int64_t recent_seconds = 60;

// With the replace handler, bytes that are not valid UTF-8, as a torrent's name may hold, become
// U+FFFD; the default handler would throw from dump instead.
std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json legacy_error(const std::string& text) {
    return json{{"result", text}, {"arguments", json::object()}};
}

// 40 hex digits are the text form of a 20-byte SHA-1. The cast matters because isxdigit is
// undefined for negative char values.
bool is_hash_text(const std::string& s) {
    return s.size() == 40 && std::all_of(s.begin(), s.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

} // namespace

// Complete needs size > 0 as well as left == 0: a torrent with both at 0 has an unknown size and
// is reported as 4, not as seeding.
int transmission_status(const Csnapshot_torrent& t) {
    switch (t.state) {
    case 0:
        return 0; // stopped
    case 2:
        return 2; // checking
    case 3:
        return 4; // downloading, its info dictionary first
    default:
        return t.left == 0 && t.size > 0 ? 6 : 4; // seeding, downloading
    }
}

// "/data/film" gives "film"; a location without a slash is returned whole.
std::string torrent_name(const Csnapshot_torrent& t) {
    size_t slash = t.location.find_last_of('/');
    return slash == std::string::npos ? t.location : t.location.substr(slash + 1);
}

Crpc_handler::Crpc_handler(Cserver& server) : server_(server) {}

// Locks mutex_, so it must not be called from a method that handle is running: the mutex is not
// recursive and the thread would wait for itself.
void Crpc_handler::download_dir(const std::string& dir) {
    std::lock_guard<std::mutex> g(mutex_);
    download_dir_ = dir;
}

// Reads download_dir_ without locking; the caller holds mutex_.
std::string Crpc_handler::default_dir() const {
    return download_dir_.empty() ? server_.incompletes_path() : download_dir_;
}

int64_t Crpc_handler::now() const {
    return static_cast<int64_t>(std::time(nullptr));
}

std::string Crpc_handler::folder_of(const Csnapshot_torrent& t) const {
    size_t slash = t.location.find_last_of('/');
    if (slash == std::string::npos)
        return default_dir();
    // "/data/film" gives "/data". For "/film" the slash is at 0 and substr would give an empty
    // string, hence the case for the root.
    return slash == 0 ? std::string("/") : t.location.substr(0, slash);
}

// The reversal has to come before refresh, which hands out ids in list order: for an engine list
// C, B, A of new torrents, A gets the lowest id.
std::vector<Csnapshot_torrent> Crpc_handler::snapshot(int flags) {
    std::vector<Csnapshot_torrent> torrents;
    read_status_snapshot(server_.get_status(flags), flags, torrents);
    // The engine lists the newest first; ids count up in the order of adding.
    std::reverse(torrents.begin(), torrents.end());
    refresh(torrents);
    return torrents;
}

void Crpc_handler::refresh(const std::vector<Csnapshot_torrent>& torrents) {
    int64_t t_now = now();
    std::unordered_set<std::string> present;
    for (const Csnapshot_torrent& t : torrents) {
        present.insert(t.info_hash);
        // try_emplace inserts only an unknown hash, so a known torrent keeps its id and dates from
        // one snapshot to the next.
        auto [i, fresh] = entries_.try_emplace(t.info_hash);
        Centry& e = i->second;
        if (fresh) {
            // The counter only goes up here, so a torrent that was removed and added again gets a
            // new id.
            e.id = next_id_++;
            e.added_date = t_now;
            e.active_date = t_now;
        }
        // done_date is set once, and only after the torrent was seen incomplete: one that is
        // already complete at its first snapshot keeps done_date 0.
        bool complete = t.left == 0 && t.size > 0 && t.state != 3;
        if (!complete)
            e.seen_incomplete = true;
        else if (e.seen_incomplete && !e.done_date)
            e.done_date = t_now;
        if (t.down_rate > 0 || t.up_rate > 0 || t.state == 2)
            e.active_date = t_now;
    }
    // Drops the entries whose torrent has left the engine. The id is saved in removed_ before the
    // erase destroys it, and erase returns the next valid iterator.
    for (auto i = entries_.begin(); i != entries_.end();) {
        if (present.count(i->first)) {
            ++i;
            continue;
        }
        removed_.emplace_back(i->second.id, t_now);
        i = entries_.erase(i);
    }
    // A removal noted at second 1000 stays listed through 1060 and goes at the first refresh from
    // 1061 on.
    std::erase_if(removed_, [&](const auto& r) { return t_now - r.second > recent_seconds; });
}

// The pointers in chosen point into torrents, so that vector must outlive them and stay unchanged.
// An id or hash that matches no torrent is not an error; it just selects nothing.
bool Crpc_handler::select(const json& args, const std::vector<Csnapshot_torrent>& torrents,
                          std::vector<const Csnapshot_torrent*>& chosen, std::string& problem) {
    auto ids = args.find("ids");
    if (ids == args.end()) {
        for (const Csnapshot_torrent& t : torrents)
            chosen.push_back(&t);
        return true;
    }
    int64_t t_now = now();
    // Other strings fall through to take, which accepts them only as info hashes.
    if (ids->is_string() && ids->get<std::string>() == "recently-active") {
        for (const Csnapshot_torrent& t : torrents)
            if (t_now - entries_[t.info_hash].active_date <= recent_seconds)
                chosen.push_back(&t);
        return true;
    }
    std::unordered_set<int> wanted_ids;
    std::unordered_set<std::string> wanted_hashes;
    // A whole number outside 1 to INT32_MAX counts as read but can match no torrent. Hashes are
    // decoded to bytes because that is the form the snapshot's info_hash is compared in.
    auto take = [&](const json& v) {
        int64_t n = 0;
        if (rpc_args::whole(v, n)) {
            if (n > 0 && n <= INT32_MAX)
                wanted_ids.insert(static_cast<int>(n));
            return true;
        }
        if (v.is_string() && is_hash_text(v.get<std::string>())) {
            wanted_hashes.insert(hex_decode(v.get<std::string>()));
            return true;
        }
        return false;
    };
    bool read = true;
    if (ids->is_array())
        for (const json& v : *ids)
            read = read && take(v);
    else
        read = take(*ids);
    if (!read) {
        problem = "ids must be torrent ids, info hashes or \"recently-active\"";
        return false;
    }
    // One pass over the snapshot keeps its order and lists a torrent once, even when the request
    // names it by both id and hash.
    for (const Csnapshot_torrent& t : torrents)
        if (wanted_hashes.count(t.info_hash) || wanted_ids.count(entries_[t.info_hash].id))
            chosen.push_back(&t);
    return true;
}

std::string Crpc_handler::handle(std::string_view body, int& status) {
    status = 200;
    // With exceptions off, malformed text yields a discarded value, which is tested next.
    json request = json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        status = 400;
        return dump(legacy_error(request.is_discarded() ? "malformed JSON request"
                                                        : "the request is not a JSON object"));
    }
    bool json_rpc = false;
    if (auto v = request.find("jsonrpc"); v != request.end())
        json_rpc = v->is_string() && v->get<std::string>() == "2.0";
    std::string method;
    // A classic request without a method ends here with 400. A JSON-RPC one goes on with an empty
    // name, so that its error reply can carry the request's id.
    if (rpc_args::string(request, "method", method) != 1) {
        if (!json_rpc) {
            status = 400;
            return dump(legacy_error("the request has no method"));
        }
        method.clear();
    }
    // Must come before the comparisons below and in call, which know only the '-' spelling:
    // "torrent_get" becomes "torrent-get".
    if (json_rpc)
        std::replace(method.begin(), method.end(), '_', '-');
    json empty = json::object();
    // Points at empty, at the request's own object or at classic, so these must live until call
    // returns. Params that are not an object, such as an array, count as no arguments.
    const json* args = &empty;
    json classic;
    if (auto a = request.find(json_rpc ? "params" : "arguments");
        a != request.end() && a->is_object()) {
        args = &*a;
        if (json_rpc) {
            classic = with_classic_names(*a, method == "torrent-get");
            args = &classic;
        }
    }
    // Whether a large body is allowed depends on its method and metainfo, so this can be decided
    // only after parsing.
    if (body.size() > small_body_limit) {
        auto metainfo = args->find("metainfo");
        if (method != "torrent-add" || metainfo == args->end() || !metainfo->is_string()) {
            status = 413;
            return dump(legacy_error("a request this large must be a torrent-add with metainfo"));
        }
    }
    Cresult r;
    {
        // Held for the whole method, so that entries_ and the session settings don't change under
        // it; parsing and writing JSON stay outside.
        std::lock_guard<std::mutex> g(mutex_);
        r = method.empty() ? Cresult{"the request has no method", {}, -32600} : call(method, *args);
    }
    if (!r.arguments.is_object())
        r.arguments = json::object();
    if (!json_rpc) {
        json reply{{"result", r.text}, {"arguments", std::move(r.arguments)}};
        if (auto tag = request.find("tag"); tag != request.end() && tag->is_number())
            reply["tag"] = *tag;
        return dump(reply);
    }
    // The method has already run by now: a notification takes effect, but its result, even an
    // error, is dropped.
    auto id = request.find("id");
    if (id == request.end()) {
        status = 204; // a notification has no reply
        return {};
    }
    json reply{{"jsonrpc", "2.0"}, {"id", *id}};
    if (r.text == "success") {
        reply["result"] = with_snake_case_keys(r.arguments);
    } else {
        // A method that fails without a code of its own is reported as -32602, JSON-RPC's invalid
        // params.
        reply["error"] = {{"code", r.code ? r.code : -32602},
                          {"message", r.text},
                          {"data", {{"errorString", r.text}}}};
    }
    return dump(reply);
}

// Expects the '-' spelling. The caller holds mutex_, and the methods called here rely on that.
Crpc_handler::Cresult Crpc_handler::call(const std::string& method, const json& args) {
    if (method == "session-get")
        return session_get(args);
    if (method == "session-set")
        return session_set(args);
    if (method == "session-stats")
        return session_stats();
    if (method == "free-space")
        return free_space(args);
    if (method == "port-test")
        return Cresult{"port-test is not supported: this engine does not ask an outside service "
                       "whether its peer port is reachable",
                       json::object(), -32000};
    if (method == "torrent-get")
        return torrent_get(args);
    if (method == "torrent-add")
        return torrent_add(args);
    if (method == "torrent-set")
        return torrent_set(args);
    if (method == "torrent-remove")
        return torrent_remove(args);
    if (method == "torrent-set-location")
        return torrent_set_location(args);
    if (method == "torrent-start" || method == "torrent-start-now" || method == "torrent-stop" ||
        method == "torrent-verify" || method == "torrent-reannounce")
        return torrent_action(method, args);
    return Cresult{"method name not recognized", json::object(), -32601};
}
