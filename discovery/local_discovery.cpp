/*
 * Announces wanted info hashes to a multicast group on the local network and collects the
 * announces of others. open() joins the group on each usable interface and remembers those in
 * interfaces_, which announce() later sends through one by one. want() decides when a hash is due,
 * and prune() forgets hashes no longer asked for. For reading, handles() adds the socket to a set
 * and receive() expects that set back after the wait.
 */
#include "discovery/local_discovery.h"

#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/rand.h>

#include "discovery/lsd_message.h"
#include "foundation/text.h"

namespace {

const char group_text[] = "239.192.152.143";

uint32_t group_ipa() {
    in_addr a{};
    inet_pton(AF_INET, group_text, &a);
    return a.s_addr;
}

// IPv4 addresses of the interfaces that are up and take multicast.
std::vector<uint32_t> multicast_interfaces() {
    std::vector<uint32_t> found;
    ifaddrs* list = nullptr;
    // On failure no list was allocated, so there is nothing to free.
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs also lists interfaces without an address, where ifa_addr is null.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST))
            continue;
        found.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return found;
}

} // namespace

Clocal_discovery::Clocal_discovery() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1)
        std::memset(bytes, 0, sizeof(bytes));
    // Eight random bytes in hex, sent with each announce. Multicast loops back to this host, and
    // receive() knows our own datagrams by this value.
    cookie_ = hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof(bytes)));
}

bool Clocal_discovery::open(const Cnet_address& bind, uint16_t port) {
    close();
    port_ = port;
    Csocket s;
    if (s.open(SOCK_DGRAM).handle() < 0) {
        error_ = "no socket: " + error_name(Csocket::last_error());
        return false;
    }
    // Other clients on this host listen on the same group port.
    s.reuse_address(true);
    int on = 1;
    s.setsockopt(SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    // Bound to the group so that only its datagrams arrive here.
    if (s.bind(group_ipa(), htons(port)) != 0) {
        error_ = "cannot bind " + std::string(group_text) + ':' + std::to_string(port) + ": " +
                 error_name(Csocket::last_error());
        return false;
    }
    unsigned char ttl = 1; // the local network only
    s.setsockopt(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    unsigned char loop = 1; // clients on this host hear us too
    s.setsockopt(IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));

    std::vector<uint32_t> candidates;
    // A specific IPv4 address limits discovery to its interface, while an unset or wildcard one
    // takes every multicast interface. An IPv6 address leaves no candidates, so open() fails
    // below.
    if (bind.is_v4() && !bind.is_any())
        candidates.push_back(bind.ipv4_n());
    else if (!bind.is_v6())
        candidates = multicast_interfaces();
    for (uint32_t ipa : candidates) {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = group_ipa();
        m.imr_interface.s_addr = ipa;
        // One join that fails does not stop the others. On Linux a second join of the group on the
        // same interface fails, so an interface with two addresses is kept once.
        if (s.setsockopt(IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) == 0)
            interfaces_.push_back(ipa);
    }
    if (interfaces_.empty()) {
        error_ = "no interface joined the local discovery group";
        return false;
    }
    // Set only after a join has succeeded, so a failed open() leaves the object closed.
    socket_ = s;
    error_.clear();
    return true;
}

void Clocal_discovery::close() {
    socket_.close();
    interfaces_.clear();
}

bool Clocal_discovery::want(const std::string& info_hash, Clock::time_point now) {
    auto [it, added] = wanted_.try_emplace(info_hash, Cwanted{now, now});
    it->second.wanted = now;
    // A new hash is announced at once. Later calls only renew `wanted` until announce_interval has
    // passed since the last announce.
    if (!added && now - it->second.announced < announce_interval)
        return false;
    it->second.announced = now;
    announce(info_hash);
    return true;
}

void Clocal_discovery::prune(Clock::time_point now) {
    // `wanted` is never older than `announced`, so an entry dropped here was last announced more
    // than two intervals ago, and wanting it again cannot announce it too early.
    for (auto it = wanted_.begin(); it != wanted_.end();)
        it = now - it->second.wanted > 2 * announce_interval ? wanted_.erase(it) : std::next(it);
}

void Clocal_discovery::announce(const std::string& info_hash) {
    if (!is_open() || peer_port_ == 0)
        return;
    std::string host = std::string(group_text) + ':' + std::to_string(port_);
    std::string text = make_lsd_announce(host, peer_port_, {info_hash}, cookie_);
    auto to = Cnet_address::v4(group_ipa(), port_);
    for (uint32_t ipa : interfaces_) {
        in_addr a{};
        a.s_addr = ipa;
        // A multicast datagram leaves through one interface, so it is chosen anew before each
        // send; sent_ therefore counts datagrams, not announces.
        socket_.setsockopt(IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a));
        if (socket_.sendto(text.data(), text.size(), to) > 0)
            ++sent_;
    }
}

void Clocal_discovery::handles(Csocket_set& read) const {
    if (is_open())
        read.add(socket_.handle());
}

std::vector<Clocal_discovery::Cfound> Clocal_discovery::receive(const Csocket_set& read) {
    std::vector<Cfound> found;
    if (!is_open() || !read.has(socket_.handle()))
        return found;
    // The extra byte exposes oversized datagrams: one cut to fit the buffer still reads as limit +
    // 1 and is skipped below.
    char buffer[lsd_datagram_limit + 1];
    // Bounds the work of one call; skipped datagrams count towards it too.
    for (int i = 0; i < datagrams_per_receive; ++i) {
        Cnet_address from;
        int r = socket_.recvfrom(buffer, sizeof(buffer), from);
        if (r < 0)
            break;
        if (!from.is_v4() || static_cast<size_t>(r) > lsd_datagram_limit)
            continue;
        auto a = read_lsd_announce(std::string_view(buffer, static_cast<size_t>(r)));
        if (!a || a->cookie == cookie_)
            continue;
        ++received_;
        // The peer's address is the datagram's sender combined with the port named in the message,
        // since the sending port belongs to discovery.
        for (auto& h : a->info_hashes)
            found.push_back({std::move(h), from.with_port(a->port)});
    }
    return found;
}
