// A torrent opened from a magnet link alone, between two real engines on
// loopback: the info dictionary comes from the seed the link names (or that
// its tracker gives), the .torrent is written to Torrents, and restarts,
// while it waits and once it is whole, fetch nothing twice.
#include <fstream>
#include <sstream>

#include "engine/state_file.h"
#include "engine_helpers.h"
#include "foundation/text.h"

using namespace engine_test;

namespace {

constexpr int64_t piece = 16384;

// What a test looks at of one torrent, copied under the server's lock.
struct Cseen {
    bool found = false;
    bool wants_info = false;
    int state = -1;
    int64_t left = -2;
    bool checking = false;
    std::string listed_name;
    std::vector<std::string> trackers;
    int32_t seeders = 0;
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
        seen.state = t->state();
        seen.left = t->left;
        seen.checking = t->checking();
        seen.listed_name = t->listed_name();
        seen.trackers = t->trackers;
        seen.seeders = t->seeders;
        for (const Calert& a : t->alerts)
            seen.info_alert |= a.message().find("info dictionary received") != std::string::npos;
    }
    return seen;
}

bool whole(Cserver& s, const std::string& hash) {
    Cseen seen = look(s, hash);
    return seen.found && !seen.checking && seen.left == 0;
}

std::string describe(Cserver& s, const std::string& hash) {
    std::lock_guard<Cserver> g(s);
    std::string text;
    for (const auto& t : s.torrents()) {
        if (t->info_hash != hash)
            continue;
        text += "left " + std::to_string(t->left) + " links " + std::to_string(t->links.size()) +
                " new peers " + std::to_string(t->new_peers.size()) + "\n";
        for (const Calert& a : t->alerts)
            text += a.source() + " " + a.message() + "\n";
    }
    return text;
}

// The torrent of `hash` as `dir`/state.bin holds it, or null.
std::unique_ptr<Ctorrent> saved(const std::string& dir, const std::string& hash) {
    Cbuffer content;
    if (content.read_file(dir + "/state.bin"))
        return nullptr;
    for (auto& t : read_state_file(content, nullptr))
        if (t->info_hash == hash)
            return std::move(t);
    return nullptr;
}

// A tracker URL as magnet links write it.
std::string escaped(const std::string& url) {
    std::string out;
    for (char c : url)
        out += c == ':' ? std::string("%3A") : c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
}

std::unique_ptr<Cengine> engine_at(const std::string& dir, const char* address) {
    auto e = std::make_unique<Cengine>(dir);
    e->server->bind_address(Cnet_address::v4(inet_addr(address), 0));
    return e;
}

struct Cswarm {
    Ctemp_dir dir;
    std::string seed_dir = dir.path + "/seed";
    std::string leech_dir = dir.path + "/leech";
    std::string name = "movie.bin";
    std::string data = random_bytes(30 * piece + 5, 71);
    Cswarm() {
        fs::create_directories(seed_dir + "/data");
        fs::create_directories(leech_dir);
        std::ofstream(seed_dir + "/data/" + name, std::ios::binary) << data;
    }
    // Starts the seed with the torrent, whole.
    std::string start_seed(Cengine& seed, const std::string& tracker) {
        Cbencode_value metainfo = metainfo_of_data(name, data, piece, tracker);
        EXPECT_TRUE(seed.start());
        EXPECT_EQ(seed.server->add_torrent(metainfo.encode(), seed_dir + "/data/" + name),
                  Cserver::added);
        std::string hash = info_hash_of(metainfo);
        EXPECT_TRUE(wait_for([&] { return whole(*seed.server, hash); }));
        return hash;
    }
    std::string hash() const { return info_hash_of(metainfo_of_data(name, data, piece)); }
    bool data_arrived() const { return read_whole(leech_dir + "/Incompletes/" + name) == data; }
};

} // namespace

