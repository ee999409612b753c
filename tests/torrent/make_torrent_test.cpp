// The torrent maker: file list rules, piece length, tiers, the metainfo it
// writes, refusals, and the torrents as libtorrent reads and checks them.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/bencode.h"
#include "foundation/buffer.h"
#include "foundation/merkle_tree.h"
#include "foundation/sha1.h"
#include "foundation/text.h"
#include "tests/needs_tool.h"
#include "torrent/make_torrent.h"
#include "torrent/torrent.h"

namespace {

// 64-bit, because products such as 100 * GiB do not fit in a 32-bit int.
constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
constexpr int64_t GiB = 1024 * MiB;

// Deterministic bytes that differ between files and positions.
std::string pattern(int64_t size, unsigned seed) {
    std::string s(size, '\0');
    // A linear congruential sequence on 32-bit unsigned values, where overflow simply wraps. The
    // odd multiplier gives each seed its own start. The state does not depend on the size, so a
    // shorter pattern is the beginning of a longer one with the same seed; the test of shrinking
    // files relies on that.
    uint32_t x = seed * 2654435761u + 12345;
    for (int64_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345;
        // The top byte is taken because the low bits of such a sequence repeat after a few steps,
        // the lowest one every second step.
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Returns void because the ASSERT macros need it. A failure in here ends this helper only, and the
// calling test goes on.
void write_bytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

std::string read_bytes(const std::string& path) {
    Cbuffer b;
    // An unreadable file gives the same empty string as an empty one, so a caller that has to tell
    // them apart must check for the file in another way.
    if (b.read_file(path) != 0)
        return {};
    return b.string();
}

Cbencode_value read_torrent(const std::string& path) {
    Cbencode_value v;
    // The bytes go to parse as they lie on disk, which for a Merkle torrent may be the gzip form.
    // The check is an EXPECT since a function that returns a value cannot use ASSERT.
    std::string bytes = read_bytes(path);
    EXPECT_EQ(v.parse(bytes), 0) << path;
    return v;
}

bool exists(const std::string& path) {
    struct stat st;
    // stat follows links, so a dangling symbolic link counts as missing.
    return stat(path.c_str(), &st) == 0;
}

// Lists every entry but the two dot entries, hidden names included, so that a leftover temporary
// file shows up in a comparison with the full list. A folder that cannot be opened gives an empty
// list.
std::vector<std::string> folder_names(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes the result comparable with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a shell command; its standard output and exit status.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // This return leaves status untouched, so callers start it at -1, a value that no exit status
    // has.
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // Reading to the end before pclose keeps the command from losing its output pipe while it
    // still writes.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose gives a wait status and not an exit code, so an exit with 2 has to be unpacked with
    // WEXITSTATUS. A shell ended by a signal is reported as -1.
    int rc = pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Gives each test a new folder under /tmp and removes it afterwards. Data, scripts and torrents
// all lie in it, so a listing of the folder shows whatever a run left behind.
class MakeTorrentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/make_torrent_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { run("rm -rf '" + dir_ + "'"); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The shell gets the path in single quotes, which keeps a name like "disc 1" one argument. The
    // name itself must therefore not contain a single quote.
    void mkdir_p(const std::string& name) { run("mkdir -p '" + path(name) + "'"); }
    // Writes `size` pattern bytes at `name` and returns them.
    std::string file(const std::string& name, int64_t size, unsigned seed = 1) {
        std::string bytes = pattern(size, seed);
        write_bytes(path(name), bytes);
        return bytes;
    }
    // Takes names relative to the test's folder. The output lies beside the data there, so a
    // torrent made of a subfolder does not meet its own output file.
    Cmake_torrent_options options_for(std::vector<std::string> paths) {
        Cmake_torrent_options o;
        for (const std::string& p : paths)
            o.paths.push_back(path(p));
        o.output = path("out.torrent");
        return o;
    }

    std::string dir_;
};

TEST(MakeTorrentRules, PieceLength) {
    // Pieces start at 256 KiB and double until at most 4096 are needed. 1 GiB is exactly 4096
    // pieces; 256 KiB more would make 4097, so the length goes to 512 KiB. 3 GiB would be 6144
    // pieces of 512 KiB and so gets 1 MiB. 100 GiB stays at the 16 MiB limit although that makes
    // 6400 pieces. Merkle torrents have 1 MiB whatever the total.
    struct {
        int64_t total;
        bool merkle;
        int64_t length;
    } cases[] = {
        {0, false, 256 * KiB},
        {100 * MiB, false, 256 * KiB},           // 400 full pieces
        {1 * GiB, false, 256 * KiB},             // exactly 4096 pieces
        {1 * GiB + 256 * KiB, false, 512 * KiB}, // 4097 would be too many
        {2 * GiB, false, 512 * KiB},
        {3 * GiB, false, 1 * MiB},
        {64 * GiB, false, 16 * MiB},
        {100 * GiB, false, 16 * MiB}, // never above what readers accept
        {1, true, 1 * MiB},
        {100 * GiB, true, 1 * MiB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_torrent_piece_length(c.total, c.merkle), c.length)
            << c.total << (c.merkle ? " merkle" : "");
}

TEST(MakeTorrentRules, TrackerTiers) {
    using v = std::vector<std::string>;
    EXPECT_EQ(split_tracker_tiers("u1\r\nu2 u3"), (v{"u1", "u2", "u3"}));
    EXPECT_EQ(split_tracker_tiers("u1\ru2\n\n  u3\r\n"), (v{"u1", "u2", "u3"}));
    EXPECT_EQ(split_tracker_tiers(""), v{});
    EXPECT_EQ(split_tracker_tiers(" \r\n "), v{});
    // A tab is no separator and stays within the URL; only spaces, carriage returns and line feeds
    // split, and runs of them leave no empty entries.
    EXPECT_EQ(split_tracker_tiers("http://t/a?x=1\tb"), v{"http://t/a?x=1\tb"});
}

TEST(MakeTorrentRules, BaseName) {
    EXPECT_EQ(path_base_name("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(path_base_name("c.txt"), "c.txt");
    EXPECT_EQ(path_base_name("/a/folder/"), "folder");
    // A trailing slash is normally dropped, but for the root that would leave an empty name.
    EXPECT_EQ(path_base_name("/"), "/");
}

TEST_F(MakeTorrentTest, SkipRulesAndFolderName) {
    mkdir_p("Album/sub");
    mkdir_p("Album/.git");
    file("Album/Thumbs.db", 5);
    file("Album/DESKTOP.INI", 5);
    file("Album/.hidden", 5);
    file("Album/a.txt", 5);
    file("Album/empty", 0);
    file("Album/.git/config", 5);
    file("Album/sub/b.txt", 7);
    file("Album/sub/thumbs.DB", 7);
    // Opening a named pipe for reading blocks while nobody writes to it, so the scan has to pass
    // over entries that are neither regular files nor folders.
    mkfifo(path("Album/pipe").c_str(), 0600);
    file("loose.txt", 3);
    file("desktop.ini", 3);

    std::vector<Cmake_torrent_entry> files;
    std::string name;
    std::vector<std::string> unreadable;
    // The files, the name and the unreadable list build up over the four calls. The folder names
    // the torrent, and the loose file after it does not change that. Skipped files go unreported,
    // even desktop.ini given by its own path; only the path that does not exist lands in
    // unreadable.
    add_torrent_path(path("Album"), files, name, &unreadable);
    add_torrent_path(path("desktop.ini"), files, name, &unreadable);
    add_torrent_path(path("loose.txt"), files, name, &unreadable);
    add_torrent_path(path("missing"), files, name, &unreadable);
    EXPECT_EQ(name, "Album");
    ASSERT_EQ(files.size(), 3u);
    // Of Album only a.txt and sub/b.txt remain. The others are hidden, empty, a pipe, or named
    // Thumbs.db or desktop.ini in some letter case. Files of a later call follow those of an
    // earlier one.
    EXPECT_EQ(files[0].path, path("Album/a.txt"));
    EXPECT_EQ(files[0].size, 5);
    EXPECT_EQ(files[1].path, path("Album/sub/b.txt"));
    EXPECT_EQ(files[2].path, path("loose.txt"));
    EXPECT_EQ(unreadable, std::vector<std::string>{path("missing")});

    // A name already set stays; the dot rule applies to folder entries only.
    std::string given = "Given";
    files.clear();
    add_torrent_path(path("Album/.hidden"), files, given);
    add_torrent_path(path("Album"), files, given);
    EXPECT_EQ(given, "Given");
    // One for .hidden, which was named directly, and two from Album, where the scan again leaves
    // .hidden out.
    EXPECT_EQ(files.size(), 3u);

    EXPECT_FALSE(make_torrent_list_ok(0));
    EXPECT_TRUE(make_torrent_list_ok(1));
    // 256 is the first count that a single byte cannot hold.
    EXPECT_TRUE(make_torrent_list_ok(256));
    EXPECT_TRUE(make_torrent_list_ok(100000));
}

TEST_F(MakeTorrentTest, FolderLinkLoopIsScannedOnce) {
    mkdir_p("loop/inner");
    file("loop/inner/x.bin", 10);
    // The target is relative to the link's own folder, so loop/inner/up leads back to loop. A scan
    // that followed it without remembering the folders it had visited would list x.bin again.
    ASSERT_EQ(symlink("..", path("loop/inner/up").c_str()), 0);
    std::vector<Cmake_torrent_entry> files;
    std::string name;
    add_torrent_path(path("loop"), files, name);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, path("loop/inner/x.bin"));
}

TEST_F(MakeTorrentTest, OneFileIsNamedAfterItself) {
    std::string data = file("x.bin", 1000);
    Cmake_torrent_options o = options_for({"x.bin"});
    // The name option must have no effect on a torrent of a single file; the checks below expect
    // x.bin.
    o.name = "Movie";
    Cmake_torrent_result r = make_torrent(o);
    ASSERT_TRUE(r.ok()) << r.message;
    Cbencode_value t = read_torrent(o.output);
    const Cbencode_value& info = t.find("info");
    EXPECT_EQ(info.find("name").string(), "x.bin");
    EXPECT_FALSE(info.has("files"));
    EXPECT_EQ(info.find("length").integer(), 1000);
    EXPECT_EQ(info.find("piece length").integer(), 256 * KiB);
    // 1000 bytes fit in one piece of 256 KiB, so pieces is a single SHA-1 of 20 bytes, taken over
    // the file without padding.
    EXPECT_EQ(info.find("pieces").string(), compute_sha1(data));
    EXPECT_FALSE(info.has("merkle hash"));
    // The announce key is there even when empty; no announce-list without trackers.
    EXPECT_TRUE(t.has("announce"));
    EXPECT_EQ(t.find("announce").string(), "");
    EXPECT_FALSE(t.has("announce-list"));
    // The info hash covers the encoded info dictionary alone. Parsing and encoding it again has to
    // give the bytes that were hashed, so a dictionary written with its keys out of order would
    // fail here.
    EXPECT_EQ(r.info_hash, compute_sha1(info.encode()));
    EXPECT_EQ(r.name, "x.bin");
    EXPECT_EQ(r.size, 1000);
    EXPECT_EQ(r.file_count, 1);
}

TEST_F(MakeTorrentTest, SeveralFilesShareTheirPieces) {
    mkdir_p("one");
    mkdir_p("two");
    std::string a = file("one/a", 10, 1);
    std::string b = file("two/b", 20, 2);
    Cmake_torrent_options o = options_for({"one/a", "two/b"});
    // The trailing spaces here and in the tracker must be gone from the finished torrent.
    o.name = "Pack  ";
    o.tracker = "http://t1/announce  ";
    o.trackers = "u1\r\nu2 u3";
    Cmake_torrent_result r = make_torrent(o);
    ASSERT_TRUE(r.ok()) << r.message;
    Cbencode_value t = read_torrent(o.output);
    const Cbencode_value& info = t.find("info");
    EXPECT_EQ(info.find("name").string(), "Pack");
    EXPECT_FALSE(info.has("length"));
    // One piece of 30 bytes over both files.
    EXPECT_EQ(info.find("pieces").string(), compute_sha1(a + b));
    const auto& files = info.find("files").list();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].find("length").integer(), 10);
    ASSERT_EQ(files[0].find("path").list().size(), 1u);
    EXPECT_EQ(files[0].find("path").list()[0].string(), "a");
    EXPECT_EQ(files[1].find("path").list()[0].string(), "b");
    EXPECT_EQ(t.find("announce").string(), "http://t1/announce");
    const auto& tiers = t.find("announce-list").list();
    // Each URL in trackers becomes a tier of its own. The main tracker goes into announce and adds
    // no tier, hence three and not four.
    ASSERT_EQ(tiers.size(), 3u);
    const char* urls[] = {"u1", "u2", "u3"};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(tiers[i].list().size(), 1u);
        EXPECT_EQ(tiers[i].list()[0].string(), urls[i]);
    }
}

TEST_F(MakeTorrentTest, NameWithoutFolderComesFromTheOutput) {
    file("a", 3);
    file("b", 4);
    Cmake_torrent_options o = options_for({"a", "b"});
    o.output = path("My Files.torrent");
    Cmake_torrent_result r = make_torrent(o);
    ASSERT_TRUE(r.ok()) << r.message;
    // Two loose files bring no folder name along, so the base name of the output, without its
    // .torrent ending, is used.
    EXPECT_EQ(read_torrent(o.output).find("info").find("name").string(), "My Files");
}

// Pieces across file boundaries and across many read slabs, the same bytes
// whatever the number of hashing threads.
TEST_F(MakeTorrentTest, PiecesSpanFilesAndThreadsAgree) {
    mkdir_p("data");
    std::string all;
    // The odd sizes put file ends inside pieces. 5 MiB are 20 pieces of 256 KiB, so the next piece
    // holds the last 7 bytes of f0, the single byte of f1 and the first 262136 bytes of f2.
    int64_t sizes[] = {5 * MiB + 7, 1, 13 * MiB + 12345, 300000, 9 * MiB};
    for (int i = 0; i < 5; i++)
        all += file("data/f" + std::to_string(i), sizes[i], i + 10);
    std::string outputs[3];
    int threads[] = {1, 3, 8};
    for (int i = 0; i < 3; i++) {
        Cmake_torrent_options o = options_for({"data"});
        o.threads = threads[i];
        o.output = path("t" + std::to_string(i) + ".torrent");
        Cmake_torrent_result r = make_torrent(o);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.size, static_cast<int64_t>(all.size()));
        outputs[i] = read_bytes(o.output);
    }
    // Whole torrents are compared and not just their pieces, so nothing in them may depend on the
    // thread count or on the path of the output.
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);

    Cbencode_value t = read_torrent(path("t0.torrent"));
    int64_t length = t.find("info").find("piece length").integer();
    ASSERT_EQ(length, 256 * KiB);
    std::string expected;
    // substr stops at the end of the data, so the last piece is hashed at its true length:
    // 28623905 bytes make 109 full pieces and one of 50209 bytes.
    for (size_t at = 0; at < all.size(); at += length)
        expected += compute_sha1(std::string_view(all).substr(at, length));
    EXPECT_EQ(t.find("info").find("pieces").string(), expected);
    EXPECT_EQ(t.find("info").find("name").string(), "data");
}

TEST_F(MakeTorrentTest, ProgressAndCancel) {
    file("big", 40 * MiB + 5);
    Cmake_torrent_options o = options_for({"big"});
    std::vector<std::pair<int64_t, int64_t>> calls;
    Cmake_torrent_result r = make_torrent(o, [&](int64_t hashed, int64_t total) {
        calls.emplace_back(hashed, total);
        return true;
    });
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_GE(calls.size(), 2u);
    using t_call = std::pair<int64_t, int64_t>;
    // The first report comes before any byte is counted as hashed. The test of changing files uses
    // it as the moment between listing and reading, so it has to stay first.
    EXPECT_EQ(calls.front(), t_call(0, 40 * MiB + 5));
    EXPECT_EQ(calls.back(), t_call(40 * MiB + 5, 40 * MiB + 5));
    for (size_t i = 1; i < calls.size(); i++)
        EXPECT_GE(calls[i].first, calls[i - 1].first);

    // Cancelling at the first report and once data has been hashed: nothing
    // is written, no temporary file is left.
    ASSERT_EQ(unlink(o.output.c_str()), 0);
    for (bool early : {true, false}) {
        // With early set, the first report is refused at once. Otherwise the callback agrees while
        // hashed is 0 and refuses the first report that has data behind it, so the cancel comes in
        // the middle of the hashing.
        r = make_torrent(o, [&](int64_t hashed, int64_t) { return !early && hashed == 0; });
        EXPECT_EQ(r.status, make_torrent_status::cancelled);
        EXPECT_FALSE(exists(o.output));
        // Only the data file may remain; a temporary file beside the output would show here.
        EXPECT_EQ(folder_names(dir_), std::vector<std::string>{"big"});
    }
}

// Files change between the listing and the hashing (the first progress
// report comes in between): one that shrinks is recorded with the bytes read,
// one that grows with the bytes listed, one that vanishes is left out (or,
// when unreadable files are refused, refused with nothing written). Small
// files go through the one reader, files of several pieces (or Merkle units)
// each through the workers' own reads.
TEST_F(MakeTorrentTest, FilesThatShrinkGrowOrVanish) {
    // With scale 1 each file is smaller than a piece. With scale 300, b is listed at 1500000
    // bytes, between five and six pieces of 256 KiB, so it is split among the workers.
    struct {
        int64_t scale;
        bool merkle;
    } cases[] = {{1, false}, {300, false}, {1, true}, {300, true}};
    for (const auto& c : cases) {
        int64_t scale = c.scale;
        SCOPED_TRACE(testing::Message() << scale << (c.merkle ? " merkle" : ""));
        std::string d = "d" + std::to_string(scale) + (c.merkle ? "m" : "");
        mkdir_p(d);
        std::string a = file(d + "/a", 1000 * scale, 1);
        file(d + "/b", 5000 * scale, 2);
        file(d + "/c", 7000 * scale, 3);
        std::string e = file(d + "/e", 3000 * scale, 4);
        Cmake_torrent_options o = options_for({d});
        o.threads = 4;
        o.merkle = c.merkle;
        // The callback runs more than once, but the files may change only at its first call.
        bool changed = false;
        Cmake_torrent_result r = make_torrent(o, [&](int64_t hashed, int64_t total) {
            if (!changed) {
                // 1000 + 5000 + 7000 + 3000: the total comes from the sizes as listed, before the
                // changes below.
                EXPECT_EQ(total, 16000 * scale);
                changed = true;
                EXPECT_EQ(truncate(path(d + "/b").c_str(), 1234 * scale), 0);
                EXPECT_EQ(unlink(path(d + "/c").c_str()), 0);
                // truncate can also lengthen a file, filling it with zero bytes. Those lie beyond
                // the listed size and must not reach the torrent.
                EXPECT_EQ(truncate(path(d + "/e").c_str(), 9000 * scale), 0);
            }
            return true;
        });
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.left_out, std::vector<std::string>{path(d + "/c")});
        // 1000 of a, 1234 of b and 3000 of e, each times the scale; c adds nothing.
        EXPECT_EQ(r.size, 5234 * scale);
        Cbencode_value t = read_torrent(o.output);
        const auto& files = t.find("info").find("files").list();
        ASSERT_EQ(files.size(), 3u);
        // With c left out the later entries move up, so index 1 is b and index 2 is e.
        EXPECT_EQ(files[1].find("length").integer(), 1234 * scale);
        EXPECT_EQ(files[2].find("length").integer(), 3000 * scale);
        if (c.merkle) {
            // The first file's root as a torrent of it alone has it.
            Cmake_torrent_options alone = options_for({d + "/a"});
            alone.merkle = true;
            alone.threads = 1;
            alone.output = path("alone.torrent");
            ASSERT_TRUE(make_torrent(alone).ok());
            EXPECT_EQ(files[0].find("merkle hash").string(),
                      read_torrent(alone.output).find("info").find("merkle hash").string());
            // Removed so that the listing at the end of the test finds nothing but the data
            // folders.
            ASSERT_EQ(unlink(alone.output.c_str()), 0);
        }
        // b counts with the beginning of its pattern, and e as it was first written, without the
        // added zeros. The pieces run on across the place where c was: with scale 300 these are
        // 1570200 bytes, or six pieces.
        std::string all = a + pattern(5000 * scale, 2).substr(0, 1234 * scale) + e;
        int64_t length = t.find("info").find("piece length").integer();
        std::string expected;
        for (size_t at = 0; at < all.size(); at += length)
            expected += compute_sha1(std::string_view(all).substr(at, length));
        if (!c.merkle) {
            EXPECT_EQ(t.find("info").find("pieces").string(), expected);
        }

        ASSERT_EQ(unlink(o.output.c_str()), 0);
        // Puts back the file that the first run removed. b and e keep their changed sizes, which
        // is why the second callback does not check the total.
        file(d + "/c", 7000 * scale, 3);
        o.refuse_unreadable = true;
        changed = false;
        r = make_torrent(o, [&](int64_t, int64_t) {
            if (!changed) {
                changed = true;
                EXPECT_EQ(unlink(path(d + "/c").c_str()), 0);
            }
            return true;
        });
        // The file was still there when it was listed, so the refusal has to come from the reading
        // that follows, and still before an output exists.
        EXPECT_EQ(r.status, make_torrent_status::unreadable_file);
        EXPECT_NE(r.message.find(path(d + "/c")), std::string::npos) << r.message;
        EXPECT_FALSE(exists(o.output));
    }
    EXPECT_EQ(folder_names(dir_), (std::vector<std::string>{"d1", "d1m", "d300", "d300m"}));
}

