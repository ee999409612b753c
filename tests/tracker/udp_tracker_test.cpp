#include "tracker/udp_tracker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "foundation/socket.h"
#include "foundation/socket_set.h"
#include "foundation/stream.h"
#include "tracker/detail/keyed_hash.h"
#include "tracker/udp_tracker_packets.h"
#include "tracker_fixtures.h"

namespace {

constexpr int32_t t0 = 1700000000;

sockaddr_in from(const char* ip, uint16_t port = 6881) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = dotted(ip);
    a.sin_port = htons(port);
    return a;
}

std::string hash_of(int i) {
    return std::string(19, 'h') + static_cast<char>(i);
}

struct Creply {
    std::vector<unsigned char> bytes;
    uint32_t u32(size_t at) const {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
               uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    }
    size_t peers() const { return bytes.size() < 20 ? 0 : (bytes.size() - 20) / 6; }
    uint32_t peer_ipa(size_t i) const {
        uint32_t a;
        memcpy(&a, &bytes[20 + 6 * i], 4);
        return a;
    }
};

class UdpTracker : public ::testing::Test {
protected:
    Cudp_tracker tracker{t0};

    Creply send(const std::string& datagram, const sockaddr_in& sender, int32_t now = t0) {
        unsigned char reply[Cudp_tracker::max_reply_size];
        size_t n = tracker.handle(reinterpret_cast<const unsigned char*>(datagram.data()),
                                  datagram.size(), sender, now, reply);
        return {std::vector<unsigned char>(reply, reply + n)};
    }

    uint64_t cid(const sockaddr_in& sender) {
        std::string c = udp_connect_request(77);
        Creply r = send(c, sender);
        EXPECT_EQ(r.bytes.size(), 16u);
        EXPECT_EQ(r.u32(0), 0u);
        EXPECT_EQ(r.u32(4), 77u);
        return uint64_t(r.u32(8)) << 32 | r.u32(12);
    }

    Creply announce(const sockaddr_in& sender, const std::string& hash, int64_t left, int event,
                    uint32_t ip_field = 0, int32_t wanted = -1, int32_t now = t0) {
        Cannounce a;
        a.info_hash = hash;
        a.peer_id = std::string(20, 'p');
        a.left = left;
        a.event = event;
        a.public_ipa = ip_field;
        a.peer_port = ntohs(sender.sin_port);
        std::string p = udp_announce_request(cid(sender), 5, a);
        // number wanted
        Cstream_writer w(p.data() + 92);
        w.write_int(4, static_cast<uint32_t>(wanted));
        return send(p, sender, now);
    }

    std::string scrape_request(uint64_t connection_id, const std::vector<std::string>& hashes) {
        std::string s(16, '\0');
        Cstream_writer w(s.data());
        w.write_int(8, connection_id);
        w.write_int(4, 2);
        w.write_int(4, 9);
        for (const std::string& h : hashes)
            s += h;
        return s;
    }
};

} // namespace

TEST_F(UdpTracker, ConnectionIdsBelongToOneAddress) {
    sockaddr_in a = from("127.0.0.2"), b = from("127.0.0.3");
    uint64_t id = cid(a);
    EXPECT_EQ(cid(a), id);
    EXPECT_EQ(cid(from("127.0.0.2", 999)), id); // ports do not matter
    EXPECT_NE(cid(b), id);
    EXPECT_EQ(tracker.connection_id(a.sin_addr.s_addr), id);

    // b presents a's id: no answer, nothing stored.
    Cannounce ann;
    ann.info_hash = hash_of(1);
    ann.left = 1;
    std::string p = udp_announce_request(id, 5, ann);
    EXPECT_TRUE(send(p, b).bytes.empty());
    EXPECT_EQ(tracker.swarm(hash_of(1)), nullptr);
    EXPECT_EQ(send(p, a).bytes.size(), 26u);

    // Another tracker (another start) gives other ids.
    Cudp_tracker other(t0);
    EXPECT_NE(other.connection_id(a.sin_addr.s_addr), id);
}

TEST_F(UdpTracker, IgnoresShortAndUnknownDatagrams) {
    sockaddr_in a = from("127.0.0.2");
    Cannounce ann;
    ann.info_hash = hash_of(1);
    ann.left = 1;
    std::string p = udp_announce_request(cid(a), 5, ann);
    EXPECT_TRUE(send(p.substr(0, 97), a).bytes.empty());
    EXPECT_TRUE(send(udp_connect_request(1).substr(0, 15), a).bytes.empty());
    std::string odd = udp_connect_request(1);
    odd[11] = 7; // action 7
    EXPECT_TRUE(send(odd, a).bytes.empty());
    EXPECT_EQ(tracker.swarm_count(), 0u);
    EXPECT_EQ(send(p, a).bytes.size(), 20u + 6); // the full 98 bytes are answered
}

