// The server's listeners and its operations on torrents.

#include <fstream>
#include <set>

#include <sys/resource.h>

#include "engine/listeners.h"
#include "engine/zevp_link.h"
#include "engine_helpers.h"
#include "foundation/text.h"

using namespace engine_test;

namespace {

// Holds a TCP port on 127.0.0.1 (listening) until destroyed.
class Cport_holder {
public:
    explicit Cport_holder(int port) {
        s.open(SOCK_STREAM, true);
        s.reuse_address(true);
        bound = s.bind(loopback_ipa(), htons(static_cast<uint16_t>(port))) == 0 && s.listen() == 0;
    }
    Csocket s;
    bool bound = false;
};

TEST(ServerListeners, port_in_use_at_start_moves_to_the_next) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    int taken = free_port();
    Cport_holder holder(taken);
    ASSERT_TRUE(holder.bound);
    e.server->admin_port(taken);
    ASSERT_TRUE(e.start());
    EXPECT_GT(e.admin_port(), taken);
    Cadmin_client c(e.admin_port());
    EXPECT_EQ(c.request(action("get options")).find("admin port").integer(), e.admin_port());
}

TEST(ServerListeners, admin_port_change_waits_until_the_port_is_free) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    int old_port = e.admin_port();
    int wanted = free_port();
    auto holder = std::make_unique<Cport_holder>(wanted);
    ASSERT_TRUE(holder->bound);
    e.server->admin_port(wanted);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(e.admin_port(), old_port);
    {
        Cadmin_client c(old_port);
        EXPECT_TRUE(c.connected);
        EXPECT_EQ(c.request(action("get options")).find("admin port").integer(), old_port);
    }
    holder.reset();
    EXPECT_TRUE(wait_for([&] { return e.admin_port() == wanted; }));
    Cadmin_client moved(wanted);
    EXPECT_EQ(moved.request(action("get options")).find("admin port").integer(), wanted);
}

TEST(ServerListeners, peer_and_tracker_sockets_bind_to_the_bind_address) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    uint32_t second = inet_addr("127.0.0.2");
    e.server->bind_address(Cnet_address::v4(second, 0));
    ASSERT_TRUE(e.start());
    auto can_connect = [](uint32_t ipa, int port) {
        Csocket s;
        s.open(SOCK_STREAM, true);
        return s.connect(ipa, htons(static_cast<uint16_t>(port))) == 0;
    };
    EXPECT_TRUE(can_connect(second, e.server->bound_peer_port()));
    EXPECT_FALSE(can_connect(loopback_ipa(), e.server->bound_peer_port()));
    // The admin listener stays on 127.0.0.1.
    EXPECT_TRUE(can_connect(loopback_ipa(), e.admin_port()));
    EXPECT_FALSE(can_connect(second, e.admin_port()));
}

// Which addresses the peer and tracker ports answer on for each bind
// setting: both families without one, the one family (and address) of an
// IPv4 or IPv6 one. The admin port stays on 127.0.0.1 in every case.
TEST(ServerListeners, families_follow_the_bind_address) {
    {
        Csocket probe;
        probe.open_family(AF_INET6, SOCK_STREAM, true);
        if (probe < 0 || probe.bind(*Cnet_address::parse("[::1]:0")) != 0)
            GTEST_SKIP() << "no IPv6 loopback here";
    }
    struct Ccase {
        const char* bind;
        bool v4, v6;
    } cases[] = {{"", true, true}, {"127.0.0.1", true, false}, {"::1", false, true}};
    auto can_connect = [](const char* address, int port) {
        Csocket s;
        Cnet_address a = *Cnet_address::parse_address(address, static_cast<uint16_t>(port));
        s.open_family(a.family(), SOCK_STREAM, true);
        return s.connect(a) == 0;
    };
    // A UDP port is in use when another socket cannot take it.
    auto udp_taken = [](const char* address, int port) {
        Csocket s;
        Cnet_address a = *Cnet_address::parse_address(address, static_cast<uint16_t>(port));
        s.open_family(a.family(), SOCK_DGRAM, true);
        if (a.is_v6())
            s.v6_only(true);
        return s.bind(a) != 0;
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.bind);
        Ctemp_dir dir;
        Cengine e(dir.path);
        e.server->bind_address(Cnet_address::parse_address(c.bind).value_or(Cnet_address()));
        ASSERT_TRUE(e.start());
        int peer = e.server->bound_peer_port(), tracker = e.server->bound_tracker_port();
        EXPECT_EQ(can_connect("127.0.0.1", peer), c.v4);
        EXPECT_EQ(can_connect("::1", peer), c.v6);
        EXPECT_EQ(udp_taken("127.0.0.1", tracker), c.v4);
        EXPECT_EQ(udp_taken("::1", tracker), c.v6);
        EXPECT_TRUE(can_connect("127.0.0.1", e.admin_port()));
        EXPECT_FALSE(can_connect("::1", e.admin_port()));
    }
}

