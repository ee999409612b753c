// A swarm of our own engines, an upload limit against a libtorrent
// downloader, and upload slots among several interested peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

TEST(Swarm, one_seed_and_four_engines_complete_and_share_peer_lists) {
    Ctemp_dir dir;
    constexpr int piece_size = 262144;
    std::string data = random_bytes(16 << 20, 31);
    write_file(dir / "seed/data.bin", data);
    write_single_file_torrent(dir / "t.torrent", "data.bin", data, piece_size);
    Ctest_engine seed_engine("127.0.0.41");
    Ctorrent* seed = seed_engine.add(dir / "t.torrent", dir / "seed/data.bin");
    ASSERT_NE(seed, nullptr);
    // A slow seed, so that the engines spend time together.
    seed_engine.upload_rate = 2 << 20;
    seed_engine.start();

    const char* addresses[4] = {"127.0.0.42", "127.0.0.43", "127.0.0.44", "127.0.0.45"};
    std::vector<std::unique_ptr<Ctest_engine>> engines;
    std::vector<Ctorrent*> torrents;
    for (int i = 0; i < 4; i++) {
        engines.push_back(std::make_unique<Ctest_engine>(addresses[i]));
        torrents.push_back(
            engines[i]->add(dir / "t.torrent", dir / ("e" + std::to_string(i) + "/data.bin")));
        ASSERT_NE(torrents[i], nullptr);
        torrents[i]->add_new_peer(ipa("127.0.0.41"), htons(seed_engine.port()));
    }
    for (auto& e : engines)
        e->start();
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(wait_for(
            [&] { return engines[i]->locked([&] { return torrents[i]->left == 0; }); }, 180s))
            << describe(*engines[i], torrents[i]);
    // Every engine learned of others through a peer list, and the engines
    // served each other: the seed sent less than four copies.
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(read_file(dir / ("e" + std::to_string(i) + "/data.bin")) == data);
        engines[i]->locked([&] {
            bool listed = false;
            for (const Calert& a : torrents[i]->alerts)
                if (a.message().rfind("Peer: ", 0) == 0 &&
                    a.message().find(" peers") != std::string::npos &&
                    a.message() != "Peer: 0 peers" && a.message() != "Peer: 1 peers")
                    listed = true;
            EXPECT_TRUE(listed) << describe(*engines[i], torrents[i]);
        });
    }
    int64_t from_seed = seed_engine.locked([&] { return seed->uploaded; });
    EXPECT_LT(from_seed, 4 * int64_t(data.size()));
}

TEST(Upload_limit, measured_rate_within_ten_percent_over_ten_seconds) {
    Ctemp_dir dir;
    std::string data = random_bytes(12 << 20, 32);
    write_file(dir / "ours/data.bin", data);
    std::string torrent = dir / "t.torrent";
    write_single_file_torrent(torrent, "data.bin", data, 262144);
    Ctest_engine engine("127.0.0.46");
    engine.upload_rate = 300000;
    Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.start();
    auto leech = start_libtorrent(torrent, dir / "lt", "127.0.0.47:0",
                                  {"--connect", "127.0.0.46:" + std::to_string(engine.port())});
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->uploaded > 600000; }); }, 60s))
        << describe(engine, t);
    // The budget is handed out at the start of each second of the clock, so
    // the count grows in steps: read it in the middle of a second, twice,
    // 10 seconds apart.
    auto mid_second = [] {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        auto into = now - std::chrono::duration_cast<std::chrono::seconds>(now);
        auto wait = 500ms - std::chrono::duration_cast<std::chrono::milliseconds>(into);
        if (wait < 0ms)
            wait += 1000ms;
        std::this_thread::sleep_for(wait);
    };
    mid_second();
    int64_t start = engine.locked([&] { return t->uploaded; });
    std::this_thread::sleep_for(9900ms);
    mid_second();
    int64_t end = engine.locked([&] { return t->uploaded; });
    double rate = double(end - start) / 10;
    EXPECT_GT(rate, 0.9 * 300000) << rate;
    EXPECT_LT(rate, 1.1 * 300000) << rate;
}

