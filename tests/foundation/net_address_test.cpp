/*
 * Takes Cnet_address through its text and compact forms and back, then through classification,
 * ordering and hashing, and last through real sockets. An IPv4 address mapped into IPv6 becomes
 * plain IPv4 both when parsed and when a dual-stack socket receives from it, so a peer compares
 * equal whichever way its address arrived. The socket tests skip themselves when an IPv6 address
 * cannot be bound.
 */
#include "foundation/net_address.h"

#include <set>
#include <unordered_set>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include "foundation/socket.h"

namespace {

// In refused rows family is not read, because the loop moves on once it has seen that parsing
// failed.
struct Parse_case {
    const char* text;
    const char* printed; // nullptr: refused
    int family;
};

TEST(NetAddress, ParsesAndPrintsTheStandardForms) {
    const Parse_case cases[] = {
        {"1.2.3.4:5", "1.2.3.4:5", AF_INET},
        {"0.0.0.0:0", "0.0.0.0:0", AF_INET},
        {"255.255.255.255:65535", "255.255.255.255:65535", AF_INET},
        {"[2001:db8::1]:5", "[2001:db8::1]:5", AF_INET6},
        {"[2001:DB8:0:0:0:0:0:1]:6881", "[2001:db8::1]:6881", AF_INET6},
        {"[::1]:80", "[::1]:80", AF_INET6},
        {"[::]:1", "[::]:1", AF_INET6},
        // A mapped IPv4 address is the IPv4 address.
        {"[::ffff:10.0.0.1]:7", "10.0.0.1:7", AF_INET},
        {"1.2.3.4", nullptr, 0},         // no port
        {"1.2.3.4:", nullptr, 0},        // empty port
        {"1.2.3.4:65536", nullptr, 0},   // port too large
        {"1.2.3.4:-1", nullptr, 0},      // sign
        {"1.2.3.4:+1", nullptr, 0},      // sign
        {"1.2.3.4:08x", nullptr, 0},     // trailing text
        {"1.2.3:5", nullptr, 0},         // short quad
        {"0x7f.0.0.1:5", nullptr, 0},    // inet_aton forms are refused
        {"1.2.3.4.5:5", nullptr, 0},     // long quad
        {"2001:db8::1:5", nullptr, 0},   // IPv6 needs brackets with a port
        {"[2001:db8::1]5", nullptr, 0},  // no colon after the bracket
        {"[2001:db8::1]", nullptr, 0},   // no port
        {"[1.2.3.4]:5", nullptr, 0},     // brackets are for IPv6
        {"[2001:db8::g]:5", nullptr, 0}, // bad digit
        {"example.com:80", nullptr, 0},  // names are not addresses
        {":5", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto a = Cnet_address::parse(c.text);
        if (!c.printed) {
            EXPECT_FALSE(a.has_value());
            continue;
        }
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->text(), c.printed);
        EXPECT_EQ(a->family(), c.family);
        // What is printed reads back as the same address.
        EXPECT_EQ(Cnet_address::parse(a->text()), a);
    }
}

TEST(NetAddress, AddressAloneTakesAGivenPort) {
    // The port comes as a separate argument, 0 by default, and IPv6 is accepted with or without
    // brackets. A port inside the text makes it invalid here.
    EXPECT_EQ(Cnet_address::parse_address("10.1.2.3", 99)->text(), "10.1.2.3:99");
    EXPECT_EQ(Cnet_address::parse_address("fe80::1")->text(), "[fe80::1]:0");
    EXPECT_EQ(Cnet_address::parse_address("[fe80::1]", 2)->text(), "[fe80::1]:2");
    EXPECT_FALSE(Cnet_address::parse_address("10.1.2.3:4"));
    EXPECT_FALSE(Cnet_address::parse_address("[]"));
    // Longer than any written address, so it has to be refused and not cut to fit.
    EXPECT_FALSE(Cnet_address::parse_address(std::string(100, '1')));
}

TEST(NetAddress, CompactFormsRoundTrip) {
    // Four address bytes and two port bytes, high byte first: 0x1a 0xe1 is 26 * 256 + 225 = 6881.
    // The explicit length keeps the zero bytes from ending the string.
    auto v4 = Cnet_address::from_compact(std::string("\x7f\x00\x00\x01\x1a\xe1", 6));
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->text(), "127.0.0.1:6881");
    EXPECT_EQ(v4->ipv4_n(), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(v4->port_n(), htons(6881));
    std::string six(16, '\0');
    six[0] = '\x20';
    six[1] = '\x01';
    six[15] = '\x09';
    auto v6 = Cnet_address::from_compact(six + std::string("\x00\x50", 2));
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->text(), "[2001::9]:80");
    EXPECT_EQ(v6->ipv4_n(), 0u);
    EXPECT_EQ(v6->compact(), six + std::string("\x00\x50", 2));
    EXPECT_EQ(v4->compact().size(), 6u);
    // The length decides the family: 6 bytes for IPv4, 18 for IPv6. 5 and 17 fit neither.
    EXPECT_FALSE(Cnet_address::from_compact("12345"));
    EXPECT_FALSE(Cnet_address::from_compact(std::string(17, 'x')));
    EXPECT_EQ(Cnet_address().compact(), "");
    EXPECT_EQ(Cnet_address().text(), "");
}

