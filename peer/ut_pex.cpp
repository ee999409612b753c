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

std::vector<Cpex_message::Cpeer> read_peers(const Cbencode_value& v, size_t most) {
    std::vector<Cpex_message::Cpeer> peers;
    const std::string& s = v.type() == Cbencode_value::vt_string ? v.string() : std::string();
    for (size_t i = 0; i + 6 <= s.size() && peers.size() < most; i += 6) {
        Cpex_message::Cpeer p{};
        std::memcpy(&p.ipa, s.data() + i, 4);
        std::memcpy(&p.port, s.data() + i + 4, 2);
        peers.push_back(p);
    }
    return peers;
}

std::vector<std::string> read_peers6(const Cbencode_value& v, size_t most) {
    std::vector<std::string> peers;
    const std::string& s = v.type() == Cbencode_value::vt_string ? v.string() : std::string();
    for (size_t i = 0; i + 18 <= s.size() && peers.size() < most; i += 18)
        peers.push_back(s.substr(i, 18));
    return peers;
}

std::string compact(uint32_t ipa, uint16_t port) {
    std::string s(6, '\0');
    std::memcpy(s.data(), &ipa, 4);
    std::memcpy(s.data() + 4, &port, 2);
    return s;
}

} // namespace

bool parse_ut_pex(std::string_view payload, Cpex_message& out, size_t most) {
    Cbencode_value v;
    if (v.parse(payload) || v.type() != Cbencode_value::vt_dictionary)
        return false;
    out.added = read_peers(v.find("added"), most);
    out.dropped = read_peers(v.find("dropped"), most);
    const Cbencode_value& f = v.find("added.f");
    if (f.type() == Cbencode_value::vt_string)
        for (size_t i = 0; i < out.added.size() && i < f.string().size(); i++)
            out.added[i].flags = static_cast<unsigned char>(f.string()[i]);
    out.added6 = read_peers6(v.find("added6"), most);
    out.dropped6 = read_peers6(v.find("dropped6"), most);
    return true;
}

void Cut_pex::handle(Cpeer_link& link, Cextension_protocol&, const unsigned char* payload,
                     size_t n) {
    Cpex_message m;
    if (!parse_ut_pex(std::string_view(reinterpret_cast<const char*>(payload), n), m, max_entries))
        return;
    Ctorrent& t = link.torrent();
    uint32_t own_ipa = t.server ? t.server->bind_ipa() : 0;
    uint16_t own_port = htons(static_cast<uint16_t>(t.server ? t.server->bound_peer_port() : 0));
    for (const Cpex_message::Cpeer& p : m.added) {
        if (!p.ipa || !p.port || (p.ipa == own_ipa && p.port == own_port))
            continue;
        t.add_new_peer(p.ipa, p.port);
    }
    for (std::string& a : m.added6)
        if (added6_.size() < max_entries)
            added6_.push_back(std::move(a));
    for (std::string& d : m.dropped6)
        if (dropped6_.size() < max_entries)
            dropped6_.push_back(std::move(d));
    link.alert(7, "Peer: ut_pex, " + std::to_string(m.added.size()) + " added, " +
                      std::to_string(m.dropped.size()) + " dropped");
}

void Cut_pex::step(Cpeer_link& link, Cextension_protocol& protocol) {
    int64_t now = peer_wire::now();
    if (!protocol.remote_offers(name) || (sent_ && now - sent_ < interval) ||
        (looked_ && now - looked_ < look_interval))
        return;
    looked_ = now;
    // Peers connected now whose listen port is known, other than the remote.
    std::map<uint32_t, std::pair<uint16_t, unsigned char>> now_connected;
    for (const auto& base : link.torrent().links) {
        auto* l = dynamic_cast<const Cpeer_link*>(base.get());
        if (!l || l == &link || l->state() != Cpeer_link::state_connected ||
            !l->remote_listen_port())
            continue;
        unsigned char flags =
            (l->remote_left() == 0 ? flag_seed : 0) | (l->local_link() ? flag_reachable : 0);
        now_connected[l->remote_ipa()] = {l->remote_listen_port(), flags};
    }
    std::string added, flags, dropped;
    size_t added_count = 0, dropped_count = 0;
    for (const auto& [ipa, entry] : now_connected) {
        if (added_count >= max_entries)
            break;
        auto it = told_.find(ipa);
        if (it != told_.end() && it->second == entry.first)
            continue;
        added += compact(ipa, entry.first);
        flags += static_cast<char>(entry.second);
        told_[ipa] = entry.first;
        added_count++;
    }
    for (auto it = told_.begin(); it != told_.end() && dropped_count < max_entries;) {
        if (now_connected.count(it->first)) {
            ++it;
            continue;
        }
        dropped += compact(it->first, it->second);
        dropped_count++;
        it = told_.erase(it);
    }
    if (added.empty() && dropped.empty())
        return;
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("added", added);
    d.set("added.f", flags);
    d.set("dropped", dropped);
    Cbuffer b = d.encode();
    protocol.send(link, name, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    sent_ = now;
}
