/*
 * Checks waiting on read, write and error sets of socket handles, against real loopback sockets
 * and pipes. A wait takes the three sets as input and rewrites them to hold just the ready
 * handles, so a test must fill them again before it waits again. The result counts set
 * memberships, not handles: one socket ready in two sets counts 2. The tests go from the set alone
 * to timeouts, connects, closes and refusals, and to more than 1024 handles and descriptor numbers
 * above 1024.
 */
#include "foundation/socket_set.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "foundation/socket.h"

namespace {

const uint32_t loopback = htonl(INADDR_LOOPBACK);
const int long_wait_ms = 10000;

// The three sets one wait works on. They are both its input and its output, so after wait() each
// holds only what was ready.
struct Sets {
    Csocket_set read, write, error;
    int wait(int timeout_ms = long_wait_ms) { return wait_sets(read, write, error, timeout_ms); }
};

// Binds to port 0, so the system picks a free port. The port handed back stays in network order,
// as sin_port has it, and goes to connect() unchanged.
Csocket listener(uint16_t& port) {
    Csocket s;
    s.open(SOCK_STREAM);
    EXPECT_EQ(s.bind(loopback, 0), 0);
    EXPECT_EQ(s.listen(), 0);
    port = s.local_address().sin_port;
    return s;
}

// Waits until `handle` is in the chosen set, re-adding it after each wait
// (a wait rewrites the sets), for a bounded time.
bool wait_until(int handle, Csocket_set Sets::*which, Sets& sets,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        sets.read.clear();
        sets.write.clear();
        sets.error.clear();
        (sets.*which).add(handle);
        // Waits in slices of at most 200 ms, so the deadline is looked at again even if nothing
        // happens. The count alone is not enough; the handle must still be in the chosen set.
        if (sets.wait(200) > 0 && (sets.*which).has(handle))
            return true;
    }
    return false;
}

} // namespace

TEST(SocketSet, AddHasClear) {
    Csocket_set s;
    EXPECT_EQ(s.size(), 0u);
    EXPECT_FALSE(s.has(3));
    EXPECT_TRUE(s.add(7));
    EXPECT_TRUE(s.add(3));
    EXPECT_TRUE(s.add(5000));
    EXPECT_FALSE(s.add(-1)); // a null socket is never waited on
    EXPECT_EQ(s.size(), 3u);
    EXPECT_TRUE(s.has(3));
    EXPECT_TRUE(s.has(7));
    EXPECT_TRUE(s.has(5000));
    EXPECT_FALSE(s.has(4));
    EXPECT_FALSE(s.has(-1));
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_FALSE(s.has(3));
}

// poll(2) has no cap on the count: a loop with thousands of peers must still
// wait on every one of them, the last added as well as the first.
TEST(SocketSet, HoldsAnyNumberOfHandles) {
    Csocket_set s;
    for (int i = 0; i < 5000; i++)
        ASSERT_TRUE(s.add(100000 + i * 7)) << i;
    EXPECT_TRUE(s.add(1));
    EXPECT_EQ(s.size(), 5001u);
    EXPECT_TRUE(s.has(1));
    EXPECT_TRUE(s.has(100000 + 4999 * 7));
}

// Sockets past the 1024th added are waited on too.
TEST(SocketSet, WaitsOnMoreThan1024Sockets) {
    rlimit l{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &l), 0);
    // 1100 pipes take 2200 descriptors; 2400 leaves some for what the process already has open.
    // The limit is read back after raising it, since a low hard limit can keep it under 2400.
    if (l.rlim_cur < 2400) {
        rlimit raised = l;
        raised.rlim_cur = std::min<rlim_t>(l.rlim_max, 2400);
        setrlimit(RLIMIT_NOFILE, &raised);
        getrlimit(RLIMIT_NOFILE, &raised);
        if (raised.rlim_cur < 2400)
            GTEST_SKIP() << "needs 2400 descriptors";
    }
    std::vector<int> pipes;
    for (int i = 0; i < 1100; i++) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pipes.push_back(p[0]);
        pipes.push_back(p[1]);
    }
    // Pipes are stored as read end, write end, so the last two entries are the last pipe. Only
    // that one gets a byte, and its read end is the 1100th handle added.
    int last_read = pipes[pipes.size() - 2], last_write = pipes.back();
    ASSERT_EQ(write(last_write, "x", 1), 1);
    Sets sets;
    for (size_t i = 0; i < pipes.size(); i += 2)
        sets.read.add(pipes[i]);
    EXPECT_EQ(sets.wait(), 1);
    EXPECT_TRUE(sets.read.has(last_read));
    for (int fd : pipes)
        close(fd);
}

