// Torrents opened from a link (zevp:// or magnet:): known by their info hash
// until peers give them their info dictionary, then written out as a
// .torrent and taken on as any opened torrent.
#include "engine/server.h"
#include "engine/zevp_link.h"
#include "foundation/bencode.h"
#include "torrent/magnet_uri.h"

#include <sys/stat.h>

namespace {

// What both kinds of link come down to, so that open_link treats them alike.
struct Clink_parts {
    std::string info_hash;
    std::string name;
    std::vector<std::string> trackers;
    std::vector<Cnet_address> peers;
};

// 0 with the parts, or the result open_link gives the text.
int read_link(const std::string& text, Clink_parts& parts, std::string& problem) {
    if (is_magnet_uri(text)) {
        Cmagnet_uri m;
        if (magnet_error e = parse_magnet_uri(text, m); e != magnet_error::none) {
            problem = magnet_error_text(e);
            return Cserver::link_bad_magnet;
        }
        parts = {std::move(m.info_hash), std::move(m.name), std::move(m.trackers),
                 std::move(m.peers)};
        return 0;
    }
    Czevp_link link;
    if (int r = parse_zevp_link(text, link)) {
        // Text that is no magnet link gets here whatever it is, so link_not_zevp means it was
        // neither kind.
        problem =
            r == Cserver::link_not_zevp ? "not a magnet: or zevp:// link" : zevp_link_error_text(r);
        return r;
    }
    parts = {std::move(link.info_hash), {}, std::move(link.trackers), std::move(link.peers)};
    return 0;
}

} // namespace

int Cserver::open_link(const std::string& text, Clink_opened* opened) {
    Clink_parts parts;
    std::string problem;
    int r = read_link(text, parts, problem);
    // A link that cannot be read is refused without waiting. The wait comes before the lock below,
    // which start() takes on the engine's thread: waiting with it held would keep the engine from
    // ever running.
    if (r == 0 && !wait_until_running()) {
        r = link_engine_not_running;
        problem = "the engine is not running";
    }
    if (r) {
        if (opened)
            opened->problem = problem;
        return r;
    }
    // Held from the lookup to the insertion, so that two calls with the same link cannot both add
    // the torrent.
    std::lock_guard<Cserver> g(*this);
    if (opened)
        opened->info_hash = parts.info_hash;
    // For a torrent already open the link only brings peers: its trackers and name are not used.
    if (Ctorrent* t = find_torrent(parts.info_hash)) {
        for (const Cnet_address& a : parts.peers) {
            t->add_new_peer(a);
            if (t->wants_info() && t->link_peers.size() < max_magnet_peers)
                put_peer(t->link_peers, a);
        }
        // Ends the loop's wait, which may last a second, so that the new peers are not left until
        // it runs out.
        wake();
        return 0;
    }
    auto t = std::make_unique<Ctorrent>(this);
    t->trackers = parts.trackers;
    t->link_name = parts.name;
    for (const Cnet_address& a : parts.peers) {
        t->add_new_peer(a);
        if (t->link_peers.size() < max_magnet_peers)
            put_peer(t->link_peers, a);
    }
    t->info_hash = parts.info_hash;
    t->peer_id = make_peer_id();
    t->added_time = now_seconds();
    // The move leaves t null, so everything is set on the torrent before this.
    torrents_.push_front(std::move(t));
    if (opened)
        opened->added = true;
    mark_state_dirty();
    wake();
    return 0;
}

std::string Cserver::get_magnet_link(std::string_view info_hash) {
    std::lock_guard<Cserver> g(*this);
    Ctorrent* t = find_torrent(info_hash);
    return t ? t->magnet_link() : std::string();
}

// A link to a torrent already open counts as success: the reply gives its hash, with "already
// open" in place of "added".
void Cserver::open_link_reply(const std::string& link, Cbencode_value& reply) {
    Clink_opened opened;
    if (open_link(link, &opened) != 0) {
        reply.set("result", "refused");
        reply.set("error", opened.problem);
        return;
    }
    reply.set("result", opened.added ? "added" : "already open");
    reply.set("hash", opened.info_hash);
}

// Called inside the loop, from the link that brought the last block. The
// name was checked with the dictionary: it cannot lead out of Incompletes,
// nor out of Torrents.
void Cserver::info_received(Ctorrent& t) {
    std::string name = t.location;
    Cbencode_value metainfo(Cbencode_value::vt_dictionary);
    if (!t.trackers.empty()) {
        metainfo.set("announce", t.trackers.front());
        // Each tracker gets a tier of its own: trackers a and b give the announce a and the
        // announce-list [[a], [b]].
        Cbencode_value tiers(Cbencode_value::vt_list);
        for (const std::string& url : t.trackers) {
            Cbencode_value tier(Cbencode_value::vt_list);
            tier.append(Cbencode_value(url));
            tiers.append(tier);
        }
        metainfo.set("announce-list", tiers);
    }
    // Parsed so that it goes in as a dictionary, not as a string. The file keeps the torrent's
    // info hash only as long as encode() gives the same bytes back.
    Cbencode_value info;
    info.parse(t.info.view());
    metainfo.set("info", info);
    ::mkdir(torrents_path().c_str(), 0755);
    std::string path = torrents_path() + "/" + name + ".torrent";
    // A failed write is only alerted: the storage is opened all the same and the download goes on.
    if (metainfo.encode().write_file_atomic(path))
        t.alert(3, "Torrent: " + path + " cannot be written");
    t.open_storage(incompletes_path() + "/" + name);
    mark_state_dirty();
}