TEST(NetAddress, KindsOfAddress) {
    struct Kind {
        const char* address;
        bool any, loopback, global;
    };
    const Kind kinds[] = {
        {"0.0.0.0", true, false, false},      {"127.0.0.9", false, true, false},
        {"10.1.1.1", false, false, false},    {"192.168.0.1", false, false, false},
        {"172.20.0.1", false, false, false},  {"100.64.0.1", false, false, false},
        {"169.254.1.1", false, false, false}, {"224.0.0.1", false, false, false},
        {"8.8.8.8", false, false, true},      {"::", true, false, false},
        {"::1", false, true, false},          {"fe80::1", false, false, false},
        {"fd00::1", false, false, false},     {"ff02::1", false, false, false},
        {"2001:db8::1", false, false, false}, {"2a00:1450::1", false, false, true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.address);
        auto a = Cnet_address::parse_address(k.address);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->is_any(), k.any);
        EXPECT_EQ(a->is_loopback(), k.loopback);
        EXPECT_EQ(a->is_global(), k.global);
    }
}

TEST(NetAddress, OrderAndHashKeepFamiliesAndPortsApart) {
    auto a = *Cnet_address::parse("1.2.3.4:5");
    auto b = *Cnet_address::parse("1.2.3.4:6");
    auto c = *Cnet_address::parse("[::102:304]:5"); // the same bytes as IPv4-compatible IPv6
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    // same_address ignores the port, while equality counts it; neither treats the IPv6 address c
    // as equal to a.
    EXPECT_TRUE(a.same_address(b));
    EXPECT_FALSE(a.same_address(c));
    EXPECT_LT(a, b);
    EXPECT_LT(a, c); // IPv4 sorts first
    // Four insertions with one repeat leave three. The hashed set repeats b instead, so a
    // duplicate is recognised by order and by hash alike.
    std::set<Cnet_address> ordered{c, b, a, a};
    EXPECT_EQ(ordered.size(), 3u);
    std::unordered_set<Cnet_address> hashed{a, b, c, b};
    EXPECT_EQ(hashed.size(), 3u);
    EXPECT_EQ(a.with_port(6), b);
    EXPECT_EQ(Cnet_address(), Cnet_address());
    // A default-made address converts to false, though two of them compare equal.
    EXPECT_FALSE(Cnet_address());
}

// A UDP datagram and a TCP link over ::1 report the addresses they came from.
TEST(NetAddress, SocketsSpeakIpv6OnLoopback) {
    // Port 0 lets the system pick a free port, so the real one has to be read back from
    // local_endpoint after binding.
    auto loop6 = *Cnet_address::parse("[::1]:0");
    Csocket listener;
    listener.open_family(AF_INET6, SOCK_STREAM);
    if (listener.bind(loop6) != 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_EQ(listener.listen(), 0);
    Cnet_address listening = listener.local_endpoint();
    ASSERT_TRUE(listening.is_v6());
    ASSERT_NE(listening.port(), 0);

    Csocket client;
    client.open_family(AF_INET6, SOCK_STREAM, true);
    ASSERT_EQ(client.connect(listening), 0);
    // The connection waits in the listener's backlog, so one thread can play both sides. The
    // five-second limit keeps accept from blocking for good if no connection arrives.
    pollfd p{listener.handle(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    Csocket accepted(::accept(listener.handle(), nullptr, nullptr));
    ASSERT_GE(accepted.handle(), 0);
    // The two ends must mirror each other: what one calls remote is what the other calls local.
    EXPECT_EQ(accepted.remote_endpoint(), client.local_endpoint());
    EXPECT_EQ(client.remote_endpoint(), listening);

    Csocket receiver;
    receiver.open_family(AF_INET6, SOCK_DGRAM, true);
    ASSERT_EQ(receiver.bind(loop6), 0);
    Csocket sender;
    sender.open_family(AF_INET6, SOCK_DGRAM, true);
    // Binding the sender as well fixes its address to ::1; otherwise its local endpoint could
    // still read as unspecified and not match what the receiver reports.
    ASSERT_EQ(sender.bind(loop6), 0);
    ASSERT_EQ(sender.sendto("hello", 5, receiver.local_endpoint()), 5);
    char buffer[16];
    Cnet_address from;
    ASSERT_EQ(receiver.recvfrom(buffer, sizeof(buffer), from), 5);
    EXPECT_EQ(from, sender.local_endpoint());
}

// A dual-stack socket sees an IPv4 sender as IPv4, not as ::ffff:127.0.0.1.
TEST(NetAddress, DualStackSocketReportsIpv4PeersAsIpv4) {
    Csocket receiver;
    receiver.open_family(AF_INET6, SOCK_DGRAM, true);
    // This has to come before bind, since the option cannot be changed on a bound socket. It is
    // set explicitly because the default depends on the system.
    ASSERT_EQ(receiver.v6_only(false), 0);
    if (receiver.bind(*Cnet_address::parse("[::]:0")) != 0)
        GTEST_SKIP() << "no IPv6 here";
    uint16_t port = receiver.local_endpoint().port();
    Csocket sender;
    sender.open(SOCK_DGRAM, true);
    // The address goes in as network order, the port in the same form as port() returns it. The
    // receiver listens on the wildcard address, so a loopback target has to be built for the
    // sender.
    auto to = Cnet_address::v4(htonl(INADDR_LOOPBACK), port);
    ASSERT_EQ(sender.sendto("x", 1, to), 1);
    char buffer[4];
    Cnet_address from;
    ASSERT_EQ(receiver.recvfrom(buffer, sizeof(buffer), from), 1);
    EXPECT_TRUE(from.is_v4());
    EXPECT_EQ(from.address_text(), "127.0.0.1");
}

} // namespace
