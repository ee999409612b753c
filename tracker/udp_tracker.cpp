#include "tracker/udp_tracker.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <openssl/evp.h>

#include "foundation/stream.h"
#include "foundation/text.h"
#include "tracker/detail/keyed_hash.h"
#include "tracker/detail/secure_random.h"
#include "tracker/udp_tracker_packets.h"

namespace {

uint32_t read_u32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t read_u64(const unsigned char* p) {
    return uint64_t(read_u32(p)) << 32 | read_u32(p + 4);
}

// Replies are written in place with these (inline, in the hot path).
unsigned char* put_u32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
    return p + 4;
}

unsigned char* put_bytes(unsigned char* p, const void* data, size_t size) {
    memcpy(p, data, size);
    return p + size;
}

// The 4 or 16 address bytes of `a` into `out`; their count (0 for nothing).
// Straight from the socket address: this runs for every datagram.
size_t address_bytes(const Cnet_address& a, unsigned char* out) {
    if (a.is_v4()) {
        memcpy(out, &reinterpret_cast<const sockaddr_in*>(a.sockaddr_ptr())->sin_addr, 4);
        return 4;
    }
    if (a.is_v6()) {
        memcpy(out, &reinterpret_cast<const sockaddr_in6*>(a.sockaddr_ptr())->sin6_addr, 16);
        return 16;
    }
    return 0;
}

} // namespace

size_t Cudp_tracker::Chash::operator()(const t_info_hash& h) const {
    // Senders choose the info hashes they announce: a keyed hash keeps them
    // from filling one bucket and making every lookup walk it.
    return static_cast<size_t>(keyed_hash(h.data(), h.size()));
}

Cudp_tracker::Cudp_tracker(int32_t now) {
    // Connection ids prove that a sender can receive at its address; a base
    // that nobody can guess keeps them from being forged.
    cid_base_ = secure_random_u64();
    secure_random(random_state_, sizeof random_state_);
    random_state_[0] |= 1;
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    digest_md_ = EVP_MD_fetch(nullptr, "SHA1", nullptr);
#endif
    digest_ = EVP_MD_CTX_new();
    expire(now);
}

Cudp_tracker::~Cudp_tracker() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(digest_));
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    EVP_MD_free(static_cast<EVP_MD*>(digest_md_));
#endif
}

uint64_t Cudp_tracker::connection_id(uint32_t ipa) const {
    return connection_id(Cnet_address::v4(ipa, 0));
}

uint64_t Cudp_tracker::connection_id(const Cnet_address& sender) const {
    // The base, then the sender's 4 or 16 address bytes.
    unsigned char input[24];
    Cstream_writer w(input);
    w.write_int(8, cid_base_);
    size_t address_size = address_bytes(sender, input + 8);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX* context = static_cast<EVP_MD_CTX*>(digest_);
    const EVP_MD* md = digest_md_ ? static_cast<const EVP_MD*>(digest_md_) : EVP_sha1();
    EVP_DigestInit_ex(context, md, nullptr);
    EVP_DigestUpdate(context, input, 8 + address_size);
    EVP_DigestFinal_ex(context, digest, &size);
    // The first 8 bytes of the digest, most significant first.
    return read_u64(digest);
}

uint32_t Cudp_tracker::random_below(uint32_t n) {
    // xorshift128+: the choice of peers to hand out needs speed, not secrecy.
    uint64_t s1 = random_state_[0];
    const uint64_t s0 = random_state_[1];
    random_state_[0] = s0;
    s1 ^= s1 << 23;
    random_state_[1] = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
    return static_cast<uint32_t>(((random_state_[1] + s0) >> 32) * n >> 32);
}

namespace {

template <class M> const typename M::mapped_type* find_swarm(const M& swarms, std::string_view h) {
    if (h.size() != 20)
        return nullptr;
    typename M::key_type key;
    memcpy(key.data(), h.data(), 20);
    auto i = swarms.find(key);
    return i == swarms.end() ? nullptr : &i->second;
}

template <class M> size_t expire_swarms(M& swarms, int32_t oldest) {
    size_t removed = 0;
    for (auto i = swarms.begin(); i != swarms.end();) {
        size_t before = i->second.size();
        i->second.expire(oldest);
        removed += before - i->second.size();
        i = i->second.size() ? std::next(i) : swarms.erase(i);
    }
    return removed;
}

template <class M> size_t longest(const M& swarms) {
    size_t longest = 0;
    for (size_t b = 0; b < swarms.bucket_count(); b++)
        longest = std::max(longest, swarms.bucket_size(b));
    return longest;
}

// A peer's compact form in a reply, and the order replies list them in.
unsigned char* put_peer(unsigned char* w, const Cudp_peer& p) {
    w = put_bytes(w, &p.ipa, 4); // both as stored, in network order
    return put_bytes(w, &p.port, 2);
}

unsigned char* put_peer(unsigned char* w, const Cudp_peer6& p) {
    w = put_bytes(w, p.address, 16);
    return put_bytes(w, &p.port, 2);
}

auto reply_order(const Cudp_peer& p) {
    return std::pair(ntohl(p.ipa), ntohs(p.port));
}

auto reply_order(const Cudp_peer6& p) {
    Cudp_peer6::Ckey k = p.key();
    return std::tuple(k.high, k.low, ntohs(p.port));
}

// The peer an announce from `sender` stores. A peer behind the same private
// network as the tracker may name its IPv4 address; everyone else is stored
// where its datagram came from.
Cudp_peer peer_of(const Cudp_swarm*, const Cnet_address& sender, uint32_t ip_field, uint16_t port) {
    uint32_t ipa = sender.ipv4_n();
    return {ip_field && is_private_ipa(ipa) ? ip_field : ipa, port, 0};
}

Cudp_peer6 peer_of(const Cudp_swarm6*, const Cnet_address& sender, uint32_t, uint16_t port) {
    Cudp_peer6 p{};
    address_bytes(sender, p.address);
    p.port = port;
    return p;
}

} // namespace

