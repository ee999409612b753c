// The details of one torrent: the metainfo's fields, the pieces, the dates
// kept in state.bin across restarts, and each tracker's state against real
// trackers (opentracker over HTTP and UDP, a closed port) on loopback, with a
// download between two engines.

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "engine/state_file.h"
#include "engine_helpers.h"
#include "foundation/alert.h"
#include "foundation/clock.h"
#include "tests/needs_tool.h"
#include "torrent/torrent_details.h"

extern char** environ;

using namespace engine_test;

namespace {

using Ctiers = std::vector<std::vector<std::string>>;

// `m` with an announce list of these tiers ("announce" is the first URL).
Cbencode_value with_tiers(Cbencode_value m, const Ctiers& tiers) {
    Cbencode_value list(Cbencode_value::vt_list);
    for (const auto& tier : tiers) {
        Cbencode_value urls(Cbencode_value::vt_list);
        for (const std::string& url : tier)
            urls.append(Cbencode_value(url));
        list.append(urls);
    }
    m.set("announce", tiers.front().front());
    m.set("announce-list", list);
    return m;
}

// `m` with the top dictionary's texts and the info's private flag.
Cbencode_value with_fields(Cbencode_value m, const std::string& comment,
                           const std::string& created_by, bool is_private) {
    m.set("comment", comment);
    m.set("created by", created_by);
    if (is_private) {
        Cbencode_value info = m.find("info");
        info.set("private", int64_t(1));
        m.set("info", info);
    }
    return m;
}

Cbuffer state_record(const Ctorrent& t) {
    Cbuffer b;
    Cstream_writer w(b.write_start(t.state_size()));
    t.save_state(w, false);
    EXPECT_EQ(static_cast<size_t>(w.w() - b.data()), t.state_size());
    return b;
}

std::string describe(const Ctorrent_details& d) {
    std::string s;
    for (const Ctracker_details& t : d.trackers)
        s += t.url + " tier " + std::to_string(t.tier) + " status " + std::to_string(t.status) +
             " error '" + t.error + "' seeders " + std::to_string(t.seeders) + " leechers " +
             std::to_string(t.leechers) + " downloaded " + std::to_string(t.downloaded) +
             " peers " + std::to_string(t.peers_received) + " next " +
             std::to_string(t.next_announce) + "\n";
    return s;
}

const Ctracker_details* tracker_of(const Ctorrent_details& d, const std::string& url) {
    for (const Ctracker_details& t : d.trackers)
        if (t.url == url)
            return &t;
    return nullptr;
}

// The details of `hash`, or empty ones when the engine has no such torrent.
Ctorrent_details details_of(Cengine& e, const std::string& hash) {
    Ctorrent_details d;
    if (!e.server->torrent_details(hash, d))
        return Ctorrent_details();
    return d;
}

bool all_pieces(const Ctorrent_details& d, char value) {
    return !d.pieces.empty() &&
           std::all_of(d.pieces.begin(), d.pieces.end(), [&](char c) { return c == value; });
}

} // namespace

