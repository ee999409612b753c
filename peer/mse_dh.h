#pragma once

#include <string>
#include <string_view>

// One side's Diffie-Hellman key of the encrypted peer handshake: generator 2
// over the protocol's 768-bit prime, a 160-bit private exponent, public keys
// and the shared secret as 96 big-endian bytes. OpenSSL does the arithmetic.
class Cmse_key {
public:
    static constexpr size_t key_size = 96;

    // A fresh random private key.
    Cmse_key();
    // A given private key (big-endian), for tests.
    explicit Cmse_key(std::string_view private_key);
    Cmse_key(const Cmse_key&) = delete;
    Cmse_key& operator=(const Cmse_key&) = delete;
    ~Cmse_key();

    // 96 bytes; empty when OpenSSL failed.
    const std::string& public_key() const { return public_; }
    // The shared secret with the remote's 96-byte public key; empty when that
    // key is out of range (not above 1 and below the prime less 1).
    std::string secret(std::string_view remote_public) const;

private:
    void make_public();

    void* private_ = nullptr; // BIGNUM
    std::string public_;
};

// `bytes` random bytes from OpenSSL.
std::string mse_random(size_t bytes);
