// A peer link against a peer of the test's own that writes raw messages:
// the handshake, framing and sizes, requests and their limits, the
// extensions, timers and hostile input.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "foundation/stream.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

constexpr int piece_size = 65536;

class Cpeer_link_test : public ::testing::Test {
protected:
    void SetUp() override {
        data = random_bytes(10 * piece_size + 1000, 7);
        write_file(dir / "seed/data.bin", data);
        info_hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, piece_size);
        engine = std::make_unique<Ctest_engine>("127.0.0.5");
        engine->choke_interval = -1; // a choke step every pass
        seed = engine->add(dir / "t.torrent", dir / "seed/data.bin");
        ASSERT_NE(seed, nullptr);
        ASSERT_EQ(seed->left, 0);
        engine->start();
    }
    void TearDown() override { engine.reset(); }

    // A raw peer through the handshake: returns the engine's 68 bytes.
    std::unique_ptr<Craw_peer> connect(const char* from, std::string* handshake = nullptr,
                                       unsigned char reserved = 0) {
        auto p = std::make_unique<Craw_peer>(from, engine->bind_ipa(), engine->port());
        p->send_handshake(info_hash, reserved);
        std::string h;
        EXPECT_TRUE(p->read_bytes(68, h));
        if (handshake)
            *handshake = h;
        return p;
    }
    Cpeer_link* link_from(const char* from) {
        for (auto& l : seed->links)
            if (l->remote_address().same_address(addr(from)))
                return static_cast<Cpeer_link*>(l.get());
        return nullptr;
    }
    bool has_alert(const std::string& message) {
        return engine->locked([&] {
            for (const Calert& a : seed->alerts)
                if (a.message() == message)
                    return true;
            return false;
        });
    }
    static std::string request(uint32_t index, uint32_t begin, uint32_t length) {
        return be32(index) + be32(begin) + be32(length);
    }
    // Waits for the link to be unchoked and reads the unchoke.
    void wait_unchoke(Craw_peer& p) {
        std::string m;
        ASSERT_TRUE(p.wait_message(peer_wire::msg_unchoke, m, 5000));
    }

    Ctemp_dir dir;
    std::string data, info_hash;
    std::unique_ptr<Ctest_engine> engine;
    Ctorrent* seed = nullptr;
};

} // namespace

TEST_F(Cpeer_link_test, handshake_then_get_peers_and_bitfield) {
    std::string h;
    auto p = connect("127.0.0.6", &h, peer_wire::peer_exchange_bit);
    ASSERT_EQ(h.size(), 68u);
    EXPECT_EQ(h.substr(0, 20), "\x13"
                               "BitTorrent protocol");
    // Peer lists and info blocks, the extension protocol, the Fast
    // extension and the DHT.
    EXPECT_EQ(h.substr(20, 8), std::string("\0\0\0\0\0\x10\0\x07", 8));
    EXPECT_EQ(h.substr(28, 20), info_hash);
    EXPECT_EQ(h.substr(48, 8), "ZEV022--");
    // The peer id completes the handshake; then get_peers, then the bitfield.
    std::string m;
    ASSERT_TRUE(p->read_message(m));
    EXPECT_EQ(m, std::string("\x0b", 1) + std::string("\0\0", 2).replace(0, 2, [&] {
        std::string port(2, '\0');
        peer_wire::write16(reinterpret_cast<unsigned char*>(port.data()), engine->port());
        return port;
    }()));
    ASSERT_TRUE(p->read_message(m));
    ASSERT_EQ(m.size(), 1u + 2);
    EXPECT_EQ(m[0], peer_wire::msg_bitfield);
    EXPECT_EQ(static_cast<unsigned char>(m[1]), 0xff);
    EXPECT_EQ(static_cast<unsigned char>(m[2]), 0xe0); // 11 pieces
    engine->locked([&] {
        Cpeer_link* l = link_from("127.0.0.6");
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->state(), Cpeer_link_base::state_connected);
        EXPECT_EQ(l->remote_peer_id(), "-XX0000-raw-peer-id!");
        EXPECT_TRUE(l->remote_peer_exchange());
        EXPECT_FALSE(l->local_link());
    });
}

