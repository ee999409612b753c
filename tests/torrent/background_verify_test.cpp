// Pieces verified on the hasher's worker thread: the torrent completes or
// rejects them only when it collects the results, and closing the storage
// forgets the checks still pending.
#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <sys/resource.h>
#include <thread>

#include "foundation/socket_set.h"
#include "foundation/stream.h"
#include "torrent_test_support.h"

using namespace torrent_test;

namespace {

constexpr int chunk = 32768;
constexpr int64_t piece_size = 65536;

class Background_host : public Fake_host {
public:
    bool verify_in_background() const override { return true; }
    void wake() override { wakes++; }
    std::atomic<int> wakes{0};
};

class Watching_link : public Fake_link {
public:
    Watching_link() : Fake_link(ipa("10.0.0.1"), port(1), 3) {}
    void piece_invalid(int index) override { invalid_pieces.push_back(index); }
    std::vector<int> invalid_pieces;
};

Cbuffer snapshot(Ctorrent& t, int flags) {
    Cbuffer b;
    size_t n = t.pre_dump(flags);
    unsigned char* w = b.write_start(n);
    Cstream_writer out(w);
    t.dump(out, flags);
    EXPECT_EQ(static_cast<size_t>(out.w() - w), n) << "flags " << flags;
    return b;
}

bool has_alert(const Ctorrent& t, const std::string& message) {
    for (const Calert& a : t.alerts)
        if (a.message() == message)
            return true;
    return false;
}

// Two files; piece 0 lies in a.bin and the start of b.bin.
struct Fixture {
    Fixture() {
        files = {{"a.bin", pattern(40000, 1)}, {"d/b.bin", pattern(150000, 2)}};
        for (const File_spec& f : files)
            all += f.data;
        EXPECT_EQ(t.parse_metainfo(make_metainfo("t", files, piece_size)), metainfo_error::none);
        t.check_on_open = false;
        t.open_storage(tmp / "t");
        finish_check(t);
        auto l = std::make_unique<Watching_link>();
        link = l.get();
        t.links.push_back(std::move(l));
    }
    // Writes every chunk of piece `index` from `data` (the torrent's bytes).
    void write_piece(int index, const std::string& data) {
        int64_t start = index * piece_size;
        const Ctorrent_piece& p = t.pieces[index];
        for (int k = 0; k < p.chunk_count(); k++)
            t.write_block(start + k * chunk, data.data() + start + k * chunk, p.chunk_bytes(k));
    }
    // Runs pre_select until `done`, waiting a little between calls; bounded.
    bool pump_until(const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); i++) {
            Csocket_set r, w, e;
            t.pre_select(r, w, e);
            if (!done())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    bool wait_for_wakes(int n) {
        for (int i = 0; i < 5000 && host.wakes < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return host.wakes >= n;
    }

    Temp_folder tmp;
    Background_host host;
    std::vector<File_spec> files;
    std::string all;
    Ctorrent t{&host};
    Watching_link* link = nullptr;
};

} // namespace

TEST(Background_verify, good_piece_is_valid_once_the_result_is_collected) {
    Fixture f;
    int64_t left = f.t.left;
    f.write_piece(0, f.all);
    const Ctorrent_piece& p = f.t.pieces[0];
    EXPECT_TRUE(p.verifying);
    EXPECT_FALSE(p.valid);
    EXPECT_TRUE(p.chunks.empty());
    EXPECT_EQ(f.t.left, left);

    // The worker's result waits until the torrent collects it.
    ASSERT_TRUE(f.wait_for_wakes(1));
    EXPECT_FALSE(p.valid);
    EXPECT_FALSE(has_alert(f.t, "Piece 0: valid"));
    // A late duplicate of a chunk is dropped without a word.
    f.t.write_block(0, f.all.data(), chunk);
    EXPECT_TRUE(p.chunks.empty());
    EXPECT_FALSE(has_alert(f.t, "Piece 0: already valid"));

    ASSERT_TRUE(f.pump_until([&] { return p.valid; }));
    EXPECT_FALSE(p.verifying);
    EXPECT_TRUE(has_alert(f.t, "Piece 0: valid"));
    EXPECT_EQ(f.t.left, left - piece_size);
    EXPECT_EQ(f.t.files[0].left, 0);
    EXPECT_TRUE(f.t.files[0].read_only);
    EXPECT_EQ(f.t.files[1].left, 150000 - (piece_size - 40000));
    EXPECT_EQ(f.link->valid_pieces, std::vector<int>{0});
}

TEST(Background_verify, corrupt_piece_is_reported_and_taken_again) {
    Fixture f;
    int64_t left = f.t.left;
    std::string wrong = f.all;
    wrong[piece_size + 100] ^= 1;
    f.write_piece(1, wrong);
    const Ctorrent_piece& p = f.t.pieces[1];
    EXPECT_TRUE(p.verifying);
    ASSERT_TRUE(f.pump_until([&] { return has_alert(f.t, "Piece 1: invalid"); }));
    EXPECT_FALSE(p.valid);
    EXPECT_FALSE(p.verifying);
    EXPECT_TRUE(p.chunks.empty());
    EXPECT_EQ(f.t.left, left);
    EXPECT_EQ(f.link->invalid_pieces, std::vector<int>{1});
    EXPECT_TRUE(f.link->valid_pieces.empty());

    // Written again, the piece is checked again and passes.
    f.write_piece(1, f.all);
    EXPECT_TRUE(p.verifying);
    ASSERT_TRUE(f.pump_until([&] { return p.valid; }));
    EXPECT_EQ(f.t.left, left - piece_size);
    EXPECT_TRUE(has_alert(f.t, "Piece 1: valid"));
}

TEST(Background_verify, close_storage_forgets_pending_checks) {
    Fixture f;
    f.write_piece(0, f.all);
    f.write_piece(2, f.all); // the last piece, shorter
    EXPECT_TRUE(f.t.pieces[0].verifying);
    EXPECT_TRUE(f.t.pieces[2].verifying);
    f.t.close_storage();
    EXPECT_EQ(f.t.hasher, nullptr);
    for (const Ctorrent_piece& p : f.t.pieces) {
        EXPECT_FALSE(p.verifying);
        EXPECT_FALSE(p.valid);
    }
    Csocket_set r, w, e;
    f.t.pre_select(r, w, e);
    EXPECT_EQ(valid_count(f.t), 0);
    EXPECT_FALSE(has_alert(f.t, "Piece 0: valid"));

    // The data is on disk: the next hashing pass finds both pieces.
    f.t.check_on_open = true;
    f.t.open_storage(f.tmp / "t");
    finish_check(f.t);
    EXPECT_TRUE(f.t.pieces[0].valid);
    EXPECT_FALSE(f.t.pieces[1].valid);
    EXPECT_TRUE(f.t.pieces[2].valid);
    EXPECT_EQ(f.t.left, piece_size);
}

TEST(Background_verify, torrent_destroyed_with_checks_pending) {
    Fixture f;
    for (int i = 0; i < 3; i++)
        f.write_piece(i, f.all);
    // The fixture's torrent goes first, its hasher with it; nothing may reach
    // the torrent afterwards.
}

TEST(Background_verify, unreadable_file_makes_the_piece_invalid) {
    Fixture f;
    f.t.write_block(0, f.all.data(), chunk);
    // a.bin disappears before the piece's last chunk: the worker cannot open it.
    ASSERT_EQ(::unlink((f.tmp / "t/a.bin").c_str()), 0);
    f.t.write_block(chunk, f.all.data() + chunk, chunk);
    ASSERT_TRUE(f.pump_until([&] { return has_alert(f.t, "Piece 0: invalid"); }));
    EXPECT_FALSE(f.t.pieces[0].valid);
}

// A write that fails (here a file-size limit standing in for a full disk)
// stops the torrent with an error that the status shows, takes nothing as
// valid, and a minute later the torrent runs again and takes the piece.
TEST(Background_verify, failed_write_stops_with_an_error_and_retries_after_a_minute) {
    Fixture f;
    int64_t left = f.t.left;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 50000; // b.bin needs 150000 bytes
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    f.write_piece(2, f.all);
    bool stopped = f.pump_until([&] { return !f.t.disk_error.empty(); });
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_TRUE(stopped);
    const Ctorrent_piece& p = f.t.pieces[2];
    EXPECT_FALSE(p.valid);
    EXPECT_FALSE(f.t.running);
    EXPECT_EQ(f.t.left, left);
    EXPECT_NE(f.t.disk_error.find("Piece 2: write failed"), std::string::npos) << f.t.disk_error;
    ASSERT_TRUE(f.pump_until([&] { return !p.verifying && p.writes_pending == 0; }));
    EXPECT_FALSE(p.valid);
    // The status carries the text behind its own flag; without the flag the
    // record is as before.
    Cbuffer plain = snapshot(f.t, 0);
    Cbuffer with = snapshot(f.t, dump_errors);
    ASSERT_EQ(with.size(), plain.size() + 4 + f.t.disk_error.size());
    EXPECT_EQ(std::string(with.data(), with.data() + plain.size()),
              std::string(plain.data(), plain.data() + plain.size()));

    // Not before a minute has passed.
    Csocket_set r, w, e;
    f.t.pre_select(r, w, e);
    EXPECT_FALSE(f.t.running);
    f.t.disk_error_time -= 61;
    f.t.pre_select(r, w, e);
    EXPECT_TRUE(f.t.running);
    EXPECT_TRUE(f.t.disk_error.empty());
    f.write_piece(2, f.all);
    ASSERT_TRUE(f.pump_until([&] { return p.valid; }));
    EXPECT_TRUE(f.t.disk_error.empty());
    EXPECT_EQ(f.t.left, left - p.size);
}

namespace {

int thread_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

} // namespace

// Every torrent's hashing shares one pool sized to the cores: many torrents
// verifying at once start no thread of their own.
TEST(Background_verify, torrents_share_one_hash_pool) {
    Temp_folder tmp;
    write_all(tmp / "data", pattern(65536, 7));
    ASSERT_GE(Cpiece_hasher::pool_size(), 1);
    int before = thread_count();
    std::atomic<int> results{0};
    {
        std::vector<std::unique_ptr<Cpiece_hasher>> hashers;
        for (int i = 0; i < 32; i++) {
            hashers.push_back(std::make_unique<Cpiece_hasher>([&results] { results++; }));
            Cpiece_hasher::Job job;
            job.index = i;
            job.size = 65536;
            job.hash = compute_sha1(pattern(65536, 7));
            job.files.push_back({tmp / "data", 0, 65536});
            hashers.back()->submit(std::move(job));
        }
        for (int i = 0; i < 5000 && results < 32; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(results, 32);
        EXPECT_EQ(thread_count(), before);
        std::vector<Cpiece_hasher::Result> out;
        hashers[5]->take_results(out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].index, 5);
        EXPECT_TRUE(out[0].ok);
    }
    EXPECT_EQ(thread_count(), before);
}
