#include "torrent/torrent.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>

#include "foundation/bencode.h"
#include "foundation/clock.h"
#include "foundation/socket.h"
#include "foundation/socket_set.h"
#include "foundation/text.h"
#include "torrent/magnet_uri.h"

namespace {

std::string hex_of(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

} // namespace

void put_peer(Cpeer_addresses& peers, const Cnet_address& a) {
    auto [it, added] = peers.insert(a);
    if (!added && it->port() != a.port()) {
        peers.erase(it);
        peers.insert(a);
    }
}

Ctorrent::Ctorrent(Ctorrent_host* host) : server(host) {
    if (server)
        tracker = server->make_tracker_client(*this);
}

Ctorrent::~Ctorrent() {
    stop_writer();
    stop_hasher();
    // Links refer to the pieces and to this torrent while they close.
    for (auto& l : links)
        l->close();
    links.clear();
    for (auto& [url, l] : web_seed_links)
        l->close();
    web_seed_links.clear();
    tracker.reset();
}

void Ctorrent::alert(int level, std::string message) {
    alerts.push_back(Calert(now_seconds(), level, std::move(message), std::string()));
}

bool Ctorrent::seeding_ratio_reached() const {
    int ratio = server ? server->seeding_ratio() : 0;
    return left == 0 && ratio != 0 && total_uploaded / ratio > size;
}

namespace {

// Whole seconds, so the wait is between two and three.
constexpr int64_t relink_delay_seconds = 3;

} // namespace

void Ctorrent::open_links() {
    if (!relink_peers_.empty() && monotonic_seconds() - relink_time_ >= relink_delay_seconds) {
        for (const Cnet_address& a : relink_peers_)
            put_peer(new_peers, a);
        relink_peers_.clear();
    }
    while (!new_peers.empty() && server && server->accepting_peers() && below_link_limit()) {
        auto first = new_peers.begin();
        if (!find_link(*first) && !refused(*first))
            if (auto l = server->make_outgoing_link(*this, *first))
                links.push_back(std::move(l));
        new_peers.erase(first);
    }
}

int Ctorrent::pre_select(Csocket_set& r, Csocket_set& w, Csocket_set& e) {
    if (writer)
        writer->flush();
    collect_verified();
    if (checking())
        return 0;
    retry_after_disk_error();
    if (running) {
        if (seeding_ratio_reached()) {
            alert(5, "Seeding ratio reached");
            running = false;
        } else {
            open_links();
            open_web_seeds();
        }
    }
    int highest = 0;
    if (tracker)
        highest = std::max(highest, tracker->pre_select(r, w, e));
    for (auto& l : links)
        highest = std::max(highest, l->pre_select(r, w, e));
    for (auto& [url, l] : web_seed_links)
        highest = std::max(highest, l->pre_select(r, w, e));
    return highest;
}

void Ctorrent::post_select(Csocket_set& r, Csocket_set& w, Csocket_set& e) {
    collect_verified();
    if (checking())
        return;
    if (tracker)
        tracker->post_select(r, w, e);
    if (relink_) {
        relink_ = false;
        relink_time_ = monotonic_seconds();
        for (auto& l : links) {
            if (l->state() != Cpeer_link_base::state_closed)
                put_peer(relink_peers_, l->dial_address());
            l->close();
        }
    }
    for (auto it = links.begin(); it != links.end();) {
        Cpeer_link_base& l = **it;
        if (l.post_select(r, w, e) || l.state() == Cpeer_link_base::state_closed ||
            refused(l.remote_address())) {
            l.close();
            it = links.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = web_seed_links.begin(); it != web_seed_links.end();) {
        Cpeer_link_base& l = *it->second;
        if (l.post_select(r, w, e) || l.state() == Cpeer_link_base::state_closed) {
            l.close();
            it = web_seed_links.erase(it);
        } else {
            ++it;
        }
    }
    // The blocks this cycle received go to the writer together.
    if (writer)
        writer->flush();
}

void Ctorrent::open_web_seeds() {
    // Merkle torrents' blocks need proofs that a web server does not have.
    if (!server || merkle || left <= 0 || web_seeds.size() == web_seed_links.size())
        return;
    for (const std::string& url : web_seeds) {
        if (web_seed_links.count(url) || dropped_web_seeds.count(url))
            continue;
        if (auto l = server->make_web_seed(*this, url))
            web_seed_links.emplace(url, std::move(l));
        else
            dropped_web_seeds.insert(url); // not tried again
    }
}

void Ctorrent::add_new_peer(const Cnet_address& a) {
    if (a && !a.is_any())
        put_peer(new_peers, a);
}

void Ctorrent::add_known_peer(const Cnet_address& a) {
    if (a && !a.is_any())
        put_peer(known_peers, a);
}

Cpeer_link_base* Ctorrent::find_link(const Cnet_address& a) const {
    for (const auto& l : links)
        if (l->remote_address().same_address(a))
            return l.get();
    return nullptr;
}

bool Ctorrent::make_room(int32_t least_idle) {
    auto idlest = links.end();
    int32_t longest = least_idle - 1;
    for (auto it = links.begin(); it != links.end(); ++it)
        if ((*it)->state() != Cpeer_link_base::state_closed && (*it)->idle_time() > longest) {
            longest = (*it)->idle_time();
            idlest = it;
        }
    if (idlest == links.end())
        return false;
    Cpeer_link_base& l = **idlest;
    alert(
        Calert(now_seconds(), 7, "Peer: idle, replaced by a new peer", l.remote_address().text()));
    l.close();
    links.erase(idlest);
    return true;
}

bool Ctorrent::below_link_limit() const {
    int limit = server ? server->peer_limit_per_torrent() : 0;
    return limit <= 0 || links.size() < static_cast<size_t>(limit);
}

namespace {

// Two peers that dial each other at once each hold their own link and are
// offered the other's. Both must keep the same one, and neither knows the
// other's peer id yet: they keep the link that was dialled to the lower of
// the two listening endpoints, which each side knows as its own socket's
// local endpoint and the address it dialled. True when that is the
// incoming link, so the outgoing `existing` one gives way. A link of ours
// that is already up was kept by the other side: it stays.
bool dialled_each_other(const Cpeer_link_base& existing, const Csocket& incoming) {
    if (!existing.local_link() || existing.state() == Cpeer_link_base::state_connected)
        return false;
    Cnet_address ours = incoming.local_endpoint();
    Cnet_address theirs = existing.dial_address();
    return ours && ours.port() && ours < theirs;
}

} // namespace

bool Ctorrent::accept_link(std::string_view handshake, const Cnet_address& remote,
                           const Csocket& socket) {
    if (refused(remote) || !server)
        return false;
    // One link per address; an old one whose remote has closed it (a peer
    // that reconnects at once) gives way to the new connection.
    for (auto it = links.begin(); it != links.end(); ++it) {
        if (!(*it)->remote_address().same_address(remote))
            continue;
        if (!(*it)->remote_gone() && !dialled_each_other(**it, socket))
            return false;
        (*it)->close();
        links.erase(it);
        break;
    }
    // At a peer limit (in all or of this torrent) a new peer takes the place
    // of a link that has long been of no use to either side, or is turned away.
    if ((!server->accepting_peers() || !below_link_limit()) && !make_room(idle_before_replaced))
        return false;
    auto l = server->make_incoming_link(*this, handshake, remote, socket);
    if (!l)
        return false;
    links.push_back(std::move(l));
    return true;
}

bool Ctorrent::check_block(int64_t offset, std::string_view hash, std::string_view proof) {
    int i = file_at(offset);
    if (i < 0)
        return false;
    Ctorrent_file& f = files[i];
    int leaf = static_cast<int>((offset - f.offset) / merkle_block_size);
    if (leaf >= f.merkle_tree.leaf_count())
        return false;
    return f.merkle_tree.check_and_store(leaf, hash, proof);
}

std::string Ctorrent::merkle_proof(int64_t offset, int levels) const {
    int i = file_at(offset);
    if (i < 0)
        return std::string();
    const Ctorrent_file& f = files[i];
    int leaf = static_cast<int>((offset - f.offset) / merkle_block_size);
    if (leaf >= f.merkle_tree.leaf_count())
        return std::string();
    return f.merkle_tree.get_proof(leaf, levels);
}

std::string Ctorrent::link() const {
    std::string text = "zevp://";
    // Commas end each URL, so a comma inside one is escaped too (the reader
    // decodes %2c like any other escape).
    for (const std::string& url : trackers) {
        for (char c : uri_encode(url))
            text += c == ',' ? std::string("%2c") : std::string(1, c);
        text += ',';
    }
    text += "/" + hex_encode(info_hash) + "/";
    // The link's peer part holds IPv4 peers alone.
    if (server && server->public_ipa())
        text += hex_of(ntohl(server->public_ipa()), 8) +
                hex_of(static_cast<uint16_t>(server->bound_peer_port()), 4);
    for (const auto& l : links) {
        Cnet_address a = l->remote_address();
        if (l->state() == Cpeer_link_base::state_connected && a.is_v4())
            text += hex_of(ntohl(a.ipv4_n()), 8) + hex_of(a.port(), 4);
    }
    return text;
}

std::string Ctorrent::magnet_link() const {
    Cmagnet_uri m;
    m.info_hash = info_hash;
    m.trackers = trackers;
    m.name = info.empty() ? link_name : info_name;
    return write_magnet_uri(m);
}

std::vector<int> Ctorrent::tracker_tier_list() const {
    int next = 0;
    for (const auto& [url, tier] : tracker_tiers)
        next = std::max(next, tier + 1);
    std::vector<int> tiers;
    tiers.reserve(trackers.size());
    for (const std::string& url : trackers) {
        auto it = tracker_tiers.find(url);
        tiers.push_back(it != tracker_tiers.end() ? it->second : next++);
    }
    return tiers;
}

std::unique_ptr<Cpeer_link_base> Ctorrent_host::make_web_seed(Ctorrent&, const std::string&) {
    return nullptr;
}
