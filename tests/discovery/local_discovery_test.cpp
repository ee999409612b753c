/*
 * Checks local discovery over real multicast sockets. The exchange between two services runs in
 * the child process of a death test, since it needs a network namespace of its own and reports by
 * exit status: 0 for success, 1 with a message on stderr for the first check that fails. A second
 * test covers an address that cannot be opened.
 */
#include "discovery/local_discovery.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/socket_set.h"
#include "tests/private_netns.h"

namespace {

// The parent sees only the exit status and stderr, so a failed check ends the child here with a
// status that ExitedWithCode(0) rejects.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
}

// Two discovery services on one host hear each other's announces, not their
// own, and announce a torrent again only after the interval.
void two_services_find_each_other() {
    if (!private_multicast_loopback())
        fail("no private namespace (needs root)");
    Clocal_discovery a;
    Clocal_discovery b;
    if (!a.open(Cnet_address(), 16771) || !b.open(Cnet_address(), 16771))
        fail(a.error().empty() ? b.error().c_str() : a.error().c_str());
    a.peer_port(7001);
    b.peer_port(7002);
    const std::string hash(20, 'h');
    auto now = Clocal_discovery::Clock::now();
    a.want(hash, now);
    a.want(hash, now + std::chrono::minutes(1)); // too soon: not sent again
    if (a.sent() != 1)
        fail("announced twice within the interval");

    std::vector<Clocal_discovery::Cfound> heard_by_a, heard_by_b;
    for (int i = 0; i < 200 && heard_by_b.empty(); ++i) {
        Csocket_set read, write, error;
        b.handles(read);
        a.handles(read);
        wait_sets(read, write, error, 20);
        for (auto& f : a.receive(read))
            heard_by_a.push_back(f);
        for (auto& f : b.receive(read))
            heard_by_b.push_back(f);
    }
    if (heard_by_b.size() != 1 || heard_by_b[0].info_hash != hash ||
        heard_by_b[0].peer.text() != "127.0.0.1:7001")
        fail("b did not hear a's announce");
    if (!heard_by_a.empty())
        fail("a heard its own announce");

    // Exactly one interval after the first want: the boundary itself allows an announce. The call
    // at one minute must not have restarted the interval, or this one would come too soon.
    a.want(hash, now + Clocal_discovery::announce_interval);
    if (a.sent() != 2)
        fail("not announced again after the interval");
    std::_Exit(0);
}

TEST(LocalDiscovery, TwoServicesOnOneHostFindEachOther) {
    if (geteuid() != 0 && !std::getenv("CI"))
        GTEST_SKIP() << "needs root for a private network namespace";
    // This style runs the test binary again for the child instead of going on from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(two_services_find_each_other(), testing::ExitedWithCode(0), "");
}

TEST(LocalDiscovery, NothingToJoinIsAnError) {
    Clocal_discovery d;
    // An IPv4 address no interface holds cannot join the group.
    EXPECT_FALSE(d.open(*Cnet_address::parse_address("192.0.2.77"), 16772));
    EXPECT_FALSE(d.is_open());
    EXPECT_NE(d.error(), "");
}

} // namespace
