#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Big-endian writer: a cursor into bytes the caller sized beforehand.
class Cstream_writer {
public:
    explicit Cstream_writer(void* position) : w_(static_cast<unsigned char*>(position)) {}

    // Writes the low `width` bytes (1, 2, 4 or 8) of value, most significant first.
    void write_int(int width, uint64_t value);
    void write_data(const void* data, size_t size);
    // A 4-byte length followed by the bytes.
    void write_string(std::string_view s);

    unsigned char* w() const { return w_; }

private:
    unsigned char* w_;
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
