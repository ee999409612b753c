// The encrypted handshake's pieces without sockets: RC4 against published
// vectors, the Diffie-Hellman keys against an independent computation, and
// the exchange between two machines, with garbage and truncation.
#include <gtest/gtest.h>

#include <string>

#include "foundation/sha1.h"
#include "foundation/text.h"
#include "peer/mse_exchange.h"
#include "peer/rc4.h"
#include "test_support.h"

namespace {

// Takes two digits at a time; an odd last digit is dropped, so "abc" gives the single byte 0xab.
// Writing i + 1 < size keeps an empty input from wrapping below zero. std::stoi throws on a pair
// that does not start with a hex digit.
std::string unhex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// The bytes are read as unsigned because a negative char would index before the table: 0xf3 gives
// digits[15] and digits[3], "f3".
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Works on its own copy of the text and builds a new cipher on each call, so the key stream starts
// at byte `skip` every time.
std::string rc4(std::string key, std::string text, size_t skip = 0) {
    Crc4 r(key.data(), key.size());
    r.discard(skip);
    r.process(reinterpret_cast<unsigned char*>(text.data()), text.size());
    return text;
}

} // namespace

TEST(Rc4, published_vectors) {
    EXPECT_EQ(hex(rc4("Key", "Plaintext")), "bbf316e8d940af0ad3");
    EXPECT_EQ(hex(rc4("Wiki", "pedia")), "1021bf0420");
    EXPECT_EQ(hex(rc4("Secret", "Attack at dawn")), "4543cb48deea40ac797757fb1333");
    // RFC 6229, the 40-bit key 0x0102030405: offsets 0, 16 and 1024 (the
    // first byte an encrypted link uses).
    std::string key = unhex("0102030405");
    // RC4 XORs the text with its key stream, so encrypting zeros yields the key stream itself,
    // which is what the RFC lists.
    std::string zeros(16, '\0');
    EXPECT_EQ(hex(rc4(key, zeros)), "b2396305f03dc027ccc3524a0a1118a8");
    EXPECT_EQ(hex(rc4(key, zeros, 16)), "6982944f18fc82d589c403a47a0d0919");
    EXPECT_EQ(hex(rc4(key, zeros, 1024)), "30abbcc7c20b01609f23ee2d5f6bb7df");
    // Split calls continue one key stream; in place equals out of place.
    std::string whole = rc4(key, std::string(1000, 'x'));
    Crc4 r(key.data(), key.size());
    std::string in(1000, 'x'), out(1000, '\0');
    r.process(reinterpret_cast<const unsigned char*>(in.data()),
              reinterpret_cast<unsigned char*>(out.data()), 333);
    // The second call must go on at key stream byte 333; a restart would make the output differ
    // from `whole` from there on.
    r.process(reinterpret_cast<const unsigned char*>(in.data()) + 333,
              reinterpret_cast<unsigned char*>(out.data()) + 333, 667);
    EXPECT_EQ(out, whole);
}

// Public keys and the shared secret as Python's pow(2, x, p) computed them.
TEST(Mse_key, matches_an_independent_computation) {
    // Private keys of 20 bytes are given here so that the public keys and the secret can be
    // compared with constants.
    Cmse_key a(unhex("0123456789abcdef0123456789abcdef01234567"));
    Cmse_key b(unhex("fedcba9876543210fedcba9876543210fedcba98"));
    EXPECT_EQ(hex(a.public_key()),
              "6fd4bc7aa649593205ec30348a3ccc737b61fa01e9e1762c2c53eb69033afecbdf7c13b8ac3643af78d0"
              "760b0f42db009f2b96c970f009d060faf617f117d0f1c221cea0561b9a86e852fc70a6f09ad0f8237860"
              "3aa5e56b811deb3f534bf276");
    EXPECT_EQ(hex(b.public_key()),
              "e2666b9cffca63998c8e806db50c47ac12512b327c5ec48d62e0a43c2961afcf136e7219fe2ec51e656b"
              "2f01ed089dd8cc53c78e7d650df59a752131bcf8ffff122144bf10c6269b47886d6af58389223c66153e"
              "bb5e3dc18ea849ceb60ac18e");
    std::string s = a.secret(b.public_key());
    EXPECT_EQ(hex(s), "0bf59f468e43b9f22a5fd0ccbc9bd7825a7495f6e670c31533db364b536ee297a737d565ff78"
                      "29d4c397de16aec19f893e3d28eaa14eaf7e17e1026697089fdff81c7dc7e4c65e6211443d9d"
                      "d3e5d8b0c0e8b2888af39637af18a75cc1b17685");
    // Each side combines its own private key with the other's public one, and both must reach the
    // same number.
    EXPECT_EQ(b.secret(a.public_key()), s);
    // Fresh keys differ and still agree.
    Cmse_key c, d;
    EXPECT_EQ(c.public_key().size(), 96u);
    EXPECT_NE(c.public_key(), d.public_key());
    EXPECT_EQ(c.secret(d.public_key()), d.secret(c.public_key()));
    // Keys that would make the secret guessable, and wrong sizes.
    std::string prime =
        unhex("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA6"
              "3B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C2"
              "45E485B576625E7EC6F44C42E9A63A36210000000000090563");
    std::string less_one = prime;
    // The prime ends in 0x63, so taking one from the last byte gives 0x62 without a borrow.
    less_one.back() = static_cast<char>(less_one.back() - 1);
    // Zero and the prime lead to a secret of 0, one to 1, and prime - 1 to either 1 or prime - 1,
    // whatever the private key is. The 96 bytes of 0xff are a number above the prime, and the last
    // key is one byte short. An empty secret is the refusal.
    for (std::string bad : {std::string(96, '\0'), std::string(95, '\0') + '\1', prime, less_one,
                            std::string(96, '\xff'), std::string(95, '\2')})
        EXPECT_TRUE(a.secret(bad).empty()) << hex(bad);
}

