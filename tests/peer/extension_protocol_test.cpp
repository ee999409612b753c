// The extension protocol: the handshake dictionaries it reads, the one it
// sends, and ut_metadata and ut_pex against raw peers of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "foundation/bencode.h"
#include "foundation/sha1.h"
#include "peer/extension_protocol.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "peer/ut_metadata.h"
#include "peer/ut_pex.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

// The buffer's size is passed along, so zero bytes inside the encoded value survive the copy into
// a string.
std::string encoded(const Cbencode_value& v) {
    Cbuffer b = v.encode();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The result of parse is not looked at, so use this only on bytes already known to parse, as the
// ut_pex test does after parse_ut_pex has accepted the same payload.
Cbencode_value decoded(std::string_view bytes) {
    Cbencode_value v;
    v.parse(bytes);
    return v;
}

// A handshake with the extension protocol bit (and the last byte given).
void send_extension_handshake(Craw_peer& p, const std::string& info_hash, unsigned char last = 0) {
    // The literal is split after "\x13" because a hex escape takes every hex digit that follows,
    // and the B of BitTorrent is one. 0x13 is 19, the length of the protocol name.
    std::string h = "\x13"
                    "BitTorrent protocol";
    // Five zero bytes, the extension bit's byte, another zero and `last` make the eight reserved
    // bytes. With 1 + 19 before them and a 20-byte hash and a 20-byte peer id after, the whole is
    // 68 bytes, the same count the tests read back from the engine.
    h.append(5, '\0');
    h += char(peer_wire::extension_protocol_bit);
    h += '\0';
    h += char(last);
    h += info_hash;
    h += "-XX0000-raw-peer-id!";
    p.send_bytes(h);
}

// The id is the one the receiver announced for the extension, or 0 for the extended handshake
// itself. Messages to the engine therefore use the local_id constants, while its answers are
// awaited under raw_metadata_id and raw_pex_id.
void send_extended(Craw_peer& p, unsigned char id, const std::string& payload) {
    p.send_message(peer_wire::msg_extended, std::string(1, char(id)) + payload);
}

// The next extended message of id `id` (its payload after the id byte).
bool wait_extended(Craw_peer& p, unsigned char id, std::string& payload, int timeout_ms = 5000) {
    // Extended messages with another id are read and thrown away here, so wait for answers in the
    // order they come. The deadline is looked at only between messages, and each wait gets the
    // full timeout_ms again, so a call can last longer than timeout_ms. `payload` is written only
    // on success.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string m;
    while (std::chrono::steady_clock::now() < end) {
        if (!p.wait_message(peer_wire::msg_extended, m, timeout_ms))
            return false;
        // m[0] is the wire message id and m[1] the extended id. A message of exactly two bytes
        // passes and gives an empty payload.
        if (m.size() >= 2 && static_cast<unsigned char>(m[1]) == id) {
            payload = m.substr(2);
            return true;
        }
    }
    return false;
}

// The raw peers' own ids for the two extensions.
constexpr unsigned char raw_metadata_id = 3;
constexpr unsigned char raw_pex_id = 7;

// An argument left at its default leaves its key out, so a test can play a peer that does not say.
// raw_handshake(-1, 5555) gives "d1:md11:ut_metadatai3ee1:pi5555ee". A metadata_size of 0 would be
// sent, since only negative values are left out.
std::string raw_handshake(int64_t metadata_size, int port = 0, bool pex = false, int reqq = 0) {
    Cbencode_value m(Cbencode_value::vt_dictionary);
    m.set("ut_metadata", raw_metadata_id);
    if (pex)
        m.set("ut_pex", raw_pex_id);
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("m", m);
    if (metadata_size >= 0)
        d.set("metadata_size", metadata_size);
    if (port)
        d.set("p", port);
    if (reqq)
        d.set("reqq", reqq);
    return encoded(d);
}

// Type 0 asks for a block, 1 carries one and 2 rejects a request. For type 1 the caller appends
// the block's bytes straight after the dictionary returned here; requests and rejects go without
// total_size.
std::string metadata_message(int type, int piece, int64_t total = -1) {
    Cbencode_value d(Cbencode_value::vt_dictionary);
    d.set("msg_type", type);
    d.set("piece", piece);
    if (total >= 0)
        d.set("total_size", total);
    return encoded(d);
}

// An info dictionary of `pieces` piece hashes (no data behind it).
std::string info_of(int pieces, const std::string& name, bool is_private = false) {
    // Each piece adds a 20-byte hash of its own number in decimal, so `pieces` sets the size of
    // the dictionary: 100 pieces give a little over 2000 bytes, one block of 16384, and 2000
    // pieces a little over 40000, three blocks.
    std::string hashes;
    for (int i = 0; i < pieces; i++)
        hashes += compute_sha1(std::to_string(i));
    // The keys are written by hand in the sorted order bencoding requires, with "private" last.
    // The tests hash this exact text to get the torrent's info hash, so any change to it changes
    // the hash too.
    std::string info = "d6:lengthi" + std::to_string(int64_t(pieces) * 16384) + "e4:name" +
                       std::to_string(name.size()) + ":" + name + "12:piece lengthi16384e6:pieces" +
                       std::to_string(hashes.size()) + ":" + hashes;
    if (is_private)
        info += "7:privatei1e";
    return info + "e";
}

// Compares the whole message text, under the engine's lock because the engine may add alerts
// meanwhile. A test that expects an alert soon, not at once, has to poll this through wait_for.
bool has_alert(Ctest_engine& e, Ctorrent* t, const std::string& message) {
    return e.locked([&] {
        for (const Calert& a : t->alerts)
            if (a.message() == message)
                return true;
        return false;
    });
}

// Call this with the engine locked, and use the pointer only under that same lock: the torrent
// owns the link and may drop it afterwards. Null means that no link from that address is up.
Cpeer_link* link_from(Ctorrent* t, const char* from) {
    for (auto& l : t->links)
        if (l->remote_address().same_address(addr(from)))
            return static_cast<Cpeer_link*>(l.get());
    return nullptr;
}

} // namespace

