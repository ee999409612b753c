// Our links against python3-libtorrent peers on loopback addresses of their own.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <iostream>

#include "peer/peer_link.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

// A folder of three files (sizes not multiples of the piece size) and its
// libtorrent-made .torrent.
struct Cmulti_file_torrent {
    Cmulti_file_torrent(const Ctemp_dir& dir, size_t total) {
        folder = dir / "seed/content";
        size_t a = total / 2 + 12345, b = total / 3 - 777, c = total - a - b;
        files = {{"/a.bin", random_bytes(a, 1)},
                 {"/sub/b.bin", random_bytes(b, 2)},
                 {"/sub/c.bin", random_bytes(c, 3)}};
        for (auto& [name, bytes] : files)
            write_file(folder + name, bytes);
        torrent = make_libtorrent_torrent(folder, dir / "content.torrent", 262144);
    }
    std::string folder, torrent;
    std::vector<std::pair<std::string, std::string>> files;
};

bool complete(Ctest_engine& e, Ctorrent* t) {
    return e.locked([&] { return t->left == 0; });
}

} // namespace

TEST(Interop_libtorrent, downloads_multi_file_torrent_from_seed_and_keeps_seeding) {
    Ctemp_dir dir;
    Cmulti_file_torrent content(dir, 24 << 20);
    auto seed = start_libtorrent(content.torrent, dir / "seed", "127.0.0.2:0");
    std::string ready = seed->wait_line("ready", 30s);
    ASSERT_FALSE(ready.empty());
    int seed_port = std::stoi(ready.substr(6));

    Ctest_engine engine("127.0.0.3");
    Ctorrent* t = engine.add(content.torrent, dir / "ours/content");
    ASSERT_NE(t, nullptr);
    engine.locked([&] { t->add_new_peer(ipa("127.0.0.2"), htons(uint16_t(seed_port))); });
    engine.start();
    ASSERT_TRUE(wait_for([&] { return complete(engine, t); }, 120s)) << describe(engine, t);
    for (auto& [name, bytes] : content.files)
        EXPECT_TRUE(read_file(dir / ("ours/content" + name)) == bytes) << name;
    engine.locked([&] {
        auto* tracker = static_cast<Crecording_tracker*>(t->tracker.get());
        EXPECT_EQ(tracker->events, std::vector<int>{Ctracker_client_base::event_completed});
        EXPECT_TRUE(t->running);
        EXPECT_EQ(t->downloaded, t->size);
    });

    // Still a seed: a libtorrent downloader gets the whole torrent from us.
    Ctemp_dir second;
    auto leech = start_libtorrent(content.torrent, second.path(), "127.0.0.4:0",
                                  {"--connect", "127.0.0.3:" + std::to_string(engine.port())});
    EXPECT_FALSE(leech->wait_line("finished", 120s).empty()) << describe(engine, t);
    for (auto& [name, bytes] : content.files)
        EXPECT_TRUE(read_file(second / ("content" + name)) == bytes) << name;
    engine.locked([&] { EXPECT_GE(t->uploaded, t->size); });
}

