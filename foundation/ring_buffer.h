#pragma once

#include "foundation/buffer.h"

// A circular buffer over a Cbuffer. A ring of n bytes holds at most n - 1
// bytes, so that full and empty differ. Positions only move forward and wrap
// from the end back to the beginning.
class Cring_buffer {
public:
    void allocate(size_t size);

    unsigned char* r() { return read_; }  // next byte to read
    unsigned char* w() { return write_; } // next byte to write
    size_t size() const { return end_ - begin_; }

    size_t readable() const;
    size_t total_readable() const;
    size_t writable() const;
    void consume(size_t n);
    void produce(size_t n);
    // Copies n bytes in, wrapping as needed; the caller makes sure they fit.
    void write(const void* data, size_t n);
    // Moves wrapped content to the start of the storage so it is contiguous.
    void combine();

private:
    Cbuffer buffer_;
    unsigned char* begin_ = nullptr;
    unsigned char* read_ = nullptr;
    unsigned char* write_ = nullptr;
    unsigned char* end_ = nullptr;
};