TEST_F(MakeTorrentTest, Refusals) {
    mkdir_p("x");
    mkdir_p("y");
    file("x/same.txt", 4);
    file("y/Same.TXT", 5);
    file("x/other", 5);
    file("empty", 0);

    // The torrent keeps base names only, so x/same.txt and y/Same.TXT would meet in one folder,
    // and names that differ just in letter case count as equal. Both full paths have to be in the
    // message, since the base names alone do not tell which files collide.
    Cmake_torrent_result r = make_torrent(options_for({"x", "y"}));
    EXPECT_EQ(r.status, make_torrent_status::duplicate_names);
    EXPECT_NE(r.message.find(path("x/same.txt")), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(path("y/Same.TXT")), std::string::npos) << r.message;
    EXPECT_FALSE(exists(path("out.torrent")));

    r = make_torrent(options_for({"empty"}));
    // An empty file is dropped from the list, which leaves no files. Paths that were given but
    // could not be read have a status of their own, nothing_readable, checked below.
    EXPECT_EQ(r.status, make_torrent_status::no_files);

    // Paths that cannot be read are left out, or refused when asked.
    ASSERT_EQ(symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
    r = make_torrent(options_for({"dangling", "missing"}));
    EXPECT_EQ(r.status, make_torrent_status::nothing_readable);
    EXPECT_EQ(r.left_out.size(), 2u);
    EXPECT_FALSE(exists(path("out.torrent")));
    r = make_torrent(options_for({"x/other", "missing"}));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.left_out, std::vector<std::string>{path("missing")});
    EXPECT_EQ(r.file_count, 1);
    // Removed so that the later checks for an absent output are not met by this one.
    ASSERT_EQ(unlink(path("out.torrent").c_str()), 0);
    Cmake_torrent_options strict = options_for({"x/other", "missing"});
    strict.refuse_unreadable = true;
    r = make_torrent(strict);
    EXPECT_EQ(r.status, make_torrent_status::unreadable_file);
    EXPECT_NE(r.message.find(path("missing")), std::string::npos) << r.message;

    // Output in a folder that does not exist, or onto a folder.
    Cmake_torrent_options o = options_for({"x/other"});
    o.output = path("no/such/folder/out.torrent");
    r = make_torrent(o);
    EXPECT_EQ(r.status, make_torrent_status::output_not_writable);
    o.output = path("x");
    r = make_torrent(o);
    EXPECT_EQ(r.status, make_torrent_status::output_not_writable);
    // x was itself the output path just now. It must hold the same two files as before, without a
    // temporary file among them.
    EXPECT_EQ(folder_names(path("x")), (std::vector<std::string>{"other", "same.txt"}));
    // An output that is one of the torrent's own files (a torrent made again
    // into the folder it is made of) would replace data the torrent holds.
    std::string other = read_bytes(path("x/other"));
    o.output = path("x/other");
    r = make_torrent(o);
    EXPECT_EQ(r.status, make_torrent_status::output_not_writable);
    // A refusal that came only after the output had been put in place would be too late, because
    // the data would already be replaced.
    EXPECT_EQ(read_bytes(path("x/other")), other);
    o = options_for({"x"});
    o.output = path("x/same.txt");
    r = make_torrent(o);
    EXPECT_EQ(r.status, make_torrent_status::output_not_writable);
    EXPECT_NE(r.message.find(path("x/same.txt")), std::string::npos) << r.message;
    EXPECT_EQ(folder_names(path("x")), (std::vector<std::string>{"other", "same.txt"}));
    o = options_for({"x/other"});

    // Names that readers refuse: a colon or backslash in a file of several,
    // a slash in the torrent's name. One file may be named anything.
    mkdir_p("odd");
    file("odd/a:b", 3);
    file("odd/c\\d", 3);
    r = make_torrent(options_for({"odd/a:b", "x/other"}));
    EXPECT_EQ(r.status, make_torrent_status::bad_name);
    EXPECT_NE(r.message.find("a:b"), std::string::npos) << r.message;
    r = make_torrent(options_for({"odd/c\\d", "x/other"}));
    EXPECT_EQ(r.status, make_torrent_status::bad_name);
    o = options_for({"x/other", "y"});
    o.name = "a/b";
    r = make_torrent(o);
    EXPECT_EQ(r.status, make_torrent_status::bad_name);
    // Covers the refusals since the last unlink together, as a torrent written by one of them
    // would still be lying there.
    EXPECT_FALSE(exists(path("out.torrent")));
    r = make_torrent(options_for({"odd/a:b"}));
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(unlink(path("out.torrent").c_str()), 0);

    // More files than a byte counts are fine, in name order.
    mkdir_p("many");
    // Names of four digits sort the same by bytes as by number, so the last of the 300 is 1299.
    for (int i = 0; i < 300; i++)
        file("many/" + std::to_string(1000 + i), 1, i);
    r = make_torrent(options_for({"many"}));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.file_count, 300);
    Cbencode_value many = read_torrent(path("out.torrent"));
    const auto& listed = many.find("info").find("files").list();
    ASSERT_EQ(listed.size(), 300u);
    EXPECT_EQ(listed[299].find("path").list()[0].string(), "1299");
}

