// The engine's loop under many connections: silent ones on the peer port, a
// burst of connects, and the descriptor limit.

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "engine/listeners.h"
#include "engine_helpers.h"
#include "foundation/socket.h"

namespace engine_test {
namespace {

// Raises the soft descriptor limit to at least `n`; false when the hard
// limit does not allow it.
bool allow_descriptors(rlim_t n) {
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0)
        return false;
    if (l.rlim_cur >= n)
        return true;
    if (l.rlim_max < n)
        return false;
    l.rlim_cur = n;
    return setrlimit(RLIMIT_NOFILE, &l) == 0;
}

// Non-blocking connects to 127.0.0.1:port, each from an address of its own
// in 127.`net`.0.0/16 when `net` is set (the engine keeps one link per
// address); waits (bounded) until each one is established or failed. The
// sockets that connected, each having sent `first` as soon as it connected.
std::vector<Csocket> connect_many(int port, int count, int net = 0, const std::string& first = "",
                                  int from = 0) {
    std::vector<Csocket> pending;
    for (int i = from; i < from + count; i++) {
        Csocket s;
        s.open(SOCK_STREAM);
        if (s < 0)
            break;
        if (net)
            s.bind(htonl((127u << 24) | (uint32_t(net) << 16) | uint32_t(i / 250 << 8) |
                         uint32_t(i % 250 + 1)),
                   0);
        s.connect(loopback_ipa(), htons(static_cast<uint16_t>(port)));
        pending.push_back(s);
    }
    std::vector<Csocket> connected;
    wait_for(
        [&] {
            std::vector<pollfd> list;
            for (const Csocket& s : pending)
                list.push_back({s, POLLOUT, 0});
            ::poll(list.data(), list.size(), 100);
            std::vector<Csocket> still;
            for (size_t i = 0; i < pending.size(); i++) {
                if (!list[i].revents) {
                    still.push_back(pending[i]);
                    continue;
                }
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(pending[i], SOL_SOCKET, SO_ERROR, &error, &size);
                if (error)
                    continue;
                if (!first.empty())
                    pending[i].send(first.data(), first.size());
                connected.push_back(pending[i]);
            }
            pending = still;
            return pending.empty();
        },
        30000);
    return connected;
}

std::string handshake_for(const std::string& info_hash) {
    return std::string(1, '\x13') + "BitTorrent protocol" + std::string(8, '\0') + info_hash +
           "-XX0001-abcdefghijkl";
}

// Waits (bounded) until the engine either answered each of `links` (some
// bytes came) or closed it; reads what came. How many were answered.
size_t settle(const std::vector<Csocket>& links) {
    std::vector<int> state(links.size(), 0); // 0 waiting, 1 answered, 2 closed
    wait_for(
        [&] {
            std::vector<pollfd> list;
            std::vector<size_t> which;
            for (size_t i = 0; i < links.size(); i++)
                if (state[i] == 0) {
                    list.push_back({links[i], POLLIN, 0});
                    which.push_back(i);
                }
            if (list.empty())
                return true;
            ::poll(list.data(), list.size(), 100);
            for (size_t k = 0; k < list.size(); k++) {
                if (!list[k].revents)
                    continue;
                char buffer[4096];
                int n = links[which[k]].recv(buffer, sizeof buffer);
                state[which[k]] = n > 0 ? 1 : 2;
            }
            return false;
        },
        20000);
    return static_cast<size_t>(std::count(state.begin(), state.end(), 1));
}

// A peer that connects, sends its handshake and reads the engine's: true when
// the engine answered with the same info hash within the time.
bool peer_gets_in(int port, const std::string& info_hash) {
    Csocket s;
    s.open(SOCK_STREAM, true);
    timeval tv{10, 0};
    s.setsockopt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (s.connect(loopback_ipa(), htons(static_cast<uint16_t>(port))) != 0)
        return false;
    std::string h = handshake_for(info_hash);
    if (s.send(h.data(), h.size()) != 68)
        return false;
    char reply[68];
    int got = 0;
    while (got < 68) {
        int r = s.recv(reply + got, 68 - got);
        if (r <= 0)
            break;
        got += r;
    }
    return got == 68 && std::string(reply + 28, 20) == info_hash;
}

// True when the admin port answers a request within the admin client's
// bounded wait.
bool admin_answers(int port) {
    Cadmin_client c(port);
    if (!c.connected)
        return false;
    timeval tv{5, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return c.request(action("get options")).find("admin port").integer() == port;
}

// Over a thousand connections on the peer port: handshaked ones that then say
// nothing, and ones that never send a handshake. The loop keeps hearing its
// admin port, its wake pipe and its peer listener, and a new peer of another
// torrent still gets in.
TEST(ServerFlood, silent_connections_leave_the_loop_hearing) {
    if (!allow_descriptors(6000))
        GTEST_SKIP() << "needs 6000 descriptors";
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    Cbencode_value flooded = make_metainfo("flooded.bin");
    Cbencode_value quiet = make_metainfo("quiet.bin");
    ASSERT_EQ(e.server->add_torrent(flooded.encode(), dir.path + "/flooded.bin"), 0);
    ASSERT_EQ(e.server->add_torrent(quiet.encode(), dir.path + "/quiet.bin"), 0);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(*e.server);
        for (auto& t : e.server->torrents())
            if (t->checking())
                return false;
        return true;
    }));
    int port = e.server->bound_peer_port();

    // In small waves, so that each one is surely accepted, whatever the
    // listen queue holds.
    std::vector<Csocket> handshaked;
    for (int i = 0; i < 1100; i += 4) {
        auto wave = connect_many(port, 4, 61, handshake_for(info_hash_of(flooded)), i);
        handshaked.insert(handshaked.end(), wave.begin(), wave.end());
        if (wave.size() < 4)
            break; // the engine stopped accepting
    }
    ASSERT_EQ(handshaked.size(), 1100u);
    std::vector<Csocket> silent = connect_many(port, 600, 62);
    ASSERT_EQ(silent.size(), 600u);
    // Up to the per-torrent limit they are taken, the others closed.
    EXPECT_EQ(settle(handshaked), 100u);
    EXPECT_TRUE(admin_answers(e.admin_port()));
    EXPECT_TRUE(peer_gets_in(port, info_hash_of(quiet)));
    // An operation that wakes the loop is carried out at once.
    EXPECT_EQ(e.server->add_torrent(make_metainfo("late.bin").encode(), dir.path + "/late.bin"), 0);
    {
        std::lock_guard<Cserver> g(*e.server);
        size_t links = 0;
        for (auto& t : e.server->torrents()) {
            EXPECT_LE(t->links.size(), 100u) << "the per-torrent limit holds";
            links += t->links.size();
        }
        EXPECT_LE(links, 500u);
    }
}