TEST(ServerListeners, stop_saves_the_state_and_removes_the_pid_file) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    std::string old = fs::current_path();
    fs::current_path(dir.path);
    { std::ofstream("zev_client_back_end.pid") << "1\n"; }
    ASSERT_TRUE(e.start());
    fs::remove(dir.path + "/state.bin");
    e.stop();
    EXPECT_EQ(e.result, 0);
    EXPECT_FALSE(fs::exists(dir.path + "/zev_client_back_end.pid"));
    EXPECT_TRUE(fs::exists(dir.path + "/state.bin"));
    fs::current_path(old);
}

// A torrent keeps its files open and every peer takes a socket: the engine
// lifts the descriptor limit to what the system allows.
TEST(ServerListeners, running_engine_lifts_the_descriptor_limit) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_cur == before.rlim_max) {
        if (before.rlim_max < 64)
            GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
        rlimit lower = before;
        lower.rlim_cur = before.rlim_max / 2;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
    }
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, after.rlim_max);
}

class ServerOperations : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<Cengine>(dir.path);
        ASSERT_TRUE(engine->start());
    }
    Cserver& s() { return *engine->server; }
    int add(const std::string& name) {
        return s().add_torrent(make_metainfo(name).encode(), dir.path + "/data/" + name);
    }
    std::vector<std::string> names() {
        std::lock_guard<Cserver> g(s());
        std::vector<std::string> out;
        for (auto& t : s().torrents())
            out.push_back(fs::path(t->location).filename());
        return out;
    }

    Ctemp_dir dir;
    std::unique_ptr<Cengine> engine;
};

TEST_F(ServerOperations, add_torrent_results_and_list_order) {
    EXPECT_EQ(add("A"), Cserver::added);
    EXPECT_EQ(add("B"), Cserver::added);
    EXPECT_EQ(add("C"), Cserver::added);
    EXPECT_EQ(add("B"), Cserver::already_open);
    EXPECT_EQ(s().add_torrent(Cbuffer(std::string_view("d4:infoi1ee")), dir.path + "/x"),
              Cserver::invalid_metainfo);
    EXPECT_EQ(s().add_torrent(Cbuffer(), dir.path + "/x"), Cserver::invalid_metainfo);
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "B", "A"}));

    // After a restart the list comes back in the other order.
    engine.reset();
    engine = std::make_unique<Cengine>(dir.path);
    ASSERT_TRUE(engine->start());
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
}