// The Merkle root of a file as a downloader builds it: leaves are the block
// hashes of its 32 KiB blocks, set one by one into its tree.
std::string tree_root(const std::string& data) {
    Cmerkle_tree tree;
    // The tree gets its size from the byte count before the first leaf is set. 70000 bytes, for
    // example, are three blocks, two of 32768 bytes and one of 4464, and the short one is hashed
    // at its true length.
    tree.resize(Cmerkle_tree::leaf_count_of(data.size()));
    for (size_t at = 0, leaf = 0; at < data.size(); at += merkle_block_size, leaf++) {
        const char* p = data.data() + at;
        tree.set_leaf(static_cast<int>(leaf),
                      block_hash(p, data.data() + std::min(data.size(), at + merkle_block_size)));
    }
    return tree.root();
}

// The same root folded over the whole file's 1 KiB segments with a binary
// counter, as the hash of one block is, but without the 32 KiB limit.
std::string segment_fold_root(const std::string& data) {
    // Finished subtrees that wait for a right-hand partner, keyed by height, with at most one for
    // each height. They match the set bits of the segment count: after 40 segments there is one of
    // height 5, for 32 segments, and one of height 3, for 8.
    std::map<int, std::string> pending;
    for (size_t at = 0; at < data.size(); at += merkle_segment_size) {
        Csha1 h;
        // A leaf hash covers one zero byte and then the segment. The length is passed explicitly
        // because a string ends at its first zero byte and would add nothing.
        h.write("\0", 1);
        h.write(data.data() + at, std::min<size_t>(merkle_segment_size, data.size() - at));
        std::string hash = h.digest();
        int height = 0;
        // Works like the carry in binary addition. The fourth segment finds the third waiting at
        // height 0, joins it, finds the pair of the first two at height 1, joins that as well, and
        // ends up at height 2. The waiting subtree holds earlier data, so it is the left argument.
        for (auto it = pending.find(height); it != pending.end(); it = pending.find(++height)) {
            hash = internal_hash(it->second, hash);
            pending.erase(it);
        }
        pending[height] = hash;
    }
    // Joins what is left, from the lowest height up. The lowest subtree holds the last data and so
    // goes on the right. The result is stored under 0, below every height that remains, so that
    // the next round again takes it as the right-hand side.
    while (pending.size() > 1) {
        std::string right = pending.begin()->second;
        pending.erase(pending.begin());
        std::string left = pending.begin()->second;
        pending.erase(pending.begin());
        pending[0] = internal_hash(left, right);
    }
    // Empty data hashes no segment and gives an empty string instead of a hash.
    return pending.empty() ? std::string() : pending.begin()->second;
}