namespace {

const std::string info_hash = compute_sha1("a torrent");

// Bytes moved between the two machines in slices of `slice` until neither
// has anything to say.
void run(Cmse_exchange& a, Cmse_exchange& b, size_t slice = 1 << 20) {
    // The bound keeps two machines that never fall silent from hanging the test. Running out of
    // rounds is not reported here, so callers must check done() or failed() themselves.
    for (int round = 0; round < 100; round++) {
        // Both outputs are taken before either is delivered, so an answer to these bytes travels
        // in the next round.
        std::string ab = a.take_output(), ba = b.take_output();
        if (ab.empty() && ba.empty())
            return;
        // The last slice may be shorter: 96 bytes in slices of 7 make 13 full calls and one of 5.
        for (size_t i = 0; i < ab.size(); i += slice)
            b.receive(reinterpret_cast<const unsigned char*>(ab.data()) + i,
                      std::min(slice, ab.size() - i));
        for (size_t i = 0; i < ba.size(); i += slice)
            a.receive(reinterpret_cast<const unsigned char*>(ba.data()) + i,
                      std::min(slice, ba.size() - i));
    }
}

// Plays the incoming side's list of torrents. That side sees only a hash made from the info hash,
// so the lookup recomputes it for the one torrent known here; an empty string means no match.
Cmse_exchange::find_function finder() {
    return [](std::string_view req2) {
        return req2 == compute_sha1("req2" + info_hash) ? info_hash : std::string();
    };
}

} // namespace

// Which crypto each pairing ends with: the outgoing side's offer against
// the incoming side's setting; 0 for a failed exchange.
TEST(Mse_exchange, offers_against_settings) {
    using X = Cmse_exchange;
    // A preference gives way but a requirement does not: with prefer_plain an offer of RC4 alone
    // still ends in RC4, while require_rc4 against an offer of plain alone fails.
    struct Ccase {
        uint32_t provide;
        bool prefer_plain, require_rc4;
        uint32_t expect;
    } cases[] = {
        {X::crypto_rc4 | X::crypto_plain, false, false, X::crypto_rc4},
        {X::crypto_rc4 | X::crypto_plain, true, false, X::crypto_plain},
        {X::crypto_rc4 | X::crypto_plain, false, true, X::crypto_rc4},
        {X::crypto_rc4, true, false, X::crypto_rc4},
        {X::crypto_rc4, false, true, X::crypto_rc4},
        {X::crypto_plain, false, false, X::crypto_plain},
        {X::crypto_plain, true, false, X::crypto_plain},
        {X::crypto_plain, false, true, 0},
        {0, false, false, 0},
    };
    // Slices of one byte split every field of the exchange, slices of 7 cut across field borders,
    // and the last size delivers each output whole.
    for (size_t slice : {size_t(1), size_t(7), size_t(1) << 20})
        for (const Ccase& c : cases) {
            std::string hs = "the bittorrent handshake, carried as the initial payload";
            X a(info_hash, c.provide, hs);
            X b(finder(), c.prefer_plain, c.require_rc4);
            run(a, b, slice);
            SCOPED_TRACE("provide " + std::to_string(c.provide) + " slice " +
                         std::to_string(slice));
            if (!c.expect) {
                // The incoming side makes the choice, so it is the one that must fail. The
                // outgoing side may merely be waiting for an answer, so it is only required not to
                // be done.
                EXPECT_TRUE(b.failed());
                EXPECT_FALSE(a.done());
                continue;
            }
            ASSERT_TRUE(a.done()) << a.problem();
            ASSERT_TRUE(b.done()) << b.problem();
            EXPECT_EQ(a.encrypted(), c.expect == X::crypto_rc4);
            EXPECT_EQ(b.encrypted(), c.expect == X::crypto_rc4);
            EXPECT_EQ(b.info_hash(), info_hash);
            EXPECT_EQ(b.payload(), hs);
            EXPECT_EQ(a.payload(), "");
            auto ca = a.take_cipher(), cb = b.take_cipher();
            // A plain link has no cipher, so null is the right result there and the stream checks
            // below do not apply.
            ASSERT_EQ(ca != nullptr, c.expect == X::crypto_rc4);
            if (!ca)
                continue;
            // The streams after the exchange line up both ways.
            std::string text = "interested", back = "unchoke";
            ca->out.process(reinterpret_cast<unsigned char*>(text.data()), text.size());
            // Without this check, ciphers that change nothing would pass the round trip.
            EXPECT_NE(text, "interested");
            cb->in.process(reinterpret_cast<unsigned char*>(text.data()), text.size());
            EXPECT_EQ(text, "interested");
            // Each direction has its own key stream, so the way back is tested separately: b's
            // `out` must match a's `in`.
            cb->out.process(reinterpret_cast<unsigned char*>(back.data()), back.size());
            ca->in.process(reinterpret_cast<unsigned char*>(back.data()), back.size());
            EXPECT_EQ(back, "unchoke");
        }
}