TEST_F(UdpTracker, CountsFollowEveryAnnounce) {
    sockaddr_in a = from("127.0.0.2"), b = from("127.0.0.3");
    Creply r = announce(a, hash_of(1), 100, 2);
    EXPECT_EQ(r.u32(0), 1u);
    EXPECT_EQ(r.u32(4), 5u);
    EXPECT_EQ(r.u32(8), 1800u);
    EXPECT_EQ(r.u32(12), 1u); // leechers
    EXPECT_EQ(r.u32(16), 0u); // seeders
    EXPECT_EQ(r.peers(), 1u); // the announcer itself

    announce(b, hash_of(1), 100, 2);
    r = announce(a, hash_of(1), 0, 1); // a completes: leecher -> seeder
    EXPECT_EQ(r.u32(12), 1u);
    EXPECT_EQ(r.u32(16), 1u);
    EXPECT_EQ(r.peers(), 1u); // a seeder is sent only leechers
    EXPECT_EQ(r.peer_ipa(0), b.sin_addr.s_addr);

    r = announce(b, hash_of(1), 100, 3); // b stops: gone, and the reply excludes it
    EXPECT_EQ(r.u32(12), 0u);
    EXPECT_EQ(r.u32(16), 1u);
    EXPECT_EQ(r.peers(), 1u);
    EXPECT_EQ(r.peer_ipa(0), a.sin_addr.s_addr);

    const Cudp_swarm* s = tracker.swarm(hash_of(1));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->started, 2);
    EXPECT_EQ(s->completed, 1);
    EXPECT_EQ(s->stopped, 1);
    EXPECT_EQ(s->size(), 1u);

    // Scrape: seeders, completed, leechers; three zeros for an unknown hash.
    r = send(scrape_request(cid(a), {hash_of(1), hash_of(2)}), a);
    ASSERT_EQ(r.bytes.size(), 8u + 24);
    EXPECT_EQ(r.u32(0), 2u);
    EXPECT_EQ(r.u32(4), 9u);
    EXPECT_EQ(r.u32(8), 1u);
    EXPECT_EQ(r.u32(12), 1u);
    EXPECT_EQ(r.u32(16), 0u);
    EXPECT_EQ(r.u32(20) | r.u32(24) | r.u32(28), 0u);
    r = send(scrape_request(cid(a), {hash_of(9)}), a);
    EXPECT_EQ(r.bytes.size(), 20u);
    EXPECT_TRUE(send(scrape_request(cid(b), {hash_of(1)}), a).bytes.empty());
}

TEST_F(UdpTracker, AddressFieldCountsOnlyFromPrivateSenders) {
    uint32_t field = dotted("10.9.8.7");
    announce(from("192.168.1.5"), hash_of(1), 1, 0, field);
    announce(from("8.8.4.4"), hash_of(1), 1, 0, field);
    const Cudp_swarm* s = tracker.swarm(hash_of(1));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->find(field, htons(6881)), nullptr);
    EXPECT_NE(s->find(dotted("8.8.4.4"), htons(6881)), nullptr);
    EXPECT_EQ(s->find(dotted("192.168.1.5"), htons(6881)), nullptr);
    EXPECT_EQ(s->size(), 2u);
}

TEST_F(UdpTracker, NumberOfPeersSent) {
    // 250 peers of one swarm announce through their address fields.
    for (int i = 0; i < 250; i++)
        announce(from("127.0.0.1", 7000 + i), hash_of(1), 1, 0, htonl(0x0a000000 + 250 - i));
    struct {
        int32_t wanted;
        size_t expected;
    } cases[] = {{-1, 100}, {1000, 200}, {200, 200}, {17, 17}, {0, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.wanted);
        // The last of the 250 (10.0.0.1, port 7249) asks.
        Creply r = announce(from("127.0.0.1", 7249), hash_of(1), 1, 0, htonl(0x0a000001), c.wanted);
        ASSERT_EQ(r.peers(), c.expected);
        std::set<uint32_t> distinct;
        for (size_t i = 0; i < r.peers(); i++)
            distinct.insert(r.peer_ipa(i));
        EXPECT_EQ(distinct.size(), c.expected);
    }
    // Five peers: all, in increasing order of address.
    for (uint32_t last : {5, 3, 1, 4, 2})
        announce(from("127.0.0.1", 8000), hash_of(2), 1, 0, htonl(0xc0a80100 + last * 256 + 1));
    Creply r = announce(from("127.0.0.1", 8000), hash_of(2), 1, 0, htonl(0xc0a80301));
    ASSERT_EQ(r.peers(), 5u);
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(ntohl(r.peer_ipa(i)), 0xc0a80100 + (i + 1) * 256 + 1);
}

