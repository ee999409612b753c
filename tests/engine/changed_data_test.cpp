// Data changed under a complete torrent while the engine was stopped: files
// whose size or modification time differ from those saved with the torrent
// are hashed at the next start, and what no longer checks is missing again.

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/state_file.h"
#include "engine_helpers.h"

using namespace engine_test;

namespace {

constexpr int64_t piece = 16384;

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `left` of the only torrent once its check (if any) is over.
int64_t left_after_check(Cengine& e) {
    int64_t left = -2;
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(*e.server);
        const auto& t = *e.server->torrents().front();
        left = t.left;
        return !t.checking() && t.left >= 0;
    }));
    return left;
}

TEST(ChangedData, files_changed_while_stopped_are_hashed_at_start) {
    std::string data(10 * piece, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7 + i / 1000);
    const int64_t size = static_cast<int64_t>(data.size());
    struct Ccase {
        const char* what;
        std::function<void(const std::string& path, const std::string& state)> change;
        int64_t left;
    } cases[] = {
        {"unchanged", [](const std::string&, const std::string&) {}, 0},
        {"cut to half",
         [&](const std::string& path, const std::string&) {
             ASSERT_EQ(truncate(path.c_str(), size / 2), 0);
         },
         size / 2},
        {"zero-filled",
         [&](const std::string& path, const std::string&) {
             write_file(path, std::string(data.size(), '\0'));
         },
         size},
        {"one piece rewritten, size kept",
         [&](const std::string& path, const std::string&) {
             std::string d = data;
             d[3 * piece + 5] ^= 1;
             write_file(path, d);
         },
         piece},
        // A file of an older engine notes no file stamps: it is hashed.
        {"state of an older engine, data changed",
         [&](const std::string& path, const std::string& state) {
             Cbuffer b;
             b.read_file(state);
             auto torrents = read_state_file(b, nullptr);
             size_t records = 8 + torrents.front()->state_size();
             Cbuffer(b.view().substr(0, records)).write_file(state);
             // Changed, though with the size and modification time it had.
             struct stat st;
             ASSERT_EQ(stat(path.c_str(), &st), 0);
             std::string d = data;
             d[0] ^= 1;
             write_file(path, d);
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         piece},
    };
    for (const Ccase& k : cases) {
        SCOPED_TRACE(k.what);
        Ctemp_dir dir;
        std::string path = dir.path + "/seed.bin";
        write_file(path, data);
        {
            Cengine e(dir.path);
            ASSERT_TRUE(e.start());
            ASSERT_EQ(e.server->add_torrent(
                          metainfo_of_data("seed.bin", data, piece, "http://127.0.0.1:1/announce")
                              .encode(),
                          path),
                      0);
            ASSERT_EQ(left_after_check(e), 0);
        }
        k.change(path, dir.path + "/state.bin");
        Cengine e(dir.path);
        ASSERT_TRUE(e.start());
        EXPECT_EQ(left_after_check(e), k.left);
    }
}

} // namespace