TEST_F(Cpeer_link_test, no_get_peers_without_the_reserved_bit) {
    auto p = connect("127.0.0.6");
    std::string m;
    ASSERT_TRUE(p->read_message(m));
    EXPECT_EQ(m[0], peer_wire::msg_bitfield);
}

TEST_F(Cpeer_link_test, handshake_link_rules) {
    // Nothing sent: dropped a little after 5 seconds (the clock is moved on).
    Craw_peer silent("127.0.0.7", engine->bind_ipa(), engine->port());
    std::this_thread::sleep_for(300ms);
    peer_wire::advance_clock_for_tests(6);
    EXPECT_TRUE(silent.closed_by_engine(3000));

    // A protocol name in another case, and an unknown info hash: closed, no
    // alert. The first, not the protocol's name, is taken for the start of
    // an encrypted handshake, which waits out the exchange's time limit.
    Craw_peer upper("127.0.0.8", engine->bind_ipa(), engine->port());
    upper.send_bytes("\x13"
                     "BitTorrent Protocol" +
                     std::string(8, '\0') + info_hash);
    std::this_thread::sleep_for(300ms);
    peer_wire::advance_clock_for_tests(Cmse_link::mse_timeout + 1);
    EXPECT_TRUE(upper.closed_by_engine());
    Craw_peer unknown("127.0.0.9", engine->bind_ipa(), engine->port());
    unknown.send_handshake(std::string(20, 'x'));
    EXPECT_TRUE(unknown.closed_by_engine());
    EXPECT_TRUE(engine->locked([&] { return seed->alerts.size(); }) == 2u)
        << describe(*engine, seed);

    // 48 bytes in three parts within 5 seconds: handed over at the 48th.
    Craw_peer parts("127.0.0.10", engine->bind_ipa(), engine->port());
    std::string h = "\x13"
                    "BitTorrent protocol" +
                    std::string(8, '\0') + info_hash;
    parts.send_bytes(h.substr(0, 10));
    std::this_thread::sleep_for(200ms);
    parts.send_bytes(h.substr(10, 30));
    std::this_thread::sleep_for(200ms);
    parts.send_bytes(h.substr(40));
    std::string reply;
    EXPECT_TRUE(parts.read_bytes(68, reply));

    // A second connection from the same address, another port: closed.
    Craw_peer again("127.0.0.10", engine->bind_ipa(), engine->port());
    again.send_handshake(info_hash);
    EXPECT_TRUE(again.closed_by_engine());
    EXPECT_EQ(engine->locked([&] { return seed->links.size(); }), 1u);
}

TEST_F(Cpeer_link_test, framing_limits_and_keep_alives) {
    auto p = connect("127.0.0.6");
    std::string m;
    ASSERT_TRUE(p->read_message(m)); // bitfield
    // A keep-alive, then a message of length 65536 (unknown id): accepted.
    p->send_bytes(be32(0));
    p->send_bytes(be32(65536) + std::string(1, char(99)) + std::string(65535, 'z'));
    p->send_message(peer_wire::msg_interested, "");
    ASSERT_TRUE(wait_for(
        [&] {
            return engine->locked([&] {
                auto* l = link_from("127.0.0.6");
                return l && l->remote_interested();
            });
        },
        5s));
    // 65537 closes the link without an alert.
    size_t alerts = engine->locked([&] { return seed->alerts.size(); });
    p->send_bytes(be32(65537) + std::string(100, 'q'));
    EXPECT_TRUE(p->closed_by_engine());
    EXPECT_TRUE(wait_for([&] { return engine->locked([&] { return seed->links.empty(); }); }, 5s));
    EXPECT_EQ(engine->locked([&] { return seed->alerts.size(); }), alerts);
}

TEST_F(Cpeer_link_test, garbage_after_handshake_closes_only_that_link) {
    auto good = connect("127.0.0.6");
    auto bad = connect("127.0.0.7");
    bad->send_bytes(random_bytes(4096, 99) + std::string(4, '\xff'));
    EXPECT_TRUE(bad->closed_by_engine());
    // The other peer is still served.
    good->send_message(peer_wire::msg_interested, "");
    wait_unchoke(*good);
    good->send_message(peer_wire::msg_request, request(0, 0, 16384));
    std::string m;
    ASSERT_TRUE(good->wait_message(peer_wire::msg_piece, m));
    EXPECT_EQ(m.size(), 1 + 8 + 16384u);
    EXPECT_EQ(m.substr(9), data.substr(0, 16384));
}

