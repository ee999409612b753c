// "Force recheck" of an open torrent through the admin protocol and
// `zev verify-data`: the hashing pass runs again, so data changed on disk
// after the torrent was complete is found, and good data stays complete.

#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine_helpers.h"
#include "foundation/text.h"
#include "tests/needs_tool.h"

using namespace engine_test;

namespace {

constexpr int64_t piece = 16384;

Cbencode_value metainfo_of(const std::string& name, const std::string& data) {
    Cbencode_value info(Cbencode_value::vt_dictionary);
    info.set("name", name);
    info.set("length", static_cast<int64_t>(data.size()));
    info.set("piece length", piece);
    std::string pieces;
    for (size_t at = 0; at < data.size(); at += piece)
        pieces += compute_sha1(std::string_view(data).substr(at, piece));
    info.set("pieces", pieces);
    Cbencode_value t(Cbencode_value::vt_dictionary);
    t.set("announce", "http://127.0.0.1:1/announce");
    t.set("info", info);
    return t;
}

std::string zev_binary() {
    return std::string(HARVANE_BINARY_DIR) + "/tools/zev";
}

std::string run_zev(const std::string& args, int& status) {
    std::string out;
    FILE* p = popen((zev_binary() + " " + args + " 2>&1").c_str(), "r");
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    int s = pclose(p);
    status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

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

} // namespace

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
    Cbencode_value m = metainfo_of("seed.bin", data);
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
