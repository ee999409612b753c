// The built-in UDP tracker over IPv6, answered on real sockets: a dual-stack
// socket, and an IPv6-only one next to an IPv4 one. The clients here build
// and read BEP 15 datagrams by hand; an announce over IPv6 stores and gets
// IPv6 peers (18 bytes each), one over IPv4 IPv4 peers (6 bytes), and a
// scrape counts the sender's family.

#include "tracker/udp_tracker.h"

#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "foundation/net_address.h"
#include "foundation/socket.h"
#include "foundation/socket_set.h"
#include "foundation/stream.h"
#include "tracker_fixtures.h"

namespace {

const std::string hash(20, 'v');

struct Cbep15_reply {
    std::string bytes;
    uint32_t u32(size_t at) const {
        Cstream_reader r(bytes.data() + at, 4);
        return static_cast<uint32_t>(r.read_int(4));
    }
};

// The tracker on its sockets, answered from the test's thread as the
// engine's loop would.
class Cserved_tracker {
public:
    Cudp_tracker tracker;
    std::vector<Csocket> sockets;

    void pass() {
        Csocket_set r, w, e;
        for (const Csocket& s : sockets)
            r.add(s);
        wait_sets(r, w, e, 5);
        for (const Csocket& s : sockets)
            if (r.has(s))
                tracker.receive(s);
    }
};

// A BEP 15 client of one family, its datagrams written out in full.
class Cbep15_client {
public:
    Cbep15_client(Cserved_tracker& served, const Cnet_address& tracker) : served_(served) {
        socket_.open_family(tracker.family(), SOCK_DGRAM);
        EXPECT_EQ(socket_.connect(tracker), 0);
    }

    Cbep15_reply exchange(const std::string& datagram) {
        EXPECT_EQ(socket_.send(datagram.data(), datagram.size()), int(datagram.size()));
        Cbep15_reply r;
        bool answered = wait_for(
            [&] {
                served_.pass();
                char d[2048];
                int n = socket_.recv(d, sizeof d);
                if (n > 0)
                    r.bytes.assign(d, static_cast<size_t>(n));
                return n > 0;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(answered);
        return r;
    }

    uint64_t connect() {
        std::string d(16, '\0');
        Cstream_writer w(d.data());
        w.write_int(8, 0x41727101980ull);
        w.write_int(4, 0); // connect
        w.write_int(4, 0x1234);
        Cbep15_reply r = exchange(d);
        EXPECT_EQ(r.bytes.size(), 16u);
        return uint64_t(r.u32(8)) << 32 | r.u32(12);
    }

    // A leecher's announce (started) on `port`; the reply's peers as text.
    std::set<std::string> announce(uint16_t port, size_t& entry_size, uint32_t& leechers) {
        std::string d(98, '\0');
        Cstream_writer w(d.data());
        w.write_int(8, connect());
        w.write_int(4, 1); // announce
        w.write_int(4, 0x5678);
        w.write_data(hash.data(), 20);
        w.write_data(std::string(20, 'p').data(), 20);
        w.write_int(8, 0);    // downloaded
        w.write_int(8, 1000); // left
        w.write_int(8, 0);    // uploaded
        w.write_int(4, 2);    // started
        w.write_int(4, 0);    // IP address
        w.write_int(4, 99);   // key
        w.write_int(4, 50);   // number wanted
        w.write_int(2, port);
        Cbep15_reply r = exchange(d);
        EXPECT_EQ(r.u32(0), 1u);
        EXPECT_EQ(r.u32(4), 0x5678u);
        leechers = r.u32(12);
        entry_size = socket_.remote_endpoint().is_v6() ? 18 : 6;
        EXPECT_EQ((r.bytes.size() - 20) % entry_size, 0u) << r.bytes.size();
        std::set<std::string> peers;
        for (size_t i = 20; i + entry_size <= r.bytes.size(); i += entry_size)
            peers.insert(Cnet_address::from_compact(r.bytes.substr(i, entry_size))->text());
        return peers;
    }

    // The scrape's leecher count for the test's torrent.
    uint32_t scraped_leechers() {
        std::string d(16, '\0');
        Cstream_writer w(d.data());
        w.write_int(8, connect());
        w.write_int(4, 2); // scrape
        w.write_int(4, 0x9abc);
        Cbep15_reply r = exchange(d + hash);
        EXPECT_EQ(r.bytes.size(), 20u);
        return r.u32(16);
    }

private:
    Cserved_tracker& served_;
    Csocket socket_;
};

Cnet_address address(const char* text) {
    return *Cnet_address::parse(text);
}

} // namespace

TEST(UdpTrackerIpv6, FamiliesAreKeptApart) {
    struct {
        const char* name;
        bool dual_stack;
    } setups[] = {{"one dual-stack socket", true}, {"an IPv6 socket and an IPv4 socket", false}};
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.name);
        Cserved_tracker served;
        uint16_t port;
        if (setup.dual_stack) {
            Csocket s;
            s.open_family(AF_INET6, SOCK_DGRAM);
            ASSERT_EQ(s.v6_only(false), 0);
            ASSERT_EQ(s.bind(address("[::]:0")), 0);
            port = s.local_endpoint().port();
            served.sockets = {s};
        } else {
            Csocket s6, s4;
            s6.open_family(AF_INET6, SOCK_DGRAM);
            ASSERT_EQ(s6.v6_only(true), 0);
            ASSERT_EQ(s6.bind(address("[::1]:0")), 0);
            port = s6.local_endpoint().port();
            s4.open_family(AF_INET, SOCK_DGRAM);
            ASSERT_EQ(s4.bind(address("127.0.0.1:0").with_port(port)), 0);
            served.sockets = {s6, s4};
        }
        Cbep15_client v6(served, address("[::1]:0").with_port(port));
        Cbep15_client v4(served, address("127.0.0.1:0").with_port(port));
        Cbep15_client other_v6(served, address("[::1]:0").with_port(port));

