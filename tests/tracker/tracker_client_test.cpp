#include "tracker/tracker_client.h"

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "fake_http_tracker.h"
#include "foundation/bencode.h"
#include "foundation/buffer.h"
#include "foundation/gzip.h"
#include "foundation/sha1.h"
#include "foundation/socket.h"
#include "foundation/stream.h"
#include "tracker/host_lookup.h"
#include "tracker/udp_tracker.h"
#include "tracker/udp_tracker_packets.h"
#include "tracker_fixtures.h"

namespace {

constexpr int32_t t0 = 1700000000;

std::string two_peers() {
    std::string s("\x0a\x00\x00\x01\x1a\xe1\x0a\x00\x00\x02\x1a\xe2", 12);
    return s;
}

std::string tracker_body(int64_t interval = 1800) {
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("interval", interval);
    d.set("complete", 7);
    d.set("incomplete", 3);
    d.set("peers", two_peers());
    return d.encode().string();
}

// A port on loopback where nothing listens: connects are refused.
int closed_port() {
    Csocket s;
    s.open(SOCK_STREAM);
    s.bind(dotted("127.0.0.1"), 0);
    return ntohs(s.local_address().sin_port);
}

bool idle(const Ctracker_client& c) {
    return c.state() == Ctracker_client::st_idle;
}

class TrackerClient : public ::testing::Test {
protected:
    void SetUp() override { Chost_lookup::set_sources("f"); } // hosts file only: no DNS traffic
    Cfake_torrent torrent;
};

} // namespace

TEST_F(TrackerClient, HttpReplies) {
    std::string body = tracker_body();
    struct Ccase {
        const char* name;
        std::string reply;
        bool success;
        std::string alert; // the alert the reply must leave
    } cases[] = {
        {"gzip", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzip(Cbuffer(body)).string(),
         true, ""},
        {"bare line feeds", "HTTP/1.0 200 OK\nServer: x\n\n" + body, true, ""},
        {"failure reason", "HTTP/1.0 200 OK\r\n\r\nd14:failure reason9:forbiddene", false,
         "Tracker: failure reason: forbidden"},
        {"not 200", "HTTP/1.1 503 Busy\r\n\r\n", false, "Tracker: HTTP error: 503"},
        {"over 16 KiB", "HTTP/1.0 200 OK\r\n\r\n" + body + std::string(20000, ' '), true,
         "Tracker: 2 peers (16384 bytes)"},
        {"not bencoded", "HTTP/1.0 200 OK\r\n\r\n<html></html>", false, "Tracker: bdecode failed"},
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.name);
        Cfake_http_tracker http(c.reply);
        Cfake_torrent t;
        t.list = {http.url()};
        t.clock = t0;
        Ctracker_client client(t);
        ASSERT_TRUE(drive_until(client, [&] { return http.connections() == 1 && idle(client); }))
            << t.alert_text();
        std::string escaped_hash;
        for (int i = 0; i < 20; i++)
            escaped_hash += "%11";
        EXPECT_TRUE(t.has_alert("Tracker: URL: http://127.0.0.1:" + std::to_string(http.port()) +
                                "/announce?info_hash=" + escaped_hash))
            << t.alert_text();
        EXPECT_TRUE(t.has_alert("Tracker: IPA: 127.0.0.1"));
        if (!c.alert.empty()) {
            EXPECT_TRUE(t.has_alert(c.alert)) << t.alert_text();
        }
        if (c.success) {
            EXPECT_EQ(t.peers.size(), 2u);
            EXPECT_EQ(t.peers[dotted("10.0.0.2")], htons(6882));
            EXPECT_EQ(t.seeders, 7);
            EXPECT_EQ(t.leechers, 3);
            EXPECT_EQ(client.failures(), 0);
            EXPECT_EQ(client.next_attempt(), t0 + 1800);
        } else {
            EXPECT_TRUE(t.peers.empty());
            EXPECT_EQ(client.failures(), 1);
            EXPECT_EQ(client.next_attempt(), t0 + 300);
        }
        EXPECT_EQ(client.event(), 0); // "started" went out with this request
        std::vector<std::string> requests = http.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0],
                  "GET /announce?info_hash=%11%11%11%11%11%11%11%11%11%11%11%11%11%11%11%11%11"
                  "%11%11%11&peer_id=-HV0001-abcdefghijkl&port=6881&downloaded=0&left=1000"
                  "&uploaded=0&compact=1&no_peer_id=1&event=started HTTP/1.0\r\n"
                  "Host: 127.0.0.1:" +
                      std::to_string(http.port()) + "\r\naccept-encoding: gzip\r\n\r\n");
    }
}

