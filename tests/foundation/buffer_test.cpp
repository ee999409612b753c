/*
 * Exercises Cbuffer as a shared block of bytes: copies point at the same storage until one holder
 * asks to write. The in-memory tests follow sharing, detaching, shrinking and copying out, while
 * the file tests run in a temporary folder made before the test and removed after it. put and get
 * go through plain streams, so what read_file and write_file do is compared with a path that does
 * not involve Cbuffer. Counting the folder's entries afterwards is how a leftover temporary from
 * write_file_atomic would show.
 */
#include "foundation/buffer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

class Cbuffer_file_test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "harvane_buffer_XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and
        // dir_ can be taken from that string only after the call.
        ASSERT_TRUE(mkdtemp(templ.data()));
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void put(const std::string& name, const std::string& content) const {
        // The unnamed stream closes at the end of the statement, so the content is on file before
        // the test goes on to read it.
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        // A file that cannot be opened also reads as an empty string, so get alone does not tell a
        // missing file from an empty one.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Counts direct children: a folder is one entry, whatever it holds.
    size_t entries() const {
        return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    }

    fs::path dir_;
};

} // namespace

TEST(Cbuffer, construction) {
    Cbuffer empty;
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.empty());

    // The explicit length keeps the zero byte in the middle; without it the literal would end
    // after "a".
    Cbuffer bytes(std::string_view("a\0b", 3));
    EXPECT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes.view(), std::string_view("a\0b", 3));

    EXPECT_EQ(Cbuffer(size_t(5)).size(), 5u);
    EXPECT_TRUE(Cbuffer(size_t(0)).empty());
    EXPECT_TRUE(Cbuffer("x", 0).empty());
}

TEST(Cbuffer, copies_share_and_last_holder_frees) {
    Cbuffer a(std::string_view("hello"));
    Cbuffer b = a;
    EXPECT_TRUE(a.shares_with(b));
    EXPECT_EQ(a.data(), b.data());
    {
        Cbuffer c;
        c = b;
        EXPECT_TRUE(c.shares_with(a));
    }
    const Cbuffer& same = a;
    a = same; // self assignment changes nothing
    EXPECT_EQ(a.string(), "hello");
    // Clearing lets go of this holder's share without touching the bytes, so b still reads them.
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.string(), "hello");

    Cbuffer moved = std::move(b);
    EXPECT_EQ(moved.string(), "hello");
    // A moved-from Cbuffer must be empty, which is a promise of this class and not of the
    // language.
    EXPECT_TRUE(b.empty());
}

// Holders on other threads (a worker's block, a snapshot handed to the
// interface) copy and drop the same record at the same time: the count must
// end where it began, so the last holder frees it and no one frees it early.
TEST(Cbuffer, copies_on_two_threads_keep_the_count) {
    Cbuffer shared(std::string_view("shared bytes"));
    const unsigned char* bytes = shared.data();
    // Both threads wait here until the other has arrived, so one loop does not finish before the
    // other begins.
    std::latch start(2);
    auto churn = [&] {
        start.arrive_and_wait();
        // A pass takes two more holds, one by copy construction and one by assignment, and drops
        // both at the closing brace: the net change is zero.
        for (int i = 0; i < 200000; i++) {
            Cbuffer copy = shared;
            Cbuffer other;
            other = copy;
        }
    };
    std::thread a(churn);
    std::thread b(churn);
    // Both joins must come before the final check, since a copy still held by a running thread
    // would make write_start move shared to new bytes.
    a.join();
    b.join();
    // Sole holder again: writing keeps the same bytes instead of copying them.
    EXPECT_EQ(shared.write_start(shared.size()), bytes);
    EXPECT_EQ(shared.string(), "shared bytes");
}

TEST(Cbuffer, write_start_same_size_on_shared_buffer_copies_first) {
    Cbuffer a(std::string_view("abcd"));
    Cbuffer b = a;
    unsigned char* w = b.write_start(4);
    EXPECT_FALSE(a.shares_with(b));
    EXPECT_EQ(b.string(), "abcd"); // content kept
    w[0] = 'X';
    EXPECT_EQ(b.string(), "Xbcd");
    EXPECT_EQ(a.string(), "abcd"); // the other holder sees the old bytes
}

TEST(Cbuffer, write_start_private_or_resized) {
    Cbuffer a(std::string_view("abcd"));
    const unsigned char* before = a.data();
    EXPECT_EQ(a.write_start(4), before); // private and same size: same bytes
    EXPECT_EQ(a.string(), "abcd");

    Cbuffer shared = a;
    // Nothing is claimed about the bytes of a after a resize, just its size and that the other
    // holder keeps its four bytes.
    a.write_start(10);
    EXPECT_EQ(a.size(), 10u);
    EXPECT_EQ(shared.string(), "abcd");

    // Size zero still has to give a non-null pointer, unlike data() of a default-made buffer.
    EXPECT_NE(a.write_start(0), nullptr);
    EXPECT_TRUE(a.empty());

    Cbuffer fresh;
    fresh.write_start(3)[2] = 'z';
    EXPECT_EQ(fresh.size(), 3u);
    EXPECT_EQ(fresh.data()[2], 'z');
}

