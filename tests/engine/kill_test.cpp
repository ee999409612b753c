// The back end killed with SIGKILL at random moments while torrents are
// opened and closed through the admin port. state.bin is saved within a
// couple of seconds of a change, not before each reply: after every restart
// the list is one the engine had at some moment of the last run (never a
// damaged or mixed one), and the engine loads all of what was saved.

#include <algorithm>
#include <set>

#include "back_end_process.h"
#include "engine/state_file.h"
#include "tests/needs_tool.h"

using namespace engine_test;

namespace {

using Chashes = std::set<std::string>;

Chashes hashes_in_state_file(const std::string& path, uint64_t& count) {
    Cbuffer content;
    content.read_file(path);
    Cstream_reader r(content.data(), content.size());
    r.read_int(4);
    count = r.read_int(4);
    Chashes out;
    for (auto& t : read_state_file(content, nullptr))
        out.insert(t->info_hash);
    return out;
}

Chashes hashes_in_status(Cadmin_client& c) {
    Chashes out;
    Cbencode_value status = c.request(action("get status"));
    for (auto& [hash, value] : status.find("files").dictionary())
        out.insert(hash);
    return out;
}

TEST(BackEndKilled, state_survives_sigkill_at_random_moments) {
    SKIP_WITHOUT_TOOL(fs::exists(back_end_binary()), "zev_client_back_end is not built");
    Ctemp_dir dir;
    std::vector<Cbencode_value> pool;
    for (int i = 0; i < 12; i++)
        pool.push_back(make_metainfo("k" + std::to_string(i), 20000 + i));
    std::mt19937 random(12345);
    Chashes confirmed;
    // Every list the engine of this round may have held, in order: the one it
    // started with, then the one of each change sent.
    std::vector<Chashes> history;
    int changes = 0;
    int behind = 0; // restarts that lost an acknowledged change
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        Chashes saved;
        if (round > 0) {
            uint64_t count = 0;
            saved = hashes_in_state_file(dir.path + "/engine/state.bin", count);
            EXPECT_EQ(saved.size(), count) << "state.bin does not load whole";
            EXPECT_NE(std::find(history.begin(), history.end(), saved), history.end())
                << "state.bin holds a list the engine never had";
            if (saved != confirmed && saved != history.back())
                behind++;
        }
        Cback_end b(dir.path);
        ASSERT_TRUE(b.start());
        Cadmin_client c(b.admin_port);
        ASSERT_TRUE(c.connected) << b.admin_port << " " << errno;
        Chashes now = hashes_in_status(c);
        if (round > 0) {
            ASSERT_EQ(now, saved);
        }
        confirmed = now;
        history = {now};

        std::thread client([&, seed = random()] {
            std::mt19937 r(seed);
            for (int op = 0; op < 200; op++) {
                const Cbencode_value& m = pool[r() % pool.size()];
                std::string hash = info_hash_of(m);
                Chashes next = confirmed;
                Cbencode_value request;
                if (confirmed.count(hash)) {
                    request = action("close torrent");
                    request.set("hash", hash);
                    next.erase(hash);
                } else {
                    request = action("open torrent");
                    request.set("torrent", m);
                    next.insert(hash);
                }
                history.push_back(next);
                // Any reply confirms: the engine answers once the change is made.
                if (!c.send_bytes(Cadmin_client::frame(request)) || c.receive_frame().empty())
                    return;
                confirmed = next;
                changes++;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
        b.kill_now();
        client.join();
    }
    EXPECT_GT(changes, 10); // the kills did land among the changes
    std::printf("%d changes confirmed over 60 kills; %d restarts lost acknowledged changes\n",
                changes, behind);
    // A clean stop at the end keeps the list as well.
    Cback_end b(dir.path);
    ASSERT_TRUE(b.start());
    Chashes before;
    {
        Cadmin_client c(b.admin_port);
        before = hashes_in_status(c);
        EXPECT_NE(std::find(history.begin(), history.end(), before), history.end());
    }
    EXPECT_EQ(b.terminate(), 0);
    EXPECT_FALSE(fs::exists(dir.path + "/zev_client_back_end.pid"));
    uint64_t count = 0;
    EXPECT_EQ(hashes_in_state_file(dir.path + "/engine/state.bin", count), before);
}

// An acknowledged change is on disk within the save interval: waited for
// here (bounded), then a SIGKILL cannot take it back.
TEST(BackEndKilled, acknowledged_change_is_saved_soon_and_survives_sigkill) {
    if (!fs::exists(back_end_binary()))
        GTEST_SKIP() << "zev_client_back_end is not built";
    Ctemp_dir dir;
    Cback_end b(dir.path);
    ASSERT_TRUE(b.start());
    Cbencode_value m = make_metainfo("soon", 30000);
    {
        Cadmin_client c(b.admin_port);
        Cbencode_value request = action("open torrent");
        request.set("torrent", m);
        ASSERT_TRUE(c.send_bytes(Cadmin_client::frame(request)));
        ASSERT_NE(c.receive_frame().find("6:result5:added"), std::string::npos);
    }
    uint64_t count = 0;
    EXPECT_TRUE(wait_for([&] {
        return hashes_in_state_file(dir.path + "/engine/state.bin", count).count(info_hash_of(m));
    }));
    b.kill_now();
    Cback_end again(dir.path);
    ASSERT_TRUE(again.start());
    Cadmin_client c(again.admin_port);
    EXPECT_EQ(hashes_in_status(c), Chashes{info_hash_of(m)});
}

TEST(BackEnd, writes_its_pid_file_and_stops_on_sigint) {
    SKIP_WITHOUT_TOOL(fs::exists(back_end_binary()), "zev_client_back_end is not built");
    Ctemp_dir dir;
    Cback_end b(dir.path);
    ASSERT_TRUE(b.start());
    std::ifstream pid_file(dir.path + "/zev_client_back_end.pid");
    int pid = 0;
    pid_file >> pid;
    EXPECT_EQ(pid, b.pid());
    ASSERT_GT(b.pid(), 0);
    kill(b.pid(), SIGINT);
    int status = 0;
    waitpid(b.pid(), &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(dir.path + "/zev_client_back_end.pid"));
    EXPECT_TRUE(fs::exists(dir.path + "/engine/state.bin"));
}

TEST(BackEnd, engine_that_cannot_start_prints_the_alert_and_exits_1) {
    SKIP_WITHOUT_TOOL(fs::exists(back_end_binary()), "zev_client_back_end is not built");
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime itself needs more descriptors than this test leaves";
#endif
    Ctemp_dir dir;
    // With no descriptor left for sockets, no listener can be opened.
    std::string command = "cd " + dir.path + " && exec 2>" + dir.path +
                          "/err.txt && ulimit -n 5 && exec " + back_end_binary() + " --dir " +
                          dir.path;
    int status = std::system(("sh -c '" + command + "'").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::ifstream f(dir.path + "/err.txt");
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_NE(text.str().find("socket failed"), std::string::npos) << text.str();
    EXPECT_FALSE(fs::exists(dir.path + "/zev_client_back_end.pid"));
}

} // namespace
