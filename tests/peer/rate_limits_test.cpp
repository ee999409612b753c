// The sharing rule of the rate limits, the upload and download quota steps
// over links built in memory, and download limits held over real sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <set>
#include <sys/resource.h>

#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "peer/rate_limits.h"
#include "test_support.h"
#include "tests/peer/fake_link.h"
#include "torrent/torrent.h"

using namespace peer_test;
using namespace std::chrono_literals;

// --- The sharing rule ---

namespace {

struct Csharing_case {
    const char* name;
    std::vector<int64_t> wants;
    std::vector<size_t> groups;
    int64_t pool;
    std::vector<int64_t> group_pools; // group 0 first
    bool fill;
    int64_t minimum;
    std::vector<int64_t> given;
    int64_t pool_left;
};

constexpr int64_t any = unlimited_pool;

} // namespace

TEST(Rate_sharing, table) {
    const std::vector<Csharing_case> cases = {
        {"fill: equal shares of the whole pool",
         {any, any, any},
         {0, 0, 0},
         9000,
         {any},
         true,
         0,
         {3000, 3000, 3000},
         0},
        {"fill: a small want leaves more to the others",
         {1000, any, any},
         {0, 0, 0},
         9000,
         {any},
         true,
         0,
         {1000, 4000, 4000},
         0},
        {"without fill a share is of all the claims, the rest stays",
         {1000, 50000},
         {0, 0},
         10000,
         {any},
         false,
         0,
         {1000, 4500},
         4500},
        {"a torrent pool holds its links under the engine's share",
         {any, any, any},
         {1, 1, 0},
         9000,
         {any, 1000},
         true,
         0,
         {500, 500, 8000},
         0},
        {"two torrent pools, no engine limit",
         {any, any, any, any},
         {1, 1, 2, 2},
         any,
         {any, 4000, 1000},
         true,
         0,
         {2000, 2000, 500, 500},
         any},
        {"the engine pool caps the torrent pools together",
         {any, any},
         {1, 2},
         3000,
         {any, 10000, 10000},
         true,
         0,
         {1500, 1500},
         0},
        {"no budget: nothing for anyone", {any, any}, {0, 0}, 0, {any}, true, 1024, {0, 0}, 0},
        {"a crowd gets the minimum while it lasts",
         {any, any, any, any},
         {0, 0, 0, 0},
         2500,
         {any},
         true,
         1024,
         {1024, 1024, 452, 0},
         0},
        {"wants below the minimum are not raised",
         {100, any},
         {0, 0},
         5000,
         {any},
         true,
         1024,
         {100, 4900},
         0},
        {"nothing over the pools, whatever the minimum",
         {any, any},
         {1, 1},
         any,
         {any, 700},
         true,
         1024,
         {700, 0},
         any},
    };
    for (const Csharing_case& c : cases) {
        std::vector<Crate_claim> claims;
        for (size_t i = 0; i < c.wants.size(); i++)
            claims.push_back({c.wants[i], c.groups[i], -1});
        int64_t pool = c.pool;
        std::vector<int64_t> group_pools = c.group_pools;
        share_out(claims, pool, group_pools, c.fill, c.minimum);
        std::vector<int64_t> given;
        int64_t total = 0;
        for (const Crate_claim& claim : claims) {
            given.push_back(claim.given);
            total += claim.given;
        }
        EXPECT_EQ(given, c.given) << c.name;
        EXPECT_EQ(pool, c.pool_left) << c.name;
        // Nothing over budget, at either level.
        if (c.pool != any) {
            EXPECT_LE(total, c.pool) << c.name;
        }
        for (size_t g = 0; g < c.group_pools.size(); g++) {
            int64_t in_group = 0;
            for (const Crate_claim& claim : claims)
                in_group += claim.group == g ? claim.given : 0;
            if (c.group_pools[g] != any) {
                EXPECT_LE(in_group, c.group_pools[g]) << c.name << " group " << g;
                EXPECT_EQ(group_pools[g], c.group_pools[g] - in_group) << c.name;
            }
        }
    }
}

// --- The quota steps over links in memory ---