const Cudp_swarm* Cudp_tracker::swarm(std::string_view info_hash) const {
    return find_swarm(swarms_, info_hash);
}

const Cudp_swarm6* Cudp_tracker::swarm6(std::string_view info_hash) const {
    return find_swarm(swarms6_, info_hash);
}

size_t Cudp_tracker::longest_bucket() const {
    return std::max(longest(swarms_), longest(swarms6_));
}

void Cudp_tracker::expire(int32_t now) {
    peers_ -= expire_swarms(swarms_, now - peer_lifetime);
    peers_ -= expire_swarms(swarms6_, now - peer_lifetime);
    // Full buckets tell nothing that a new one would not.
    for (auto i = buckets_.begin(); i != buckets_.end();) {
        const Cbucket& b = i->second;
        bool full = b.tokens + int64_t(now - b.time) * per_second_ >= burst_;
        i = full ? buckets_.erase(i) : std::next(i);
    }
    last_clean_ = now;
}

bool Cudp_tracker::take_announce(const Cnet_address& from, int32_t now) {
    if (per_second_ <= 0 || from.is_loopback())
        return true;
    uint64_t sender;
    if (from.is_v4()) {
        sender = uint64_t(0xffffffff) << 32 | from.ipv4_n();
    } else {
        unsigned char bytes[16];
        address_bytes(from, bytes);
        memcpy(&sender, bytes, 8);
    }
    if (buckets_.size() >= max_buckets && !buckets_.count(sender))
        buckets_.clear();
    auto [i, inserted] = buckets_.try_emplace(sender, Cbucket{now, burst_});
    Cbucket& b = i->second;
    if (!inserted && now != b.time) {
        int64_t refill = int64_t(now - b.time) * per_second_;
        b.tokens = static_cast<int32_t>(
            std::min<int64_t>(burst_, b.tokens + std::max<int64_t>(refill, 0)));
        b.time = now;
    }
    if (b.tokens <= 0)
        return false;
    b.tokens--;
    return true;
}

size_t Cudp_tracker::error_reply(const unsigned char* data, const char* text,
                                 unsigned char* reply) {
    unsigned char* w = put_u32(reply, ua_error);
    w = put_bytes(w, data + 12, 4);
    w = put_bytes(w, text, std::strlen(text));
    return static_cast<size_t>(w - reply);
}

size_t Cudp_tracker::handle(const unsigned char* data, size_t size, const sockaddr_in& from,
                            int32_t now, unsigned char* reply) {
    return handle(data, size, Cnet_address::v4(from.sin_addr.s_addr, ntohs(from.sin_port)), now,
                  reply);
}

size_t Cudp_tracker::handle(const unsigned char* data, size_t size, const Cnet_address& from,
                            int32_t now, unsigned char* reply) {
    if (size < 16 || from.empty())
        return 0;
    size = std::min(size, udp_datagram_capacity);
    uint32_t action = read_u32(data + 8);
    if (action == ua_connect) {
        uint64_t id = connection_id(from);
        unsigned char* w = put_u32(reply, ua_connect);
        w = put_bytes(w, data + 12, 4);
        w = put_u32(w, static_cast<uint32_t>(id >> 32));
        put_u32(w, static_cast<uint32_t>(id));
        return 16;
    }
    if (action != ua_announce && action != ua_scrape)
        return 0;
    if (action == ua_announce && size < udp_announce_size)
        return 0;
    if (read_u64(data) != connection_id(from))
        return 0;
    if (action == ua_scrape)
        return from.is_v6() ? scrape(swarms6_, data, size, reply)
                            : scrape(swarms_, data, size, reply);
    if (!take_announce(from, now)) {
        refused_rate_++;
        return 0;
    }
    return from.is_v6() ? announce(swarms6_, data, from, now, reply)
                        : announce(swarms_, data, from, now, reply);
}

