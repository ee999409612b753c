#pragma once

#include <cstdint>
#include <string>

#include "foundation/net_address.h"

// The write tokens of get_peers answers: a hash of the asker's address with a
// secret that changes every 5 minutes. A token is accepted while it was made
// with the current secret or the one before, so for 5 to 10 minutes.
class Cdht_tokens {
public:
    static constexpr int64_t rotate_ms = 5 * 60 * 1000;
    static constexpr size_t token_size = 8;

    explicit Cdht_tokens(int64_t now);
    std::string make(const Cnet_address& asker, int64_t now);
    bool valid(std::string_view token, const Cnet_address& asker, int64_t now);

private:
    void rotate(int64_t now);
    std::string hash(const std::string& secret, const Cnet_address& asker) const;
    std::string current_;
    std::string previous_;
    int64_t rotated_ = 0;
};
