#include "peer/rc4.h"

#include <utility>

void Crc4::set_key(const void* key, size_t size) {
    const auto* k = static_cast<const unsigned char*>(key);
    for (int n = 0; n < 256; n++)
        s_[n] = static_cast<uint8_t>(n);
    uint8_t j = 0;
    for (int n = 0; n < 256; n++) {
        j = static_cast<uint8_t>(j + s_[n] + (size ? k[n % size] : 0));
        std::swap(s_[n], s_[j]);
    }
    i_ = 0;
    j_ = 0;
}

void Crc4::discard(size_t n) {
    unsigned char scratch[256];
    while (n) {
        size_t part = n < sizeof scratch ? n : sizeof scratch;
        process(scratch, scratch, part);
        n -= part;
    }
}

void Crc4::process(const unsigned char* in, unsigned char* out, size_t n) {
    // Locals, so that the compiler keeps the indexes in registers.
    uint8_t i = i_;
    uint8_t j = j_;
    uint8_t* s = s_;
    for (size_t k = 0; k < n; k++) {
        i = static_cast<uint8_t>(i + 1);
        uint8_t a = s[i];
        j = static_cast<uint8_t>(j + a);
        uint8_t b = s[j];
        s[i] = b;
        s[j] = a;
        out[k] = static_cast<unsigned char>(in[k] ^ s[static_cast<uint8_t>(a + b)]);
    }
    i_ = i;
    j_ = j;
}
