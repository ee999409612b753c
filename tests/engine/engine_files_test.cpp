// The back end meeting engine files it cannot use: state.bin or trackers.bin
// that cannot be read, or that are a directory or a FIFO, stop the start
// with a message that names the file, and leave it as it was; a damaged
// state.bin is said on stderr; SIGTERM ends a start at any point.

#include <set>

#include <sys/stat.h>

#include "back_end_process.h"
#include "engine/state_file.h"

using namespace engine_test;

namespace {

std::string bytes_of(const std::string& path) {
    Cbuffer b;
    b.read_file(path);
    return b.string();
}

// An engine folder whose state.bin holds `n` torrents, saved by a back end.
void save_torrents(const std::string& folder, int n) {
    Cback_end b(folder);
    ASSERT_TRUE(b.start());
    Cadmin_client c(b.admin_port);
    for (int i = 0; i < n; i++) {
        Cbencode_value request = action("open torrent");
        request.set("torrent", make_metainfo("f" + std::to_string(i), 20000 + i));
        ASSERT_TRUE(c.send_bytes(Cadmin_client::frame(request)));
        ASSERT_EQ(c.receive_frame(), "@d6:result5:addede");
    }
    ASSERT_EQ(b.terminate(), 0);
}

size_t torrents_in(const std::string& path) {
    return read_state(Cbuffer(std::string_view(bytes_of(path))), nullptr).torrents.size();
}

class EngineFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(back_end_binary()))
            GTEST_SKIP() << "zev_client_back_end is not built";
        fs::create_directories(engine());
    }
    std::string engine() const { return dir.path + "/engine"; }

    Ctemp_dir dir;
};

TEST_F(EngineFiles, directory_or_fifo_in_place_of_a_file_stops_the_start) {
    for (const char* name : {"state.bin", "trackers.bin"}) {
        for (bool fifo : {false, true}) {
            SCOPED_TRACE(std::string(name) + (fifo ? " FIFO" : " directory"));
            std::string path = engine() + "/" + name;
            if (fifo)
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            else
                ASSERT_TRUE(fs::create_directory(path));
            Cback_end b(dir.path);
            EXPECT_FALSE(b.start());
            if (b.pid() > 0) {
                ADD_FAILURE() << "still starting: " << b.output();
                b.kill_now();
            }
            EXPECT_EQ(b.exit_status, 1);
            std::string out = b.output();
            EXPECT_NE(out.find(path + (fifo ? " is a FIFO" : " is a directory")), std::string::npos)
                << out;
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
            fs::remove(path);
        }
    }
}

// Tests run as root, who can read any file: the back end then runs as
// another user, whose file state.bin is and who may not read it.
TEST_F(EngineFiles, unreadable_state_file_stops_the_start_and_stays) {
    save_torrents(dir.path, 2);
    std::string path = engine() + "/state.bin";
    std::string saved = bytes_of(path);
    uid_t user = geteuid() == 0 ? 65534 : 0;
    if (user) {
        for (auto& entry : fs::recursive_directory_iterator(dir.path))
            ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0);
        ASSERT_EQ(lchown(dir.path.c_str(), user, user), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    Cback_end b(dir.path);
    EXPECT_FALSE(b.start({}, user));
    EXPECT_EQ(b.exit_status, 1) << b.output();
    EXPECT_NE(b.output().find(path + " cannot be read: Permission denied"), std::string::npos)
        << b.output();
    chmod(path.c_str(), 0644);
    EXPECT_EQ(bytes_of(path), saved);
}

TEST_F(EngineFiles, damaged_state_file_is_said_on_stderr) {
    save_torrents(dir.path, 3);
    std::string path = engine() + "/state.bin";
    std::string bytes = bytes_of(path);
    Cbuffer(std::string_view(bytes.substr(0, bytes.size() / 2))).write_file(path);
    Cback_end b(dir.path);
    ASSERT_TRUE(b.start());
    std::string out = b.output();
    EXPECT_NE(out.find("zev_client_back_end: " + path + " is damaged"), std::string::npos) << out;
    EXPECT_NE(out.find("the damaged file is kept as " + path + ".damaged-"), std::string::npos)
        << out;
    EXPECT_EQ(b.terminate(), 0);
}

// SIGTERM at moments spread over the start, from before the engine runs to
// after: the back end ends cleanly each time, and state.bin holds every
// torrent still (a start cut short saves nothing).
TEST_F(EngineFiles, sigterm_ends_a_start_at_any_point) {
    save_torrents(dir.path, 20);
    std::string path = engine() + "/state.bin";
    ASSERT_EQ(torrents_in(path), 20u);
    for (int delay_us : {0, 500, 1000, 2000, 4000, 8000, 16000, 32000, 64000}) {
        SCOPED_TRACE(delay_us);
        Cback_end b(dir.path);
        b.spawn();
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ASSERT_GT(b.pid(), 0);
        kill(b.pid(), SIGTERM);
        int status = b.wait_exit();
        // A signal before the back end took over SIGTERM ends it by default.
        EXPECT_TRUE(status == 0 || status == -1) << status << b.output();
        EXPECT_NE(status, -2) << "did not end";
        EXPECT_EQ(torrents_in(path), 20u);
    }
}

} // namespace
