// ut_metadata and ut_pex against python3-libtorrent peers on loopback
// addresses of their own: the info dictionary both ways, a private torrent
// kept to itself, and a peer learnt through peer exchange.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <sstream>

#include "foundation/sha1.h"
#include "peer/extension_protocol.h"
#include "peer/peer_link.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string magnet(const std::string& info_hash) {
    return "magnet:?xt=urn:btih:" + hex(info_hash);
}

// The info hash of a .torrent file.
std::string info_hash_of(const std::string& torrent_file) {
    Ctorrent t;
    Cbuffer bytes;
    if (bytes.read_file(torrent_file) || t.parse_metainfo(bytes) != metainfo_error::none)
        return {};
    return t.info_hash;
}

int port_of(const std::string& ready) {
    return ready.size() > 6 ? std::stoi(ready.substr(6)) : 0;
}

bool has_line(Cchild& c, const std::string& prefix) {
    for (const std::string& l : c.lines())
        if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

Cpeer_link* link_from(Ctorrent* t, const char* from) {
    for (auto& l : t->links)
        if (l->remote_address().same_address(addr(from)) &&
            l->state() == Cpeer_link_base::state_connected)
            return static_cast<Cpeer_link*>(l.get());
    return nullptr;
}

} // namespace

TEST(Interop_metadata, a_torrent_known_by_its_hash_fetches_the_dictionary_from_libtorrent) {
    Ctemp_dir dir;
    std::string data = random_bytes((24 << 20) + 4321, 71);
    write_file(dir / "seed/data.bin", data);
    // Small pieces: a dictionary of several 16 KiB blocks.
    std::string torrent = make_libtorrent_torrent(dir / "seed/data.bin", dir / "t.torrent", 16384);
    std::string hash = info_hash_of(torrent);
    ASSERT_EQ(hash.size(), 20u);
    auto seed = start_libtorrent(torrent, dir / "seed", "127.0.13.1:0");
    int seed_port = port_of(seed->wait_line("ready", 30s));
    ASSERT_GT(seed_port, 0);

    Ctest_engine engine("127.0.13.2");
    engine.info_folder = dir / "ours";
    Ctorrent* t = engine.add_by_hash(hash);
    engine.locked([&] { t->add_new_peer(ipa("127.0.13.1"), htons(uint16_t(seed_port))); });
    engine.start();
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return !t->wants_info(); }); }, 60s))
        << describe(engine, t);
    engine.locked([&] {
        EXPECT_GT(t->info.size(), size_t(Cmetadata_fetch::block_size));
        EXPECT_EQ(t->info_hash, hash);
    });
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 120s))
        << describe(engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
}

TEST(Interop_metadata, libtorrent_fetches_the_dictionary_from_us) {
    Ctemp_dir dir;
    std::string data = random_bytes((6 << 20) + 99, 72);
    write_file(dir / "seed/data.bin", data);
    std::string torrent = make_libtorrent_torrent(dir / "seed/data.bin", dir / "t.torrent", 16384);
    Ctest_engine engine("127.0.13.3");
    Ctorrent* t = engine.add(torrent, dir / "seed/data.bin");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->left, 0);
    engine.start();

    Ctemp_dir second;
    auto leech = start_libtorrent(magnet(t->info_hash), second.path(), "127.0.13.4:0",
                                  {"--connect", "127.0.13.3:" + std::to_string(engine.port())});
    EXPECT_FALSE(leech->wait_line("metadata", 60s).empty()) << describe(engine, t);
    EXPECT_FALSE(leech->wait_line("finished", 120s).empty()) << describe(engine, t);
    EXPECT_TRUE(read_file(second / "data.bin") == data);
}

TEST(Interop_metadata, a_private_torrent_is_not_given_to_libtorrent) {
    Ctemp_dir dir;
    std::string data = random_bytes(1 << 20, 73);
    write_file(dir / "seed/data.bin", data);
    std::string pieces;
    for (size_t i = 0; i < data.size(); i += 16384)
        pieces += compute_sha1(std::string_view(data).substr(i, 16384));
    std::string info = "d6:lengthi" + std::to_string(data.size()) +
                       "e4:name8:data.bin12:piece lengthi16384e6:pieces" +
                       std::to_string(pieces.size()) + ":" + pieces + "7:privatei1ee";
    write_file(dir / "p.torrent", "d4:info" + info + "e");
    Ctest_engine engine("127.0.13.5");
    Ctorrent* t = engine.add(dir / "p.torrent", dir / "seed/data.bin");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->left, 0);
    engine.start();

    Ctemp_dir second;
    auto leech = start_libtorrent(magnet(compute_sha1(info)), second.path(), "127.0.13.6:0",
                                  {"--connect", "127.0.13.5:" + std::to_string(engine.port())});
    // The link is up and both handshakes are through...
    ASSERT_TRUE(wait_for(
        [&] {
            return engine.locked([&] {
                Cpeer_link* l = link_from(t, "127.0.13.6");
                return l && extension_protocol(*l) &&
                       extension_protocol(*l)->remote_handshake_received();
            });
        },
        30s))
        << describe(engine, t);
    // ...and a few seconds later libtorrent still has nothing to ask for.
    wait_for([&] { return has_line(*leech, "metadata"); }, 5s);
    EXPECT_FALSE(has_line(*leech, "metadata"));
    engine.locked([&] { EXPECT_EQ(t->uploaded, 0); });
}

