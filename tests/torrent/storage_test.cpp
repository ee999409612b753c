#include "torrent_test_support.h"

using namespace torrent_test;

namespace {

constexpr int chunk = 32768;

// A torrent opened on an empty location, its (quick) pass ended.
struct Opened {
    Opened(const Temp_folder& tmp, const std::vector<File_spec>& files, int64_t piece_size,
           bool merkle = false) {
        EXPECT_EQ(t.parse_metainfo(make_metainfo("t", files, piece_size, merkle)),
                  metainfo_error::none);
        t.check_on_open = false;
        location = tmp / "t";
        t.open_storage(location);
        finish_check(t);
        for (const File_spec& f : files)
            all += f.data;
    }
    void write(int64_t offset, int size) { t.write_block(offset, all.data() + offset, size); }
    bool has_alert(const std::string& message) const {
        for (const Calert& a : t.alerts)
            if (a.message() == message)
                return true;
        return false;
    }

    Ctorrent t;
    std::string location;
    std::string all;
};

} // namespace

TEST(Storage, BlockSpanningTwoFilesCreatesBothAtFullSize) {
    Temp_folder tmp;
    // Piece 0 (65536 bytes) covers all of a.bin and the start of d/b.bin.
    Opened o(tmp, {{"a.bin", pattern(40000, 1)}, {"d/b.bin", pattern(90000, 2)}}, 65536);
    ASSERT_EQ(o.t.left, o.t.size);
    EXPECT_FALSE(exists(o.location + "/a.bin"));
    o.write(32768, chunk); // bytes 32768..65535: the end of a.bin and the start of b.bin
    EXPECT_EQ(file_size(o.location + "/a.bin"), 40000);
    EXPECT_EQ(file_size(o.location + "/d/b.bin"), 90000);
    EXPECT_EQ(read_all(o.location + "/a.bin").substr(32768), o.all.substr(32768, 40000 - 32768));
    EXPECT_EQ(read_all(o.location + "/d/b.bin").substr(0, 65536 - 40000),
              o.all.substr(40000, 65536 - 40000));
    EXPECT_FALSE(o.t.pieces[0].valid);
    EXPECT_EQ(o.t.pieces[0].chunks_left, 1);

    // The last chunk triggers one read-back check, which passes.
    o.write(0, chunk);
    EXPECT_TRUE(o.t.pieces[0].valid);
    EXPECT_TRUE(o.t.pieces[0].chunks.empty());
    EXPECT_EQ(o.t.left, o.t.size - 65536);
    EXPECT_EQ(o.t.files[0].left, 0);
    EXPECT_EQ(o.t.files[1].left, 90000 - (65536 - 40000));
    EXPECT_TRUE(o.t.files[0].read_only);
    EXPECT_TRUE(o.has_alert("Piece 0: valid"));

    std::string back(65536, '\0');
    EXPECT_EQ(o.t.read(0, back.data(), 65536), 0);
    EXPECT_EQ(back, o.all.substr(0, 65536));
    // Reads past the end fail.
    EXPECT_NE(o.t.read(o.t.size - 10, back.data(), 11), 0);
    EXPECT_EQ(o.t.read(o.t.size - 10, back.data(), 10), 0);
}

