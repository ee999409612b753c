/*
 * Checks that Cstream_writer and Cstream_reader agree on one byte layout: integers big-endian in a
 * given width, strings behind a four-byte length, raw data with no prefix. Some tests write
 * through a bare pointer or into a growing Cbuffer, read the bytes back and compare the values,
 * remaining() and short_read(). Others hand fixed bytes to the reader, to pin down what cut or
 * exactly fitting input gives. The bytes carry no types, so reads must repeat the widths, sizes
 * and order of the writes.
 */
#include "foundation/buffer.h"
#include "foundation/stream.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::string hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

} // namespace

TEST(Cstream, write_and_read_int) {
    struct Ccase {
        int width;
        uint64_t value;
        const char* bytes;
        uint64_t read_back;
    } cases[] = {
        {4, 1, "00000001", 1},
        {2, 6881, "1ae1", 6881},
        {1, 0x1ff, "ff", 0xff}, // only the low bytes are written
        {2, 0x12345678, "5678", 0x5678},
        {4, 0xffffffff, "ffffffff", 0xffffffff},
        {8, 0x0102030405060708, "0102030405060708", 0x0102030405060708},
        {8, ~uint64_t(0), "ffffffffffffffff", ~uint64_t(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Eight bytes hold the widest case. The writer gets a bare pointer without a size, so the
        // caller has to provide the room.
        unsigned char buffer[8];
        Cstream_writer w(buffer);
        w.write_int(c.width, c.value);
        EXPECT_EQ(w.w(), buffer + c.width);
        EXPECT_EQ(hex(buffer, c.width), c.bytes);

        Cstream_reader r(buffer, c.width);
        EXPECT_EQ(r.read_int(c.width), c.read_back);
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_FALSE(r.short_read());
    }
}

TEST(Cstream, strings_and_data_round_trip) {
    // The explicit length keeps the zero byte; without it the constructor would stop after "a".
    std::string with_zero("a\0b", 3);
    // Length and text of the first string, length and text of the empty one, two raw bytes and a
    // one-byte integer: 14 in all.
    std::vector<unsigned char> buffer(4 + 3 + 4 + 0 + 2 + 1);
    Cstream_writer w(buffer.data());
    w.write_string(with_zero);
    w.write_string("");
    w.write_data("xy", 2);
    w.write_int(1, 7);
    EXPECT_EQ(w.w(), buffer.data() + buffer.size());
    EXPECT_EQ(hex(buffer.data(), 7), "00000003610062");

    Cstream_reader r(buffer.data(), buffer.size());
    EXPECT_EQ(r.read_string(), with_zero);
    EXPECT_EQ(r.read_string(), "");
    EXPECT_EQ(r.read_data(2), "xy");
    EXPECT_EQ(r.read_int(1), 7u);
    EXPECT_FALSE(r.short_read());
    EXPECT_EQ(r.remaining(), 0u);
}

// Truncated content: the reader stops at its end and says so.
TEST(Cstream, reader_never_reads_past_its_end) {
    const unsigned char bytes[] = {0x00, 0x00, 0x00, 0x05, 'a', 'b', 'c'};
    struct Ccase {
        const char* name;
        size_t size;
        int what; // 0 read_int(4), 1 read_string, 2 read_data(8)
    } cases[] = {
        {"int of 3 bytes", 3, 0},
        {"int of nothing", 0, 0},
        {"string longer than the rest", 7, 1},
        {"string length cut", 2, 1},
        {"data", 7, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cstream_reader r(bytes, c.size);
        if (c.what == 0)
            EXPECT_EQ(r.read_int(4), 0u);
        else if (c.what == 1)
            EXPECT_EQ(r.read_string(), "");
        else
            EXPECT_EQ(r.read_data(8), "");
        // A failed read also uses up the rest: after read_int(4) on three bytes nothing remains,
        // so no later read can pick up the leftovers.
        EXPECT_TRUE(r.short_read());
        EXPECT_EQ(r.remaining(), 0u);
        // Once short, every later read is empty too.
        EXPECT_EQ(r.read_int(1), 0u);
        EXPECT_TRUE(r.short_read());
    }
}

// The length claims 4294967295 bytes with one behind it, so the reader has to compare it with what
// remains before it takes or allocates anything of that size.
TEST(Cstream, huge_string_length_reads_nothing) {
    const unsigned char bytes[] = {0xff, 0xff, 0xff, 0xff, 'a'};
    Cstream_reader r(bytes, sizeof bytes);
    EXPECT_EQ(r.read_string(), "");
    EXPECT_TRUE(r.short_read());
}

TEST(Cstream, exact_fit_is_not_short) {
    const unsigned char bytes[] = {0x00, 0x00, 0x00, 0x02, 'h', 'i'};
    Cstream_reader r(bytes, bytes + sizeof bytes);
    EXPECT_EQ(r.read_string(), "hi");
    EXPECT_FALSE(r.short_read());
    // Asking for zero bytes at the very end is no shortage.
    EXPECT_EQ(r.read_data(0), "");
    EXPECT_FALSE(r.short_read());
}

// The buffer form grows past its reservation and ends with the bytes written.
TEST(Cstream, buffer_writer_grows_past_its_reservation) {
    // Each round writes 3009 bytes, 300900 in all, so even the largest reservation is outgrown.
    for (size_t reserve : {0, 1, 7, 8, 100000}) {
        SCOPED_TRACE(reserve);
        Cbuffer b;
        Cstream_writer w(b, reserve);
        std::string text(3000, 'x');
        for (int i = 0; i < 100; i++) {
            w.write_int(4, i);
            w.write_string(text);
            w.write_data("y", 1);
        }
        // The buffer is looked at only after finish(); from then on its size is the bytes written,
        // with no unused reservation.
        w.finish();
        ASSERT_EQ(b.size(), 100 * (4 + 4 + 3000 + 1u));
        Cstream_reader r(b.data(), b.size());
        for (int i = 0; i < 100; i++) {
            EXPECT_EQ(r.read_int(4), static_cast<uint64_t>(i));
            EXPECT_EQ(r.read_string(), text);
            EXPECT_EQ(r.read_data(1), "y");
        }
        EXPECT_EQ(r.remaining(), 0u);
    }
    Cbuffer none;
    Cstream_writer w(none, 16);
    w.finish();
    EXPECT_TRUE(none.empty());
}
