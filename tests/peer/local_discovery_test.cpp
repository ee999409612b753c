// Peers found by local discovery alone: no tracker that answers, no peer
// given. Each case runs in a child process with a network namespace of its
// own whose loopback takes multicast, so announces reach nothing outside the
// test: two engines, and an engine with python3-libtorrent both ways.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "engine/engine_helpers.h"
#include "test_support.h"
#include "tests/private_netns.h"

using namespace engine_test;
using peer_test::start_libtorrent;

namespace {

// Ends the child process with the verdict of a case: no text exits with 0, which is what the tests
// expect, and any other text goes to stderr with exit code 1. Since it never returns, callers use
// it as a guard. _Exit runs no destructors, so engines still on the caller's stack are not shut
// down first.
[[noreturn]] void finish(const std::string& failure) {
    if (!failure.empty())
        std::fprintf(stderr, "%s\n", failure.c_str());
    std::_Exit(failure.empty() ? 0 : 1);
}

// Holds the server's lock while it reads the torrent. A hash the server does not have gives false,
// so a wait on this goes on until its timeout.
bool whole(Cserver& s, const std::string& hash) {
    std::lock_guard<Cserver> g(s);
    for (const auto& t : s.torrents())
        if (t->info_hash == hash)
            return !t->checking() && t->left == 0;
    return false;
}

struct Cfiles {
    Ctemp_dir dir;
    // 327757 bytes: with pieces of 16384 that is 20 full pieces and a last one of 77 bytes, so a
    // short final piece is transferred too.
    std::string data = random_bytes(20 * 16384 + 77, 14);
    std::string name = "found.bin";
    Cbencode_value metainfo;
    std::string hash;
    Cfiles() {
        fs::create_directories(dir.path + "/leech");
        write_whole(dir.path + "/seed/" + name, data);
        // A tracker nobody answers: peers can come only from discovery.
        metainfo = metainfo_of_data(name, data, 16384, "udp://127.0.0.99:1/announce");
        hash = info_hash_of(metainfo);
        // The stream is a temporary, closed at the end of this statement, so the torrent is
        // complete on disk before libtorrent is told to read it.
        std::ofstream(dir.path + "/found.torrent", std::ios::binary) << metainfo.encode().view();
    }
};

// The engine is returned unstarted: discovery is switched on first, and the caller starts it.
std::unique_ptr<Cengine> discovering_engine(const std::string& dir) {
    auto e = std::make_unique<Cengine>(dir);
    e->server->local_discovery(true);
    return e;
}

void engines_find_each_other() {
    // This has to come before any engine exists, because a socket stays in the network namespace
    // it was created in. Going on without the namespace would send announces to the real network.
    if (!private_multicast_loopback())
        finish("no private network namespace");
    Cfiles f;
    auto seed = discovering_engine(f.dir.path + "/seed");
    auto leech = discovering_engine(f.dir.path + "/leech");
    if (!seed->start() || !leech->start())
        finish("the engines did not start");
    seed->server->add_torrent(f.metainfo.encode(), f.dir.path + "/seed/" + f.name);
    leech->server->add_torrent(f.metainfo.encode(), f.dir.path + "/leech/" + f.name);
    // One limit covers the seed's check of its data, the discovery and the download.
    if (!wait_for([&] { return whole(*leech->server, f.hash); }, 60000))
        finish("the leech did not find the seed");
    finish(read_whole(f.dir.path + "/leech/" + f.name) == f.data ? "" : "the data differs");
}

void libtorrent_seeds_to_the_engine() {
    if (!private_multicast_loopback())
        finish("no private network namespace");
    Cfiles f;
    auto seed = start_libtorrent(f.dir.path + "/found.torrent", f.dir.path + "/seed", "127.0.0.1:0",
                                 {"--lsd"});
    // An empty line means that "ready" did not come within the 60 seconds.
    if (seed->wait_line("ready", std::chrono::seconds(60)).empty())
        finish("libtorrent did not start");
    auto leech = discovering_engine(f.dir.path + "/leech");
    if (!leech->start())
        finish("the engine did not start");
    leech->server->add_torrent(f.metainfo.encode(), f.dir.path + "/leech/" + f.name);
    if (!wait_for([&] { return whole(*leech->server, f.hash); }, 90000))
        finish("the engine did not find the libtorrent seed");
    finish(read_whole(f.dir.path + "/leech/" + f.name) == f.data ? "" : "the data differs");
}

void engine_seeds_to_libtorrent() {
    if (!private_multicast_loopback())
        finish("no private network namespace");
    Cfiles f;
    auto seed = discovering_engine(f.dir.path + "/seed");
    if (!seed->start())
        finish("the engine did not start");
    seed->server->add_torrent(f.metainfo.encode(), f.dir.path + "/seed/" + f.name);
    // The seed must be whole before libtorrent starts, so the 90 seconds below are spent on
    // discovery and download alone.
    if (!wait_for([&] { return whole(*seed->server, f.hash); }))
        finish("the seed did not check its data");
    auto leech = start_libtorrent(f.dir.path + "/found.torrent", f.dir.path + "/leech",
                                  "127.0.0.1:0", {"--lsd"});
    // whole() can look only into an engine, so the end of this download is read from libtorrent's
    // output.
    if (!leech->wait_text("finished", std::chrono::seconds(90)))
        finish("libtorrent did not find the engine");
    finish(read_whole(f.dir.path + "/leech/" + f.name) == f.data ? "" : "the data differs");
}

class Local_discovery : public testing::Test {
protected:
    void SetUp() override {
        // Without root the case is skipped, but not where CI is set: there a namespace that cannot
        // be made fails the test instead of hiding it.
        if (geteuid() != 0 && !std::getenv("CI"))
            GTEST_SKIP() << "needs root for a private network namespace";
        // This style runs the test binary anew for the child instead of only forking, so the child
        // does not inherit a process whose other threads are gone.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(Local_discovery, two_engines_find_each_other) {
    EXPECT_EXIT(engines_find_each_other(), testing::ExitedWithCode(0), "");
}

TEST_F(Local_discovery, libtorrent_seed_found_by_the_engine) {
    EXPECT_EXIT(libtorrent_seeds_to_the_engine(), testing::ExitedWithCode(0), "");
}

TEST_F(Local_discovery, engine_seed_found_by_libtorrent) {
    EXPECT_EXIT(engine_seeds_to_libtorrent(), testing::ExitedWithCode(0), "");
}

} // namespace