namespace {

struct Cquota_fixture {
    std::list<std::unique_ptr<Ctorrent>> torrents;
    Cfake_link& add(size_t torrent, int state = Cpeer_link_base::state_connected,
                    int64_t waiting = 0) {
        while (torrents.size() <= torrent)
            torrents.push_back(std::make_unique<Ctorrent>());
        auto& t = *std::next(torrents.begin(), long(torrent));
        auto link = std::make_unique<Cfake_link>();
        link->link_state = state;
        link->waiting = waiting;
        t->links.push_back(std::move(link));
        return static_cast<Cfake_link&>(*t->links.back());
    }
    Ctorrent& torrent(size_t i) { return **std::next(torrents.begin(), long(i)); }
};

} // namespace

TEST(Receive_quota, links_read_their_share_and_wait_for_more) {
    Cquota_fixture f;
    Cfake_link& a = f.add(0);
    Cfake_link& b = f.add(0);
    Cfake_link& handshake = f.add(0, 2);
    Crate_budget budget;
    // Without a limit every link reads freely.
    EXPECT_EQ(receive_quota_step(f.torrents, 0, budget, 1000), -1);
    EXPECT_EQ(a.receive, INT32_MAX);
    // A new limit starts from an empty pool: the links wait for it.
    int wait = receive_quota_step(f.torrents, 100000, budget, 1000);
    EXPECT_EQ(a.receive, 0);
    EXPECT_EQ(b.receive, 0);
    EXPECT_EQ(handshake.receive, INT32_MAX); // handshakes are read whatever the budget
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 25);
    // 100 ms give 10000 bytes, shared evenly.
    receive_quota_step(f.torrents, 100000, budget, 1100);
    EXPECT_EQ(a.receive, 5000);
    EXPECT_EQ(b.receive, 5000);
    EXPECT_EQ(budget.bytes, 0);
    // `a` read all of its share, `b` nothing: only `a` is given more.
    a.receive = 0;
    receive_quota_step(f.torrents, 100000, budget, 1150);
    EXPECT_EQ(a.receive, 5000);
    EXPECT_EQ(b.receive, 5000);
    // The pool fills to a quarter of a second's worth at most.
    a.receive = 0;
    receive_quota_step(f.torrents, 100000, budget, 9000);
    EXPECT_EQ(a.receive, 25000);
    // Back to no limit: everyone reads freely again.
    EXPECT_EQ(receive_quota_step(f.torrents, 0, budget, 9001), -1);
    EXPECT_EQ(a.receive, INT32_MAX);
    EXPECT_EQ(b.receive, INT32_MAX);
}

TEST(Receive_quota, torrent_limits_inside_the_engine_limit) {
    Cquota_fixture f;
    Cfake_link& slow = f.add(0);
    Cfake_link& fast1 = f.add(1);
    Cfake_link& fast2 = f.add(1);
    Cfake_link& free_link = f.add(2);
    f.torrent(0).download_limit = 20000;
    Crate_budget budget;
    receive_quota_step(f.torrents, 0, budget, 5000);
    // No engine limit: the torrent without one of its own reads freely.
    EXPECT_EQ(free_link.receive, INT32_MAX);
    EXPECT_EQ(fast1.receive, INT32_MAX);
    EXPECT_EQ(slow.receive, 0);
    receive_quota_step(f.torrents, 0, budget, 5100);
    EXPECT_EQ(slow.receive, 2000);
    // An engine limit of 90000: the slow torrent keeps to its 20000, the
    // rest goes evenly to the others.
    receive_quota_step(f.torrents, 90000, budget, 5100);
    slow.receive = 0;
    receive_quota_step(f.torrents, 90000, budget, 5200);
    EXPECT_EQ(slow.receive, 2000);
    EXPECT_EQ(fast1.receive + fast2.receive + free_link.receive, 7000);
    for (Cfake_link* l : {&fast1, &fast2, &free_link}) {
        EXPECT_GE(l->receive, 2333);
        EXPECT_LE(l->receive, 2334);
    }
}

TEST(Receive_quota, a_crowd_takes_turns) {
    Cquota_fixture f;
    std::vector<Cfake_link*> links;
    for (int i = 0; i < 40; i++)
        links.push_back(&f.add(0));
    Crate_budget budget;
    // 2048 bytes a second: each half second, one link gets 1024 bytes.
    receive_quota_step(f.torrents, 2048, budget, 100);
    std::set<Cfake_link*> served;
    for (int64_t ms = 600; ms < 60000; ms += 500) {
        int wait = receive_quota_step(f.torrents, 2048, budget, ms);
        EXPECT_GE(wait, 1);
        for (Cfake_link* l : links) {
            EXPECT_LE(l->receive, 1024);
            if (l->receive > 0)
                served.insert(l);
            l->receive = 0; // each reads what it got
        }
    }
    // Every link got bytes within a minute: none waits forever.
    EXPECT_EQ(served.size(), links.size());
}

