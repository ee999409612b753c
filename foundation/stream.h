#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Cbuffer;

// Big-endian writer. Two forms:
// - into a Cbuffer it owns the growth of: the size given is only a first
//   reservation, every write that would pass the end grows the buffer, and
//   finish() trims it to the bytes written. A size computed apart from the
//   writer can then be wrong without writing past anything.
// - a bare cursor into bytes the caller sized beforehand, for fixed-size
//   frames whose size is a constant next to the writes.
class Cstream_writer {
public:
    explicit Cstream_writer(void* position) : w_(static_cast<unsigned char*>(position)) {}
    Cstream_writer(Cbuffer& out, size_t reserve);
    Cstream_writer(const Cstream_writer&) = delete;
    Cstream_writer& operator=(const Cstream_writer&) = delete;

    // Writes the low `width` bytes (1, 2, 4 or 8) of value, most significant first.
    void write_int(int width, uint64_t value);
    void write_data(const void* data, size_t size);
    // A 4-byte length followed by the bytes.
    void write_string(std::string_view s);

    unsigned char* w() const { return w_; }
    // Bytes written so far (the buffer form).
    size_t written() const { return static_cast<size_t>(w_ - begin_); }
    // The buffer form: shortens the buffer to the bytes written.
    void finish();

private:
    // Makes room for `n` more bytes in the buffer form.
    void room(size_t n) {
        if (out_ && static_cast<size_t>(end_ - w_) < n)
            grow(n);
    }
    void grow(size_t n);

    unsigned char* w_;
    unsigned char* begin_ = nullptr;
    unsigned char* end_ = nullptr;
    Cbuffer* out_ = nullptr;
};

// Big-endian reader that knows the end of its content. It never reads past
// the end: a read that would returns 0 or an empty string, and the reader
// remembers that it ran short (short()).
class Cstream_reader {
public:
    Cstream_reader(const void* begin, const void* end)
        : r_(static_cast<const unsigned char*>(begin)),
          end_(static_cast<const unsigned char*>(end)) {}
    Cstream_reader(const void* begin, size_t size)
        : Cstream_reader(begin, static_cast<const unsigned char*>(begin) + size) {}

    // Reads `width` bytes (1, 2, 4 or 8) as an unsigned number.
    uint64_t read_int(int width);
    // A 4-byte length, then that many bytes.
    std::string read_string();
    // The next `size` bytes, or an empty view when fewer remain.
    std::string_view read_data(size_t size);

    size_t remaining() const { return end_ - r_; }
    const unsigned char* r() const { return r_; }
    bool short_read() const { return short_; }

private:
    const unsigned char* r_;
    const unsigned char* end_;
    bool short_ = false;
};
