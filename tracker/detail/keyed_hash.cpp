#include "tracker/detail/keyed_hash.h"

#include "tracker/detail/secure_random.h"

namespace {

inline uint64_t rotl(uint64_t x, int b) {
    return x << b | x >> (64 - b);
}

struct Csip_state {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

struct Cprocess_key {
    uint64_t k[2];
    Cprocess_key() { secure_random(k, sizeof k); }
};

} // namespace

uint64_t siphash24(uint64_t k0, uint64_t k1, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    Csip_state s{0x736f6d6570736575ull ^ k0, 0x646f72616e646f6dull ^ k1, 0x6c7967656e657261ull ^ k0,
                 0x7465646279746573ull ^ k1};
    size_t whole = size & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        for (int j = 0; j < 8; j++)
            m |= uint64_t(p[i + j]) << (8 * j); // little-endian words
        s.absorb(m);
    }
    uint64_t last = uint64_t(size) << 56;
    for (size_t j = 0; whole + j < size; j++)
        last |= uint64_t(p[whole + j]) << (8 * j);
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; i++)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t keyed_hash(const void* data, size_t size) {
    static const Cprocess_key key;
    return siphash24(key.k[0], key.k[1], data, size);
}