        size_t entry;
        uint32_t leechers;
        EXPECT_EQ(v6.announce(6001, entry, leechers), std::set<std::string>{"[::1]:6001"});
        EXPECT_EQ(entry, 18u);
        EXPECT_EQ(leechers, 1u);
        // The IPv4 announce of the same torrent sees none of the IPv6 peers.
        EXPECT_EQ(v4.announce(4001, entry, leechers), std::set<std::string>{"127.0.0.1:4001"});
        EXPECT_EQ(entry, 6u);
        EXPECT_EQ(leechers, 1u);
        EXPECT_EQ(other_v6.announce(6002, entry, leechers),
                  (std::set<std::string>{"[::1]:6001", "[::1]:6002"}));
        EXPECT_EQ(leechers, 2u);

        EXPECT_EQ(v6.scraped_leechers(), 2u);
        EXPECT_EQ(v4.scraped_leechers(), 1u);
        const Cudp_tracker& t = served.tracker;
        ASSERT_NE(t.swarm(hash), nullptr);
        ASSERT_NE(t.swarm6(hash), nullptr);
        EXPECT_EQ(t.swarm(hash)->size(), 1u);
        EXPECT_EQ(t.swarm6(hash)->size(), 2u);
        EXPECT_EQ(t.swarm_count(), 2u);
        EXPECT_EQ(t.peer_count(), 3u);
    }
}