TEST(SocketSet, EmptySetsSleepTheTimeout) {
    Sets sets;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sets.wait(50), 0);
    // The bound is 45 ms, not 50, to leave slack for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(SocketSet, TimeoutLeavesEmptySets) {
    uint16_t port;
    Csocket l = listener(port);
    Sets sets;
    sets.read.add(l);
    sets.error.add(l);
    EXPECT_EQ(sets.wait(20), 0);
    EXPECT_EQ(sets.read.size(), 0u);
    EXPECT_EQ(sets.error.size(), 0u);
}

TEST(SocketSet, ListenerBecomesReadableWhenAClientConnects) {
    uint16_t port;
    Csocket l = listener(port);
    Csocket idle;
    idle.open(SOCK_STREAM);
    ASSERT_EQ(idle.bind(loopback, 0), 0);
    ASSERT_EQ(idle.listen(), 0);

    Sets sets;
    sets.read.add(l);
    // A timeout of 0 only looks and returns at once. It also empties the read set, which is why
    // the listener is added again below.
    EXPECT_EQ(sets.wait(0), 0);

    Csocket client;
    client.open(SOCK_STREAM);
    client.connect(loopback, port);
    sets.read.clear();
    sets.read.add(idle);
    sets.read.add(l);
    sets.error.add(l);
    ASSERT_EQ(sets.wait(), 1);
    EXPECT_TRUE(sets.read.has(l));
    EXPECT_FALSE(sets.read.has(idle));
    EXPECT_EQ(sets.read.size(), 1u);
    EXPECT_EQ(sets.error.size(), 0u);
}

