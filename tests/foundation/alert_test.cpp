/*
 * Checks the byte layout of a single alert and the behaviour of the bounded log that holds them.
 * Serializing takes two steps: pre_dump() gives the size, the caller provides that much room, and
 * dump() fills it through a stream writer. The tests compare the bytes with hand-written ones or
 * read them back with a stream reader in the order time, level, message, source. The log keeps
 * alerts in order of insertion and drops the oldest once it is full.
 */
#include "foundation/alert.h"

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "foundation/stream.h"

namespace {

// Sizes the buffer from pre_dump() and then checks that the writer stopped exactly at its end, so
// the two methods cannot disagree unnoticed.
std::vector<unsigned char> dump(const Calert& a) {
    std::vector<unsigned char> d(a.pre_dump());
    Cstream_writer w(d.data());
    a.dump(w);
    EXPECT_EQ(w.w(), d.data() + d.size());
    return d;
}

// Builds an IPv4 address with address and port in network byte order, as the socket structures
// need it.
sockaddr_in address(const char* dotted, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &a.sin_addr);
    a.sin_port = htons(port);
    return a;
}

} // namespace

// Four big-endian 32-bit fields remain: time, level and the two string lengths, both 0.
TEST(Alert, EmptyAlertIsSixteenBytes) {
    Calert a(0x01020304, 7, "", "");
    EXPECT_EQ(a.pre_dump(), 16u);
    std::vector<unsigned char> expected = {1, 2, 3, 4, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(dump(a), expected);
}

TEST(Alert, MessageComesBeforeSource) {
    // A negative time checks the sign: -2 is written as ff ff ff fe and read back through a cast
    // to int32_t.
    Calert a(-2, 3, "Tracker: x", "Server");
    EXPECT_EQ(a.pre_dump(), 16u + 10 + 6);
    std::vector<unsigned char> d = dump(a);
    std::vector<unsigned char> expected = {0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 3, 0, 0, 0, 10};
    for (char c : std::string("Tracker: x"))
        expected.push_back(c);
    expected.insert(expected.end(), {0, 0, 0, 6});
    for (char c : std::string("Server"))
        expected.push_back(c);
    EXPECT_EQ(d, expected);

    Cstream_reader r(d.data(), d.size());
    EXPECT_EQ(static_cast<int32_t>(r.read_int(4)), -2);
    EXPECT_EQ(r.read_int(4), 3u);
    EXPECT_EQ(r.read_string(), "Tracker: x");
    EXPECT_EQ(r.read_string(), "Server");
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.short_read());
}

TEST(Alert, ConnectionAlertNamesAddressAndPort) {
    // This constructor takes no time, so the alert's own time must lie between two readings of the
    // clock.
    int32_t before = now_seconds();
    Calert a(7, address("10.0.0.1", 6881), "Peer: closed");
    int32_t after = now_seconds();
    EXPECT_EQ(a.source(), "10.0.0.1:6881");
    EXPECT_EQ(a.message(), "Peer: closed");
    EXPECT_EQ(a.level(), 7);
    EXPECT_GE(a.time(), before);
    EXPECT_LE(a.time(), after);

    EXPECT_EQ(Calert(4, address("192.168.0.2", 65535), "").source(), "192.168.0.2:65535");
    EXPECT_EQ(Calert(4, address("0.0.0.0", 0), "").source(), "0.0.0.0:0");
}

// After 251 insertions into 250 places the alert "1" is gone, so index k holds k + 2.
TEST(Alert, LogKeepsTheMostRecent250InOrder) {
    Calerts log;
    EXPECT_TRUE(log.empty());
    for (int i = 1; i <= 251; i++) {
        // The clock going backwards does not reorder the log.
        log.push_back(Calert(1000 - i, 6, std::to_string(i), ""));
        EXPECT_EQ(log.size(), std::min<size_t>(i, Calerts::capacity));
    }
    ASSERT_EQ(log.size(), 250u);
    for (size_t k = 0; k < log.size(); k++)
        EXPECT_EQ(log[k].message(), std::to_string(k + 2));
    log.push_back(Calert(0, 6, "252", ""));
    EXPECT_EQ(log[0].message(), "3");
    EXPECT_EQ(log[249].message(), "252");
}

TEST(Alert, LogDumpsEveryAlertOldestFirst) {
    Calerts log;
    EXPECT_EQ(log.pre_dump(), 0u);
    log.push_back(Calert(1, 7, "a", "b"));
    log.push_back(Calert(2, 3, "", "Server"));
    // Each alert takes 16 bytes plus its strings: 16 + 1 + 1 = 18 and 16 + 0 + 6 = 22.
    ASSERT_EQ(log.pre_dump(), 18u + 22u);

    std::vector<unsigned char> d(log.pre_dump());
    Cstream_writer w(d.data());
    log.dump(w);
    ASSERT_EQ(w.w(), d.data() + d.size());

    Cstream_reader r(d.data(), d.size());
    // The dump has no count in front, so the reader relies on the log for the number of alerts.
    for (const Calert& a : log) {
        EXPECT_EQ(static_cast<int32_t>(r.read_int(4)), a.time());
        EXPECT_EQ(static_cast<int32_t>(r.read_int(4)), a.level());
        EXPECT_EQ(r.read_string(), a.message());
        EXPECT_EQ(r.read_string(), a.source());
    }
    EXPECT_EQ(r.remaining(), 0u);
}