TEST_F(Cpeer_link_test, requests_served_counted_and_limited) {
    auto p = connect("127.0.0.6");
    p->send_message(peer_wire::msg_interested, "");
    wait_unchoke(*p);
    // A piece we lack, an out of range index, over 131072 bytes, past the
    // piece's end, negative begin: all ignored. Then one good request and the last piece's tail.
    engine->locked([&] { seed->pieces[5].valid = false; }); // a piece we lack
    p->send_message(peer_wire::msg_request, request(5, 0, 16384));
    p->send_message(peer_wire::msg_request, request(11, 0, 16384));
    p->send_message(peer_wire::msg_request, request(0, 0, 131073));
    p->send_message(peer_wire::msg_request, request(0, 60000, 16384));
    p->send_message(peer_wire::msg_request, request(0, 0xffffffff, 100));
    p->send_message(peer_wire::msg_request, request(3, 16384, 16384));
    p->send_message(peer_wire::msg_request, request(10, 0, 1000));
    std::string m;
    ASSERT_TRUE(p->wait_message(peer_wire::msg_piece, m));
    EXPECT_EQ(m.substr(1, 8), be32(3) + be32(16384));
    EXPECT_TRUE(m.substr(9) == data.substr(3 * piece_size + 16384, 16384));
    ASSERT_TRUE(p->wait_message(peer_wire::msg_piece, m));
    EXPECT_EQ(m.substr(1, 8), be32(10) + be32(0));
    EXPECT_TRUE(m.substr(9) == data.substr(10 * piece_size, 1000));
    // Nothing else comes.
    EXPECT_FALSE(p->wait_message(peer_wire::msg_piece, m, 500));
    engine->locked([&] {
        Cpeer_link* l = link_from("127.0.0.6");
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->uploaded(), 16384 + 13 + 1000 + 13);
        EXPECT_EQ(seed->uploaded, 16384 + 13 + 1000 + 13);
    });
}

TEST_F(Cpeer_link_test, request_flood_is_bounded_and_others_are_served) {
    auto flood = connect("127.0.0.6");
    flood->send_message(peer_wire::msg_interested, "");
    wait_unchoke(*flood);
    // 5000 requests in one go, and the flooder reads nothing from now on.
    std::string burst;
    for (int i = 0; i < 5000; i++)
        burst += be32(13) + char(peer_wire::msg_request) + request(i % 10, 0, 16384);
    std::thread writer([&] { flood->send_bytes(burst); });
    auto other = connect("127.0.0.7");
    other->send_message(peer_wire::msg_interested, "");
    wait_unchoke(*other);
    other->send_message(peer_wire::msg_request, request(1, 0, 16384));
    std::string m;
    EXPECT_TRUE(other->wait_message(peer_wire::msg_piece, m));
    engine->locked([&] {
        Cpeer_link* l = link_from("127.0.0.6");
        ASSERT_NE(l, nullptr);
        EXPECT_LE(l->remote_requests().size(), size_t(peer_wire::max_remote_requests));
        EXPECT_LE(l->send_queue().size(), 2u);
    });
    flood->socket().close();
    writer.join();
}

TEST_F(Cpeer_link_test, choking_drops_waiting_requests) {
    engine->locked([&] { engine->choke_interval = 1000000; });
    auto p = connect("127.0.0.6");
    ASSERT_TRUE(wait_for(
        [&] { return engine->locked([&] { return link_from("127.0.0.6") != nullptr; }); }, 5s));
    engine->locked([&] {
        Cpeer_link* l = link_from("127.0.0.6");
        l->set_choked(false);
        l->remote_requests_for_tests().push_back({0, 16384, 0});
        l->remote_requests_for_tests().push_back({16384, 16384, 0});
        l->set_choked(true);
        EXPECT_TRUE(l->remote_requests().empty());
        // Requests that arrive while choked are ignored.
        uint8_t payload[12];
        peer_wire::write32(payload, 0);
        peer_wire::write32(payload + 4, 0);
        peer_wire::write32(payload + 8, 16384);
        l->handle_request(payload, 12);
        EXPECT_TRUE(l->remote_requests().empty());
    });
}

