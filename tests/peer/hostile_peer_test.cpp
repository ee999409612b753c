// Remotes that send what was never asked for, send bad data, hold upload
// slots or links without using them: peers of the test's own on real
// sockets against a downloading engine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <iostream>

#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

constexpr int piece_size = 65536; // two chunks, four blocks

struct Crequest {
    uint32_t index, begin, length;
};

// An engine downloading a torrent that a raw peer of the test serves.
class Cdownload_test : public ::testing::Test {
protected:
    void SetUp() override {
        data = random_bytes(8 * piece_size + 3000, 41);
        info_hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, piece_size);
        engine = std::make_unique<Ctest_engine>("127.0.1.1");
        t = engine->add(dir / "t.torrent", dir / "ours/data.bin");
        ASSERT_NE(t, nullptr);
        engine->start();
    }
    void TearDown() override { engine.reset(); }

    // A raw peer from `from` through the handshake; `before` goes out ahead
    // of its full bitfield and its unchoke.
    std::unique_ptr<Craw_peer> seed(const char* from, const std::string& before = "") {
        auto p = std::make_unique<Craw_peer>(from, engine->bind_ipa(), engine->port());
        p->send_handshake(info_hash);
        std::string h;
        EXPECT_TRUE(p->read_bytes(68, h));
        p->send_bytes(before + message(peer_wire::msg_bitfield, "\xff\x80") +
                      message(peer_wire::msg_unchoke, ""));
        return p;
    }
    static std::string message(unsigned char id, const std::string& payload) {
        return be32(uint32_t(payload.size() + 1)) + char(id) + payload;
    }
    static std::string piece(uint32_t index, uint32_t begin, const std::string& block) {
        return message(peer_wire::msg_piece, be32(index) + be32(begin) + block);
    }
    std::string block(const Crequest& r) const {
        return data.substr(size_t(r.index) * piece_size + r.begin, r.length);
    }
    // Answers the engine's requests through `answer` until the torrent is
    // complete or `timeout` passed.
    bool serve(Craw_peer& p, const std::function<std::string(const Crequest&)>& answer,
               std::chrono::seconds timeout = 30s) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (left() == 0)
                return true;
            std::string m;
            if (!p.read_message(m, 200)) {
                if (!p.connected())
                    return false;
                continue;
            }
            if (m[0] != peer_wire::msg_request || m.size() != 13)
                continue;
            auto* q = reinterpret_cast<const unsigned char*>(m.data()) + 1;
            Crequest r{peer_wire::read32(q), peer_wire::read32(q + 4), peer_wire::read32(q + 8)};
            p.send_bytes(answer(r));
        }
        return left() == 0;
    }
    int64_t left() {
        return engine->locked([&] { return t->left; });
    }
    int alerts_like(const std::string& part) {
        return engine->locked([&] {
            int n = 0;
            for (const Calert& a : t->alerts)
                n += a.message().find(part) != std::string::npos;
            return n;
        });
    }

    Ctemp_dir dir;
    std::string data, info_hash;
    std::unique_ptr<Ctest_engine> engine;
    Ctorrent* t = nullptr;
};

} // namespace

