/*
 * Answers the requests that arrive on the admin port. One function compares the "action" string
 * with the known ones, calls the server, and fills a reply dictionary; the helpers before it check
 * rates and turn a torrent's state into bencoded values. The server stays locked for the whole
 * request, so the helpers can read torrents without locking. A refusal is told by an "error" key.
 * An unknown action gets an empty dictionary, as do several actions that have nothing to report.
 */
#include "engine/server.h"
#include "engine/server_dht.h"
#include "foundation/bencode.h"
#include "foundation/rate_limit.h"
#include "torrent/torrent_details.h"

namespace {

using Cmap = Cbencode_value::t_map;

int32_t int32_of(const Cbencode_value& v) {
    return static_cast<int32_t>(v.integer());
}

// Empty when the request has no `key` or a rate limit under it (then in
// `value`); otherwise the reason to refuse the request.
std::string read_rate(const Cbencode_value& request, const char* key, int64_t& value) {
    // `value` is left as the caller set it, so callers put the current rate there first and a
    // missing key means no change.
    if (!request.has(key))
        return {};
    const Cbencode_value& v = request.find(key);
    // A bencoded string such as "100" is refused here, not converted.
    if (v.type() != Cbencode_value::vt_int)
        return std::string(key) + " needs a whole number of bytes per second";
    // Written before it is checked: after a refusal `value` holds the refused number, so callers
    // must look at the returned text before using it.
    value = v.integer();
    std::string problem = rate_limit_problem(value);
    // The key goes in front because one request can carry two limits, and the client must learn
    // which one was wrong.
    return problem.empty() ? problem : std::string(key) + " " + problem;
}

// Builds one torrent's entry for "get status". The caller adds the progress of a move, which the
// server keeps and not this function.
Cbencode_value status_of(Ctorrent& t) {
    int complete = 0;
    int incomplete = 0;
    // The connected peers as "1.2.3.4:5" or "[2001:db8::1]:5".
    Cbencode_value peers(Cbencode_value::vt_list);
    for (const auto& l : t.links) {
        // Links in another state are left out of the counts and the list alike, so "complete" plus
        // "incomplete" equals the length of "peers".
        if (l->state() != Cpeer_link_base::state_connected)
            continue;
        peers.append(Cbencode_value(l->remote_address().text()));
        // A peer with anything left to download is incomplete; zero left makes it complete.
        if (l->remote_left())
            incomplete++;
        else
            complete++;
    }
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("complete", complete);
    d.set("incomplete", incomplete);
    d.set("left", t.left);
    d.set("size", t.size);
    d.set("total downloaded", t.total_downloaded);
    d.set("total uploaded", t.total_uploaded);
    d.set("down rate", t.down_rate.rate());
    d.set("up rate", t.up_rate.rate());
    d.set("upload limit", t.upload_limit);
    d.set("download limit", t.download_limit);
    d.set("name", t.listed_name());
    // This key and the other conditional ones are sent only when they apply, so a client must read
    // a missing key as "no".
    if (t.wants_info())
        d.set("getting metadata", 1);
    if (!t.disk_error.empty())
        d.set("error", t.disk_error);
    d.set("peers", std::move(peers));
    if (t.moving)
        d.set("moving", 1);
    // With files skipped, what was chosen: complete once that is in.
    if (int64_t selected = t.selected_size(); selected < t.size && t.left >= 0) {
        // With a size of 1000 and 600 chosen, both keys are sent; with all 1000 chosen they are
        // left out, and "left" alone tells the progress. A negative `left` leaves them out too.
        d.set("selected size", selected);
        d.set("selected left", t.selected_left());
    }
    d.set("location", t.location);
    return d;
}

// Clients see these words, so changing one changes the protocol. A status without a case of its
// own, including one added later, reads as "not contacted".
const char* tracker_status_word(int status) {
    switch (status) {
    case Ctracker_details::updating:
        return "updating";
    case Ctracker_details::working:
        return "working";
    case Ctracker_details::failed:
        return "failed";
    default:
        return "not contacted";
    }
}

// "get details": the details pane's record; "pieces" holds one byte per
// piece (0 missing, 1 downloading, 2 have).
Cbencode_value details_value(const Ctorrent_details& d) {
    Cbencode_value v(Cbencode_value::vt_dictionary);
    v.set("name", d.name);
    v.set("save path", d.save_path);
    v.set("size", d.size);
    v.set("selected size", d.selected_size);
    v.set("piece size", d.piece_size);
    v.set("pieces", d.pieces);
    v.set("added", d.added_time);
    v.set("completed", d.completed_time);
    v.set("total downloaded", d.total_downloaded);
    v.set("total uploaded", d.total_uploaded);
    v.set("comment", d.comment);
    v.set("created by", d.created_by);
    // Bencode has no boolean type, so a flag travels as 1 or 0.
    v.set("private", d.private_torrent ? 1 : 0);
    v.set("magnet link", d.magnet_link);
    // Trackers keep the order they have in `d.trackers`, each with its tier number.
    Cbencode_value trackers(Cbencode_value::vt_list);
    for (const Ctracker_details& t : d.trackers) {
        Cbencode_value e(Cbencode_value::vt_dictionary);
        e.set("url", t.url);
        e.set("tier", t.tier);
        e.set("status", tracker_status_word(t.status));
        if (!t.error.empty())
            e.set("error", t.error);
        e.set("seeders", t.seeders);
        e.set("leechers", t.leechers);
        e.set("downloaded", t.downloaded);
        e.set("peers received", t.peers_received);
        e.set("next announce", t.next_announce);
        trackers.append(std::move(e));
    }
    v.set("trackers", std::move(trackers));
    return v;
}

} // namespace