TEST_F(TrackerClient, SilentHttpTrackerTimesOutAfterSixtySeconds) {
    Cfake_http_tracker http("", false);
    torrent.list = {http.url()};
    torrent.clock = t0;
    Ctracker_client client(torrent);
    ASSERT_TRUE(drive_until(client, [&] {
        return client.state() == Ctracker_client::st_http_receiving && http.requests().size() == 1;
    }));
    torrent.clock = t0 + 60;
    drive_once(client);
    EXPECT_EQ(client.state(), Ctracker_client::st_http_receiving);
    torrent.clock = t0 + 61;
    drive_once(client);
    EXPECT_TRUE(idle(client));
    EXPECT_TRUE(torrent.has_alert("Tracker: HTTP: recv failed: ETIMEDOUT")) << torrent.alert_text();
    EXPECT_EQ(torrent.alerts.back().level(), 4);

    // A clock set back an hour does not leave the exchange waiting an hour.
    torrent.clock = client.next_attempt();
    ASSERT_TRUE(drive_until(client, [&] { return http.requests().size() == 2; }));
    torrent.clock -= 3600;
    drive_once(client);
    EXPECT_TRUE(idle(client));
}

TEST_F(TrackerClient, FailingTrackersBackOffAndTheWorkingOneMovesToTheFront) {
    Cfake_http_tracker http("HTTP/1.0 200 OK\r\n\r\n" + tracker_body(120));
    std::string dead1 = "http://127.0.0.1:" + std::to_string(closed_port()) + "/a";
    std::string dead2 = "http://127.0.0.1:" + std::to_string(closed_port()) + "/b";
    torrent.list = {dead1, dead2};
    torrent.clock = t0;
    Ctracker_client client(torrent);

    // Both fail; the second is tried at once after the first.
    ASSERT_TRUE(drive_until(client, [&] { return client.tracker_index() == 1; }));
    EXPECT_TRUE(torrent.has_alert_prefix("Tracker: HTTP: connect failed: ECONNREFUSED"))
        << torrent.alert_text();
    EXPECT_EQ(client.next_attempt(), 0);
    ASSERT_TRUE(drive_until(client, [&] { return client.tracker_index() == 0 && idle(client); }));
    EXPECT_EQ(client.next_attempt(), t0 + 300);
    EXPECT_EQ(client.failures(), 1);
    drive_once(client);
    EXPECT_TRUE(idle(client)); // waiting out the back-off

    // The next cycle waits twice as long.
    torrent.clock = t0 + 300;
    ASSERT_TRUE(drive_until(client, [&] { return client.tracker_index() == 1; }));
    ASSERT_TRUE(drive_until(client, [&] { return client.tracker_index() == 0 && idle(client); }));
    EXPECT_EQ(client.next_attempt(), t0 + 300 + 600);
    EXPECT_EQ(client.failures(), 2);

    // A working third tracker answers and goes to the front.
    torrent.list.push_back(http.url());
    torrent.clock = t0 + 900;
    ASSERT_TRUE(drive_until(client, [&] { return torrent.seeders == 7; })) << torrent.alert_text();
    drive_until(client, [&] { return idle(client); });
    EXPECT_EQ(torrent.list, (std::vector<std::string>{http.url(), dead2, dead1}));
    EXPECT_EQ(client.tracker_index(), 0);
    EXPECT_EQ(client.failures(), 0);
    EXPECT_EQ(client.next_attempt(), t0 + 900 + 300); // interval 120 waits 300
}

TEST_F(TrackerClient, BackOffNeverExceedsADay) {
    torrent.list = {"http://127.0.0.1:" + std::to_string(closed_port()) + "/a"};
    torrent.clock = t0;
    Ctracker_client client(torrent);
    for (int cycle = 0; cycle < 14; cycle++) {
        int before = client.failures();
        ASSERT_TRUE(
            drive_until(client, [&] { return client.failures() > before && idle(client); }));
        EXPECT_LE(client.next_attempt() - torrent.clock, 86400);
        torrent.clock = client.next_attempt();
    }
    EXPECT_EQ(client.failures(), 14);
}

TEST_F(TrackerClient, HostLookups) {
    Cfake_http_tracker http("HTTP/1.0 200 OK\r\n\r\n" + tracker_body());
    torrent.list = {"http://no-such-host.invalid/announce",
                    "http://localhost:" + std::to_string(http.port()) + "/announce"};
    Ctracker_client client(torrent);
    ASSERT_TRUE(drive_until(client, [&] { return torrent.seeders == 7 && idle(client); }))
        << torrent.alert_text();
    EXPECT_TRUE(torrent.has_alert("Tracker: gethostbyname failed"));
    EXPECT_TRUE(torrent.has_alert("Tracker: IPA: 127.0.0.1"));
    EXPECT_EQ(torrent.list[0], "http://localhost:" + std::to_string(http.port()) + "/announce");
}