// --- The dictionaries read ---

TEST(Extended_handshake, dictionaries) {
    std::string many = "d1:md";
    for (int i = 0; i < 1000; i++) {
        // Counting from 10000 keeps every name seven bytes long and the keys in sorted order, from
        // x_10000 to x_10999. The ids run from 1 to 200 and repeat, so each one fits in the single
        // byte an extended id has on the wire.
        std::string name = "x_" + std::to_string(10000 + i);
        many += std::to_string(name.size()) + ":" + name + "i" + std::to_string(1 + i % 200) + "e";
    }
    // The first e closes `m`, the second the handshake around it.
    many += "ee";
    struct Ccase {
        const char* what;
        std::string payload;
        bool parses;
        std::map<std::string, int> ids;
        // The defaults from here on are what a handshake that does not name the key must leave: -1
        // for the two numbers where absence has to show, 0 for the port, and empty strings.
        int64_t reqq = -1;
        uint16_t port = 0;
        int64_t metadata_size = -1;
        bool upload_only = false;
        std::string client = {};
        std::string yourip = {};
    };
    // A bad value costs only its own key. With unknown keys and wrong kinds, the string under
    // ut_metadata, the id 300 (more than a byte), the text port, the reqq of -5 and the three-byte
    // yourip are all passed over, while ut_pex keeps its id 1. Port 70000 is above 65535 and stays
    // 0, and a reqq of 0 counts as not given. When `m` is a list, the port and client beside it
    // are still read.
    std::vector<Ccase> cases = {
        {"as libtorrent sends it",
         std::string("d1:md11:ut_metadatai2e6:ut_pexi1ee13:metadata_sizei31235e1:pi6881e"
                     "4:reqqi500e11:upload_onlyi1e1:v18:libtorrent 2.0.8.06:yourip4:") +
             std::string("\x7f\0\0\x01", 4) + "e",
         true,
         {{"ut_metadata", 2}, {"ut_pex", 1}},
         500,
         6881,
         31235,
         true,
         "libtorrent 2.0.8.0",
         std::string("\x7f\0\0\x01", 4)},
        {"empty", "de", true, {}},
        {"not bencoded", "hello", false, {}},
        {"a list", "li1ei2ee", false, {}},
        {"cut short", "d1:md11:ut_metadatai2e", false, {}},
        {"unknown keys and values of the wrong kind",
         "d1:md11:ut_metadata3:two6:ut_pexi1e5:x_fooi300ee1:p5:abcde4:reqqi-5e"
         "7:unknowni1e6:yourip3:abce",
         true,
         {{"ut_pex", 1}}},
        {"port out of range", "d1:pi70000e4:reqqi0ee", true, {}},
        {"m not a dictionary", "d1:mli1ee1:pi1e1:v1:xe", true, {}, -1, 1, -1, false, "x"},
        {"a thousand extensions: 64 kept", many, true, {}},
    };
    for (const Ccase& c : cases) {
        // A fresh struct for each case, because parsing merges into what is already there, as the
        // two handshakes after the loop show.
        Cextended_handshake h;
        EXPECT_EQ(parse_extended_handshake(c.payload, h), c.parses) << c.what;
        // Which 64 of the thousand are kept is left open; only the limit is checked.
        if (c.payload == many) {
            EXPECT_EQ(h.ids.size(), 64u);
            continue;
        }
        // These run for the payloads that do not parse too: their cases hold only defaults, so a
        // failed parse must leave no half-read values behind.
        EXPECT_EQ(h.ids, c.ids) << c.what;
        EXPECT_EQ(h.reqq, c.reqq) << c.what;
        EXPECT_EQ(h.port, c.port) << c.what;
        EXPECT_EQ(h.metadata_size, c.metadata_size) << c.what;
        EXPECT_EQ(h.upload_only, c.upload_only) << c.what;
        EXPECT_EQ(h.client, c.client) << c.what;
        EXPECT_EQ(h.yourip, c.yourip) << c.what;
    }
    // A later handshake changes ids and withdraws others (id 0).
    Cextended_handshake h;
    ASSERT_TRUE(parse_extended_handshake("d1:md11:ut_metadatai2e6:ut_pexi1eee", h));
    ASSERT_TRUE(parse_extended_handshake("d1:md11:ut_metadatai9e6:ut_pexi0eee", h));
    // The withdrawn ut_pex must be gone from the map, not kept with the id 0.
    EXPECT_EQ(h.ids, (std::map<std::string, int>{{"ut_metadata", 9}}));
}