TEST(Upload_slots, four_of_six_interested_peers_are_unchoked) {
    Ctemp_dir dir;
    std::string data = random_bytes(1 << 20, 33);
    write_file(dir / "seed/data.bin", data);
    std::string hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, 65536);
    Ctest_engine engine("127.0.0.48");
    engine.upload_slots = 4;
    engine.choke_interval = 1000000; // choke steps run by the test
    Ctorrent* t = engine.add(dir / "t.torrent", dir / "seed/data.bin");
    ASSERT_NE(t, nullptr);
    engine.start();
    std::vector<std::unique_ptr<Craw_peer>> peers;
    for (int i = 0; i < 6; i++) {
        std::string from = "127.0.1." + std::to_string(i + 1);
        peers.push_back(
            std::make_unique<Craw_peer>(from.c_str(), engine.bind_ipa(), engine.port()));
        peers.back()->send_handshake(hash);
        peers.back()->send_message(peer_wire::msg_interested, "");
    }
    ASSERT_TRUE(wait_for(
        [&] {
            return engine.locked([&] {
                int n = 0;
                for (auto& l : t->links)
                    n += l->remote_interested();
                return n == 6;
            });
        },
        10s));
    auto unchoked = [&] {
        return engine.locked([&] {
            int n = 0;
            for (auto& l : t->links)
                n += !static_cast<Cpeer_link&>(*l).local_choked();
            return n;
        });
    };
    // Each took a free slot as it said it was interested; the step keeps
    // them.
    EXPECT_TRUE(wait_for([&] { return unchoked() == 4; }, 10s));
    engine.choke_now();
    EXPECT_EQ(unchoked(), 4);
    // With the torrent paused every link is choked at the next step.
    engine.locked([&] {
        t->running = false;
        engine.choke_now();
    });
    EXPECT_EQ(unchoked(), 0);
    // Each unchoked peer saw exactly one unchoke message, then a choke.
    int unchokes = 0;
    for (auto& p : peers) {
        std::string m;
        ASSERT_TRUE(p->read_bytes(68, m));
        while (p->read_message(m, 300))
            unchokes += m[0] == peer_wire::msg_unchoke;
    }
    EXPECT_EQ(unchokes, 4);
}

// With no choke step after the first, a slot given back (a remote no longer
// interested, a link closed) goes at once to an interested remote waiting.
TEST(Upload_slots, a_slot_given_back_goes_to_one_waiting_at_once) {
    Ctemp_dir dir;
    std::string data = random_bytes(1 << 20, 34);
    write_file(dir / "seed/data.bin", data);
    std::string hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, 65536);
    Ctest_engine engine("127.0.0.49");
    engine.upload_slots = 4;
    engine.choke_interval = 1000000;
    Ctorrent* t = engine.add(dir / "t.torrent", dir / "seed/data.bin");
    ASSERT_NE(t, nullptr);
    engine.start();
    std::vector<std::unique_ptr<Craw_peer>> peers;
    std::vector<std::string> from;
    for (int i = 0; i < 6; i++) {
        from.push_back("127.0.2." + std::to_string(i + 1));
        peers.push_back(
            std::make_unique<Craw_peer>(from.back().c_str(), engine.bind_ipa(), engine.port()));
        peers.back()->send_handshake(hash);
        peers.back()->send_message(peer_wire::msg_interested, "");
    }
    // Links by whether they hold a slot, null for one gone.
    auto unchoked = [&](int i) {
        return engine.locked([&]() -> int {
            auto* l = static_cast<Cpeer_link*>(t->find_link(addr(from[i].c_str())));
            return !l ? -1 : l->remote_interested() && !l->local_choked();
        });
    };
    auto count = [&] {
        int n = 0;
        for (int i = 0; i < 6; i++)
            n += unchoked(i) == 1;
        return n;
    };
    auto interested = [&] {
        return engine.locked([&] {
            int n = 0;
            for (auto& l : t->links)
                n += l->remote_interested();
            return n;
        });
    };
    ASSERT_TRUE(wait_for([&] { return interested() == 6 && count() == 4; }, 10s));
    std::vector<int> holders, waiting;
    for (int i = 0; i < 6; i++)
        (unchoked(i) ? holders : waiting).push_back(i);
    ASSERT_EQ(holders.size(), 4u);

    peers[holders[0]]->send_message(peer_wire::msg_not_interested, "");
    EXPECT_TRUE(wait_for([&] { return unchoked(waiting[0]) + unchoked(waiting[1]) == 1; }, 10s));
    EXPECT_EQ(unchoked(holders[0]), 0);
    EXPECT_EQ(count(), 4);

    peers[holders[1]]->socket().close();
    EXPECT_TRUE(wait_for([&] { return unchoked(waiting[0]) + unchoked(waiting[1]) == 2; }, 10s));
    EXPECT_EQ(unchoked(holders[1]), -1);
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(engine.locked([&] { return engine.choke_steps; }), 1);
}
