#include "peer/mse_dh.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

namespace {

constexpr const char* prime_hex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E34"
    "04DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A3621000000000"
    "0090563";

// Made once per thread; BIGNUMs are not shared between threads.
struct Cgroup {
    BIGNUM* prime = nullptr;
    BIGNUM* generator = nullptr;
    BIGNUM* prime_less_one = nullptr;
    BN_CTX* context = nullptr;
    Cgroup() {
        BN_hex2bn(&prime, prime_hex);
        generator = BN_new();
        BN_set_word(generator, 2);
        prime_less_one = BN_dup(prime);
        BN_sub_word(prime_less_one, 1);
        context = BN_CTX_new();
    }
    ~Cgroup() {
        BN_free(prime);
        BN_free(generator);
        BN_free(prime_less_one);
        BN_CTX_free(context);
    }
};

Cgroup& group() {
    thread_local Cgroup g;
    return g;
}

std::string to_bytes(const BIGNUM* n) {
    std::string out(Cmse_key::key_size, '\0');
    if (BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), int(out.size())) < 0)
        return {};
    return out;
}

} // namespace

Cmse_key::Cmse_key() {
    BIGNUM* x = BN_new();
    if (x && BN_rand(x, 160, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1)
        private_ = x;
    else
        BN_free(x);
    make_public();
}

Cmse_key::Cmse_key(std::string_view private_key) {
    private_ = BN_bin2bn(reinterpret_cast<const unsigned char*>(private_key.data()),
                         int(private_key.size()), nullptr);
    make_public();
}

Cmse_key::~Cmse_key() {
    BN_clear_free(static_cast<BIGNUM*>(private_));
}

void Cmse_key::make_public() {
    if (!private_)
        return;
    Cgroup& g = group();
    BIGNUM* y = BN_new();
    if (y && BN_mod_exp(y, g.generator, static_cast<BIGNUM*>(private_), g.prime, g.context) == 1)
        public_ = to_bytes(y);
    BN_free(y);
}

std::string Cmse_key::secret(std::string_view remote_public) const {
    if (!private_ || remote_public.size() != key_size)
        return {};
    Cgroup& g = group();
    BIGNUM* y = BN_bin2bn(reinterpret_cast<const unsigned char*>(remote_public.data()),
                          int(remote_public.size()), nullptr);
    BIGNUM* s = BN_new();
    std::string out;
    // 0, 1 and p - 1 (and anything above) would make the secret guessable.
    if (y && s && BN_cmp(y, BN_value_one()) > 0 && BN_cmp(y, g.prime_less_one) < 0 &&
        BN_mod_exp(s, y, static_cast<BIGNUM*>(private_), g.prime, g.context) == 1)
        out = to_bytes(s);
    BN_free(y);
    BN_clear_free(s);
    return out;
}

std::string mse_random(size_t bytes) {
    std::string out(bytes, '\0');
    if (bytes && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(bytes)) != 1)
        out.assign(bytes, '\0');
    return out;
}
