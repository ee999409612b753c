#include "tracker/udp_tracker.h"

#include <algorithm>
#include <cstring>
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
    unsigned char input[12];
    Cstream_writer w(input);
    w.write_int(8, cid_base_);
    w.write_data(&ipa, 4);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX* context = static_cast<EVP_MD_CTX*>(digest_);
    const EVP_MD* md = digest_md_ ? static_cast<const EVP_MD*>(digest_md_) : EVP_sha1();
    EVP_DigestInit_ex(context, md, nullptr);
    EVP_DigestUpdate(context, input, sizeof input);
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

const Cudp_swarm* Cudp_tracker::swarm(std::string_view info_hash) const {
    if (info_hash.size() != 20)
        return nullptr;
    t_info_hash key;
    memcpy(key.data(), info_hash.data(), 20);
    auto i = swarms_.find(key);
    return i == swarms_.end() ? nullptr : &i->second;
}

size_t Cudp_tracker::longest_bucket() const {
    size_t longest = 0;
    for (size_t b = 0; b < swarms_.bucket_count(); b++)
        longest = std::max(longest, swarms_.bucket_size(b));
    return longest;
}

void Cudp_tracker::expire(int32_t now) {
    for (auto i = swarms_.begin(); i != swarms_.end();) {
        size_t before = i->second.size();
        i->second.expire(now - peer_lifetime);
        peers_ -= before - i->second.size();
        i = i->second.size() ? std::next(i) : swarms_.erase(i);
    }
    // Full buckets tell nothing that a new one would not.
    for (auto i = buckets_.begin(); i != buckets_.end();) {
        const Cbucket& b = i->second;
        bool full = b.tokens + int64_t(now - b.time) * per_second_ >= burst_;
        i = full ? buckets_.erase(i) : std::next(i);
    }
    last_clean_ = now;
}

bool Cudp_tracker::take_announce(uint32_t sender, int32_t now) {
    if (per_second_ <= 0 || (ntohl(sender) >> 24) == 127)
        return true;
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
    if (size < 16)
        return 0;
    size = std::min(size, udp_datagram_capacity);
    uint32_t action = read_u32(data + 8);
    uint32_t sender = from.sin_addr.s_addr;
    if (action == ua_connect) {
        uint64_t id = connection_id(sender);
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
    if (read_u64(data) != connection_id(sender))
        return 0;
    return action == ua_announce ? announce(data, size, sender, now, reply)
                                 : scrape(data, size, reply);
}

size_t Cudp_tracker::announce(const unsigned char* data, size_t size, uint32_t sender, int32_t now,
                              unsigned char* reply) {
    if (!take_announce(sender, now)) {
        refused_rate_++;
        return 0;
    }
    t_info_hash hash;
    memcpy(hash.data(), data + 16, 20);
    auto found = swarms_.find(hash);
    if (found == swarms_.end()) {
        if (swarms_.size() >= max_swarms_) {
            refused_swarms_++;
            return error_reply(data, "tracker full", reply);
        }
        found = swarms_.try_emplace(hash).first;
    }
    Cudp_swarm& s = found->second;

    bool left = read_u64(data + 64) != 0;
    uint32_t event = read_u32(data + 80);
    uint32_t ip_field;
    memcpy(&ip_field, data + 84, 4);
    int32_t wanted = static_cast<int32_t>(read_u32(data + 92));
    uint16_t port;
    memcpy(&port, data + 96, 2);

    // A peer behind the same private network as the tracker may name its
    // address; everyone else is stored where its datagram came from.
    uint32_t ipa = ip_field && is_private_ipa(sender) ? ip_field : sender;
    size_t before = s.size();
    if (event == 3)
        s.remove(ipa, port);
    else if (!s.store(ipa, port, left, now, peers_ < max_peers_))
        refused_peers_++;
    peers_ += s.size() - before; // wraps back when one left
    s.count_event(event);

    size_t n = wanted < 0 ? 100 : wanted >= 200 ? 200 : static_cast<size_t>(wanted);
    size_t count = s.candidates(left); // a seeder is sent no seeders
    unsigned char* w = put_u32(reply, ua_announce);
    w = put_bytes(w, data + 12, 4);
    w = put_u32(w, interval);
    w = put_u32(w, static_cast<uint32_t>(s.leechers));
    w = put_u32(w, static_cast<uint32_t>(s.seeders));
    auto write_peer = [&](const Cudp_peer& p) {
        w = put_bytes(w, &p.ipa, 4); // both as stored, in network order
        w = put_bytes(w, &p.port, 2);
    };
    if (count > n) {
        // n distinct candidates at random. Few candidates: the first n steps
        // of a Fisher-Yates shuffle of their indexes. Many: random indexes,
        // each taken unless it was picked already (a small set remembers the
        // picks; at most every other draw is a repeat). Either way the work
        // follows n, not the swarm's size.
        uint32_t picked[200];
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
        for (size_t k = 0; k < n; k++)
            write_peer(s.candidate(picked[k]));
    } else {
        const Cudp_peer* all[200];
        for (size_t i = 0; i < count; i++)
            all[i] = &s.candidate(i);
        std::sort(all, all + count, [](const Cudp_peer* a, const Cudp_peer* b) {
            return std::pair(ntohl(a->ipa), ntohs(a->port)) <
                   std::pair(ntohl(b->ipa), ntohs(b->port));
        });
        for (size_t i = 0; i < count; i++)
            write_peer(*all[i]);
    }
    return static_cast<size_t>(w - reply);
}

size_t Cudp_tracker::scrape(const unsigned char* data, size_t size, unsigned char* reply) {
    unsigned char* w = put_u32(reply, ua_scrape);
    w = put_bytes(w, data + 12, 4);
    for (size_t i = 16; i + 20 <= size; i += 20) {
        t_info_hash hash;
        memcpy(hash.data(), data + i, 20);
        auto s = swarms_.find(hash);
        bool known = s != swarms_.end();
        w = put_u32(w, known ? static_cast<uint32_t>(s->second.seeders) : 0);
        w = put_u32(w, known ? static_cast<uint32_t>(s->second.completed) : 0);
        w = put_u32(w, known ? static_cast<uint32_t>(s->second.leechers) : 0);
    }
    return static_cast<size_t>(w - reply);
}
