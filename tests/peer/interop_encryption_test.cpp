// Encrypted links against python3-libtorrent and transmission-daemon, both
// directions, and which settings link with which.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "peer/peer_link.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

std::string one_file(const Ctemp_dir& dir, const std::string& folder, size_t size,
                     std::string& data, uint32_t seed) {
    data = random_bytes(size, seed);
    write_file(dir / (folder + "/data.bin"), data);
    return make_libtorrent_torrent(dir / (folder + "/data.bin"), dir / "t.torrent", 262144);
}

Cpeer_link* link_of(Ctorrent* t, const char* address) {
    return static_cast<Cpeer_link*>(t->find_link(*Cnet_address::parse_address(address)));
}

// Waits until the link to `address` carries payload (the remote's
// handshake is in) and says whether it is encrypted; -1 when no such link
// came up within `timeout`.
int link_encrypted(Ctest_engine& e, Ctorrent* t, const char* address,
                   std::chrono::milliseconds timeout) {
    int encrypted = -1;
    wait_for(
        [&] {
            return e.locked([&] {
                Cpeer_link* l = link_of(t, address);
                if (l && l->state() == Cpeer_link::state_connected)
                    encrypted = l->encrypted();
                return encrypted >= 0;
            });
        },
        timeout);
    return encrypted;
}

} // namespace

// libtorrent forced to RC4 both ways: our engine, requiring encryption,
// downloads from a libtorrent seed (our link), then seeds to a libtorrent
// downloader (its link), byte for byte.
TEST(Interop_encryption, libtorrent_forced_rc4_both_ways) {
    Ctemp_dir dir;
    std::string data;
    std::string torrent = one_file(dir, "seed", 8 << 20, data, 21);
    auto seed = start_libtorrent(torrent, dir / "seed", "127.0.21.1:0", {"--encryption", "forced"});
    std::string ready = seed->wait_line("ready", 30s);
    ASSERT_FALSE(ready.empty());
    Ctest_engine engine("127.0.21.2");
    engine.encryption_setting = encryption_require;
    Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.locked(
        [&] { t->add_new_peer(ipa("127.0.21.1"), htons(uint16_t(std::stoi(ready.substr(6))))); });
    engine.start();
    EXPECT_EQ(link_encrypted(engine, t, "127.0.21.1", 60s), 1) << describe(engine, t);
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 120s))
        << describe(engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);

    Ctemp_dir second;
    auto leech = start_libtorrent(
        torrent, second.path(), "127.0.21.3:0",
        {"--encryption", "forced", "--connect", "127.0.21.2:" + std::to_string(engine.port())});
    EXPECT_EQ(link_encrypted(engine, t, "127.0.21.3", 60s), 1) << describe(engine, t);
    EXPECT_FALSE(leech->wait_line("finished", 120s).empty()) << describe(engine, t);
    EXPECT_TRUE(read_file(second / "data.bin") == data);
}

// Transmission requiring encryption: our engine (default setting) downloads
// from a Transmission seed and seeds to a Transmission downloader, over
// links our engine opens (Transmission does not dial loopback peers).
TEST(Interop_encryption, transmission_requiring_encryption_both_ways) {
    Ctemp_dir dir;
    std::string data;
    std::string torrent = one_file(dir, "tr/data", 8 << 20, data, 22);
    {
        Ctransmission tr(dir / "tr", "127.0.21.11", 51441, 19141, 2);
        ASSERT_TRUE(wait_for([&] { return tr.ready(); }, 30s));
        ASSERT_TRUE(tr.add(torrent, dir / "tr/data"));
        ASSERT_TRUE(wait_for([&] { return tr.percent_done() >= 100; }, 60s)) << tr.info();
        Ctest_engine engine("127.0.21.12");
        Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
        ASSERT_NE(t, nullptr);
        engine.locked([&] { t->add_new_peer(ipa("127.0.21.11"), htons(51441)); });
        engine.start();
        EXPECT_EQ(link_encrypted(engine, t, "127.0.21.11", 60s), 1) << describe(engine, t);
        ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 240s))
            << describe(engine, t) << tr.info();
        EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
    }
    Ctest_engine engine("127.0.21.13");
    engine.encryption_setting = encryption_require;
    Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->left, 0);
    Ctransmission tr(dir / "tr2", "127.0.21.14", 51442, 19142, 2);
    ASSERT_TRUE(wait_for([&] { return tr.ready(); }, 30s));
    ASSERT_TRUE(tr.add(torrent, dir / "tr2/data"));
    engine.locked([&] { t->add_new_peer(ipa("127.0.21.14"), htons(51442)); });
    engine.start();
    EXPECT_EQ(link_encrypted(engine, t, "127.0.21.14", 60s), 1) << describe(engine, t);
    ASSERT_TRUE(wait_for([&] { return tr.percent_done() >= 100; }, 240s))
        << describe(engine, t) << tr.info();
    EXPECT_TRUE(read_file(dir / "tr2/data/data.bin") == data);
}

