#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/net_address.h"

// A 160-bit DHT node id or info hash; distances are the XOR of two ids read
// as a big-endian number.
struct Cnode_id {
    static constexpr size_t size = 20;
    std::array<unsigned char, size> bytes{};

    // Nothing (all zero) unless `s` is 20 bytes.
    static Cnode_id from(std::string_view s);
    std::string str() const {
        return std::string(reinterpret_cast<const char*>(bytes.data()), size);
    }
    std::string hex() const;
    auto operator<=>(const Cnode_id&) const = default;
};

// Random bytes from the system.
void dht_random(void* data, size_t size);
Cnode_id random_node_id();

Cnode_id distance(const Cnode_id& a, const Cnode_id& b);
// Bits `a` and `b` share from the top (160 when equal).
int common_prefix_bits(const Cnode_id& a, const Cnode_id& b);
// True when `a` is nearer `target` than `b`.
bool nearer(const Cnode_id& target, const Cnode_id& a, const Cnode_id& b);
// A random id sharing exactly `bits` leading bits with `base` (for refreshing
// the bucket of nodes at that prefix).
Cnode_id random_id_in_bucket(const Cnode_id& base, int bits);

// The id a node at `external` should have (BEP 42), with `r` the random
// byte kept in the last place.
Cnode_id id_for_address(const Cnet_address& external, unsigned char r);
// True when `id` fits `address` by that rule, or the address is not global
// (the rule covers only routed addresses).
bool id_fits_address(const Cnode_id& id, const Cnet_address& address);
