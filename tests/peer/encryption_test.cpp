// Encrypted links between our own engines, setting against setting, and
// exchanges that go wrong: garbage and silence close the link in time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include "foundation/sha1.h"
#include "peer/mse_exchange.h"
#include "peer/peer_link.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

// A seed engine and a downloading one on addresses of their own.
struct Cpair {
    Cpair(const Ctemp_dir& dir, int seed_setting, int leech_setting, const std::string& base)
        : seed_at(base + "1"), leech_at(base + "2"), seed(seed_at.c_str()),
          leech(leech_at.c_str()) {
        data = random_bytes(1 << 20, 31);
        write_file(dir / "seed/data.bin", data);
        hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, 65536);
        seed.encryption_setting = seed_setting;
        // Slow enough that the test sees the link while it carries data.
        seed.upload_rate = 262144;
        leech.encryption_setting = leech_setting;
        s = seed.add(dir / "t.torrent", dir / "seed/data.bin");
        l = leech.add(dir / "t.torrent", dir / "leech/data.bin");
    }
    std::string seed_at, leech_at, data, hash;
    Ctest_engine seed, leech;
    Ctorrent* s = nullptr;
    Ctorrent* l = nullptr;
};

// The link to `address` once up: 1 encrypted, 0 plain; -1 when none came.
int link_encrypted(Ctest_engine& e, Ctorrent* t, const char* address,
                   std::chrono::milliseconds timeout) {
    int encrypted = -1;
    wait_for(
        [&] {
            return e.locked([&] {
                auto* l =
                    static_cast<Cpeer_link*>(t->find_link(*Cnet_address::parse_address(address)));
                if (l && l->state() == Cpeer_link::state_connected)
                    encrypted = l->encrypted();
                return encrypted >= 0;
            });
        },
        timeout);
    return encrypted;
}

} // namespace

// The downloader dials the seed: every pairing of our settings links (a
// plain first try that a requiring seed drops is made again encrypted), and
// the link is encrypted as the table says, on both ends.
TEST(Encryption_links, our_settings_against_each_other) {
    struct Ccase {
        int leech, seed;
        int expect;
    } cases[] = {
        {encryption_plain, encryption_plain, 0},     {encryption_plain, encryption_prefer, 0},
        {encryption_plain, encryption_require, 1},   {encryption_prefer, encryption_plain, 0},
        {encryption_prefer, encryption_prefer, 1},   {encryption_prefer, encryption_require, 1},
        {encryption_require, encryption_plain, 1},   {encryption_require, encryption_prefer, 1},
        {encryption_require, encryption_require, 1},
    };
    int n = 0;
    for (const Ccase& c : cases) {
        SCOPED_TRACE(std::string(encryption_name(c.leech)) + " dialling " +
                     encryption_name(c.seed));
        Ctemp_dir dir;
        Cpair p(dir, c.seed, c.leech, "127.0." + std::to_string(40 + ++n) + ".");
        ASSERT_TRUE(p.s && p.l);
        p.leech.locked([&] { p.l->add_new_peer(ipa(p.seed_at.c_str()), htons(p.seed.port())); });
        p.seed.start();
        p.leech.start();
        EXPECT_EQ(link_encrypted(p.leech, p.l, p.seed_at.c_str(), 20s), c.expect)
            << describe(p.leech, p.l);
        EXPECT_EQ(link_encrypted(p.seed, p.s, p.leech_at.c_str(), 20s), c.expect)
            << describe(p.seed, p.s);
        ASSERT_TRUE(wait_for([&] { return p.leech.locked([&] { return p.l->left == 0; }); }, 60s))
            << describe(p.leech, p.l);
        EXPECT_TRUE(read_file(dir / "leech/data.bin") == p.data);
    }
}

namespace {

struct Cseed_fixture {
    explicit Cseed_fixture(const Ctemp_dir& dir, const char* at, int setting) : engine(at) {
        std::string data = random_bytes(65536, 32);
        write_file(dir / "seed/data.bin", data);
        hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, 65536);
        engine.encryption_setting = setting;
        t = engine.add(dir / "t.torrent", dir / "seed/data.bin");
        engine.start();
    }
    Ctest_engine engine;
    std::string hash;
    Ctorrent* t = nullptr;
};