TEST(MagnetDownload, from_the_peer_it_names_then_a_restart_fetches_nothing) {
    Cswarm w;
    auto seed = engine_at(w.seed_dir, "127.0.6.1");
    std::string hash = w.start_seed(*seed, "");
    auto leech = engine_at(w.leech_dir, "127.0.6.2");
    ASSERT_TRUE(leech->start());
    std::string tracker = "udp://127.0.0.99:1/announce";
    std::string link = "magnet:?xt=urn:btih:" + hex_encode(hash) +
                       "&dn=My+movie&tr=udp%3A%2F%2F127.0.0.99%3A1%2Fannounce&x.pe=127.0.6.1:" +
                       std::to_string(seed->server->bound_peer_port());
    Cserver::Clink_opened opened;
    ASSERT_EQ(leech->server->open_link(link, &opened), 0);
    EXPECT_TRUE(opened.added);
    EXPECT_EQ(opened.info_hash, hash);

    ASSERT_TRUE(wait_for([&] { return whole(*leech->server, hash); }, 60000))
        << describe(*leech->server, hash);
    EXPECT_TRUE(w.data_arrived());
    Cseen got = look(*leech->server, hash);
    EXPECT_FALSE(got.wants_info);
    EXPECT_EQ(got.state, 1);
    EXPECT_TRUE(got.info_alert);
    EXPECT_EQ(got.trackers, std::vector<std::string>{tracker});
    // The .torrent: the dictionary and the link's trackers.
    Cbuffer file;
    ASSERT_EQ(file.read_file(w.leech_dir + "/Torrents/" + w.name + ".torrent"), 0);
    Cbencode_value torrent(file);
    EXPECT_EQ(info_hash_of(torrent), hash);
    EXPECT_EQ(torrent.find("announce").string(), tracker);
    EXPECT_EQ(leech->server->get_magnet_link(hash),
              "magnet:?xt=urn:btih:" + hex_encode(hash) +
                  "&dn=movie.bin&tr=" + "udp%3A%2F%2F127.0.0.99%3A1%2Fannounce");
    // Opened again, it is the same torrent.
    opened = {};
    EXPECT_EQ(leech->server->open_link(link, &opened), 0);
    EXPECT_FALSE(opened.added);

    // With the seed gone, a restart has only its own state and files.
    seed->stop();
    leech->stop();
    leech = engine_at(w.leech_dir, "127.0.6.2");
    ASSERT_TRUE(leech->start());
    ASSERT_TRUE(wait_for([&] { return whole(*leech->server, hash); }));
    Cseen again = look(*leech->server, hash);
    EXPECT_FALSE(again.wants_info);
    EXPECT_FALSE(again.info_alert);
    EXPECT_EQ(again.trackers, std::vector<std::string>{tracker});
    EXPECT_TRUE(w.data_arrived());
}