// No choke step runs after the first (before any peer came): only the
// immediate unchoke of a remote that says it is interested can serve it.
TEST(Interop_libtorrent, new_interested_downloader_is_served_before_any_choke_step) {
    Ctemp_dir dir;
    std::string data = random_bytes(6 << 20, 12);
    write_file(dir / "seed/data.bin", data);
    std::string torrent = make_libtorrent_torrent(dir / "seed/data.bin", dir / "t.torrent", 262144);
    Ctest_engine engine("127.0.0.5");
    engine.choke_interval = 1000000;
    Ctorrent* t = engine.add(torrent, dir / "seed/data.bin");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->left, 0);
    engine.start();
    ASSERT_TRUE(
        wait_for([&] { return engine.locked([&] { return engine.choke_steps; }) == 1; }, 10s));

    Ctemp_dir second;
    auto start = std::chrono::steady_clock::now();
    auto leech = start_libtorrent(torrent, second.path(), "127.0.0.6:0",
                                  {"--connect", "127.0.0.5:" + std::to_string(engine.port())});
    // "status state progress peers uploaded downloaded": payload has come.
    auto received = [&] {
        for (const std::string& l : leech->lines()) {
            size_t last = l.rfind(' ');
            if (l.compare(0, 7, "status ") == 0 && last != std::string::npos &&
                std::stoll(l.substr(last + 1)) > 0)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_for(received, 60s)) << describe(engine, t);
    std::cout << "first payload after "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s (the leech's start included)\n";
    EXPECT_FALSE(leech->wait_line("finished", 60s).empty()) << describe(engine, t);
    EXPECT_TRUE(read_file(second / "data.bin") == data);
    engine.locked([&] {
        EXPECT_EQ(engine.choke_steps, 1);
        EXPECT_GE(t->uploaded, t->size);
    });
}

namespace {

// One file of `size` random bytes under `dir`/`folder` and its
// libtorrent-made .torrent (256 KiB pieces).
std::string one_file_torrent(const Ctemp_dir& dir, const std::string& folder, size_t size,
                             std::string& data) {
    data = random_bytes(size, 71);
    write_file(dir / (folder + "/data.bin"), data);
    return make_libtorrent_torrent(dir / (folder + "/data.bin"), dir / "t.torrent", 262144);
}

} // namespace

// The Fast extension both ways: a libtorrent seed sends have all in place of
// its bitfield, which tells us every piece. Rate limited, it holds some of
// our requests when it takes every upload slot away: it chokes us and
// rejects them, and they are asked again once it unchokes us.
TEST(Interop_libtorrent, a_fast_seed_sends_have_all_and_rejects_our_requests_when_it_chokes) {
    Ctemp_dir dir;
    std::string data;
    std::string torrent = one_file_torrent(dir, "seed", 4 << 20, data);
    auto seed = start_libtorrent(torrent, dir / "seed", "127.0.7.1:0",
                                 {"--upload-limit", "400000", "--limit-local"});
    std::string ready = seed->wait_line("ready", 30s);
    ASSERT_FALSE(ready.empty());
    Ctest_engine engine("127.0.7.2");
    Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.locked(
        [&] { t->add_new_peer(ipa("127.0.7.1"), htons(uint16_t(std::stoi(ready.substr(6))))); });
    engine.start();
    auto link = [&] { return static_cast<Cpeer_link*>(t->find_link(addr("127.0.7.1"))); };
    ASSERT_TRUE(wait_for(
        [&] { return engine.locked([&] { return link() && t->downloaded >= 262144; }); }, 60s))
        << describe(engine, t);
    engine.locked([&] {
        EXPECT_TRUE(link()->remote_fast());
        EXPECT_EQ(link()->remote_pieces(), std::vector<unsigned char>(t->pieces.size(), 1));
    });
    ASSERT_TRUE(seed->send_line("choke"));
    EXPECT_TRUE(wait_for(
        [&] {
            return engine.locked(
                [&] { return link() && link()->remote_choked() && link()->rejected() > 0; });
        },
        60s))
        << describe(engine, t);
    ASSERT_TRUE(seed->send_line("unchoke"));
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 120s))
        << describe(engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
}

// Our seed, rate limited so that a libtorrent downloader's requests wait,
// chokes it: libtorrent is told each waiting request is rejected, asks again
// once unchoked, and completes.
TEST(Interop_libtorrent, our_seed_rejects_the_waiting_requests_of_a_downloader_it_chokes) {
    Ctemp_dir dir;
    std::string data;
    std::string torrent = one_file_torrent(dir, "ours", 4 << 20, data);
    Ctest_engine engine("127.0.7.3");
    engine.upload_rate = 400000;
    engine.choke_interval = 1000000; // the test chokes and unchokes
    Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->left, 0);
    engine.start();
    Ctemp_dir leech_dir;
    auto leech =
        start_libtorrent(torrent, leech_dir.path(), "127.0.7.4:0",
                         {"--connect", "127.0.7.3:" + std::to_string(engine.port()), "--debug"});
    auto link = [&] { return static_cast<Cpeer_link*>(t->find_link(addr("127.0.7.4"))); };
    ASSERT_TRUE(wait_for(
        [&] { return engine.locked([&] { return link() && link()->remote_interested(); }); }, 60s))
        << describe(engine, t);
    engine.locked([&] { EXPECT_TRUE(link()->remote_fast()); });
    engine.choke_now();
    ASSERT_TRUE(wait_for(
        [&] {
            return engine.locked([&] {
                return link() && !link()->local_choked() && t->uploaded >= 262144 &&
                       !link()->remote_requests().empty();
            });
        },
        60s))
        << describe(engine, t);
    engine.locked([&] { link()->set_choked(true); });
    EXPECT_TRUE(leech->wait_text("<== REJECT_PIECE", 30s));
    engine.locked([&] { link()->set_choked(false); });
    EXPECT_FALSE(leech->wait_line("finished", 120s).empty()) << describe(engine, t);
    EXPECT_TRUE(read_file(leech_dir / "data.bin") == data);
}