TEST_F(Cpeer_link_test, haves_and_bitfields) {
    auto p = connect("127.0.0.6");
    p->send_message(peer_wire::msg_have, be32(2));
    p->send_message(peer_wire::msg_have, be32(2));
    p->send_message(peer_wire::msg_have, be32(11));
    p->send_message(peer_wire::msg_have, be32(0xffffffff));
    p->send_message(peer_wire::msg_bitfield, std::string("\x80\x00\xff\xff", 4));
    p->send_message(peer_wire::msg_interested, "");
    ASSERT_TRUE(wait_for(
        [&] {
            return engine->locked([&] {
                auto* l = link_from("127.0.0.6");
                return l && l->remote_interested();
            });
        },
        5s));
    engine->locked([&] {
        Cpeer_link* l = link_from("127.0.0.6");
        ASSERT_EQ(l->remote_pieces().size(), 11u);
        std::vector<unsigned char> expected(11, 0);
        expected[0] = expected[2] = 1;
        EXPECT_EQ(l->remote_pieces(), expected);
        EXPECT_EQ(seed->pieces[2].peer_count, 1);
        EXPECT_EQ(l->remote_left(), seed->size - 2 * piece_size);
    });
    // Closing the link takes its pieces off the counts.
    p->socket().close();
    ASSERT_TRUE(wait_for([&] { return engine->locked([&] { return seed->links.empty(); }); }, 5s));
    EXPECT_EQ(engine->locked([&] { return seed->pieces[2].peer_count; }), 0);
}

TEST_F(Cpeer_link_test, info_blocks) {
    std::string info = random_bytes(5000, 5);
    engine->locked([&] { seed->info = Cbuffer(info); });
    auto p = connect("127.0.0.6", nullptr, peer_wire::peer_exchange_bit);
    std::string m;
    p->send_message(peer_wire::msg_get_info, be32(0));
    ASSERT_TRUE(p->wait_message(peer_wire::msg_info, m));
    EXPECT_EQ(m.substr(1, 4), be32(0));
    EXPECT_TRUE(m.substr(5) == info.substr(0, 4096));
    // Blocks 2 and -1 get no answer; block 1 the last 904 bytes.
    p->send_message(peer_wire::msg_get_info, be32(2));
    p->send_message(peer_wire::msg_get_info, be32(0xffffffff));
    p->send_message(peer_wire::msg_get_info, "\0\0"); // too short
    p->send_message(peer_wire::msg_get_info, be32(1));
    ASSERT_TRUE(p->wait_message(peer_wire::msg_info, m));
    EXPECT_EQ(m.substr(1, 4), be32(1));
    EXPECT_TRUE(m.substr(5) == info.substr(4096));
    EXPECT_FALSE(p->wait_message(peer_wire::msg_info, m, 500));
}

