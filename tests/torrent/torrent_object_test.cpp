/*
 * Drives a hand-built torrent through its select cycle against a fake host, fake links and a fake
 * tracker, then reads the torrent's public state to see what it did. The fakes ignore the socket
 * sets, so a pass needs no real connection and runs straight from pre_select to post_select. Peers
 * queued with add_new_peer become links during such a pass, while accept_link adds incoming ones
 * directly. The last test uses the rate counter alone, with clock values passed in by hand.
 */
#include "torrent_test_support.h"

#include "foundation/socket.h"
#include "foundation/socket_set.h"
#include "foundation/text.h"

using namespace torrent_test;

namespace {

// The torrent is built with a pointer to the host, so the host is declared first: it is
// constructed before the torrent and destroyed after it. The host also keeps a pointer back to the
// torrent for counting links, so an object of this type must stay where it was built.
struct Hosted {
    explicit Hosted(int64_t size = 1000) : t(&host) {
        host.torrents.push_back(&t);
        Cbencode_value v = make_metainfo("t", {{"", pattern(static_cast<size_t>(size), 1)}}, 16384,
                                         false, {"http://tracker.example:8080/announce"});
        EXPECT_EQ(t.parse_metainfo(v), metainfo_error::none);
    }
    // Both calls get the same sets, in the order a real select loop would use them.
    void cycle() {
        Csocket_set r, w, e;
        t.pre_select(r, w, e);
        t.post_select(r, w, e);
    }
    // The cast holds because the fake host makes nothing but Fake_link objects and the tests add
    // no other kind. The index must be below links.size().
    Fake_link* link(size_t i) {
        auto it = t.links.begin();
        std::advance(it, i);
        return static_cast<Fake_link*>(it->get());
    }
    Fake_host host;
    Ctorrent t;
};

} // namespace

TEST(TorrentObject, SeedingRatio) {
    // total_uploaded / ratio (integer division) must exceed the size.
    struct Case {
        int ratio;
        int64_t uploaded;
        bool running;
    };
    // With a size of 1000, ratio 2 and 2001 bytes give 2001 / 2 = 1000, which does not exceed the
    // size; 2002 / 2 = 1001 does. Ratio 0 sets no limit, so even 1 << 30 bytes leave the torrent
    // running.
    const Case cases[] = {
        {1, 1000, true}, {1, 1001, false}, {2, 2001, true}, {2, 2002, false}, {0, 1 << 30, true}};
    for (const Case& c : cases) {
        Hosted h(1000);
        h.t.left = 0;
        h.host.ratio = c.ratio;
        h.t.total_uploaded = c.uploaded;
        h.cycle();
        EXPECT_EQ(h.t.running, c.running) << c.ratio << " " << c.uploaded;
        if (!h.t.running) {
            // The assertion ends the test on a wrong count, so the lines below do not index an
            // empty list.
            ASSERT_EQ(h.t.alerts.size(), 1u);
            EXPECT_EQ(h.t.alerts[0].message(), "Seeding ratio reached");
            EXPECT_EQ(h.t.alerts[0].level(), 5);
            EXPECT_EQ(h.t.alerts[0].source(), "");
        }
    }
    // Five times the size has been uploaded here, but with 10 bytes left the ratio does not stop
    // the torrent.
    Hosted incomplete(1000);
    incomplete.t.left = 10;
    incomplete.host.ratio = 1;
    incomplete.t.total_uploaded = 5000;
    incomplete.cycle();
    EXPECT_TRUE(incomplete.t.running);
}