bool Cudp_tracker::pick(size_t count, size_t n, uint32_t* picked) {
    if (count <= n)
        return false;
    // n distinct candidates at random. Few candidates: the first n steps of a
    // Fisher-Yates shuffle of their indexes. Many: random indexes, each taken
    // unless it was picked already (a small set remembers the picks; at most
    // every other draw is a repeat). Either way the work follows n, not the
    // swarm's size.
    uint32_t remaining = static_cast<uint32_t>(count);
    if (count <= 2 * n) {
        uint32_t places[400];
        for (uint32_t i = 0; i < remaining; i++)
            places[i] = i;
        for (size_t k = 0; k < n; k++, remaining--) {
            uint32_t r = random_below(remaining);
            picked[k] = places[r];
            places[r] = places[remaining - 1];
        }
    } else {
        constexpr uint32_t set_size = 512, empty = UINT32_MAX;
        uint32_t set[set_size];
        std::fill(set, set + set_size, empty);
        for (size_t k = 0; k < n;) {
            uint32_t r = random_below(remaining);
            uint32_t slot = (r * 2654435761u) & (set_size - 1);
            while (set[slot] != empty && set[slot] != r)
                slot = (slot + 1) & (set_size - 1);
            if (set[slot] == r)
                continue;
            set[slot] = r;
            picked[k++] = r;
        }
    }
    return true;
}

template <class S>
size_t Cudp_tracker::announce(t_swarms<S>& swarms, const unsigned char* data,
                              const Cnet_address& sender, int32_t now, unsigned char* reply) {
    t_info_hash hash;
    memcpy(hash.data(), data + 16, 20);
    auto found = swarms.find(hash);
    if (found == swarms.end()) {
        if (swarm_count() >= max_swarms_) {
            refused_swarms_++;
            return error_reply(data, "tracker full", reply);
        }
        found = swarms.try_emplace(hash).first;
    }
    S& s = found->second;

    bool left = read_u64(data + 64) != 0;
    uint32_t event = read_u32(data + 80);
    uint32_t ip_field;
    memcpy(&ip_field, data + 84, 4);
    int32_t wanted = static_cast<int32_t>(read_u32(data + 92));
    uint16_t port;
    memcpy(&port, data + 96, 2);

    auto peer = peer_of(&s, sender, ip_field, port);
    size_t before = s.size();
    if (event == 3)
        s.remove(peer);
    else if (!s.store(peer, left, now, peers_ < max_peers_))
        refused_peers_++;
    peers_ += s.size() - before; // wraps back when one left
    s.count_event(event);

    size_t most = sender.is_v6() ? max_peers6_sent : 200;
    size_t n = wanted < 0                            ? std::min<size_t>(100, most)
               : static_cast<size_t>(wanted) >= most ? most
                                                     : static_cast<size_t>(wanted);
    size_t count = s.candidates(left); // a seeder is sent no seeders
    unsigned char* w = put_u32(reply, ua_announce);
    w = put_bytes(w, data + 12, 4);
    w = put_u32(w, interval);
    w = put_u32(w, static_cast<uint32_t>(s.leechers));
    w = put_u32(w, static_cast<uint32_t>(s.seeders));
    uint32_t picked[200];
    if (pick(count, n, picked)) {
        for (size_t k = 0; k < n; k++)
            w = put_peer(w, s.candidate(picked[k]));
    } else {
        using P = std::remove_cvref_t<decltype(s.candidate(0))>;
        const P* all[200];
        for (size_t i = 0; i < count; i++)
            all[i] = &s.candidate(i);
        std::sort(all, all + count,
                  [](const P* a, const P* b) { return reply_order(*a) < reply_order(*b); });
        for (size_t i = 0; i < count; i++)
            w = put_peer(w, *all[i]);
    }
    return static_cast<size_t>(w - reply);
}

template <class S>
size_t Cudp_tracker::scrape(const t_swarms<S>& swarms, const unsigned char* data, size_t size,
                            unsigned char* reply) {
    unsigned char* w = put_u32(reply, ua_scrape);
    w = put_bytes(w, data + 12, 4);
    for (size_t i = 16; i + 20 <= size; i += 20) {
        t_info_hash hash;
        memcpy(hash.data(), data + i, 20);
        auto s = swarms.find(hash);
        bool known = s != swarms.end();
        w = put_u32(w, known ? static_cast<uint32_t>(s->second.seeders) : 0);
        w = put_u32(w, known ? static_cast<uint32_t>(s->second.completed) : 0);
        w = put_u32(w, known ? static_cast<uint32_t>(s->second.leechers) : 0);
    }
    return static_cast<size_t>(w - reply);
}