TEST_F(MakeTorrentTest, MerkleHashIsTheTreeRoot) {
    // The sizes sit on and around the block edges: one byte, exactly one block, a block and one
    // byte, two blocks with a short second one, and files longer than a 1 MiB piece.
    for (int64_t size :
         {int64_t(1), int64_t(32768), int64_t(32769), int64_t(40000), 3 * MiB + 12345, 9 * MiB}) {
        SCOPED_TRACE(size);
        std::string data = file("m.bin", size, static_cast<unsigned>(size));
        Cmake_torrent_options o = options_for({"m.bin"});
        o.merkle = true;
        Cmake_torrent_result r = make_torrent(o);
        ASSERT_TRUE(r.ok()) << r.message;
        Cbencode_value t = read_torrent(o.output);
        const Cbencode_value& info = t.find("info");
        EXPECT_EQ(info.find("piece length").integer(), 1 * MiB);
        EXPECT_FALSE(info.has("pieces"));
        EXPECT_EQ(info.find("length").integer(), size);
        // The maker has to agree with two constructions. The second does not use block_hash, so a
        // mistake inside that function cannot hide by being on both sides of the comparison.
        EXPECT_EQ(info.find("merkle hash").string(), tree_root(data));
        EXPECT_EQ(info.find("merkle hash").string(), segment_fold_root(data));
        EXPECT_EQ(r.info_hash, compute_sha1(info.encode()));
        // This file has just two blocks, of 32768 and 7232 bytes, so its root can be written out
        // as a single join.
        if (size == 40000) {
            const char* p = data.data();
            EXPECT_EQ(info.find("merkle hash").string(),
                      internal_hash(block_hash(p, p + 32768), block_hash(p + 32768, p + 40000)));
        }
        // The gzip form is kept exactly when it is the shorter one.
        std::string bytes = read_bytes(o.output);
        EXPECT_EQ(r.gzipped, bytes.size() > 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b');
        // Encoding the parsed value gives the plain form, whose size the file on disk is measured
        // against. At equal size the plain form has to stay.
        EXPECT_EQ(r.gzipped, bytes.size() < t.encode().size());
    }
}

TEST_F(MakeTorrentTest, MerkleFilesEachHaveTheirRoot) {
    mkdir_p("m");
    // 70000 bytes are three blocks and 2 MiB + 1 are 65, so the two trees differ in shape. Each
    // file starts a tree of its own, unlike ordinary pieces, which run on from one file into the
    // next.
    std::string a = file("m/a", 70000, 1);
    std::string b = file("m/b", 2 * MiB + 1, 2);
    Cmake_torrent_options o = options_for({"m"});
    o.merkle = true;
    o.threads = 4;
    Cmake_torrent_result r = make_torrent(o);
    ASSERT_TRUE(r.ok()) << r.message;
    Cbencode_value t = read_torrent(o.output);
    const Cbencode_value& info = t.find("info");
    EXPECT_FALSE(info.has("pieces"));
    const auto& files = info.find("files").list();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].find("merkle hash").string(), tree_root(a));
    EXPECT_EQ(files[1].find("merkle hash").string(), tree_root(b));
}

