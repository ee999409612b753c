#include "torrent_test_support.h"

using namespace torrent_test;

namespace {

struct Checked {
    Checked(const std::string& location, const std::vector<File_spec>& files, int64_t piece_size,
            bool merkle = false) {
        EXPECT_EQ(t.parse_metainfo(make_metainfo("t", files, piece_size, merkle)),
                  metainfo_error::none);
        t.open_storage(location);
    }
    std::vector<std::string> alert_texts() const {
        std::vector<std::string> v;
        for (const Calert& a : t.alerts)
            v.push_back(a.message());
        return v;
    }
    Ctorrent t;
};

std::vector<File_spec> three_files() {
    return {{"a", pattern(100000, 1)}, {"sub/b", pattern(300000, 2)}, {"c", pattern(7, 3)}};
}

} // namespace

TEST(CheckPass, CompleteTorrentKeepsEveryPiece) {
    Temp_folder tmp;
    auto files = three_files();
    write_files(tmp / "t", files);
    Checked c(tmp / "t", files, 65536);
    EXPECT_TRUE(c.t.checking());
    EXPECT_EQ(c.t.state(), 2);
    finish_check(c.t);
    EXPECT_FALSE(c.t.checking());
    EXPECT_FALSE(c.t.check_on_open);
    EXPECT_EQ(c.t.state(), 1);
    EXPECT_EQ(c.t.left, 0);
    EXPECT_EQ(valid_count(c.t), c.t.piece_count());
    for (const Ctorrent_file& f : c.t.files) {
        EXPECT_EQ(f.left, 0);
        EXPECT_TRUE(f.read_only);
    }
    int n = c.t.piece_count();
    EXPECT_EQ(c.alert_texts(),
              (std::vector<std::string>{"Torrent: " + std::to_string(n) + "/" + std::to_string(n),
                                        "Torrent: 64 kb/piece"}));
    for (const Calert& a : c.t.alerts) {
        EXPECT_EQ(a.level(), 7);
        EXPECT_EQ(a.source(), "");
    }
    EXPECT_FALSE(c.t.check_round());
}

TEST(CheckPass, MissingFilesLeaveEverythingToFetch) {
    Temp_folder tmp;
    Checked c(tmp / "t", three_files(), 65536);
    finish_check(c.t);
    EXPECT_EQ(c.t.left, c.t.size);
    EXPECT_EQ(c.t.files[1].left, 300000);
    EXPECT_EQ(c.alert_texts()[0], "Torrent: 0/" + std::to_string(c.t.piece_count()));
}

TEST(CheckPass, OneCorruptByteLosesExactlyThePiecesHoldingIt) {
    Temp_folder tmp;
    auto files = three_files();
    // Byte 99999 is the last of a; it lies in piece 1 (65536..131071), which
    // is shared with b.
    files[0].data[99999] ^= 1;
    write_files(tmp / "t", files);
    files[0].data[99999] ^= 1;
    Checked c(tmp / "t", files, 65536);
    finish_check(c.t);
    for (int i = 0; i < c.t.piece_count(); i++)
        EXPECT_EQ(c.t.pieces[i].valid, i != 1) << i;
    EXPECT_EQ(c.t.left, 65536);
    EXPECT_EQ(c.t.files[0].left, 100000 - 65536);
    EXPECT_EQ(c.t.files[1].left, 65536 - (100000 - 65536));
    EXPECT_EQ(c.t.files[2].left, 0);
    EXPECT_FALSE(c.t.files[0].read_only);
    EXPECT_TRUE(c.t.files[2].read_only);
}

TEST(CheckPass, ReadAheadStaysWithinItsBound) {
    // The reader holds at most its read-ahead of bytes not hashed yet: a few
    // runs of about a mebibyte a worker, at most 64 MiB, at least one piece.
    struct Case {
        int64_t piece_size;
        int pieces;
        int threads;
    };
    for (Case k :
         {Case{16384, 2000, 1}, Case{262144, 80, 3}, Case{8388608, 3, 2}, Case{1048576, 40, 0}}) {
        SCOPED_TRACE(k.piece_size);
        Temp_folder tmp;
        Ctorrent t;
        int64_t size = k.piece_size * k.pieces;
        Cbencode_value info(Cbencode_value::vt_dictionary);
        info.set("name", "t");
        info.set("piece length", k.piece_size);
        info.set("length", size);
        info.set("pieces", std::string(static_cast<size_t>(20 * k.pieces), 'x'));
        Cbencode_value top(Cbencode_value::vt_dictionary);
        top.set("info", info);
        ASSERT_EQ(t.parse_metainfo(top), metainfo_error::none);
        // Zeros on disk (a sparse file): every piece is read and hashed.
        write_all(tmp / "zeros", "");
        ASSERT_EQ(::truncate((tmp / "zeros").c_str(), size), 0);
        t.open_storage(tmp / "zeros");
        t.checker->threads = k.threads;
        int64_t most = 0;
        int64_t bound = 0;
        int32_t last = 0;
        // A poll applies about 4 MiB of verdicts at most (but one piece).
        int32_t per_poll = static_cast<int32_t>(std::max<int64_t>(1, (4 << 20) / k.piece_size));
        while (next_check_round(t)) {
            most = std::max(most, t.checker->most_read_ahead());
            bound = t.checker->read_ahead();
            EXPECT_GT(t.checker->piece, last);
            EXPECT_LE(t.checker->piece - last, per_poll);
            last = t.checker->piece;
        }
        EXPECT_FALSE(t.checking());
        EXPECT_GT(most, 0);
        EXPECT_LE(most, bound);
        EXPECT_GE(bound, k.piece_size);
        EXPECT_LE(bound, std::max<int64_t>(k.piece_size, 64 << 20));
        EXPECT_EQ(valid_count(t), 0);
        EXPECT_EQ(t.left, size);
    }
}