// Our three settings against libtorrent refusing encryption and libtorrent
// forcing it, our link to its seed and its link to our seed: which link,
// and which are encrypted (1), plain (0) or refused (-1).
TEST(Interop_encryption, settings_against_libtorrent_plain_and_forced) {
    struct Ccase {
        int ours;
        const char* theirs;
        int expect;
    } cases[] = {
        {encryption_plain, "plain", 0},    {encryption_prefer, "plain", 0},
        {encryption_require, "plain", -1}, {encryption_plain, "forced", 1},
        {encryption_prefer, "forced", 1},  {encryption_require, "forced", 1},
    };
    int n = 0;
    for (const Ccase& c : cases) {
        SCOPED_TRACE(std::string(encryption_name(c.ours)) + " against " + c.theirs);
        std::string base = "127.0." + std::to_string(30 + ++n) + ".";
        std::string seed_at = base + "1", ours_at = base + "2", leech_at = base + "3";
        Ctemp_dir dir;
        std::string data;
        std::string torrent = one_file(dir, "seed", 4 << 20, data, 23);
        write_file(dir / "ours/data.bin", data);
        auto seed =
            start_libtorrent(torrent, dir / "seed", seed_at + ":0", {"--encryption", c.theirs});
        std::string ready = seed->wait_line("ready", 30s);
        ASSERT_FALSE(ready.empty());
        // Our seed, which dials the libtorrent seed too: a link between two
        // seeds closes at once, but comes up first.
        Ctest_engine engine(ours_at.c_str());
        engine.encryption_setting = c.ours;
        Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
        ASSERT_NE(t, nullptr);
        engine.locked([&] {
            t->add_new_peer(ipa(seed_at.c_str()), htons(uint16_t(std::stoi(ready.substr(6)))));
        });
        Ctemp_dir second;
        engine.start();
        auto leech = start_libtorrent(
            torrent, second.path(), leech_at + ":0",
            {"--encryption", c.theirs, "--connect", ours_at + ":" + std::to_string(engine.port())});
        // Only libtorrent dials here (our dialling is the seed link below):
        // two links at once between the pair would close each other. On a
        // loaded machine its first attempts can take a while.
        EXPECT_EQ(link_encrypted(engine, t, leech_at.c_str(), c.expect >= 0 ? 60s : 8s), c.expect)
            << describe(engine, t);
        if (c.expect >= 0) {
            EXPECT_FALSE(leech->wait_line("finished", 60s).empty()) << describe(engine, t);
            EXPECT_TRUE(read_file(second / "data.bin") == data);
        }
        // Our link to the libtorrent seed: as the table says. It closes at
        // once (seed to seed), so its alerts tell.
        bool outgoing_linked = false;
        wait_for(
            [&] {
                return engine.locked([&] {
                    for (const Calert& a : t->alerts)
                        if (a.message() == "Peer: seeder to seeder link closed" &&
                            a.source().compare(0, seed_at.size() + 1, seed_at + ":") == 0)
                            outgoing_linked = true;
                    return outgoing_linked;
                });
            },
            c.expect >= 0 ? 30s : 8s);
        EXPECT_EQ(outgoing_linked, c.expect >= 0) << describe(engine, t);
    }
}
