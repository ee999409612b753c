// Our tracker client against a real tracker: opentracker on loopback, over
// HTTP and over UDP, with a second client announcing the same torrent.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/clock.h"
#include "foundation/socket.h"
#include "foundation/text.h"
#include "tests/needs_tool.h"
#include "tracker/host_lookup.h"
#include "tracker/tracker_client.h"
#include "tracker/udp_tracker_packets.h"
#include "tracker_fixtures.h"

extern char** environ;

namespace {

int free_port() {
    // A port free for both TCP and UDP right now.
    for (int attempt = 0; attempt < 50; attempt++) {
        Csocket t;
        t.open(SOCK_STREAM);
        t.bind(dotted("127.0.0.1"), 0);
        uint16_t port = t.local_address().sin_port;
        Csocket u;
        u.open(SOCK_DGRAM);
        if (u.bind(dotted("127.0.0.1"), port) == 0)
            return ntohs(port);
    }
    return 0;
}

class Opentracker : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_TOOL(access("/usr/bin/opentracker", X_OK) == 0,
                          "opentracker is not installed");
        if (geteuid() != 0)
            GTEST_SKIP() << "opentracker changes root into its folder, which needs root";
        Chost_lookup::set_sources("f");
        dir = std::filesystem::temp_directory_path() /
              ("harvane-opentracker-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "whitelist") << hex_encode(http_hash) << "\n"
                                         << hex_encode(udp_hash) << "\n"
                                         << hex_encode(reserved_hash) << "\n";
        port = free_port();
        ASSERT_NE(port, 0);
        std::ofstream(dir / "opentracker.conf")
            << "listen.tcp 127.0.0.1:" << port << "\nlisten.udp 127.0.0.1:" << port
            << "\naccess.whitelist /whitelist\ntracker.rootdir " << dir.string() << "\n";
        std::string config = (dir / "opentracker.conf").string();
        std::string log = (dir / "log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* argv[] = {"opentracker", "-f", config.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, "/usr/bin/opentracker", &actions, nullptr,
                              const_cast<char**>(argv), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_TRUE(wait_for(
            [&] {
                Csocket s;
                s.open(SOCK_STREAM, true);
                return s.connect(dotted("127.0.0.1"), htons(port)) == 0;
            },
            std::chrono::seconds(20)))
            << "opentracker did not start";
        // Its UDP socket answers a connect too.
        Csocket probe;
        probe.open(SOCK_DGRAM);
        probe.connect(dotted("127.0.0.1"), htons(port));
        ASSERT_TRUE(wait_for(
            [&] {
                std::string c = udp_connect_request(1);
                probe.send(c.data(), c.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                unsigned char d[64];
                return probe.recv(d, sizeof d) == 16;
            },
            std::chrono::seconds(20)))
            << "opentracker does not answer over UDP";
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }

    // A seeder at 127.0.0.2 announces, then a leecher at 127.0.0.3 learns of it.
    void swarm_of_two(const std::string& url, const std::string& hash) {
        Cfake_torrent seeder, leecher;
        seeder.hash = leecher.hash = hash;
        seeder.list = {url};
        leecher.list = {url};
        seeder.left_bytes = 0;
        seeder.bind_address = dotted("127.0.0.2");
        seeder.peer_port = 7002;
        seeder.id = "-HV0001-seederseeder";
        leecher.bind_address = dotted("127.0.0.3");
        leecher.peer_port = 7003;
        Ctracker_client s(seeder), l(leecher);
        ASSERT_TRUE(drive_until(s, [&] { return seeder.seeders == 1 && s.state() == 0; }))
            << seeder.alert_text();
        ASSERT_TRUE(drive_until(l, [&] { return leecher.seeders == 1 && l.state() == 0; }))
            << leecher.alert_text();
        EXPECT_EQ(leecher.leechers, 1);
        ASSERT_TRUE(leecher.peers.count(dotted("127.0.0.2"))) << leecher.alert_text();
        EXPECT_EQ(leecher.peers[dotted("127.0.0.2")], htons(7002));
        EXPECT_TRUE(leecher.has_alert_prefix("Tracker: 1 peers (") ||
                    leecher.has_alert_prefix("Tracker: 2 peers ("))
            << leecher.alert_text();
        EXPECT_EQ(l.failures(), 0);
        EXPECT_GT(l.next_attempt(), monotonic_seconds() + 299);
        std::printf("opentracker %s: %d seeders, %d leechers, %zu peers\n", url.c_str(),
                    leecher.seeders, leecher.leechers, leecher.peers.size());
    }

    std::filesystem::path dir;
    int port = 0;
    pid_t pid = -1;
    std::string http_hash = std::string(20, '\x21');
    std::string udp_hash = std::string(20, '\x42');
    // Bytes that a query must escape: a space (never "+"), "+", "&", "%", "="
    // and "?" among them.
    std::string reserved_hash = std::string("\x20+&%=?#/ \x20\x20~*@,;:\x00\xff\x7f", 20);
};

} // namespace

TEST_F(Opentracker, HttpAnnounceFindsTheOtherPeer) {
    swarm_of_two("http://127.0.0.1:" + std::to_string(port) + "/announce", http_hash);
}

TEST_F(Opentracker, HttpAnnounceOfAHashWithReservedBytes) {
    swarm_of_two("http://127.0.0.1:" + std::to_string(port) + "/announce", reserved_hash);
}

TEST_F(Opentracker, UdpAnnounceFindsTheOtherPeer) {
    swarm_of_two("udp://127.0.0.1:" + std::to_string(port), udp_hash);
}

TEST_F(Opentracker, TorrentOffTheWhitelistIsRefused) {
    Cfake_torrent t;
    t.hash = std::string(20, '\x63');
    t.list = {"http://127.0.0.1:" + std::to_string(port) + "/announce"};
    Ctracker_client c(t);
    ASSERT_TRUE(drive_until(c, [&] { return t.has_alert_prefix("Tracker: failure reason: "); }))
        << t.alert_text();
    EXPECT_TRUE(t.peers.empty());
}
