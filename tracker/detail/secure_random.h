#pragma once

#include <cstddef>
#include <cstdint>

// Bytes from the operating system's secure random source (getrandom), with
// OpenSSL's generator as the fallback.
void secure_random(void* data, size_t size);
uint32_t secure_random_u32();
uint64_t secure_random_u64();
