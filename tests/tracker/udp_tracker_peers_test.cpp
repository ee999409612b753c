// The built-in tracker with real BitTorrent clients on loopback, with no
// other way for them to meet: a libtorrent seeder (through /usr/bin/python3),
// a libtorrent leecher that downloads from it, and Transmission, which gets
// both from the tracker (Transmission itself opens no links to loopback
// addresses, so the seeder, told of it by the tracker, connects to it).
// libtorrent's scrape is answered too. The three peers use loopback addresses
// of their own (127.0.0.12 to 14), which no other test of the suite uses, so
// tests that run beside this one cannot meet its peers.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/socket.h"
#include "foundation/socket_set.h"
#include "peer_processes.h"
#include "tests/needs_tool.h"
#include "tracker/udp_tracker.h"
#include "tracker_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The built-in tracker on its own thread, as the engine would serve it.
class Ctracker_thread {
public:
    Ctracker_thread() {
        socket_.open(SOCK_DGRAM);
        socket_.bind(dotted("127.0.0.1"), 0);
        tracker_.prepare_socket(socket_);
        thread_ = std::thread([this] {
            while (!stop_) {
                Csocket_set r, w, e;
                r.add(socket_);
                if (wait_sets(r, w, e, 50) > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    tracker_.receive(socket_);
                }
            }
        });
    }
    ~Ctracker_thread() {
        stop_ = true;
        thread_.join();
    }
    int port() const { return ntohs(socket_.local_address().sin_port); }
    template <class F> auto with(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(tracker_);
    }

private:
    Cudp_tracker tracker_;
    Csocket socket_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

TEST(UdpTrackerPeers, LibtorrentAndTransmissionFindEachOther) {
    SKIP_WITHOUT_TOOL(access("/usr/bin/python3", X_OK) == 0 &&
                          access("/usr/bin/transmission-daemon", X_OK) == 0,
                      "python3-libtorrent or transmission-daemon is missing");
    fs::path dir = fs::temp_directory_path() / ("harvane-udp-peers-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "seed");
    fs::create_directories(dir / "watch");
    fs::create_directories(dir / "download");
    fs::create_directories(dir / "transmission");
    std::string content;
    for (uint32_t i = 0; i < 700000; i++)
        content += static_cast<char>((i * 7919 + i / 13) & 0xff);
    std::ofstream(dir / "seed" / "payload.bin", std::ios::binary) << content;
    std::ofstream(dir / "seeder.py") << seeder_script;

    Ctracker_thread tracker;
    std::string url = "udp://127.0.0.1:" + std::to_string(tracker.port()) + "/announce";
    int seed_port = free_port("127.0.0.12", SOCK_STREAM);
    int leech_port = free_port("127.0.0.13", SOCK_STREAM);

    pid_t seeder = spawn({"/usr/bin/python3", (dir / "seeder.py").string(), "seed", url,
                          (dir / "seed" / "payload.bin").string(), (dir / "x.torrent").string(),
                          "127.0.0.12:" + std::to_string(seed_port), (dir / "stop").string()},
                         (dir / "seeder.log").string());
    ASSERT_GT(seeder, 0);
    bool made = wait_for([&] { return fs::exists(dir / "x.torrent"); }, std::chrono::seconds(60));

    std::ofstream(dir / "transmission" / "settings.json")
        << "{\n"
           "\"dht-enabled\": false, \"lpd-enabled\": false, \"utp-enabled\": false,\n"
           "\"pex-enabled\": false, \"port-forwarding-enabled\": false,\n"
           "\"bind-address-ipv4\": \"127.0.0.13\", \"bind-address-ipv6\": \"::1\",\n"
           "\"peer-port\": "
        << leech_port
        << ", \"peer-port-random-on-start\": false,\n"
           "\"rpc-enabled\": false, \"blocklist-enabled\": false,\n"
           "\"watch-dir-enabled\": true, \"watch-dir\": \""
        << (dir / "watch").string()
        << "\",\n"
           "\"download-dir\": \""
        << (dir / "download").string()
        << "\", \"incomplete-dir-enabled\": false,\n"
           "\"rename-partial-files\": true, \"start-added-torrents\": true,\n"
           "\"ratio-limit-enabled\": false, \"message-level\": 3\n"
           "}\n";
    pid_t leecher = -1;
    if (made) {
        fs::copy_file(dir / "x.torrent", dir / "watch" / "x.torrent");
        leecher =
            spawn({"/usr/bin/transmission-daemon", "-f", "-g", (dir / "transmission").string(),
                   "-e", (dir / "transmission.log").string()},
                  (dir / "transmission.out").string());
    }
    pid_t downloader = -1;
    if (made) {
        fs::create_directories(dir / "leech");
        int port = free_port("127.0.0.14", SOCK_STREAM);
        downloader = spawn({"/usr/bin/python3", (dir / "seeder.py").string(), "leech", url,
                            (dir / "leech" / "payload.bin").string(), (dir / "x.torrent").string(),
                            "127.0.0.14:" + std::to_string(port), (dir / "stop").string()},
                           (dir / "leecher.log").string());
    }
    fs::path downloaded = dir / "leech" / "payload.bin";
    bool complete =
        downloader > 0 &&
        wait_for(
            [&] {
                return read_text(dir / "leecher.log").find("complete") != std::string::npos &&
                       read_text(downloaded) == content;
            },
            std::chrono::seconds(120));
    // Transmission learns the two libtorrent peers; the seeder learns of it.
    bool transmission_found = wait_for(
        [&] {
            return read_text(dir / "transmission.log").find("Got 2 peers from tracker") !=
                       std::string::npos ||
                   read_text(dir / "transmission.log").find("Got 3 peers from tracker") !=
                       std::string::npos;
        },
        std::chrono::seconds(60));
    bool seeder_found = wait_for(
        [&] { return read_text(dir / "seeder.log").find("peer connected") != std::string::npos; },
        std::chrono::seconds(60));
    bool all =
        wait_for([&] { return tracker.with([](Cudp_tracker& t) { return t.peer_count() == 3; }); },
                 std::chrono::seconds(30));
    bool scraped = wait_for(
        [&] { return read_text(dir / "seeder.log").find("scrape complete=") != std::string::npos; },
        std::chrono::seconds(30));
    std::ofstream(dir / "stop") << "";
    stop(downloader);
    stop(leecher);
    stop(seeder);

    std::string seeder_log = read_text(dir / "seeder.log");
    EXPECT_TRUE(made) << seeder_log;
    EXPECT_TRUE(complete) << "seeder:\n"
                          << seeder_log << "\nleecher:\n"
                          << read_text(dir / "leecher.log");
    EXPECT_TRUE(transmission_found) << read_text(dir / "transmission.log");
    EXPECT_TRUE(seeder_found) << seeder_log;
    EXPECT_TRUE(all);
    EXPECT_TRUE(scraped) << seeder_log;
    EXPECT_NE(seeder_log.find("announced"), std::string::npos) << seeder_log;
    tracker.with([&](Cudp_tracker& t) {
        EXPECT_EQ(t.swarm_count(), 1u);
        std::printf("built-in tracker: %zu swarms, %zu peers, %llu datagrams, %llu replies\n",
                    t.swarm_count(), t.peer_count(),
                    static_cast<unsigned long long>(t.datagrams_received()),
                    static_cast<unsigned long long>(t.replies_sent()));
        return 0;
    });
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
