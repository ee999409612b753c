#include "peer/ut_pex.h"

#include <arpa/inet.h>
#include <cstring>

#include "foundation/bencode.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

namespace {

// Flags of added.f.
constexpr unsigned char flag_seed = 0x02;
constexpr unsigned char flag_reachable = 0x10;

// Compact entries of `width` bytes (6 or 18).
std::vector<Cnet_address> read_compact(const Cbencode_value& v, size_t width, size_t most) {
    std::vector<Cnet_address> peers;
    const std::string& s = v.type() == Cbencode_value::vt_string ? v.string() : std::string();
    for (size_t i = 0; i + width <= s.size() && peers.size() < most; i += width)
        if (auto a = Cnet_address::from_compact(std::string_view(s).substr(i, width)))
            peers.push_back(*a);
    return peers;
}

std::vector<Cpex_message::Cpeer> read_added(const Cbencode_value& d, const char* key,
                                            const char* flags_key, size_t width, size_t most) {
    std::vector<Cpex_message::Cpeer> peers;
    for (const Cnet_address& a : read_compact(d.find(key), width, most))
        peers.push_back({a, 0});
    const Cbencode_value& f = d.find(flags_key);
    if (f.type() == Cbencode_value::vt_string)
        for (size_t i = 0; i < peers.size() && i < f.string().size(); i++)
            peers[i].flags = static_cast<unsigned char>(f.string()[i]);
    return peers;
}

// One family's part of a message to send.
struct Cpex_part {
    std::string added, flags, dropped;
    size_t added_count = 0, dropped_count = 0;
};

} // namespace

bool parse_ut_pex(std::string_view payload, Cpex_message& out, size_t most) {
    Cbencode_value v;
    if (v.parse(payload) || v.type() != Cbencode_value::vt_dictionary)
        return false;
    out.added = read_added(v, "added", "added.f", 6, most);
    out.added6 = read_added(v, "added6", "added6.f", 18, most);
    out.dropped = read_compact(v.find("dropped"), 6, most);
    out.dropped6 = read_compact(v.find("dropped6"), 18, most);
    return true;
}

void Cut_pex::handle(Cpeer_link& link, Cextension_protocol&, const unsigned char* payload,
                     size_t n) {
    // As many as this side sends: a remote that floods the list is heard
    // once a minute.
    int64_t now = peer_wire::now();
    if (received_ && now - received_ < interval)
        return;
    Cpex_message m;
    if (!parse_ut_pex(std::string_view(reinterpret_cast<const char*>(payload), n), m, max_entries))
        return;
    received_ = now;
    Ctorrent& t = link.torrent();
    Cnet_address own = t.server ? t.server->bind_address() : Cnet_address();
    uint16_t own_port = static_cast<uint16_t>(t.server ? t.server->bound_peer_port() : 0);
    for (const auto* list : {&m.added, &m.added6})
        for (const Cpex_message::Cpeer& p : *list) {
            const Cnet_address& a = p.address;
            if (a.is_any() || !a.port() || (a.same_address(own) && a.port() == own_port))
                continue;
            t.add_new_peer(a);
        }
    link.alert(7, "Peer: ut_pex, " + std::to_string(m.added.size() + m.added6.size()) + " added, " +
                      std::to_string(m.dropped.size() + m.dropped6.size()) + " dropped");
}

void Cut_pex::step(Cpeer_link& link, Cextension_protocol& protocol) {
    int64_t now = peer_wire::now();
    if (!protocol.remote_offers(name) || (sent_ && now - sent_ < interval) ||
        (looked_ && now - looked_ < look_interval))
        return;
    looked_ = now;
    // Peers connected now whose listen port is known, other than the remote.
    std::map<Cnet_address, unsigned char> now_connected;
    Cpeer_addresses connected_hosts;
    for (const auto& base : link.torrent().links) {
        auto* l = dynamic_cast<const Cpeer_link*>(base.get());
        if (!l || l == &link || l->state() != Cpeer_link::state_connected ||
            !l->remote_listen_port())
            continue;
        unsigned char flags =
            (l->remote_left() == 0 ? flag_seed : 0) | (l->local_link() ? flag_reachable : 0);
        Cnet_address a = l->dial_address();
        if (connected_hosts.insert(a).second)
            now_connected[a] = flags;
    }
    Cpex_part v4, v6;
    for (const auto& [a, entry_flags] : now_connected) {
        Cpex_part& part = a.is_v4() ? v4 : v6;
        if (part.added_count >= max_entries)
            continue;
        auto it = told_.find(a);
        if (it != told_.end() && it->port() == a.port())
            continue;
        part.added += a.compact();
        part.flags += static_cast<char>(entry_flags);
        put_peer(told_, a);
        part.added_count++;
    }
    for (auto it = told_.begin(); it != told_.end();) {
        Cpex_part& part = it->is_v4() ? v4 : v6;
        if (connected_hosts.count(*it) || part.dropped_count >= max_entries) {
            ++it;
            continue;
        }
        part.dropped += it->compact();
        part.dropped_count++;
        it = told_.erase(it);
    }
    if (v4.added.empty() && v4.dropped.empty() && v6.added.empty() && v6.dropped.empty())
        return;
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("added", v4.added);
    d.set("added.f", v4.flags);
    d.set("dropped", v4.dropped);
    if (!v6.added.empty() || !v6.dropped.empty()) {
        d.set("added6", v6.added);
        d.set("added6.f", v6.flags);
        d.set("dropped6", v6.dropped);
    }
    Cbuffer b = d.encode();
    protocol.send(link, name, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    sent_ = now;
}
