// Corrupted data from a peer of the test's own: an ordinary torrent's piece
// fails its SHA-1 and is fetched again; a Merkle torrent's chunk fails its
// proof and is dropped. Also a Merkle torrent between two of our engines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>
#include <set>

#include "test_support.h"
#include "torrent/make_torrent.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

bool has_alert(Ctest_engine& e, Ctorrent* t, const std::string& message) {
    return e.locked([&] {
        for (const Calert& a : t->alerts)
            if (a.message() == message)
                return true;
        return false;
    });
}

} // namespace

TEST(Corrupt_data, ordinary_piece_fails_its_check_and_is_fetched_again) {
    Ctemp_dir dir;
    constexpr int piece_size = 262144;
    std::string data = random_bytes(12 * piece_size + 5000, 21);
    std::string hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, piece_size);
    // The first block of piece 2 is spoiled once.
    std::atomic<bool> spoiled{false};
    Cfake_seed seed("127.0.0.31", hash, data, piece_size,
                    [&](const Cfake_seed::Crequest& r, std::string block) {
                        if (r.position == 2 * piece_size && !spoiled.exchange(true))
                            block[100] = char(block[100] ^ 0x55);
                        return block;
                    });
    Ctest_engine engine("127.0.0.32");
    Ctorrent* t = engine.add(dir / "t.torrent", dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.locked([&] { t->add_new_peer(ipa("127.0.0.31"), htons(seed.port())); });
    engine.start();
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 120s))
        << describe(engine, t);
    EXPECT_TRUE(spoiled);
    EXPECT_TRUE(has_alert(engine, t, "Piece 2: invalid"));
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
}

// The last piece asked for is spoiled once: by the time its check fails the
// link has nothing else to ask for and may have turned not interested; it
// must want the piece again at once, not at its next keep-alive (two minutes).
TEST(Corrupt_data, last_piece_that_fails_its_check_is_fetched_again_at_once) {
    Ctemp_dir dir;
    // Large pieces: their check takes long enough for the link to run out of
    // requests first.
    constexpr int piece_size = 8 << 20;
    constexpr int pieces = 3;
    std::string data = random_bytes(pieces * piece_size, 23);
    std::string hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, piece_size);
    std::mutex m;
    std::set<int64_t> asked;
    int64_t spoiled = -1;
    Cfake_seed seed("127.0.0.34", hash, data, piece_size,
                    [&](const Cfake_seed::Crequest& r, std::string block) {
                        std::lock_guard<std::mutex> g(m);
                        int64_t index = r.position / piece_size;
                        if (asked.insert(index).second && int(asked.size()) == pieces)
                            spoiled = index;
                        if (index == spoiled && r.position % piece_size == 0 && !block.empty()) {
                            block[0] = char(block[0] ^ 0x55);
                            spoiled = -2; // once
                        }
                        return block;
                    });
    Ctest_engine engine("127.0.0.35");
    Ctorrent* t = engine.add(dir / "t.torrent", dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.locked([&] { t->add_new_peer(ipa("127.0.0.34"), htons(seed.port())); });
    engine.start();
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->left == 0; }); }, 60s))
        << describe(engine, t);
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(spoiled, -2);
    }
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
}

TEST(Corrupt_data, merkle_torrent_between_our_engines_with_a_spoiled_chunk) {
    Ctemp_dir dir;
    std::string data = random_bytes((5 << 20) + 12345, 22);
    write_file(dir / "seed/data.bin", data);
    Cmake_torrent_options o;
    o.paths = {dir / "seed/data.bin"};
    o.merkle = true;
    o.output = dir / "m.torrent";
    Cmake_torrent_result made = make_torrent(o);
    ASSERT_TRUE(made.ok()) << made.message;

    Ctest_engine a("127.0.0.33");
    Ctorrent* seed = a.add(dir / "m.torrent", dir / "seed/data.bin");
    ASSERT_NE(seed, nullptr);
    ASSERT_TRUE(seed->merkle);
    ASSERT_EQ(seed->left, 0);
    a.start();

    // A peer of the test's own serves one chunk with spoiled data and a
    // proof taken from the real seed, then answers nothing more.
    std::atomic<int> sent{0};
    Cfake_seed liar(
        "127.0.0.34", made.info_hash, data, int(made.piece_length),
        [&](const Cfake_seed::Crequest&, std::string block) {
            if (sent++)
                return std::string();
            block[0] = char(block[0] ^ 1);
            return block;
        },
        true,
        [&](int64_t position) {
            return a.locked([&] { return seed->merkle_proof(position, 127); });
        });

    Ctest_engine b("127.0.0.35");
    Ctorrent* t = b.add(dir / "m.torrent", dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    b.locked([&] { t->add_new_peer(ipa("127.0.0.34"), htons(liar.port())); });
    b.start();
    int chunk = -1;
    ASSERT_TRUE(wait_for(
        [&] {
            return b.locked([&] {
                for (const Calert& al : t->alerts)
                    if (al.message().rfind("Chunk ", 0) == 0 &&
                        al.message().find(": invalid") != std::string::npos) {
                        chunk = std::stoi(al.message().substr(6));
                        return true;
                    }
                return false;
            });
        },
        30s))
        << describe(b, t);
    EXPECT_EQ(b.locked([&] { return t->downloaded; }), 0);

    // The real seed completes the download.
    b.locked([&] { t->add_new_peer(ipa("127.0.0.33"), htons(a.port())); });
    ASSERT_TRUE(wait_for([&] { return b.locked([&] { return t->left == 0; }); }, 120s))
        << describe(b, t);
    EXPECT_GE(chunk, 0);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
}