TEST_F(TrackerClient, OutgoingConnectionsLeaveFromTheBindAddress) {
    Cfake_http_tracker http("HTTP/1.0 200 OK\r\n\r\n" + tracker_body());
    torrent.list = {http.url()};
    torrent.bind_address = dotted("127.0.0.2");
    Ctracker_client client(torrent);
    ASSERT_TRUE(drive_until(client, [&] { return torrent.seeders == 7 && idle(client); }));
    EXPECT_EQ(http.remote_ipa(), dotted("127.0.0.2"));
}

TEST_F(TrackerClient, QuietCases) {
    Cfake_http_tracker http("HTTP/1.0 200 OK\r\n\r\n" + tracker_body());
    struct Ccase {
        const char* name;
        std::vector<std::string> list;
        bool running;
        bool accepting;
    } cases[] = {
        {"empty list", {}, true, true},
        {"paused", {http.url()}, false, true},
        {"peer limit reached", {http.url()}, true, false},
        {"only bad URLs", {"ftp://x.org/a", "http://x.org", "nonsense"}, true, true},
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.name);
        Cfake_torrent t;
        t.list = c.list;
        t.is_running = c.running;
        t.accepting = c.accepting;
        Ctracker_client client(t);
        for (int i = 0; i < 120; i++)
            drive_once(client, 2);
        EXPECT_TRUE(idle(client));
        EXPECT_TRUE(t.alerts.empty()) << t.alert_text();
        // Bad URLs fail in every pass without waiting: the back-off exponent
        // must stop growing rather than overflow one day.
        EXPECT_LE(client.failures(), Ctracker_client::max_failures);
    }
    EXPECT_EQ(http.connections(), 0);
}

