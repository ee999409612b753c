// IPv6 in tracker messages: "peers6" and IPv6 text addresses in HTTP replies,
// "ipv6=" in announces, 18-byte peers in UDP replies over IPv6, and
// bracketed IPv6 hosts in announce URLs.

#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "foundation/bencode.h"
#include "foundation/net_address.h"
#include "tracker/http_tracker_reply.h"
#include "tracker/tracker_url.h"
#include "tracker/udp_tracker_packets.h"

namespace {

// The compact form of each "address:port" text, 6 or 18 bytes.
std::string compact(std::initializer_list<const char*> peers) {
    std::string s;
    for (const char* p : peers)
        s += Cnet_address::parse(p)->compact();
    return s;
}

std::vector<std::string> texts(const Ctracker_reply& r) {
    std::vector<std::string> t;
    for (const Cnet_address& a : r.peers)
        t.push_back(a.text());
    return t;
}

Cbencode_value peer_entry(const char* ip, int64_t port) {
    Cbencode_value p(Cbencode_value::vt_dictionary);
    p.set("ip", ip);
    p.set("port", port);
    return p;
}

} // namespace

TEST(HttpTrackerReplyIpv6, ReadsPeers6AndIpv6TextAddresses) {
    Cbencode_value list(Cbencode_value::vt_list);
    list.append(peer_entry("2001:db8::7", 6881));
    list.append(peer_entry("10.1.2.3", 51413));
    list.append(peer_entry("[2001:db8::8]", 6882)); // brackets are read too
    list.append(peer_entry("2001:db8::zz", 1));     // not an address
    list.append(peer_entry("::ffff:10.9.9.9", 7));  // mapped: the IPv4 peer
    struct Ccase {
        const char* name;
        Cbencode_value peers;
        std::string peers6; // empty: no "peers6" key
        std::vector<std::string> expected;
        int count; // in the note
    } cases[] = {
        {"peers6 only",
         Cbencode_value(std::string()),
         compact({"[2001:db8::1]:6881", "[2001:db8:1::2]:65535"}),
         {"[2001:db8::1]:6881", "[2001:db8:1::2]:65535"},
         2},
        {"both compact forms",
         Cbencode_value(compact({"10.0.0.1:6881"})),
         compact({"[2001:db8::1]:1"}),
         {"10.0.0.1:6881", "[2001:db8::1]:1"},
         2},
        {"peers6 cut short",
         Cbencode_value(compact({"10.0.0.1:6881"})),
         compact({"[2001:db8::1]:1"}) + std::string(17, 'x'),
         {"10.0.0.1:6881", "[2001:db8::1]:1"},
         2},
        {"peers6 shorter than one peer",
         Cbencode_value(std::string()),
         std::string(17, 'x'),
         {},
         0},
        {"mapped address in peers6",
         Cbencode_value(std::string()),
         std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\x0a\0\0\x05\0\x50", 18),
         {"10.0.0.5:80"},
         1},
        {"dictionary form and peers6",
         list,
         compact({"[2001:db8::9]:9"}),
         {"[2001:db8::7]:6881", "10.1.2.3:51413", "[2001:db8::8]:6882", "10.9.9.9:7",
          "[2001:db8::9]:9"},
         6},
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.name);
        Cbencode_value d(Cbencode_value::vt_dictionary);
        d.set("interval", 1800);
        d.set("peers", c.peers);
        if (!c.peers6.empty())
            d.set("peers6", c.peers6);
        std::string body = d.encode().string();
        Ctracker_reply r = parse_http_reply(200, body, body.size());
        EXPECT_TRUE(r.success);
        EXPECT_EQ(texts(r), c.expected);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_EQ(r.notes[0].message, "Tracker: " + std::to_string(c.count) + " peers (" +
                                          std::to_string(body.size()) + " bytes)");
    }
}

TEST(HttpTrackerReplyIpv6, AnnounceTellsAGlobalIpv6Address) {
    Ctracker_url url("http://[2001:db8::1]:6969/announce");
    Cannounce a;
    a.info_hash = std::string(20, 'h');
    a.peer_id = std::string(20, 'p');
    a.peer_port = 6881;
    std::string without = http_announce_target(url, a);
    EXPECT_EQ(without.find("ipv6="), std::string::npos);
    a.ipv6 = *Cnet_address::parse_address("2a00:1450:4001::5");
    std::string with = http_announce_target(url, a);
    EXPECT_EQ(with, without + "&ipv6=2a00%3a1450%3a4001%3a%3a5");
}

TEST(UdpTrackerPacketsIpv6, RepliesOverIpv6CarryEighteenBytePeers) {
    std::string head("\0\0\0\1\0\0\0\x09\0\0\0\x78\0\0\0\2\0\0\0\3", 20);
    std::string peers = compact({"[2001:db8::1]:1", "[2001:db8::2]:2"});
    struct Ccase {
        const char* name;
        std::string datagram;
        bool over_ipv6;
        std::vector<std::string> expected;
        const char* note;
    } cases[] = {
        {"two IPv6 peers and a cut one",
         head + peers + "abc",
         true,
         {"[2001:db8::1]:1", "[2001:db8::2]:2"},
         "Tracker: 2 peers (59 bytes)"},
        {"no peers", head, true, {}, "Tracker: 0 peers (20 bytes)"},
        // The same bytes over IPv4 are six IPv4 peers.
        {"read as IPv4",
         head + peers,
         false,
         {"32.1.13.184:0", "0.0.0.0:0", "0.0.0.1:1", "32.1.13.184:0", "0.0.0.0:0", "0.0.0.2:2"},
         "Tracker: 6 peers (56 bytes)"},
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.name);
        Ctracker_reply r;
        ASSERT_TRUE(
            read_udp_announce_reply(c.datagram.data(), c.datagram.size(), 9, r, c.over_ipv6));
        EXPECT_TRUE(r.success);
        EXPECT_EQ(texts(r), c.expected);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_EQ(r.notes[0].message, c.note);
    }
}

TEST(TrackerUrlIpv6, BracketedAddressesAreHosts) {
    using namespace std::literals;
    struct {
        std::string_view text;
        const char* host;
        int port;
        const char* path;
        bool valid;
        const char* url_host;
    } cases[] = {
        {"http://[::1]:6969/announce", "::1", 6969, "/announce", true, "[::1]"},
        {"http://[2001:db8::1]/announce?k=v", "2001:db8::1", 80, "/announce?k=v", true,
         "[2001:db8::1]"},
        {"udp://[::1]:1337", "::1", 1337, "", true, "[::1]"},
        {"udp://[::1]", "::1", 2710, "", true, "[::1]"},
        {"https://[::ffff:127.0.0.1]:8443/a", "::ffff:127.0.0.1", 8443, "/a", true,
         "[::ffff:127.0.0.1]"},
        {"http://[::1/announce", "", 80, "", false, ""},          // unclosed
        {"http://[::1]x/announce", "", 80, "", false, ""},        // junk after the bracket
        {"http://[tracker.org]/announce", "", 80, "", false, ""}, // not an address
        {"http://[]:80/announce", "", 80, "", false, ""},
        // A NUL ends the address for inet_pton, not for the URL.
        {"http://[::1\0junk]:80/announce"sv, "", 80, "", false, ""},
        {"http://tracker.org:81/a", "tracker.org", 81, "/a", true, "tracker.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        Ctracker_url u(c.text);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
        EXPECT_EQ(u.valid(), c.valid);
        EXPECT_EQ(u.url_host(), c.url_host);
    }
}