// The metainfo's own fields, the piece map's three values and the tiers of
// the announce list, read from a torrent object.
TEST(TorrentDetails, metainfo_fields_pieces_and_tiers) {
    Ctemp_dir dir;
    std::string a = random_bytes(3 * 16384, 1), c = random_bytes(2 * 16384 + 100, 2);
    Cbencode_value m = with_fields(
        with_tiers(metainfo_of_files("folder", {{"a", a}, {"b/c", c}}),
                   {{"http://127.0.0.1:1/one", "http://127.0.0.1:1/two"}, {"udp://127.0.0.1:2"}}),
        "A comment \xc3\xa9", "mktorrent 1.1", true);
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(m.encode()), metainfo_error::none);
    t.open_storage(dir.path + "/folder");
    while (t.check_round())
        ;
    t.set_file_priority("/a", skip_priority);
    t.pieces[0].valid = true;
    t.pieces[3].chunks.assign(1, 1); // a block of it is in
    t.pieces[4].verifying = true;
    // The tracker client moves the tracker that answered to the front.
    std::swap(t.trackers[0], t.trackers[2]);

    Ctorrent_details d;
    t.details(d);
    EXPECT_EQ(d.info_hash, t.info_hash);
    EXPECT_EQ(d.name, "folder");
    EXPECT_EQ(d.save_path, dir.path + "/folder");
    EXPECT_EQ(d.size, int64_t(a.size() + c.size()));
    EXPECT_EQ(d.selected_size, int64_t(c.size()));
    EXPECT_EQ(d.piece_size, 16384);
    EXPECT_EQ(d.pieces, std::string("\2\0\0\1\1\0", 6));
    EXPECT_EQ(d.comment, "A comment \xc3\xa9");
    EXPECT_EQ(d.created_by, "mktorrent 1.1");
    EXPECT_TRUE(d.private_torrent);
    EXPECT_EQ(d.magnet_link, t.magnet_link());
    EXPECT_EQ(d.magnet_link.rfind("magnet:?xt=urn:btih:" + hex_encode(t.info_hash), 0), 0u);
    EXPECT_NE(d.magnet_link.find("dn=folder"), std::string::npos);
    EXPECT_EQ(d.added_time, 0); // set by the engine that opens it
    EXPECT_EQ(d.completed_time, 0);
    ASSERT_EQ(d.trackers.size(), 3u) << describe(d);
    // By tier, then in the client's order.
    EXPECT_EQ(d.trackers[0].url, "http://127.0.0.1:1/two");
    EXPECT_EQ(d.trackers[1].url, "http://127.0.0.1:1/one");
    EXPECT_EQ(d.trackers[2].url, "udp://127.0.0.1:2");
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.trackers[i].tier, i < 2 ? 0 : 1);
        EXPECT_EQ(d.trackers[i].status, Ctracker_details::not_contacted);
        EXPECT_EQ(d.trackers[i].seeders, -1);
        EXPECT_EQ(d.trackers[i].next_announce, -1);
    }

    // A lone "announce" is tier 0; a torrent without trackers lists none.
    Ctorrent lone, none;
    ASSERT_EQ(lone.parse_metainfo(metainfo_of_data("x", a, 16384, "http://127.0.0.1:1/a").encode()),
              metainfo_error::none);
    ASSERT_EQ(none.parse_metainfo(metainfo_of_data("x", a).encode()), metainfo_error::none);
    lone.details(d);
    ASSERT_EQ(d.trackers.size(), 1u);
    EXPECT_EQ(d.trackers[0].tier, 0);
    EXPECT_EQ(d.comment, "");
    EXPECT_FALSE(d.private_torrent);
    EXPECT_EQ(d.pieces, std::string(3, Ctorrent_details::piece_missing));
    none.details(d);
    EXPECT_TRUE(d.trackers.empty());
}

