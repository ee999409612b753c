/*
 * Pins down the exact text that the helpers of text.h give for hex, URI escapes, numbers, sizes,
 * IPv4 addresses and peer ids. Most tests walk a table of input and expected output and print the
 * input when a row fails. The tables favour the edges: empty input, zero bytes, cut escapes, the
 * 64-bit limits and the addresses just outside a range. The tests share only ipa(), which makes
 * addresses in network byte order.
 */
#include "foundation/text.h"

#include <cstdint>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// The result is in network byte order, as s_addr holds it; is_private_ipa and ipa_text are given
// that form. A malformed address fails the test and is named in the message.
uint32_t ipa(const char* dotted) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return a.s_addr;
}

} // namespace

TEST(Text, HexEncode) {
    // The s suffix keeps the leading zero byte, which would end a plain literal at once.
    EXPECT_EQ(hex_encode("\x00\xff\x10"s), "00ff10");
    EXPECT_EQ(hex_encode(""), "");
    EXPECT_EQ(hex_encode("\x01\x23\x45\x67\x89\xab\xcd\xef"), "0123456789abcdef");
}

// The width decides the digits: a longer value loses its high ones (0x12345 in 4 gives "2345"), a
// shorter one is padded with zeros, even past the 16 digits of 64 bits. Negative values show their
// two's complement bits.
TEST(Text, HexDigits) {
    struct Case {
        int64_t value;
        int width;
        const char* text;
    } cases[] = {
        {6881, 4, "1ae1"},
        {0x12345, 4, "2345"},
        {5, 8, "00000005"},
        {0, 1, "0"},
        {-1, 4, "ffff"},
        {0xabc, 0, ""},
        {INT64_MIN, 16, "8000000000000000"},
        {1, 18, "000000000000000001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_digits(c.value, c.width), c.text) << c.value << " " << c.width;
}

TEST(Text, HexDecode) {
    // Letters beyond f keep counting (g is 16 ... z is 35), any other character
    // is -1, and each pair is truncated to 8 bits.
    struct Case {
        std::string text;
        // A std::string rather than a char pointer, since some expected results hold a zero byte.
        // In the first row the odd third digit is dropped.
        std::string bytes;
    } cases[] = {
        {"abc", "\xab"},       {"", ""},       {"0A0a", "\x0a\x0a"},
        {"ff00", "\xff\x00"s}, {"zz", "\x53"}, // 35 * 16 + 35 = 0x253
        {"g0", "\x00"s},                       // 16 * 16 = 0x100
        {"!0", "\xf0"},                        // -1 * 16 + 0
        {"0!", "\xff"},                        // 0 * 16 - 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_decode(c.text), c.bytes) << c.text;
}

TEST(Text, UriEncodeDecode) {
    // A space turns into a plus sign and the hex digits of an escape are lower case. Besides
    // letters and digits, the next rows show that , - . @ and _ stay as they are.
    EXPECT_EQ(uri_encode("a b/c"), "a+b%2fc");
    EXPECT_EQ(uri_decode("a+b%2fc"), "a b/c");
    EXPECT_EQ(uri_encode("AZaz09,-.@_:~"), "AZaz09,-.@_%3a%7e");
    EXPECT_EQ(uri_encode("\x00\x80\xff"s), "%00%80%ff");
    EXPECT_EQ(uri_encode(""), "");

    // An escape cut short empties the whole result, even what was decoded before it: "%41%" gives
    // "" and not "A".
    EXPECT_EQ(uri_decode("100%"), "");
    EXPECT_EQ(uri_decode("%4"), "");
    EXPECT_EQ(uri_decode("%41"), "A");
    EXPECT_EQ(uri_decode("%41%"), "");
    EXPECT_EQ(uri_decode("%2F%2f"), "//");
    EXPECT_EQ(uri_decode("a%20b+c~"), "a b c~");

    // Every byte survives a round trip.
    std::string all;
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    EXPECT_EQ(uri_decode(uri_encode(all)), all);
}

TEST(Text, NumberText) {
    EXPECT_EQ(number_text(0), "0");
    EXPECT_EQ(number_text(-42), "-42");
    EXPECT_EQ(number_text(INT64_MAX), "9223372036854775807");
    EXPECT_EQ(number_text(INT64_MIN), "-9223372036854775808");
}

// Values of up to four digits stay as they are; larger ones are shifted right by 10 bits until
// they fit. 10485760 becomes 10240, still too long, and then 10, so it reads "10 m". INT64_MIN has
// no positive counterpart, so its row would catch code that negates first.
TEST(Text, SizeText) {
    struct Case {
        int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {9999, "9999"},
        {-9999, "-9999"},
        {10000, "9 k"},
        {1048576, "1024 k"},
        {10485760, "10 m"},
        {-20000, "-20 k"},
        {-10000, "-10 k"}, // arithmetic shift rounds toward minus infinity
        {int64_t(1) << 40, "1024 g"},
        {int64_t(10000) << 40, "9 p"},
        {INT64_MAX, "8191 p"},
        {INT64_MIN, "-8192 p"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(size_text(c.value), c.text) << c.value;
}

TEST(Text, IsPrivateIpa) {
    struct Case {
        const char* address;
        bool is_private;
    } cases[] = {
        {"10.0.0.0", true},       {"10.255.255.255", true},   {"11.0.0.1", false},
        {"127.0.0.1", true},      {"126.255.255.255", false}, {"172.16.0.0", true},
        {"172.31.255.255", true}, {"172.32.0.0", false},      {"172.15.255.255", false},
        {"192.168.0.1", true},    {"192.169.0.1", false},     {"192.167.255.255", false},
        {"8.8.8.8", false},       {"0.0.0.0", false},         {"255.255.255.255", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_private_ipa(ipa(c.address)), c.is_private) << c.address;
}

TEST(Text, IpaText) {
    EXPECT_EQ(ipa_text(ipa("10.0.0.1")), "10.0.0.1");
    EXPECT_EQ(ipa_text(ipa("255.255.255.255")), "255.255.255.255");
    EXPECT_EQ(ipa_text(htonl(0x7f000001)), "127.0.0.1");
    EXPECT_EQ(ipa_text(0), "0.0.0.0");
}

TEST(Text, PeerIdName) {
    // These twelve bytes follow an eight-byte head in most rows, which makes the 20 bytes of a
    // peer id. The name shows them in hex after the client and its version.
    const std::string rest = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
    const std::string rest_hex = "0102030405060708090a0b0c";
    struct Case {
        std::string id;
        std::string name;
    } cases[] = {
        {"-AZ2104-" + rest, "Azureus 2104 - " + rest_hex},
        {"-TS1234-" + rest, "TorrentStorm 1234 - " + rest_hex},
        {"A310----" + rest, "ABC 310 - " + rest_hex},
        {"M3-4-2--" + rest, "Mainline 3 - " + rest_hex},
        {"S58B----" + rest, "Shadow 58B - " + rest_hex},
        {"T03I----" + rest, "BitTornado 03I - " + rest_hex},
        // The system's own ids.
        {"ZEV022--" + rest, "ZEV Client 022 - " + rest_hex},
        {"ZEV022--abcdef123456", "ZEV Client 022 - " + hex_encode("abcdef123456")},
        // Version stops at position 7 even when the characters go on.
        {"M123456-" + rest, "Mainline 123456 - " + rest_hex},
        // A version that is empty.
        {"-AZ.----" + rest, "Azureus  - " + rest_hex},
        // "-" without AZ or TS, and "-ZEV022-", fall through to plain hex.
        {"-XX1234-" + rest, hex_encode("-XX1234-" + rest)},
        {"-ZEV022-" + rest, hex_encode("-ZEV022-" + rest)},
        // The client rows need byte 7 to be "-".
        {"M3-4-2-x" + rest, hex_encode("M3-4-2-x" + rest)},
        // Leading zero bytes.
        {std::string(18, '\0') + "\x12\x34", "0 - 1234"},
        {"\0\0\xab"s + std::string(17, 'x'), "0 - ab" + hex_encode(std::string(17, 'x'))},
        {std::string(20, '\0'), std::string(40, '0')},
        // Shadow 57 with binary version bytes.
        {"S\x05\x07\x03"s + std::string(16, 'y'),
         "Shadow 573 - " + hex_encode(std::string(16, 'y'))},
        {"S\x05\x07\x0a"s + std::string(16, 'y'),
         hex_encode("S\x05\x07\x0a"s + std::string(16, 'y'))},
        // Wrong lengths.
        {std::string(19, 'a'), hex_encode(std::string(19, 'a'))},
        {"", ""},
        {"-AZ2104-" + rest + "x", hex_encode("-AZ2104-" + rest + "x")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peer_id_name(c.id), c.name) << hex_encode(c.id);
    // Two digits for each of the 19 bytes: an id of the wrong length is neither padded nor cut.
    EXPECT_EQ(peer_id_name(std::string(19, 'a')).size(), 38u);
}
