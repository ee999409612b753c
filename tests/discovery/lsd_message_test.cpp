/*
 * Checks the text form of a local discovery announce in both directions. One test compares the
 * written text byte for byte and reads it back; the other feeds the reader a table of datagrams
 * and compares the port and the number of hashes. A refused datagram shows as an empty result.
 */
#include "discovery/lsd_message.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace {

const std::string hash_a(20, '\xab');
const std::string hash_b = hex_decode("0123456789abcdef0123456789abcdef01234567");

TEST(LsdMessage, WritesWhatItReads) {
    std::string text = make_lsd_announce("239.192.152.143:6771", 6881, {hash_a, hash_b}, "c00k");
    EXPECT_EQ(text, "BT-SEARCH * HTTP/1.1\r\nHost: 239.192.152.143:6771\r\nPort: 6881\r\n"
                    "Infohash: abababababababababababababababababababab\r\n"
                    "Infohash: 0123456789abcdef0123456789abcdef01234567\r\n"
                    "cookie: c00k\r\n\r\n\r\n");
    auto a = read_lsd_announce(text);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->port, 6881);
    EXPECT_EQ(a->info_hashes, (std::vector<std::string>{hash_a, hash_b}));
    EXPECT_EQ(a->cookie, "c00k");
}

TEST(LsdMessage, ReadsOtherClientsAndRefusesWhatIsNotAnAnnounce) {
    // Mixed case on purpose: it decodes to the same 20 bytes as hash_b, so accepted rows can
    // compare their first hash with it.
    const std::string h = "Infohash: 0123456789ABCDEF0123456789abcdef01234567\r\n";
    // The "too large" row is the accepted "no cookie" row with another 1400 spaces: 83 + 1400 =
    // 1483 bytes.
    const struct {
        const char* what;
        std::string datagram;
        int port; // 0: refused
        size_t hashes;
    } cases[] = {
        {"bare line ends, upper-case hex, names in any case",
         "BT-SEARCH * HTTP/1.1\nhost: x\nPORT: 51413\n" + h + "\n", 51413, 1},
        {"no cookie, nothing after the headers", "BT-SEARCH * HTTP/1.1\r\nPort: 1\r\n" + h, 1, 1},
        {"a short hash among good ones is skipped",
         "BT-SEARCH * HTTP/1.1\r\nPort: 2\r\nInfohash: 0123\r\n" + h + "\r\n", 2, 1},
        {"headers after the blank line are not read",
         "BT-SEARCH * HTTP/1.1\r\nPort: 3\r\n" + h + "\r\nInfohash: " + std::string(40, 'a') +
             "\r\n",
         3, 1},
        {"another method", "M-SEARCH * HTTP/1.1\r\nPort: 1\r\n" + h, 0, 0},
        {"no port", "BT-SEARCH * HTTP/1.1\r\n" + h, 0, 0},
        {"port 0", "BT-SEARCH * HTTP/1.1\r\nPort: 0\r\n" + h, 0, 0},
        {"port too large", "BT-SEARCH * HTTP/1.1\r\nPort: 65536\r\n" + h, 0, 0},
        {"port with text", "BT-SEARCH * HTTP/1.1\r\nPort: 80x\r\n" + h, 0, 0},
        {"no hash", "BT-SEARCH * HTTP/1.1\r\nPort: 1\r\n\r\n", 0, 0},
        {"a hash not hex", "BT-SEARCH * HTTP/1.1\r\nPort: 1\r\nInfohash: " + std::string(40, 'g'),
         0, 0},
        {"too large", "BT-SEARCH * HTTP/1.1\r\nPort: 1\r\n" + h + std::string(1400, ' '), 0, 0},
        {"empty", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = read_lsd_announce(c.datagram);
        if (c.port == 0) {
            EXPECT_FALSE(a);
            continue;
        }
        // Stops the test here, as the lines below dereference the result.
        ASSERT_TRUE(a);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->info_hashes.size(), c.hashes);
        // For the row with the short hash this also shows that "0123" left no empty entry in front
        // of the good one.
        EXPECT_EQ(a->info_hashes[0], hash_b);
    }
}

} // namespace