TEST_F(Cpeer_link_test, peer_lists) {
    auto a = connect("127.0.0.6", nullptr, peer_wire::peer_exchange_bit);
    auto b = connect("127.0.0.7", nullptr, peer_wire::peer_exchange_bit);
    std::string m;
    ASSERT_TRUE(b->wait_message(peer_wire::msg_get_peers, m));
    // Answer with 3 entries and 2 trailing bytes: 3 addresses filed.
    std::string list = std::string("\x1a\xe1", 2);
    for (int i = 1; i <= 3; i++)
        list += std::string{char(10), char(0), char(0), char(i), char(0x1a), char(0xe1)};
    b->send_message(peer_wire::msg_peers, list + "xy");
    ASSERT_TRUE(wait_for([&] { return has_alert("Peer: 3 peers"); }, 5s));
    engine->locked([&] {
        EXPECT_EQ(seed->new_peers.size() + seed->links.size(), 2u + 3u);
        EXPECT_EQ(seed->new_peers.count(addr("10.0.0.2")) +
                      seed->known_peers.count(addr("10.0.0.2")) +
                      (seed->find_link(addr("10.0.0.2")) ? 1 : 0),
                  1u);
    });
    // Our own get_peers is answered with every link, the asker included;
    // a second one within 300 seconds is logged only.
    a->send_message(peer_wire::msg_get_peers, "\x1a\xe1");
    ASSERT_TRUE(a->wait_message(peer_wire::msg_peers, m));
    ASSERT_GE(m.size(), 3u + 6 * 2);
    std::string entries = m.substr(3);
    EXPECT_NE(entries.find(std::string{char(127), char(0), char(0), char(6)}), std::string::npos);
    EXPECT_NE(entries.find(std::string{char(127), char(0), char(0), char(7)}), std::string::npos);
    a->send_message(peer_wire::msg_get_peers, "\x1a\xe1");
    EXPECT_FALSE(a->wait_message(peer_wire::msg_peers, m, 700));
    // An unasked list is logged and dropped.
    a->send_message(peer_wire::msg_peers, list.substr(0, 8));
    ASSERT_TRUE(wait_for([&] { return has_alert("Peer: 1 peers"); }, 5s));
    EXPECT_EQ(engine->locked([&] { return seed->new_peers.count(addr("10.0.0.1")); }), 0u);
}

TEST_F(Cpeer_link_test, keep_alive_after_an_idle_minute) {
    auto p = connect("127.0.0.6");
    engine->locked([&] { engine->choke_interval = 1000000; });
    std::string m;
    while (p->read_message(m, 300)) // bitfield, unchoke
        ;
    // Then a keep-alive once the clock is 61 s on: well within the two
    // minutes after which a remote may drop a silent link.
    std::string bytes;
    peer_wire::advance_clock_for_tests(61);
    ASSERT_TRUE(p->read_bytes(4, bytes, 5000));
    EXPECT_EQ(bytes, be32(0));
}

// A remote that unchokes us and has what we want, then sends nothing for a
// minute, snubs us: the link says so, and its snapshot record's link byte
// carries bit 2.
TEST_F(Cpeer_link_test, silent_unchoking_remote_snubs_us) {
    std::string wanted = random_bytes(100 * 16384, 11);
    std::string hash = write_single_file_torrent(dir / "l.torrent", "wanted.bin", wanted, 16384);
    Ctorrent* leech = engine->add(dir / "l.torrent", dir / "leech/wanted.bin");
    ASSERT_NE(leech, nullptr);
    auto p = std::make_unique<Craw_peer>("127.0.0.6", engine->bind_ipa(), engine->port());
    p->send_handshake(hash);
    std::string h;
    ASSERT_TRUE(p->read_bytes(68, h));
    p->send_message(peer_wire::msg_bitfield, std::string(12, '\xff') + '\xf0');
    p->send_message(peer_wire::msg_unchoke, "");
    std::string m;
    ASSERT_TRUE(p->wait_message(peer_wire::msg_request, m));
    auto link = [&]() -> Cpeer_link* {
        for (auto& l : leech->links)
            if (l->remote_address().same_address(addr("127.0.0.6")))
                return static_cast<Cpeer_link*>(l.get());
        return nullptr;
    };
    // The link byte of the link's snapshot record.
    auto link_byte = [&] {
        return engine->locked([&]() -> int {
            Cpeer_link* l = link();
            if (!l)
                return -1;
            Cbuffer b;
            Cstream_writer w(b.write_start(l->pre_dump(false)));
            l->dump(w, false);
            Cstream_reader r(b.data(), b.size());
            r.read_data(8);
            r.read_string();
            r.read_data(8 * 3 + 4 * 2);
            return static_cast<int>(r.read_int(1));
        });
    };
    EXPECT_TRUE(engine->locked([&] { return link() && link()->local_interested(); }));
    EXPECT_FALSE(engine->locked([&] { return link() && link()->snubbing(); }));
    EXPECT_EQ(link_byte() & 4, 0);
    peer_wire::advance_clock_for_tests(Cpeer_link::snub_seconds + 1);
    ASSERT_TRUE(
        wait_for([&] { return engine->locked([&] { return link() && link()->snubbing(); }); }, 5s));
    EXPECT_EQ(link_byte() & 5, 4); // snubbed, opened by the remote
}
