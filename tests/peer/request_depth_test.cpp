// The depth rule of a link's request queue: a table of rates, request sizes,
// remote limits and slow start states.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "peer/request_depth.h"

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
constexpr int wire = 16384;
constexpr int merkle = 32768;

struct Cdepth_case {
    const char* name;
    int64_t rate;      // bytes per second
    int request_bytes; // 16 KiB wire blocks, or 32 KiB Merkle chunks
    int remote_limit;  // 0: unknown
    int blocks;        // 16 KiB blocks received in slow start
    int seconds;       // after the first block
    int expected;      // requests
};

const Cdepth_case cases[] = {
    // Slow start over (3 seconds after the first block): the rate decides.
    {"no rate: the floor", 0, wire, 0, 1, 3, 16},
    {"50 KiB/s: 150 KiB is below the floor", 50 * KiB, wire, 0, 1, 3, 16},
    {"1 MiB/s: 3 MiB", 1 * MiB, wire, 0, 1, 3, 192},
    {"2 MiB/s: twice as deep", 2 * MiB, wire, 0, 1, 3, 384},
    {"10 MiB/s: capped at 500", 10 * MiB, wire, 0, 1, 3, 500},
    {"1 GiB/s: capped at 500", 1024 * MiB, wire, 0, 1, 3, 500},
    {"rounded up to a whole request", 100 * KiB, wire, 0, 1, 3, 19},
    {"remote's limit below the rate's need", 1 * MiB, wire, 100, 1, 3, 100},
    {"remote's limit above the rate's need", 1 * MiB, wire, 250, 1, 3, 192},
    {"remote's limit above 500", 10 * MiB, wire, 2000, 1, 3, 500},
    {"remote's limit below the floor wins", 0, wire, 5, 1, 3, 5},
    // Merkle chunks of 32 KiB: the same bytes, half the requests.
    {"Merkle: the floor in bytes", 0, merkle, 0, 1, 3, 8},
    {"Merkle: 1 MiB/s", 1 * MiB, merkle, 0, 1, 3, 96},
    {"Merkle: the cap in bytes", 10 * MiB, merkle, 0, 1, 3, 250},
    {"Merkle: the remote's limit counts requests", 10 * MiB, merkle, 50, 1, 3, 50},
    // Slow start: one more request per block received.
    {"new link: the floor", 0, wire, 0, 0, 0, 16},
    {"slow start: 20 blocks in", 0, wire, 0, 20, 1, 36},
    {"slow start: capped at 500", 0, wire, 0, 600, 2, 500},
    {"slow start: the remote's limit", 0, wire, 64, 100, 2, 64},
    {"slow start: the rate when it asks more", 1 * MiB, wire, 0, 20, 2, 192},
    {"slow start: Merkle in bytes", 0, merkle, 0, 20, 1, 18},
    {"slow start ends 3 s after the first block", 0, wire, 0, 100, 3, 16},
};

class Request_depth : public testing::TestWithParam<Cdepth_case> {};

} // namespace

TEST_P(Request_depth, requests) {
    const Cdepth_case& c = GetParam();
    Crequest_depth d;
    for (int i = 0; i < c.blocks; i++)
        d.block_received(wire, 1000);
    EXPECT_EQ(d.requests(c.rate, c.request_bytes, c.remote_limit, 1000 + c.seconds), c.expected);
    EXPECT_EQ(d.slow_start(), c.blocks == 0 || c.seconds < Crequest_depth::slow_start_seconds);
}

INSTANTIATE_TEST_SUITE_P(Table, Request_depth, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Cdepth_case>& i) {
                             std::string n;
                             for (char ch : std::string(i.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

TEST(Request_depth_restart, back_to_the_floor_in_slow_start_without_losing_the_rate) {
    Crequest_depth d;
    for (int i = 0; i < 200; i++)
        d.block_received(wire, 1000);
    EXPECT_EQ(d.requests(0, wire, 0, 1001), 216);
    EXPECT_EQ(d.requests(0, wire, 0, 1003), 16); // measured: the rate alone
    EXPECT_FALSE(d.slow_start());
    d.block_received(wire, 1004); // no growth once measured
    EXPECT_EQ(d.requests(0, wire, 0, 1004), 16);
    d.restart();
    EXPECT_TRUE(d.slow_start());
    EXPECT_EQ(d.requests(0, wire, 0, 1010), 16);
    EXPECT_EQ(d.requests(2 * MiB, wire, 0, 1010), 384); // a rate still known keeps its depth
    for (int i = 0; i < 10; i++)
        d.block_received(wire, 1011);
    EXPECT_EQ(d.requests(0, wire, 0, 1011), 26);
}
