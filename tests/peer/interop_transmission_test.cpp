// Our links against transmission-daemon on loopback. Transmission never
// dials loopback addresses it learns, so our engine opens every connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

// Test content of two seeded random files and the torrent made from them. Both tests place it on
// the side that seeds and use matches() to check the copy the other side downloaded.
struct Ccontent {
    Ccontent(const Ctemp_dir& dir, const std::string& where, size_t total) {
        folder = where + "/content";
        // For 20 << 20 bytes, a is 10490081, which is 40 pieces of 262144 plus 4321 bytes, so the
        // first file does not end on a piece multiple; b takes the remaining 10481439.
        size_t a = total / 2 + 4321, b = total - a;
        files = {{"/a.bin", random_bytes(a, 11)}, {"/sub/b.bin", random_bytes(b, 12)}};
        for (auto& [name, bytes] : files)
            write_file(folder + name, bytes);
        // The files must be on disk by now, since the torrent is made from the folder.
        torrent = make_libtorrent_torrent(folder, dir / "content.torrent", 262144);
    }
    // Compares only the files listed here, byte for byte; extra files in the other folder go
    // unnoticed.
    bool matches(const std::string& other_folder) const {
        for (auto& [name, bytes] : files)
            if (read_file(other_folder + name) != bytes)
                return false;
        return true;
    }
    std::string folder, torrent;
    std::vector<std::pair<std::string, std::string>> files;
};

} // namespace

TEST(Interop_transmission, downloads_from_a_transmission_seed) {
    Ctemp_dir dir;
    Ccontent content(dir, dir / "tr/data", 20 << 20);
    Ctransmission tr(dir / "tr", "127.0.0.21", 51413, 19091);
    ASSERT_TRUE(wait_for([&] { return tr.ready(); }, 30s));
    ASSERT_TRUE(tr.add(content.torrent, dir / "tr/data"));
    // The daemon must hold the whole content before our engine asks for it.
    ASSERT_TRUE(wait_for([&] { return tr.percent_done() >= 100; }, 60s)) << tr.info();

    Ctest_engine engine("127.0.0.22");
    Ctorrent* t = engine.add(content.torrent, dir / "ours/content");
    ASSERT_NE(t, nullptr);
    engine.locked([&] { t->add_new_peer(ipa("127.0.0.21"), htons(51413)); });
    engine.start();
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 240s))
        << describe(engine, t) << tr.info();
    EXPECT_TRUE(content.matches(dir / "ours/content"));
    engine.locked([&] {
        auto* tracker = static_cast<Crecording_tracker*>(t->tracker.get());
        // The whole list is compared, so a repeated completed event or any other recorded event
        // fails too.
        EXPECT_EQ(tracker->events, std::vector<int>{Ctracker_client_base::event_completed});
        EXPECT_TRUE(t->running);
    });
}

TEST(Interop_transmission, seeds_to_a_transmission_downloader) {
    Ctemp_dir dir;
    Ccontent content(dir, dir / "ours", 20 << 20);
    Ctest_engine engine("127.0.0.23");
    Ctorrent* t = engine.add(content.torrent, content.folder);
    ASSERT_NE(t, nullptr);
    // Nothing is left right after the add, so we start as a seed.
    ASSERT_EQ(t->left, 0);
    Ctransmission tr(dir / "tr", "127.0.0.24", 51414, 19092);
    ASSERT_TRUE(wait_for([&] { return tr.ready(); }, 30s));
    ASSERT_TRUE(tr.add(content.torrent, dir / "tr/data"));
    // Our engine dials Transmission, as it would after learning its address.
    engine.locked([&] { t->add_new_peer(ipa("127.0.0.24"), htons(51414)); });
    engine.start();
    ASSERT_TRUE(wait_for([&] { return tr.percent_done() >= 100; }, 240s))
        << describe(engine, t) << tr.info();
    EXPECT_TRUE(content.matches(dir / "tr/data/content"));
    // At least the size, not exactly, which leaves room for blocks sent twice.
    engine.locked([&] { EXPECT_GE(t->uploaded, t->size); });
}
