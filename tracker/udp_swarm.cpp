#include "tracker/udp_swarm.h"

#include <algorithm>
#include <cstdint>

namespace {

uint64_t key_of(uint32_t ipa, uint16_t port) {
    return Cudp_peer{ipa, port, 0}.key();
}

} // namespace

void Cudp_swarm::count_event(uint32_t event) {
    int* count = event == 1 ? &completed : event == 2 ? &started : event == 3 ? &stopped : nullptr;
    // Anyone can announce as often as they like: the counts stop at their
    // limit instead of overflowing.
    if (count && *count < INT32_MAX)
        ++*count;
}

size_t Cudp_swarm::position(uint64_t key, bool seeder) const {
    const Cudp_peer* begin = peers_.begin() + (seeder ? leechers : 0);
    const Cudp_peer* end = seeder ? peers_.end() : peers_.begin() + leechers;
    auto i = std::lower_bound(begin, end, key,
                              [](const Cudp_peer& p, uint64_t k) { return p.key() < k; });
    return static_cast<size_t>(i - peers_.begin());
}

const Cudp_peer* Cudp_swarm::find(uint32_t ipa, uint16_t port) const {
    uint64_t key = key_of(ipa, port);
    for (bool seeder : {false, true}) {
        size_t i = position(key, seeder);
        size_t end = seeder ? peers_.size() : static_cast<size_t>(leechers);
        if (i < end && peers_[i].key() == key)
            return &peers_[i];
    }
    return nullptr;
}

bool Cudp_swarm::store(uint32_t ipa, uint16_t port, bool left, int32_t now, bool may_add) {
    if (peers_.empty())
        base_ = now;
    if (int64_t(now) - base_ > UINT16_MAX)
        expire(now - max_age); // the base moves up to fit `now`
    uint16_t seen = static_cast<uint16_t>(std::max<int64_t>(int64_t(now) - base_, 0));
    Cudp_peer p{ipa, port, seen};
    const Cudp_peer* found = find(ipa, port);
    if (found) {
        size_t i = static_cast<size_t>(found - peers_.data());
        bool was_seeder = i >= static_cast<size_t>(leechers);
        if (was_seeder == !left) {
            peers_[i].seen = seen;
            return true;
        }
        erase_at(i);
    } else if (!may_add) {
        return false;
    }
    return insert_at(position(p.key(), !left), p, !left);
}

bool Cudp_swarm::insert_at(size_t i, const Cudp_peer& p, bool seeder) {
    if (!peers_.insert(i, p))
        return false;
    (seeder ? seeders : leechers)++;
    return true;
}

void Cudp_swarm::erase_at(size_t i) {
    bool seeder = i >= static_cast<size_t>(leechers);
    peers_.erase(i);
    (seeder ? seeders : leechers)--;
}

void Cudp_swarm::remove(uint32_t ipa, uint16_t port) {
    const Cudp_peer* found = find(ipa, port);
    if (found)
        erase_at(static_cast<size_t>(found - peers_.data()));
}

void Cudp_swarm::expire(int32_t oldest) {
    int64_t shift = int64_t(oldest) - base_;
    if (shift <= 0)
        return;
    // Every peer that stays announced at `oldest` or later: it counts from
    // there, which keeps `seen` small however long the swarm lives.
    size_t kept = 0, kept_leechers = 0;
    for (size_t i = 0; i < peers_.size(); i++) {
        Cudp_peer p = peers_[i];
        if (p.seen < shift)
            continue;
        p.seen = static_cast<uint16_t>(p.seen - shift);
        peers_[kept++] = p;
        kept_leechers += i < static_cast<size_t>(leechers);
    }
    peers_.truncate(kept);
    leechers = static_cast<int>(kept_leechers);
    seeders = static_cast<int>(kept - kept_leechers);
    base_ = oldest;
}