// The remote's first bytes after the exchange arrive with its last bytes;
// an unknown torrent fails the incoming side.
TEST(Mse_exchange, payload_that_follows_and_unknown_torrent) {
    // The exchange is stepped by hand because run() would deliver b's last output before anything
    // could be appended to it.
    Cmse_exchange a(info_hash, Cmse_exchange::crypto_rc4, "hs");
    Cmse_exchange b(finder(), false, false);
    std::string ab = a.take_output();
    b.receive(reinterpret_cast<const unsigned char*>(ab.data()), ab.size());
    std::string ba = b.take_output();
    a.receive(reinterpret_cast<const unsigned char*>(ba.data()), ba.size());
    ab = a.take_output();
    b.receive(reinterpret_cast<const unsigned char*>(ab.data()), ab.size());
    ASSERT_TRUE(b.done());
    auto cb = b.take_cipher();
    std::string more = "and what followed";
    // The cipher continues where b's exchange bytes ended, so this text has to follow them
    // directly on the wire; in any other order a would decrypt it with the wrong part of the key
    // stream.
    cb->out.process(reinterpret_cast<unsigned char*>(more.data()), more.size());
    ba = b.take_output() + more;
    // A single receive() carries the end of the exchange and the text after it. The first machine
    // must split them itself and hand out the rest already decrypted.
    a.receive(reinterpret_cast<const unsigned char*>(ba.data()), ba.size());
    ASSERT_TRUE(a.done());
    EXPECT_EQ(a.payload(), "and what followed");

    Cmse_exchange other(compute_sha1("another torrent"), Cmse_exchange::crypto_rc4, "hs");
    Cmse_exchange c(finder(), false, false);
    run(other, c);
    EXPECT_TRUE(c.failed());
    EXPECT_STREQ(c.problem(), "unknown torrent");
}

// Garbage fails either side within the bounded search, however it is cut;
// the room never lets more than the capacity in.
TEST(Mse_exchange, garbage_fails_within_the_search_bound) {
    std::string garbage = peer_test::random_bytes(4000, 5);
    for (bool outgoing : {true, false})
        for (size_t slice : {size_t(1), size_t(100), size_t(4000)}) {
            // Both roles are tried, since each searches the incoming bytes for a different marker.
            auto x = outgoing ? std::make_unique<Cmse_exchange>(info_hash, 3, "hs")
                              : std::make_unique<Cmse_exchange>(finder(), false, false);
            x->take_output();
            size_t fed = 0;
            while (!x->failed() && fed < garbage.size()) {
                // The feeder never offers more than room() allows, so a call may be shorter than
                // the slice.
                size_t n = std::min({slice, garbage.size() - fed, x->room()});
                // A machine that had no room and had not failed would keep this loop going
                // forever; the assertion ends it.
                ASSERT_GT(n, 0u);
                x->receive(reinterpret_cast<const unsigned char*>(garbage.data()) + fed, n);
                fed += n;
            }
            EXPECT_TRUE(x->failed());
            // The bound is a 96-byte key, up to 512 bytes of padding and a 20-byte marker, 628 in
            // all. One slice is added because a failure shows only after a whole receive(): 629
            // for single bytes, 728 for slices of 100.
            EXPECT_LE(fed, 96u + 512 + 20 + slice) << outgoing << " " << slice;
        }
    // A truncated exchange waits, holding only what came.
    Cmse_exchange a(info_hash, 3, "hs");
    Cmse_exchange b(finder(), false, false);
    std::string ab = a.take_output();
    // Six bytes short of a whole public key, so no secret can be computed yet: the incoming side
    // neither fails nor answers.
    b.receive(reinterpret_cast<const unsigned char*>(ab.data()), 90);
    EXPECT_FALSE(b.failed());
    EXPECT_FALSE(b.done());
    EXPECT_EQ(b.take_output(), "");
}
