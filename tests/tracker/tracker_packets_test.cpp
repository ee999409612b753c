#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "foundation/bencode.h"
#include "foundation/buffer.h"
#include "foundation/gzip.h"
#include "foundation/sha1.h"
#include "tracker/http_tracker_reply.h"
#include "tracker/udp_tracker_packets.h"

namespace {

std::string bencoded(const Cbencode_value& v) {
    return v.encode().string();
}

std::string compact(std::initializer_list<std::pair<const char*, uint16_t>> peers) {
    std::string s;
    for (auto [ip, port] : peers) {
        in_addr a;
        inet_pton(AF_INET, ip, &a);
        uint16_t p = htons(port);
        s.append(reinterpret_cast<const char*>(&a.s_addr), 4);
        s.append(reinterpret_cast<const char*>(&p), 2);
    }
    return s;
}

Cbencode_value reply_dictionary(int64_t interval, std::string peers) {
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("interval", interval);
    d.set("complete", 7);
    d.set("incomplete", 3);
    d.set("peers", peers);
    return d;
}

std::string notes(const Ctracker_reply& r) {
    std::string t;
    for (const Ctracker_note& n : r.notes)
        t += std::to_string(n.level) + " " + n.message + "\n";
    return t;
}

} // namespace

TEST(HttpTrackerReply, RequestTargetIsExact) {
    Ctracker_url url("http://t.org:8080/ann?k=v");
    Cannounce a;
    a.info_hash = std::string("\x01\x02 abcdefghijklmnopq", 20);
    a.peer_id = "-HV0001-ABCDEFGHIJK/";
    a.downloaded = 5;
    a.left = 1099511627776;
    a.uploaded = 0;
    a.event = 2;
    a.public_ipa = htonl(0x0a000001);
    a.peer_port = 6881;
    EXPECT_EQ(http_announce_target(url, a),
              "/ann?k=v&info_hash=%01%02%20abcdefghijklmnopq&peer_id=-HV0001-ABCDEFGHIJK%2f"
              "&port=6881&downloaded=5&left=1099511627776&uploaded=0&compact=1&no_peer_id=1"
              "&ip=10.0.0.1&event=started");
    // Every byte that is not unreserved is escaped, a space too (a "+"
    // would be read as itself).
    a.info_hash = std::string("\x20+~-._,@;:/?#[]!$&'()*=%\x7f\xff\x00"
                              "Az9",
                              30);
    a.peer_id = "-ZV0001- +~abcdefghi";
    url.write("http://t.org/a");
    EXPECT_NE(http_announce_target(url, a).find(
                  "/a?info_hash=%20%2b~-._%2c%40%3b%3a%2f%3f%23%5b%5d%21%24%26%27%28%29%2a"
                  "%3d%25%7f%ff%00Az9&peer_id=-ZV0001-%20%2b~abcdefghi&"),
              std::string::npos)
        << http_announce_target(url, a);
    a.event = 0;
    a.public_ipa = 0;
    std::string t = http_announce_target(url, a);
    EXPECT_EQ(t.substr(t.size() - 13), "&no_peer_id=1");
}

TEST(HttpTrackerReply, ParsesTheCases) {
    std::string body =
        bencoded(reply_dictionary(1800, compact({{"10.0.0.1", 6881}, {"10.0.0.2", 6882}})));
    struct Ccase {
        const char* name;
        int status;
        std::string body;
        bool success;
        size_t peers;
        std::string first_note;
    } cases[] = {
        {"bencoded", 200, body, true, 2, ""},
        {"gzip body", 200, gzip(Cbuffer(body)).string(), true, 2, ""},
        {"not found", 404, "", false, 0, "3 Tracker: HTTP error: 404"},
        {"not bencoded", 200, "<html>", false, 0, "3 Tracker: bdecode failed"},
        {"failure", 200, "d14:failure reason11:not allowede", false, 0,
         "3 Tracker: failure reason: not allowed"},
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.name);
        Ctracker_reply r = parse_http_reply(c.status, c.body, c.body.size() + 19);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.peers.size(), c.peers);
        if (!c.first_note.empty()) {
            ASSERT_EQ(r.notes.size(), 1u);
            EXPECT_EQ(notes(r), c.first_note + "\n");
        } else {
            EXPECT_EQ(notes(r),
                      "6 Tracker: 2 peers (" + std::to_string(c.body.size() + 19) + " bytes)\n");
            EXPECT_EQ(r.interval, 1800);
            EXPECT_EQ(r.seeders, 7);
            EXPECT_EQ(r.leechers, 3);
            EXPECT_EQ(r.peers[0].ipv4_n(), htonl(0x0a000001));
            EXPECT_EQ(r.peers[0].port_n(), htons(6881));
        }
    }
}

TEST(HttpTrackerReply, CompactPeersOfThirteenBytesAreTwo) {
    std::string peers = compact({{"1.2.3.4", 1}, {"5.6.7.8", 2}}) + "x";
    std::string body = bencoded(reply_dictionary(120, peers));
    Ctracker_reply r = parse_http_reply(200, body, body.size());
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.peers.size(), 2u);
    ASSERT_FALSE(r.notes.empty());
    EXPECT_EQ(r.notes[0].message.substr(0, 17), "Tracker: 2 peers ");
    EXPECT_EQ(announce_wait(r.interval), 300);
    EXPECT_EQ(announce_wait(1800), 1800);
    EXPECT_EQ(announce_wait(int64_t(1) << 40), 86400);
}