// Two libtorrent leeches connect to our seed, which names the first to
// the second in its ut_pex: the second connects to the first.
TEST(Interop_metadata, libtorrent_learns_a_peer_from_our_ut_pex) {
    Ctemp_dir dir;
    std::string data = random_bytes(16 << 20, 74);
    write_file(dir / "seed/data.bin", data);
    std::string torrent = make_libtorrent_torrent(dir / "seed/data.bin", dir / "t.torrent", 65536);
    Ctest_engine engine("127.0.13.9");
    // Slow enough that both are still leeches when they meet.
    engine.upload_rate = 300000;
    Ctorrent* t = engine.add(torrent, dir / "seed/data.bin");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->left, 0);
    engine.start();
    std::string ours = "127.0.13.9:" + std::to_string(engine.port());
    Ctemp_dir first_dir, second_dir;
    auto first = start_libtorrent(torrent, first_dir.path(), "127.0.13.7:0", {"--connect", ours});
    int first_port = port_of(first->wait_line("ready", 30s));
    ASSERT_GT(first_port, 0);
    ASSERT_TRUE(
        wait_for([&] { return engine.locked([&] { return link_from(t, "127.0.13.7"); }); }, 30s))
        << describe(engine, t);
    auto second = start_libtorrent(torrent, second_dir.path(), "127.0.13.8:0", {"--connect", ours});
    // "status state progress peers ...": the second has two peers.
    auto peers_of = [](Cchild& c) {
        int most = 0;
        for (const std::string& l : c.lines()) {
            std::istringstream words(l);
            std::string status, state, progress;
            int peers = 0;
            if (words >> status >> state >> progress >> peers && status == "status")
                most = std::max(most, peers);
        }
        return most;
    };
    EXPECT_TRUE(wait_for([&] { return peers_of(*second) >= 2; }, 60s)) << describe(engine, t);
    engine.locked([&] {
        Cpeer_link* l = link_from(t, "127.0.13.7");
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->remote_listen_port(), htons(uint16_t(first_port)));
    });
}

// The other way: a libtorrent seed names its other peer (a libtorrent
// leech) in its ut_pex to us, and we connect to that peer. libtorrent sends
// its first ut_pex on the link's first tick that sees another peer (later
// ones a minute apart): the leech is there before we come.
TEST(Interop_metadata, we_learn_a_peer_from_libtorrents_ut_pex) {
    Ctemp_dir dir;
    std::string data = random_bytes(16 << 20, 76);
    write_file(dir / "seed/data.bin", data);
    // Large pieces: fewer alerts, so the one looked for stays in the list.
    std::string torrent =
        make_libtorrent_torrent(dir / "seed/data.bin", dir / "t.torrent", 1 << 20);
    // The seed slow enough that the leech is still one when we come.
    auto seed = start_libtorrent(torrent, dir / "seed", "127.0.13.30:0",
                                 {"--upload-limit", "200000", "--limit-local"});
    int seed_port = port_of(seed->wait_line("ready", 30s));
    ASSERT_GT(seed_port, 0);
    std::string at_seed = "127.0.13.30:" + std::to_string(seed_port);
    Ctemp_dir leech_dir;
    auto leech =
        start_libtorrent(torrent, leech_dir.path(), "127.0.13.31:0", {"--connect", at_seed});
    int leech_port = port_of(leech->wait_line("ready", 30s));
    ASSERT_GT(leech_port, 0);
    ASSERT_TRUE(wait_for(
        [&] {
            for (const std::string& l : seed->lines())
                if (l.compare(0, 9, "status 5 ") == 0 && l.find(" 1 ") != std::string::npos)
                    return true;
            return false;
        },
        30s));

    Ctest_engine engine("127.0.13.32");
    Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.locked([&] { t->add_new_peer(addr("127.0.13.30", seed_port)); });
    engine.start();
    // libtorrent 2.0.8 builds its ut_pex once a minute and has no setting
    // for it: the first comes about a minute after we join.
    // The leech may hear of us from the seed and connect first; then its
    // own ut_pex names the seed. Either message counts.
    auto told = [&] {
        return engine.locked([&] {
            for (const Calert& a : t->alerts)
                if (a.message().compare(0, 14, "Peer: ut_pex, ") == 0 &&
                    a.message().compare(0, 22, "Peer: ut_pex, 0 added,") != 0 &&
                    a.source().compare(0, 10, "127.0.13.3") == 0)
                    return true;
            return false;
        });
    };
    ASSERT_TRUE(wait_for(told, 90s)) << describe(engine, t);
    // We dial the leech at the listen port the message gave, unless it came
    // first (it hears of us from the seed too). libtorrent may then close
    // one of two links between the same peers: an alert naming the address
    // we dialled counts as well as a link.
    std::string dialled = "127.0.13.31:" + std::to_string(leech_port);
    EXPECT_TRUE(wait_for(
        [&] {
            return engine.locked([&] {
                if (link_from(t, "127.0.13.31"))
                    return true;
                for (const Calert& a : t->alerts)
                    if (a.source() == dialled)
                        return true;
                return false;
            });
        },
        30s))
        << describe(engine, t);
}

