/*
 * Makes, measures and checks the 160-bit ids that nodes are ordered by. Bytes are compared from
 * the first, the most significant, so both prefix length and nearness are settled at the first
 * byte that differs. random_id_in_bucket and id_for_address start from a random id and overwrite
 * only the bits their rule fixes. id_for_address and id_fits_address share address_crc, so both
 * sides of the rule compute the same checksum.
 */
#include "dht/node_id.h"

#include <cstring>

#include <sys/random.h>

void dht_random(void* data, size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        // getrandom may fill less than was asked, so the pointer and the remaining size advance by
        // what came.
        ssize_t n = getrandom(p, size, 0);
        if (n <= 0)
            break;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

Cnode_id Cnode_id::from(std::string_view s) {
    Cnode_id id;
    if (s.size() == size)
        std::memcpy(id.bytes.data(), s.data(), size);
    return id;
}

std::string Cnode_id::hex() const {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char b : bytes) {
        h += digits[b >> 4];
        h += digits[b & 15];
    }
    return h;
}

Cnode_id random_node_id() {
    Cnode_id id;
    dht_random(id.bytes.data(), Cnode_id::size);
    return id;
}

Cnode_id distance(const Cnode_id& a, const Cnode_id& b) {
    Cnode_id d;
    for (size_t i = 0; i < Cnode_id::size; i++)
        d.bytes[i] = a.bytes[i] ^ b.bytes[i];
    return d;
}

int common_prefix_bits(const Cnode_id& a, const Cnode_id& b) {
    for (size_t i = 0; i < Cnode_id::size; i++) {
        unsigned x = a.bytes[i] ^ b.bytes[i];
        // __builtin_clz is undefined for 0, hence the test. The byte sits in a 32-bit word, so 24
        // leading zeros are not its own: 0x12 against 0x13 gives x = 1, and 31 - 24 = 7 shared
        // bits.
        if (x)
            return static_cast<int>(i * 8) + __builtin_clz(x) - 24;
    }
    return 160;
}

bool nearer(const Cnode_id& target, const Cnode_id& a, const Cnode_id& b) {
    for (size_t i = 0; i < Cnode_id::size; i++) {
        unsigned x = a.bytes[i] ^ target.bytes[i], y = b.bytes[i] ^ target.bytes[i];
        // Equal distances fall through to false, which keeps this a strict ordering that std::sort
        // can use.
        if (x != y)
            return x < y;
    }
    return false;
}

Cnode_id random_id_in_bucket(const Cnode_id& base, int bits) {
    Cnode_id id = random_node_id();
    // Bit 160 would be in byte 20, past the end of the array.
    if (bits >= 160)
        return base;
    // With bits = 10, byte 0 and the top two bits of byte 1 come from the base; the step after the
    // loop then inverts bit 10 (mask 0x20), so the shared prefix is exactly 10.
    for (int i = 0; i < bits; i++) {
        unsigned char mask = static_cast<unsigned char>(0x80 >> (i & 7));
        id.bytes[i / 8] =
            static_cast<unsigned char>((id.bytes[i / 8] & ~mask) | (base.bytes[i / 8] & mask));
    }
    // The next bit differs from the base's.
    unsigned char mask = static_cast<unsigned char>(0x80 >> (bits & 7));
    id.bytes[bits / 8] =
        static_cast<unsigned char>((id.bytes[bits / 8] & ~mask) | (~base.bytes[bits / 8] & mask));
    return id;
}

namespace {

// CRC-32C (Castagnoli), bit by bit: it hashes 4 or 8 bytes a few times a run.
uint32_t crc32c(const unsigned char* p, size_t n) {
    uint32_t crc = 0xffffffff;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0x82f63b78 & (0 - (crc & 1)));
    }
    return ~crc;
}

// The first 21 bits of the id the rule wants for `address` with `r`.
uint32_t address_crc(const Cnet_address& address, unsigned char r) {
    std::string bytes = address.address_bytes();
    unsigned char buf[8];
    size_t n;
    if (address.is_v4()) {
        static const unsigned char mask[4] = {0x03, 0x0f, 0x3f, 0xff};
        n = 4;
        for (size_t i = 0; i < n; i++)
            buf[i] = static_cast<unsigned char>(bytes[i]) & mask[i];
    } else {
        static const unsigned char mask[8] = {0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f, 0xff};
        n = 8;
        for (size_t i = 0; i < n; i++)
            buf[i] = static_cast<unsigned char>(bytes[i]) & mask[i];
    }
    // Both masks clear the top three bits of the first byte, which leaves room for the low three
    // of r: r = 5 sets 0xa0.
    buf[0] |= static_cast<unsigned char>((r & 7) << (address.is_v4() ? 5 : 5));
    return crc32c(buf, n);
}

} // namespace

Cnode_id id_for_address(const Cnet_address& external, unsigned char r) {
    Cnode_id id = random_node_id();
    if (external.empty())
        return id;
    uint32_t crc = address_crc(external, r);
    id.bytes[0] = static_cast<unsigned char>(crc >> 24);
    id.bytes[1] = static_cast<unsigned char>(crc >> 16);
    // The checksum fixes 8 + 8 + 5 = 21 bits; the low three bits of this byte stay random.
    id.bytes[2] = static_cast<unsigned char>(((crc >> 8) & 0xf8) | (id.bytes[2] & 7));
    // id_fits_address reads r back from here to repeat the checksum.
    id.bytes[19] = r;
    return id;
}

bool id_fits_address(const Cnode_id& id, const Cnet_address& address) {
    if (address.empty() || !address.is_global())
        return true;
    uint32_t crc = address_crc(address, id.bytes[19]);
    return id.bytes[0] == static_cast<unsigned char>(crc >> 24) &&
           id.bytes[1] == static_cast<unsigned char>(crc >> 16) &&
           (id.bytes[2] & 0xf8) == static_cast<unsigned char>((crc >> 8) & 0xf8);
}