// The engine's own reader takes every kind of torrent the maker writes,
// including the gzip form, with the same info hash.
TEST_F(MakeTorrentTest, EngineReadsWhatItMakes) {
    mkdir_p("d");
    file("d/a", 3 * MiB + 1, 1);
    file("d/b", 1, 2);
    file("d/c", 70000, 3);
    // The cases cross two choices, several files or one and pieces or Merkle hashes, since each
    // combination gives the info dictionary other keys.
    struct {
        std::string path;
        bool merkle;
        int files;
    } cases[] = {{"d", false, 3}, {"d", true, 3}, {"d/a", false, 1}, {"d/c", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.merkle ? " merkle" : ""));
        Cmake_torrent_options o = options_for({c.path});
        o.merkle = c.merkle;
        o.tracker = "http://127.0.0.1:1/announce";
        Cmake_torrent_result r = make_torrent(o);
        ASSERT_TRUE(r.ok()) << r.message;
        Cbuffer bytes;
        ASSERT_EQ(bytes.read_file(o.output), 0);
        Ctorrent t;
        ASSERT_EQ(t.parse_metainfo(bytes), metainfo_error::none);
        EXPECT_EQ(t.info_hash, r.info_hash);
        EXPECT_EQ(t.merkle, c.merkle);
        EXPECT_EQ(t.size, r.size);
        EXPECT_EQ(static_cast<int>(t.files.size()), c.files);
        // No tier list was given, so the reader has to take this tracker from the announce key
        // alone.
        EXPECT_EQ(t.trackers, std::vector<std::string>{"http://127.0.0.1:1/announce"});
    }
}