TEST(HttpTrackerReply, ListFormTakesIpAndPort) {
    Cbencode_value list(Cbencode_value::vt_list);
    // Addresses in every form inet_addr reads ("10.1.516" is 10.1.2.4).
    for (const char* ip : {"10.1.2.3", "not an address", "10.1.516"}) {
        Cbencode_value p(Cbencode_value::vt_dictionary);
        p.set("ip", ip);
        p.set("port", 51413);
        p.set("peer id", "ignored");
        list.append(p);
    }
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("peers", list);
    std::string reply = bencoded(d);
    Ctracker_reply r = parse_http_reply(200, reply, reply.size());
    EXPECT_TRUE(r.success);
    EXPECT_EQ(notes(r), "6 Tracker: 3 peers (" + std::to_string(reply.size()) + " bytes)\n");
    ASSERT_EQ(r.peers.size(), 2u); // the entry without an address names no peer
    EXPECT_EQ(r.peers[1].ipv4_n(), htonl(0x0a010204));
    EXPECT_EQ(r.peers[1].port_n(), htons(51413));
}

TEST(UdpTrackerPackets, AnnounceIs98BytesOr114WithAnAccount) {
    Cannounce a;
    a.info_hash = std::string(20, 'h');
    a.peer_id = std::string(20, 'p');
    a.downloaded = 1;
    a.left = 2;
    a.uploaded = 3;
    a.event = 2;
    a.public_ipa = htonl(0x01020304);
    a.key = 0xdeadbeef;
    a.peer_port = 6881;
    std::string p = udp_announce_request(0x1122334455667788ull, 0x01020304, a);
    ASSERT_EQ(p.size(), 98u);
    const unsigned char expected_head[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                           0,    0,    0,    1,    1,    2,    3,    4};
    EXPECT_EQ(memcmp(p.data(), expected_head, 16), 0);
    EXPECT_EQ(p.substr(16, 20), a.info_hash);
    EXPECT_EQ(p.substr(36, 20), a.peer_id);
    EXPECT_EQ(p.substr(56, 24),
              std::string("\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\2\0\0\0\0\0\0\0\3", 24));
    EXPECT_EQ(p.substr(80, 18),
              std::string("\0\0\0\2\1\2\3\4\xde\xad\xbe\xef\xff\xff\xff\xff\x1a\xe1", 18));

    std::string user = "a-very-long-user", password = "secret";
    std::string q = udp_announce_request(0x1122334455667788ull, 0x01020304, a, &user, &password);
    ASSERT_EQ(q.size(), 114u);
    EXPECT_EQ(q.substr(0, 98), p);
    EXPECT_EQ(q.substr(98, 8), "a-very-l");
    EXPECT_EQ(q.substr(106, 8),
              compute_sha1(q.substr(0, 106) + compute_sha1(password)).substr(0, 8));
    std::string shorter = "bob";
    std::string r = udp_announce_request(1, 1, a, &shorter, &password);
    EXPECT_EQ(r.substr(98, 8), std::string("bob\0\0\0\0\0", 8));
}

TEST(UdpTrackerPackets, RepliesAreCheckedBeforeUse) {
    std::string connect("\0\0\0\0\0\0\0\x07\x01\x02\x03\x04\x05\x06\x07\x08", 16);
    uint64_t cid = 0;
    EXPECT_FALSE(read_udp_connect_reply(connect.data(), 15, 7, cid));
    EXPECT_FALSE(read_udp_connect_reply(connect.data(), 16, 8, cid)); // other transaction
    EXPECT_TRUE(read_udp_connect_reply(connect.data(), 16, 7, cid));
    EXPECT_EQ(cid, 0x0102030405060708ull);

    std::string announce("\0\0\0\1\0\0\0\x09\0\0\0\x78\0\0\0\2\0\0\0\3", 20);
    announce += compact({{"10.0.0.1", 1}, {"10.0.0.2", 2}}) + "abc";
    Ctracker_reply r;
    EXPECT_FALSE(read_udp_announce_reply(announce.data(), announce.size(), 10, r));
    EXPECT_TRUE(read_udp_announce_reply(announce.data(), announce.size(), 9, r));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.interval, 120);
    EXPECT_EQ(r.leechers, 2);
    EXPECT_EQ(r.seeders, 3);
    EXPECT_EQ(r.peers.size(), 2u);
    EXPECT_EQ(notes(r), "6 Tracker: 2 peers (35 bytes)\n");

    std::string error = std::string("\0\0\0\3\0\0\0\x09", 8) + "go away";
    Ctracker_reply e;
    EXPECT_TRUE(read_udp_announce_reply(error.data(), error.size(), 9, e));
    EXPECT_FALSE(e.success);
    EXPECT_EQ(notes(e), "3 Tracker: failure reason: go away\n");
    Ctracker_reply short_announce;
    EXPECT_FALSE(read_udp_announce_reply(announce.data(), 19, 9, short_announce));
}
