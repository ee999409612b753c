#pragma once

#include "foundation/buffer.h"

// Largest inflated size gunzip accepts; a larger ISIZE fails at once.
constexpr size_t gunzip_max_size = 64 << 20;

// One gzip member (RFC 1952) of the input over raw deflate.
Cbuffer gzip(const Cbuffer& input);
Cbuffer gzip(const void* data, size_t size);
// The inflated bytes, or an empty buffer on any failure.
Cbuffer gunzip(const Cbuffer& input);
Cbuffer gunzip(const void* data, size_t size);