TEST(Extended_handshake, ut_metadata_and_ut_pex_messages) {
    Cut_metadata_message m;
    EXPECT_TRUE(parse_ut_metadata("d8:msg_typei1e5:piecei2e10:total_sizei40000eeDATA", m));
    EXPECT_EQ(m.type, 1);
    EXPECT_EQ(m.piece, 2);
    EXPECT_EQ(m.total_size, 40000);
    // The head is the bencoded dictionary alone, and the block starts right behind it: 1 for the
    // d, 10 + 3 for msg_type, 7 + 3 for piece, 13 + 7 for total_size and 1 for the e make 45,
    // leaving "DATA" outside.
    EXPECT_EQ(m.head_size, 45u);
    // Keys out of order: where the block starts is not known.
    EXPECT_FALSE(parse_ut_metadata("d5:piecei2e8:msg_typei1eeDATA", m));
    // Both msg_type and piece must be there, and a piece below zero is refused as well.
    EXPECT_FALSE(parse_ut_metadata("d8:msg_typei1ee", m));
    EXPECT_FALSE(parse_ut_metadata("d8:msg_typei0e5:piecei-1ee", m));
    EXPECT_FALSE(parse_ut_metadata("x", m));

    // ut_pex: each list, IPv4 (6 bytes an entry) and IPv6 (18), with flags.
    const std::string v4a("\x7f\0\0\x02\x1a\xe1", 6), v4b("\x7f\0\0\x03\0\x50", 6);
    // The lengths are given explicitly because a string built from a plain literal would end at
    // its first zero byte. Four bytes, eleven zeros and 01 make the 16 of 2001:db8::1, and 0x1ae1
    // is port 6881.
    const std::string v6a =
        std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + std::string("\x01\x1a\xe1", 3);
    // One byte, fourteen zeros and 02 make fd00::2, then 0x0050 is port 80.
    const std::string v6b =
        std::string("\xfd", 1) + std::string(14, '\0') + std::string("\x02\0\x50", 3);
    const std::string mapped = std::string(10, '\0') + std::string("\xff\xff\x0a\0\0\x07\0\x09", 8);
    auto str = [](const std::string& s) { return std::to_string(s.size()) + ":" + s; };
    struct Cpex_case {
        const char* what;
        std::string payload;
        std::vector<std::string> added, added6, dropped, dropped6; // "address:port flags"
    } pex_cases[] = {
        {"IPv4 added with one flag, an odd byte dropped",
         "d5:added" + str(v4a + v4b) + "7:added.f1:\x02" + "7:dropped7:1234567e",
         {"127.0.0.2:6881 2", "127.0.0.3:80 0"},
         {},
         {"49.50.51.52:13622"},
         {}},
        {"IPv6 added with flags, dropped",
         "d6:added6" + str(v6a + v6b) + "8:added6.f2:\x10\x02" + "8:dropped6" + str(v6b) + "e",
         {},
         {"[2001:db8::1]:6881 16", "[fd00::2]:80 2"},
         {},
         {"[fd00::2]:80"}},
        {"both families; a short IPv6 tail left",
         "d5:added" + str(v4a) + "6:added6" + str(v6a + "abc") + "e",
         {"127.0.0.2:6881 0"},
         {"[2001:db8::1]:6881 0"},
         {},
         {}},
        {"a mapped IPv6 entry is the IPv4 peer",
         "d6:added6" + str(mapped) + "e",
         {},
         {"10.0.0.7:9 0"},
         {},
         {}},
        {"lists of the wrong kind are empty", "d5:addedi1e6:added6le7:dropped0:e", {}, {}, {}, {}},
    };
    for (const auto& c : pex_cases) {
        SCOPED_TRACE(c.what);
        Cpex_message p;
        // Even lists of the wrong kind must parse: only the list is lost, not the message.
        ASSERT_TRUE(parse_ut_pex(c.payload, p, 50));
        // Peers are compared as text with the flags in decimal, so 0x10 shows as 16 and a mismatch
        // can be read in the test's output.
        auto texts = [](const std::vector<Cpex_message::Cpeer>& peers) {
            std::vector<std::string> out;
            for (const auto& e : peers)
                out.push_back(e.address.text() + " " + std::to_string(e.flags));
            return out;
        };
        auto plain = [](const std::vector<Cnet_address>& peers) {
            std::vector<std::string> out;
            for (const auto& a : peers)
                out.push_back(a.text());
            return out;
        };
        EXPECT_EQ(texts(p.added), c.added);
        EXPECT_EQ(texts(p.added6), c.added6);
        EXPECT_EQ(plain(p.dropped), c.dropped);
        EXPECT_EQ(plain(p.dropped6), c.dropped6);
    }
    Cpex_message p;
    std::string hundred;
    for (int i = 0; i < 100; i++)
        hundred += std::string("\x7f\0\0", 3) + char(i + 1) + "\x1a\xe1";
    ASSERT_TRUE(parse_ut_pex("d5:added600:" + hundred + "e", p, 50));
    EXPECT_EQ(p.added.size(), 50u);
    EXPECT_FALSE(parse_ut_pex("l5:addede", p, 50));
}