// libtorrent reads the torrent with the same info hash and, pointed at the
// data, finds every piece complete. Prints "<hash> <seeding> <progress>".
const char check_script[] = R"(
import sys, time
import libtorrent as lt
ti = lt.torrent_info(sys.argv[1])
s = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False,
                'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
                'alert_mask': 0})
h = s.add_torrent({'ti': ti, 'save_path': sys.argv[2]})
S = lt.torrent_status
deadline = time.time() + 120
st = h.status()
while time.time() < deadline:
    st = h.status()
    if st.state in (S.seeding, S.finished, S.downloading):
        break
    time.sleep(0.05)
print(ti.info_hash(), int(st.is_seeding), st.progress)
)";

// Adds a check by a second, separate reader, run through /usr/bin/python3 with its libtorrent
// module. Tests expect the line "<hash> 1 1.0", meaning seeding and complete; a wrong piece hash
// or a path that does not fit the data would lower the progress.
class MakeTorrentInterop : public MakeTorrentTest {
protected:
    // libtorrent's view of `torrent` with its data under `save_path`.
    std::string libtorrent_check(const std::string& torrent, const std::string& save_path) {
        write_bytes(path("check.py"), check_script);
        int status = -1;
        // Standard error is merged in, so a Python traceback lands in out and from there in the
        // failure message.
        std::string out = run("/usr/bin/python3 '" + path("check.py") + "' '" + torrent + "' '" +
                                  save_path + "' 2>&1",
                              &status);
        EXPECT_EQ(status, 0) << out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
};

TEST_F(MakeTorrentInterop, SeveralFilesAndOneFile) {
    mkdir_p("save/pack");
    file("save/pack/a", 300000, 1);
    file("save/pack/b", 1, 2);
    file("save/pack/c", 700001, 3);
    Cmake_torrent_options o = options_for({"save/pack/a", "save/pack/b", "save/pack/c"});
    // libtorrent looks for the files under the save path and the torrent's name, so the name has
    // to be that of the folder, pack. A torrent of one file has no such folder, and its save path
    // further down is save/pack itself.
    o.name = "pack";
    o.trackers = "http://127.0.0.1:1/announce";
    Cmake_torrent_result r = make_torrent(o);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(libtorrent_check(o.output, path("save")), hex_encode(r.info_hash) + " 1 1.0");

    Cmake_torrent_options one = options_for({"save/pack/c"});
    one.output = path("one.torrent");
    r = make_torrent(one);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(libtorrent_check(one.output, path("save/pack")), hex_encode(r.info_hash) + " 1 1.0");
}

TEST_F(MakeTorrentInterop, FolderWithSubfolders) {
    mkdir_p("src/Album/disc 1");
    mkdir_p("src/Album/disc 2");
    file("src/Album/cover.jpg", 123457, 1);
    file("src/Album/disc 1/01.flac", 3 * MiB + 3, 2);
    file("src/Album/disc 2/02.flac", 2 * MiB - 1, 3);
    file("src/Album/Thumbs.db", 10, 4);
    Cmake_torrent_options o = options_for({"src/Album"});
    Cmake_torrent_result r = make_torrent(o);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.file_count, 3);
    // Every file of the torrent lies directly under its folder.
    mkdir_p("flat/Album");
    // The torrent keeps base names only, so disc 1/01.flac is looked for as Album/01.flac. Hard
    // links give the same data that flat layout without copying it; both paths lie in the test's
    // folder, as links cannot cross file systems.
    for (const char* f : {"cover.jpg", "disc 1/01.flac", "disc 2/02.flac"})
        ASSERT_EQ(link(path(std::string("src/Album/") + f).c_str(),
                       path("flat/Album/" + path_base_name(f)).c_str()),
                  0);
    EXPECT_EQ(libtorrent_check(o.output, path("flat")), hex_encode(r.info_hash) + " 1 1.0");
}