TEST(MagnetDownload, waiting_for_metadata_survives_a_restart_and_the_tracker_finds_the_seed) {
    Cswarm w;
    std::string hash = w.hash();
    auto seed = engine_at(w.seed_dir, "127.0.6.3");
    std::string tracker =
        "udp://127.0.6.3:" + std::to_string(seed->server->tracker_port()) + "/announce";
    auto leech = engine_at(w.leech_dir, "127.0.6.4");
    ASSERT_TRUE(leech->start());
    std::string link = "magnet:?xt=urn:btih:" + hex_encode(hash) +
                       "&dn=Waiting%20name&tr=" + tracker + "&x.pe=127.0.6.9:7";
    ASSERT_EQ(leech->server->open_link(link), 0);
    Cseen waiting = look(*leech->server, hash);
    EXPECT_TRUE(waiting.wants_info);
    EXPECT_EQ(waiting.state, 3);
    EXPECT_EQ(waiting.listed_name, "Waiting name");
    EXPECT_EQ(leech->server->get_magnet_link(hash),
              "magnet:?xt=urn:btih:" + hex_encode(hash) +
                  "&dn=Waiting%20name&tr=" + escaped(tracker));
    // Saved with its hash, name, trackers and the peer it was to try.
    ASSERT_TRUE(wait_for([&] { return saved(w.leech_dir, hash) != nullptr; }));
    leech->stop();
    std::unique_ptr<Ctorrent> record = saved(w.leech_dir, hash);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->wants_info());
    EXPECT_EQ(record->link_name, "Waiting name");
    EXPECT_EQ(record->trackers, std::vector<std::string>{tracker});
    // The link's peer, tried and gone by now, is tried again at the next start.
    EXPECT_EQ(record->new_peers.count(Cnet_address::v4(inet_addr("127.0.6.9"), 0)), 1u);

    // The seed announces to its own tracker before the leech starts again.
    ASSERT_EQ(w.start_seed(*seed, tracker), hash);
    ASSERT_EQ(seed->server->bound_tracker_port(), seed->server->tracker_port());
    ASSERT_TRUE(wait_for([&] { return look(*seed->server, hash).seeders > 0; }))
        << describe(*seed->server, hash);
    leech = engine_at(w.leech_dir, "127.0.6.4");
    ASSERT_TRUE(leech->start());
    Cseen loaded = look(*leech->server, hash);
    ASSERT_TRUE(loaded.found);
    // The seed may have given it the dictionary already.
    if (loaded.wants_info) {
        EXPECT_EQ(loaded.listed_name, "Waiting name");
    }
    EXPECT_EQ(loaded.trackers, std::vector<std::string>{tracker});
    ASSERT_TRUE(wait_for([&] { return whole(*leech->server, hash); }, 60000))
        << describe(*leech->server, hash);
    EXPECT_TRUE(w.data_arrived());
    EXPECT_TRUE(fs::exists(w.leech_dir + "/Torrents/" + w.name + ".torrent"));
}

TEST(MagnetDownload, refused_links_say_why) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    const struct {
        std::string link;
        int result;
        std::string problem;
    } cases[] = {
        {"magnet:?dn=x", Cserver::link_bad_magnet,
         "the magnet link has no xt=urn:btih: parameter naming the torrent"},
        {"magnet:?xt=urn:btih:abcd", Cserver::link_bad_magnet,
         "the btih info hash is neither 40 hexadecimal digits nor 32 base32 characters"},
        {"http://example/x.torrent", Cserver::link_not_zevp, "not a magnet: or zevp:// link"},
        {"zevp:///abc/", Cserver::link_bad_hash, "the info hash is not 40 hexadecimal digits"},
    };
    for (const auto& c : cases) {
        Cserver::Clink_opened opened;
        EXPECT_EQ(e.server->open_link(c.link, &opened), c.result) << c.link;
        EXPECT_EQ(opened.problem, c.problem) << c.link;
    }
    std::lock_guard<Cserver> g(*e.server);
    EXPECT_TRUE(e.server->torrents().empty());
}

// Older versions saved a torrent from a link that had no info dictionary yet
// without its hash: such a file still loads, its ordinary torrents whole, and
// the record that names no torrent is left out.
TEST(MagnetDownload, state_of_the_older_layout_loads) {
    Ctemp_dir dir;
    std::list<std::unique_ptr<Ctorrent>> torrents;
    auto waiting = std::make_unique<Ctorrent>();
    waiting->trackers = {"http://t/"};
    torrents.push_back(std::move(waiting));
    auto ordinary = std::make_unique<Ctorrent>();
    Cbencode_value m = make_metainfo("old.bin");
    ASSERT_EQ(ordinary->parse_metainfo(m.encode()), metainfo_error::none);
    ordinary->location = dir.path + "/data/old.bin";
    torrents.push_back(std::move(ordinary));
    ASSERT_EQ(write_state_file(torrents, false).write_file(dir.path + "/state.bin"), 0);
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    std::lock_guard<Cserver> g(*e.server);
    ASSERT_EQ(e.server->torrents().size(), 1u);
    EXPECT_EQ(e.server->torrents().front()->info_hash, info_hash_of(m));
    for (const Calert& a : e.server->alerts())
        EXPECT_NE(a.level(), 0) << a.message();
}