// Transmission never dials loopback addresses it learns: our engine opens
// the connections.
TEST(Interop_metadata, transmission_fetches_the_dictionary_from_us) {
    Ctemp_dir dir;
    std::string data = random_bytes((8 << 20) + 555, 75);
    write_file(dir / "seed/data.bin", data);
    std::string torrent = make_libtorrent_torrent(dir / "seed/data.bin", dir / "t.torrent", 16384);
    Ctest_engine engine("127.0.13.20");
    Ctorrent* t = engine.add(torrent, dir / "seed/data.bin");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->left, 0);
    Ctransmission tr(dir / "tr", "127.0.13.21", 51431, 19131);
    ASSERT_TRUE(wait_for([&] { return tr.ready(); }, 30s));
    ASSERT_TRUE(tr.add(magnet(t->info_hash), dir / "tr/data"));
    engine.locked([&] { t->add_new_peer(ipa("127.0.13.21"), htons(51431)); });
    engine.start();
    // Its info dictionary comes from us: the piece count shows.
    ASSERT_TRUE(
        wait_for([&] { return tr.info().find("Piece Count: 513") != std::string::npos; }, 60s))
        << describe(engine, t) << tr.info();
    // Transmission starts the torrent anew once the dictionary is in, and
    // drops its links; we dial it again, as a tracker's answer would have us.
    ASSERT_TRUE(wait_for(
        [&] {
            engine.locked([&] {
                if (!t->find_link(addr("127.0.13.21")))
                    t->add_new_peer(ipa("127.0.13.21"), htons(51431));
            });
            return tr.percent_done() >= 100;
        },
        120s))
        << describe(engine, t) << tr.info();
    EXPECT_TRUE(read_file(dir / "tr/data/data.bin") == data);
}

TEST(Interop_metadata, a_torrent_known_by_its_hash_fetches_the_dictionary_from_transmission) {
    Ctemp_dir dir;
    std::string data = random_bytes((8 << 20) + 777, 76);
    write_file(dir / "tr/data/data.bin", data);
    std::string torrent =
        make_libtorrent_torrent(dir / "tr/data/data.bin", dir / "t.torrent", 16384);
    std::string hash = info_hash_of(torrent);
    ASSERT_EQ(hash.size(), 20u);
    Ctransmission tr(dir / "tr", "127.0.13.22", 51432, 19132);
    ASSERT_TRUE(wait_for([&] { return tr.ready(); }, 30s));
    ASSERT_TRUE(tr.add(torrent, dir / "tr/data"));
    ASSERT_TRUE(wait_for([&] { return tr.percent_done() >= 100; }, 60s)) << tr.info();

    Ctest_engine engine("127.0.13.23");
    engine.info_folder = dir / "ours";
    Ctorrent* t = engine.add_by_hash(hash);
    engine.locked([&] { t->add_new_peer(ipa("127.0.13.22"), htons(51432)); });
    engine.start();
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return !t->wants_info(); }); }, 60s))
        << describe(engine, t) << tr.info();
    engine.locked([&] { EXPECT_EQ(t->info_hash, hash); });
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 120s))
        << describe(engine, t) << tr.info();
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
}