// `yourip` is the remote's address in 4 or 16 bytes; our public address,
// when set, goes under "ipv4" or "ipv6" (BEP 10).
TEST(Extended_handshake, yourip_and_our_address_in_either_family) {
    // The two families are independent: the remote's decides the length of yourip, ours decides
    // the key. The second case mixes them, with an IPv4 remote given 4 bytes while our address
    // goes under "ipv6". A null key means that neither may appear.
    struct Ccase {
        const char* remote;
        const char* public_address;
        size_t yourip_size;
        const char* key;
    } cases[] = {{"[2001:db8::5]:6881", "2001:db8::77", 16, "ipv6"},
                 {"10.0.0.5:6881", "2001:db8::77", 4, "ipv6"},
                 {"[2001:db8::5]:6881", "192.0.2.7", 16, "ipv4"},
                 {"10.0.0.5:6881", "", 4, nullptr}};
    for (const Ccase& c : cases) {
        SCOPED_TRACE(std::string(c.remote) + " " + c.public_address);
        Ctest_engine host("127.0.0.1");
        host.public_address_value = addr(c.public_address);
        // The engine is never started; the payload is built directly from a link made by hand. The
        // order of declaration matters: the link refers to the torrent and the torrent to the
        // engine, so they must be destroyed in reverse.
        Ctorrent t(&host);
        Cnet_address remote = *Cnet_address::parse(c.remote);
        Cpeer_link link(t, remote, Cnet_address());
        Cextended_handshake h;
        ASSERT_TRUE(parse_extended_handshake(extended_handshake_payload(link, {}), h));
        EXPECT_EQ(h.yourip.size(), c.yourip_size);
        EXPECT_EQ(h.yourip, remote.address_bytes());
        std::string own = host.public_address_value.address_bytes();
        // Both fields are compared in each case, so an address under the wrong key fails as well
        // as a missing one. The null test has to come first, since a std::string cannot be made
        // from a null pointer.
        EXPECT_EQ(h.ipv4, c.key && std::string(c.key) == "ipv4" ? own : std::string());
        EXPECT_EQ(h.ipv6, c.key && std::string(c.key) == "ipv6" ? own : std::string());
    }
}

// --- The handshake on the wire ---

class Extension_protocol : public ::testing::Test {
protected:
    void SetUp() override {
        // 1500 pieces give 30000 bytes of hashes, so the info dictionary takes two ut_metadata
        // blocks of 16384 with the second one short. The assertion on its size below guards this,
        // as the tests ask for block 1.
        data = random_bytes(1500 * 16384, 61);
        write_file(dir / "seed/data.bin", data);
        info_hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, 16384);
        engine = std::make_unique<Ctest_engine>("127.0.12.1");
        seed = engine->add(dir / "t.torrent", dir / "seed/data.bin");
        ASSERT_NE(seed, nullptr);
        ASSERT_GT(seed->info.size(), size_t(Cmetadata_fetch::block_size));
        engine->start();
    }
    // A raw peer through both handshakes; `theirs` is its extended one.
    std::unique_ptr<Craw_peer> connect(const char* from, const std::string& theirs,
                                       Cextended_handshake* ours = nullptr) {
        // Each raw peer connects from a loopback address of its own, by which link_from and
        // known_peers tell the peers apart.
        auto p = std::make_unique<Craw_peer>(from, engine->bind_ipa(), engine->port());
        send_extension_handshake(*p, info_hash);
        std::string h, payload, first;
        // EXPECT is used here, not ASSERT, because ASSERT returns without a value and this
        // function has to return the peer.
        EXPECT_TRUE(p->read_bytes(68, h));
        // The bitfield first, as it must be; the extended handshake next.
        EXPECT_TRUE(p->read_message(first));
        EXPECT_EQ(first.substr(0, 1), std::string(1, char(peer_wire::msg_bitfield)));
        EXPECT_TRUE(wait_extended(*p, 0, payload));
        Cextended_handshake parsed;
        EXPECT_TRUE(parse_extended_handshake(payload, parsed)) << payload;
        if (ours)
            *ours = parsed;
        // On return this handshake has been sent but perhaps not yet handled by the engine, so
        // tests that depend on its contents poll with wait_for first.
        send_extended(*p, 0, theirs);
        return p;
    }

    // Declared before the engine so that it is destroyed after it: the files stay in place as long
    // as the engine may use them.
    Ctemp_dir dir;
    std::string data, info_hash;
    std::unique_ptr<Ctest_engine> engine;
    // Owned by the engine and shared with its running thread; read its changing state inside
    // engine->locked.
    Ctorrent* seed = nullptr;
};