// The dates, texts and tiers go to a part of their own at the end of the
// saved record: a record without them keeps the older layout byte for byte,
// one with them reads back whole, and a cut inside the part does not read.
TEST(TorrentDetails, state_record_part_of_dates_texts_and_tiers) {
    Cbencode_value m =
        with_tiers(metainfo_of_data("s", random_bytes(40000, 3)),
                   {{"http://127.0.0.1:1/a"}, {"http://127.0.0.1:1/b", "udp://c:1"}});
    Ctorrent t;
    ASSERT_EQ(t.parse_metainfo(m.encode()), metainfo_error::none);
    // The tracker client moves the one that answered to the front.
    std::swap(t.trackers[0], t.trackers[2]);
    Cbuffer older = state_record(t);
    // The older layout: trackers, info, location, counters, flags, priorities, peers.
    EXPECT_EQ(older.size(), 40 + t.info.size() + t.location.size() + t.pieces.size() + 1 +
                                (4 + 20) + (4 + 20) + (4 + 9));
    Ctorrent plain;
    Cstream_reader rp(older.data(), older.size());
    ASSERT_EQ(plain.load_state(rp), 0);
    EXPECT_EQ(plain.added_time, 0);

    t.added_time = 1700000000;
    t.completed_time = 1700000123;
    t.comment = "c";
    t.created_by = "by";
    Cbuffer b = state_record(t);
    ASSERT_EQ(b.size(), older.size() + 4 + 16 + 5 + 6 + 4 + 3 * 4);
    EXPECT_EQ(b.string().substr(0, older.size()), older.string());
    EXPECT_EQ(b.string().substr(older.size(), 4), "HVdt");
    // The tiers follow the list as it is now.
    EXPECT_EQ(hex_encode(b.string().substr(b.size() - 16)), "00000003"
                                                            "00000001"
                                                            "00000001"
                                                            "00000000");
    Ctorrent back;
    Cstream_reader r(b.data(), b.size());
    ASSERT_EQ(back.load_state(r), 0);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(back.added_time, 1700000000);
    EXPECT_EQ(back.completed_time, 1700000123);
    EXPECT_EQ(back.comment, "c");
    EXPECT_EQ(back.created_by, "by");
    EXPECT_EQ(back.trackers, t.trackers);
    EXPECT_EQ(back.tracker_tier_list(), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(state_record(back).string(), b.string());
    for (size_t n = older.size() + 4; n < b.size(); n++) {
        std::vector<unsigned char> part(b.data(), b.data() + n);
        Ctorrent cut;
        Cstream_reader rc(part.data(), part.size());
        EXPECT_NE(cut.load_state(rc), 0) << n;
    }

    // The part written byte by byte (the fuzz seed) after an older record.
    Cbuffer seed;
    ASSERT_EQ(seed.read_file(std::string(HARVANE_SOURCE_DIR) +
                             "/fuzz/seeds/torrent_state/record_with_details.bin"),
              0);
    Ctorrent by_hand;
    Cstream_reader rs(seed.data(), seed.size());
    ASSERT_EQ(by_hand.load_state(rs), 0);
    EXPECT_EQ(rs.remaining(), 0u);
    EXPECT_EQ(by_hand.added_time, 1700000000);
    EXPECT_EQ(by_hand.completed_time, 1700000456);
    EXPECT_EQ(by_hand.comment, "A comment");
    EXPECT_EQ(by_hand.created_by, "mktorrent 1.1");
    EXPECT_EQ(by_hand.tracker_tier_list(), std::vector<int>{0});
    EXPECT_EQ(state_record(by_hand).string(), seed.string());
}

// A torrent gets its added date when opened and its completed date when its
// check pass finds the data complete; both, with the metainfo's texts and
// tiers, come back after a restart. A state.bin of a version without the
// dates loads, its torrents dated from that load and saved with it.
TEST(Torrent_details_engine, dates_survive_a_restart_and_old_state_gets_a_date) {
    Ctemp_dir dir;
    std::string data = random_bytes(5 * 16384, 4);
    write_whole(dir.path + "/data/x.bin", data);
    Cbencode_value m = with_fields(
        with_tiers(metainfo_of_data("x.bin", data),
                   {{"http://127.0.0.1:1/a"}, {"http://127.0.0.1:1/b", "http://127.0.0.1:1/c"}}),
        "kept", "maker", false);
    std::string hash = info_hash_of(m);
    fs::create_directories(dir.path + "/engine");
    Ctorrent_details first;
    int64_t before = now_seconds();
    {
        Cengine e(dir.path + "/engine");
        ASSERT_TRUE(e.start());
        ASSERT_EQ(e.server->add_torrent(m.encode(), dir.path + "/data/x.bin"), 0);
        ASSERT_TRUE(wait_for([&] {
            first = details_of(e, hash);
            return first.completed_time != 0;
        }));
    }
    EXPECT_GE(first.added_time, before);
    EXPECT_LE(first.added_time, now_seconds());
    EXPECT_GE(first.completed_time, first.added_time);
    EXPECT_TRUE(all_pieces(first, Ctorrent_details::piece_have));
    EXPECT_EQ(first.save_path, dir.path + "/data/x.bin");
    EXPECT_EQ(first.name, "x.bin");

    // The clock moves on, so that a date set again would differ.
    shift_wall_clock_for_tests(1000);
    {
        Cengine e(dir.path + "/engine");
        ASSERT_TRUE(e.start());
        Ctorrent_details again;
        ASSERT_TRUE(wait_for([&] {
            again = details_of(e, hash);
            return !again.info_hash.empty() && again.completed_time != 0;
        }));
        EXPECT_EQ(again.added_time, first.added_time);
        EXPECT_EQ(again.completed_time, first.completed_time);
        EXPECT_EQ(again.comment, "kept");
        EXPECT_EQ(again.created_by, "maker");
        ASSERT_EQ(again.trackers.size(), 3u);
        for (const Ctracker_details& t : again.trackers)
            EXPECT_EQ(t.tier, t.url == "http://127.0.0.1:1/a" ? 0 : 1) << t.url;
    }

    // The same state as an older version wrote it: no part after the record.
    Cbuffer saved;
    ASSERT_EQ(saved.read_file(dir.path + "/engine/state.bin"), 0);
    auto torrents = read_state_file(saved, nullptr);
    ASSERT_EQ(torrents.size(), 1u);
    Ctorrent& old = *torrents.front();
    ASSERT_EQ(old.added_time, first.added_time);
    old.added_time = old.completed_time = 0;
    old.comment.clear();
    old.created_by.clear();
    Cbuffer old_file = write_state_file(torrents, false);
    ASSERT_EQ(old_file.string().find("HVdt"), std::string::npos);
    write_whole(dir.path + "/old/state.bin", old_file.string());
    shift_wall_clock_for_tests(1000);
    int64_t load_time = now_seconds();
    Ctorrent_details loaded;
    {
        Cengine e(dir.path + "/old");
        ASSERT_TRUE(e.start());
        ASSERT_TRUE(wait_for([&] {
            loaded = details_of(e, hash);
            return loaded.completed_time != 0;
        }));
    }
    EXPECT_GE(loaded.added_time, load_time);
    EXPECT_GE(loaded.completed_time, loaded.added_time);
    Cbuffer resaved;
    ASSERT_EQ(resaved.read_file(dir.path + "/old/state.bin"), 0);
    auto kept = read_state_file(resaved, nullptr);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front()->added_time, loaded.added_time);
    EXPECT_EQ(kept.front()->completed_time, loaded.completed_time);
    shift_wall_clock_for_tests(-2000);
}

