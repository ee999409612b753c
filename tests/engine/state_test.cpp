// "state.bin": its header, when it is written, and a reader that keeps what
// was read whole and never reads past the end.

#include <fstream>

#include "engine/state_file.h"
#include "engine_helpers.h"

using namespace engine_test;

namespace {

std::string file_bytes(const std::string& path) {
    Cbuffer b;
    b.read_file(path);
    return b.string();
}

void write_bytes(const std::string& path, const std::string& bytes) {
    Cbuffer(std::string_view(bytes)).write_file(path);
}

class SavedState : public ::testing::Test {
protected:
    std::unique_ptr<Cengine> start() {
        auto e = std::make_unique<Cengine>(dir.path);
        EXPECT_TRUE(e->start());
        return e;
    }
    std::vector<std::string> hashes(Cengine& e) {
        std::lock_guard<Cserver> g(*e.server);
        std::vector<std::string> out;
        for (auto& t : e.server->torrents())
            out.push_back(t->info_hash);
        return out;
    }
    // An engine folder whose state holds torrents 0 .. n-1 (file order n-1 .. 0).
    void save_torrents(int n) {
        auto e = start();
        for (int i = 0; i < n; i++)
            ASSERT_EQ(e->server->add_torrent(make_metainfo("t" + std::to_string(i)).encode(),
                                             dir.path + "/data/t" + std::to_string(i)),
                      0);
    }
    std::string state() const { return dir.path + "/state.bin"; }

    Ctemp_dir dir;
};

TEST_F(SavedState, engine_without_torrents_writes_eight_bytes) {
    start();
    EXPECT_EQ(file_bytes(state()), std::string("\0\0\0\1\0\0\0\0", 8));
}

TEST_F(SavedState, written_through_a_temporary_file_that_does_not_stay) {
    save_torrents(3);
    for (auto& entry : fs::directory_iterator(dir.path))
        EXPECT_TRUE(entry.path().filename() == "state.bin" || entry.path().filename() == "data" ||
                    entry.path().filename() == "accounts.key")
            << entry.path();
}

// A save cut short by a crash leaves its temporary file; the next start
// removes it, and only it.
TEST_F(SavedState, temporary_files_of_an_interrupted_save_are_removed_at_start) {
    for (const char* name : {"state.bin.tmp.Ab3xYz", "trackers.bin.tmp.q1W2e3", "state.bin.tmp",
                             "state.bin.tmpx", "notes.txt"})
        write_bytes(dir.path + "/" + name, "x");
    start();
    EXPECT_FALSE(fs::exists(dir.path + "/state.bin.tmp.Ab3xYz"));
    EXPECT_FALSE(fs::exists(dir.path + "/trackers.bin.tmp.q1W2e3"));
    EXPECT_TRUE(fs::exists(dir.path + "/state.bin.tmp"));
    EXPECT_TRUE(fs::exists(dir.path + "/state.bin.tmpx"));
    EXPECT_TRUE(fs::exists(dir.path + "/notes.txt"));
}

TEST_F(SavedState, file_holds_the_records_in_list_order) {
    save_torrents(2);
    auto e = start();
    std::string content = file_bytes(state());
    std::lock_guard<Cserver> g(*e->server);
    Cbuffer expected = write_state_file(e->server->torrents(), true);
    EXPECT_EQ(content, expected.string());
    EXPECT_EQ(content.substr(0, 8), std::string("\0\0\0\1\0\0\0\2", 8));
}

TEST_F(SavedState, damaged_files_load_what_was_read_whole) {
    save_torrents(3);
    std::string whole = file_bytes(state());
    std::vector<std::string> all;
    {
        auto e = start();
        all = hashes(*e);
        ASSERT_EQ(all.size(), 3u);
    }
    whole = file_bytes(state()); // now in the order `all` reversed
    Cbuffer content{std::string_view(whole)};
    auto records = read_state_file(content, nullptr);
    ASSERT_EQ(records.size(), 3u);
    size_t first = records.front()->state_size();
    size_t second = (*std::next(records.begin()))->state_size();

    struct Ccase {
        const char* what;
        std::string bytes;
        size_t loaded;
    } cases[] = {
        {"empty", "", 0},
        {"seven bytes", whole.substr(0, 7), 0},
        {"other version", std::string("\0\0\0\2", 4) + whole.substr(4), 0},
        {"header only", whole.substr(0, 8), 0},
        {"cut in the third record", whole.substr(0, 8 + first + second + 10), 2},
        {"cut in the first record", whole.substr(0, 8 + first - 1), 0},
        {"count promises more", whole.substr(0, 4) + std::string("\0\0\0\x64", 4) + whole.substr(8),
         3},
        {"count promises 2^32-1",
         whole.substr(0, 4) + std::string("\xff\xff\xff\xff", 4) + whole.substr(8), 3},
        {"count says fewer", whole.substr(0, 4) + std::string("\0\0\0\1", 4) + whole.substr(8), 1},
    };
    for (const Ccase& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(read_state_file(Cbuffer(std::string_view(k.bytes)), nullptr).size(), k.loaded);
        write_bytes(state(), k.bytes);
        auto e = start();
        EXPECT_EQ(hashes(*e).size(), k.loaded);
    }
}

TEST_F(SavedState, info_that_does_not_parse_stops_the_load) {
    save_torrents(2);
    std::string whole = file_bytes(state());
    // Break the info dictionary of the second record: its first byte "d".
    Cbuffer content{std::string_view(whole)};
    auto records = read_state_file(content, nullptr);
    size_t first = records.front()->state_size();
    const Ctorrent& second = **std::next(records.begin());
    size_t info_at = 8 + first + 4;
    for (const std::string& url : second.trackers)
        info_at += 4 + url.size();
    info_at += 4;
    ASSERT_EQ(whole[info_at], 'd');
    whole[info_at] = 'x';
    EXPECT_EQ(read_state_file(Cbuffer(std::string_view(whole)), nullptr).size(), 1u);
}

} // namespace