TEST(CheckPass, SameVerdictsWithOneOrManyHashWorkers) {
    // Damaged, missing and short files among many; each pass must give every
    // piece the verdict of its own SHA-1, apply them in piece order (`left`
    // at each step is what the pieces before `piece` make it), and end the
    // same whatever the number of workers.
    std::vector<File_spec> files;
    const size_t sizes[] = {1,      16383, 16384, 16385, 700000, 5,       2,      3,
                            400000, 100,   32768, 90001, 7,      1 << 20, 250000, 6 << 20};
    for (size_t i = 0; i < std::size(sizes); i++)
        files.push_back(
            {"d/f" + std::to_string(i), pattern(sizes[i], static_cast<unsigned>(i + 20))});
    auto on_disk = files;
    on_disk[4].data[300000] ^= 1;        // a corrupt piece
    on_disk[8].data[0] ^= 0x80;          // and one across files
    on_disk[11].data.resize(50000);      // a short file
    on_disk.erase(on_disk.begin() + 13); // a missing one
    struct Case {
        int64_t piece_size;
        bool merkle;
    };
    for (Case k : {Case{16384, false}, Case{262144, false}, Case{32768, true}}) {
        SCOPED_TRACE(k.piece_size);
        Temp_folder tmp;
        write_files(tmp / "t", on_disk);
        std::vector<bool> first_valid;
        std::vector<int64_t> first_left;
        int checked_threads = 0;
        for (int threads : {1, 2, 4, 0}) {
            SCOPED_TRACE(threads);
            Checked c(tmp / "t", files, k.piece_size, k.merkle);
            ASSERT_TRUE(c.t.checker);
            c.t.checker->threads = threads;
            int steps = 0;
            while (next_check_round(c.t)) {
                // Pieces before `piece` have their verdicts; the rest count as left.
                int64_t held = 0;
                for (int i = 0; i < c.t.checker->piece; i++)
                    held += c.t.pieces[i].valid ? c.t.pieces[i].size : 0;
                if (!k.merkle) {
                    ASSERT_EQ(c.t.left, c.t.size - held);
                }
                steps++;
            }
            ASSERT_FALSE(c.t.checking());
            EXPECT_GT(steps, 1);
            std::vector<bool> valid;
            for (const Ctorrent_piece& p : c.t.pieces)
                valid.push_back(p.valid);
            std::vector<int64_t> left = {c.t.left};
            for (const Ctorrent_file& f : c.t.files)
                left.push_back(f.left);
            if (!k.merkle && threads == 1) {
                // Against each piece's own hash of the bytes on disk.
                std::string disk;
                for (const File_spec& f : files) {
                    // Bytes missing at the end of a short file cannot match.
                    std::string d = read_all(tmp / "t/" + f.path);
                    disk += d + std::string(f.data.size() - d.size(), '\1');
                }
                for (int i = 0; i < c.t.piece_count(); i++)
                    EXPECT_EQ(valid[i],
                              compute_sha1(disk.substr(i * k.piece_size, c.t.pieces[i].size)) ==
                                  c.t.pieces[i].hash)
                        << i;
            }
            if (first_valid.empty()) {
                first_valid = valid;
                first_left = left;
                EXPECT_GT(c.t.left, 0);
                EXPECT_LT(c.t.left, c.t.size);
            } else {
                EXPECT_EQ(valid, first_valid);
                EXPECT_EQ(left, first_left);
            }
            checked_threads++;
        }
        EXPECT_EQ(checked_threads, 4);
    }
}

