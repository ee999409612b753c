/*
 * Encodes and decodes big-endian numbers and length-prefixed bytes. In the buffer form each write
 * first asks room for space, grow may then replace the storage and move all three pointers, and
 * finish must come last to cut off the unused reserve. The bare cursor form leaves out_ null,
 * which turns off both growing and finishing. The reader moves one cursor toward a fixed end.
 */
#include "foundation/stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/buffer.h"

Cstream_writer::Cstream_writer(Cbuffer& out, size_t reserve) : out_(&out) {
    size_t size = std::max<size_t>(reserve, 1);
    begin_ = out.write_start(size);
    w_ = begin_;
    end_ = begin_ + size;
}

void Cstream_writer::grow(size_t n) {
    size_t used = written();
    // Doubling keeps many small writes cheap, while one large write gets what it needs: 8 bytes
    // reserved, 6 used and 20 wanted give max(16, 26) = 26.
    size_t size = std::max(2 * static_cast<size_t>(end_ - begin_), used + n);
    Cbuffer bigger(size);
    unsigned char* b = bigger.write_start(size);
    std::memcpy(b, begin_, used);
    *out_ = std::move(bigger);
    begin_ = b;
    w_ = b + used;
    end_ = b + size;
}

void Cstream_writer::finish() {
    if (!out_)
        return;
    if (written() == 0)
        out_->clear();
    else
        out_->shrink(written());
}

void Cstream_writer::write_int(int width, uint64_t value) {
    if (width > 0)
        room(static_cast<size_t>(width));
    for (int i = width - 1; i >= 0; i--)
        *w_++ = static_cast<unsigned char>(i < 8 ? value >> (8 * i) : 0);
}

void Cstream_writer::write_data(const void* data, size_t size) {
    room(size);
    if (size)
        memcpy(w_, data, size);
    w_ += size;
}

void Cstream_writer::write_string(std::string_view s) {
    write_int(4, s.size());
    write_data(s.data(), s.size());
}

uint64_t Cstream_reader::read_int(int width) {
    if (width <= 0)
        return 0;
    if (remaining() < static_cast<size_t>(width)) {
        // Ran short: nothing more can be read from this content.
        short_ = true;
        // Moving to the end makes later reads of one or more bytes fail too, so a caller can check
        // once after several reads.
        r_ = end_;
        return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < width; i++)
        value = value << 8 | *r_++;
    return value;
}

std::string_view Cstream_reader::read_data(size_t size) {
    if (remaining() < size) {
        short_ = true;
        r_ = end_;
        return {};
    }
    std::string_view bytes(reinterpret_cast<const char*>(r_), size);
    r_ += size;
    return bytes;
}

std::string Cstream_reader::read_string() {
    uint64_t length = read_int(4);
    if (short_)
        return {};
    return std::string(read_data(length));
}