namespace {

// A UDP tracker of the test's own: answers connects, records announces, and
// replies as the test says.
class Cfake_udp_tracker {
public:
    Cfake_udp_tracker() {
        socket.open(SOCK_DGRAM);
        socket.bind(dotted("127.0.0.1"), 0);
    }
    std::string url() const {
        return "udp://127.0.0.1:" + std::to_string(ntohs(socket.local_address().sin_port));
    }
    // Receives one datagram if there is one.
    bool receive(std::string& datagram) {
        unsigned char d[4096];
        socklen_t size = sizeof from;
        int r = socket.recvfrom(d, sizeof d, reinterpret_cast<sockaddr*>(&from), &size);
        if (r < 0)
            return false;
        datagram.assign(reinterpret_cast<char*>(d), static_cast<size_t>(r));
        return true;
    }
    void reply(const std::string& d) {
        socket.sendto(d.data(), d.size(), reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    Csocket socket;
    sockaddr_in from{};
};

uint32_t u32_at(const std::string& d, size_t at) {
    Cstream_reader r(d.data() + at, 4);
    return static_cast<uint32_t>(r.read_int(4));
}

std::string header(uint32_t action, uint32_t tid) {
    std::string d(8, '\0');
    Cstream_writer w(d.data());
    w.write_int(4, action);
    w.write_int(4, tid);
    return d;
}

} // namespace

TEST_F(TrackerClient, UdpExchangeWithAccountAndWrongTransactionIds) {
    Cfake_udp_tracker udp;
    torrent.list = {udp.url()};
    torrent.accounts["127.0.0.1"] = {"alice", "pw"};
    torrent.clock = t0;
    Ctracker_client client(torrent);
    std::string d;
    ASSERT_TRUE(drive_until(client, [&] { return udp.receive(d); }));
    ASSERT_EQ(d.size(), 16u);
    EXPECT_EQ(d.substr(0, 12), std::string("\0\0\x04\x17\x27\x10\x19\x80\0\0\0\0", 12));
    uint32_t tid = u32_at(d, 12);
    EXPECT_EQ(client.state(), Ctracker_client::st_udp_connecting);
    EXPECT_TRUE(torrent.has_alert("Tracker: UDP: connect send"));

    udp.reply(header(0, tid + 1) + std::string(8, 'x')); // wrong transaction: ignored
    udp.reply(header(0, tid) + "\x01\x02\x03\x04\x05\x06\x07\x08");
    ASSERT_TRUE(drive_until(client, [&] { return udp.receive(d); }));
    ASSERT_EQ(d.size(), 114u);
    EXPECT_EQ(d.substr(0, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
    EXPECT_EQ(u32_at(d, 8), 1u);
    EXPECT_EQ(u32_at(d, 80), 2u); // started
    EXPECT_EQ(u32_at(d, 88), client.key());
    EXPECT_EQ(d.substr(98, 8), std::string("alice\0\0\0", 8));
    EXPECT_EQ(d.substr(106, 8), compute_sha1(d.substr(0, 106) + compute_sha1("pw")).substr(0, 8));
    tid = u32_at(d, 12);
    EXPECT_EQ(client.state(), Ctracker_client::st_udp_announcing);

    std::string counts("\0\0\x07\x08\0\0\0\x03\0\0\0\x07", 12); // interval 1800
    udp.reply(header(1, tid + 1) + counts + two_peers());       // ignored
    drive_once(client);
    drive_once(client);
    EXPECT_EQ(client.state(), Ctracker_client::st_udp_announcing);
    udp.reply(header(1, tid) + counts + two_peers() + "zz");
    ASSERT_TRUE(drive_until(client, [&] { return idle(client); }));
    EXPECT_TRUE(torrent.has_alert("Tracker: 2 peers (34 bytes)")) << torrent.alert_text();
    EXPECT_EQ(torrent.peers.size(), 2u);
    EXPECT_EQ(torrent.leechers, 3);
    EXPECT_EQ(torrent.seeders, 7);
    EXPECT_EQ(client.next_attempt(), t0 + 1800);

    // Without an account the announce is 98 bytes; an error reply is a failure.
    torrent.accounts.clear();
    client.announce_now();
    ASSERT_TRUE(drive_until(client, [&] { return udp.receive(d); }));
    udp.reply(header(0, u32_at(d, 12)) + std::string(8, 'c'));
    ASSERT_TRUE(drive_until(client, [&] { return udp.receive(d); }));
    EXPECT_EQ(d.size(), 98u);
    EXPECT_EQ(u32_at(d, 80), 0u); // no event this time
    udp.reply(header(3, u32_at(d, 12)) + "not registered");
    ASSERT_TRUE(drive_until(client, [&] { return idle(client); }));
    EXPECT_TRUE(torrent.has_alert("Tracker: failure reason: not registered"));
    EXPECT_EQ(client.failures(), 1);
    EXPECT_EQ(client.next_attempt(), t0 + 60);
}

TEST_F(TrackerClient, UdpWaitsFifteenSecondsForAReply) {
    Cfake_udp_tracker udp;
    torrent.list = {udp.url()};
    torrent.clock = t0;
    Ctracker_client client(torrent);
    std::string d;
    ASSERT_TRUE(drive_until(client, [&] { return udp.receive(d); }));
    udp.reply(header(0, u32_at(d, 12) ^ 1) + std::string(8, 'x')); // only a stranger answers
    torrent.clock = t0 + 15;
    drive_once(client);
    drive_once(client);
    EXPECT_EQ(client.state(), Ctracker_client::st_udp_connecting);
    torrent.clock = t0 + 16;
    drive_once(client);
    EXPECT_TRUE(idle(client));
    EXPECT_EQ(client.failures(), 1);
    EXPECT_EQ(client.next_attempt(), t0 + 60);

    // A clock set back an hour does not leave the exchange waiting an hour.
    torrent.clock = t0 + 60;
    ASSERT_TRUE(drive_until(client, [&] { return udp.receive(d); }));
    torrent.clock = t0 - 3600;
    drive_once(client);
    EXPECT_TRUE(idle(client));
}

TEST_F(TrackerClient, AnnouncesToTheBuiltInTracker) {
    Cudp_tracker tracker;
    Csocket socket;
    socket.open(SOCK_DGRAM);
    ASSERT_EQ(socket.bind(dotted("127.0.0.1"), 0), 0);
    std::string url = "udp://127.0.0.1:" + std::to_string(ntohs(socket.local_address().sin_port));

    Cfake_torrent other;
    other.hash = torrent.hash;
    other.left_bytes = 0;
    other.list = {url};
    torrent.list = {url};
    torrent.public_address = dotted("10.1.1.1"); // stored under it: the sender is loopback
    other.public_address = dotted("10.2.2.2");
    other.peer_port = 7777;
    Ctracker_client a(torrent), b(other);
    auto pass = [&] {
        Csocket_set r, w, e;
        a.pre_select(r, w, e);
        b.pre_select(r, w, e);
        r.add(socket);
        wait_sets(r, w, e, 20);
        if (r.has(socket))
            tracker.receive(socket);
        a.post_select(r, w, e);
        b.post_select(r, w, e);
    };
    ASSERT_TRUE(wait_for(
        [&] {
            pass();
            return other.seeders == 1 && idle(b);
        },
        std::chrono::seconds(20)));
    a.announce_now();
    ASSERT_TRUE(wait_for(
        [&] {
            pass();
            return torrent.peers.count(dotted("10.2.2.2")) && idle(a);
        },
        std::chrono::seconds(20)))
        << torrent.alert_text();
    EXPECT_EQ(torrent.peers[dotted("10.2.2.2")], htons(7777));
    EXPECT_EQ(torrent.seeders, 1);
    EXPECT_EQ(torrent.leechers, 1);
}