// Whole, aligned chunks nobody asked for (the kind the torrent would count
// as received), a block past the last piece and one of a piece index out of
// range: none is written, none counts as downloaded.
TEST_F(Cdownload_test, blocks_never_asked_for_are_dropped) {
    std::string junk(peer_wire::chunk_size, 'j');
    std::string unasked = piece(3, 0, junk) + piece(5, peer_wire::chunk_size, junk) +
                          piece(8, 0, junk.substr(0, 3000)) + piece(9, 0, junk.substr(0, 100)) +
                          piece(0, 0, junk.substr(0, 16384));
    auto p = seed("127.0.1.2", unasked);
    ASSERT_TRUE(serve(*p, [&](const Crequest& r) { return piece(r.index, r.begin, block(r)); }))
        << describe(*engine, t);
    EXPECT_EQ(alerts_like(": invalid"), 0) << describe(*engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
    engine->locked([&] {
        EXPECT_EQ(t->downloaded, int64_t(data.size()));
        EXPECT_EQ(t->wasted, 2 * peer_wire::chunk_size + 3000 + 100 + 16384);
    });
}

// Each block that completes a chunk is followed by a spoiled copy of the
// chunk's first block: the chunk received stays as it is.
TEST_F(Cdownload_test, a_block_sent_again_never_rewrites_a_received_chunk) {
    int resent = 0;
    auto p = seed("127.0.1.3");
    ASSERT_TRUE(serve(*p, [&](const Crequest& r) {
        std::string answer = piece(r.index, r.begin, block(r));
        if (r.begin % peer_wire::chunk_size == 0 || r.length != 16384)
            return answer;
        resent++;
        uint32_t first = r.begin - 16384;
        return answer + piece(r.index, first, std::string(16384, 'x'));
    })) << describe(*engine, t);
    EXPECT_GT(resent, 8);
    EXPECT_EQ(alerts_like(": invalid"), 0) << describe(*engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
    engine->locked([&] {
        EXPECT_EQ(t->downloaded, int64_t(data.size()));
        EXPECT_EQ(t->wasted, int64_t(resent) * 16384);
    });
}

// A peer that spoils every block it sends: its link is closed after four
// bad pieces, its address refused for an hour (both ways), and a good peer
// completes the download. Before, it was fetched from without end.
TEST(Poisoning_peer, is_refused_after_four_bad_pieces) {
    Ctemp_dir dir;
    constexpr int large_piece = 262144;
    std::string data = random_bytes(4 << 20, 43);
    std::string hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, large_piece);
    Cfake_seed poisoner("127.0.1.20", hash, data, large_piece,
                        [](const Cfake_seed::Crequest&, std::string block) {
                            block[block.size() / 2] = char(block[block.size() / 2] ^ 0x40);
                            return block;
                        });
    Cnet_address bad = addr("127.0.1.20");
    Ctest_engine engine("127.0.1.21");
    Ctorrent* t = engine.add(dir / "t.torrent", dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.locked([&] { t->add_new_peer(bad.with_port(poisoner.port())); });
    auto start = std::chrono::steady_clock::now();
    engine.start();
    std::string refusal = "Peer: refused for an hour after 4 bad pieces";
    bool refused = wait_for(
        [&] {
            return engine.locked([&] {
                for (const Calert& a : t->alerts)
                    if (a.message() == refusal && a.source() == "127.0.1.20")
                        return true;
                return false;
            });
        },
        60s);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t fetched = int64_t(poisoner.served()) * 16384;
    std::cout << "fetched from the poisoning peer: " << fetched << " bytes in " << seconds
              << " s\n";
    ASSERT_TRUE(refused) << describe(engine, t);
    ASSERT_TRUE(
        wait_for([&] { return engine.locked([&] { return t->find_link(bad) == nullptr; }); }, 5s));
    // Pieces still being checked when the fourth failed may add to it: at
    // most the torrent once more.
    EXPECT_LE(fetched, 2 * int64_t(data.size()));
    engine.locked([&] {
        EXPECT_GE(t->peer_trust[bad].bad_pieces, 4);
        EXPECT_EQ(t->peer_trust[bad].good_pieces, 0);
        // Offered again (a tracker, a peer list): not dialled.
        t->add_new_peer(bad.with_port(poisoner.port()));
    });
    // The address offered is taken off the list, and no link made.
    ASSERT_TRUE(
        wait_for([&] { return engine.locked([&] { return t->new_peers.count(bad) == 0; }); }, 5s));
    EXPECT_EQ(engine.locked([&] { return t->find_link(bad) == nullptr; }), true);
    // Calling in: closed at the handshake.
    Craw_peer in("127.0.1.20", engine.bind_ipa(), engine.port());
    in.send_handshake(hash);
    EXPECT_TRUE(in.closed_by_engine());
    EXPECT_EQ(engine.locked([&] { return t->find_link(bad) == nullptr; }), true);

    // A good peer completes the download.
    Cfake_seed good("127.0.1.22", hash, data, large_piece,
                    [](const Cfake_seed::Crequest&, std::string block) { return block; });
    engine.locked([&] { t->add_new_peer(ipa("127.0.1.22"), htons(good.port())); });
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 60s))
        << describe(engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
    engine.locked([&] { EXPECT_GT(t->peer_trust[addr("127.0.1.22")].good_pieces, 0); });

    // An hour on, the address is taken again.
    engine.locked([&] { t->refused_peers[bad] = now_seconds() - 1; });
    Craw_peer again("127.0.1.20", engine.bind_ipa(), engine.port());
    again.send_handshake(hash);
    std::string h;
    EXPECT_TRUE(again.read_bytes(68, h));
}

namespace {

// An engine seeding a torrent to raw peers of the test.
class Cseed_test : public ::testing::Test {
protected:
    void SetUp() override {
        data = random_bytes(6 * piece_size + 500, 45);
        write_file(dir / "seed/data.bin", data);
        info_hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, piece_size);
        engine = std::make_unique<Ctest_engine>("127.0.1.30");
        seed = engine->add(dir / "t.torrent", dir / "seed/data.bin");
        ASSERT_NE(seed, nullptr);
        ASSERT_EQ(seed->left, 0);
        engine->start();
    }
    void TearDown() override { engine.reset(); }

    // A raw peer from `from` through the handshake, which then says nothing.
    std::unique_ptr<Craw_peer> connect(const std::string& from) {
        auto p = std::make_unique<Craw_peer>(from.c_str(), engine->bind_ipa(), engine->port());
        p->send_handshake(info_hash);
        std::string h;
        EXPECT_TRUE(p->read_bytes(68, h)) << from;
        return p;
    }
    size_t links() {
        return engine->locked([&] { return seed->links.size(); });
    }
    Cpeer_link* link_from(const std::string& from) {
        auto* l = seed->find_link(addr(from.c_str()));
        return static_cast<Cpeer_link*>(l);
    }
    void choke_soon() { engine->choke_now(); }

    Ctemp_dir dir;
    std::string data, info_hash;
    std::unique_ptr<Ctest_engine> engine;
    Ctorrent* seed = nullptr;
};

std::string silent_address(int i) {
    return "127.0." + std::to_string(2 + i / 250) + "." + std::to_string(1 + i % 250);
}

} // namespace

