// Magnet links read into their parts, and written back.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "foundation/text.h"
#include "torrent/magnet_uri.h"

namespace {

// The info hash of every good case: 20 bytes 0x01 0x23 ... in hexadecimal,
// and the same bytes in base32.
const std::string hash_hex = "0123456789abcdef0123456789abcdef01234567";
// Both spellings hold the same 160 bits: 40 hexadecimal digits of 4 bits each, or 32 base32
// characters of 5. The cases below cut or extend them by one character, so a change to one
// constant needs the matching change in the other.
const std::string hash_b32 = "AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH";

// A link that must parse, with the parts expected from it. The hash is no field, because every
// good link carries the same 20 bytes and the loop compares them with hash_hex.
struct Cgood_case {
    const char* what;
    std::string link;
    std::string name;
    std::vector<std::string> trackers;
    std::vector<std::string> peers; // "a.b.c.d:port" or "[a:b::c]:port"
};

// Gives the addresses as text in their stored order, so a failure is readable and the order of the
// x.pe parameters is checked too.
std::vector<std::string> peers_of(const Cmagnet_uri& m) {
    std::vector<std::string> out;
    for (const Cnet_address& a : m.peers)
        out.push_back(a.text());
    return out;
}

TEST(MagnetUri, GoodLinks) {
    const std::string x = "magnet:?xt=urn:btih:";
    const Cgood_case cases[] = {
        {"hash alone, hexadecimal", x + hash_hex, "", {}, {}},
        {"upper-case hexadecimal", x + "0123456789ABCDEF0123456789ABCDEF01234567", "", {}, {}},
        {"base32", x + hash_b32, "", {}, {}},
        {"lower-case base32", x + "aerukz4jvpg66ajdivtytk6n54asgrlh", "", {}, {}},
        {"scheme and urn in capitals", "MAGNET:?xt=URN:BTIH:" + hash_hex, "", {}, {}},
        {"name with escapes and plus signs",
         x + hash_hex + "&dn=My+file%20%C3%A9%26.iso",
         "My file \xc3\xa9&.iso",
         {},
         {}},
        {"several trackers, percent-decoded",
         x + hash_hex + "&tr=http%3A%2F%2Ft1.example%2Fannounce%3Fk%3D1%26p%3D2" +
             "&tr=udp://t2.example:6969&tr=http%3A%2F%2Ft1.example%2Fannounce%3Fk%3D1%26p%3D2",
         "",
         {"http://t1.example/announce?k=1&p=2", "udp://t2.example:6969"},
         {}},
        {"a plus sign in a tracker stays",
         x + hash_hex + "&tr=http://a/b+c",
         "",
         {"http://a/b+c"},
         {}},
        {"parameters before the hash",
         "magnet:?dn=a&tr=udp%3A%2F%2Fb%3A1&xt=urn:btih:" + hash_hex,
         "a",
         {"udp://b:1"},
         {}},
        {"peers, an escaped colon, bad ones skipped",
         x + hash_hex +
             "&x.pe=127.0.0.2:6881&x.pe=10.1.2.3%3A80&x.pe=host.example:1&x.pe=1.2.3.4:0" +
             "&x.pe=1.2.3.4:65536&x.pe=1.2.3.4&x.pe=1.2.3:5",
         "",
         {},
         {"127.0.0.2:6881", "10.1.2.3:80"}},
        {"IPv6 peers, plain and escaped, bad ones skipped",
         x + hash_hex + "&x.pe=[2001:db8::1]:6881&x.pe=%5B2001%3Adb8%3A%3A2%5D%3A80" +
             "&x.pe=2001:db8::3:5&x.pe=[2001:db8::4]&x.pe=[2001:db8::5]:0&x.pe=[::]:5" +
             "&x.pe=[2001:db8::zz]:5&x.pe=[::ffff:10.0.0.7]:9",
         "",
         {},
         {"[2001:db8::1]:6881", "[2001:db8::2]:80", "10.0.0.7:9"}},
        {"unknown parameters and other hash kinds ignored",
         "magnet:?xt=urn:btmh:1220" + std::string(64, 'a') + "&xt=urn:btih:" + hash_hex +
             "&xl=100&as=http://x/&kt=a+b&so=0-2&foo&=bar&ws=http://w/",
         "",
         {},
         {}},
        {"the same hash twice, hex and base32",
         x + hash_hex + "&xt=urn:btih:" + hash_b32,
         "",
         {},
         {}},
        {"numbered xt", "magnet:?xt.1=urn:btih:" + hash_hex, "", {}, {}},
        {"a bad btih beside a good one",
         "magnet:?xt=urn:btih:abc&xt=urn:btih:" + hash_hex,
         "",
         {},
         {}},
        {"fragment dropped", x + hash_hex + "&dn=a#b&tr=x", "a", {}, {}},
        {"bad escape drops only its parameter",
         x + hash_hex + "&dn=%zz&tr=http://a/%4",
         "",
         {},
         {}},
        {"empty tracker dropped", x + hash_hex + "&tr=&tr=http://a/", "", {"http://a/"}, {}},
    };
    for (const Cgood_case& c : cases) {
        SCOPED_TRACE(c.what);
        Cmagnet_uri m;
        // ASSERT leaves the whole test at the first link that does not parse, so the cases after
        // it do not run.
        ASSERT_EQ(parse_magnet_uri(c.link, m), magnet_error::none) << c.link;
        EXPECT_EQ(hex_encode(m.info_hash), hash_hex);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.trackers, c.trackers);
        EXPECT_EQ(peers_of(m), c.peers);
    }
}