TEST(Upload_quota, torrent_limits_join_the_engine_limit) {
    Cquota_fixture f;
    Cfake_link& capped = f.add(0, Cpeer_link_base::state_connected, 50000);
    Cfake_link& other = f.add(1, Cpeer_link_base::state_connected, 50000);
    Cfake_link& idle = f.add(0);
    idle.send = INT32_MAX; // from before the limit
    f.torrent(0).upload_limit = 3000;
    Crate_budget budget{0, 1001};
    // No engine limit: only the torrent with one is held; a new limit starts
    // with one second's worth.
    quota_step(f.torrents, 0, budget, 1001);
    EXPECT_EQ(capped.send, 3000);
    EXPECT_EQ(other.send, INT32_MAX);
    EXPECT_EQ(idle.send, 0); // nothing to send, nothing over the limit later
    // With the engine's 10000 a second: the capped link is served first,
    // the other gets half of what is left (the rest waits for later passes).
    quota_step(f.torrents, 10000, budget, 1002);
    EXPECT_EQ(capped.send, 3000);
    EXPECT_EQ(other.send, 3500);
    EXPECT_EQ(budget.bytes, 3500);
    // The torrent's second is spent: its links keep what they have.
    capped.send = 17;
    quota_step(f.torrents, 10000, budget, 1002);
    EXPECT_EQ(capped.send, 17);
    EXPECT_EQ(other.send, 3500);
    EXPECT_EQ(budget.bytes, 0);
    // Its limit gone, it shares the engine's like any other.
    f.torrent(0).upload_limit = 0;
    quota_step(f.torrents, 10000, budget, 1003);
    EXPECT_EQ(capped.send, 5000);
    EXPECT_EQ(other.send, 2500);
}

// --- Limits held over real sockets ---

// A link whose torrent has spent its download budget is not polled: the
// bytes wait in the socket, the engine does not spin, and the link reads
// them as the budget comes back, without being dropped.
TEST(Download_budget, a_starved_link_waits_without_spinning_and_reads_on) {
    Ctemp_dir dir;
    std::string data = random_bytes(4 * 65536, 9);
    write_file(dir / "seed/data.bin", data);
    std::string hash = write_single_file_torrent(dir / "t.torrent", "data.bin", data, 65536);
    Ctest_engine engine("127.0.9.100");
    Ctorrent* seed = engine.add(dir / "t.torrent", dir / "seed/data.bin");
    ASSERT_NE(seed, nullptr);
    constexpr int limit = 32768;
    seed->download_limit = limit;
    engine.start();
    Craw_peer p("127.0.9.101", engine.bind_ipa(), engine.port());
    p.send_handshake(hash);
    std::string m;
    ASSERT_TRUE(p.read_bytes(68, m));
    ASSERT_TRUE(p.read_message(m)); // bitfield
    // 192 KiB of messages of an unknown id, then interest: six seconds'
    // worth of the budget.
    std::string filler = be32(65536) + std::string(1, char(99)) + std::string(65535, 'z');
    p.send_bytes(filler + filler + filler);
    p.send_message(peer_wire::msg_interested, "");
    auto interested = [&] {
        return engine.locked([&] {
            for (auto& l : seed->links)
                if (l->remote_interested())
                    return true;
            return false;
        });
    };
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    // Within a second at most the budget of a second and its first pieces
    // were read: the interest, behind the filler, is not in yet.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(interested());
    ASSERT_TRUE(wait_for(interested, 30s)) << describe(engine, seed);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    auto cpu = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    // A loop polling a link it may not read would burn a core all along.
    EXPECT_LT(cpu(after) - cpu(before), 0.5 * wall) << "cpu seconds over " << wall << " s";
    EXPECT_EQ(engine.locked([&] { return seed->links.size(); }), 1u);
}

