// "state.bin": its header, when it is written, and a reader that keeps what
// was read whole and never reads past the end.

#include <fstream>
#include <random>
#include <set>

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

// The header, then the check trailer of no records: its tag, count 0, its
// checksum, its length and its tag again.
TEST_F(SavedState, engine_without_torrents_writes_the_header_and_an_empty_trailer) {
    start();
    std::string bytes = file_bytes(state());
    ASSERT_EQ(bytes.size(), 8 + 8 + 20 + 8u);
    EXPECT_EQ(bytes.substr(0, 16), std::string("\0\0\0\1\0\0\0\0HVck\0\0\0\0", 16));
    EXPECT_EQ(bytes.substr(16, 20), compute_sha1(bytes.substr(8, 8)));
    EXPECT_EQ(bytes.substr(36), std::string("\0\0\0\x1cHVck", 8));
}

TEST_F(SavedState, written_through_a_temporary_file_that_does_not_stay) {
    save_torrents(3);
    for (auto& entry : fs::directory_iterator(dir.path))
        EXPECT_TRUE(entry.path().filename() == "state.bin" ||
                    entry.path().filename() == "state.bin.bak" ||
                    entry.path().filename() == "data" || entry.path().filename() == "accounts.key")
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
        // The trailer, which checks, says how many records there are.
        {"count says fewer", whole.substr(0, 4) + std::string("\0\0\0\1", 4) + whole.substr(8), 3},
    };
    for (const Ccase& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(read_state_file(Cbuffer(std::string_view(k.bytes)), nullptr).size(), k.loaded);
        write_bytes(state(), k.bytes);
        fs::remove(state() + ".bak"); // no earlier save to stand in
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

// The damaged state.bin files a start can meet. Each: the engine starts,
// loads the records that check, says so in a level 0 alert, keeps the
// damaged file beside under a name of its own, byte for byte, and saves the
// list it loaded as the new state.bin. Whole files, in the form of today or
// of older engines (no trailer), load whole and quietly.
TEST_F(SavedState, damaged_files_are_kept_aside_and_what_checks_is_loaded) {
    save_torrents(3);
    start(); // stopped at once: a save of every record with its trailer
    std::string whole = file_bytes(state());
    std::set<std::string> all;
    std::vector<size_t> ends; // where each record ends, in file order
    {
        Cstate_content c = read_state(Cbuffer(std::string_view(whole)), nullptr);
        ASSERT_FALSE(c.damaged) << c.problem;
        size_t at = 8;
        for (auto& l : c.torrents) {
            all.insert(l.torrent->info_hash);
            at += l.torrent->state_size();
            ends.push_back(at);
        }
        ASSERT_EQ(all.size(), 3u);
    }
    std::string old_form = whole.substr(0, ends.back()); // as older engines wrote it
    std::string random_bytes(whole.size(), '\0');
    std::mt19937 random(7);
    for (char& c : random_bytes)
        c = static_cast<char>(random());

    struct Ccase {
        std::string what;
        std::string bytes;
        size_t loaded;
        bool damaged;
    };
    std::vector<Ccase> cases = {
        {"whole", whole, 3, false},
        {"whole, of an older engine", old_form, 3, false},
        {"cut in half", whole.substr(0, whole.size() / 2),
         static_cast<size_t>(std::count_if(ends.begin(), ends.end(),
                                           [&](size_t e) { return e <= whole.size() / 2; })),
         true},
        {"empty", "", 0, true},
        {"random bytes", random_bytes, 0, true},
        {"version 2", std::string("\0\0\0\2", 4) + whole.substr(4), 0, true},
        {"older engine's file with bytes after it", old_form + "xyz", 3, true},
    };
    // One byte flipped in 30 places spread over the file: a flip in a record
    // loses that record alone, one in the count or the trailer none, one in
    // the version all (an unknown version is not read).
    for (int i = 0; i < 30; i++) {
        size_t at = i == 0 ? 3 : (whole.size() - 1) * i / 29;
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (i % 8)));
        size_t loaded = at < 4 ? 0 : at >= 8 && at < ends.back() ? 2 : 3;
        cases.push_back({"byte " + std::to_string(at) + " flipped", bytes, loaded, true});
    }

    for (const Ccase& k : cases) {
        SCOPED_TRACE(k.what);
        // No earlier save to take damaged records from (see the next test).
        fs::remove(state() + ".bak");
        for (auto& entry : fs::directory_iterator(dir.path))
            if (entry.path().filename().string().rfind("state.bin.damaged-", 0) == 0)
                fs::remove(entry.path());
        write_bytes(state(), k.bytes);
        std::vector<std::string> loaded;
        Calerts alerts;
        {
            auto e = start();
            loaded = hashes(*e);
            alerts = e->server->alerts();
        }
        EXPECT_EQ(loaded.size(), k.loaded);
        for (const std::string& h : loaded)
            EXPECT_TRUE(all.count(h));
        std::vector<std::string> aside;
        for (auto& entry : fs::directory_iterator(dir.path))
            if (entry.path().filename().string().rfind("state.bin.damaged-", 0) == 0)
                aside.push_back(entry.path());
        int loud = 0;
        for (const Calert& a : alerts)
            if (a.level() == 0 && a.message().find("damaged") != std::string::npos)
                loud++;
        if (k.damaged) {
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(file_bytes(aside[0]), k.bytes);
            EXPECT_EQ(loud, 1);
        } else {
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(loud, 0);
        }
        // What was loaded is what is saved now, whole.
        Cstate_content now = read_state(Cbuffer(std::string_view(file_bytes(state()))), nullptr);
        EXPECT_FALSE(now.damaged) << now.problem;
        EXPECT_EQ(now.torrents.size(), loaded.size());
        write_bytes(state(), whole);
    }
}