// A folder of 20 000 files: `zev make` and mktorrent give the same info
// dictionary for the same piece length, and libtorrent reads it with that
// info hash and finds the data complete. The folder is flat and holds no
// hidden, empty or skipped files, where both list the same files in the same
// order: mktorrent sorts the paths byte by byte (as strcmp) and keeps
// subfolders, the file list rules sort each folder's names byte by byte and
// keep base names only. Mixed letter case shows that neither folds it.
TEST_F(MakeTorrentInterop, ManyFilesMatchMktorrent) {
    std::string zev = std::string(HARVANE_BINARY_DIR) + "/tools/zev";
    SKIP_WITHOUT_TOOL(access(zev.c_str(), X_OK) == 0, "no " << zev);
    // command -v prints where the tool is, or nothing when it is absent.
    SKIP_WITHOUT_TOOL(!run("command -v mktorrent").empty(), "mktorrent is not installed");
    constexpr int count = 20000;
    const char* prefixes[] = {"IMG_", "img_", "Scan "};
    mkdir_p("save/Photos");
    for (int i = 0; i < count; i++) {
        char name[32];
        // Leading zeros make byte order follow i within each prefix, so the expected first and
        // last names can be told in advance.
        std::snprintf(name, sizeof name, "%s%05d.jpg", prefixes[i % 3], i);
        // The sizes run from 1 to 3000 and never reach 0, as an empty file would be skipped by the
        // maker and the two lists would differ.
        file(std::string("save/Photos/") + name, 1 + (i * 7919) % 3000, i);
    }
    int status = -1;
    std::string out = run("'" + zev + "' make --tracker http://127.0.0.1:1/announce -o '" +
                              path("zev.torrent") + "' '" + path("save/Photos") + "' 2>&1",
                          &status);
    ASSERT_EQ(status, 0) << out;
    // The command prints 40 hexadecimal digits and a newline. A warning would make the output
    // longer, since standard error is merged into it.
    ASSERT_EQ(out.size(), 41u) << out;
    // The -l option takes an exponent: 2 to the power 18 is 262144, the piece length the maker
    // picks by itself for this total.
    out = run("mktorrent -l 18 -a http://127.0.0.1:1/announce -o '" + path("mk.torrent") + "' '" +
                  path("save/Photos") + "' 2>&1",
              &status);
    ASSERT_EQ(status, 0) << out;

    Cbencode_value made = read_torrent(path("zev.torrent"));
    EXPECT_EQ(made.find("info").find("piece length").integer(), 262144);
    const auto& listed = made.find("info").find("files").list();
    ASSERT_EQ(listed.size(), size_t(count));
    EXPECT_EQ(listed.front().find("path").list()[0].string(), "IMG_00000.jpg");
    EXPECT_EQ(listed.back().find("path").list()[0].string(), "img_19999.jpg");
    // Only the info dictionaries are compared. Keys outside them may differ between the two
    // programs without changing the info hash.
    EXPECT_EQ(made.find("info").encode().string(),
              read_torrent(path("mk.torrent")).find("info").encode().string());
    std::string hash = hex_encode(compute_sha1(made.find("info").encode()));
    EXPECT_EQ(libtorrent_check(path("mk.torrent"), path("save")), hash + " 1 1.0");
    EXPECT_EQ(libtorrent_check(path("zev.torrent"), path("save")), hash + " 1 1.0");
}

// `zev make` writes the torrent that libtorrent reads, prints its info hash,
// and fails clearly.
TEST_F(MakeTorrentInterop, ZevMakeCommand) {
    std::string zev = std::string(HARVANE_BINARY_DIR) + "/tools/zev";
    SKIP_WITHOUT_TOOL(access(zev.c_str(), X_OK) == 0, "no " << zev);
    mkdir_p("Folder/sub");
    file("Folder/a.bin", 1 * MiB + 17, 1);
    file("Folder/sub/b.bin", 99999, 2);
    int status = -1;
    std::string out =
        run("'" + zev + "' make --trackers 'http://127.0.0.1:1/a http://127.0.0.1:2/b' -o '" +
                path("f.torrent") + "' '" + path("Folder") + "' 2>&1",
            &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(out.size(), 41u) << out;
    mkdir_p("flat/Folder");
    ASSERT_EQ(link(path("Folder/a.bin").c_str(), path("flat/Folder/a.bin").c_str()), 0);
    ASSERT_EQ(link(path("Folder/sub/b.bin").c_str(), path("flat/Folder/b.bin").c_str()), 0);
    EXPECT_EQ(libtorrent_check(path("f.torrent"), path("flat")), out.substr(0, 40) + " 1 1.0");

    // The second case collides because flat, filled above, holds another a.bin. The third points
    // into a folder that does not exist, and the last gives no -o at all.
    struct {
        std::string args;
        std::string error;
    } failures[] = {
        {"-o '" + path("g.torrent") + "' '" + path("missing") + "'", "cannot read"},
        {"-o '" + path("g.torrent") + "' '" + path("Folder/a.bin") + "' '" + path("flat") + "'",
         "same name"},
        {"-o '" + path("none/g.torrent") + "' '" + path("Folder") + "'", "cannot write"},
        {"'" + path("Folder") + "'", "no output"},
    };
    for (const auto& f : failures) {
        out = run("'" + zev + "' make " + f.args + " 2>&1", &status);
        EXPECT_NE(status, 0) << f.args;
        EXPECT_NE(out.find(f.error), std::string::npos) << out;
        EXPECT_FALSE(exists(path("g.torrent")));
    }
}

// What libtorrent reads of the chosen fields, on one line:
// "<piece length> <pieces> <private> <comment>|<source>|<url seeds joined by ,>".
const char fields_script[] = R"(
import sys
import libtorrent as lt
ti = lt.torrent_info(sys.argv[1])
info = lt.bdecode(ti.info_section())
source = info.get(b'source', b'').decode()
seeds = ','.join(w['url'] for w in ti.web_seeds() if w['type'] == 0)
print(ti.piece_length(), ti.num_pieces(), int(ti.priv()), ti.comment() + '|' + source + '|' + seeds)
)";