TEST_F(UdpTracker, ChosenKeysDoNotShareABucket) {
    // Anyone may announce any 20 bytes: hashes that differ only past their
    // first 8 bytes must still spread over the buckets.
    sockaddr_in a = from("127.0.0.2");
    for (int i = 0; i < 2000; i++) {
        std::string hash(20, 'h');
        hash[18] = static_cast<char>(i >> 8);
        hash[19] = static_cast<char>(i);
        announce(a, hash, 1, 0);
    }
    EXPECT_EQ(tracker.swarm_count(), 2000u);
    EXPECT_LE(tracker.longest_bucket(), 16u);

    // A private sender names any address in the IP field: multiples of the
    // bucket count a map of 2000 addresses ends up with. Peers are kept in
    // order, not hashed: each is found by a binary search.
    std::unordered_map<uint32_t, uint32_t> model;
    for (uint32_t i = 0; i < 2000; i++)
        model[i] = i;
    uint32_t buckets = static_cast<uint32_t>(model.bucket_count());
    for (uint32_t i = 1; i <= 2000; i++)
        announce(a, hash_of(1), 1, 0, i * buckets);
    const Cudp_swarm* s = tracker.swarm(hash_of(1));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size(), 2000u);
    for (uint32_t i = 1; i <= 2000; i++)
        ASSERT_NE(s->find(i * buckets, a.sin_port), nullptr) << i;
}