// Two hundred silent peers through the handshake, then one that wants the
// data: at the next choke step it gets a slot and the whole torrent.
TEST_F(Cseed_test, silent_peers_do_not_take_the_upload_slots) {
    constexpr int silent = 200;
    std::vector<std::unique_ptr<Craw_peer>> quiet;
    for (int i = 0; i < silent; i++)
        quiet.push_back(connect(silent_address(i)));
    ASSERT_TRUE(wait_for([&] { return links() == size_t(silent); }, 10s));
    choke_soon();
    auto p = connect("127.0.1.31");
    p->send_message(peer_wire::msg_interested, "");
    ASSERT_TRUE(wait_for(
        [&] {
            return engine->locked([&] {
                auto* l = link_from("127.0.1.31");
                return l && l->remote_interested();
            });
        },
        5s));
    choke_soon();
    auto start = std::chrono::steady_clock::now();
    std::string m;
    bool unchoked = p->wait_message(peer_wire::msg_unchoke, m, 60000);
    std::cout << "unchoked after "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s\n";
    ASSERT_TRUE(unchoked) << describe(*engine, seed);
    std::string received;
    for (uint32_t index = 0; index * piece_size < data.size(); index++)
        for (uint32_t begin = 0; begin < piece_size && index * piece_size + begin < data.size();
             begin += 16384) {
            uint32_t length =
                std::min<uint32_t>(16384, uint32_t(data.size()) - index * piece_size - begin);
            p->send_message(peer_wire::msg_request, be32(index) + be32(begin) + be32(length));
            ASSERT_TRUE(p->wait_message(peer_wire::msg_piece, m)) << index << " " << begin;
            received += m.substr(9);
        }
    EXPECT_TRUE(received == data);
    engine->locked([&] {
        for (auto& l : seed->links) {
            bool downloader = l->remote_address().same_address(addr("127.0.1.31"));
            EXPECT_TRUE(downloader || static_cast<Cpeer_link&>(*l).local_choked());
        }
    });
}