TEST(Storage, ChunkAccountingAndCompletion) {
    Temp_folder tmp;
    Opened o(tmp, {{"", pattern(3 * 65536 + 100, 3)}}, 65536);
    auto link = std::make_unique<Fake_link>(ipa("10.0.0.1"), port(1), 3);
    Fake_link* l = link.get();
    o.t.links.push_back(std::move(link));
    o.t.pieces[1].peers.insert(l);

    // A bad chunk: the piece is checked, found invalid and forgotten.
    std::string wrong(chunk, 'z');
    o.t.write_block(65536, wrong.data(), chunk);
    o.write(65536 + chunk, chunk);
    EXPECT_TRUE(o.has_alert("Piece 1: invalid"));
    EXPECT_FALSE(o.t.pieces[1].valid);
    EXPECT_TRUE(o.t.pieces[1].chunks.empty());
    EXPECT_EQ(o.t.pieces[1].chunks_left, 0);
    ASSERT_EQ(l->done_pieces.size(), 1u);
    EXPECT_EQ(l->done_pieces[0], &o.t.pieces[1]);
    EXPECT_TRUE(o.t.pieces[1].peers.empty());

    // Writing every chunk again leads to a new check, which passes.
    o.write(65536, chunk);
    EXPECT_FALSE(o.t.pieces[1].valid);
    o.write(65536 + chunk, chunk);
    EXPECT_TRUE(o.t.pieces[1].valid);
    EXPECT_EQ(l->valid_pieces, std::vector<int>{1});

    // A block for a valid piece is dropped with an alert.
    o.write(65536, chunk);
    EXPECT_TRUE(o.has_alert("Piece 1: already valid"));

    // A block inside a chunk is written but not counted; with no chunk table
    // the piece is checked at once and found invalid (its data is not whole).
    o.write(100, 1000);
    EXPECT_TRUE(o.t.pieces[0].chunks.empty());
    EXPECT_TRUE(o.has_alert("Piece 0: invalid"));
    // With a chunk table the misaligned block does not complete the piece.
    o.write(0, chunk);
    o.write(chunk + 100, chunk - 100);
    EXPECT_EQ(o.t.pieces[0].chunks_left, 1);
    EXPECT_FALSE(o.t.pieces[0].valid);

    // The short last piece: a chunk of 100 bytes.
    o.write(3 * 65536, 100);
    EXPECT_TRUE(o.t.pieces[3].valid);

    // Out of range and negative blocks change nothing.
    o.t.write_block(-1, o.all.data(), 10);
    o.t.write_block(o.t.size + 100000, o.all.data(), 10);
    // A block that runs past its piece is refused whole, so it cannot touch
    // the valid piece after it.
    std::string over(2 * chunk, 'q');
    o.t.write_block(0, over.data(), 2 * chunk + 1);
    std::string back(65536, '\0');
    ASSERT_EQ(o.t.read(65536, back.data(), 65536), 0);
    EXPECT_EQ(back, o.all.substr(65536, 65536));

    // Completing the rest: left reaches 0, the tracker hears of it.
    auto tracker = std::make_unique<Fake_tracker>();
    Fake_tracker* tr = tracker.get();
    o.t.tracker = std::move(tracker);
    o.write(0, chunk);
    o.write(chunk, chunk);
    o.write(2 * 65536, chunk);
    o.write(2 * 65536 + chunk, chunk);
    EXPECT_EQ(o.t.left, 0);
    EXPECT_EQ(tr->events, std::vector<int>{Ctracker_client_base::event_completed});
    EXPECT_TRUE(o.t.files[0].read_only);
    EXPECT_EQ(read_all(o.location), o.all);
}

// A block of 0 bytes at the end of a short last piece lies past its last
// chunk: it must not be counted as a chunk of the piece.
TEST(Storage, EmptyBlockAtTheEndOfAShortPieceIsNotAChunk) {
    Temp_folder tmp;
    // Piece 1 holds 65536 bytes of a 131072-byte piece length: two chunks.
    Opened o(tmp, {{"", pattern(131072 + 65536, 4)}}, 131072);
    o.write(131072, chunk);
    ASSERT_EQ(o.t.pieces[1].chunks_left, 1);
    o.t.write_block(131072 + 65536, o.all.data(), 0);
    EXPECT_EQ(o.t.pieces[1].chunks_left, 1);
    EXPECT_EQ(o.t.pieces[1].chunks.size(), 2u);
    EXPECT_FALSE(o.has_alert("Piece 1: invalid"));
    o.write(131072 + chunk, chunk);
    EXPECT_TRUE(o.t.pieces[1].valid);
}

TEST(Storage, WriteFailureStopsTheTorrent) {
    Temp_folder tmp;
    Opened o(tmp, {{"a", pattern(100, 1)}}, 16384);
    // The location is a regular file, so the folder cannot be made.
    write_all(o.location, "x");
    o.write(0, 100);
    EXPECT_FALSE(o.t.running);
    EXPECT_TRUE(o.has_alert("Piece 0: write failed"));
}