TEST(UdpTrackerIpv6, ConnectionIdsAndLimitsHoldForIpv6Senders) {
    Cudp_tracker tracker(1000);
    Cnet_address a = address("[2001:db8::1]:6881"), b = address("[2001:db8::2]:6881");
    Cnet_address far = address("[2001:db8:1::1]:6881");
    EXPECT_NE(tracker.connection_id(a), tracker.connection_id(b));
    EXPECT_EQ(tracker.connection_id(a), tracker.connection_id(a.with_port(1)));
    // IPv4 senders keep the ids they had.
    EXPECT_EQ(tracker.connection_id(address("10.0.0.1:1")),
              tracker.connection_id(htonl(0x0a000001)));

    auto announce = [&](const Cnet_address& from, uint64_t id, int i) {
        std::string d(98, '\0');
        Cstream_writer w(d.data());
        w.write_int(8, id);
        w.write_int(4, 1);
        w.write_int(4, 7);
        std::string h = std::string(19, 'h') + char(i);
        w.write_data(h.data(), 20);
        unsigned char reply[Cudp_tracker::max_reply_size];
        return tracker.handle(reinterpret_cast<const unsigned char*>(d.data()), d.size(), from,
                              1000, reply);
    };
    // Another sender's id, or an IPv4 sender's, is refused.
    EXPECT_EQ(announce(a, tracker.connection_id(b), 0), 0u);
    EXPECT_EQ(announce(a, tracker.connection_id(address("10.0.0.1:1")), 0), 0u);
    EXPECT_EQ(announce(a, tracker.connection_id(a), 0), 20u);

    // The rate limit counts a /64 as one sender: b shares a's bucket.
    tracker.announce_rate(1, 3);
    int taken = 0;
    for (int i = 0; i < 6; i++)
        taken += announce(i % 2 ? a : b, tracker.connection_id(i % 2 ? a : b), 1) > 0;
    EXPECT_EQ(taken, 3);
    EXPECT_GT(announce(far, tracker.connection_id(far), 1), 0u);
    EXPECT_EQ(tracker.refused_rate(), 3u);

    // Swarm limit: both families together.
    tracker.announce_rate(0, 0);
    tracker.limits(3, 100);
    EXPECT_EQ(tracker.swarm_count(), 2u);
    EXPECT_EQ(announce(address("10.0.0.1:1"), tracker.connection_id(address("10.0.0.1:1")), 2),
              20u);
    size_t full = announce(a, tracker.connection_id(a), 3);
    EXPECT_EQ(full, 8u + std::string("tracker full").size());
    EXPECT_EQ(tracker.refused_swarms(), 1u);
}

TEST(UdpTrackerIpv6, RepliesFitTheSmallestIpv6Link) {
    Cudp_tracker tracker(1000);
    tracker.announce_rate(0, 0);
    unsigned char reply[Cudp_tracker::max_reply_size];
    size_t last = 0;
    for (int i = 0; i < 300; i++) {
        unsigned char bytes[16] = {0x20,
                                   0x01,
                                   0x0d,
                                   0xb8,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<unsigned char>(i >> 8),
                                   static_cast<unsigned char>(i)};
        Cnet_address from = Cnet_address::v6(bytes, 6881);
        std::string d(98, '\0');
        Cstream_writer w(d.data());
        w.write_int(8, tracker.connection_id(from));
        w.write_int(4, 1);
        w.write_int(4, 7);
        w.write_data(hash.data(), 20);
        w.write_data(std::string(20, 'p').data(), 20);
        w.write_int(8, 0);
        w.write_int(8, 5); // left
        w.write_int(8, 0);
        w.write_int(4, 0);
        w.write_int(4, 0);
        w.write_int(4, 0);
        w.write_int(4, 0xffffffff); // as many as the tracker gives
        w.write_int(2, 6881);
        last = tracker.handle(reinterpret_cast<const unsigned char*>(d.data()), d.size(), from,
                              1000, reply);
    }
    EXPECT_EQ(last, 20u + 66u * 18u);
    EXPECT_LE(last + 48, 1280u); // with the IPv6 and UDP headers
    ASSERT_NE(tracker.swarm6(hash), nullptr);
    EXPECT_EQ(tracker.swarm6(hash)->size(), 300u);
    EXPECT_EQ(tracker.swarm(hash), nullptr);
}