TEST(TorrentObject, OpensLinksWhileThePeerLimitAllows) {
    Hosted h;
    h.t.left = 1000;
    h.host.link_limit = 3;
    for (int i = 1; i <= 10; i++)
        h.t.add_new_peer(ipa(("10.0.0." + std::to_string(i)).c_str()), port(6881));
    h.t.add_new_peer(ipa("10.0.0.1"), port(7000)); // replaces the port
    h.t.add_new_peer(peer("2001:db8::1", 6881));
    h.t.add_new_peer(peer("2001:db8::2", 6881));
    h.t.add_new_peer(peer("2001:db8::1", 7001)); // replaces the port
    h.t.add_new_peer(peer("::", 1));             // no peer's address
    // Ten IPv4 and two IPv6 addresses remain: the two repeats changed a port without adding an
    // entry, and "::" was dropped.
    EXPECT_EQ(h.t.new_peers.size(), 12u);
    // Port 0 still finds the entry, because the list compares addresses without their ports.
    EXPECT_EQ(h.t.new_peers.find(peer("10.0.0.1", 0))->port(), 7000);
    EXPECT_EQ(h.t.new_peers.find(peer("2001:db8::1", 0))->port(), 7001);
    h.cycle();
    ASSERT_EQ(h.t.links.size(), 3u);
    EXPECT_EQ(h.t.new_peers.size(), 9u);
    EXPECT_EQ(h.link(0)->state(), 1);
    // The first entries in the list's order (IPv4 before IPv6), with the
    // replaced port.
    EXPECT_EQ(h.link(0)->remote_address(), peer("10.0.0.1", 7000));
    EXPECT_EQ(h.link(2)->remote_address(), peer("10.0.0.3", 6881));

    // A known address is not connected twice; a closed link is removed;
    // both families count against the limit.
    h.host.link_limit = 10;
    h.t.add_new_peer(h.link(0)->remote_address().with_port(1));
    h.link(1)->close_me = true;
    h.link(2)->state_ = -1;
    h.cycle();
    EXPECT_EQ(h.t.links.size(), 10u - 2u); // the limit met, then the closed ones removed
    EXPECT_EQ(h.t.new_peers.size(), 2u);   // the IPv6 ones, last in the order
    EXPECT_EQ(h.t.new_peers.begin()->address_text(), "2001:db8::1");
    // A negative limit makes the fake host accept peers without counting, so the two IPv6 entries
    // are taken too.
    h.host.link_limit = -1;
    h.cycle();
    EXPECT_TRUE(h.t.new_peers.empty());
    EXPECT_EQ(h.t.links.size(), 1u + 7u + 2u);
    EXPECT_NE(h.t.find_link(h.link(0)->remote_address()), nullptr);
    EXPECT_NE(h.t.find_link(peer("2001:db8::1", 1)), nullptr); // ports not compared
    // New links go to the end: index 0 is the first link, 1 to 7 are the IPv4 ones, and IPv6
    // starts at 8.
    EXPECT_EQ(h.link(8)->remote_address(), peer("2001:db8::1", 7001));
    EXPECT_EQ(h.t.find_link(peer("192.168.9.9", 1)), nullptr);
    EXPECT_EQ(h.t.find_link(peer("2001:db8::9", 1)), nullptr);

    // A paused torrent opens none; the tracker is driven all the same.
    Hosted paused;
    paused.t.running = false;
    paused.t.add_new_peer(ipa("10.1.1.1"), port(1));
    paused.cycle();
    EXPECT_TRUE(paused.t.links.empty());
    EXPECT_EQ(paused.host.last_tracker->pre_selects, 1);
    EXPECT_EQ(paused.host.last_tracker->post_selects, 1);
}

TEST(TorrentObject, CheckingTorrentTakesNoPartInNetworkWork) {
    Hosted h;
    Temp_folder tmp;
    // Opening the storage starts a check; until it ends, pre_select returns 0 and leaves both the
    // queued peer and the tracker alone.
    h.t.open_storage(tmp / "t");
    h.t.add_new_peer(ipa("10.0.0.1"), port(1));
    Csocket_set r, w, e;
    EXPECT_EQ(h.t.pre_select(r, w, e), 0);
    h.t.post_select(r, w, e);
    EXPECT_TRUE(h.t.links.empty());
    EXPECT_EQ(h.host.last_tracker->pre_selects, 0);
    finish_check(h.t);
    // The link is opened inside pre_select and already counts in its result: the tracker returns
    // 3, the link 7, and the larger comes back.
    EXPECT_EQ(h.t.pre_select(r, w, e), 7); // the fake link's handle
    EXPECT_EQ(h.t.links.size(), 1u);
}