// Open lists the torrent at once but leaves its files to the loop; close
// with delete hands the data to a worker that moves it to the Trash.
TEST_F(ServerOperations, open_and_delete_leave_the_disk_work_to_the_engine) {
    std::string old_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", (dir.path + "/share").c_str(), 1);
    std::string location = dir.path + "/data/A";
    fs::create_directories(dir.path + "/data");
    std::ofstream(location) << "abc";
    Cbencode_value m = make_metainfo("A", 3);
    std::string hash = info_hash_of(m);
    {
        // While the test holds the lock no cycle runs: whatever add_torrent
        // did to the disk is done when it returns.
        std::lock_guard<Cserver> g(s());
        ASSERT_EQ(s().add_torrent(m.encode(), location), Cserver::added);
        ASSERT_EQ(s().torrents().size(), 1u);
        const Ctorrent& t = *s().torrents().front();
        EXPECT_EQ(t.location, location);
        EXPECT_TRUE(t.checking());
        EXPECT_EQ(t.state(), 2);
        EXPECT_EQ(t.left, -1);
        EXPECT_LT(t.files[0].fd, 0);
    }
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(s());
        return !s().torrents().front()->checking();
    }));
    {
        std::lock_guard<Cserver> g(s());
        EXPECT_EQ(s().torrents().front()->left, 3); // the data does not match
    }
    EXPECT_EQ(s().close_torrent(hash, true), 0);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(wait_for([&] { return !fs::exists(location); }));
    EXPECT_TRUE(wait_for([&] { return fs::exists(dir.path + "/share/Trash/files/A"); }));
    if (old_xdg.empty())
        ::unsetenv("XDG_DATA_HOME");
    else
        ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
}

// A torrent's write error reaches the admin status (zev status and --json
// print it) and the snapshot behind its flag; unpausing clears it.
TEST_F(ServerOperations, disk_error_shows_in_the_admin_status) {
    Cbencode_value m = make_metainfo("E");
    std::string hash = info_hash_of(m);
    ASSERT_EQ(s().add_torrent(m.encode(), dir.path + "/data/E"), Cserver::added);
    {
        std::lock_guard<Cserver> g(s());
        Ctorrent& t = *s().torrents().front();
        t.disk_error = "Piece 0: write failed: No space left on device";
        t.running = false;
        t.stopped_by_disk_error = true;
    }
    Cbencode_value reply = s().admin_request(action("get status"));
    EXPECT_EQ(reply.find("files").find(hash).find("error").string(),
              "Piece 0: write failed: No space left on device");
    {
        // Both under one hold of the lock: the loop may finish the
        // torrent's check between two calls and change what is dumped.
        std::lock_guard<Cserver> g(s());
        Cbuffer plain = s().get_status(hash, 0);
        Cbuffer with = s().get_status(hash, dump_errors);
        EXPECT_EQ(with.size(), plain.size() + 4 + 46);
    }
    EXPECT_EQ(s().unpause_torrent(hash), 0);
    reply = s().admin_request(action("get status"));
    EXPECT_FALSE(reply.find("files").find(hash).has("error"));
}

TEST_F(ServerOperations, close_pause_unpause_announce_of_unknown_hash) {
    std::string unknown(20, 'u');
    EXPECT_EQ(s().close_torrent(unknown, false), 1);
    EXPECT_EQ(s().pause_torrent(unknown), 1);
    EXPECT_EQ(s().unpause_torrent(unknown), 1);
    EXPECT_EQ(s().announce(unknown), 1);
    EXPECT_EQ(s().get_link(unknown), "");
    fs::create_directories(dir.path + "/data");
    { std::ofstream(dir.path + "/data/A") << "kept"; }
    ASSERT_EQ(add("A"), 0);
    std::string hash = info_hash_of(make_metainfo("A"));
    EXPECT_EQ(s().pause_torrent(hash), 0);
    EXPECT_EQ(s().get_status(hash, 0).size() > 0, true);
    EXPECT_EQ(s().announce(hash), 0);
    EXPECT_EQ(s().close_torrent(hash, false), 0);
    EXPECT_TRUE(fs::exists(dir.path + "/data/A")); // data kept
    EXPECT_EQ(s().close_torrent(hash, false), 1);
}

