// Outgoing links: they leave from the peer port and the bind address, and
// retry once from an unbound socket when that source is taken.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include "peer/peer_link.h"
#include "test_support.h"

using namespace peer_test;
using namespace std::chrono_literals;

namespace {

// A listener of the test's own; accept() returns the remote address.
struct Clistener {
    explicit Clistener(const char* address) {
        s.open(SOCK_STREAM, true);
        s.reuse_address(true);
        s.bind(ipa(address), 0);
        s.listen();
        port = s.local_address().sin_port;
    }
    bool accept(sockaddr_in& from, Csocket& out) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return false;
        socklen_t size = sizeof from;
        out = Csocket(::accept(s, reinterpret_cast<sockaddr*>(&from), &size));
        return out >= 0;
    }
    Csocket s;
    uint16_t port;
};

} // namespace

TEST(Outgoing_link, leaves_from_the_peer_port_and_bind_address) {
    Ctemp_dir dir;
    std::string data = random_bytes(100000, 41);
    std::string hash = write_single_file_torrent(dir / "t.torrent", "d.bin", data, 32768);
    Ctest_engine engine("127.0.0.51");
    // Plain first: the handshake is the first thing the remote reads.
    engine.encryption_setting = encryption_plain;
    Ctorrent* t = engine.add(dir / "t.torrent", dir / "d.bin");
    ASSERT_NE(t, nullptr);
    Clistener remote("127.0.0.52");
    engine.locked([&] { t->add_new_peer(ipa("127.0.0.52"), remote.port); });
    engine.start();
    sockaddr_in from{};
    Csocket s;
    ASSERT_TRUE(remote.accept(from, s));
    EXPECT_EQ(from.sin_addr.s_addr, ipa("127.0.0.51"));
    EXPECT_EQ(ntohs(from.sin_port), engine.port());
    // Our handshake comes first on an outgoing link.
    char h[68];
    ASSERT_EQ(::recv(s, h, 68, MSG_WAITALL), 68);
    EXPECT_EQ(std::string(h + 28, 20), hash);
}

TEST(Outgoing_link, source_port_taken_retries_once_unbound) {
    Ctemp_dir dir;
    std::string data = random_bytes(100000, 42);
    write_single_file_torrent(dir / "t.torrent", "d.bin", data, 32768);
    Ctest_engine engine("127.0.0.53");
    Ctorrent* t = engine.add(dir / "t.torrent", dir / "d.bin");
    ASSERT_NE(t, nullptr);
    Clistener remote("127.0.0.54");
    // Another socket already holds the connection from the peer port to
    // that remote: the same source cannot be used again.
    Csocket holder;
    holder.open(SOCK_STREAM, true);
    int on = 1;
    holder.reuse_address(true);
    holder.setsockopt(SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    ASSERT_EQ(holder.bind(ipa("127.0.0.53"), htons(engine.port())), 0);
    ASSERT_EQ(holder.connect(ipa("127.0.0.54"), remote.port), 0);
    sockaddr_in first{};
    Csocket a;
    ASSERT_TRUE(remote.accept(first, a));

    engine.locked([&] { t->add_new_peer(ipa("127.0.0.54"), remote.port); });
    engine.start();
    sockaddr_in from{};
    Csocket s;
    ASSERT_TRUE(remote.accept(from, s));
    EXPECT_EQ(from.sin_addr.s_addr, ipa("127.0.0.53"));
    EXPECT_NE(ntohs(from.sin_port), engine.port());
    char h[68];
    EXPECT_EQ(::recv(s, h, 68, MSG_WAITALL), 68);
}

TEST(Outgoing_link, refused_connect_is_reported_and_closed) {
    Ctemp_dir dir;
    std::string data = random_bytes(100000, 43);
    write_single_file_torrent(dir / "t.torrent", "d.bin", data, 32768);
    Ctest_engine engine("127.0.0.55");
    Ctorrent* t = engine.add(dir / "t.torrent", dir / "d.bin");
    ASSERT_NE(t, nullptr);
    engine.locked([&] { t->add_new_peer(ipa("127.0.0.56"), htons(9)); });
    engine.start();
    ASSERT_TRUE(wait_for(
        [&] {
            return engine.locked([&] {
                for (const Calert& a : t->alerts)
                    if (a.message() == "Peer: connect failed: ECONNREFUSED")
                        return t->links.empty();
                return false;
            });
        },
        10s))
        << describe(engine, t);
}
