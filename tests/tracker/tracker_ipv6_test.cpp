// The tracker client over IPv6 on ::1: HTTP to a test tracker (peers6,
// ipv6=, bracketed addresses), BEP 15 to the built-in tracker, tracker
// names that resolve to ::1 only or to both families (from a hosts file of
// the test's own, through CARES_HOSTS), the fallback to IPv4 when IPv6 is
// refused, and a bind address keeping the exchange to its family.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_http_tracker.h"
#include "foundation/bencode.h"
#include "foundation/net_address.h"
#include "foundation/socket.h"
#include "tracker/detail/global_ipv6.h"
#include "tracker/host_lookup.h"
#include "tracker/tracker_client.h"
#include "tracker/udp_tracker.h"
#include "tracker_fixtures.h"

namespace {

Cnet_address address(const char* text) {
    return *Cnet_address::parse(text);
}

std::string http_reply() {
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("interval", 1800);
    d.set("complete", 5);
    d.set("peers", address("10.0.0.1:6881").compact());
    d.set("peers6",
          address("[2001:db8::1]:6881").compact() + address("[2001:db8::2]:6882").compact());
    return "HTTP/1.0 200 OK\r\n\r\n" + d.encode().string();
}

bool idle(const Ctracker_client& c) {
    return c.state() == Ctracker_client::st_idle;
}

// A built-in tracker on one socket of the test's, answered between the
// client's passes.
struct Cserved_udp_tracker {
    Cudp_tracker tracker;
    Csocket socket;
    uint16_t port = 0;

    explicit Cserved_udp_tracker(const Cnet_address& at) {
        socket.open_family(at.family(), SOCK_DGRAM);
        EXPECT_EQ(socket.bind(at), 0);
        port = socket.local_endpoint().port();
    }
    void pass(std::initializer_list<Ctracker_client*> clients) {
        Csocket_set r, w, e;
        for (Ctracker_client* c : clients)
            c->pre_select(r, w, e);
        r.add(socket);
        wait_sets(r, w, e, 20);
        if (r.has(socket))
            tracker.receive(socket);
        for (Ctracker_client* c : clients)
            c->post_select(r, w, e);
    }
};

class TrackerIpv6 : public ::testing::Test {
protected:
    void SetUp() override {
        // Hosts of the test's own: c-ares reads the file CARES_HOSTS names.
        hosts =
            std::filesystem::temp_directory_path() / ("harvane-hosts-" + std::to_string(getpid()));
        std::ofstream(hosts) << "::1 six.test\n"
                             << "::1 dual.test\n"
                             << "127.0.0.1 dual.test\n"
                             << "127.0.0.1 four.test\n";
        setenv("CARES_HOSTS", hosts.c_str(), 1);
        Chost_lookup::set_sources("f"); // the hosts file only: no DNS traffic
    }
    void TearDown() override {
        unsetenv("CARES_HOSTS");
        std::filesystem::remove(hosts);
    }
    std::filesystem::path hosts;
    Cfake_torrent torrent;
};

} // namespace

