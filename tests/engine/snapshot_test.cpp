// Status snapshots: the all-torrents form with its count, the one-torrent
// form, and the fixed layout of a record.

#include "engine_helpers.h"

using namespace engine_test;

namespace {

// Runs a live engine in a temporary folder for each test and checks the bytes that get_status
// returns. The all-torrents form is compared with the one-torrent form, and a single record is
// then decoded field by field. The engine's loop runs alongside the tests, so a comparison across
// several calls needs the server lock.
class Snapshots : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<Cengine>(dir.path);
        ASSERT_TRUE(engine->start());
    }
    Cserver& s() { return *engine->server; }

    Ctemp_dir dir;
    std::unique_ptr<Cengine> engine;
};

TEST_F(Snapshots, no_torrents_is_a_zero_count) {
    // 0 to 15 covers every combination of the four low flag bits.
    for (int flags = 0; flags < 16; flags++)
        EXPECT_EQ(s().get_status(flags).string(), std::string(4, '\0'));
    // An unknown hash gives no bytes at all, unlike the empty list, which still gives its count.
    EXPECT_TRUE(s().get_status(std::string(20, 'x'), 15).empty());
}

TEST_F(Snapshots, all_torrents_is_the_count_then_each_record_in_list_order) {
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(s().add_torrent(make_metainfo("s" + std::to_string(i)).encode(),
                                  dir.path + "/d/s" + std::to_string(i)),
                  0);
    s().pause_torrent(info_hash_of(make_metainfo("s1")));
    for (int flags = 0; flags < 16; flags++) {
        SCOPED_TRACE(flags);
        // One hold across all the calls keeps the loop from changing a torrent between the full
        // snapshot and the single records.
        std::lock_guard<Cserver> g(s());
        std::string all = s().get_status(flags).string();
        std::string expected("\0\0\0\3", 4);
        for (auto& t : s().torrents()) {
            std::string one = s().get_status(t->info_hash, flags).string();
            // pre_dump must predict exactly the size that is written, for each flag combination.
            EXPECT_EQ(one.size(), t->pre_dump(flags));
            expected += one;
        }
        EXPECT_EQ(all, expected);
    }
}

TEST_F(Snapshots, record_without_flags_to_the_byte) {
    Cbencode_value m = make_metainfo("r.bin", 40000);
    std::string hash = info_hash_of(m);
    std::string location = dir.path + "/d/r.bin";
    ASSERT_EQ(s().add_torrent(m.encode(), location), 0);
    // Until the check ends, left is -1 and the state is not yet settled, so the values below would
    // not hold.
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(s());
        return !s().torrents().front()->checking();
    }));
    s().pause_torrent(hash);
    std::string r = s().get_status(hash, 0).string();
    // The 100 fixed bytes include the two 4-byte string lengths: 8 + 4 + 6 * 8 + 6 * 4 + 4 * 4.
    ASSERT_EQ(r.size(), 100 + 20 + location.size());
    Cstream_reader in(r.data(), r.size());
    EXPECT_EQ(in.read_string(), hash);
    EXPECT_EQ(in.read_string(), location);
    EXPECT_EQ(in.read_int(4), 0u);     // trackers, not asked for
    EXPECT_EQ(in.read_int(8), 0u);     // downloaded
    EXPECT_EQ(in.read_int(8), 40000u); // left: nothing is on disk
    EXPECT_EQ(in.read_int(8), 40000u); // size
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(in.read_int(8), 0u); // uploaded, total downloaded, total uploaded
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(in.read_int(4), 0u); // rates, connected and tracker counts
    EXPECT_EQ(in.read_int(4), 0u);     // state: paused
    EXPECT_EQ(in.read_int(4), 0u);     // peers
    EXPECT_EQ(in.read_int(4), 0u);     // alerts
    EXPECT_EQ(in.read_int(4), 0u);     // files
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_FALSE(in.short_read());

    // With trackers: the announce URL as a string.
    std::string t = s().get_status(hash, dump_trackers).string();
    std::string url = "http://127.0.0.1:1/announce";
    // Only the URL and its length are added, 4 + 27 bytes, because the count is present without
    // the flag too.
    EXPECT_EQ(t.size(), r.size() + 4 + url.size());
    // The offset skips both length-prefixed strings and lands on the tracker count; 0x1b is the
    // URL's 27 bytes.
    EXPECT_EQ(t.substr(4 + 20 + 4 + location.size(), 8 + url.size()),
              std::string("\0\0\0\1", 4) + std::string("\0\0\0\x1b", 4) + url);
}

} // namespace