TEST(CheckPass, QuickPassTrustsTheFlags) {
    Temp_folder tmp;
    auto files = three_files();
    write_files(tmp / "t", files);
    Checked c(tmp / "t", files, 65536);
    finish_check(c.t);
    c.t.close_storage();
    EXPECT_FALSE(c.t.check_on_open);
    c.t.pieces[2].valid = false;
    // Corrupt data is not seen by a quick pass, which reads nothing.
    write_all(tmp / "t/a", std::string(100000, 'z'));
    c.t.open_storage(tmp / "t");
    // The quick pass ran to its end inside open_storage; the round ends it.
    EXPECT_EQ(c.t.checker->piece, c.t.piece_count());
    EXPECT_FALSE(c.t.check_round());
    EXPECT_EQ(c.t.left, 65536);
    EXPECT_TRUE(c.t.pieces[0].valid);
}

TEST(CheckPass, CloseDuringThePassMakesTheNextOpenHash) {
    Temp_folder tmp;
    auto files = three_files();
    write_files(tmp / "t", files);
    Checked c(tmp / "t", files, 16384);
    c.t.check_on_open = false;
    c.t.close_storage(); // before any round ran

    EXPECT_TRUE(c.t.check_on_open);
    EXPECT_FALSE(c.t.checking());
    c.t.open_storage(tmp / "t");
    EXPECT_TRUE(c.t.checker->hash);
    EXPECT_EQ(c.t.checker->piece, 0);
}

TEST(CheckPass, MerkleTorrentCompleteKeepsAllPiecesAndItsTrees) {
    Temp_folder tmp;
    // Sizes that make trees of several levels and a short last block.
    std::vector<File_spec> files = {
        {"a", pattern(5 * 32768 + 1000, 1)}, {"b", pattern(65536, 2)}, {"c", pattern(10, 3)}};
    write_files(tmp / "t", files);
    Checked c(tmp / "t", files, 65536, true);
    // Even when the saved flag asks for a quick pass, a Merkle torrent is hashed.
    c.t.close_storage();
    c.t.check_on_open = false;
    c.t.open_storage(tmp / "t");
    EXPECT_TRUE(c.t.checker->hash);
    finish_check(c.t);
    EXPECT_EQ(c.t.left, 0);
    EXPECT_EQ(valid_count(c.t), c.t.piece_count());
    for (const Ctorrent_file& f : c.t.files) {
        EXPECT_EQ(f.merkle_tree.root(), f.merkle_hash);
        for (int leaf = 0; leaf < f.merkle_tree.leaf_count(); leaf++)
            EXPECT_TRUE(f.merkle_tree.has(leaf));
    }
    // The rebuilt tree gives proofs that a fresh tree with only the root accepts.
    std::string block = files[0].data.substr(3 * 32768, 32768);
    std::string h = block_hash(block.data(), block.data() + block.size());
    std::string proof = c.t.merkle_proof(3 * 32768, 127);
    EXPECT_FALSE(proof.empty());
    Ctorrent fresh;
    ASSERT_EQ(fresh.parse_metainfo(make_metainfo("t", files, 65536, true)), metainfo_error::none);
    fresh.files[0].merkle_tree.set_root(fresh.files[0].merkle_hash);
    EXPECT_TRUE(fresh.check_block(3 * 32768, h, proof));
    EXPECT_FALSE(fresh.check_block(4 * 32768, h, proof));
    EXPECT_FALSE(fresh.check_block(int64_t(1) << 30, h, proof));
    EXPECT_EQ(fresh.merkle_proof(int64_t(1) << 30, 127), "");
}

TEST(CheckPass, MerkleBadBlockLosesThatFilesPieces) {
    Temp_folder tmp;
    std::vector<File_spec> files = {{"a", pattern(5 * 32768 + 1000, 1)},
                                    {"b", pattern(65536 * 2, 2)}};
    auto on_disk = files;
    on_disk[0].data[4 * 32768 + 5] ^= 0x40;
    write_files(tmp / "t", on_disk);
    Checked c(tmp / "t", files, 65536, true);
    finish_check(c.t);
    // a has pieces 0..2, b pieces 3..4 (its offset rounded to 196608).
    ASSERT_EQ(c.t.piece_count(), 5);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(c.t.pieces[i].valid, i >= 3) << i;
    EXPECT_EQ(c.t.files[0].left, c.t.files[0].size);
    EXPECT_EQ(c.t.files[1].left, 0);
    EXPECT_EQ(c.t.left, c.t.files[0].size);
    // The damaged file keeps only its root.
    EXPECT_EQ(c.t.files[0].merkle_tree.root(), c.t.files[0].merkle_hash);
    EXPECT_FALSE(c.t.files[0].merkle_tree.has(0));

    // Blocks checked against the root with a proof complete the file again.
    Ctorrent source;
    ASSERT_EQ(source.parse_metainfo(make_metainfo("t", files, 65536, true)), metainfo_error::none);
    write_files(tmp / "src", files);
    source.open_storage(tmp / "src");
    finish_check(source);
    for (int64_t pos = 0; pos < c.t.files[0].size; pos += 32768) {
        int n = static_cast<int>(std::min<int64_t>(32768, c.t.files[0].size - pos));
        const char* d = files[0].data.data() + pos;
        ASSERT_TRUE(c.t.check_block(pos, block_hash(d, d + n), source.merkle_proof(pos, 127)))
            << pos;
        c.t.write_block(pos, d, n);
    }
    EXPECT_EQ(c.t.left, 0);
    EXPECT_EQ(valid_count(c.t), 5);
    EXPECT_EQ(read_all(tmp / "t/a"), files[0].data);
}

