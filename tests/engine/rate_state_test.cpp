// A torrent's own rate limits in "state.bin": kept across a restart, read
// from files with and without the check trailer, and files of the earlier
// layout (no limits) still load.

#include <algorithm>

#include "back_end_process.h"
#include "engine/state_file.h"
#include "foundation/text.h"
#include "tests/needs_tool.h"

using namespace engine_test;

namespace {

Cbuffer seed_file(const std::string& name) {
    Cbuffer b;
    b.read_file(std::string(HARVANE_SOURCE_DIR) + "/fuzz/seeds/state_file/" + name);
    return b;
}

TEST(SavedRateLimits, files_of_the_earlier_layout_load_without_limits) {
    for (const char* name : {"one_torrent.bin", "one_torrent_with_trailer.bin"}) {
        Cbuffer content = seed_file(name);
        ASSERT_GT(content.size(), 8u) << name;
        Cstate_content s = read_state(content, nullptr);
        EXPECT_FALSE(s.damaged) << name << ": " << s.problem;
        ASSERT_EQ(s.torrents.size(), 1u) << name;
        ASSERT_TRUE(s.torrents.front().torrent) << name;
        EXPECT_EQ(s.torrents.front().torrent->upload_limit, 0) << name;
        EXPECT_EQ(s.torrents.front().torrent->download_limit, 0) << name;
        // Written again without limits, the record keeps that layout.
        Cbuffer again = write_state_file(read_state_file(content, nullptr), false);
        EXPECT_EQ(read_state(again, nullptr).torrents.front().torrent->state_size(),
                  s.torrents.front().torrent->state_size());
    }
    // The engine starts from it and keeps its torrent.
    Ctemp_dir dir;
    seed_file("one_torrent_with_trailer.bin").write_file(dir.path + "/state.bin");
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    std::lock_guard<Cserver> g(*e.server);
    EXPECT_EQ(e.server->torrents().size(), 1u);
    for (const Calert& a : e.server->alerts())
        EXPECT_NE(a.level(), 0) << a.message();
}

// A file the engine wrote before torrents had limits of their own (two
// torrents, one of them with files in folders and a tracker): it loads
// whole, without limits, and a save that gives one torrent limits leaves the
// other's record as it was.
TEST(SavedRateLimits, file_written_before_limits_loads_and_keeps_its_layout) {
    Cbuffer content;
    ASSERT_EQ(content.read_file(std::string(HARVANE_SOURCE_DIR) +
                                "/tests/engine/data/state_without_limits.bin"),
              0);
    Cstate_content s = read_state(content, nullptr);
    EXPECT_FALSE(s.damaged) << s.problem;
    EXPECT_TRUE(s.checked);
    ASSERT_EQ(s.torrents.size(), 2u);
    std::vector<std::string> hashes;
    for (auto& loaded : s.torrents) {
        ASSERT_TRUE(loaded.torrent);
        hashes.push_back(hex_encode(loaded.torrent->info_hash));
        EXPECT_EQ(loaded.torrent->upload_limit, 0);
        EXPECT_EQ(loaded.torrent->download_limit, 0);
    }
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(hashes, (std::vector<std::string>{"6c51b232b366c0c0b5b2ed7dad1b2b5c00fc83bf",
                                                "faef5f36884a2adaabc195d16c954117716f704b"}));

    std::list<std::unique_ptr<Ctorrent>> torrents = read_state_file(content, nullptr);
    ASSERT_EQ(torrents.size(), 2u);
    torrents.front()->download_limit = 5000;
    Cbuffer again = write_state_file(torrents, false);
    size_t first = torrents.front()->state_size();
    size_t second = torrents.back()->state_size();
    // The second record follows the first (now 12 bytes longer) unchanged.
    std::string old_bytes = content.string();
    std::string new_bytes = again.string();
    ASSERT_GE(new_bytes.size(), 8 + first + second);
    EXPECT_EQ(new_bytes.substr(8 + first, second), old_bytes.substr(8 + first - 12, second));
    Cstate_content back = read_state(again, nullptr);
    EXPECT_FALSE(back.damaged) << back.problem;
    ASSERT_EQ(back.torrents.size(), 2u);
    EXPECT_EQ(back.torrents.front().torrent->download_limit, 5000);
    EXPECT_EQ(back.torrents.back().torrent->download_limit, 0);
}

// The fuzz seed of a record with limits is a file this engine reads whole.
TEST(SavedRateLimits, seed_with_limits_reads_them) {
    Cstate_content s = read_state(seed_file("one_torrent_with_limits.bin"), nullptr);
    EXPECT_FALSE(s.damaged) << s.problem;
    EXPECT_TRUE(s.checked);
    ASSERT_EQ(s.torrents.size(), 1u);
    ASSERT_TRUE(s.torrents.front().torrent);
    EXPECT_EQ(s.torrents.front().torrent->upload_limit, 30000);
    EXPECT_EQ(s.torrents.front().torrent->download_limit, 40000);
}

// Records with limits read the same with the trailer and, should it be
// lost, one after the other.
TEST(SavedRateLimits, records_with_limits_read_with_and_without_the_trailer) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    struct Ccase {
        int upload;
        int download;
    } cases[] = {{0, 0}, {1000, 0}, {0, 2147483647}, {65536, 131072}};
    std::vector<std::string> hashes;
    for (size_t i = 0; i < std::size(cases); i++) {
        Cbencode_value m = make_metainfo("r" + std::to_string(i));
        ASSERT_EQ(e.server->add_torrent(m.encode(), dir.path + "/data/r" + std::to_string(i)), 0);
        hashes.push_back(info_hash_of(m));
        ASSERT_EQ(
            e.server->set_torrent_rate_limits(hashes.back(), cases[i].upload, cases[i].download),
            0);
    }
    Cbuffer content;
    size_t records = 0;
    {
        std::lock_guard<Cserver> g(*e.server);
        content = write_state_file(e.server->torrents(), false);
        for (auto& t : e.server->torrents())
            records += t->state_size();
    }
    Cbuffer cut(content.data(), 8 + records); // the header and the records alone
    for (const Cbuffer* file : {&content, &cut}) {
        Cstate_content s = read_state(*file, nullptr);
        EXPECT_FALSE(s.damaged) << s.problem;
        ASSERT_EQ(s.torrents.size(), std::size(cases));
        for (auto& loaded : s.torrents) {
            ASSERT_TRUE(loaded.torrent);
            auto at = std::find(hashes.begin(), hashes.end(), loaded.torrent->info_hash);
            ASSERT_NE(at, hashes.end());
            const Ccase& c = cases[at - hashes.begin()];
            EXPECT_EQ(loaded.torrent->upload_limit, c.upload);
            EXPECT_EQ(loaded.torrent->download_limit, c.download);
        }
    }
}