TEST_F(ServerOperations, open_link_results) {
    std::string hash_hex(40, 'a');
    struct Ccase {
        std::string link;
        int result;
    } cases[] = {
        {"http://x/" + hash_hex + "/", Cserver::link_not_zevp},
        {"no scheme at all", Cserver::link_not_zevp},
        {"zevp://tracker", Cserver::link_no_tracker_end},
        {"zevp://a,/" + hash_hex, Cserver::link_no_hash_end},
        {"zevp:////", Cserver::link_empty_hash},
        // Only a whole SHA-1 names a torrent: 1, 19, 21 and 64 bytes, an odd
        // digit count and digits that are not hexadecimal are refused.
        {"zevp:///aa/", Cserver::link_bad_hash},
        {"zevp:///" + std::string(38, 'a') + "/", Cserver::link_bad_hash},
        {"zevp:///" + std::string(42, 'a') + "/", Cserver::link_bad_hash},
        {"zevp:///" + std::string(128, 'a') + "/", Cserver::link_bad_hash},
        {"zevp:///" + std::string(41, 'a') + "/", Cserver::link_bad_hash},
        {"zevp:///" + std::string(39, 'a') + "g/", Cserver::link_bad_hash},
        {"zevp:///" + hash_hex + "/", 0},
    };
    for (const Ccase& k : cases)
        EXPECT_EQ(s().open_link(k.link), k.result) << k.link;
    EXPECT_STREQ(zevp_link_error_text(Cserver::link_bad_hash),
                 "the info hash is not 40 hexadecimal digits");
    std::lock_guard<Cserver> g(s());
    ASSERT_EQ(s().torrents().size(), 1u);
    EXPECT_EQ(s().torrents().front()->info_hash, std::string(20, '\xaa'));
    EXPECT_TRUE(s().torrents().front()->trackers.empty());
}

TEST_F(ServerOperations, open_link_trackers_and_peers) {
    std::string hash_hex = hex_encode(std::string(20, 'b'));
    // Tracker part "a," then "b" without a comma: only a. Peers: one whole
    // entry (127.0.0.5:6881) and a 13th digit that is ignored.
    std::string link = "zevp://http%3a%2f%2fa,b/" + hash_hex + "/7f0000051ae1" + "f";
    // The lock is held across each call and the look at its result: the
    // loop, woken by the call, would otherwise start dialling the new peers.
    {
        std::lock_guard<Cserver> g(s());
        ASSERT_EQ(s().open_link(link), 0);
        Ctorrent& t = *s().torrents().front();
        EXPECT_EQ(t.trackers, (std::vector<std::string>{"http://a"}));
        ASSERT_EQ(t.new_peers.size(), 1u);
        EXPECT_EQ(t.new_peers.begin()->text(), "127.0.0.5:6881");
        // A link for a torrent that is open adds its peers and writes no
        // state.
        fs::remove(dir.path + "/state.bin");
        ASSERT_EQ(s().open_link("zevp:///" + hash_hex + "/7f0000061ae2"), 0);
        EXPECT_FALSE(fs::exists(dir.path + "/state.bin"));
        EXPECT_EQ(s().torrents().size(), 1u);
        EXPECT_EQ(s().torrents().front()->new_peers.size(), 2u);
    }
}

TEST_F(ServerOperations, peer_ids_carry_the_mark) {
    const std::string table = "0123456789ABCDEFGHIJKLMNOPQRSTUVWYXZabcdefghijklmnopqrstuvwyxz";
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        std::string id = s().make_peer_id();
        ASSERT_EQ(id.size(), 20u);
        EXPECT_EQ(id.substr(0, 8), "ZEV022--");
        for (int k : {8, 9, 10, 11, 12, 13, 14, 15, 16, 18})
            EXPECT_NE(table.find(id[k]), std::string::npos) << id;
        EXPECT_EQ(id[17] & 3, ~id[16] & 3) << id;
        EXPECT_EQ(id[19] & 3, ~id[18] & 3) << id;
        EXPECT_TRUE(std::isprint(static_cast<unsigned char>(id[17])));
        seen.insert(id);
    }
    EXPECT_GT(seen.size(), 190u);
    // Engines started in the same second seed rand() alike; the ids must
    // not follow it.
    std::srand(1);
    std::string first = s().make_peer_id();
    std::srand(1);
    EXPECT_NE(s().make_peer_id(), first);
    ASSERT_EQ(add("A"), 0);
    std::lock_guard<Cserver> g(s());
    EXPECT_EQ(s().torrents().front()->peer_id.substr(0, 8), "ZEV022--");
}

