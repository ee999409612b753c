// End to end through the engine: the back end serves its built-in tracker on
// 127.0.0.2; a libtorrent seeder announces there; a torrent opened in the
// engine announces to the same tracker through its tracker client, and the
// two peers, which have no other way to meet, exchange the whole torrent.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "peer_processes.h"
#include "tests/needs_tool.h"
#include "tracker_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Runs a command to its end (bounded by `timeout` in the command itself) and
// returns its output.
std::string output_of(const std::vector<std::string>& args, const fs::path& log) {
    pid_t pid = spawn(args, log.string());
    if (pid <= 0)
        return {};
    int status;
    waitpid(pid, &status, 0);
    return read_text(log);
}

} // namespace

TEST(EngineTracker, TorrentAnnouncesThroughTheEngine) {
    std::string bin = HARVANE_BINARY_DIR "/tools/";
    SKIP_WITHOUT_TOOL(access((bin + "zev_client_back_end").c_str(), X_OK) == 0 &&
                          access((bin + "zev").c_str(), X_OK) == 0 &&
                          access("/usr/bin/python3", X_OK) == 0,
                      "the back end, zev or python3-libtorrent is missing");
    fs::path dir =
        fs::temp_directory_path() / ("harvane-engine-tracker-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "engine");
    fs::create_directories(dir / "seed");
    std::string content(300000, 'x');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    std::ofstream(dir / "seed" / "data.bin", std::ios::binary) << content;
    std::ofstream(dir / "peer.py") << seeder_script;

    int admin = free_port("127.0.0.1", SOCK_STREAM);
    int peer = free_port("127.0.0.2", SOCK_STREAM);
    int tracker = free_port("127.0.0.2", SOCK_DGRAM);
    std::string url = "udp://127.0.0.2:" + std::to_string(tracker) + "/announce";
    pid_t engine =
        spawn({bin + "zev_client_back_end", "--dir", (dir / "engine").string(), "--admin-port",
               std::to_string(admin), "--peer-port", std::to_string(peer), "--tracker-port",
               std::to_string(tracker), "--bind", "127.0.0.2"},
              (dir / "engine.log").string());
    ASSERT_GT(engine, 0);
    std::string zev = bin + "zev";
    std::string admin_address = "127.0.0.1:" + std::to_string(admin);
    bool up = wait_for(
        [&] {
            return output_of({zev, "--admin", admin_address, "status", "--json"},
                             dir / "status.json")
                       .find('[') == 0;
        },
        std::chrono::seconds(30));

    pid_t seeder = -1;
    bool made = false;
    if (up) {
        seeder = spawn({"/usr/bin/python3", (dir / "peer.py").string(), "seed", url,
                        (dir / "seed" / "data.bin").string(), (dir / "x.torrent").string(),
                        "127.0.0.3:" + std::to_string(free_port("127.0.0.3", SOCK_STREAM)),
                        (dir / "stop").string()},
                       (dir / "seeder.log").string());
        made = wait_for(
            [&] { return read_text(dir / "seeder.log").find("announced") != std::string::npos; },
            std::chrono::seconds(60));
    }
    std::string opened, status;
    bool counted = false; // the download completed
    if (made) {
        opened = output_of({zev, "--admin", admin_address, "open", (dir / "x.torrent").string()},
                           dir / "open.log");
        counted = wait_for(
            [&] {
                status = output_of({zev, "--admin", admin_address, "status", "--json"},
                                   dir / "status.json");
                return status.find("\"left\": 0,") != std::string::npos;
            },
            std::chrono::seconds(90));
    }
    std::ofstream(dir / "stop") << "";
    stop(seeder);
    stop(engine);
    EXPECT_TRUE(up) << read_text(dir / "engine.log");
    EXPECT_TRUE(made) << read_text(dir / "seeder.log");
    EXPECT_EQ(read_text(dir / "engine" / "Incompletes" / "data.bin"), content);
    EXPECT_TRUE(counted) << "open: " << opened << "\nstatus: " << status
                         << "\nseeder: " << read_text(dir / "seeder.log");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