// Through the back end: its download rate flag, its refusals, and a
// torrent's limits set over the admin port kept across a restart.
TEST(SavedRateLimits, back_end_flag_refusals_and_limits_across_a_restart) {
    SKIP_WITHOUT_TOOL(fs::exists(back_end_binary()), "zev_client_back_end is not built");
    Ctemp_dir dir;
    struct Ccase {
        std::string value;
        std::string message;
    } refused[] = {
        {"-1", "--download-rate cannot be negative (0 means no limit)"},
        {"fast", "--download-rate needs a whole number of bytes per second, not \"fast\""},
        {"2147483648", "--download-rate is above the largest limit, 2147483647 bytes per second"},
        {"", "--download-rate needs a whole number"},
    };
    for (const Ccase& c : refused) {
        Cback_end b(dir.path);
        EXPECT_FALSE(b.start({"--download-rate", c.value})) << c.value;
        EXPECT_EQ(b.exit_status, 2) << c.value;
        EXPECT_NE(b.output().find("zev_client_back_end: " + c.message), std::string::npos)
            << b.output();
    }

    Cbencode_value m = make_metainfo("kept.bin", 50000);
    std::string hash = info_hash_of(m);
    {
        Cback_end b(dir.path);
        ASSERT_TRUE(b.start({"--download-rate", "1048576"}));
        Cadmin_client c(b.admin_port);
        EXPECT_EQ(c.request(action("get options")).find("download rate").integer(), 1048576);
        Cbencode_value open = action("open torrent");
        open.set("torrent", m);
        ASSERT_EQ(c.request(open).find("result").string(), "added");
        Cbencode_value limits = action("set torrent limits");
        limits.set("hash", hash);
        limits.set("upload limit", 30000);
        limits.set("download limit", 40000);
        ASSERT_EQ(c.request(limits).encode().string(), "de");
        ASSERT_EQ(b.terminate(), 0); // a clean stop saves the state
    }
    Cback_end again(dir.path);
    ASSERT_TRUE(again.start());
    Cadmin_client c(again.admin_port);
    Cbencode_value status = c.request(action("get status"));
    const Cbencode_value& t = status.find("files").find(hash);
    EXPECT_EQ(t.find("upload limit").integer(), 30000);
    EXPECT_EQ(t.find("download limit").integer(), 40000);
    // The engine's own rate is the back end's flag, not saved state.
    EXPECT_EQ(c.request(action("get options")).find("download rate").integer(), 0);
}

} // namespace
