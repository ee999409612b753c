// The Fast extension against peers of the test's own on real sockets: have
// all and have none, rejects both ways, allowed fast pieces, a choke that
// keeps our requests, and the same messages refused from a remote that did
// not announce the extension.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <optional>
#include <set>

#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;
using namespace peer_wire;

namespace {

constexpr int piece_size = 65536; // two chunks, four blocks
constexpr unsigned char fast = fast_extension_bit;

std::string message(unsigned char id, const std::string& payload) {
    return be32(uint32_t(payload.size() + 1)) + char(id) + payload;
}
std::string triple(uint32_t index, uint32_t begin, uint32_t length) {
    return be32(index) + be32(begin) + be32(length);
}

struct Crequest {
    uint32_t index, begin, length;
    std::string triple() const { return ::triple(index, begin, length); }
};

// A request message's fields, or nothing for any other message.
std::optional<Crequest> request_of(const std::string& m) {
    if (m.size() != 13 || m[0] != msg_request)
        return std::nullopt;
    auto* q = reinterpret_cast<const unsigned char*>(m.data()) + 1;
    return Crequest{read32(q), read32(q + 4), read32(q + 8)};
}

// An engine with a torrent of `pieces` whole pieces and a short tail, and
// raw peers of the test from addresses 127.0.6.x.
class Cfast_test : public ::testing::Test {
protected:
    void start(const char* address, bool seeding, int choke_interval = 10) {
        data = random_bytes(8 * piece_size + 3000, 61);
        info_hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, piece_size);
        if (seeding)
            write_file(dir / "ours/data.bin", data);
        engine = std::make_unique<Ctest_engine>(address);
        engine->choke_interval = choke_interval;
        t = engine->add(dir / "t.torrent", dir / "ours/data.bin");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->left == 0, seeding);
        engine->start();
    }
    void TearDown() override { engine.reset(); }

    std::unique_ptr<Craw_peer> connect(const std::string& from, unsigned char reserved) {
        auto p = std::make_unique<Craw_peer>(from.c_str(), engine->bind_ipa(), engine->port());
        p->send_handshake(info_hash, reserved);
        std::string h;
        EXPECT_TRUE(p->read_bytes(68, h)) << from;
        return p;
    }
    Cpeer_link* link(const std::string& from) {
        return static_cast<Cpeer_link*>(t->find_link(addr(from.c_str())));
    }
    // Waits until the engine's link from `from` satisfies `f`.
    bool link_holds(const std::string& from, const std::function<bool(Cpeer_link&)>& f) {
        return wait_for(
            [&] {
                return engine->locked([&] {
                    Cpeer_link* l = link(from);
                    return l && l->state() == Cpeer_link_base::state_connected && f(*l);
                });
            },
            5s);
    }
    std::string block(const Crequest& r) const {
        return data.substr(size_t(r.index) * piece_size + r.begin, r.length);
    }
    std::string piece(const Crequest& r) const {
        return message(msg_piece, be32(r.index) + be32(r.begin) + block(r));
    }
    // Every request that arrives within `quiet` of the last one.
    std::vector<Crequest> read_requests(Craw_peer& p, int quiet_ms = 300) {
        std::vector<Crequest> out;
        std::string m;
        while (p.read_message(m, quiet_ms))
            if (auto r = request_of(m))
                out.push_back(*r);
        return out;
    }
    // Answers every request through `answer` until the torrent is complete.
    bool serve(Craw_peer& p, const std::function<std::string(const Crequest&)>& answer) {
        auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            if (engine->locked([&] { return t->left; }) == 0)
                return true;
            std::string m;
            if (!p.read_message(m, 200)) {
                if (!p.connected())
                    return false;
                continue;
            }
            if (auto r = request_of(m))
                p.send_bytes(answer(*r));
        }
        return false;
    }

    Ctemp_dir dir;
    std::string data, info_hash;
    std::unique_ptr<Ctest_engine> engine;
    Ctorrent* t = nullptr;
};

class Cfast_seed_test : public Cfast_test {
protected:
    void SetUp() override {
        start("127.0.6.1", true, -1); // a choke step every pass
    }
};

