/*
 * Checks a byte ring whose storage keeps one byte free, so that a full ring differs from an empty
 * one. The small cases place the read and write positions by hand, to pin down how content and
 * room split at the end of the storage. The last case runs random writes, reads and combines
 * against a deque that holds the same bytes. Throughout, readable() and writable() count one
 * contiguous piece, while total_readable() counts all that is held.
 */
#include "foundation/ring_buffer.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <random>

namespace {

// The held bytes in order, read without consuming.
std::string held(Cring_buffer& ring) {
    // The first piece runs from r() towards the end of the storage. When content wraps, the second
    // piece starts at the beginning, which is r() + readable() - size(). With size 8, r at 3 and 7
    // bytes held, readable() is 5, so 3 + 5 - 8 = 0 and the other 2 bytes are read from there.
    std::string out(reinterpret_cast<const char*>(ring.r()), ring.readable());
    size_t rest = ring.total_readable() - ring.readable();
    if (rest)
        out.append(reinterpret_cast<const char*>(ring.r() + ring.readable() - ring.size()), rest);
    return out;
}

} // namespace

TEST(Cring_buffer, empty_and_unallocated) {
    Cring_buffer ring;
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.readable(), 0u);
    EXPECT_EQ(ring.total_readable(), 0u);
    EXPECT_EQ(ring.writable(), 0u);

    ring.allocate(4);
    EXPECT_EQ(ring.writable(), 3u);
    // Allocating 0 gives the storage up: r() is null again and there is no room.
    ring.allocate(0);
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_EQ(ring.r(), nullptr);
}

TEST(Cring_buffer, holds_one_byte_less_than_its_size) {
    Cring_buffer ring;
    ring.allocate(8);
    ring.write("0123456", 7);
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_EQ(ring.readable(), 7u);
    EXPECT_EQ(ring.total_readable(), 7u);

    // After consuming 3 the free room comes in two pieces: 1 at the end, then
    // 2 at the start once the write position has wrapped.
    ring.consume(3);
    EXPECT_EQ(ring.writable(), 1u);
    ring.produce(1);
    EXPECT_EQ(ring.w(), ring.r() - 3); // wrapped to the beginning
    EXPECT_EQ(ring.writable(), 2u);
    EXPECT_EQ(ring.total_readable(), 5u);
}

TEST(Cring_buffer, write_wraps_across_the_end) {
    Cring_buffer ring;
    ring.allocate(8);
    ring.write("0123456", 7);
    ring.consume(3);
    ring.write("abc", 3);
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_EQ(ring.total_readable(), 7u);
    EXPECT_EQ(held(ring), "3456abc");
}

TEST(Cring_buffer, combine_makes_wrapped_content_contiguous) {
    Cring_buffer ring;
    ring.allocate(8);
    ring.write("xxxxxx", 6);
    ring.consume(6);
    ring.write("abcde", 5); // at 6, 7 and 0, 1, 2
    EXPECT_EQ(ring.readable(), 2u);
    EXPECT_EQ(ring.total_readable(), 5u);
    ring.combine();
    EXPECT_EQ(ring.readable(), 5u);
    EXPECT_EQ(ring.total_readable(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ring.r()), 5), "abcde");
    EXPECT_EQ(ring.writable(), 2u); // read at the beginning: one byte stays free

    // Not wrapped: nothing moves.
    unsigned char* r = ring.r();
    ring.combine();
    EXPECT_EQ(ring.r(), r);
}

TEST(Cring_buffer, consume_to_the_end_wraps_read_position) {
    Cring_buffer ring;
    ring.allocate(4);
    ring.write("abc", 3);
    ring.consume(3);
    ring.write("d", 1); // the last byte of the storage
    // Both positions must go from 3 back to 0 here; writable() is 3 in one piece only when they
    // restart at the beginning.
    ring.consume(1);
    EXPECT_EQ(ring.total_readable(), 0u);
    EXPECT_EQ(ring.r(), ring.w());
    EXPECT_EQ(ring.writable(), 3u);
}

// Random writes and reads against a plain queue: content, order and room
// must always agree.
TEST(Cring_buffer, agrees_with_a_queue) {
    for (size_t size : {2u, 3u, 8u, 61u}) {
        SCOPED_TRACE(size);
        Cring_buffer ring;
        ring.allocate(size);
        std::deque<unsigned char> model;
        std::mt19937 random(static_cast<unsigned>(size));
        unsigned char next = 0;
        for (int step = 0; step < 20000; step++) {
            size_t room = size - 1 - model.size();
            ASSERT_EQ(ring.total_readable(), model.size());
            // Only an upper bound: free room that wraps comes in two pieces and writable() shows
            // the first.
            ASSERT_LE(ring.writable(), room);
            ASSERT_LE(ring.readable(), model.size());
            if (random() % 2) {
                // n may exceed writable() but not the whole room, so write() has to split it. The
                // largest room is 60, which fits in bytes.
                size_t n = random() % (room + 1);
                unsigned char bytes[64];
                for (size_t i = 0; i < n; i++)
                    model.push_back(bytes[i] = next++);
                ring.write(bytes, n);
            } else {
                if (random() % 8 == 0)
                    ring.combine();
                size_t n = ring.readable() ? random() % (ring.readable() + 1) : 0;
                for (size_t i = 0; i < n; i++) {
                    ASSERT_EQ(ring.r()[i], model.front());
                    model.pop_front();
                }
                ring.consume(n);
            }
        }
    }
}
