#include "foundation/sha1.h"

#include <cstring>

#include <openssl/evp.h>

#include "foundation/buffer.h"

namespace {

// The SHA-1 method, fetched from the default provider once. Passing the
// legacy EVP_sha1() to every EVP_DigestInit_ex would look the method up in the
// provider store on each call, which costs more than hashing a 1 KiB segment.
class Csha1_method {
public:
    Csha1_method() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
        fetched_ = EVP_MD_fetch(nullptr, "SHA1", nullptr);
#endif
        md_ = fetched_ ? fetched_ : EVP_sha1();
    }
    Csha1_method(const Csha1_method&) = delete;
    Csha1_method& operator=(const Csha1_method&) = delete;
    // Runs before OpenSSL's own clean-up at exit: that handler was registered
    // during the fetch, before this object finished construction.
    ~Csha1_method() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
        EVP_MD_free(fetched_);
#endif
    }

    const EVP_MD* md() const {
        return md_;
    }

private:
    EVP_MD* fetched_ = nullptr;
    const EVP_MD* md_ = nullptr;
};

const EVP_MD* sha1_md() {
    static const Csha1_method method;
    return method.md();
}

EVP_MD_CTX* context_of(void* context) {
    return static_cast<EVP_MD_CTX*>(context);
}

} // namespace

Csha1::Csha1() {
    reset();
}

Csha1::Csha1(const void* data, size_t size) {
    unsigned int length = 0;
    if (!EVP_Digest(size ? data : "", size, digest_, &length, sha1_md(), nullptr))
        std::memset(digest_, 0, sizeof digest_);
    done_ = true;
}

Csha1::~Csha1() {
    EVP_MD_CTX_free(context_of(context_));
}

void Csha1::reset() {
    if (!context_)
        context_ = EVP_MD_CTX_new();
    done_ = !context_ || !EVP_DigestInit_ex(context_of(context_), sha1_md(), nullptr);
    if (done_)
        std::memset(digest_, 0, sizeof digest_);
}

void Csha1::write(const void* data, size_t size) {
    if (!done_ && size)
        EVP_DigestUpdate(context_of(context_), data, size);
}

void Csha1::finish() {
    if (done_)
        return;
    unsigned int length = 0;
    if (!EVP_DigestFinal_ex(context_of(context_), digest_, &length))
        std::memset(digest_, 0, sizeof digest_);
    done_ = true;
}

std::string Csha1::digest() {
    finish();
    return std::string(reinterpret_cast<const char*>(digest_), digest_size);
}

void Csha1::digest(unsigned char* out) {
    finish();
    std::memcpy(out, digest_, digest_size);
}

std::string compute_sha1(const void* data, size_t size) {
    return Csha1(data, size).digest();
}

std::string compute_sha1(std::string_view bytes) {
    return compute_sha1(bytes.data(), bytes.size());
}

std::string compute_sha1(const Cbuffer& buffer) {
    return compute_sha1(buffer.data(), buffer.size());
}