class Cfast_download_test : public Cfast_test {
protected:
    void SetUp() override { start("127.0.6.100", false); }
    // A raw seed from `from`: have all and an unchoke.
    std::unique_ptr<Craw_peer> seed(const std::string& from) {
        auto p = connect(from, fast);
        p->send_bytes(message(msg_have_all, "") + message(msg_unchoke, ""));
        return p;
    }
};

} // namespace

// Right after the handshake: have all or have none to a Fast remote when
// they say it, else the bitfield (none at all when this side has nothing
// and the remote is not Fast).
TEST_F(Cfast_seed_test, have_all_or_have_none_in_place_of_the_bitfield) {
    struct Ccase {
        const char* name;
        unsigned char reserved;
        int valid;    // pieces held: all, all but one, none
        int expected; // first message id, -1 none
    };
    const int all = 9, some = 8, none = 0;
    const Ccase cases[] = {
        {"Fast, all", fast, all, msg_have_all},    {"Fast, all but one", fast, some, msg_bitfield},
        {"Fast, none", fast, none, msg_have_none}, {"not Fast, all", 0, all, msg_bitfield},
        {"not Fast, none", 0, none, -1},
    };
    int i = 0;
    for (const Ccase& c : cases) {
        engine->locked([&] {
            for (int k = 0; k < int(t->pieces.size()); k++)
                t->pieces[k].valid = k < c.valid;
        });
        auto p = connect("127.0.6." + std::to_string(10 + i++), c.reserved);
        std::string m;
        if (c.expected < 0) {
            EXPECT_FALSE(p->read_message(m, 500)) << c.name;
            continue;
        }
        ASSERT_TRUE(p->read_message(m)) << c.name;
        EXPECT_EQ(int(m[0]), c.expected) << c.name;
        EXPECT_EQ(m.size(), c.expected == msg_bitfield ? 3u : 1u) << c.name;
    }
}

// Each new message from a Fast remote is taken and the link goes on; from a
// remote that did not announce the extension, or with a wrong length, it
// closes the link. Id 9 from a remote without the peer lists' bit is the DHT
// port: ignored. Each case is followed by an "interested": the link read
// past the message when the engine sees it.
TEST_F(Cfast_download_test, message_table) {
    struct Ccase {
        const char* name;
        unsigned char reserved;
        unsigned char id;
        std::string payload;
        bool closes;
    };
    const Ccase cases[] = {
        {"have all", fast, msg_have_all, "", false},
        {"have none", fast, msg_have_none, "", false},
        {"suggest", fast, msg_suggest, be32(3), false},
        {"allowed fast", fast, msg_allowed_fast, be32(3), false},
        {"allowed fast out of range", fast, msg_allowed_fast, be32(99), false},
        {"reject of nothing asked", fast, msg_reject, triple(1, 0, 16384), false},
        {"DHT port", 0, msg_dht_port, "\x1a\xe1", false},
        {"DHT port, Fast remote", fast, msg_dht_port, "\x1a\xe1", false},
        {"have all, not Fast", 0, msg_have_all, "", true},
        {"have none, not Fast", 0, msg_have_none, "", true},
        {"suggest, not Fast", 0, msg_suggest, be32(3), true},
        {"allowed fast, not Fast", 0, msg_allowed_fast, be32(3), true},
        {"reject, not Fast", 0, msg_reject, triple(1, 0, 16384), true},
        {"have all, long", fast, msg_have_all, "x", true},
        {"have none, long", fast, msg_have_none, be32(0), true},
        {"suggest, short", fast, msg_suggest, "abc", true},
        {"allowed fast, long", fast, msg_allowed_fast, be32(3) + "x", true},
        {"reject, short", fast, msg_reject, be32(1) + be32(0) + "abc", true},
        {"reject, long", fast, msg_reject, triple(1, 0, 16384) + "x", true},
    };
    int i = 0;
    std::vector<std::unique_ptr<Craw_peer>> peers; // kept open to the end
    for (const Ccase& c : cases) {
        std::string from = "127.0.6." + std::to_string(110 + i++);
        peers.push_back(connect(from, c.reserved));
        Craw_peer* p = peers.back().get();
        p->send_bytes(message(c.id, c.payload) + message(msg_interested, ""));
        if (c.closes) {
            EXPECT_TRUE(p->closed_by_engine()) << c.name;
            continue;
        }
        EXPECT_TRUE(link_holds(from, [](Cpeer_link& l) { return l.remote_interested(); }))
            << c.name << describe(*engine, t);
    }
    engine->locked([&] {
        Cpeer_link* all = link("127.0.6.110");
        ASSERT_NE(all, nullptr) << describe(*engine, t);
        EXPECT_EQ(all->remote_pieces(), std::vector<unsigned char>(t->pieces.size(), 1));
        EXPECT_TRUE(all->local_interested());
        EXPECT_EQ(link("127.0.6.111")->remote_pieces(),
                  std::vector<unsigned char>(t->pieces.size(), 0));
        EXPECT_EQ(link("127.0.6.113")->allowed_fast(), std::set<int>{3});
        EXPECT_TRUE(link("127.0.6.114")->allowed_fast().empty());
        int faults = 0;
        for (const Calert& a : t->alerts)
            faults += a.message() == "Peer: Fast extension message from a remote without it";
        EXPECT_EQ(faults, 5);
    });
}

