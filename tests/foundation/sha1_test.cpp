/*
 * Checks SHA-1 digests against published vectors, through the one-shot functions and through a
 * hasher fed in pieces. Each digest comes back as 20 raw bytes and is turned into hex for
 * comparison. The later tests cover empty input, and the life of a hasher: write, digest, then
 * reset before it can hash again.
 */
#include "foundation/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/buffer.h"

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The unsigned type matters: a byte such as 0xff in a signed char would be negative and index
    // outside the digits.
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

struct Cvector {
    std::string message;
    const char* digest;
};

// FIPS 180-1 and RFC 3174 test vectors.
const Cvector vectors[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(Sha1, KnownVectorsInEveryForm) {
    for (const Cvector& v : vectors) {
        // Cut to 20 characters, so that a failure does not print the million-byte message.
        SCOPED_TRACE(v.message.substr(0, 20));
        std::string digest = Csha1(v.message.data(), v.message.size()).digest();
        EXPECT_EQ(digest.size(), Csha1::digest_size);
        EXPECT_EQ(hex(digest), v.digest);
        EXPECT_EQ(hex(compute_sha1(v.message)), v.digest);
        EXPECT_EQ(hex(compute_sha1(v.message.data(), v.message.size())), v.digest);
        EXPECT_EQ(hex(compute_sha1(Cbuffer(v.message))), v.digest);

        // Incremental, in uneven pieces that cross the 64-byte block edges.
        Csha1 hasher;
        // Steps grow 1, 4, 13, 40, 121 and so on. The 56-byte message goes in as 1, 4, 13 and 38
        // bytes. In the long one the fifth piece starts at 58 and ends at 179, across two block
        // edges. The empty message gets no write at all.
        for (size_t at = 0, step = 1; at < v.message.size(); at += step, step = step * 3 + 1) {
            size_t size = std::min(step, v.message.size() - at);
            hasher.write(v.message.data() + at, size);
        }
        EXPECT_EQ(hex(hasher.digest()), v.digest);
    }
}

TEST(Sha1, EmptyAndAbsentInputHashAsZeroBytes) {
    const char* empty = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    EXPECT_EQ(hex(compute_sha1(Cbuffer())), empty);
    EXPECT_EQ(hex(compute_sha1(nullptr, 0)), empty);
    EXPECT_EQ(hex(Csha1().digest()), empty);
}

TEST(Sha1, FinishedHasherKeepsItsDigestAndResetStartsAgain) {
    Csha1 hasher;
    hasher.write("ab", 2);
    hasher.write("c", 1);
    std::string first = hasher.digest();
    hasher.write("more", 4); // ignored once finished
    EXPECT_EQ(hasher.digest(), first);
    unsigned char raw[Csha1::digest_size];
    hasher.digest(raw);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), sizeof raw), first);

    for (int round = 0; round < 3; ++round) {
        // The reset comes first in each round, because the hasher is finished by the digest taken
        // before it and would ignore the write.
        hasher.reset();
        hasher.write("abc", 3);
        hasher.digest(raw);
        EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(raw), sizeof raw)),
                  "a9993e364706816aba3e25717850c26c9cd0d89d");
    }
    hasher.reset();
    EXPECT_EQ(hex(hasher.digest()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

} // namespace