// A Merkle piece whose checked blocks did not reach the disk is not valid:
// the piece is read back and its blocks compared with the file's tree.
TEST(Storage, MerklePieceWhoseWriteFailedIsNotValid) {
    Temp_folder tmp;
    std::string data = pattern(40000, 7);
    Opened o(tmp, {{"a", data}}, 65536, true);
    ASSERT_EQ(o.t.files[0].merkle_tree.root(), o.t.files[0].merkle_hash);
    // A folder where the file should be: opening it for writing fails.
    ASSERT_EQ(::mkdir(o.location.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((o.location + "/a").c_str(), 0777), 0);
    Ctorrent source;
    ASSERT_EQ(source.parse_metainfo(make_metainfo("t", {{"a", data}}, 65536, true)),
              metainfo_error::none);
    write_files(tmp / "src", {{"a", data}});
    source.open_storage(tmp / "src");
    finish_check(source);
    for (int64_t pos = 0; pos < 40000; pos += chunk) {
        int n = static_cast<int>(std::min<int64_t>(chunk, 40000 - pos));
        const char* d = data.data() + pos;
        ASSERT_TRUE(o.t.check_block(pos, block_hash(d, d + n), source.merkle_proof(pos, 127)));
        o.t.write_block(pos, d, n);
    }
    EXPECT_TRUE(o.has_alert("Piece 0: write failed"));
    EXPECT_TRUE(o.has_alert("Piece 0: invalid"));
    EXPECT_FALSE(o.t.pieces[0].valid);
    EXPECT_EQ(o.t.left, o.t.size);

    // Once the file can be written, the same blocks complete the piece.
    ASSERT_EQ(::rmdir((o.location + "/a").c_str()), 0);
    for (int64_t pos = 0; pos < 40000; pos += chunk) {
        int n = static_cast<int>(std::min<int64_t>(chunk, 40000 - pos));
        const char* d = data.data() + pos;
        ASSERT_TRUE(o.t.check_block(pos, block_hash(d, d + n), source.merkle_proof(pos, 127)));
        o.t.write_block(pos, d, n);
    }
    EXPECT_TRUE(o.t.pieces[0].valid);
    EXPECT_EQ(o.t.left, 0);
    EXPECT_EQ(read_all(o.location + "/a"), data);
}

TEST(Storage, ExistingFilesAreNotOverwrittenWhenReopened) {
    Temp_folder tmp;
    std::string data = pattern(50000, 4);
    Opened o(tmp, {{"", data}}, 16384);
    write_all(o.location, data.substr(0, 20000)); // a shorter file already there
    o.t.files[0].close();
    o.write(32768, 16384);
    EXPECT_EQ(file_size(o.location), 50000);
    EXPECT_EQ(read_all(o.location).substr(0, 20000), data.substr(0, 20000));
}

TEST(Storage, Priorities) {
    Temp_folder tmp;
    // Piece 1 is shared by a (bytes 16384..19999) and b.
    Opened o(tmp, {{"a", pattern(20000, 1)}, {"b", pattern(40000, 2)}}, 16384);
    o.t.set_file_priority("/a", 1);
    o.t.set_file_priority("/b", -10);
    EXPECT_EQ(o.t.pieces[0].priority, 1);
    EXPECT_EQ(o.t.pieces[1].priority, 1);
    EXPECT_EQ(o.t.pieces[2].priority, -10);
    EXPECT_EQ(o.t.pieces[3].priority, -10);
    o.t.set_file_priority("/a", 200);
    EXPECT_EQ(o.t.files[0].priority, 127);
    o.t.set_file_priority("/a", -300);
    EXPECT_EQ(o.t.files[0].priority, -128);
    EXPECT_EQ(o.t.pieces[1].priority, -10);
    o.t.set_file_priority("/nothing", 5);
    EXPECT_EQ(o.t.files[0].priority, -128);
    EXPECT_EQ(o.t.files[1].priority, -10);
}

TEST(Storage, DeleteFilesMovesTheLocationToTheTrash) {
    Temp_folder tmp;
    std::string old_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", (tmp / "share").c_str(), 1);
    for (int round = 0; round < 2; round++) {
        Opened o(tmp, {{"d/a", pattern(100, 1)}, {"b", pattern(100, 2)}}, 16384);
        o.write(0, 200);
        ASSERT_TRUE(exists(o.location + "/d/a"));
        o.t.close_storage();
        size_t alerts = o.t.alerts.size();
        o.t.delete_files();
        EXPECT_FALSE(exists(o.location));
        EXPECT_EQ(o.t.alerts.size(), alerts);
    }
    EXPECT_EQ(read_all(tmp / "share/Trash/files/t/d/a"), pattern(100, 1));
    EXPECT_TRUE(exists(tmp / "share/Trash/files/t.2/b"));
    std::string info = read_all(tmp / "share/Trash/info/t.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + tmp.path() + "/t\nDeletionDate=", 0), 0u) << info;

    // Nothing was ever written: there is nothing to delete and nothing to say.
    {
        Fake_host host;
        Opened o(tmp, {{"d/a", pattern(100, 1)}}, 16384);
        o.t.server = &host;
        o.t.close_storage();
        size_t alerts = o.t.alerts.size();
        o.t.delete_files();
        EXPECT_EQ(o.t.alerts.size(), alerts);
        EXPECT_TRUE(host.alerts.empty());
        EXPECT_FALSE(exists(tmp / "share/Trash/files/t.3"));
    }

    // An empty location (a torrent from a link, never opened) names nothing:
    // the working folder is not taken for it.
    {
        write_all(tmp / "work/keep", "x");
        char cwd[4096];
        ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
        ASSERT_EQ(::chdir((tmp / "work").c_str()), 0);
        std::string error;
        EXPECT_NE(move_to_trash("", error), 0);
        Ctorrent t;
        t.delete_files();
        EXPECT_TRUE(exists(tmp / "work/keep"));
        ASSERT_EQ(::chdir(cwd), 0);
    }

    // No Trash can be made: the data is deleted outright, with an alert.
    write_all(tmp / "blocker", "x");
    ::setenv("XDG_DATA_HOME", (tmp / "blocker/share").c_str(), 1);
    {
        Fake_host host;
        Opened o(tmp, {{"d/a", pattern(100, 1)}}, 16384);
        o.t.server = &host;
        o.write(0, 100);
        o.t.close_storage();
        size_t alerts = o.t.alerts.size();
        o.t.delete_files();
        EXPECT_FALSE(exists(o.location));
        ASSERT_EQ(o.t.alerts.size(), alerts + 1);
        EXPECT_EQ(o.t.alerts[alerts].level(), 4);
        // The server's log keeps it after the torrent is gone.
        ASSERT_EQ(host.alerts.size(), 1u);
        EXPECT_EQ(host.alerts[0].message(), o.t.alerts[alerts].message());
    }
    if (old_xdg.empty())
        ::unsetenv("XDG_DATA_HOME");
    else
        ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
}

TEST(Storage, TrashOnAnotherFileSystemUsesItsTopFolder) {
    // /dev/shm is a file system of its own on most machines.
    struct stat a, b;
    if (::stat("/dev/shm", &a) || ::stat("/tmp", &b) || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK))
        GTEST_SKIP() << "no writable second file system";
    std::string top = "/dev/shm";
    if (::stat(top.c_str(), &a) == 0) {
        std::string parent_dev_check = "/dev";
        struct stat p;
        if (::stat(parent_dev_check.c_str(), &p) || p.st_dev == a.st_dev)
            GTEST_SKIP() << "/dev/shm is not a mount point";
    }
    Temp_folder home;
    ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
    std::string name = "harvane-trash-test-" + std::to_string(::getpid());
    std::string path = top + "/" + name;
    write_all(path + "/f", "data");
    std::string error;
    ASSERT_EQ(move_to_trash(path, error), 0) << error;
    ::unsetenv("XDG_DATA_HOME");
    std::string trash = top + "/.Trash-" + std::to_string(::getuid());
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(read_all(trash + "/files/" + name + "/f"), "data");
    EXPECT_EQ(read_all(trash + "/info/" + name + ".trashinfo").find("Path=" + name + "\n"),
              std::string("[Trash Info]\n").size());
    remove_tree(trash + "/files/" + name);
    ::unlink((trash + "/info/" + name + ".trashinfo").c_str());
    ::rmdir((trash + "/files").c_str());
    ::rmdir((trash + "/info").c_str());
    ::rmdir(trash.c_str());
}

// A seed whose file was cut short after the check: the block asked for from
// the lost part is not sent, and its piece is missing again (not silence); the
// pieces still whole are served as before.
TEST(Storage, ShortReadWhileUploadingLosesThePiece) {
    Temp_folder tmp;
    std::vector<File_spec> files = {{"a.bin", pattern(40000, 1)}, {"b.bin", pattern(150000, 2)}};
    write_files(tmp / "t", files);
    std::string all = files[0].data + files[1].data;
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(make_metainfo("t", files, 65536)), metainfo_error::none);
    t.open_storage(tmp / "t");
    finish_check(t);
    ASSERT_EQ(t.left, 0);
    std::string block(16384, '\0');
    ASSERT_EQ(t.read_for_upload(65536, block.data(), 16384), 0);
    EXPECT_EQ(block, all.substr(65536, 16384));

    // b.bin loses its last 20000 bytes: piece 2 (131072 to 190000) is cut.
    ASSERT_EQ(::truncate((tmp / "t/b.bin").c_str(), 130000), 0);
    EXPECT_EQ(t.read_for_upload(131072 + 32768, block.data(), 16384), 1);
    EXPECT_FALSE(t.pieces[2].valid);
    EXPECT_EQ(t.left, t.pieces[2].size);
    EXPECT_EQ(t.files[1].left, t.pieces[2].size);
    EXPECT_FALSE(t.files[1].read_only); // it can take the piece again
    bool told = false;
    for (const Calert& a : t.alerts)
        told |= a.message() == "Piece 2: read failed while uploading; marked missing";
    EXPECT_TRUE(told);
    // The pieces still whole are served.
    ASSERT_EQ(t.read_for_upload(0, block.data(), 16384), 0);
    EXPECT_EQ(block, all.substr(0, 16384));
    EXPECT_TRUE(t.pieces[0].valid);
    EXPECT_TRUE(t.pieces[1].valid);
}