TEST(UdpTrackerHash, IsSipHash) {
    // The reference vector: key 00..0f, message 00..0e.
    unsigned char message[15];
    for (int i = 0; i < 15; i++)
        message[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(siphash24(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, message, sizeof message),
              0xa129ca6149be45e5ull);
}

TEST(UdpSwarm, EventCountsStopAtTheirLimit) {
    Cudp_swarm s;
    s.count_event(2);
    EXPECT_EQ(s.started, 1);
    s.started = s.completed = s.stopped = INT32_MAX;
    for (int event : {1, 2, 3})
        s.count_event(event);
    EXPECT_EQ(s.started, INT32_MAX);
    EXPECT_EQ(s.completed, INT32_MAX);
    EXPECT_EQ(s.stopped, INT32_MAX);
}

TEST_F(UdpTracker, ExpiryDropsSilentPeers) {
    announce(from("127.0.0.2"), hash_of(1), 1, 0, 0, -1, t0);
    announce(from("127.0.0.3"), hash_of(1), 0, 0, 0, -1, t0 + 1);
    tracker.expire(t0 + 2700);
    EXPECT_EQ(tracker.peer_count(), 2u); // 2700 seconds is not more than 2700
    tracker.expire(t0 + 2701);
    const Cudp_swarm* s = tracker.swarm(hash_of(1));
    ASSERT_NE(s, nullptr); // the swarm stays
    EXPECT_EQ(s->size(), 1u);
    EXPECT_EQ(s->leechers, 0);
    EXPECT_EQ(s->seeders, 1);
    tracker.expire(t0 + 2702);
    EXPECT_EQ(tracker.peer_count(), 0u);
    // A swarm goes with its last peer.
    EXPECT_EQ(tracker.swarm_count(), 0u);
    EXPECT_EQ(tracker.swarm(hash_of(1)), nullptr);
}

// One address announcing torrent after torrent, as fast as it can: the
// tracker's memory stays within its limits.
TEST_F(UdpTracker, SwarmsPeersAndAnnouncesAreBounded) {
    tracker.limits(50, 80);
    tracker.announce_rate(0, 0);
    sockaddr_in a = from("10.0.0.2");
    for (int i = 0; i < 60; i++) {
        Creply r = announce(a, hash_of(i), 1, 0);
        ASSERT_GE(r.bytes.size(), 8u);
        EXPECT_EQ(r.u32(0), i < 50 ? 1u : 3u) << i; // then "tracker full"
    }
    EXPECT_EQ(tracker.swarm_count(), 50u);
    EXPECT_EQ(tracker.refused_swarms(), 10u);
    Creply full = announce(a, hash_of(200), 1, 0);
    EXPECT_EQ(std::string(full.bytes.begin() + 8, full.bytes.end()), "tracker full");
    // Peers: the private sender names 60 more addresses in one swarm; 30 fit.
    for (uint32_t i = 1; i <= 60; i++)
        announce(a, hash_of(1), 1, 0, htonl(0x0a010000 + i));
    EXPECT_EQ(tracker.peer_count(), 80u);
    EXPECT_EQ(tracker.refused_peers(), 30u);
    // A stored peer still updates itself, and a stop makes room.
    announce(a, hash_of(1), 0, 0, htonl(0x0a010001));
    EXPECT_EQ(tracker.swarm(hash_of(1))->seeders, 1);
    announce(a, hash_of(1), 0, 3, htonl(0x0a010001));
    EXPECT_EQ(tracker.peer_count(), 79u);
    announce(a, hash_of(1), 1, 0, htonl(0x0a020000));
    EXPECT_EQ(tracker.peer_count(), 80u);
    // When every peer expires every swarm goes, and the limits free up.
    tracker.expire(t0 + Cudp_tracker::peer_lifetime + 1);
    EXPECT_EQ(tracker.swarm_count(), 0u);
    EXPECT_EQ(tracker.peer_count(), 0u);
    EXPECT_EQ(announce(a, hash_of(59), 1, 0).u32(0), 1u);

    // The default limits hold any number of hashes from one address: it
    // gets its burst, then its rate.
    Cudp_tracker fresh{t0};
    int answered = 0;
    for (int i = 0; i < 1000; i++) {
        Cannounce an;
        an.info_hash = std::string(16, 'r') + std::string(reinterpret_cast<char*>(&i), 4);
        an.peer_id = std::string(20, 'p');
        an.peer_port = 6881;
        sockaddr_in b = from("192.0.2.7");
        std::string c = udp_connect_request(1);
        unsigned char reply[Cudp_tracker::max_reply_size];
        fresh.handle(reinterpret_cast<const unsigned char*>(c.data()), c.size(), b, t0, reply);
        std::string p = udp_announce_request(fresh.connection_id(b.sin_addr.s_addr), 5, an);
        int32_t now = t0 + i / 100; // 100 a second
        if (fresh.handle(reinterpret_cast<const unsigned char*>(p.data()), p.size(), b, now, reply))
            answered++;
    }
    // 200 at once, then 20 a second for the 9 seconds after the first.
    EXPECT_EQ(answered, Cudp_tracker::default_announce_burst +
                            9 * Cudp_tracker::default_announces_per_second);
    EXPECT_EQ(fresh.swarm_count(), size_t(answered));
    EXPECT_EQ(fresh.refused_rate(), uint64_t(1000 - answered));
    // Loopback is not limited.
    for (int i = 0; i < 500; i++)
        announce(from("127.0.0.9"), hash_of(i % 250), 1, 0);
    EXPECT_EQ(tracker.refused_rate(), 0u);
}

TEST_F(UdpTracker, AnswersOnARealSocket) {
    Csocket server;
    server.open(SOCK_DGRAM);
    ASSERT_EQ(server.bind(dotted("127.0.0.1"), 0), 0);
    uint16_t port = server.local_address().sin_port;
    tracker.prepare_socket(server);
    Csocket client;
    client.open(SOCK_DGRAM);
    ASSERT_EQ(client.connect(dotted("127.0.0.1"), port), 0);
    int buffer = 1 << 20;
    client.setsockopt(SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

    // A burst of connects, more than one batch, all answered.
    const int count = 300;
    for (int i = 0; i < count; i++) {
        std::string c = udp_connect_request(i);
        ASSERT_EQ(client.send(c.data(), c.size()), 16);
    }
    int answered = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            Csocket_set r, w, e;
            r.add(server);
            if (wait_sets(r, w, e, 10) > 0)
                tracker.receive(server);
            unsigned char d[64];
            while (client.recv(d, sizeof d) == 16)
                answered++;
            return answered == count;
        },
        std::chrono::seconds(20)))
        << answered << " answered, " << tracker.datagrams_received() << " received";
    EXPECT_EQ(tracker.datagrams_received(), uint64_t(count));
    EXPECT_EQ(tracker.replies_sent(), uint64_t(count));
}

