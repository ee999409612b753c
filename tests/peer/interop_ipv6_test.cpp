// Peers over IPv6: python3-libtorrent on ::1 both ways, one engine seeding
// an IPv4-only and an IPv6-only peer at once, and two engines in network
// namespaces of their own joined by a veth pair with unique local addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "engine/server.h"
#include "foundation/bencode.h"
#include "foundation/text.h"
#include "peer/peer_link.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

// True when this host can listen on ::1 (IPv6 may be off in a container).
bool has_ipv6_loopback() {
    Csocket s;
    s.open_family(AF_INET6, SOCK_STREAM, true);
    return s >= 0 && s.bind(addr("::1")) == 0;
}

bool complete(Ctest_engine& e, Ctorrent* t) {
    return e.locked([&] { return t->left == 0; });
}

// True when an alert of `t` comes from a source starting with `prefix`.
bool alert_from(const Ctorrent& t, const std::string& prefix) {
    for (const Calert& a : t.alerts)
        if (a.source().compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// A whole engine (both listener families, its built-in tracker and admin
// port) on a thread of its own, in the network namespace at `netns` when
// one is named.
struct Cserver_thread {
    explicit Cserver_thread(const std::string& dir, std::string netns_path = {})
        : netns(std::move(netns_path)) {
        std::filesystem::create_directories(dir);
        server.dir(dir);
        server.admin_port(0);
        server.peer_port(0);
        server.tracker_port(0);
        server.accounts_key_path(dir + "/accounts.key");
    }
    ~Cserver_thread() { stop(); }
    bool start() {
        thread = std::thread([this] {
            if (!netns.empty()) {
                int fd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
                bool moved = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
                if (fd >= 0)
                    ::close(fd);
                if (!moved)
                    return;
            }
            server.run();
        });
        return wait_for([this] { return server.running() || server.ended(); }, 20s) &&
               server.running();
    }
    void stop() {
        if (!thread.joinable())
            return;
        server.stop();
        thread.join();
    }
    Ctorrent* find(const std::string& hash) {
        for (auto& t : server.torrents())
            if (t->info_hash == hash)
                return t.get();
        return nullptr;
    }
    bool whole(const std::string& hash) {
        std::lock_guard<Cserver> g(server);
        Ctorrent* t = find(hash);
        return t && !t->checking() && t->left == 0;
    }
    std::string describe(const std::string& hash) {
        std::lock_guard<Cserver> g(server);
        Ctorrent* t = find(hash);
        if (!t)
            return "no torrent\n";
        std::string text =
            "left " + std::to_string(t->left) + " links " + std::to_string(t->links.size()) + "\n";
        for (const Calert& a : t->alerts)
            text += a.source() + " " + a.message() + "\n";
        for (const Calert& a : server.alerts())
            text += a.source() + " " + a.message() + "\n";
        return text;
    }

    std::string netns;
    Cserver server;
    std::thread thread;
};

std::string info_hash_of_file(const std::string& torrent) {
    Ctorrent t;
    Cbuffer b;
    if (b.read_file(torrent) || t.parse_metainfo(b) != metainfo_error::none)
        return {};
    return t.info_hash;
}

} // namespace

TEST(Interop_ipv6, downloads_from_and_seeds_to_libtorrent_over_ipv6_loopback) {
    if (!has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    Ctemp_dir dir;
    std::string data = random_bytes((6 << 20) + 12345, 61);
    write_file(dir / "seed/data.bin", data);
    std::string torrent = make_libtorrent_torrent(dir / "seed/data.bin", dir / "t.torrent", 262144);
    auto seed = start_libtorrent(torrent, dir / "seed", "[::1]:0");
    std::string ready = seed->wait_line("ready", 30s);
    ASSERT_FALSE(ready.empty());
    int seed_port = std::stoi(ready.substr(6));

    Ctest_engine engine("::1");
    Ctorrent* t = engine.add(torrent, dir / "ours/data.bin");
    ASSERT_NE(t, nullptr);
    engine.locked([&] { t->add_new_peer(addr("::1", seed_port)); });
    engine.start();
    ASSERT_TRUE(wait_for([&] { return complete(engine, t); }, 120s)) << describe(engine, t);
    EXPECT_TRUE(read_file(dir / "ours/data.bin") == data);
    engine.locked([&] {
        // The link that passed its handshake left the address among the
        // known peers; its alerts name it in the IPv6 form.
        ASSERT_TRUE(t->known_peers.count(addr("::1")));
        EXPECT_EQ(*t->known_peers.find(addr("::1")), addr("::1", seed_port));
        EXPECT_TRUE(alert_from(*t, "[::1]:" + std::to_string(seed_port)));
    });

    // Alone with us, a libtorrent downloader on ::1 gets the whole file.
    seed.reset();
    ASSERT_TRUE(wait_for([&] { return engine.locked([&] { return t->links.empty(); }); }, 30s));
    Ctemp_dir second;
    auto leech = start_libtorrent(torrent, second.path(), "[::1]:0",
                                  {"--connect", "[::1]:" + std::to_string(engine.port())});
    EXPECT_FALSE(leech->wait_line("finished", 120s).empty()) << describe(engine, t);
    EXPECT_TRUE(read_file(second / "data.bin") == data);
    engine.locked([&] { EXPECT_GE(t->uploaded, t->size); });
}

// No bind address: the engine listens on both families, and peers of each
// reach it.
TEST(Interop_ipv6, an_ipv4_only_and_an_ipv6_only_peer_both_reach_the_seed) {
    if (!has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    Ctemp_dir dir;
    std::string data = random_bytes((4 << 20) + 777, 62);
    write_file(dir / "seed/data.bin", data);
    std::string torrent = make_libtorrent_torrent(dir / "seed/data.bin", dir / "t.torrent", 262144);
    std::string hash = info_hash_of_file(torrent);
    Cserver_thread seed(dir / "engine");
    ASSERT_TRUE(seed.start());
    Cbuffer metainfo;
    ASSERT_EQ(metainfo.read_file(torrent), 0);
    ASSERT_EQ(seed.server.add_torrent(metainfo, dir / "seed/data.bin"), Cserver::added);
    ASSERT_TRUE(wait_for([&] { return seed.whole(hash); }, 30s)) << seed.describe(hash);
    std::string port = std::to_string(seed.server.bound_peer_port());

    // Slowly at first, so that both are seen connected at once.
    seed.server.upload_rate(16384);
    Ctemp_dir four, six;
    auto v4 =
        start_libtorrent(torrent, four.path(), "127.0.61.2:0", {"--connect", "127.0.0.1:" + port});
    auto v6 = start_libtorrent(torrent, six.path(), "[::1]:0", {"--connect", "[::1]:" + port});
    // The admin protocol and zev name them in the standard forms.
    auto peers_listed = [&] {
        Cbencode_value request(Cbencode_value::vt_dictionary);
        request.set("action", "get status");
        Cbencode_value reply = seed.server.admin_request(request);
        std::vector<std::string> out;
        for (const Cbencode_value& p : reply.find("files").find(hash).find("peers").list())
            out.push_back(p.string());
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_TRUE(wait_for([&] { return peers_listed().size() == 2; }, 60s)) << seed.describe(hash);
    std::vector<std::string> listed = peers_listed();
    EXPECT_EQ(listed[0].substr(0, 11), "127.0.61.2:");
    EXPECT_EQ(listed[1].substr(0, 6), "[::1]:");
    std::string zev = std::string(HARVANE_BINARY_DIR) + "/tools/zev --admin 127.0.0.1:" +
                      std::to_string(seed.server.bound_admin_port()) + " ";
    std::string table, json;
    for (auto [args, out] : {std::pair{"status", &table}, std::pair{"--json status", &json}}) {
        FILE* p = popen((zev + args + " 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0)
            out->append(b, n);
        pclose(p);
    }
    EXPECT_NE(table.find(" peer [::1]:"), std::string::npos) << table;
    EXPECT_NE(table.find(" peer 127.0.61.2:"), std::string::npos) << table;
    EXPECT_NE(json.find("\"[::1]:"), std::string::npos) << json;
    seed.server.upload_rate(0);
    EXPECT_FALSE(v4->wait_line("finished", 120s).empty()) << seed.describe(hash);
    EXPECT_FALSE(v6->wait_line("finished", 120s).empty()) << seed.describe(hash);
    EXPECT_TRUE(read_file(four / "data.bin") == data);
    EXPECT_TRUE(read_file(six / "data.bin") == data);
    std::lock_guard<Cserver> g(seed.server);
    Ctorrent* t = seed.find(hash);
    ASSERT_NE(t, nullptr);
    EXPECT_GE(t->total_uploaded, 2 * t->size);
    EXPECT_TRUE(alert_from(*t, "127.0.61.2:")) << seed.describe(hash);
    EXPECT_TRUE(alert_from(*t, "[::1]:")) << seed.describe(hash);
}

namespace {

// Two namespaces joined by a veth pair: fd61::1 on side a, fd61::2 on side
// b. Made and removed by these names alone.
class Cula_link {
public:
    static constexpr const char* a = "vsix61a";
    static constexpr const char* b = "vsix61b";
    Cula_link() {
        remove();
        ok = run(std::string("ip netns add ") + a) && run(std::string("ip netns add ") + b) &&
             run(std::string("ip link add vsix61x netns ") + a +
                 " type veth peer name vsix61y netns " + b) &&
             side(a, "vsix61x", "fd61::1") && side(b, "vsix61y", "fd61::2");
    }
    ~Cula_link() { remove(); }
    static std::string path(const char* name) { return std::string("/run/netns/") + name; }
    bool ok = false;

private:
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    static bool side(const char* ns, const char* dev, const char* address) {
        std::string n = std::string("ip -n ") + ns + " ";
        return run(n + "link set lo up") &&
               run(n + "addr add " + address + "/64 dev " + dev + " nodad") &&
               run(n + "link set " + dev + " up");
    }
    static void remove() {
        run(std::string("ip netns del ") + a);
        run(std::string("ip netns del ") + b);
    }
};

} // namespace

// The seed is bound to its IPv6 address; the other opens a magnet link
// naming it as [fd61::1]:port, takes the metadata and the data from it.
TEST(Ipv6_engines, two_engines_in_namespaces_of_their_own) {
    if (geteuid() != 0)
        GTEST_SKIP() << "namespaces need root";
    Cula_link link;
    if (!link.ok)
        GTEST_SKIP() << "ip netns and veth links are not available here";
    Ctemp_dir dir;
    std::string data = random_bytes((3 << 20) + 99, 63);
    write_file(dir / "content/movie.bin", data);
    std::string torrent =
        make_libtorrent_torrent(dir / "content/movie.bin", dir / "t.torrent", 65536);
    std::string hash = info_hash_of_file(torrent);

    Cserver_thread seed(dir / "seed", Cula_link::path(Cula_link::a));
    seed.server.bind_address(addr("fd61::1"));
    ASSERT_TRUE(seed.start()) << seed.describe(hash);
    Cbuffer metainfo;
    ASSERT_EQ(metainfo.read_file(torrent), 0);
    ASSERT_EQ(seed.server.add_torrent(metainfo, dir / "content/movie.bin"), Cserver::added);
    ASSERT_TRUE(wait_for([&] { return seed.whole(hash); }, 30s)) << seed.describe(hash);

    Cserver_thread leech(dir / "leech", Cula_link::path(Cula_link::b));
    ASSERT_TRUE(leech.start());
    std::string magnet = "magnet:?xt=urn:btih:" + hex_encode(hash) + "&x.pe=%5Bfd61%3A%3A1%5D%3A" +
                         std::to_string(seed.server.bound_peer_port());
    ASSERT_EQ(leech.server.open_link(magnet), 0);
    ASSERT_TRUE(wait_for([&] { return leech.whole(hash); }, 60s))
        << leech.describe(hash) << seed.describe(hash);
    EXPECT_TRUE(read_file(dir / "leech/Incompletes/movie.bin") == data);
    std::lock_guard<Cserver> g(seed.server);
    Ctorrent* t = seed.find(hash);
    ASSERT_NE(t, nullptr);
    EXPECT_GE(t->total_uploaded, t->size);
    EXPECT_TRUE(alert_from(*t, "[fd61::2]:")) << seed.describe(hash);
}