TEST_F(TrackerIpv6, HostsResolveToEitherFamilyIpv6First) {
    struct {
        const char* name;
        int family;
        std::vector<std::string> expected; // empty: the lookup fails
    } cases[] = {
        {"six.test", AF_UNSPEC, {"::1"}},
        {"dual.test", AF_UNSPEC, {"::1", "127.0.0.1"}},
        {"dual.test", AF_INET, {"127.0.0.1"}},
        {"dual.test", AF_INET6, {"::1"}},
        {"six.test", AF_INET, {}},
        {"four.test", AF_INET6, {}},
        {"::1", AF_UNSPEC, {"::1"}},
        {"[2001:db8::5]", AF_INET6, {"2001:db8::5"}},
        {"::1", AF_INET, {}},
        {"127.0.0.1", AF_INET6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.family));
        Chost_lookup l(c.name, Cnet_address(), c.family);
        ASSERT_TRUE(wait_for(
            [&] {
                Csocket_set r, w, e;
                l.pre_select(r, w);
                wait_sets(r, w, e, 5);
                l.post_select(r, w);
                return l.status() != Chost_lookup::ls_pending;
            },
            std::chrono::seconds(10)));
        std::vector<std::string> found;
        for (const Cnet_address& a : l.addresses())
            found.push_back(a.address_text());
        EXPECT_EQ(found, c.expected);
        EXPECT_EQ(l.status(), c.expected.empty() ? Chost_lookup::ls_failed : Chost_lookup::ls_done);
    }
    // The IPv4 lookup of old is unchanged.
    Chost_lookup old("dual.test");
    ASSERT_TRUE(wait_for(
        [&] {
            Csocket_set r, w, e;
            old.pre_select(r, w);
            wait_sets(r, w, e, 5);
            old.post_select(r, w);
            return old.status() != Chost_lookup::ls_pending;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(old.ipa(), dotted("127.0.0.1"));
}

TEST_F(TrackerIpv6, HttpAnnounceOverIpv6ReadsPeers6) {
    Cfake_http_tracker http(http_reply(), true, AF_INET6);
    std::string port = std::to_string(http.port());
    struct {
        const char* name;
        std::string url;
        std::string host_header;
    } cases[] = {
        {"a name of ::1 only", "http://six.test:" + port + "/announce", "six.test:" + port},
        {"a bracketed address", "http://[::1]:" + port + "/announce?k=v", "[::1]:" + port},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cfake_torrent t;
        t.list = {c.url};
        t.ipv6_address = address("[2a00:1450:4001::5]:0");
        Ctracker_client client(t);
        ASSERT_TRUE(drive_until(client, [&] { return t.seeders == 5 && idle(client); }))
            << t.alert_text();
        EXPECT_TRUE(t.has_alert("Tracker: IPA: ::1")) << t.alert_text();
        EXPECT_TRUE(t.has_alert_prefix("Tracker: URL: http://" + c.host_header + "/"))
            << t.alert_text();
        EXPECT_TRUE(t.has_alert_prefix("Tracker: 3 peers")) << t.alert_text();
        EXPECT_EQ(t.peers.size(), 1u);
        EXPECT_EQ(t.peers6, (std::set<Cnet_address>{address("[2001:db8::1]:6881"),
                                                    address("[2001:db8::2]:6882")}));
        EXPECT_EQ(http.remote_family(), AF_INET6);
        std::string request = http.requests().back();
        EXPECT_NE(request.find("&ipv6=2a00%3a1450%3a4001%3a%3a5"), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nHost: " + c.host_header + "\r\n"), std::string::npos)
            << request;
    }
}

TEST_F(TrackerIpv6, HttpFallsBackToIpv4AndKeepsToTheBindFamily) {
    // A tracker on 127.0.0.1 only: ::1 refuses, IPv4 answers.
    Cfake_http_tracker v4_only(http_reply());
    torrent.list = {"http://dual.test:" + std::to_string(v4_only.port()) + "/announce"};
    Ctracker_client client(torrent);
    ASSERT_TRUE(drive_until(client, [&] { return torrent.seeders == 5 && idle(client); }))
        << torrent.alert_text();
    EXPECT_EQ(v4_only.connections(), 1);

    // A tracker on both: IPv6 first, unless the bind address is IPv4.
    Cfake_http_tracker v4(http_reply());
    Cfake_http_tracker v6(http_reply(), true, AF_INET6, v4.port());
    ASSERT_EQ(v6.port(), v4.port());
    std::string url = "http://dual.test:" + std::to_string(v4.port()) + "/announce";
    struct {
        const char* name;
        uint32_t bind_ipa;
        const char* bind6;
        int v6_connections;
        int v4_connections;
    } cases[] = {
        {"no bind address", 0, nullptr, 1, 0},
        {"bound to 127.0.0.1", dotted("127.0.0.1"), nullptr, 1, 1},
        {"bound to ::1", 0, "[::1]:0", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cfake_torrent t;
        t.list = {url};
        t.bind_address = c.bind_ipa;
        if (c.bind6)
            t.bind6 = address(c.bind6);
        Ctracker_client each(t);
        ASSERT_TRUE(drive_until(each, [&] { return t.seeders == 5 && idle(each); }))
            << t.alert_text();
        EXPECT_EQ(v6.connections(), c.v6_connections);
        EXPECT_EQ(v4.connections(), c.v4_connections);
    }
}

TEST_F(TrackerIpv6, UdpAnnounceOverIpv6ToTheBuiltInTracker) {
    Cserved_udp_tracker served(address("[::1]:0"));
    std::string url = "udp://six.test:" + std::to_string(served.port);
    Cfake_torrent seed;
    seed.hash = torrent.hash;
    seed.left_bytes = 0;
    seed.peer_port = 7777;
    seed.list = {url};
    torrent.list = {"udp://[::1]:" + std::to_string(served.port)};
    Ctracker_client a(torrent), b(seed);
    ASSERT_TRUE(wait_for(
        [&] {
            served.pass({&a, &b});
            return seed.seeders == 1 && idle(b);
        },
        std::chrono::seconds(20)))
        << seed.alert_text();
    a.announce_now();
    ASSERT_TRUE(wait_for(
        [&] {
            served.pass({&a, &b});
            return torrent.peers6.count(address("[::1]:7777")) && idle(a);
        },
        std::chrono::seconds(20)))
        << torrent.alert_text();
    // Both announcers, each at its own port (the tracker sends the
    // announcer itself too).
    EXPECT_EQ(torrent.peers6,
              (std::set<Cnet_address>{address("[::1]:6881"), address("[::1]:7777")}));
    EXPECT_TRUE(torrent.peers.empty());
    EXPECT_TRUE(torrent.has_alert("Tracker: IPA: ::1"));
    EXPECT_EQ(torrent.seeders, 1);
    EXPECT_EQ(torrent.leechers, 1);
    ASSERT_NE(served.tracker.swarm6(torrent.hash), nullptr);
    EXPECT_EQ(served.tracker.swarm(torrent.hash), nullptr);
}

TEST_F(TrackerIpv6, UdpFallsBackToIpv4WhenIpv6IsRefusedOrSilent) {
    // The tracker on 127.0.0.1 only. Refused: the datagram to ::1 is
    // answered with "port unreachable" and the client moves on at once.
    // Silent: a socket on ::1 that never answers; the client moves on when
    // the connect's 15 seconds are over.
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "refused");
        Cserved_udp_tracker served(address("127.0.0.1:0"));
        Csocket mute;
        if (silent) {
            mute.open_family(AF_INET6, SOCK_DGRAM);
            ASSERT_EQ(mute.bind(address("[::1]:0").with_port(served.port)), 0);
        }
        Cfake_torrent seed, t;
        seed.hash = t.hash;
        seed.left_bytes = 0;
        seed.public_address = dotted("10.2.2.2");
        seed.peer_port = 7777;
        std::string url = "udp://dual.test:" + std::to_string(served.port);
        seed.list = {"udp://127.0.0.1:" + std::to_string(served.port)};
        t.list = {url};
        const int32_t t0 = 1700000000;
        t.clock = seed.clock = t0; // no time passes unless the test says so
        Ctracker_client a(t), b(seed);
        ASSERT_TRUE(wait_for(
            [&] {
                served.pass({&a, &b});
                return seed.seeders == 1 && idle(b);
            },
            std::chrono::seconds(20)))
            << seed.alert_text();
        if (silent) {
            ASSERT_TRUE(wait_for(
                [&] {
                    served.pass({&a});
                    return t.has_alert("Tracker: UDP: connect send");
                },
                std::chrono::seconds(20)));
            for (int i = 0; i < 5; i++)
                served.pass({&a});
            EXPECT_FALSE(t.has_alert("Tracker: IPA: 127.0.0.1")) << t.alert_text();
            EXPECT_EQ(a.state(), Ctracker_client::st_udp_connecting);
            t.clock = t0 + 16;
        }
        ASSERT_TRUE(wait_for(
            [&] {
                served.pass({&a});
                return t.peers.count(dotted("10.2.2.2")) && idle(a);
            },
            std::chrono::seconds(20)))
            << t.alert_text();
        EXPECT_TRUE(t.has_alert("Tracker: IPA: ::1")) << t.alert_text();
        EXPECT_TRUE(t.has_alert("Tracker: IPA: 127.0.0.1")) << t.alert_text();
        EXPECT_EQ(a.failures(), 0);
    }
}

TEST(GlobalIpv6, TheBindAddressDecides) {
    EXPECT_EQ(global_ipv6_address(address("[2a00:1450:4001::5]:80")),
              address("[2a00:1450:4001::5]:0"));
    EXPECT_EQ(global_ipv6_address(address("[::1]:0")), Cnet_address());
    EXPECT_EQ(global_ipv6_address(address("[fd00::1]:0")), Cnet_address());
    EXPECT_EQ(global_ipv6_address(address("192.0.2.1:0")), Cnet_address());
    // Without a bind address: whatever the routes give, if global.
    Cnet_address any = global_ipv6_address(Cnet_address());
    EXPECT_TRUE(any.empty() || (any.is_v6() && any.is_global())) << any.text();
}
