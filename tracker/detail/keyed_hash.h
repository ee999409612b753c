#pragma once

#include <cstddef>
#include <cstdint>

// SipHash-2-4 of `size` bytes under the 128-bit key (k0, k1).
uint64_t siphash24(uint64_t k0, uint64_t k1, const void* data, size_t size);

// SipHash-2-4 under a key drawn once per process from the secure random
// source. Hash maps keyed by bytes that remote senders choose use it, so that
// nobody can pick keys that all fall into one bucket.
uint64_t keyed_hash(const void* data, size_t size);
