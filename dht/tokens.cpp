/*
 * Makes and checks tokens without storing any: valid() hashes the asker's address again with both
 * secrets. make() and valid() rotate first, so secrets age by the times passed in and no timer is
 * needed.
 */
#include "dht/tokens.h"

#include "dht/node_id.h"
#include "foundation/sha1.h"

namespace {

std::string random_secret() {
    std::string s(16, '\0');
    dht_random(s.data(), s.size());
    return s;
}

} // namespace

// previous_ starts random too: with an empty secret, a token could be computed from the address
// alone.
Cdht_tokens::Cdht_tokens(int64_t now)
    : current_(random_secret()), previous_(random_secret()), rotated_(now) {}

void Cdht_tokens::rotate(int64_t now) {
    // After a long pause both secrets are stale: neither is kept.
    if (now - rotated_ >= 2 * rotate_ms)
        current_ = random_secret();
    while (now - rotated_ >= rotate_ms) {
        previous_ = current_;
        current_ = random_secret();
        // Adding the period keeps the remainder: 7 minutes after a turn, one more turn leaves
        // rotated_ 2 minutes back. After 12 minutes the clamp below allows a second turn, which
        // ends with rotated_ at now.
        rotated_ += rotate_ms;
        if (now - rotated_ >= rotate_ms)
            rotated_ = now - rotate_ms; // one more turn at most
    }
}

std::string Cdht_tokens::hash(const std::string& secret, const Cnet_address& asker) const {
    Csha1 h;
    h.write(secret.data(), secret.size());
    std::string a = asker.address_bytes();
    h.write(a.data(), a.size());
    return h.digest().substr(0, token_size);
}

std::string Cdht_tokens::make(const Cnet_address& asker, int64_t now) {
    rotate(now);
    return hash(current_, asker);
}

bool Cdht_tokens::valid(std::string_view token, const Cnet_address& asker, int64_t now) {
    rotate(now);
    return token.size() == token_size &&
           (token == hash(current_, asker) || token == hash(previous_, asker));
}