TEST(SocketSet, ConnectedPairReportsWritableThenReadableThenClosed) {
    uint16_t port;
    Csocket l = listener(port);
    Csocket client;
    client.open(SOCK_STREAM);
    client.connect(loopback, port);
    Sets sets;
    ASSERT_TRUE(wait_until(client, &Sets::write, sets));
    ASSERT_TRUE(wait_until(l, &Sets::read, sets));
    // The listener was reported readable, so a connection is waiting and this accept needs no
    // retry.
    Csocket server(::accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    ASSERT_NE(server.handle(), -1);

    // One handle in all three sets gets one poll entry; data makes it readable
    // and writable, but not an error.
    ASSERT_EQ(client.send("x", 1), 1);
    sets.read.clear();
    sets.write.clear();
    sets.error.clear();
    sets.read.add(server);
    sets.read.add(server);
    sets.write.add(server);
    sets.error.add(server);
    // Two memberships: one in read, though the handle was added there twice, and one in write.
    ASSERT_EQ(sets.wait(), 2);
    EXPECT_TRUE(sets.read.has(server));
    EXPECT_EQ(sets.read.size(), 1u);
    EXPECT_TRUE(sets.write.has(server));
    EXPECT_FALSE(sets.error.has(server));

    // A closed peer wakes the reader, as select does.
    char c;
    // The pending byte has to be taken first. Otherwise the data would make the socket readable
    // and the wait below would prove nothing about the close.
    ASSERT_EQ(server.recv(&c, 1), 1);
    client.close();
    ASSERT_TRUE(wait_until(server, &Sets::read, sets));
    EXPECT_EQ(server.recv(&c, 1), 0);
}

TEST(SocketSet, FailedConnectShowsInWriteAndErrorSets) {
    Csocket holder; // bound, not listening: connections are refused
    holder.open(SOCK_STREAM);
    ASSERT_EQ(holder.bind(loopback, 0), 0);
    uint16_t port = holder.local_address().sin_port;

    Csocket client;
    client.open(SOCK_STREAM);
    if (client.connect(loopback, port) == 0)
        GTEST_SKIP() << "connect finished at once";
    int error = Csocket::last_error();
    if (error == ECONNREFUSED)
        GTEST_SKIP() << "loopback refused synchronously";
    ASSERT_TRUE(Csocket::would_block(error)) << error_name(error);

    Sets sets;
    sets.write.add(client);
    sets.error.add(client);
    // A refused connect is one event but counts twice, once in the write set and once in the error
    // set.
    ASSERT_EQ(sets.wait(), 2);
    EXPECT_TRUE(sets.write.has(client));
    EXPECT_TRUE(sets.error.has(client));
    int so_error = 0;
    socklen_t size = sizeof(so_error);
    // The reason for the failure is kept on the socket; reading SO_ERROR returns it and clears it.
    getsockopt(client, SOL_SOCKET, SO_ERROR, &so_error, &size);
    EXPECT_EQ(error_name(so_error), "ECONNREFUSED");
}

TEST(SocketSet, DescriptorsAbove1024) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1600)
        GTEST_SKIP() << "hard descriptor limit " << limit.rlim_max;
    rlimit raised = limit;
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < 1600) {
        // With no hard limit the soft one is set to 4096; otherwise it goes up to the hard limit,
        // which is above 1600 here.
        raised.rlim_cur = raised.rlim_max == RLIM_INFINITY ? 4096 : raised.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }

    uint16_t port;
    Csocket low = listener(port);
    // F_DUPFD_CLOEXEC gives the lowest free number from 1500 up. Both descriptors refer to the
    // same listener, so one waiting client makes both readable.
    Csocket high(fcntl(low, F_DUPFD_CLOEXEC, 1500));
    ASSERT_GE(high.handle(), 1500);
    Csocket client;
    client.open(SOCK_STREAM);
    client.connect(loopback, port);

    // Over 1024 descriptors above 1024: only the listener (both copies) is
    // ready.
    std::vector<Csocket> others;
    Sets sets;
    for (int i = 0; i < 1023; i++) {
        Csocket s;
        s.open(SOCK_DGRAM);
        ASSERT_NE(s.handle(), -1);
        // The copy gets a number above 1500, and the original closes when this round ends. Only
        // the high numbers stay open, held by others.
        Csocket dup(fcntl(s, F_DUPFD_CLOEXEC, 1501));
        ASSERT_GT(dup.handle(), 1500);
        others.push_back(dup);
        ASSERT_TRUE(sets.read.add(dup));
    }
    ASSERT_TRUE(sets.read.add(high));
    EXPECT_TRUE(sets.read.add(low)); // the 1025th is waited on as well
    ASSERT_EQ(sets.wait(), 2);
    EXPECT_TRUE(sets.read.has(high));
    EXPECT_TRUE(sets.read.has(low));
    EXPECT_FALSE(sets.read.has(others.front()));

    others.clear();
    high.close();
    low.close();
    // The descriptor limit belongs to the whole process, so it is put back for the tests that run
    // after this one.
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(SocketSet, ClosedDescriptorIsReportedSoItsOwnerDropsIt) {
    Csocket s;
    s.open(SOCK_STREAM);
    int fd = s.handle();
    s.close();
    Sets sets;
    sets.read.add(fd);
    sets.write.add(fd);
    // The raw number is waited on after its close, with nothing opened in between that could take
    // it over. poll flags such an entry as invalid, and that must show as readable and writable,
    // or a loop would keep waiting on a dead handle.
    ASSERT_EQ(sets.wait(), 2);
    EXPECT_TRUE(sets.read.has(fd));
    EXPECT_TRUE(sets.write.has(fd));
    EXPECT_FALSE(sets.error.has(fd));
}