// A Fast seed chokes us with requests out: they stay until each is answered
// (a block that comes after the choke is taken) or rejected, then their
// pieces go back to the pool. After the unchoke the rejected blocks are
// asked for again and the torrent completes with nothing wasted.
TEST_F(Cfast_download_test, a_choke_keeps_our_requests_until_they_are_rejected) {
    auto p = seed("127.0.6.200");
    std::vector<Crequest> asked = read_requests(*p);
    ASSERT_GE(asked.size(), 4u) << describe(*engine, t);
    // Two answered before the choke, one after it, the rest rejected.
    p->send_bytes(piece(asked[0]) + piece(asked[1]) + message(msg_choke, "") + piece(asked[2]));
    EXPECT_TRUE(link_holds("127.0.6.200", [&](Cpeer_link& l) {
        return l.remote_choked() && l.requests_out() == int(asked.size()) - 3;
    })) << describe(*engine, t);
    std::string rejects;
    for (size_t k = 3; k < asked.size(); k++)
        rejects += message(msg_reject, asked[k].triple());
    p->send_bytes(rejects);
    // Given back at once, not after the reject timeout: the clock stays.
    EXPECT_TRUE(link_holds("127.0.6.200", [&](Cpeer_link& l) {
        return l.requests_out() == 0 && l.pieces_in_progress().empty() &&
               l.rejected() == int64_t(asked.size()) - 3;
    })) << describe(*engine, t);
    engine->locked([&] {
        for (const Ctorrent_piece& piece : t->pieces)
            EXPECT_TRUE(piece.peers.empty());
        EXPECT_EQ(t->wasted, 0);
    });
    std::set<std::string> rejected;
    for (size_t k = 3; k < asked.size(); k++)
        rejected.insert(asked[k].triple());
    std::set<std::string> asked_again;
    p->send_bytes(message(msg_unchoke, ""));
    ASSERT_TRUE(serve(*p, [&](const Crequest& r) {
        if (rejected.count(r.triple()))
            asked_again.insert(r.triple());
        return piece(r);
    })) << describe(*engine, t);
    EXPECT_EQ(asked_again, rejected);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
    engine->locked([&] {
        EXPECT_EQ(t->downloaded, int64_t(data.size()));
        EXPECT_EQ(t->wasted, 0);
    });
}