TEST_F(UdpTracker, AgesStayRightOverLongRuns) {
    // One peer announces every half hour for three days (far more seconds
    // than 16 bits hold), another only at the start.
    const std::string hash = hash_of(7);
    sockaddr_in steady = from("127.0.0.2"), gone = from("127.0.0.3");
    announce(gone, hash, 1, 0, 0, -1, t0);
    int32_t now = t0;
    for (int k = 0; k <= 150; k++) {
        now = t0 + k * Cudp_tracker::interval;
        announce(steady, hash, 1, 0, 0, -1, now);
        tracker.expire(now);
    }
    const Cudp_swarm* s = tracker.swarm(hash);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->size(), 1u);
    const Cudp_peer* p = s->find(steady.sin_addr.s_addr, steady.sin_port);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s->announced(*p), now);

    // Then nobody for longer than 16 bits of seconds, and no expiry in
    // between: the old peer must not pass for a fresh one.
    int32_t later = now + 70000;
    sockaddr_in next = from("127.0.0.4");
    announce(next, hash, 1, 0, 0, -1, later);
    tracker.expire(later);
    s = tracker.swarm(hash);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size(), 1u);
    EXPECT_EQ(tracker.peer_count(), 1u);
    EXPECT_EQ(s->find(steady.sin_addr.s_addr, steady.sin_port), nullptr);
    p = s->find(next.sin_addr.s_addr, next.sin_port);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s->announced(*p), later);
    tracker.expire(later + Cudp_tracker::peer_lifetime);
    EXPECT_EQ(tracker.peer_count(), 1u);
    tracker.expire(later + Cudp_tracker::peer_lifetime + 1);
    EXPECT_EQ(tracker.peer_count(), 0u);
}

namespace {

// Clients behind one address (several sockets on 127.0.0.1, as behind a
// NAT) announcing to the tracker over real loopback sockets.
class UdpTrackerNat : public ::testing::Test {
protected:
    static constexpr int clients = 3;
    Cudp_tracker tracker{t0};
    Csocket server;
    Csocket client[clients];
    int32_t now = t0;

    void SetUp() override {
        server.open(SOCK_DGRAM);
        ASSERT_EQ(server.bind(dotted("127.0.0.1"), 0), 0);
        tracker.prepare_socket(server);
        for (Csocket& c : client) {
            c.open(SOCK_DGRAM);
            ASSERT_EQ(c.bind(dotted("127.0.0.1"), 0), 0);
            ASSERT_EQ(c.connect(dotted("127.0.0.1"), server.local_address().sin_port), 0);
        }
    }