TEST_F(Extension_protocol, handshakes_both_ways_and_bad_messages_leave_the_link_up) {
    Cextended_handshake ours;
    auto p = connect("127.0.12.2", raw_handshake(-1, 5555), &ours);
    EXPECT_EQ(ours.ids, (std::map<std::string, int>{{"ut_metadata", Cut_metadata::local_id},
                                                    {"ut_pex", Cut_pex::local_id}}));
    // Only the name at the start is fixed; what follows it may change freely.
    EXPECT_EQ(ours.client.substr(0, 8), "Harvane ");
    EXPECT_EQ(ours.port, engine->port());
    EXPECT_EQ(ours.reqq, peer_wire::max_remote_requests);
    EXPECT_EQ(ours.metadata_size, int64_t(seed->info.size()));
    uint32_t from = ipa("127.0.12.2");
    EXPECT_EQ(ours.yourip, std::string(reinterpret_cast<const char*>(&from), 4));
    EXPECT_TRUE(ours.ipv4.empty() && ours.ipv6.empty()); // no public address set
    // Its listen port is kept for the peer list and for dialling back.
    ASSERT_TRUE(wait_for(
        [&] {
            return engine->locked([&] {
                // The search key carries no port and still finds the entry, so the port has to be
                // read from the entry found.
                auto it = seed->known_peers.find(addr("127.0.12.2"));
                return it != seed->known_peers.end() && it->port() == 5555;
            });
        },
        5s));
    engine->locked([&] {
        Cpeer_link* l = link_from(seed, "127.0.12.2");
        ASSERT_NE(l, nullptr);
        // The link came from a port the system picked, so dialling back must use the announced
        // 5555 with the address it came from.
        EXPECT_EQ(l->dial_address(), addr("127.0.12.2", 5555));
        EXPECT_EQ(l->remote_request_limit(), 0); // it did not say
        ASSERT_NE(extension_protocol(*l), nullptr);
        EXPECT_TRUE(extension_protocol(*l)->remote_offers("ut_metadata"));
        EXPECT_FALSE(extension_protocol(*l)->remote_offers("ut_pex"));
    });

    // A malformed handshake, an unknown extension, a ut_metadata message
    // that is no dictionary: ignored, and the link still serves.
    send_extended(*p, 0, "d1:m");
    send_extended(*p, 99, "whatever");
    send_extended(*p, Cut_metadata::local_id, "garbage");
    // A proper request sent last on the same connection: an answer to it shows that the link
    // outlived the three bad messages before it.
    send_extended(*p, Cut_metadata::local_id, metadata_message(0, 1));
    std::string payload;
    ASSERT_TRUE(wait_extended(*p, raw_metadata_id, payload));
    Cut_metadata_message m;
    ASSERT_TRUE(parse_ut_metadata(payload, m));
    EXPECT_EQ(m.type, 1);
    // Block 1 is the last one, so it runs from byte 16384 to the end of the dictionary and is
    // shorter than a full block.
    EXPECT_EQ(payload.substr(m.head_size),
              std::string(reinterpret_cast<const char*>(seed->info.data()) + 16384,
                          seed->info.size() - 16384));
    EXPECT_TRUE(has_alert(*engine, seed, "Peer: malformed extended handshake"));

    // Above the message length limit: closed as any other message.
    std::string huge(peer_wire::max_message_length + 10, 'x');
    // The length prefix announces max_message_length + 12 bytes but only 102 follow, so the engine
    // has to close on the length alone, without waiting for the rest.
    p->send_bytes(be32(uint32_t(huge.size() + 2)) + char(peer_wire::msg_extended) + '\0' +
                  huge.substr(0, 100));
    EXPECT_TRUE(p->closed_by_engine());
}

TEST_F(Extension_protocol, ut_metadata_serves_blocks_and_rejects_the_rest) {
    auto p = connect("127.0.12.3", raw_handshake(-1, 0, false, 250));
    // Its limit of waiting requests goes to the request queue.
    ASSERT_TRUE(wait_for(
        [&] {
            return engine->locked([&] {
                Cpeer_link* l = link_from(seed, "127.0.12.3");
                return l && l->remote_request_limit() == 250;
            });
        },
        5s));
    // Blocks 0 and 1 make the dictionary; 2 is past its end.
    std::string got;
    for (int piece : {0, 1, 2}) {
        // One request at a time, each answered before the next, so `got` is put together in block
        // order and can be compared with the whole dictionary.
        send_extended(*p, Cut_metadata::local_id, metadata_message(0, piece));
        std::string payload;
        ASSERT_TRUE(wait_extended(*p, raw_metadata_id, payload));
        Cut_metadata_message m;
        ASSERT_TRUE(parse_ut_metadata(payload, m));
        EXPECT_EQ(m.piece, piece);
        if (piece < 2) {
            EXPECT_EQ(m.type, 1);
            EXPECT_EQ(m.total_size, int64_t(seed->info.size()));
            got += payload.substr(m.head_size);
        } else {
            EXPECT_EQ(m.type, 2);
        }
    }
    EXPECT_TRUE(got ==
                std::string(reinterpret_cast<const char*>(seed->info.data()), seed->info.size()));
    // Ten at once: a few wait, the others are rejected at once.
    std::string burst;
    // The ten framed requests are joined and sent in one go, so that they reach the engine faster
    // than it answers them. They alternate between blocks 0 and 1, both valid: a reject here can
    // only come from the number waiting.
    for (int i = 0; i < 10; i++) {
        std::string m = char(peer_wire::msg_extended) + std::string(1, Cut_metadata::local_id) +
                        metadata_message(0, i % 2);
        burst += be32(uint32_t(m.size())) + m;
    }
    p->send_bytes(burst);
    int data_count = 0, reject_count = 0;
    // Every request must get exactly one answer, data or reject; a request silently lost makes the
    // wait fail.
    for (int i = 0; i < 10; i++) {
        std::string payload;
        ASSERT_TRUE(wait_extended(*p, raw_metadata_id, payload));
        Cut_metadata_message m;
        ASSERT_TRUE(parse_ut_metadata(payload, m));
        (m.type == 1 ? data_count : reject_count)++;
    }
    // Lower bounds only, as the exact split depends on how many blocks go out while the rest of
    // the burst is still being read.
    EXPECT_GE(data_count, int(Cut_metadata::max_waiting));
    EXPECT_GE(reject_count, 1);
}

