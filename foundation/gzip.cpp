/*
 * Wraps raw deflate data from zlib in a gzip header and trailer written by hand, and undoes it.
 * gzip() works in one buffer sized for the worst case and shrinks it at the end. gunzip() takes
 * the output size from the last four bytes, allocates exactly that and inflates in one call. An
 * empty buffer is its answer to a failure, and also to input that announces no bytes.
 */
#include "foundation/gzip.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace {

constexpr size_t header_size = 10;
constexpr size_t trailer_size = 8;

void write_le32(unsigned char* w, uint32_t v) {
    for (int i = 0; i < 4; i++)
        w[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t read_le32(const unsigned char* r) {
    return r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24;
}

// zlib counts in uInt, so longer input goes through in pieces. With size 0, data is not read and
// may be null.
uint32_t crc_of(const unsigned char* data, size_t size) {
    uLong crc = crc32(0, Z_NULL, 0);
    while (size) {
        uInt n = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
        crc = crc32(crc, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(crc);
}

} // namespace

Cbuffer gzip(const void* data, size_t size) {
    const unsigned char* input = static_cast<const unsigned char*>(data);
    z_stream stream{};
    // Negative window bits make zlib produce bare deflate data, with no header or checksum of its
    // own.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // zlib's bound covers incompressible input, so one pass always finishes.
    size_t capacity =
        std::max<size_t>(size + (size + 999) / 1000 + 12, deflateBound(&stream, size));
    Cbuffer out(header_size + capacity + trailer_size);
    unsigned char* w = out.write_start(out.size());
    static const unsigned char header[header_size] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    std::copy(header, header + header_size, w);

    stream.next_out = w + header_size;
    size_t left = size;
    stream.next_in = const_cast<unsigned char*>(input);
    int result = Z_OK;
    do {
        uInt chunk = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
        stream.avail_in = chunk;
        left -= chunk;
        size_t out_left = capacity - (stream.next_out - (w + header_size));
        stream.avail_out = static_cast<uInt>(std::min<size_t>(out_left, UINT_MAX));
        // Z_FINISH goes with the last chunk, and the Z_STREAM_END it brings ends the loop.
        result = deflate(&stream, left ? Z_NO_FLUSH : Z_FINISH);
    } while (result == Z_OK);
    size_t compressed = stream.next_out - (w + header_size);
    deflateEnd(&stream);

    unsigned char* trailer = w + header_size + compressed;
    write_le32(trailer, crc_of(input, size));
    write_le32(trailer + 4, static_cast<uint32_t>(size));
    out.shrink(header_size + compressed + trailer_size);
    return out;
}

Cbuffer gzip(const Cbuffer& input) {
    return gzip(input.data(), input.size());
}

Cbuffer gunzip(const void* data, size_t size) {
    const unsigned char* input = static_cast<const unsigned char*>(data);
    // Guarantees that the four size bytes exist and that the subtraction for compressed cannot
    // wrap below 0.
    if (size < header_size + trailer_size)
        return {};
    // ISIZE is chosen by the sender: refuse what no caller can use before
    // allocating anything.
    size_t out_size = read_le32(input + size - 4);
    if (!out_size || out_size > gunzip_max_size)
        return {};
    size_t compressed = size - header_size - trailer_size;
    if (compressed > UINT_MAX)
        return {};

    Cbuffer out(out_size);
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return {};
    stream.next_in = const_cast<unsigned char*>(input + header_size);
    stream.avail_in = static_cast<uInt>(compressed);
    stream.next_out = out.write_start(out_size);
    stream.avail_out = static_cast<uInt>(out_size);
    // The output has only the announced room, so a stream that inflates to more cannot reach
    // Z_STREAM_END and is refused below.
    int result = inflate(&stream, Z_FINISH);
    size_t produced = stream.total_out;
    // inflateEnd() stands first so that zlib's state is freed whatever inflate() returned.
    if (inflateEnd(&stream) != Z_OK || result != Z_STREAM_END)
        return {};
    // A stream that ends before filling the announced size yields only the
    // bytes it produced, never uninitialised memory.
    out.shrink(produced);
    return out;
}

Cbuffer gunzip(const Cbuffer& input) {
    return gunzip(input.data(), input.size());
}
