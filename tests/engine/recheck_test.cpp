// "Force recheck" of an open torrent through the admin protocol and
// `zev verify-data`: the hashing pass runs again, so data changed on disk
// after the torrent was complete is found, and good data stays complete.

#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cstring>

#include "engine_helpers.h"
#include "foundation/text.h"
#include "tests/needs_tool.h"

using namespace engine_test;

namespace {

constexpr int64_t piece = 16384;

// `left` of the only torrent once its check is over.
int64_t left_after_check(Cengine& e) {
    int64_t left = -2;
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(*e.server);
        const auto& t = *e.server->torrents().front();
        left = t.left;
        return !t.checking() && t.left >= 0;
    }));
    return left;
}

// Flips one byte at `at`, keeping the file's size and modification time, so
// that only hashing can tell.
void damage(const std::string& path, int64_t at) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char c = 0;
    ASSERT_EQ(pread(fd, &c, 1, at), 1);
    c ^= 0x40;
    ASSERT_EQ(pwrite(fd, &c, 1, at), 1);
    close(fd);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool whole(Cserver& s, int64_t want_left = 0) {
    std::lock_guard<Cserver> g(s);
    const auto& t = *s.torrents().front();
    return !t.checking() && t.left == want_left;
}

} // namespace

// The piece a recheck finds damaged is missing again and comes back from a
// seed, between two real engines on loopback.
TEST(ChangedData, recheck_finds_a_damaged_piece_and_a_seed_mends_it) {
    std::string data(6 * piece + 1000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 31 + i / 777);
    Cbencode_value m = metainfo_of_data("mend.bin", data, piece, "http://127.0.0.1:1/announce");
    std::string hash = info_hash_of(m);
    Ctemp_dir dir;
    std::string seed_file = dir.path + "/seed/mend.bin", leech_file = dir.path + "/leech/mend.bin";
    fs::create_directories(dir.path + "/seed");
    fs::create_directories(dir.path + "/leech");
    std::ofstream(seed_file, std::ios::binary) << data;
    std::ofstream(leech_file, std::ios::binary) << data;

    Cengine seed(dir.path + "/seed");
    seed.server->bind_address(*Cnet_address::parse_address("127.0.6.1"));
    ASSERT_TRUE(seed.start());
    ASSERT_EQ(seed.server->add_torrent(m.encode(), seed_file), Cserver::added);
    ASSERT_TRUE(wait_for([&] { return whole(*seed.server); }));
    Cengine leech(dir.path + "/leech");
    leech.server->bind_address(*Cnet_address::parse_address("127.0.6.2"));
    ASSERT_TRUE(leech.start());
    ASSERT_EQ(leech.server->add_torrent(m.encode(), leech_file), Cserver::added);
    ASSERT_TRUE(wait_for([&] { return whole(*leech.server); }));

    damage(leech_file, 2 * piece + 9);
    ASSERT_EQ(leech.server->recheck_torrent(hash), 0);
    ASSERT_TRUE(wait_for([&] { return whole(*leech.server, piece); }));
    ASSERT_EQ(leech.server->open_link(
                  zevp_link(hash, inet_addr("127.0.6.1"), seed.server->bound_peer_port())),
              0);
    ASSERT_TRUE(wait_for([&] { return whole(*leech.server); }, 60000));
    EXPECT_TRUE(read_whole(leech_file) == data);

    // Rechecked while it downloads from the seed (slowed to a piece a
    // second): the link closes for the pass and is dialled again after it,
    // so the pieces come back without being asked for.
    seed.server->upload_rate(static_cast<int>(piece));
    damage(leech_file, 1 * piece + 3);
    damage(leech_file, 5 * piece + 3);
    ASSERT_EQ(leech.server->recheck_torrent(hash), 0);
    ASSERT_TRUE(wait_for([&] { return whole(*leech.server, 2 * piece); }));
    ASSERT_EQ(leech.server->open_link(
                  zevp_link(hash, inet_addr("127.0.6.1"), seed.server->bound_peer_port())),
              0);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(*leech.server);
        return !leech.server->torrents().front()->links.empty();
    }));
    ASSERT_EQ(leech.server->recheck_torrent(hash), 0);
    {
        std::lock_guard<Cserver> g(*leech.server);
        EXPECT_TRUE(leech.server->torrents().front()->links.empty());
    }
    ASSERT_TRUE(wait_for([&] { return whole(*leech.server); }, 60000));
    EXPECT_TRUE(read_whole(leech_file) == data);
    EXPECT_EQ(leech.server->recheck_torrent(std::string(20, 'x')), 1);
}

TEST(ZevAdmin, verify_data_hashes_an_open_torrent_again) {
    SKIP_WITHOUT_TOOL(fs::exists(zev_binary()), "zev is not built");
    std::string data(10 * piece + 77, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 13 + i / 999);
    Ctemp_dir dir;
    fs::create_directories(dir.path + "/Incompletes");
    std::string path = dir.path + "/Incompletes/seed.bin";
    std::ofstream(path, std::ios::binary) << data;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    Cadmin_client c(e.admin_port());
    Cbencode_value m = metainfo_of_data("seed.bin", data, piece, "http://127.0.0.1:1/announce");
    std::string hash = info_hash_of(m);
    Cbencode_value open = action("open torrent");
    open.set("torrent", m);
    ASSERT_EQ(c.request(open).find("result").string(), "added");
    ASSERT_EQ(left_after_check(e), 0);

    // Good data stays complete.
    Cbencode_value recheck = action("recheck torrent");
    recheck.set("hash", hash);
    EXPECT_EQ(c.request(recheck).encode().string(), "de");
    EXPECT_EQ(left_after_check(e), 0);

    // A piece changed on disk after completion is missing after the recheck
    // through the admin protocol...
    damage(path, 3 * piece + 100);
    EXPECT_EQ(c.request(recheck).encode().string(), "de");
    EXPECT_EQ(left_after_check(e), piece);

    // ... and through zev, the last (short) piece as well.
    damage(path, 10 * piece + 5);
    std::string admin = "--admin 127.0.0.1:" + std::to_string(e.admin_port()) + " ";
    int status = -1;
    std::string out = run_zev(admin + "verify-data " + hex_encode(hash), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(left_after_check(e), piece + 77);

    // Refusals: no such torrent, a hash that is no hash, a torrent without
    // its info dictionary yet.
    recheck.set("hash", std::string(20, 'x'));
    EXPECT_EQ(c.request(recheck).find("error").string(), "no torrent has that info hash");
    out = run_zev(admin + "verify-data " + std::string(40, 'a'), status);
    EXPECT_EQ(status, 1) << out;
    out = run_zev(admin + "verify-data 1234", status);
    EXPECT_EQ(status, 2) << out;
    std::string waiting(40, 'e');
    Cbencode_value link = action("open link");
    link.set("link", "zevp:///" + waiting + "/");
    ASSERT_EQ(c.request(link).find("result").string(), "added");
    recheck.set("hash", hex_decode(waiting));
    EXPECT_EQ(c.request(recheck).find("error").string(), "the torrent has no data to check yet");
    out = run_zev(admin + "verify-data " + waiting, status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("no data to check yet"), std::string::npos) << out;
}