// The clock moves on ten seconds at a time; one peer sends keep-alives, the
// other nothing: only the silent one is dropped, after two minutes.
TEST_F(Cseed_test, a_silent_link_is_dropped_after_two_minutes) {
    auto silent = connect("127.0.1.32");
    auto chatty = connect("127.0.1.33");
    ASSERT_TRUE(wait_for([&] { return links() == 2; }, 5s));
    auto heard = [&] {
        return engine->locked([&] {
            auto* l = link_from("127.0.1.33");
            return l && l->last_receive() >= peer_wire::now() - 1;
        });
    };
    for (int step = 0; step < 13; step++) {
        peer_wire::advance_clock_for_tests(10);
        chatty->send_bytes(be32(0));
        ASSERT_TRUE(wait_for(heard, 5s)) << step << describe(*engine, seed);
    }
    EXPECT_TRUE(silent->closed_by_engine());
    EXPECT_TRUE(wait_for([&] { return links() == 1; }, 5s));
    EXPECT_NE(engine->locked([&] { return link_from("127.0.1.33"); }), nullptr);
    EXPECT_TRUE(engine->locked([&] {
        for (const Calert& a : seed->alerts)
            if (a.message() == "Peer: nothing received for two minutes" &&
                a.source().rfind("127.0.1.32:", 0) == 0)
                return true;
        return false;
    })) << describe(*engine, seed);
}

// Fifty silent links fill the peer limit: a new peer is turned away while
// they are new, and takes the place of the one idle longest once they have
// been of no use to either side for a minute.
TEST_F(Cseed_test, at_the_peer_limit_a_new_peer_replaces_an_idle_link) {
    constexpr int limit = 50;
    engine->locked([&] { engine->peer_limit = limit; });
    std::vector<std::unique_ptr<Craw_peer>> quiet;
    for (int i = 0; i < limit; i++)
        quiet.push_back(connect(silent_address(i)));
    ASSERT_TRUE(wait_for([&] { return links() == size_t(limit); }, 10s));
    Craw_peer early("127.0.1.34", engine->bind_ipa(), engine->port());
    early.send_handshake(info_hash);
    EXPECT_TRUE(early.closed_by_engine());

    engine->locked([&] {
        for (auto& l : seed->links)
            static_cast<Cpeer_link&>(*l).age_interest_for_tests(61);
        link_from(silent_address(7))->age_interest_for_tests(100);
    });
    auto p = connect("127.0.1.34");
    ASSERT_TRUE(wait_for(
        [&] {
            return engine->locked([&] {
                return link_from("127.0.1.34") && !link_from(silent_address(7)) &&
                       seed->links.size() == size_t(limit);
            });
        },
        5s))
        << describe(*engine, seed);
    EXPECT_TRUE(quiet[7]->closed_by_engine());
    // The newcomer is served.
    p->send_message(peer_wire::msg_interested, "");
    ASSERT_TRUE(wait_for(
        [&] {
            return engine->locked([&] {
                auto* l = link_from("127.0.1.34");
                return l && l->remote_interested();
            });
        },
        5s));
    choke_soon();
    std::string m;
    ASSERT_TRUE(p->wait_message(peer_wire::msg_unchoke, m));
    p->send_message(peer_wire::msg_request, be32(1) + be32(0) + be32(16384));
    ASSERT_TRUE(p->wait_message(peer_wire::msg_piece, m));
    EXPECT_TRUE(m.substr(9) == data.substr(piece_size, 16384));
}