TEST(Cbuffer, shrink_keeps_other_holders_whole) {
    Cbuffer a(std::string_view("abcdef"));
    Cbuffer b = a;
    b.shrink(2);
    EXPECT_EQ(b.string(), "ab");
    EXPECT_EQ(a.string(), "abcdef");
    a.shrink(3);
    EXPECT_EQ(a.string(), "abc");
    a.shrink(10); // never grows
    EXPECT_EQ(a.string(), "abc");
    a.shrink(0);
    EXPECT_TRUE(a.empty());
}

TEST(Cbuffer, copy_out) {
    Cbuffer a(std::string_view("xyz"));
    // Exactly three chars, with no room for a terminator: copy_out writes the bytes alone and
    // returns their number.
    char out[3];
    EXPECT_EQ(a.copy_out(out), 3u);
    EXPECT_EQ(std::string(out, 3), "xyz");
    EXPECT_EQ(Cbuffer().copy_out(out), 0u);
}

TEST_F(Cbuffer_file_test, read_file_cases) {
    put("empty", "");
    put("data", std::string("a\0b\xff", 4));
    fs::create_directory(dir_ / "folder");

    // A failed open leaves the earlier content alone, while success replaces it, even with
    // nothing. The second "data" row starts with four bytes, the size of the file, so reading over
    // a block of equal size is covered too. The "folder" row starts empty and so does not tell
    // whether a failed read keeps content.
    struct Ccase {
        const char* name;
        int result;
        const char* before; // content of the buffer before the call
        std::string after;
    } cases[] = {
        {"missing", 1, "", ""},
        {"missing", 1, "kept", "kept"}, // cannot open: buffer as it was
        {"empty", 0, "old", ""},
        {"data", 0, "", std::string("a\0b\xff", 4)},
        {"data", 0, "abcd", std::string("a\0b\xff", 4)},
        {"folder", 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " over \"" + c.before + "\"");
        Cbuffer b{std::string_view(c.before)};
        EXPECT_EQ(b.read_file(path(c.name)), c.result);
        EXPECT_EQ(b.string(), c.after);
    }
}

TEST_F(Cbuffer_file_test, read_file_does_not_disturb_sharers) {
    put("data", "new");
    Cbuffer a(std::string_view("old"));
    Cbuffer b = a;
    EXPECT_EQ(b.read_file(path("data")), 0);
    EXPECT_EQ(b.string(), "new");
    EXPECT_EQ(a.string(), "old");
}

TEST_F(Cbuffer_file_test, write_file_cases) {
    EXPECT_EQ(Cbuffer().write_file(path("empty")), 0);
    EXPECT_TRUE(fs::exists(path("empty")));
    EXPECT_EQ(fs::file_size(path("empty")), 0u);

    // The old file is the longer one, so a write that did not truncate would leave its tail after
    // "new".
    put("old", "a much longer old content");
    EXPECT_EQ(Cbuffer(std::string_view("new")).write_file(path("old")), 0);
    EXPECT_EQ(get("old"), "new");

    EXPECT_EQ(Cbuffer(std::string_view("x")).write_file(path("no/such/folder")), 1);

    // Steps of 7 modulo 256 pass through all 256 byte values before repeating (i = 37 gives 259,
    // stored as 3), so zeros, newlines and high bytes all make the trip.
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>(i * 7);
    EXPECT_EQ(Cbuffer(std::string_view(bytes)).write_file(path("big")), 0);
    Cbuffer back;
    EXPECT_EQ(back.read_file(path("big")), 0);
    EXPECT_EQ(back.string(), bytes);
}

TEST_F(Cbuffer_file_test, write_file_atomic_replaces_whole_file) {
    EXPECT_EQ(Cbuffer(std::string_view("first")).write_file_atomic(path("state.bin")), 0);
    EXPECT_EQ(get("state.bin"), "first");

    // 0600 is narrower than what a new file gets under the usual umask, so a replacement that did
    // not carry the mode over would show.
    chmod(path("state.bin").c_str(), 0600);
    EXPECT_EQ(Cbuffer(std::string_view("second!")).write_file_atomic(path("state.bin")), 0);
    EXPECT_EQ(get("state.bin"), "second!");
    struct stat status;
    ASSERT_EQ(stat(path("state.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u); // permissions of the replaced file kept

    EXPECT_EQ(Cbuffer().write_file_atomic(path("state.bin")), 0);
    EXPECT_EQ(get("state.bin"), "");
    EXPECT_EQ(entries(), 1u); // no temporary left behind
}

TEST_F(Cbuffer_file_test, write_file_atomic_failure_leaves_old_content) {
    // A folder in the way: the rename fails, the temporary goes away.
    fs::create_directory(dir_ / "target");
    // A folder with something in it cannot be replaced by renaming a file onto it, and the inner
    // file proves that it survived.
    put("target/inside", "keep");
    EXPECT_EQ(Cbuffer(std::string_view("x")).write_file_atomic(path("target")), 1);
    EXPECT_EQ(get("target/inside"), "keep");
    EXPECT_EQ(entries(), 1u);

    EXPECT_EQ(Cbuffer(std::string_view("x")).write_file_atomic(path("missing/file")), 1);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Cbuffer_file_test, write_file_atomic_relative_path) {
    fs::path old = fs::current_path();
    // The working directory belongs to the whole process and must be put back. The check in
    // between is an EXPECT, so a failure there does not skip the restore.
    fs::current_path(dir_);
    EXPECT_EQ(Cbuffer(std::string_view("rel")).write_file_atomic("relative"), 0);
    fs::current_path(old);
    EXPECT_EQ(get("relative"), "rel");
}
