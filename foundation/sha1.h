#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class Cbuffer;

// SHA-1 through OpenSSL's EVP interface (the CPU's SHA instructions).
class Csha1 {
public:
    static constexpr size_t digest_size = 20;

    Csha1(); // incremental: write() then digest()
    Csha1(const void* data, size_t size);
    Csha1(const Csha1&) = delete;
    Csha1& operator=(const Csha1&) = delete;
    ~Csha1();

    void write(const void* data, size_t size);
    // The 20-byte digest; the hasher is finished afterwards.
    std::string digest();
    // Writes the 20-byte digest to `out` without allocating; the hasher is
    // finished afterwards.
    void digest(unsigned char* out);
    // Starts a new message on the same context, so that many small messages
    // (Merkle segments) cost no allocation each.
    void reset();

private:
    void finish();

    void* context_ = nullptr;
    unsigned char digest_[digest_size] = {};
    bool done_ = false;
};

std::string compute_sha1(const void* data, size_t size);
std::string compute_sha1(std::string_view bytes);
// An empty buffer hashes as zero bytes.
std::string compute_sha1(const Cbuffer& buffer);
