// A multi-file Merkle torrent made by our maker, between two of our
// engines: each file starts on a piece boundary, so the byte space runs past
// the sum of the file sizes, and requests and answers must agree on it. The
// maker keeps base names only: the files lie side by side.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "test_support.h"
#include "torrent/make_torrent.h"

using namespace peer_test;
using namespace std::chrono_literals;

TEST(Merkle_transfer, multi_file_torrent_between_our_engines) {
    Ctemp_dir dir;
    struct Cfile {
        std::string path;
        size_t size;
    };
    const std::vector<Cfile> files = {{"/a.bin", (3 << 19) + 123},
                                      {"/b.bin", (700 << 10) + 7},
                                      {"/c.bin", (2 << 20) + 999},
                                      {"/d.bin", 1000}};
    std::vector<std::string> contents;
    for (size_t i = 0; i < files.size(); i++) {
        contents.push_back(random_bytes(files[i].size, uint32_t(60 + i)));
        write_file(dir / "seed/multi" + files[i].path, contents.back());
    }
    Cmake_torrent_options o;
    o.paths = {dir / "seed/multi"};
    o.merkle = true;
    o.output = dir / "m.torrent";
    Cmake_torrent_result made = make_torrent(o);
    ASSERT_TRUE(made.ok()) << made.message;
    ASSERT_EQ(made.file_count, 4);

    Ctest_engine a("127.0.5.1");
    Ctorrent* seed = a.add(dir / "m.torrent", dir / "seed/multi");
    ASSERT_NE(seed, nullptr);
    ASSERT_TRUE(seed->merkle);
    ASSERT_EQ(seed->left, 0) << describe(a, seed) << [&] {
        std::string text;
        for (auto& f : seed->files)
            text += f.path + " " + std::to_string(f.offset) + " " + std::to_string(f.size) +
                    " left " + std::to_string(f.left) + "\n";
        return text;
    }();
    // The layout the maker wrote: the last file ends past the sum of sizes.
    ASSERT_GT(seed->files.back().end(), seed->size);
    a.start();

    Ctest_engine b("127.0.5.2");
    Ctorrent* t = b.add(dir / "m.torrent", dir / "ours/multi");
    ASSERT_NE(t, nullptr);
    b.locked([&] { t->add_new_peer(ipa("127.0.5.1"), htons(a.port())); });
    b.start();
    ASSERT_TRUE(wait_for([&] { return b.locked([&] { return t->left == 0; }); }, 60s))
        << describe(b, t);
    for (size_t i = 0; i < files.size(); i++)
        EXPECT_TRUE(read_file(dir / "ours/multi" + files[i].path) == contents[i]) << files[i].path;
    EXPECT_EQ(b.locked([&] { return t->wasted; }), 0);
}
