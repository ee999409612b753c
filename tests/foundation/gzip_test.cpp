/*
 * Judges gzip and gunzip by each other and by zlib. Output of gzip is decoded both by gunzip and
 * by zlib's reader, and a member made by zlib is fed to gunzip, so a mistake shared by the two
 * functions would still show. The failure cases start mostly from a good member and damage its
 * size field or its data. gunzip reports failure as an empty buffer, which is also its answer for
 * a valid member with no content.
 */
#include "foundation/gzip.h"

#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

namespace {

// The output of mt19937 is fixed by the standard, so a size and seed give the same bytes in each
// run. Such bytes hardly compress, which covers members about as large as their input.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(random());
    return s;
}

// Decodes with zlib's own gzip reader, which also checks the CRC and ISIZE.
bool zlib_gunzip(const Cbuffer& member, std::string& out) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = const_cast<unsigned char*>(member.data());
    stream.avail_in = static_cast<uInt>(member.size());
    out.clear();
    int result;
    // Output is drained in 64 KiB chunks until inflate returns something other than Z_OK: 300000
    // bytes fill four chunks and part of a fifth. A member cut short ends the loop with an error
    // code, not with a hang.
    do {
        unsigned char chunk[65536];
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(chunk), sizeof chunk - stream.avail_out);
    } while (result == Z_OK);
    inflateEnd(&stream);
    // Input left over after the end of the stream counts as failure too, so the member must end
    // exactly where its trailer does.
    return result == Z_STREAM_END && stream.avail_in == 0;
}

// The member comes in by value and write_start detaches it with its content kept, so the caller's
// buffer is unchanged. It must hold at least four bytes. The size is stored low byte first: 1000,
// or 0x3e8, becomes e8 03 00 00.
Cbuffer with_isize(Cbuffer member, uint32_t isize) {
    unsigned char* w = member.write_start(member.size()) + member.size() - 4;
    for (int i = 0; i < 4; i++)
        w[i] = static_cast<unsigned char>(isize >> (8 * i));
    return member;
}

} // namespace

TEST(gzip, of_empty_input_is_twenty_bytes) {
    // Ten header bytes, two bytes of empty deflate stream, then a CRC and a size of four zero
    // bytes each.
    const unsigned char expected[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3,
                                      3,    0,    0, 0, 0, 0, 0, 0, 0, 0};
    Cbuffer out = gzip(Cbuffer());
    ASSERT_EQ(out.size(), sizeof expected);
    EXPECT_EQ(out.view(), std::string_view(reinterpret_cast<const char*>(expected), 20));
}

TEST(gzip, round_trips_and_is_valid_gzip) {
    struct Ccase {
        const char* name;
        std::string input;
    } cases[] = {
        {"one byte", "x"},
        {"text", "d8:announce20:http://example/anne"},
        {"random 1000", random_bytes(1000, 1)},
        {"random 300000", random_bytes(300000, 2)},
        {"zeros 1 MiB", std::string(1 << 20, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cbuffer member = gzip(Cbuffer(std::string_view(c.input)));
        // Header and trailer alone take 10 + 8 bytes.
        ASSERT_GE(member.size(), 18u);
        EXPECT_EQ(member.view().substr(0, 10),
                  std::string_view("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
        EXPECT_EQ(gunzip(member).string(), c.input);
        std::string by_zlib;
        EXPECT_TRUE(zlib_gunzip(member, by_zlib));
        EXPECT_EQ(by_zlib, c.input);
    }
}

TEST(gunzip, reads_members_made_by_zlib) {
    std::string input = random_bytes(5000, 3) + std::string(5000, 'a');
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The room must suffice for one call: with too little, deflate would return Z_OK instead of
    // Z_STREAM_END.
    std::string member(deflateBound(&stream, input.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<unsigned char*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<unsigned char*>(member.data());
    stream.avail_out = static_cast<uInt>(member.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    member.resize(stream.total_out);
    deflateEnd(&stream);
    EXPECT_EQ(gunzip(member.data(), member.size()).string(), input);
}

TEST(gunzip, failures_give_an_empty_buffer) {
    const std::string input = random_bytes(4000, 4);
    const Cbuffer good = gzip(Cbuffer(std::string_view(input)));
    // The cut removes the 8-byte trailer and 12 bytes of deflate data. Writing the right size over
    // the new end makes the size field plausible, so the broken stream itself has to give the cut
    // away.
    Cbuffer truncated(good.data(), good.size() - 20);
    truncated = with_isize(truncated, static_cast<uint32_t>(input.size()));
    Cbuffer corrupt = good;
    // Index 12 is the third byte after the header. write_start gives corrupt its own bytes first,
    // so good stays whole for the rows below.
    corrupt.write_start(corrupt.size())[12] ^= 0xff;

    struct Ccase {
        const char* name;
        Cbuffer input;
    } cases[] = {
        {"nothing", Cbuffer()},
        {"17 bytes", Cbuffer(std::string(17, '\x1f'))},
        {"18 zero bytes", Cbuffer(std::string(18, '\0'))},
        {"ISIZE too small", with_isize(good, static_cast<uint32_t>(input.size() - 1))},
        {"ISIZE 0", with_isize(good, 0)},
        {"ISIZE above the bound", with_isize(good, static_cast<uint32_t>(gunzip_max_size + 1))},
        {"ISIZE 4 GiB - 1", with_isize(good, 0xffffffff)},
        {"stream cut short", truncated},
        {"corrupt deflate data", corrupt},
        {"gzip of empty input", gzip(Cbuffer())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(gunzip(c.input).empty());
    }
}

TEST(gunzip, isize_larger_than_content_yields_only_inflated_bytes) {
    const std::string input = "hello, hello, hello";
    // The text has 19 bytes. A stated size that is too large is accepted and the result cut to
    // what was inflated, whereas one that is too small fails above.
    Cbuffer member = with_isize(gzip(Cbuffer(std::string_view(input))), 1000);
    EXPECT_EQ(gunzip(member).string(), input);
}

TEST(gunzip, accepts_the_bound_itself) {
    // The limit is inclusive: one more than this is refused in the failure table.
    Cbuffer big = gzip(Cbuffer(std::string(gunzip_max_size, 'z')));
    EXPECT_EQ(gunzip(big).size(), gunzip_max_size);
}