namespace {

struct Climit_case {
    const char* name;
    int seeds;
    int engine_download;
    std::vector<int> torrent_download; // one torrent per entry
    std::vector<int> seed_upload;      // the seeds' own limit per torrent
    std::vector<int> expected;         // bytes per second per torrent
};

constexpr int mib = 1 << 20;

const Climit_case limit_cases[] = {
    {"an engine limit shared by the links to two seeds", 2, 2 * mib, {0}, {0}, {2 * mib}},
    {"two torrents, each with a download limit of its own",
     1,
     0,
     {mib, 2 * mib},
     {0, 0},
     {mib, 2 * mib}},
    {"a torrent limit inside the engine limit", 1, 3 * mib, {mib, 0}, {0, 0}, {mib, 2 * mib}},
    {"the seed's own upload limit per torrent", 1, 0, {0, 0}, {mib, mib / 2}, {mib, mib / 2}},
};

class Download_limit : public testing::TestWithParam<int> {};

// The rate of each torrent over a few seconds, once every torrent is under
// way. A generous tolerance: the machine is shared and the steps of the
// upload budget come once a second.
TEST_P(Download_limit, each_limit_holds_over_a_few_seconds) {
    const int index = GetParam();
    const Climit_case& c = limit_cases[index];
    Ctemp_dir dir;
    std::string base = "127.0.9." + std::to_string(index * 8 + 1);
    Ctest_engine engine(base.c_str());
    engine.download_rate = c.engine_download;
    std::vector<std::unique_ptr<Ctest_engine>> seeds;
    for (int s = 0; s < c.seeds; s++) {
        std::string address = "127.0.9." + std::to_string(index * 8 + 2 + s);
        seeds.push_back(std::make_unique<Ctest_engine>(address.c_str()));
        seeds.back()->choke_interval = 1; // unchoked within a second, not ten
    }
    std::vector<Ctorrent*> torrents;
    for (size_t i = 0; i < c.torrent_download.size(); i++) {
        std::string name = "t" + std::to_string(i);
        std::string data = random_bytes(16 * mib, 40 + uint32_t(i));
        write_file(dir / ("seed/" + name), data);
        write_single_file_torrent(dir / (name + ".torrent"), name, data, 262144);
        for (auto& seed : seeds) {
            Ctorrent* st = seed->add(dir / (name + ".torrent"), dir / ("seed/" + name));
            ASSERT_NE(st, nullptr);
            st->upload_limit = c.seed_upload[i];
        }
        Ctorrent* t = engine.add(dir / (name + ".torrent"), dir / ("ours/" + name));
        ASSERT_NE(t, nullptr);
        t->download_limit = c.torrent_download[i];
        for (auto& seed : seeds)
            t->add_new_peer(seed->bind_ipa(), htons(seed->port()));
        torrents.push_back(t);
    }
    for (auto& seed : seeds)
        seed->start();
    engine.start();
    ASSERT_TRUE(wait_for(
        [&] {
            return engine.locked([&] {
                for (Ctorrent* t : torrents)
                    if (t->downloaded < 256 * 1024)
                        return false;
                return true;
            });
        },
        60s))
        << describe(engine, torrents.front());
    // Bytes so far per torrent, and per link of the first torrent.
    auto sample = [&] {
        return engine.locked([&] {
            std::vector<int64_t> v;
            for (Ctorrent* t : torrents)
                v.push_back(t->downloaded);
            for (auto& l : torrents.front()->links)
                v.push_back(static_cast<Cpeer_link&>(*l).downloaded());
            return v;
        });
    };
    std::vector<int64_t> start = sample();
    constexpr int seconds = 5;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::vector<int64_t> end = sample();
    for (size_t i = 0; i < torrents.size(); i++) {
        double rate = double(end[i] - start[i]) / seconds;
        std::printf("%s, torrent %zu: %.0f bytes/s (limit %d)\n", c.name, i, rate, c.expected[i]);
        EXPECT_GT(rate, 0.75 * c.expected[i]) << c.name << ", torrent " << i;
        EXPECT_LT(rate, 1.25 * c.expected[i]) << c.name << ", torrent " << i;
        // Nothing left to download would end the measure early.
        EXPECT_GT(engine.locked([&] { return torrents[i]->left; }), 0) << c.name;
    }
    // Links that share a limit share it fairly.
    if (c.seeds > 1 && start.size() == end.size() && end.size() == torrents.size() + c.seeds) {
        int64_t total = end[0] - start[0];
        for (size_t l = torrents.size(); l < end.size(); l++)
            EXPECT_GT(end[l] - start[l], total / (3 * c.seeds)) << c.name << ", link " << l;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Download_limit, testing::Range(0, int(std::size(limit_cases))),
                         [](const auto& param_info) {
                             return "case_" + std::to_string(param_info.param);
                         });

} // namespace