// A magnet link's torrent: the link's name and trackers (one tier each, in
// order), no pieces and no place on disk until the info dictionary is in.
TEST(Torrent_details_engine, magnet_link_fields) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    // A tracker that takes the connection and never answers.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t size = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &size);
    std::string silent_url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/a";
    std::string hash(20, '\x5a');
    std::string link = "magnet:?xt=urn:btih:" + hex_encode(hash) +
                       "&dn=A+name&tr=http%3A%2F%2F127.0.0.1%3A" +
                       std::to_string(ntohs(a.sin_port)) + "%2Fa&tr=udp%3A%2F%2F127.0.0.1%3A2";
    ASSERT_EQ(e.server->open_link(link), 0);
    int64_t opened = now_seconds();
    Ctorrent_details d = details_of(e, hash);
    EXPECT_EQ(d.info_hash, hash);
    EXPECT_EQ(d.name, "A name");
    EXPECT_EQ(d.save_path, "");
    EXPECT_TRUE(d.pieces.empty());
    EXPECT_EQ(d.size, 0);
    EXPECT_LE(d.added_time, opened);
    EXPECT_GE(d.added_time, opened - 5);
    EXPECT_EQ(d.completed_time, 0);
    EXPECT_EQ(d.magnet_link, e.server->get_magnet_link(hash));
    ASSERT_EQ(d.trackers.size(), 2u);
    EXPECT_EQ(d.trackers[0].url, silent_url);
    EXPECT_EQ(d.trackers[0].tier, 0);
    EXPECT_EQ(d.trackers[1].url, "udp://127.0.0.1:2");
    EXPECT_EQ(d.trackers[1].tier, 1);
    // While its announce is under way, the tracker is updating, its announce
    // due now.
    ASSERT_TRUE(wait_for([&] {
        d = details_of(e, hash);
        return d.trackers.size() == 2 && d.trackers[0].status == Ctracker_details::updating;
    })) << describe(d);
    EXPECT_EQ(d.trackers[0].next_announce, 0);
    EXPECT_EQ(d.trackers[1].status, Ctracker_details::not_contacted);
    EXPECT_EQ(d.trackers[1].next_announce, -1);
    Ctorrent_details none;
    EXPECT_FALSE(e.server->torrent_details(std::string(20, '\x01'), none));
    e.stop();
    ::close(silent);
}