TEST(Extension_protocol_private, a_private_torrent_offers_neither_metadata_nor_peers) {
    Ctemp_dir dir;
    std::string info = info_of(100, "secret.bin", true);
    write_file(dir / "p.torrent", "d4:info" + info + "e");
    Ctest_engine engine("127.0.12.10");
    // Nothing was written at this path, so the torrent has no data; the test needs only its
    // handshakes.
    Ctorrent* t = engine.add(dir / "p.torrent", dir / "nothing/secret.bin");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->private_torrent);
    engine.start();
    Craw_peer p("127.0.12.11", engine.bind_ipa(), engine.port());
    send_extension_handshake(p, compute_sha1(info));
    std::string h, payload;
    ASSERT_TRUE(p.read_bytes(68, h));
    // Other messages that arrive before the extended handshake are skipped by wait_extended.
    ASSERT_TRUE(wait_extended(p, 0, payload));
    Cextended_handshake ours;
    ASSERT_TRUE(parse_extended_handshake(payload, ours));
    // An empty `m` and no metadata_size tell the remote that there is nothing to ask for, while
    // the listen port is still given.
    EXPECT_TRUE(ours.ids.empty());
    EXPECT_EQ(ours.metadata_size, -1);
    EXPECT_EQ(ours.port, engine.port());
    // Asked anyway, under the id a public torrent would use: no answer.
    send_extended(p, 0, raw_handshake(-1, 0, true));
    send_extended(p, Cut_metadata::local_id, metadata_message(0, 0));
    EXPECT_FALSE(wait_extended(p, raw_metadata_id, payload, 2000));

    // Nor our own peer lists and info blocks to a remote that speaks them:
    // it is not asked for peers, and its questions go unanswered.
    Craw_peer own("127.0.12.12", engine.bind_ipa(), engine.port());
    send_extension_handshake(own, compute_sha1(info), peer_wire::peer_exchange_bit);
    ASSERT_TRUE(own.read_bytes(68, h));
    // The length counts the id byte: 1 + 2 here, and 1 + 4 for the request on the next line.
    own.send_bytes(be32(3) + char(peer_wire::msg_get_peers) + std::string(2, '\0'));
    own.send_bytes(be32(5) + char(peer_wire::msg_get_info) + be32(0));
    EXPECT_FALSE(own.wait_message(peer_wire::msg_get_peers, payload, 1000));
    EXPECT_FALSE(own.wait_message(peer_wire::msg_peers, payload, 1000));
    EXPECT_FALSE(own.wait_message(peer_wire::msg_info, payload, 1000));
}

// --- Fetching the dictionary ---