TEST(MagnetUri, BadLinksSayWhichRuleFailed) {
    const std::string x = "magnet:?xt=urn:btih:";
    // The length picks the encoding before any character is judged: 39 or 64 digits are a length
    // error, 40 characters with a g a hexadecimal error, and 32 characters with a 1, which base32
    // lacks, a base32 error. In the last case the name alone has max_magnet_size bytes, so the
    // whole link is over the limit.
    const struct {
        const char* what;
        std::string link;
        magnet_error error;
    } cases[] = {
        {"empty", "", magnet_error::not_magnet},
        {"another scheme", "http://x/?xt=urn:btih:" + hash_hex, magnet_error::not_magnet},
        {"no question mark", "magnet:xt=urn:btih:" + hash_hex, magnet_error::not_magnet},
        {"nothing after the question mark", "magnet:?", magnet_error::no_btih},
        {"missing xt", "magnet:?dn=a&tr=http://t/", magnet_error::no_btih},
        {"xt of another kind only", "magnet:?xt=urn:sha1:" + hash_b32, magnet_error::no_btih},
        {"xt key misspelt", "magnet:?xtt=urn:btih:" + hash_hex, magnet_error::no_btih},
        {"empty btih", x, magnet_error::bad_btih_length},
        {"39 hexadecimal digits", x + hash_hex.substr(1), magnet_error::bad_btih_length},
        {"41 hexadecimal digits", x + hash_hex + "0", magnet_error::bad_btih_length},
        {"31 base32 characters", x + hash_b32.substr(1), magnet_error::bad_btih_length},
        {"64 digits (a SHA-256 hash)", x + std::string(64, 'a'), magnet_error::bad_btih_length},
        {"40 characters, one not hexadecimal", x + hash_hex.substr(1) + "g",
         magnet_error::bad_btih_hex},
        {"32 characters, one not base32", x + hash_b32.substr(1) + "1",
         magnet_error::bad_btih_base32},
        {"duplicate xt with different hashes",
         x + hash_hex + "&xt=urn:btih:" + std::string(40, 'f'), magnet_error::two_btih},
        {"too long", x + hash_hex + "&dn=" + std::string(max_magnet_size, 'a'),
         magnet_error::too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cmagnet_uri m;
        // A stale name shows whether a failed parse empties its output, so that a reused object
        // never keeps parts of an earlier link.
        m.name = "left over";
        EXPECT_EQ(parse_magnet_uri(c.link, m), c.error) << c.link;
        EXPECT_TRUE(m.info_hash.empty());
        EXPECT_TRUE(m.name.empty());
        EXPECT_NE(std::string(magnet_error_text(c.error)), "unknown reason");
    }
    EXPECT_STREQ(magnet_error_text(magnet_error::no_btih),
                 "the magnet link has no xt=urn:btih: parameter naming the torrent");
}

TEST(MagnetUri, WrittenLinkReadsBack) {
    Cmagnet_uri m;
    m.info_hash = hex_decode(hash_hex);
    // The name holds characters with a meaning in a query, and a byte that is not valid UTF-8. If
    // the writer left the & or + unescaped, the reader would split the value or turn the plus sign
    // into a space.
    m.name = "a name+with & odd=bytes \xff/";
    m.trackers = {"http://t.example/announce?a=1&b=2", "udp://u:1/ x"};
    // inet_addr already gives network byte order, while the port is passed as an ordinary number.
    m.peers = {Cnet_address::v4(inet_addr("127.0.0.9"), 6881),
               *Cnet_address::parse("[2001:db8::9]:6882")};
    std::string link = write_magnet_uri(m);
    // The prefix is 20 characters and the hash 40 digits, so the first 60 are the whole xt
    // parameter, which has to come first.
    EXPECT_EQ(link.substr(0, 60), "magnet:?xt=urn:btih:" + hash_hex);
    Cmagnet_uri back;
    ASSERT_EQ(parse_magnet_uri(link, back), magnet_error::none);
    EXPECT_EQ(back.info_hash, m.info_hash);
    EXPECT_EQ(back.name, m.name);
    EXPECT_EQ(back.trackers, m.trackers);
    EXPECT_EQ(peers_of(back), (std::vector<std::string>{"127.0.0.9:6881", "[2001:db8::9]:6882"}));
    m.name.clear();
    m.trackers.clear();
    m.peers.clear();
    // Empty parts must leave no bare dn=, tr= or x.pe= behind.
    EXPECT_EQ(write_magnet_uri(m), "magnet:?xt=urn:btih:" + hash_hex);
}

TEST(MagnetUri, RecognisedByScheme) {
    // Only the scheme and its colon count, in either letter case. What follows may be missing, the
    // colon may not, and a leading space is not skipped.
    EXPECT_TRUE(is_magnet_uri("magnet:?xt"));
    EXPECT_TRUE(is_magnet_uri("Magnet:"));
    EXPECT_FALSE(is_magnet_uri("magnet"));
    EXPECT_FALSE(is_magnet_uri("zevp:///"));
    EXPECT_FALSE(is_magnet_uri(" magnet:?"));
}

} // namespace
