#pragma once

#include <cstddef>
#include <cstdint>

// RC4, for the encrypted peer links: OpenSSL 3 keeps it out of its default
// provider. Encrypting and decrypting are the same operation.
class Crc4 {
public:
    Crc4() = default;
    Crc4(const void* key, size_t size) { set_key(key, size); }

    void set_key(const void* key, size_t size);
    // Drops the next `n` bytes of key stream (the links drop the first 1024).
    void discard(size_t n);
    // out[i] = in[i] ^ key stream; `in` and `out` may be the same bytes.
    void process(const unsigned char* in, unsigned char* out, size_t n);
    void process(unsigned char* bytes, size_t n) { process(bytes, bytes, n); }

private:
    uint8_t s_[256] = {};
    uint8_t i_ = 0;
    uint8_t j_ = 0;
};