TEST(CheckPass, ManyFilesWithDamageAgreeWithPieceHashes) {
    // Files of many sizes, some smaller than a piece, some spanning several;
    // damage in a few places. Every piece's verdict must match its own SHA-1.
    Temp_folder tmp;
    std::vector<File_spec> files;
    const size_t sizes[] = {1, 16383, 16384, 16385, 70000, 5, 3, 40000, 100, 32768, 90001, 7};
    for (size_t i = 0; i < std::size(sizes); i++)
        files.push_back(
            {"f" + std::to_string(i), pattern(sizes[i], static_cast<unsigned>(i + 10))});
    auto on_disk = files;
    on_disk[3].data[16384] ^= 1;
    on_disk[7].data[0] ^= 1;
    on_disk.erase(on_disk.begin() + 10); // one file missing
    write_files(tmp / "t", on_disk);
    Checked c(tmp / "t", files, 16384);
    finish_check(c.t);

    std::string disk;
    for (const File_spec& f : files) {
        std::string d = read_all(tmp / "t/" + f.path);
        disk += d.size() == f.data.size() ? d : std::string(f.data.size(), '\1');
    }
    int64_t left = 0;
    for (int i = 0; i < c.t.piece_count(); i++) {
        bool good = compute_sha1(disk.substr(i * 16384, c.t.pieces[i].size)) == c.t.pieces[i].hash;
        EXPECT_EQ(c.t.pieces[i].valid, good) << i;
        left += good ? 0 : c.t.pieces[i].size;
    }
    EXPECT_EQ(c.t.left, left);
    int64_t file_left = 0;
    for (const Ctorrent_file& f : c.t.files)
        file_left += f.left;
    EXPECT_EQ(file_left, left);
    EXPECT_GT(left, 0);
    EXPECT_LT(left, c.t.size);
}

TEST(CheckPass, ReadAheadAcrossSeveralRuns) {
    // 10 MiB in pieces of 16 KiB: the pass reads ahead in runs of 4 MiB.
    Temp_folder tmp;
    std::vector<File_spec> files = {{"a", pattern(6 << 20, 1)}, {"b", pattern((4 << 20) + 5, 2)}};
    auto on_disk = files;
    on_disk[1].data[(3 << 20) + 7] ^= 1; // byte 9 MiB + 7: piece 576
    write_files(tmp / "t", on_disk);
    Checked c(tmp / "t", files, 16384);
    int rounds = finish_check(c.t);
    EXPECT_GE(rounds, 3);
    for (int i = 0; i < c.t.piece_count(); i++)
        ASSERT_EQ(c.t.pieces[i].valid, i != 576) << i;
    EXPECT_EQ(c.t.left, 16384);
}

// While the pass runs, the pieces it has not checked count as left: `left`
// never reads 0 (complete) for a torrent that is not, and only falls as the
// pass finds pieces valid. Here the second half of the data is zeros.
TEST(CheckPass, LeftCountsUncheckedPiecesUntilTheEnd) {
    Temp_folder tmp;
    std::vector<File_spec> files = {{"a", pattern(6 << 20, 4)}, {"b", pattern(6 << 20, 5)}};
    write_files(tmp / "t", {files[0], {"b", std::string(6 << 20, '\0')}});
    Checked c(tmp / "t", files, 65536);
    ASSERT_TRUE(c.t.checking());
    EXPECT_EQ(c.t.left, c.t.size);
    EXPECT_EQ(c.t.files[0].left, 6 << 20);
    int64_t last = c.t.left;
    int rounds = 0;
    while (next_check_round(c.t)) {
        EXPECT_GT(c.t.left, 0);
        EXPECT_LE(c.t.left, last);
        EXPECT_GE(c.t.left, 6 << 20);
        last = c.t.left;
        rounds++;
    }
    EXPECT_GE(rounds, 2);
    EXPECT_EQ(c.t.left, 6 << 20);
    EXPECT_EQ(c.t.files[0].left, 0);
    EXPECT_EQ(c.t.files[1].left, 6 << 20);
}