// The name becomes one folder or file below Incompletes: the metainfo rules
// refuse every name that could lead elsewhere before the path is used.
void Cserver::open_torrent_reply(const Cbencode_value& torrent, Cbencode_value& reply,
                                 const std::string& destination) {
    // An empty destination passes this check, because it stands for the default folder chosen
    // below.
    if (!destination.empty() && destination[0] != '/') {
        reply.set("result", "refused");
        reply.set("error", "the destination must be an absolute path");
        return;
    }
    std::string folder = destination.empty() ? incompletes_path() : destination;
    // Trailing slashes go so that the join below adds exactly one: "/data//" becomes "/data", and
    // the name "a" gives "/data/a". The size test stops at a lone "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The root becomes empty, so the joined path is "/a" and not "//a".
    if (folder == "/")
        folder.clear();
    const std::string& name = torrent.find("info").find("name").string();
    metainfo_error refusal = metainfo_error::none;
    // The torrent arrives already parsed as part of the request, so it is encoded again for
    // add_torrent. A value that is not a dictionary never gets that far.
    int result = torrent.type() == Cbencode_value::vt_dictionary
                     ? add_torrent(torrent.encode(), folder + "/" + name, &refusal)
                     : invalid_metainfo;
    // When add_torrent was not called, nothing has set `refusal`; it needs a reason here because
    // the error text below is made from it.
    if (result == invalid_metainfo && refusal == metainfo_error::none)
        refusal = metainfo_error::empty_name; // no dictionary, so no name
    // A torrent that is already open is no error for the client, only a different "result".
    if (result == added || result == already_open) {
        reply.set("result", result == added ? "added" : "already open");
        return;
    }
    reply.set("result", "refused");
    reply.set("error", result == engine_not_running ? std::string("the engine is not running")
                                                    : std::string(metainfo_error_text(refusal)));
}