// With the peer list full, links where neither side has been interested in
// the other for three minutes are dropped; a link with interest stays.
TEST_F(Cseed_test, idle_links_are_dropped_while_the_peer_list_is_full) {
    engine->locked([&] { engine->peer_limit = 3; });
    auto a = connect("127.0.1.35");
    auto b = connect("127.0.1.36");
    auto c = connect("127.0.1.37");
    b->send_message(peer_wire::msg_interested, "");
    ASSERT_TRUE(wait_for(
        [&] {
            return engine->locked([&] {
                auto* l = link_from("127.0.1.36");
                return links() == 3 && l && l->remote_interested();
            });
        },
        5s));
    engine->locked([&] {
        for (auto& l : seed->links)
            static_cast<Cpeer_link&>(*l).age_interest_for_tests(181);
    });
    EXPECT_TRUE(a->closed_by_engine());
    EXPECT_TRUE(c->closed_by_engine());
    ASSERT_TRUE(wait_for([&] { return links() == 1; }, 5s));
    EXPECT_NE(engine->locked([&] { return link_from("127.0.1.36"); }), nullptr);
}

// A peer that never answers the requests of one piece: once nothing came
// for two minutes its requests are freed and the piece is no longer asked of
// it; another peer brings it.
TEST_F(Cdownload_test, requests_a_peer_never_answers_are_freed) {
    auto p = seed("127.0.1.4");
    auto answer = [&](const Crequest& r) {
        return r.index == 2 ? std::string() : piece(r.index, r.begin, block(r));
    };
    for (int i = 0; i < 20 && left() != piece_size; i++)
        serve(*p, answer, 1s);
    ASSERT_EQ(left(), piece_size) << describe(*engine, t);
    auto link = [&] { return static_cast<Cpeer_link*>(t->find_link(addr("127.0.1.4"))); };
    engine->locked([&] { EXPECT_GT(link()->requests_out(), 0); });
    // Two minutes on, ten seconds at a time, the peer's keep-alives heard.
    for (int step = 0; step < 13; step++) {
        peer_wire::advance_clock_for_tests(10);
        p->send_bytes(be32(0));
        ASSERT_TRUE(wait_for(
            [&] {
                return engine->locked(
                    [&] { return link() && link()->last_receive() >= peer_wire::now() - 1; });
            },
            5s));
    }
    ASSERT_TRUE(wait_for(
        [&] {
            return engine->locked([&] {
                return link() && link()->requests_out() == 0 && !link()->local_interested();
            });
        },
        5s))
        << describe(*engine, t);
    engine->locked([&] {
        EXPECT_EQ(link()->remote_pieces()[2], 0);
        EXPECT_EQ(t->pieces[2].peer_count, 0);
    });
    auto other = seed("127.0.1.5");
    ASSERT_TRUE(serve(*other, [&](const Crequest& r) { return piece(r.index, r.begin, block(r)); }))
        << describe(*engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
}

// The same with a real downloader: python3-libtorrent, behind three hundred
// silent peers, gets the whole torrent.
TEST_F(Cseed_test, a_libtorrent_downloader_behind_silent_peers_is_served) {
    constexpr int silent = 300;
    std::vector<std::unique_ptr<Craw_peer>> quiet;
    for (int i = 0; i < silent; i++)
        quiet.push_back(connect(silent_address(i)));
    ASSERT_TRUE(wait_for([&] { return links() == size_t(silent); }, 10s));
    choke_soon();
    Ctemp_dir leech_dir;
    auto start = std::chrono::steady_clock::now();
    auto leech = start_libtorrent(dir / "t.torrent", leech_dir.path(), "127.0.1.38:0",
                                  {"--connect", "127.0.1.30:" + std::to_string(engine->port())});
    bool finished = !leech->wait_line("finished", 60s).empty();
    std::cout << "libtorrent downloader: " << (finished ? "finished" : "not finished") << " after "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s\n";
    ASSERT_TRUE(finished) << describe(*engine, seed);
    EXPECT_TRUE(read_file(leech_dir / "data.bin") == data);
}