// A damaged record that still names its torrent is taken from the backup,
// the save before, where it checks.
TEST_F(SavedState, damaged_record_is_taken_from_the_backup) {
    save_torrents(3);
    start(); // the backup now holds the same three torrents
    std::string whole = file_bytes(state());
    auto records = read_state_file(Cbuffer(std::string_view(whole)), nullptr);
    const Ctorrent& first = *records.front();
    // The first byte of the first record's location: the record still reads,
    // with the same info hash, but no longer matches its checksum.
    size_t at = 8 + 4 + 4 + first.info.size() + 4;
    for (const std::string& url : first.trackers)
        at += 4 + url.size();
    ASSERT_EQ(whole.substr(at, first.location.size()), first.location);
    std::string damaged = whole;
    damaged[at] = 'X';
    write_bytes(state(), damaged);
    auto e = start();
    std::lock_guard<Cserver> g(*e->server);
    ASSERT_EQ(e->server->torrents().size(), 3u);
    for (const auto& t : e->server->torrents()) {
        if (t->info_hash == first.info_hash) {
            EXPECT_EQ(t->location, first.location);
        }
    }
    bool told = false;
    for (const Calert& a : e->server->alerts())
        told =
            told || (a.level() == 0 && a.message().find("3 of 3 torrents loaded (1 of them from " +
                                                        state() + ".bak)") != std::string::npos);
    EXPECT_TRUE(told);
}

// A damaged file with nothing that can be checked (cut short, no trailer
// left) gives way to the backup whole, when that is undamaged.
TEST_F(SavedState, file_that_cannot_be_checked_gives_way_to_the_backup) {
    save_torrents(3);
    start();
    std::string whole = file_bytes(state());
    for (const std::string& bytes : {whole.substr(0, whole.size() / 2), std::string("junk")}) {
        write_bytes(state(), bytes);
        std::vector<std::string> loaded;
        Calerts alerts;
        {
            auto e = start();
            loaded = hashes(*e);
            alerts = e->server->alerts();
        }
        EXPECT_EQ(loaded.size(), 3u);
        bool told = false;
        for (const Calert& a : alerts)
            told =
                told || (a.level() == 0 && a.message().find("3 of 3 torrents loaded, all from " +
                                                            state() + ".bak") != std::string::npos);
        EXPECT_TRUE(told);
    }
    // A damaged backup does not stand in.
    write_bytes(state(), "junk");
    write_bytes(state() + ".bak", whole.substr(0, whole.size() / 2));
    auto e = start();
    EXPECT_LT(hashes(*e).size(), 3u);
}

// Every save keeps the file it replaces as state.bin.bak.
TEST_F(SavedState, each_save_keeps_the_file_it_replaces_as_the_backup) {
    save_torrents(2);
    std::string first = file_bytes(state());
    {
        auto e = start();
        // The save at start replaced the file the last stop wrote.
        EXPECT_EQ(file_bytes(state() + ".bak"), first);
        std::string second = file_bytes(state());
        ASSERT_EQ(e->server->add_torrent(make_metainfo("t9").encode(), dir.path + "/data/t9"), 0);
        e->stop();
        EXPECT_EQ(file_bytes(state() + ".bak"), second);
    }
    EXPECT_EQ(read_state_file(Cbuffer(std::string_view(file_bytes(state()))), nullptr).size(), 3u);
}

} // namespace