TEST(TorrentObject, AcceptLinkRefusesASecondLinkFromOneAddress) {
    Hosted h;
    // The fake host makes a link only for a handshake of exactly 48 bytes; for "short" it returns
    // null and accept_link reports false.
    std::string handshake(48, 'h');
    EXPECT_TRUE(h.t.accept_link(handshake, peer("10.0.0.5", 5000), Csocket()));
    EXPECT_FALSE(h.t.accept_link(handshake, peer("10.0.0.5", 5001), Csocket()));
    EXPECT_FALSE(h.t.accept_link("short", peer("10.0.0.6", 5000), Csocket())); // refused
    EXPECT_TRUE(h.t.accept_link(handshake, peer("2001:db8::5", 5000), Csocket()));
    EXPECT_FALSE(h.t.accept_link(handshake, peer("2001:db8::5", 5001), Csocket()));
    EXPECT_EQ(h.t.links.size(), 2u);
    EXPECT_EQ(h.link(0)->state(), 4);
    EXPECT_EQ(h.link(1)->remote_address().text(), "[2001:db8::5]:5000");
    h.t.add_known_peer(peer("10.0.0.5", 5000));
    h.t.add_known_peer(peer("2001:db8::5", 5000));
    EXPECT_EQ(h.t.known_peers.size(), 2u);
}

TEST(TorrentObject, LinkText) {
    Hosted h;
    std::string hash = hex_encode(h.t.info_hash);
    EXPECT_EQ(h.t.link(), "zevp://http%3a%2f%2ftracker.example%3a8080%2fannounce,/" + hash + "/");

    h.host.public_ipa_n = ipa("1.2.3.4");
    h.host.peer_port = 6881;
    h.t.links.push_back(std::make_unique<Fake_link>(ipa("10.0.0.1"), port(80), 3));
    h.t.links.push_back(std::make_unique<Fake_link>(ipa("10.0.0.2"), port(81), 2)); // not connected
    h.t.links.push_back(std::make_unique<Fake_link>(ipa("192.168.1.255"), port(65535), 3));
    h.t.trackers.push_back("udp://b:1");
    // Each peer takes 6 bytes in hex, address then port, both in network order. The host's own
    // address comes first: 01020304 and 1ae1, which is 6881. The link in state 2 is left out.
    EXPECT_EQ(h.t.link(),
              "zevp://http%3a%2f%2ftracker.example%3a8080%2fannounce,udp%3a%2f%2fb%3a1,/" + hash +
                  "/010203041ae10a0000010050c0a801ffffff");
}

TEST(TorrentObject, RateCounter) {
    Crate_counter c;
    EXPECT_EQ(c.rate(100), 0);
    c.add(1000, 100);
    EXPECT_EQ(c.rate(101), 1000);
    c.add(1000, 102);
    EXPECT_EQ(c.rate(102), 1000); // 2000 bytes over 2 seconds
    EXPECT_EQ(c.rate(104), 500);
    // More than 10 seconds: the window is cut to the last 5 at the current rate.
    EXPECT_EQ(c.rate(111), 181);
    EXPECT_EQ(c.bytes(), 181 * 5);
    // 16 seconds without data resets it.
    Crate_counter idle;
    idle.add(1000, 100);
    // The call that finds the gap still reports the old window, 1000 / 16 = 62, and clears the
    // count afterwards.
    EXPECT_EQ(idle.rate(116), 62);
    EXPECT_EQ(idle.bytes(), 0);
    EXPECT_EQ(idle.rate(140), 0);
    // A fast link passes more than 2 GiB through one window without the
    // count overflowing.
    Crate_counter fast;
    for (int32_t now = 200; now < 203; now++)
        fast.add(1 << 30, now);
    // Three additions of 2^30 bytes make 3 * 2^30, beyond a signed 32-bit count, and over 3
    // seconds give 2^30 again.
    EXPECT_EQ(fast.rate(203), 1 << 30);
}
