// A torrent known by its info hash alone (as a zevp:// link makes it) takes
// its info dictionary from its peers in 4 KiB blocks: only the blocks it
// asked for, only a whole that matches the info hash.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "foundation/sha1.h"
#include "peer/peer_wire.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

constexpr int piece_size = 16384;

bool has_alert(Ctest_engine& e, Ctorrent* t, const std::string& message) {
    return e.locked([&] {
        for (const Calert& a : t->alerts)
            if (a.message() == message)
                return true;
        return false;
    });
}

std::string info_of(const std::string& data, const std::string& name) {
    std::string pieces;
    for (size_t i = 0; i < data.size(); i += piece_size)
        pieces += compute_sha1(std::string_view(data).substr(i, piece_size));
    return "d6:lengthi" + std::to_string(data.size()) + "e4:name" + std::to_string(name.size()) +
           ":" + name + "12:piece lengthi" + std::to_string(piece_size) + "e6:pieces" +
           std::to_string(pieces.size()) + ":" + pieces + "e";
}

} // namespace

// From one of our engines that seeds it: the dictionary (three blocks), then
// the data.
TEST(Info_from_peers, a_torrent_known_by_its_hash_alone_downloads_from_a_seed) {
    Ctemp_dir dir;
    std::string data = random_bytes(500 * piece_size + 77, 51);
    write_file(dir / "seed/data.bin", data);
    std::string hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, piece_size);
    Ctest_engine a("127.0.4.1");
    Ctorrent* seed = a.add(dir / "t.torrent", dir / "seed/data.bin");
    ASSERT_NE(seed, nullptr);
    ASSERT_GT(seed->info.size(), 2u * peer_wire::info_block_size);
    a.start();

    Ctest_engine b("127.0.4.2");
    b.info_folder = dir / "ours";
    Ctorrent* t = b.add_by_hash(hash);
    b.locked([&] { t->add_new_peer(ipa("127.0.4.1"), htons(a.port())); });
    b.start();
    ASSERT_TRUE(wait_for([&] { return b.locked([&] { return t->left == 0; }); }, 60s))
        << describe(b, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
    b.locked([&] {
        EXPECT_EQ(t->info_hash, hash);
        EXPECT_EQ(t->piece_count(), 501);
        EXPECT_FALSE(t->wants_info());
    });
}

// A raw peer pushes a block never asked for, answers with a dictionary of
// another torrent, then with the true one.
TEST(Info_from_peers, only_asked_blocks_and_only_a_matching_whole_are_taken) {
    Ctemp_dir dir;
    std::string data = random_bytes(300 * piece_size, 52);
    std::string info = info_of(data, "data.bin");
    ASSERT_GT(info.size(), size_t(peer_wire::info_block_size));
    std::string hash = compute_sha1(info);
    Ctest_engine engine("127.0.4.3");
    Ctorrent* t = engine.add_by_hash(hash);
    engine.start();

    Craw_peer p("127.0.4.4", engine.bind_ipa(), engine.port());
    p.send_handshake(hash, peer_wire::peer_exchange_bit);
    std::string m;
    ASSERT_TRUE(p.read_bytes(68, m));
    auto asked = [&](uint32_t block) {
        return p.wait_message(peer_wire::msg_get_info, m) && m == char(9) + be32(block);
    };
    auto info_block = [&](const std::string& bytes, uint32_t block) {
        size_t start = size_t(block) * peer_wire::info_block_size;
        return char(peer_wire::msg_info) + be32(block) +
               bytes.substr(start, peer_wire::info_block_size);
    };
    ASSERT_TRUE(asked(0));
    // Block 1 before it was asked for: dropped. Then a whole dictionary of
    // another torrent as block 0.
    p.send_bytes(be32(uint32_t(info_block(info, 1).size())) + info_block(info, 1));
    std::string other = info_of(random_bytes(2 * piece_size, 53), "other.bin");
    p.send_bytes(be32(uint32_t(info_block(other, 0).size())) + info_block(other, 0));
    ASSERT_TRUE(asked(0));
    EXPECT_TRUE(has_alert(engine, t,
                          "Torrent: the info dictionary from peers does not match the info hash"));
    EXPECT_TRUE(engine.locked([&] { return t->wants_info(); }));
    // The true one, block by block as asked.
    for (uint32_t block = 0;; block++) {
        std::string b = info_block(info, block);
        p.send_bytes(be32(uint32_t(b.size())) + b);
        if (b.size() < 5 + size_t(peer_wire::info_block_size))
            break;
        ASSERT_TRUE(asked(block + 1));
    }
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return !t->wants_info(); }); }, 5s))
        << describe(engine, t);
    engine.locked([&] {
        EXPECT_EQ(t->info_hash, hash);
        EXPECT_EQ(t->piece_count(), 300);
        EXPECT_EQ(t->location, "data.bin");
        EXPECT_EQ(t->left, -1); // no place for the files yet
    });
    // The link is made again to learn the remote's pieces.
    EXPECT_TRUE(p.closed_by_engine());
}

// A dictionary whose hash is the info hash but which is not in canonical
// form (keys out of order) would name another torrent once encoded again.
TEST(Info_from_peers, a_dictionary_out_of_canonical_form_is_refused) {
    std::string data = random_bytes(4 * piece_size, 54);
    std::string info = info_of(data, "data.bin");
    // "name" moved before "length".
    size_t name_at = info.find("4:name");
    size_t name_end = info.find("12:piece length");
    std::string odd = "d" + info.substr(name_at, name_end - name_at) + info.substr(1, name_at - 1) +
                      info.substr(name_end);
    ASSERT_EQ(odd.size(), info.size());
    Ctemp_dir dir;
    Ctest_engine engine("127.0.4.5");
    Ctorrent* t = engine.add_by_hash(compute_sha1(odd));
    engine.locked([&] {
        EXPECT_FALSE(t->set_info(odd));
        EXPECT_TRUE(t->wants_info());
        EXPECT_EQ(t->info_hash, compute_sha1(odd));
        EXPECT_TRUE(t->set_info(info) == false); // not this torrent's
        EXPECT_TRUE(t->wants_info());
    });
    EXPECT_TRUE(has_alert(engine, t, "Torrent: the info dictionary is not in canonical form"));
}