// A Fast seed that rejects every block once while we are unchoked: each is
// asked for again and the download completes, nothing wasted.
TEST_F(Cfast_download_test, a_block_rejected_while_unchoked_is_asked_again) {
    auto p = seed("127.0.6.201");
    std::set<std::string> seen;
    int rejected = 0;
    ASSERT_TRUE(serve(*p, [&](const Crequest& r) {
        if (seen.insert(r.triple()).second) {
            rejected++;
            return message(msg_reject, r.triple());
        }
        return piece(r);
    })) << describe(*engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
    EXPECT_EQ(engine->locked([&] { return t->wasted; }), 0);
    EXPECT_EQ(rejected, 8 * 4 + 1); // every block once
}

// A Fast seed chokes us and answers nothing: our requests wait for it until
// the reject timeout, then go back to the pool. Still choked, it allows
// piece 6 fast: we ask for that piece alone, and get it.
TEST_F(
    Cfast_download_test,
    unanswered_requests_go_back_after_the_timeout_and_allowed_fast_pieces_are_asked_while_choked) {
    auto p = seed("127.0.6.202");
    std::vector<Crequest> asked = read_requests(*p);
    ASSERT_FALSE(asked.empty());
    p->send_bytes(message(msg_choke, ""));
    ASSERT_TRUE(link_holds("127.0.6.202", [](Cpeer_link& l) { return l.remote_choked(); }));
    std::string m;
    EXPECT_FALSE(p->read_message(m, 500)); // nothing asked while choked
    EXPECT_EQ(engine->locked([&] { return link("127.0.6.202")->requests_out(); }),
              int(asked.size()));
    advance_clock_for_tests(reject_timeout + 1);
    EXPECT_TRUE(link_holds("127.0.6.202", [](Cpeer_link& l) {
        return l.requests_out() == 0 && l.pieces_in_progress().empty();
    })) << describe(*engine, t);

    p->send_bytes(message(msg_allowed_fast, be32(6)));
    std::vector<Crequest> fast_asked = read_requests(*p);
    ASSERT_EQ(fast_asked.size(), 4u) << describe(*engine, t);
    std::string answers;
    for (const Crequest& r : fast_asked) {
        EXPECT_EQ(r.index, 6u);
        answers += piece(r);
    }
    p->send_bytes(answers);
    EXPECT_TRUE(wait_for([&] { return engine->locked([&] { return t->pieces[6].valid; }); }, 5s))
        << describe(*engine, t);
    EXPECT_FALSE(p->read_message(m, 300) && request_of(m)); // nothing else while choked
}

// Requests this side will not serve get a reject with the remote's own
// numbers when the remote is Fast, and nothing at all from any other: one
// before the unchoke, then a piece we lack, an index out of range, a
// length over the limit, a block past its piece's end; a good request is
// served. A request cancelled before it is served is rejected.
TEST_F(Cfast_seed_test, requests_refused_are_rejected_to_a_fast_remote) {
    engine->locked([&] { t->pieces[5].valid = false; });
    const Crequest refused_unchoked[] = {
        {5, 0, 16384}, {9, 0, 16384}, {0, 0, 131073}, {0, 60000, 16384}, {8, 0, 16384}};
    for (unsigned char reserved : {fast, (unsigned char)0}) {
        std::string from = reserved ? "127.0.6.30" : "127.0.6.31";
        auto p = connect(from, reserved);
        p->send_message(msg_request, triple(1, 0, 16384)); // choked
        std::vector<std::string> expected;
        if (reserved)
            expected.push_back(triple(1, 0, 16384));
        p->send_message(msg_interested, "");
        std::string m;
        ASSERT_TRUE(p->wait_message(msg_unchoke, m));
        std::string burst;
        for (const Crequest& r : refused_unchoked) {
            burst += message(msg_request, r.triple());
            if (reserved)
                expected.push_back(r.triple());
        }
        // The last request is cancelled in the same breath as it is made.
        burst += message(msg_request, triple(3, 0, 16384)) +
                 message(msg_request, triple(3, 16384, 16384)) +
                 message(msg_cancel, triple(3, 16384, 16384));
        if (reserved)
            expected.push_back(triple(3, 16384, 16384));
        p->send_bytes(burst);
        std::vector<std::string> rejects;
        int pieces = 0;
        while (p->read_message(m, 500)) {
            if (m[0] == msg_reject)
                rejects.push_back(m.substr(1));
            pieces += m[0] == msg_piece;
            if (m[0] == msg_piece) {
                EXPECT_EQ(m.substr(1, 8), be32(3) + be32(0));
            }
        }
        // The first reject (before the unchoke) came ahead of the unchoke.
        if (reserved)
            rejects.insert(rejects.begin(), triple(1, 0, 16384));
        EXPECT_EQ(rejects.size(), expected.size()) << from;
        EXPECT_EQ(rejects, expected) << from;
        EXPECT_EQ(pieces, 1) << from;
    }
}

// Choking a Fast remote rejects each of its waiting requests, after the
// choke; any other remote's are dropped without a word.
TEST_F(Cfast_seed_test, choking_rejects_waiting_requests_of_a_fast_remote) {
    engine->locked([&] { engine->choke_interval = 1000000; });
    for (unsigned char reserved : {fast, (unsigned char)0}) {
        std::string from = reserved ? "127.0.6.40" : "127.0.6.41";
        auto p = connect(from, reserved);
        ASSERT_TRUE(link_holds(from, [](Cpeer_link&) { return true; }));
        std::string m;
        ASSERT_TRUE(p->read_message(m)); // the pieces held
        engine->locked([&] {
            Cpeer_link* l = link(from);
            l->set_choked(false);
            l->remote_requests_for_tests().push_back({0, 16384, 0});
            l->remote_requests_for_tests().push_back({piece_size + 16384, 16384, 0});
            l->set_choked(true);
            EXPECT_TRUE(l->remote_requests().empty());
        });
        std::vector<std::string> got;
        while (p->read_message(m, 500))
            got.push_back(m);
        std::vector<std::string> expected = {std::string(1, char(msg_unchoke)),
                                             std::string(1, char(msg_choke))};
        if (reserved) {
            expected.push_back(char(msg_reject) + triple(0, 0, 16384));
            expected.push_back(char(msg_reject) + triple(1, 16384, 16384));
        }
        EXPECT_EQ(got, expected) << from;
    }
}

// A remote asks for about 4200 blocks at once and reads nothing until then,
// as Transmission does: 2048 wait to be served. A Fast remote gets an
// answer to every one of its requests, a block or a reject; any other gets
// the blocks of the 2048 (and of those served before its socket filled)
// and nothing for the rest.
TEST_F(Cfast_seed_test, requests_beyond_the_limit_are_rejected_to_a_fast_remote) {
    constexpr int asked = 4200;
    for (unsigned char reserved : {fast, (unsigned char)0}) {
        std::string from = reserved ? "127.0.6.50" : "127.0.6.51";
        auto p = connect(from, reserved);
        p->send_message(msg_interested, "");
        std::string m;
        ASSERT_TRUE(p->wait_message(msg_unchoke, m));
        std::string burst;
        for (int i = 0; i < asked; i++)
            burst += message(msg_request, triple(i % 8, 0, 16384));
        p->send_bytes(burst);
        int rejects = 0, pieces = 0;
        auto end = std::chrono::steady_clock::now() + 60s;
        while (rejects + pieces < asked && std::chrono::steady_clock::now() < end &&
               p->read_message(m, 1000)) {
            rejects += m[0] == msg_reject;
            pieces += m[0] == msg_piece;
        }
        if (reserved) {
            EXPECT_EQ(rejects + pieces, asked);
            EXPECT_GT(rejects, 0);
        } else {
            EXPECT_EQ(rejects, 0);
            EXPECT_GE(pieces, max_remote_requests);
            EXPECT_LT(pieces, asked);
        }
    }
}

// A Fast seed that rejects every request, unchoked or for a piece it allowed
// fast while choking: each block is asked for twice at most, then the
// link gives up the remote's pieces it will not serve and asks no more.
TEST_F(Cfast_download_test, a_remote_that_rejects_everything_is_not_asked_without_end) {
    struct Ccase {
        const char* name;
        std::string after_handshake;
        int blocks; // blocks it could be asked for
    };
    const Ccase cases[] = {
        {"unchoked", message(msg_have_all, "") + message(msg_unchoke, ""), 8 * 4 + 1},
        {"choked, one piece allowed fast",
         message(msg_have_all, "") + message(msg_allowed_fast, be32(6)), 4},
    };
    int i = 0;
    for (const Ccase& c : cases) {
        std::string from = "127.0.6." + std::to_string(210 + i++);
        auto p = connect(from, fast);
        p->send_bytes(c.after_handshake);
        int asked = 0;
        std::string m;
        // Bounded: far more requests than twice the blocks is the fault.
        while (asked < 20 * c.blocks && p->read_message(m, 500))
            if (auto r = request_of(m)) {
                asked++;
                p->send_bytes(message(msg_reject, r->triple()));
            }
        EXPECT_LE(asked, 2 * c.blocks) << c.name;
        EXPECT_TRUE(link_holds(
            from,
            [](Cpeer_link& l) { return l.requests_out() == 0 && l.pieces_in_progress().empty(); }))
            << c.name << describe(*engine, t);
        engine->locked([&] {
            for (const Ctorrent_piece& piece : t->pieces)
                EXPECT_TRUE(piece.peers.empty()) << c.name;
        });
        p.reset();
        ASSERT_TRUE(wait_for([&] { return engine->locked([&] { return !link(from); }); }, 5s));
    }
}