// A liar answers most blocks with bytes of its own, an honest peer the
// rest: the whole fails the hash, the liar is dropped, and the dictionary
// comes whole from the honest peer.
TEST(Ut_metadata_fetch, a_wrong_dictionary_is_caught_and_the_honest_peer_gives_it) {
    std::string info = info_of(2000, "data.bin"); // three blocks
    // The bounds hold the test to three blocks. The liar must give two of them to have sent most
    // of the dictionary, and the honest peer one.
    ASSERT_GT(info.size(), 2u * Cmetadata_fetch::block_size);
    ASSERT_LT(info.size(), 3u * Cmetadata_fetch::block_size);
    std::string hash = compute_sha1(info);
    int64_t size = int64_t(info.size());
    Ctest_engine engine("127.0.12.20");
    Ctorrent* t = engine.add_by_hash(hash);
    engine.start();

    // The size in the raw handshake is what makes the peer useful to the engine, which knows only
    // the hash and starts asking for blocks after it.
    auto join = [&](const char* from) {
        auto p = std::make_unique<Craw_peer>(from, engine.bind_ipa(), engine.port());
        send_extension_handshake(*p, hash);
        std::string h, payload;
        EXPECT_TRUE(p->read_bytes(68, h));
        EXPECT_TRUE(wait_extended(*p, 0, payload));
        send_extended(*p, 0, raw_handshake(size));
        return p;
    };
    // Returns -1 for a timeout, a message that does not parse or one that is not a request, which
    // no comparison with a real block number can match.
    auto next_request = [&](Craw_peer& p) {
        std::string payload;
        Cut_metadata_message m;
        if (!wait_extended(p, raw_metadata_id, payload) || !parse_ut_metadata(payload, m) ||
            m.type != 0)
            return -1;
        return int(m.piece);
    };
    auto answer = [&](Craw_peer& p, int piece, bool honest) {
        // substr stops at the end of the text, so block 2 comes out short without a special case:
        // it starts at 32768 and holds what remains.
        std::string block =
            info.substr(size_t(piece) * Cmetadata_fetch::block_size, Cmetadata_fetch::block_size);
        // The false block keeps the true length, so no size check can catch it, only the hash over
        // the whole dictionary.
        if (!honest)
            block.assign(block.size(), 'x');
        send_extended(p, Cut_metadata::local_id, metadata_message(1, piece, size) + block);
    };

    auto liar = join("127.0.12.21");
    // Both requests are taken before the honest peer joins. That fixes who holds what: two blocks
    // are out with the liar, so only block 2 is left for the other.
    int first = next_request(*liar), second = next_request(*liar);
    ASSERT_EQ(std::set<int>({first, second}), std::set<int>({0, 1}));
    auto honest = join("127.0.12.22");
    ASSERT_EQ(next_request(*honest), 2);
    answer(*liar, first, false);
    answer(*liar, second, false);
    answer(*honest, 2, true);
    EXPECT_TRUE(liar->closed_by_engine());
    EXPECT_TRUE(
        has_alert(engine, t, "Peer: refused after sending most of a wrong info dictionary"));
    EXPECT_TRUE(engine.locked([&] { return t->refused(addr("127.0.12.21")); }));
    // Every block again, now from the honest peer alone.
    std::set<int> asked;
    // The hash covers the dictionary as a whole and cannot tell which block was wrong, so block 2
    // is asked for again although it was right the first time.
    for (int i = 0; i < 3; i++) {
        int piece = next_request(*honest);
        ASSERT_GE(piece, 0) << describe(engine, t);
        asked.insert(piece);
        answer(*honest, piece, true);
    }
    EXPECT_EQ(asked, std::set<int>({0, 1, 2}));
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return !t->wants_info(); }); }, 5s))
        << describe(engine, t);
    engine.locked([&] {
        EXPECT_EQ(t->piece_count(), 2000);
        // The torrent was added by hash alone, so the name can only have come from the fetched
        // dictionary.
        EXPECT_EQ(t->location, "data.bin");
    });
}

// A reject, or silence, moves the block to another peer; sizes above the
// limit or unlike the first one are refused with an alert.
TEST(Ut_metadata_fetch, rejects_and_sizes) {
    std::string info = info_of(100, "small.bin"); // one block
    std::string hash = compute_sha1(info);
    int64_t size = int64_t(info.size());
    Ctest_engine engine("127.0.12.30");
    Ctorrent* t = engine.add_by_hash(hash);
    engine.start();
    auto join = [&](const char* from, int64_t said) {
        auto p = std::make_unique<Craw_peer>(from, engine.bind_ipa(), engine.port());
        send_extension_handshake(*p, hash);
        std::string h, payload;
        EXPECT_TRUE(p->read_bytes(68, h));
        EXPECT_TRUE(wait_extended(*p, 0, payload));
        send_extended(*p, 0, raw_handshake(said));
        return p;
    };
    // One byte above the limit of 67108864, which gives the number in the alert below.
    auto huge = join("127.0.12.31", Cmetadata_fetch::max_size + 1);
    EXPECT_TRUE(
        wait_for([&] { return has_alert(engine, t, "Peer: metadata size 67108865 refused"); }, 5s));
    auto first = join("127.0.12.32", size);
    std::string payload;
    // Waiting for the request makes sure that this peer's size has been taken as the reference
    // before the next one disagrees with it.
    ASSERT_TRUE(wait_extended(*first, raw_metadata_id, payload));
    auto other = join("127.0.12.33", size + 1);
    EXPECT_TRUE(wait_for(
        [&] {
            return has_alert(engine, t,
                             "Peer: metadata size " + std::to_string(size + 1) +
                                 " refused: other peers say " + std::to_string(size));
        },
        5s));
    // The only block is out with the first peer, so this one gets no request until the reject
    // below frees it.
    auto second = join("127.0.12.34", size);
    // The first rejects: the block goes to the second.
    send_extended(*first, Cut_metadata::local_id, metadata_message(2, 0));
    ASSERT_TRUE(wait_extended(*second, raw_metadata_id, payload));
    Cut_metadata_message m;
    ASSERT_TRUE(parse_ut_metadata(payload, m));
    EXPECT_EQ(m.type, 0);
    // The second stays silent: once the block's time is up it goes back to
    // the first (whose pause after its reject is over by then).
    peer_wire::advance_clock_for_tests(Cmetadata_fetch::request_timeout + 1);
    ASSERT_TRUE(wait_extended(*first, raw_metadata_id, payload)) << describe(engine, t);
    // The dictionary fits in one block, so this single answer completes it.
    send_extended(*first, Cut_metadata::local_id, metadata_message(1, 0, size) + info);
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return !t->wants_info(); }); }, 5s))
        << describe(engine, t);
    EXPECT_TRUE(wait_for([&] { return huge->closed_by_engine(100); }, 5s)); // relinked
}