namespace {

// A port free for both TCP and UDP on 127.0.0.1 right now.
int free_tcp_udp_port() {
    for (int attempt = 0; attempt < 50; attempt++) {
        int port = free_port();
        int u = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool free = ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(u);
        if (free)
            return port;
    }
    return 0;
}

// opentracker on 127.0.0.1, HTTP and UDP on one port, serving the hashes of
// its whitelist; ended by its pid.
class Copentracker {
public:
    Copentracker(const std::string& folder, const std::vector<std::string>& hashes) : dir(folder) {
        fs::create_directories(dir);
        std::ofstream list(dir + "/whitelist");
        for (const std::string& h : hashes)
            list << hex_encode(h) << "\n";
        list.close();
        port = free_tcp_udp_port();
        std::ofstream(dir + "/opentracker.conf")
            << "listen.tcp 127.0.0.1:" << port << "\nlisten.udp 127.0.0.1:" << port
            << "\naccess.whitelist /whitelist\ntracker.rootdir " << dir << "\n";
        std::string config = dir + "/opentracker.conf", log = dir + "/log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* argv[] = {"opentracker", "-f", config.c_str(), nullptr};
        if (posix_spawn(&pid, "/usr/bin/opentracker", &actions, nullptr, const_cast<char**>(argv),
                        environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Copentracker() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
    }
    // True once it accepts connections.
    bool up() {
        return pid > 0 && wait_for([&] {
                   int s = ::socket(AF_INET, SOCK_STREAM, 0);
                   sockaddr_in a{};
                   a.sin_family = AF_INET;
                   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                   a.sin_port = htons(static_cast<uint16_t>(port));
                   bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                   ::close(s);
                   return ok;
               });
    }
    std::string http() const { return "http://127.0.0.1:" + std::to_string(port) + "/announce"; }
    std::string udp() const { return "udp://127.0.0.1:" + std::to_string(port); }

    std::string dir;
    int port = 0;
    pid_t pid = -1;
};

} // namespace

// A seed announces over UDP, a second engine over HTTP after a tracker on a
// closed port fails; the second finds the first through the tracker and
// downloads the torrent. Each tracker's row shows what happened to it, and
// the piece map goes from missing to have.
TEST(Torrent_details_trackers, tracker_table_and_download_against_opentracker) {
    SKIP_WITHOUT_TOOL(access("/usr/bin/opentracker", X_OK) == 0, "opentracker is not installed");
    if (geteuid() != 0)
        GTEST_SKIP() << "opentracker changes root into its folder, which needs root";
    Ctemp_dir dir;
    std::string data = random_bytes(20 * 16384 + 77, 5);
    Cbencode_value plain = metainfo_of_data("shared.bin", data);
    std::string hash = info_hash_of(plain);
    Copentracker tracker(dir.path + "/tracker", {hash});
    ASSERT_TRUE(tracker.up()) << read_whole(dir.path + "/tracker/log");
    std::string closed = "http://127.0.0.1:" + std::to_string(free_port()) + "/announce";
    std::string later = "http://127.0.0.1:" + std::to_string(free_port()) + "/later";

    write_whole(dir.path + "/seed/shared.bin", data);
    fs::create_directories(dir.path + "/seed_engine");
    fs::create_directories(dir.path + "/leech_engine");
    Cengine seed(dir.path + "/seed_engine");
    Cengine leech(dir.path + "/leech_engine");
    ASSERT_TRUE(seed.start());
    ASSERT_TRUE(leech.start());
    ASSERT_EQ(seed.server->add_torrent(with_tiers(plain, {{tracker.udp()}}).encode(),
                                       dir.path + "/seed/shared.bin"),
              0);
    Ctorrent_details s;
    ASSERT_TRUE(wait_for([&] {
        s = details_of(seed, hash);
        return !s.trackers.empty() && s.trackers[0].status == Ctracker_details::working;
    })) << describe(s);
    EXPECT_EQ(s.trackers[0].seeders, 1) << describe(s);
    EXPECT_EQ(s.trackers[0].leechers, 0) << describe(s);
    EXPECT_EQ(s.trackers[0].downloaded, -1) << describe(s); // UDP gives none
    EXPECT_EQ(s.trackers[0].error, "");

    ASSERT_EQ(
        leech.server->add_torrent(with_tiers(plain, {{closed}, {tracker.http()}, {later}}).encode(),
                                  dir.path + "/leech/shared.bin"),
        0);
    // Nothing is in before the torrent's first pass.
    Ctorrent_details d = details_of(leech, hash);
    EXPECT_EQ(d.pieces, std::string(21, Ctorrent_details::piece_missing));
    EXPECT_EQ(d.completed_time, 0);
    EXPECT_EQ(d.total_downloaded, 0);
    ASSERT_TRUE(wait_for([&] {
        d = details_of(leech, hash);
        const Ctracker_details* t = tracker_of(d, tracker.http());
        return t && t->status == Ctracker_details::working;
    })) << describe(d);
    ASSERT_EQ(d.trackers.size(), 3u);
    EXPECT_EQ(d.trackers[0].url, closed);
    EXPECT_EQ(d.trackers[0].tier, 0);
    EXPECT_EQ(d.trackers[0].status, Ctracker_details::failed);
    EXPECT_EQ(d.trackers[0].error.rfind("Tracker: HTTP: connect failed: ", 0), 0u) << describe(d);
    EXPECT_EQ(d.trackers[0].next_announce, -1);
    const Ctracker_details& working = d.trackers[1];
    EXPECT_EQ(working.tier, 1);
    EXPECT_EQ(working.error, "");
    // The leech may be done and have announced so before this look.
    EXPECT_GE(working.seeders, 1) << describe(d);
    EXPECT_EQ(working.seeders + working.leechers, 2) << describe(d);
    EXPECT_GE(working.downloaded, 0) << describe(d);
    // opentracker names the asking peer too.
    EXPECT_GE(working.peers_received, 1) << describe(d);
    EXPECT_GE(working.next_announce, 250) << describe(d);
    EXPECT_LE(working.next_announce, 24 * 3600) << describe(d);
    EXPECT_EQ(d.trackers[2].url, later);
    EXPECT_EQ(d.trackers[2].tier, 2);
    EXPECT_EQ(d.trackers[2].status, Ctracker_details::not_contacted);
    EXPECT_EQ(d.trackers[2].next_announce, -1);
    // The failure's text is the alert's.
    {
        std::lock_guard<Cserver> g(*leech.server);
        bool alerted = false;
        for (const auto& t : leech.server->torrents())
            for (const Calert& a : t->alerts)
                alerted = alerted || a.message() == d.trackers[0].error;
        EXPECT_TRUE(alerted) << d.trackers[0].error;
    }

    // The download, found through the tracker.
    ASSERT_TRUE(wait_for(
        [&] {
            d = details_of(leech, hash);
            return all_pieces(d, Ctorrent_details::piece_have) && d.completed_time != 0;
        },
        60000))
        << describe(d);
    EXPECT_GE(d.completed_time, d.added_time);
    EXPECT_GE(d.total_downloaded, int64_t(data.size()));
    EXPECT_EQ(read_whole(dir.path + "/leech/shared.bin"), data);

    // The seed announces again and hears of the other peer, a seed now.
    ASSERT_EQ(seed.server->announce(hash), 0);
    ASSERT_TRUE(wait_for([&] {
        s = details_of(seed, hash);
        return s.trackers[0].status == Ctracker_details::working && s.trackers[0].seeders == 2 &&
               s.trackers[0].next_announce > 0;
    })) << describe(s);
    EXPECT_EQ(s.trackers[0].peers_received, 2) << describe(s);
    EXPECT_GE(s.trackers[0].next_announce, 50) << describe(s);

    // A torrent off the tracker's whitelist is refused with a reason over
    // HTTP; over UDP opentracker says nothing.
    for (auto [url, error] : {std::pair(tracker.http(), "Tracker: failure reason: "),
                              std::pair(tracker.udp(), "Tracker: UDP: no reply")}) {
        SCOPED_TRACE(url);
        Cbencode_value other =
            with_tiers(metainfo_of_data("other " + url.substr(0, 3), data), {{url}});
        std::string other_hash = info_hash_of(other);
        ASSERT_EQ(leech.server->add_torrent(other.encode(), dir.path + "/other.bin"), 0);
        Ctorrent_details o;
        ASSERT_TRUE(wait_for(
            [&] {
                o = details_of(leech, other_hash);
                return !o.trackers.empty() && o.trackers[0].status == Ctracker_details::failed;
            },
            60000))
            << describe(o); // a UDP exchange waits 15 s for its reply
        EXPECT_EQ(o.trackers[0].error.rfind(error, 0), 0u) << describe(o);
        EXPECT_EQ(o.trackers[0].seeders, -1);
        EXPECT_EQ(leech.server->close_torrent(other_hash, false), 0);
    }
}

// The same details through the admin protocol ("get details") and zev.
TEST(Torrent_details_engine, admin_request_and_zev_details) {
    SKIP_WITHOUT_TOOL(fs::exists(HARVANE_BINARY_DIR "/tools/zev"), "zev is not built");
    Ctemp_dir dir;
    std::string data = random_bytes(5 * 16384, 6);
    write_whole(dir.path + "/data/d.bin", data);
    std::string closed = "http://127.0.0.1:" + std::to_string(free_port()) + "/announce";
    Cbencode_value m = with_fields(
        with_tiers(metainfo_of_data("d.bin", data), {{closed}, {"http://127.0.0.1:1/b"}}),
        "Some words", "maker 2", true);
    std::string hash = info_hash_of(m);
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    ASSERT_EQ(e.server->add_torrent(m.encode(), dir.path + "/data/d.bin"), 0);
    Ctorrent_details d;
    ASSERT_TRUE(wait_for([&] {
        d = details_of(e, hash);
        return d.completed_time != 0 && !d.trackers.empty() &&
               d.trackers[0].status == Ctracker_details::failed;
    })) << describe(d);

    Cadmin_client c(e.admin_port());
    ASSERT_TRUE(c.connected);
    Cbencode_value request = action("get details");
    request.set("hash", hash);
    Cbencode_value reply = c.request(request);
    const Cbencode_value& v = reply.find("details");
    EXPECT_EQ(v.find("name").string(), "d.bin");
    EXPECT_EQ(v.find("save path").string(), dir.path + "/data/d.bin");
    EXPECT_EQ(v.find("size").integer(), int64_t(data.size()));
    EXPECT_EQ(v.find("pieces").string(), std::string(5, Ctorrent_details::piece_have));
    EXPECT_EQ(v.find("added").integer(), d.added_time);
    EXPECT_EQ(v.find("completed").integer(), d.completed_time);
    EXPECT_EQ(v.find("comment").string(), "Some words");
    EXPECT_EQ(v.find("created by").string(), "maker 2");
    EXPECT_EQ(v.find("private").integer(), 1);
    EXPECT_EQ(v.find("magnet link").string(), d.magnet_link);
    const Cbencode_value::t_list& trackers = v.find("trackers").list();
    ASSERT_EQ(trackers.size(), 2u);
    EXPECT_EQ(trackers[0].find("url").string(), closed);
    EXPECT_EQ(trackers[0].find("status").string(), "failed");
    EXPECT_EQ(trackers[0].find("error").string(), d.trackers[0].error);
    EXPECT_EQ(trackers[0].find("seeders").integer(), -1);
    EXPECT_EQ(trackers[1].find("tier").integer(), 1);
    request.set("hash", std::string(20, '\x02'));
    EXPECT_EQ(c.request(request).find("error").string(), "no torrent has that info hash");

    std::string admin = "--admin 127.0.0.1:" + std::to_string(e.admin_port()) + " ";
    std::string hex = hex_encode(hash);
    int status = -1;
    std::string text = run_zev(admin + "details " + hex, status);
    EXPECT_EQ(status, 0) << text;
    for (const std::string& part : std::vector<std::string>{
             "name         d.bin\n", "pieces       5 x 16 k: 5 have, 0 downloading, 0 missing\n",
             "comment      Some words\n", "private      yes\n", "error: " + d.trackers[0].error,
             "   0  failed ", closed})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    std::string json = run_zev(admin + "--json details " + hex, status);
    EXPECT_EQ(status, 0) << json;
    for (const std::string& part : std::vector<std::string>{
             "\"hash\": \"" + hex + "\"", std::string("\"have\": 5"),
             std::string("\"private\": true"), "\"added\": " + std::to_string(d.added_time),
             std::string("\"status\": \"failed\""), std::string("\"created-by\": \"maker 2\"")})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    run_zev(admin + "details " + hex_encode(std::string(20, '\x02')), status);
    EXPECT_EQ(status, 1);
    run_zev(admin + "details 12", status);
    EXPECT_EQ(status, 2);
}