TEST(ServerNotRunning, add_torrent_and_open_link_give_up) {
    Ctemp_dir dir;
    Cserver s;
    configure(s, dir.path);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.add_torrent(make_metainfo("A").encode(), dir.path + "/A"),
              Cserver::engine_not_running);
    EXPECT_EQ(s.open_link("zevp:///" + std::string(40, 'a') + "/"),
              Cserver::link_engine_not_running);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(s.torrents().empty());
}

// The interface thread is never put to sleep waiting for a starting engine:
// it is told at once and may ask again.
TEST(ServerNotRunning, starting_engine_is_not_waited_for) {
    Ctemp_dir dir;
    Cserver s;
    configure(s, dir.path); // the default wait would be 30 s
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.add_torrent(make_metainfo("A").encode(), dir.path + "/A"),
              Cserver::engine_not_running);
    EXPECT_EQ(s.open_link("zevp:///" + std::string(40, 'a') + "/"),
              Cserver::link_engine_not_running);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ServerNotRunning, ended_engine_is_not_waited_for) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    e.stop();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.server->add_torrent(make_metainfo("A").encode(), dir.path + "/A"),
              Cserver::engine_not_running);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// An "open torrent" handled in the cycle during which stop() came is answered
// on the engine thread, which must not wait for the loop it is running.
TEST(ServerNotRunning, open_torrent_in_the_last_cycle_is_added_at_once) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    Cadmin_client c(e.admin_port());
    ASSERT_TRUE(c.connected);
    ASSERT_EQ(c.request(action("get options")).find("admin port").integer(), e.admin_port());
    Cbencode_value open = action("open torrent");
    Cbencode_value metainfo = make_metainfo("A");
    open.set("torrent", metainfo);
    // Let the idle engine get back into its wait, so that the frame below
    // wakes it and is handled in the cycle during which stop() comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    e.server->lock();
    c.send_bytes(Cadmin_client::frame(open));
    e.server->stop();
    e.server->unlock();
    EXPECT_TRUE(wait_for([&] { return e.server->ended(); }));
    e.stop();
    std::lock_guard<Cserver> g(*e.server);
    ASSERT_EQ(e.server->torrents().size(), 1u);
    EXPECT_EQ(e.server->torrents().front()->info_hash, info_hash_of(metainfo));
}

} // namespace

namespace {

TEST(ServerUdpTracker, answers_a_connect_on_the_tracker_port) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    Csocket s;
    s.open(SOCK_DGRAM, true);
    timeval tv{10, 0};
    s.setsockopt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // connect: protocol id 0x41727101980, action 0, transaction id.
    std::string request(16, '\0');
    Cstream_writer w(request.data());
    w.write_int(8, 0x41727101980ull);
    w.write_int(4, 0);
    w.write_int(4, 0x12345678);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = loopback_ipa();
    to.sin_port = htons(static_cast<uint16_t>(e.server->bound_tracker_port()));
    ASSERT_EQ(s.sendto(request.data(), request.size(), reinterpret_cast<sockaddr*>(&to), sizeof to),
              16);
    char reply[64];
    int n = s.recv(reply, sizeof reply);
    ASSERT_EQ(n, 16);
    Cstream_reader r(reply, n);
    EXPECT_EQ(r.read_int(4), 0u);
    EXPECT_EQ(r.read_int(4), 0x12345678u);
}

} // namespace