// --- Peer exchange ---

// A peer that connected with its listen port is named to another that
// speaks ut_pex; once it is gone it is named as dropped, a minute later.
TEST_F(Extension_protocol, ut_pex_names_connected_peers_then_dropped_ones) {
    auto first = connect("127.0.12.4", raw_handshake(-1, 7001));
    // The second peer must not join before the first one's port is known, or its first list could
    // go out without it.
    ASSERT_TRUE(wait_for(
        [&] { return engine->locked([&] { return seed->known_peers.count(addr("127.0.12.4")); }); },
        5s));
    auto second = connect("127.0.12.5", raw_handshake(-1, 7002, true));
    std::string payload;
    ASSERT_TRUE(wait_extended(*second, raw_pex_id, payload, 10000)) << describe(*engine, seed);
    Cpex_message m;
    ASSERT_TRUE(parse_ut_pex(payload, m, 50));
    // Exactly one entry: the second peer is not told about itself, though it gave a listen port
    // too.
    ASSERT_EQ(m.added.size(), 1u);
    EXPECT_EQ(m.added[0].address, addr("127.0.12.4", 7001));
    EXPECT_TRUE(m.added6.empty());
    EXPECT_TRUE(m.dropped.empty());
    // There must be one flag byte for each address added, so one here. The raw string is looked at
    // because the parsed form would also show 0 for a missing flag.
    EXPECT_EQ(decoded(payload).find("added.f").string().size(), 1u);

    // Destroying the raw peer ends its connection. The engine has to notice that before the wait
    // below can show that it holds the news back.
    first.reset();
    ASSERT_TRUE(wait_for(
        [&] { return engine->locked([&] { return !link_from(seed, "127.0.12.4"); }); }, 5s));
    // Within the minute nothing more is sent; the keep-alives of the raw
    // peer are not needed as the clock moves on at once.
    EXPECT_FALSE(wait_extended(*second, raw_pex_id, payload, 1000));
    peer_wire::advance_clock_for_tests(Cut_pex::interval);
    second->send_bytes(be32(0)); // a keep-alive so that silence does not close it
    ASSERT_TRUE(wait_extended(*second, raw_pex_id, payload, 10000)) << describe(*engine, seed);
    ASSERT_TRUE(parse_ut_pex(payload, m, 50));
    EXPECT_TRUE(m.added.empty());
    ASSERT_EQ(m.dropped.size(), 1u);
    // The dropped peer is named by the same listen port as when it was added, although its link is
    // gone by now.
    EXPECT_EQ(m.dropped[0], addr("127.0.12.4", 7001));

    // Peers it names go to the torrent's new peers, and are dialled (a
    // listener that never accepts keeps the link open).
    Csocket listener;
    listener.open(SOCK_STREAM, true);
    // The system completes incoming connections for a listening socket by itself, so the engine's
    // dial succeeds with no accept.
    ASSERT_EQ(listener.bind(ipa("127.0.12.99"), htons(7001)), 0);
    ASSERT_EQ(listener.listen(), 0);
    std::string added = std::string("\x7f\0\x0c\x63\x1b\x59", 6);
    send_extended(*second, Cut_pex::local_id,
                  "d5:added6:" + added + "7:added.f1:" + std::string(1, '\0') + "e");
    EXPECT_TRUE(wait_for(
        [&] {
            return engine->locked([&] {
                // Either state will do, as the engine may move the peer from waiting to dialled
                // between two polls.
                return seed->new_peers.count(addr("127.0.12.99")) || link_from(seed, "127.0.12.99");
            });
        },
        5s));
    // Another within the minute is not taken, IPv4 or IPv6; one after it
    // is, its IPv6 peers too.
    std::string v6 =
        std::string("\xfd\x61", 2) + std::string(13, '\0') + std::string("\x07\x1b\x59", 3);
    std::string v4 = std::string("\x7f\0\x0c\x64\x1b\x59", 6);
    std::string both = "d5:added6:" + v4 + "6:added618:" + v6 + "e";
    send_extended(*second, Cut_pex::local_id, both);
    second->send_bytes(be32(0));
    // Learned: waiting to be dialled, dialled, or tried and failed (fd61::7
    // has no route here).
    auto learned = [&] {
        // Counts how many of the two addresses were learned, 0 to 2. Everything is read under one
        // lock, so a peer moving from one state to the next cannot be missed in between.
        return engine->locked([&] {
            int n = 0;
            for (const char* a : {"fd61::7", "127.0.12.100"}) {
                bool tried = seed->new_peers.count(addr(a)) || link_from(seed, a);
                for (const Calert& al : seed->alerts)
                    tried |= al.source() == addr(a, 7001).text();
                n += tried;
            }
            return n;
        });
    };
    EXPECT_FALSE(wait_for([&] { return learned() > 0; }, 1s));
    peer_wire::advance_clock_for_tests(Cut_pex::interval);
    // The very same message is sent again, so only the time passed can explain why it is taken
    // now.
    send_extended(*second, Cut_pex::local_id, both);
    EXPECT_TRUE(wait_for([&] { return learned() == 2; }, 5s)) << describe(*engine, seed);
}