// `zev make`'s chosen piece size, private flag, comment, source and web
// seeds, as libtorrent reads them; the data still checks complete. The source
// lies in the info dictionary, so it changes the info hash.
TEST_F(MakeTorrentInterop, ZevMakeChosenFields) {
    std::string zev = std::string(HARVANE_BINARY_DIR) + "/tools/zev";
    SKIP_WITHOUT_TOOL(access(zev.c_str(), X_OK) == 0, "no " << zev);
    mkdir_p("save/Set");
    file("save/Set/a.bin", 1 * MiB + 5, 1);
    file("save/Set/b.bin", 40000, 2);
    write_bytes(path("fields.py"), fields_script);
    // The folder holds 1048581 + 40000 = 1088581 bytes. That makes 67 pieces of 16384 bytes, one
    // piece of 4 MiB or 16 MiB, and five of the 262144 bytes that auto picks. Fields that were not
    // asked for come back as 0 or as nothing between the bars.
    struct {
        std::string args;
        std::string fields;
    } cases[] = {
        {"--piece-size 16K --private --comment 'made here' --source ONE --web-seed "
         "http://127.0.0.1:1/w/",
         "16384 67 1 made here|ONE|http://127.0.0.1:1/w/"},
        {"--piece-size 4MiB --source TWO --web-seed http://127.0.0.1:1/a/ --web-seed "
         "https://127.0.0.1:2/b/",
         "4194304 1 0 |TWO|http://127.0.0.1:1/a/,https://127.0.0.1:2/b/"},
        {"--piece-size 16777216", "16777216 1 0 ||"},
        {"--piece-size auto --private", "262144 5 1 ||"},
    };
    // One info hash for each case, in the order of cases; hashes[1] belongs to the one with source
    // TWO.
    std::vector<std::string> hashes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        int status = -1;
        std::string out = run("'" + zev + "' make " + c.args + " -o '" + path("f.torrent") + "' '" +
                                  path("save/Set") + "' 2>&1",
                              &status);
        ASSERT_EQ(status, 0) << out;
        ASSERT_EQ(out.size(), 41u) << out;
        std::string fields =
            run("/usr/bin/python3 '" + path("fields.py") + "' '" + path("f.torrent") + "' 2>&1");
        // The newline comes from Python's print, as this output does not pass through
        // libtorrent_check, which strips it.
        EXPECT_EQ(fields, c.fields + "\n");
        EXPECT_EQ(libtorrent_check(path("f.torrent"), path("save")), out.substr(0, 40) + " 1 1.0");
        hashes.push_back(out.substr(0, 40));
    }
    // f.torrent was overwritten by each case and now holds the last one, which sets neither
    // comment nor web seed. Unset options must leave their keys out instead of writing empty
    // values.
    Cbencode_value one = read_torrent(path("f.torrent"));
    EXPECT_FALSE(one.has("url-list"));
    EXPECT_FALSE(one.has("comment"));
    // Only the source tells the first two cases' info apart from the same
    // without it.
    int status = -1;
    // Repeats the second case without its source. One web seed is missing as well, but url-list
    // lies outside the info dictionary and cannot change the hash. The comparison relies on 4M and
    // 4MiB meaning the same size.
    std::string out =
        run("'" + zev + "' make --piece-size 4M --web-seed http://127.0.0.1:1/a/ -o '" +
                path("g.torrent") + "' '" + path("save/Set") + "'",
            &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(out.substr(0, 40), hashes[1]);
    // A single web seed is written as a plain string, not as a list of one.
    EXPECT_EQ(read_torrent(path("g.torrent")).find("url-list").string(), "http://127.0.0.1:1/a/");

    // The piece sizes fail for different reasons: below 16 KiB, above 16 MiB, not a power of two,
    // and not a number. The web seeds fail for a scheme other than http or https and for a missing
    // host.
    struct {
        std::string args;
        std::string error;
    } refused[] = {
        {"--piece-size 8K", "--piece-size wants"},
        {"--piece-size 32M", "--piece-size wants"},
        {"--piece-size 300000", "--piece-size wants"},
        {"--piece-size big", "--piece-size wants"},
        {"--web-seed ftp://127.0.0.1/x", "--web-seed wants"},
        {"--web-seed http://", "--web-seed wants"},
    };
    for (const auto& r : refused) {
        out = run("'" + zev + "' make " + r.args + " -o '" + path("h.torrent") + "' '" +
                      path("save/Set") + "' 2>&1",
                  &status);
        // Bad arguments have to end with exactly 2, while the failures in the test before this one
        // need only a status other than 0.
        EXPECT_EQ(status, 2) << r.args;
        EXPECT_NE(out.find(r.error), std::string::npos) << out;
        EXPECT_FALSE(exists(path("h.torrent")));
    }
}

// A folder of one file keeps its folder: the torrent is named after the
// folder and the file lies in it, as for a folder of several files.
TEST_F(MakeTorrentInterop, FolderOfOneFileKeepsItsFolder) {
    mkdir_p("save/Single");
    file("save/Single/only.bin", 300001, 1);
    Cmake_torrent_options o = options_for({"save/Single"});
    o.piece_length = 32 * KiB;
    Cmake_torrent_result r = make_torrent(o);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.name, "Single");
    EXPECT_EQ(r.piece_length, 32 * KiB);
    Cbencode_value t = read_torrent(o.output);
    const Cbencode_value& info = t.find("info");
    EXPECT_EQ(info.find("name").string(), "Single");
    // A files list with one entry, in place of a bare length, is what keeps the folder. libtorrent
    // then looks for save/Single/only.bin, and the save path below is save.
    ASSERT_EQ(info.find("files").list().size(), 1u);
    EXPECT_EQ(info.find("files").list()[0].find("path").list()[0].string(), "only.bin");
    EXPECT_EQ(libtorrent_check(o.output, path("save")), hex_encode(r.info_hash) + " 1 1.0");

    // The library refuses what the command line refuses.
    o.piece_length = 3 * KiB;
    // 3 KiB is not a power of two and is also below the 16 KiB that the command line takes as its
    // smallest size.
    EXPECT_EQ(make_torrent(o).status, make_torrent_status::bad_option);
    // Clears the bad length first, so that the next refusal is down to the web seed, whose scheme
    // is neither http nor https.
    o.piece_length = 0;
    o.web_seeds = {"file:///tmp"};
    EXPECT_EQ(make_torrent(o).status, make_torrent_status::bad_option);
}

} // namespace