// Seconds from now until the engine closed `p` (reading what it sends);
// -1 when it did not within `limit_ms`.
double seconds_until_closed(Craw_peer& p, int limit_ms) {
    auto start = std::chrono::steady_clock::now();
    if (!p.closed_by_engine(limit_ms))
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Accepted connections: garbage is refused within the bounded search, at
// once; a truncated exchange (silence after a key, or after the search)
// waits out the handshake time limit; a plain handshake to a seed requiring
// encryption is closed at once; an exchange naming another torrent fails.
TEST(Encryption_links, garbage_and_truncated_exchanges_are_closed_in_time) {
    Ctemp_dir dir;
    Cseed_fixture f(dir, "127.0.50.1", encryption_prefer);
    ASSERT_NE(f.t, nullptr);
    uint32_t to = f.engine.bind_ipa();
    {
        // Garbage: the engine reads up to the search bound, then
        // closes (its answer, a key and a pad, is read and dropped).
        Craw_peer p("127.0.50.2", to, f.engine.port());
        std::string garbage = random_bytes(700, 33);
        garbage[0] = 'G';
        p.send_bytes(garbage);
        double s = seconds_until_closed(p, 3000);
        EXPECT_GE(s, 0);
    }
    {
        Cmse_key key;
        Craw_peer p("127.0.50.3", to, f.engine.port());
        p.send_bytes(key.public_key());
        double s = seconds_until_closed(p, 20000);
        EXPECT_GE(s, Cmse_link::mse_timeout - 2.0);
        EXPECT_LE(s, Cmse_link::mse_timeout + 3.0);
    }
    {
        // A real exchange stopped after its first half.
        Cmse_exchange x(f.hash, Cmse_exchange::crypto_rc4, "");
        Craw_peer p("127.0.50.4", to, f.engine.port());
        p.send_bytes(x.take_output());
        std::string answer;
        ASSERT_TRUE(p.read_bytes(96, answer));
        x.receive(reinterpret_cast<const unsigned char*>(answer.data()), answer.size());
        std::string rest = x.take_output();
        p.send_bytes(rest.substr(0, 45));
        double s = seconds_until_closed(p, 20000);
        EXPECT_GE(s, Cmse_link::mse_timeout - 3.0);
        EXPECT_LE(s, Cmse_link::mse_timeout + 3.0);
    }
    {
        Cmse_exchange x(compute_sha1("another torrent"), Cmse_exchange::crypto_rc4, "");
        Craw_peer p("127.0.50.5", to, f.engine.port());
        p.send_bytes(x.take_output());
        std::string answer;
        ASSERT_TRUE(p.read_bytes(96, answer));
        x.receive(reinterpret_cast<const unsigned char*>(answer.data()), answer.size());
        p.send_bytes(x.take_output());
        EXPECT_GE(seconds_until_closed(p, 3000), 0);
    }
    Ctemp_dir other;
    Cseed_fixture strict(other, "127.0.50.6", encryption_require);
    Craw_peer plain("127.0.50.7", strict.engine.bind_ipa(), strict.engine.port());
    plain.send_handshake(strict.hash);
    EXPECT_GE(seconds_until_closed(plain, 3000), 0);
    strict.engine.locked([&] { EXPECT_TRUE(strict.t->links.empty()); });
}

namespace {

// A listener the engine dials; accept() gives the connection.
struct Clistener {
    explicit Clistener(const char* at) {
        s.open(SOCK_STREAM, true);
        s.reuse_address(true);
        s.bind(ipa(at), 0);
        s.listen();
        port = ntohs(s.local_address().sin_port);
    }
    Csocket accept(int timeout_ms) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return Csocket();
        return Csocket(::accept(s, nullptr, nullptr));
    }
    Csocket s;
    uint16_t port = 0;
};

} // namespace

// Our outgoing exchange: a remote that answers with garbage fails it at
// once; one that sends its key and then nothing fails it after the time
// limit. Either way the link closes with the reason as its last alert.
TEST(Encryption_links, our_exchange_fails_on_garbage_and_on_silence) {
    for (bool silent : {false, true}) {
        Ctemp_dir dir;
        std::string data = random_bytes(65536, 34);
        write_single_file_torrent(dir / "t.torrent", "data.bin", data, 65536);
        std::string at = silent ? "127.0.51.2" : "127.0.51.4";
        Ctest_engine engine(at.c_str());
        engine.encryption_setting = encryption_require;
        Ctorrent* t = engine.add(dir / "t.torrent", dir / "ours/data.bin");
        ASSERT_NE(t, nullptr);
        const char* remote = silent ? "127.0.51.1" : "127.0.51.3";
        Clistener l(remote);
        engine.locked([&] { t->add_new_peer(ipa(remote), htons(l.port)); });
        engine.start();
        Craw_peer p(remote, 0, 0); // only for its reading helpers
        p.socket() = l.accept(10000);
        ASSERT_GE(p.socket(), 0);
        std::string key;
        ASSERT_TRUE(p.read_bytes(96, key));
        auto start = std::chrono::steady_clock::now();
        p.send_bytes(silent ? Cmse_key().public_key() : random_bytes(2000, 35));
        std::string why = silent ? "timed out" : "no synchronisation";
        ASSERT_TRUE(wait_for(
            [&] {
                return engine.locked([&] {
                    for (const Calert& a : t->alerts)
                        if (a.message() == "Peer: encrypted handshake failed: " + why)
                            return true;
                    return false;
                });
            },
            20s))
            << describe(engine, t);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (silent)
            EXPECT_GE(s, Cmse_link::mse_timeout - 2.0);
        else
            EXPECT_LE(s, 3.0);
        EXPECT_TRUE(p.closed_by_engine(3000));
    }
}
