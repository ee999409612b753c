// A torrent opened from a zevp:// link alone, between two real engines on
// loopback: the info dictionary comes from the seed the link names, the data
// goes below Incompletes as an opened torrent's does, and a restart finds
// the torrent whole, with nothing fetched again.
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/state_file.h"
#include "engine_helpers.h"
#include "foundation/text.h"

using namespace engine_test;

namespace {

using Cfile = Cdata_file;

constexpr int64_t piece = 16384;

// What a test looks at of one torrent, copied under the server's lock.
struct Cseen {
    bool found = false;
    bool wants_info = false;
    bool checking = false;
    int64_t left = -2;
    size_t info_size = 0;
    int pieces = 0;
    std::string location;
    bool info_alert = false; // "info dictionary received" among its alerts
};

Cseen look(Cserver& s, const std::string& hash) {
    std::lock_guard<Cserver> g(s);
    Cseen seen;
    for (const auto& t : s.torrents()) {
        if (t->info_hash != hash)
            continue;
        seen.found = true;
        seen.wants_info = t->wants_info();
        seen.checking = t->checking();
        seen.left = t->left;
        seen.info_size = t->info.size();
        seen.pieces = t->piece_count();
        seen.location = t->location;
        for (const Calert& a : t->alerts)
            seen.info_alert |= a.message().find("info dictionary received") != std::string::npos;
    }
    return seen;
}

// The torrent's counts, links and alerts, for a failure message.
std::string describe(Cserver& s, const std::string& hash) {
    std::lock_guard<Cserver> g(s);
    std::string text;
    for (const auto& t : s.torrents()) {
        if (t->info_hash != hash)
            continue;
        text += "left " + std::to_string(t->left) + " checking " + std::to_string(t->checking()) +
                " links " + std::to_string(t->links.size()) + " new peers " +
                std::to_string(t->new_peers.size()) + "\n";
        for (const Calert& a : t->alerts)
            text += a.source() + " " + a.message() + "\n";
    }
    return text;
}

bool whole(Cserver& s, const std::string& hash) {
    Cseen seen = look(s, hash);
    return seen.found && !seen.checking && seen.left == 0;
}

// The location saved in `dir`/state.bin for the torrent of `hash` with its
// info dictionary; empty when there is none.
std::string saved_location(const std::string& dir, const std::string& hash) {
    Cbuffer content;
    if (content.read_file(dir + "/state.bin"))
        return {};
    for (auto& t : read_state_file(content, nullptr))
        if (t->info_hash == hash && !t->info.empty())
            return t->location;
    return {};
}

struct Clink_case {
    const char* label;
    std::string name;
    std::vector<Cfile> files;
    friend void PrintTo(const Clink_case& k, std::ostream* out) { *out << k.label; }
};

class Link_download : public ::testing::TestWithParam<Clink_case> {};

} // namespace

TEST_P(Link_download, info_from_the_seed_then_the_data_then_a_restart) {
    const Clink_case& k = GetParam();
    Ctemp_dir dir;
    std::string seed_dir = dir.path + "/seed", leech_dir = dir.path + "/leech";
    fs::create_directories(seed_dir);
    fs::create_directories(leech_dir);
    for (const Cfile& f : k.files)
        write_whole(seed_dir + "/data/" + k.name + (f.path.empty() ? "" : "/" + f.path), f.data);
    Cbencode_value metainfo = metainfo_of_files(k.name, k.files);
    std::string hash = info_hash_of(metainfo);

    Cengine seed(seed_dir);
    seed.server->bind_address(Cnet_address::v4(inet_addr("127.0.5.1"), 0));
    ASSERT_TRUE(seed.start());
    ASSERT_EQ(seed.server->add_torrent(metainfo.encode(), seed_dir + "/data/" + k.name),
              Cserver::added);
    ASSERT_TRUE(wait_for([&] { return whole(*seed.server, hash); }));

    auto leech = std::make_unique<Cengine>(leech_dir);
    leech->server->bind_address(Cnet_address::v4(inet_addr("127.0.5.2"), 0));
    ASSERT_TRUE(leech->start());
    ASSERT_EQ(leech->server->open_link(
                  zevp_link(hash, inet_addr("127.0.5.1"), seed.server->bound_peer_port())),
              0);
    // The dictionary alone is saved at once, with the data's place.
    std::string location = leech_dir + "/Incompletes/" + k.name;
    EXPECT_TRUE(wait_for([&] { return saved_location(leech_dir, hash) == location; }))
        << saved_location(leech_dir, hash);
    ASSERT_TRUE(wait_for([&] { return whole(*leech->server, hash); }, 60000))
        << describe(*leech->server, hash) << "seed:\n"
        << describe(*seed.server, hash);
    Cseen got = look(*leech->server, hash);
    EXPECT_FALSE(got.wants_info);
    EXPECT_EQ(got.location, location);
    EXPECT_GT(got.info_size, 0u);
    for (const Cfile& f : k.files)
        EXPECT_TRUE(read_whole(location + (f.path.empty() ? "" : "/" + f.path)) == f.data)
            << f.path;

    // With the seed gone, a restart has only its own state and files.
    seed.stop();
    leech->stop();
    leech = std::make_unique<Cengine>(leech_dir);
    leech->server->bind_address(Cnet_address::v4(inet_addr("127.0.5.2"), 0));
    ASSERT_TRUE(leech->start());
    ASSERT_TRUE(wait_for([&] { return whole(*leech->server, hash); }));
    Cseen again = look(*leech->server, hash);
    EXPECT_FALSE(again.wants_info);
    EXPECT_EQ(again.info_size, got.info_size);
    EXPECT_EQ(again.pieces, got.pieces);
    EXPECT_EQ(again.location, location);
    EXPECT_FALSE(again.info_alert);
    for (const Cfile& f : k.files)
        EXPECT_TRUE(read_whole(location + (f.path.empty() ? "" : "/" + f.path)) == f.data);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, Link_download,
    ::testing::Values(Clink_case{"one_file", "data.bin", {{"", random_bytes(40 * piece + 77, 61)}}},
                      // Enough files that the dictionary takes more than one 4 KiB block.
                      Clink_case{"a_folder", "album",
                                 [] {
                                     std::vector<Cfile> files;
                                     for (int i = 0; i < 120; i++)
                                         files.push_back({"disc " + std::to_string(i % 3) +
                                                              "/track " + std::to_string(i) +
                                                              ".bin",
                                                          random_bytes(size_t(3000 + 97 * i),
                                                                       62 + unsigned(i))});
                                     return files;
                                 }()}),
    [](const auto& test) { return std::string(test.param.label); });
