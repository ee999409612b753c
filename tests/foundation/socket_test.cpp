/*
 * Checks the socket wrapper against the real system over loopback: ownership of the descriptor,
 * blocking mode, TCP, UDP, error names and host lookup. Copies share one descriptor, which closes
 * when its last holder closes, is reassigned or goes out of scope; the tests see this by asking
 * the system about the raw number. Sockets open non-blocking unless told otherwise, so calls that
 * depend on the other end are repeated under a time limit. Addresses and ports stay in network
 * order from local_address() through to connect(), bind() and sendto().
 */
#include "foundation/socket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <latch>
#include <poll.h>
#include <unistd.h>

namespace {

const uint32_t loopback = htonl(INADDR_LOOPBACK);

// Asks the system about the number without holding a reference. The answer fits the old socket
// only while nothing new has been opened, since a closed number can be given out again.
bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Tries the predicate at once and then about every 5 ms, so it runs at least once even with a
// timeout of 0. The predicate may have side effects: callers receive or accept inside it and keep
// the result of the last try.
bool wait_for(const std::function<bool()>& predicate,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A listener on 127.0.0.1 at a port the system picks.
struct Listener {
    Csocket socket;
    uint16_t port = 0; // network order

    explicit Listener(bool reuse = false) {
        socket.open(SOCK_STREAM);
        EXPECT_NE(socket.handle(), -1);
        // The option has to be set before bind(), which is where the system looks at it.
        if (reuse) {
            EXPECT_EQ(socket.reuse_address(true), 0);
        }
        EXPECT_EQ(socket.bind(loopback, 0), 0);
        EXPECT_EQ(socket.listen(), 0);
        port = socket.local_address().sin_port;
    }

    // The listener does not block, so accept fails until a connection is there, and is tried
    // again. If none comes in time the null socket from the last try is returned; callers check
    // the handle.
    Csocket accept_one() {
        Csocket s;
        wait_for([&] {
            s = Csocket(::accept4(socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            return s.handle() != -1;
        });
        return s;
    }
};

} // namespace

TEST(Socket, NullSocket) {
    Csocket s(-1);
    EXPECT_EQ(s.handle(), -1);
    EXPECT_EQ(static_cast<int>(s), -1);
    // Closing a null socket, even twice, changes nothing.
    s.close();
    s.close();
    EXPECT_EQ(s.handle(), -1);
    Csocket copy = s;
    EXPECT_EQ(copy.handle(), -1);

    // Every call on a null socket fails at the OS.
    char c = 0;
    EXPECT_EQ(s.send(&c, 1), socket_error);
    EXPECT_EQ(Csocket::last_error(), EBADF);
    EXPECT_EQ(s.recv(&c, 1), socket_error);
    EXPECT_EQ(s.bind(loopback, 0), socket_error);
    EXPECT_EQ(s.listen(), socket_error);
    // With no descriptor to ask, the address comes back with family 0 instead of an error code.
    EXPECT_EQ(s.local_address().sin_family, 0);
}

TEST(Socket, CopiesShareOneHandleUntilTheLastGoes) {
    int fd;
    {
        Csocket first;
        first.open(SOCK_STREAM);
        fd = first.handle();
        ASSERT_NE(fd, -1);
        {
            Csocket second = first;
            EXPECT_EQ(second.handle(), fd);
            Csocket third;
            third = second;
            // close() drops only this holder's share: first becomes null while second and third
            // keep the descriptor open.
            first.close();
            EXPECT_EQ(first.handle(), -1);
            EXPECT_TRUE(is_open(fd));
            // After this third is the only holder left.
            second = Csocket();
            EXPECT_TRUE(is_open(fd));
            const Csocket& same = third;
            third = same; // self-assignment changes nothing
            EXPECT_TRUE(is_open(fd));
            // first takes a share again, so the descriptor outlives second and third at the end of
            // the inner block.
            first = third;
        }
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));
}

// Copies made and dropped on two threads at once: the descriptor stays open
// while a holder is left and closes with the last one.
TEST(Socket, CopiesOnTwoThreadsKeepTheCount) {
    int fd;
    {
        Csocket shared;
        shared.open(SOCK_DGRAM);
        fd = shared.handle();
        ASSERT_NE(fd, -1);
        // The latch lets both threads go together, so that their copies overlap.
        std::latch start(2);
        auto churn = [&] {
            start.arrive_and_wait();
            for (int i = 0; i < 200000; i++) {
                // Each round adds two holders and drops them again. One lost update of the count
                // would close the descriptor while shared still holds it, or leave it open after
                // the last holder is gone.
                Csocket copy = shared;
                Csocket other;
                other = copy;
            }
        };
        std::thread a(churn);
        std::thread b(churn);
        a.join();
        b.join();
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));
}

TEST(Socket, ReassigningTheLastReferenceClosesAtOnce) {
    Csocket a;
    a.open(SOCK_STREAM);
    int fd = a.handle();
    ASSERT_NE(fd, -1);
    Csocket b;
    b.open(SOCK_DGRAM);
    int other = b.handle();
    // a was the only holder of its stream socket, so the assignment itself must close that
    // descriptor; a then shares the one of b.
    a = b;
    EXPECT_FALSE(is_open(fd));
    EXPECT_EQ(a.handle(), other);

    // open() releases what the socket held before.
    a.open(SOCK_STREAM);
    EXPECT_TRUE(is_open(other)); // b still holds it
    b.open(SOCK_STREAM);
    EXPECT_FALSE(is_open(other));
}

TEST(Socket, OpenSetsModeAndCloseOnExec) {
    Csocket s;
    s.open(SOCK_STREAM);
    ASSERT_NE(s.handle(), -1);
    EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    // blocking() changes the mode of an open socket, and the flag read back from the system
    // confirms it in both directions.
    EXPECT_EQ(s.blocking(true), 0);
    EXPECT_FALSE(fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(s.blocking(false), 0);
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);

    Csocket b;
    b.open(SOCK_DGRAM, true);
    ASSERT_NE(b.handle(), -1);
    EXPECT_FALSE(fcntl(b, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(b, F_GETFD) & FD_CLOEXEC);

    Csocket bad;
    // No such socket type exists, so the system refuses and the socket stays null.
    bad.open(12345);
    EXPECT_EQ(bad.handle(), -1);
}

TEST(Socket, TcpOverLoopback) {
    Listener listener;
    ASSERT_NE(listener.port, 0);
    EXPECT_EQ(listener.socket.local_address().sin_addr.s_addr, loopback);

    Csocket client;
    client.open(SOCK_STREAM);
    int r = client.connect(loopback, listener.port);
    // A non-blocking connect may finish at once or still be under way; both are fine here.
    EXPECT_TRUE(r == 0 || Csocket::would_block(Csocket::last_error()))
        << error_name(Csocket::last_error());
    Csocket server = listener.accept_one();
    ASSERT_NE(server.handle(), -1);
    // The socket turns writable when the connect is done, so the send below does not come too
    // early.
    pollfd p{client, POLLOUT, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);

    const char hello[] = "hello";
    EXPECT_EQ(client.send(hello, 5), 5);
    char d[16] = {};
    int n = -1;
    // A result of -1 means that nothing has arrived yet, so the call is repeated. n keeps the
    // result that ended the wait: the byte count here, 0 after the close below.
    ASSERT_TRUE(wait_for([&] { return (n = server.recv(d, sizeof(d))) != -1; }));
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::string(d, 5), "hello");

    // Nothing to read yet.
    EXPECT_EQ(server.recv(d, sizeof(d)), socket_error);
    EXPECT_EQ(error_name(Csocket::last_error()), "EWOULDBLOCK");

    // An orderly close reads as 0.
    client.close();
    ASSERT_TRUE(wait_for([&] { return (n = server.recv(d, sizeof(d))) != -1; }));
    EXPECT_EQ(n, 0);
}

TEST(Socket, SendToAClosedPeerFailsWithoutSignal) {
    Listener listener;
    Csocket client;
    // Opened blocking, so connect() returns only once the connection is made.
    client.open(SOCK_STREAM, true);
    ASSERT_EQ(client.connect(loopback, listener.port), 0);
    Csocket server = listener.accept_one();
    ASSERT_NE(server.handle(), -1);
    server.close();

    // The first send after the close draws a reset; a later one fails with
    // EPIPE (or ECONNRESET). Without MSG_NOSIGNAL this would kill the process.
    char d[1024] = {};
    int error = 0;
    // Sends until one fails. The error is saved inside the predicate, right after the failing
    // call, before another call can change it.
    EXPECT_TRUE(wait_for([&] {
        if (client.send(d, sizeof(d)) != socket_error)
            return false;
        error = Csocket::last_error();
        return true;
    }));
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error_name(error);
}

TEST(Socket, ConnectToAPortNobodyListensOn) {
    // A bound socket that does not listen keeps the port to itself and
    // refuses connections.
    Csocket holder;
    holder.open(SOCK_STREAM);
    ASSERT_EQ(holder.bind(loopback, 0), 0);
    uint16_t port = holder.local_address().sin_port;

    Csocket client;
    client.open(SOCK_STREAM, true);
    // On a blocking socket the refusal comes from connect() itself, not later through SO_ERROR.
    EXPECT_EQ(client.connect(loopback, port), socket_error);
    EXPECT_EQ(error_name(Csocket::last_error()), "ECONNREFUSED");

    // The port is taken.
    Csocket second;
    second.open(SOCK_STREAM);
    EXPECT_EQ(second.bind(loopback, port), socket_error);
    EXPECT_EQ(error_name(Csocket::last_error()), "EADDRINUSE");
}

TEST(Socket, ReuseAddressLetsAListenerRebindAtOnce) {
    uint16_t port;
    Csocket accepted;
    {
        // The engine sets the option on every listener; accepted sockets
        // inherit it.
        Listener listener(true);
        port = listener.port;
        Csocket client;
        client.open(SOCK_STREAM, true);
        ASSERT_EQ(client.connect(loopback, port), 0);
        accepted = listener.accept_one();
        // The server side closes first, so its port lingers in TIME_WAIT.
        accepted.close();
        char c;
        client.blocking(true);
        // This blocks until the close of the server side arrives. The client closes only
        // afterwards, at the end of the block, which keeps the order that leaves the server's port
        // in TIME_WAIT.
        EXPECT_EQ(client.recv(&c, 1), 0);
    }
    Csocket again;
    again.open(SOCK_STREAM);
    // Without the option the bind below would fail with EADDRINUSE while the old connection
    // lingers.
    EXPECT_EQ(again.reuse_address(true), 0);
    EXPECT_EQ(again.bind(loopback, port), 0) << error_name(Csocket::last_error());
    EXPECT_EQ(again.listen(), 0);
}

TEST(Socket, UdpOverLoopback) {
    Csocket a, b;
    a.open(SOCK_DGRAM);
    b.open(SOCK_DGRAM);
    ASSERT_EQ(a.bind(loopback, 0), 0);
    ASSERT_EQ(b.bind(loopback, 0), 0);
    // a was bound to port 0, so its real port is known only after bind() and is read back here.
    sockaddr_in to = a.local_address();
    EXPECT_EQ(b.sendto("ping", 4, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 4);

    char d[16];
    sockaddr_in from{};
    socklen_t from_size = sizeof(from);
    int n = -1;
    ASSERT_TRUE(wait_for([&] {
        // The size is both input and output: room for the address going in, bytes used coming out.
        // It is set again before each try so that a failed one cannot leave a wrong value.
        from_size = sizeof(from);
        n = a.recvfrom(d, sizeof(d), reinterpret_cast<sockaddr*>(&from), &from_size);
        return n != -1;
    }));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(d, 4), "ping");
    EXPECT_EQ(from_size, sizeof(from));
    // b was bound before it sent, so the datagram carries its port and a can tell who sent it.
    EXPECT_EQ(from.sin_port, b.local_address().sin_port);
    EXPECT_EQ(from.sin_addr.s_addr, loopback);
}

TEST(Socket, ErrorName) {
    struct Case {
        int code;
        const char* name;
    } cases[] = {
        {EWOULDBLOCK, "EWOULDBLOCK"},
        {EAGAIN, "EWOULDBLOCK"},
        {EINPROGRESS, "EINPROGRESS"},
        {EALREADY, "EALREADY"},
        {ENOTSOCK, "ENOTSOCK"},
        {EDESTADDRREQ, "EDESTADDRREQ"},
        {EMSGSIZE, "EMSGSIZE"},
        {EPROTOTYPE, "EPROTOTYPE"},
        {ENOPROTOOPT, "ENOPROTOOPT"},
        {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
        {ESOCKTNOSUPPORT, "ESOCKTNOSUPPORT"},
        {EOPNOTSUPP, "EOPNOTSUPP"},
        {EPFNOSUPPORT, "EPFNOSUPPORT"},
        {EAFNOSUPPORT, "EAFNOSUPPORT"},
        {EADDRINUSE, "EADDRINUSE"},
        {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
        {ENETDOWN, "ENETDOWN"},
        {ENETUNREACH, "ENETUNREACH"},
        {ENETRESET, "ENETRESET"},
        {ECONNABORTED, "ECONNABORTED"},
        {ECONNRESET, "ECONNRESET"},
        {ENOBUFS, "ENOBUFS"},
        {EISCONN, "EISCONN"},
        {ENOTCONN, "ENOTCONN"},
        {ESHUTDOWN, "ESHUTDOWN"},
        {ETOOMANYREFS, "ETOOMANYREFS"},
        {ETIMEDOUT, "ETIMEDOUT"},
        {ECONNREFUSED, "ECONNREFUSED"},
        {ELOOP, "ELOOP"},
        {ENAMETOOLONG, "ENAMETOOLONG"},
        {EHOSTDOWN, "EHOSTDOWN"},
        {EHOSTUNREACH, "EHOSTUNREACH"},
        {ENOTEMPTY, "ENOTEMPTY"},
        {EUSERS, "EUSERS"},
        {EDQUOT, "EDQUOT"},
        {ESTALE, "ESTALE"},
        {EREMOTE, "EREMOTE"},
        // Codes outside the table come out in decimal.
        {0, "0"},
        {10067, "10067"},
        {10035, "10035"},
        {-5, "-5"},
        {EPIPE, "32"},
        {EBADF, "9"},
    };
    // EAGAIN and EWOULDBLOCK are the same number on Linux, so their two rows expect one name.
    // Codes without a name, such as EPIPE, come out as their number, 32.
    for (const Case& c : cases)
        EXPECT_EQ(error_name(c.code), c.name) << c.code;
}

TEST(Socket, WouldBlock) {
    EXPECT_TRUE(Csocket::would_block(EAGAIN));
    EXPECT_TRUE(Csocket::would_block(EWOULDBLOCK));
    // EINPROGRESS is what a non-blocking connect reports while it is under way, so it counts as
    // waiting and not as a failure.
    EXPECT_TRUE(Csocket::would_block(EINPROGRESS));
    EXPECT_FALSE(Csocket::would_block(ECONNRESET));
    EXPECT_FALSE(Csocket::would_block(0));
}

TEST(Socket, GetHost) {
    EXPECT_EQ(get_host("127.0.0.1"), loopback);
    EXPECT_EQ(get_host("10.1.2.3"), htonl(0x0a010203));
    EXPECT_EQ(get_host("localhost"), loopback);
    // Names that cannot resolve, none of which reaches a name server: the
    // empty name, and a label longer than DNS allows (63 bytes).
    EXPECT_EQ(get_host(""), INADDR_NONE);
    // A failed lookup gives INADDR_NONE, which is 0xffffffff. The label has 64 bytes, one over the
    // limit.
    EXPECT_EQ(get_host(std::string(64, 'a') + ".invalid"), 0xffffffffu);
}