namespace {

// Torrents check their files one at a time, in list order: the newest first.
TEST(ServerChecking, the_first_torrent_checking_gets_every_round) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    const int64_t size = 48 << 20; // a dozen polls of the check pass each
    std::vector<std::string> hashes;
    // Both are added within one hold of the lock, so no cycle runs between.
    std::unique_lock<Cserver> hold(*e.server);
    for (const char* name : {"older.bin", "newer.bin"}) {
        std::string location = dir.path + "/data/" + name;
        fs::create_directories(dir.path + "/data");
        { std::ofstream(location).flush(); }
        fs::resize_file(location, size); // sparse: reads as zeros, no disk used
        Cbencode_value m = make_metainfo(name, size, 1 << 20);
        hashes.push_back(info_hash_of(m));
        ASSERT_EQ(e.server->add_torrent(m.encode(), location), 0);
    }
    hold.unlock();
    auto checking = [&](const std::string& hash) {
        std::lock_guard<Cserver> g(*e.server);
        for (auto& t : e.server->torrents()) {
            if (t->info_hash == hash)
                return t->checking();
        }
        return false;
    };
    bool older_done_first = false;
    bool newer_done_first = false;
    ASSERT_TRUE(wait_for(
        [&] {
            bool newer = checking(hashes[1]);
            bool older = checking(hashes[0]);
            if (!older && newer)
                older_done_first = true;
            if (older && !newer)
                newer_done_first = true;
            return !older && !newer;
        },
        120000));
    EXPECT_FALSE(older_done_first);
    EXPECT_TRUE(newer_done_first);
}

} // namespace

namespace {

// A connection on the peer port whose handshake names an open torrent is
// handed to that torrent, which answers with its own handshake.
TEST(ServerPeerPort, handshake_for_an_open_torrent_is_attached) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    Cbencode_value m = make_metainfo("peer.bin");
    std::string hash = info_hash_of(m);
    ASSERT_EQ(e.server->add_torrent(m.encode(), dir.path + "/peer.bin"), 0);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(*e.server);
        return !e.server->torrents().front()->checking();
    }));
    for (const std::string& asked : {std::string(20, 'n'), hash}) {
        Csocket s;
        s.open(SOCK_STREAM, true);
        timeval tv{10, 0};
        s.setsockopt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ASSERT_EQ(s.connect(loopback_ipa(), htons(e.server->bound_peer_port())), 0);
        std::string handshake = std::string(1, '\x13') + "BitTorrent protocol" +
                                std::string(8, '\0') + asked + "-XX0001-abcdefghijkl";
        ASSERT_EQ(s.send(handshake.data(), handshake.size()), 68);
        char reply[68];
        int got = 0;
        while (got < 68) {
            int r = s.recv(reply + got, 68 - got);
            if (r <= 0)
                break;
            got += r;
        }
        if (asked != hash) {
            EXPECT_EQ(got, 0) << "a handshake for no open torrent is closed";
            continue;
        }
        ASSERT_EQ(got, 68);
        EXPECT_EQ(std::string(reply + 28, 20), hash);
        EXPECT_EQ(std::string(reply + 48, 8), "ZEV022--");
    }
}

} // namespace

namespace {

TEST(ServerStart, bind_address_not_on_this_machine_ends_the_engine) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    e.server->bind_address(Cnet_address::v4(inet_addr("192.0.2.1"), 0)); // a documentation address
    EXPECT_FALSE(e.start());
    e.stop();
    EXPECT_EQ(e.result, 1);
    Calerts alerts = e.server->alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].level(), 0);
    EXPECT_EQ(alerts[0].source(), "Server");
    EXPECT_EQ(alerts[0].message().rfind("listen failed: ", 0), 0u) << alerts[0].message();
    EXPECT_FALSE(fs::exists(dir.path + "/state.bin")); // nothing loaded or saved
}

// A port setting of 65536 or more is never bound: that listener cannot
// listen, whatever error an earlier call left behind.
TEST(ServerStart, port_beyond_65535_ends_the_engine) {
    for (bool admin : {true, false}) {
        Ctemp_dir dir;
        Cengine e(dir.path);
        if (admin)
            e.server->admin_port(70000);
        else
            e.server->peer_port(65536);
        errno = 0;
        EXPECT_FALSE(e.start()) << admin;
        e.stop();
        EXPECT_EQ(e.result, 1);
        Calerts alerts = e.server->alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].level(), 0);
        EXPECT_EQ(alerts[0].message(), "listen failed: " + error_name(EADDRNOTAVAIL));
        EXPECT_FALSE(fs::exists(dir.path + "/state.bin"));
    }
}

} // namespace