// The backlog of the listen queue: connects that come while the loop is busy
// wait there instead of having their SYN dropped (and resent a second later).
// The loop is held on the server's lock meanwhile, so nothing is accepted.
TEST(ServerFlood, a_burst_of_connects_waits_in_the_listen_queue) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    int port = e.server->bound_peer_port();
    std::vector<Csocket> connected;
    {
        std::lock_guard<Cserver> g(*e.server);
        connected = connect_many(port, 200);
        // connect_many gives up after its bounded wait; a dropped SYN is
        // resent only after a second, and again after three.
    }
    EXPECT_EQ(connected.size(), 200u);
    EXPECT_TRUE(admin_answers(e.admin_port()));
}

int open_descriptors() {
    int n = 0;
    for (auto& f : fs::directory_iterator("/proc/self/fd")) {
        (void)f;
        n++;
    }
    return n;
}

std::chrono::microseconds cpu_used() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

size_t alerts_saying(Cserver& s, const std::string& words) {
    size_t n = 0;
    for (const Calert& a : s.alerts())
        n += a.message().find(words) != std::string::npos;
    return n;
}

// At the descriptor limit the engine stops taking peer connections for a
// while instead of polling a listener it cannot accept from, still answers
// its admin port, and says so once.
TEST(ServerFlood, descriptor_limit_pauses_peers_and_keeps_the_admin_port) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(admin_answers(e.admin_port()));
    int port = e.server->bound_peer_port();
    std::vector<Csocket> flood(60);
    for (Csocket& s : flood)
        ASSERT_GE(s.open(SOCK_STREAM), 0);
    // The admin clients' sockets too are made before the limit is met.
    std::vector<Csocket> admins(3);
    for (Csocket& s : admins)
        ASSERT_GE(s.open(SOCK_STREAM, true), 0);
    // Room for a few accepted connections only (the engine shares this
    // process's limit).
    rlim_t low = static_cast<rlim_t>(open_descriptors() + 6);
    rlimit l{low, low};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &l), 0);
    for (Csocket& s : flood)
        s.connect(loopback_ipa(), htons(static_cast<uint16_t>(port)));
    EXPECT_TRUE(wait_for([&] { return alerts_saying(*e.server, "out of descriptors") > 0; }));

    // The loop sleeps through its pauses rather than spinning on the
    // listener: well under half of one core over two seconds.
    auto cpu = cpu_used();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(cpu_used() - cpu, std::chrono::seconds(1));

    for (size_t i = 0; i < admins.size(); i++) {
        Csocket& s = admins[i];
        timeval tv{5, 0};
        s.setsockopt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ASSERT_EQ(s.connect(loopback_ipa(), htons(static_cast<uint16_t>(e.admin_port()))), 0);
        std::string request = Cadmin_client::frame(action("get options"));
        ASSERT_EQ(s.send(request.data(), request.size()), static_cast<int>(request.size()));
        char head[4];
        EXPECT_EQ(s.recv(head, 4), 4) << "request " << i;
        s.close();
    }
    EXPECT_EQ(alerts_saying(*e.server, "out of descriptors"), 1u);
    EXPECT_EQ(alerts_saying(*e.server, "accept failed"), 0u);

    flood.clear();
    e.stop();
    setrlimit(RLIMIT_NOFILE, &before);
}

} // namespace
} // namespace engine_test