    // Sends the datagram from client c and waits for the tracker's answer.
    Creply exchange(int c, const std::string& datagram) {
        EXPECT_EQ(client[c].send(datagram.data(), datagram.size()), int(datagram.size()));
        Creply r;
        bool answered = wait_for(
            [&] {
                Csocket_set rs, ws, es;
                rs.add(server);
                if (wait_sets(rs, ws, es, 10) > 0)
                    tracker.receive(server, now);
                unsigned char d[2048];
                int n = client[c].recv(d, sizeof d);
                if (n > 0)
                    r.bytes.assign(d, d + n);
                return n > 0;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(answered);
        return r;
    }

    Creply announce(int c, uint16_t port, int64_t left, int event,
                    const std::string& hash = hash_of(1)) {
        Creply connected = exchange(c, udp_connect_request(1));
        uint64_t id =
            connected.bytes.size() == 16 ? uint64_t(connected.u32(8)) << 32 | connected.u32(12) : 0;
        Cannounce a;
        a.info_hash = hash;
        a.peer_id = std::string(20, static_cast<char>('a' + c));
        a.left = left;
        a.event = event;
        a.peer_port = port;
        return exchange(c, udp_announce_request(id, 2, a));
    }

    // The stored peers of a swarm by port, "L" or "S" after each.
    std::string stored(const std::string& hash = hash_of(1)) {
        const Cudp_swarm* s = tracker.swarm(hash);
        if (!s)
            return "";
        std::vector<std::string> peers;
        for (size_t i = 0; i < s->size(); i++) {
            const Cudp_peer& p = s->candidate(i);
            EXPECT_EQ(p.ipa, dotted("127.0.0.1"));
            peers.push_back(std::to_string(ntohs(p.port)) + (i < size_t(s->leechers) ? "L" : "S"));
        }
        std::sort(peers.begin(), peers.end());
        std::string text;
        for (const std::string& p : peers)
            text += (text.empty() ? "" : " ") + p;
        return text;
    }
};

} // namespace

TEST_F(UdpTrackerNat, PeersOfOneAddressAreKeptApartByPort) {
    struct {
        int client;
        uint16_t port;
        int64_t left;
        int event;
        const char* stored; // afterwards
    } steps[] = {
        {0, 6881, 100, 2, "6881L"},
        {1, 6882, 100, 2, "6881L 6882L"},       // a second client behind the address
        {1, 6882, 0, 1, "6881L 6882S"},         // it completes: replaced, now a seeder
        {2, 6882, 50, 0, "6881L 6882L"},        // same address and port from elsewhere
        {0, 6883, 100, 2, "6881L 6882L 6883L"}, // a client on a new port
        {0, 6881, 100, 3, "6882L 6883L"},       // stopped: exactly that port goes
        {1, 7000, 100, 3, "6882L 6883L"},       // stopped, never stored: nothing
        {2, 6883, 0, 0, "6882L 6883S"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.port) + " " + step.stored);
        Creply r = announce(step.client, step.port, step.left, step.event);
        ASSERT_GE(r.bytes.size(), 20u);
        EXPECT_EQ(r.u32(0), 1u);
        EXPECT_EQ(stored(), step.stored);
        // The reply: the counts, and every stored peer (leechers only to a
        // seeder), each as 127.0.0.1 and its own port.
        const Cudp_swarm* s = tracker.swarm(hash_of(1));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(r.u32(12), uint32_t(s->leechers));
        EXPECT_EQ(r.u32(16), uint32_t(s->seeders));
        EXPECT_EQ(tracker.peer_count(), s->size());
        std::set<std::string> sent, expected;
        for (size_t i = 0; i < r.peers(); i++) {
            EXPECT_EQ(r.peer_ipa(i), dotted("127.0.0.1"));
            uint16_t port;
            memcpy(&port, &r.bytes[20 + 6 * i + 4], 2);
            sent.insert(std::to_string(ntohs(port)));
        }
        for (size_t i = 0; i < s->candidates(step.left != 0); i++)
            expected.insert(std::to_string(ntohs(s->candidate(i).port)));
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(r.peers(), s->candidates(step.left != 0));
    }
}

TEST_F(UdpTrackerNat, CapsAndExpiryCountAddressAndPort) {
    tracker.limits(2, 3);
    // Three ports of one address fill the peer limit; a fourth is answered
    // but not stored.
    for (uint16_t port : {7001, 7002, 7003})
        announce(0, port, 100, 2);
    EXPECT_EQ(stored(), "7001L 7002L 7003L");
    Creply r = announce(1, 7004, 100, 2);
    EXPECT_EQ(r.u32(0), 1u);
    EXPECT_EQ(stored(), "7001L 7002L 7003L");
    EXPECT_EQ(tracker.refused_peers(), 1u);
    // A stored port still updates itself; a stop makes room for the fourth.
    announce(1, 7003, 0, 1);
    EXPECT_EQ(stored(), "7001L 7002L 7003S");
    announce(0, 7001, 100, 3);
    announce(1, 7004, 100, 2);
    EXPECT_EQ(stored(), "7002L 7003S 7004L");
    EXPECT_EQ(tracker.peer_count(), 3u);
    // The torrent limit: a second swarm is taken (its peer over the peer
    // limit is not stored), a third is refused.
    EXPECT_EQ(announce(2, 7005, 100, 2, hash_of(2)).u32(0), 1u);
    EXPECT_EQ(stored(hash_of(2)), "");
    r = announce(2, 7005, 100, 2, hash_of(3));
    EXPECT_EQ(r.u32(0), 3u);
    EXPECT_EQ(std::string(r.bytes.begin() + 8, r.bytes.end()), "tracker full");

    // Expiry: each address and port on its own time.
    now = t0 + 1000;
    announce(2, 7002, 100, 0);
    now = t0 + Cudp_tracker::peer_lifetime + 61; // the next receive expires
    announce(0, 7006, 100, 2);
    EXPECT_EQ(stored(), "7002L 7006L");
    EXPECT_EQ(tracker.peer_count(), 2u);
    EXPECT_EQ(tracker.swarm_count(), 1u);
    now = t0 + 1000 + Cudp_tracker::peer_lifetime + 1;
    tracker.expire(now);
    EXPECT_EQ(stored(), "7006L");
}