// An admin link calls this for each request it has parsed and encodes the returned value at once.
// The link's loop waits meanwhile, so slow work here holds up that loop.
Cbencode_value Cserver::admin_request(const Cbencode_value& request) {
    // The guard locks the server object itself and releases it on every return, including the
    // early ones below.
    std::lock_guard<Cserver> g(*this);
    Cbencode_value reply(Cbencode_value::vt_dictionary);
    const std::string& action = request.find("action").string();
    if (action == "close torrent") {
        close_torrent(request.find("hash").string(), false);
    } else if (action == "get options") {
        reply.set("admin port", bound_admin_port());
        reply.set("peer port", bound_peer_port());
        reply.set("tracker port", bound_tracker_port());
        reply.set("upload rate", upload_rate());
        reply.set("download rate", download_rate());
        reply.set("upload slots", upload_slots());
        reply.set("seeding ratio", seeding_ratio());
        reply.set("local discovery", local_discovery() ? 1 : 0);
        reply.set("port mapping", port_mapping() ? 1 : 0);
        // The status text is sent only while mapping is on; the 0 or 1 before it is always there.
        if (port_mapping())
            reply.set("port mapping status", port_mapping_status());
        reply.set("encryption", encryption_name(encryption()));
    } else if (action == "get status") {
        Cbencode_value files(Cbencode_value::vt_dictionary);
        for (auto& t : torrents_) {
            Cbencode_value d = status_of(*t);
            int64_t done = 0;
            int64_t total = 0;
            // `done` and `total` mean something only when the call returns 0. Otherwise the entry
            // can say "moving" without "moved" and "to move", and clients must cope with that.
            if (t->moving && move_progress(t->info_hash, done, total) == 0) {
                d.set("moved", done);
                d.set("to move", total);
            }
            // Entries are keyed by the torrent's info hash, the same value the other actions take
            // as "hash".
            files.set(t->info_hash, d);
        }
        reply.set("files", files);
        // Here "port mapping" holds the status, while in "get options" the same key holds 0 or 1.
        if (port_mapping())
            reply.set("port mapping", port_mapping_status());
    } else if (action == "get details") {
        Ctorrent* t = find_torrent(request.find("hash").string());
        if (!t) {
            reply.set("error", "no torrent has that info hash");
            return reply;
        }
        // The torrent fills a plain record first, and details_value then encodes it. `t` is used
        // only while the lock is held.
        Ctorrent_details d;
        t->details(d);
        reply.set("details", details_value(d));
    } else if (action == "get dht") {
        // The settings ("dht port": -1 follows the peer port, 0 is off; "dht
        // bootstrap") and the node's state ("port" bound, "nodes", traffic).
        reply = dht_->status();
        // The assignment above replaced the whole reply, so keys of our own must be set after it.
        reply.set("dht port", dht_port_setting());
        reply.set("dht bootstrap", dht_bootstrap());
    } else if (action == "open link") {
        open_link_reply(request.find("link").string(), reply);
    } else if (action == "open torrent") {
        open_torrent_reply(request.find("torrent"), reply, request.find("destination").string());
    } else if (action == "pause torrent") {
        pause_torrent(request.find("hash").string());
    } else if (action == "recheck torrent") {
        int r = recheck_torrent(request.find("hash").string());
        // Any other result leaves the reply without an "error".
        if (r == 1)
            reply.set("error", "no torrent has that info hash");
        else if (r == 2)
            reply.set("error", "the torrent has no data to check yet");
    } else if (action == "set options") {
        // The download rate is checked before anything changes: a refused
        // request changes nothing.
        int64_t download = download_rate();
        // `download` starts as the current rate, so a request without the key writes the same rate
        // back below.
        if (std::string problem = read_rate(request, "download rate", download); !problem.empty()) {
            reply.set("error", problem);
            return reply;
        }
        int mode = encryption();
        // `mode` is assigned only when the key is present; otherwise it keeps the current mode. A
        // negative number means the name was not recognised.
        if (request.has("encryption") &&
            (mode = encryption_from_name(request.find("encryption").string())) < 0) {
            reply.set("error", "encryption is plain, prefer or require");
            return reply;
        }
        // From here on nothing is refused. A new check that can fail belongs above this line, or a
        // refused request would leave some options changed.
        encryption(mode);
        download_rate(static_cast<int>(download));
        // Each option is touched only when its key is present, so a client can send just the one
        // it wants to change.
        if (request.has("peer port"))
            peer_port(int32_of(request.find("peer port")));
        if (request.has("tracker port"))
            tracker_port(int32_of(request.find("tracker port")));
        if (request.has("upload rate"))
            upload_rate(int32_of(request.find("upload rate")));
        if (request.has("upload slots"))
            upload_slots(int32_of(request.find("upload slots")));
        if (request.has("seeding ratio"))
            seeding_ratio(int32_of(request.find("seeding ratio")));
        // Any number but 0 turns it on.
        if (request.has("local discovery"))
            local_discovery(int32_of(request.find("local discovery")) != 0);
        if (request.has("port mapping"))
            port_mapping(int32_of(request.find("port mapping")) != 0);
        if (request.has("dht port"))
            dht_port(int32_of(request.find("dht port")));
        if (request.has("dht bootstrap"))
            dht_bootstrap(request.find("dht bootstrap").string());
    } else if (action == "set torrent limits") {
        // "upload limit" and "download limit" of one torrent; a key left
        // out keeps its value.
        int up = 0;
        int down = 0;
        const std::string& hash = request.find("hash").string();
        // Fetches the present limits, which serve as defaults for keys left out, and finds out
        // whether the torrent exists: a nonzero return means it does not.
        if (torrent_rate_limits(hash, up, down)) {
            reply.set("error", "no torrent has that info hash");
            return reply;
        }
        int64_t new_up = up;
        int64_t new_down = down;
        // Both limits are checked before either is set. A good "upload limit" beside a bad
        // "download limit" changes nothing, and when both are bad only the upload problem is
        // reported.
        std::string problem = read_rate(request, "upload limit", new_up);
        if (problem.empty())
            problem = read_rate(request, "download limit", new_down);
        if (!problem.empty()) {
            reply.set("error", problem);
            return reply;
        }
        // Both limits are written together; one that was not in the request gets its present value
        // again.
        set_torrent_rate_limits(hash, static_cast<int>(new_up), static_cast<int>(new_down));
    } else if (action == "move torrent") {
        // "folder": where the data goes; the reply's "result" is "moving" or
        // "refused" (with "error"); the status says "moving" until it is done.
        std::string problem;
        // The reply only says whether the move began. Its progress shows in later "get status"
        // replies as "moved" and "to move".
        int r =
            move_torrent(request.find("hash").string(), request.find("folder").string(), &problem);
        reply.set("result", r == move_started ? "moving" : "refused");
        if (r != move_started)
            reply.set("error", problem);
    } else if (action == "unpause torrent") {
        unpause_torrent(request.find("hash").string());
    }
    return reply;
}
