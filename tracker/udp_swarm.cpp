#include "tracker/udp_swarm.h"

#include <algorithm>
#include <cstdint>

template <class P> void Cudp_swarm_of<P>::count_event(uint32_t event) {
    int* count = event == 1 ? &completed : event == 2 ? &started : event == 3 ? &stopped : nullptr;
    // Anyone can announce as often as they like: the counts stop at their
    // limit instead of overflowing.
    if (count && *count < INT32_MAX)
        ++*count;
}

template <class P> size_t Cudp_swarm_of<P>::position(const t_key& key, bool seeder) const {
    const P* begin = peers_.begin() + (seeder ? leechers : 0);
    const P* end = seeder ? peers_.end() : peers_.begin() + leechers;
    auto i =
        std::lower_bound(begin, end, key, [](const P& p, const t_key& k) { return p.key() < k; });
    return static_cast<size_t>(i - peers_.begin());
}

template <class P> const P* Cudp_swarm_of<P>::find(const P& at) const {
    t_key key = at.key();
    for (bool seeder : {false, true}) {
        size_t i = position(key, seeder);
        size_t end = seeder ? peers_.size() : static_cast<size_t>(leechers);
        if (i < end && peers_[i].key() == key)
            return &peers_[i];
    }
    return nullptr;
}

template <class P> bool Cudp_swarm_of<P>::store(const P& at, bool left, int32_t now, bool may_add) {
    if (peers_.empty())
        base_ = now;
    if (int64_t(now) - base_ > UINT16_MAX)
        expire(now - max_age); // the base moves up to fit `now`
    uint16_t seen = static_cast<uint16_t>(std::max<int64_t>(int64_t(now) - base_, 0));
    P p = at;
    p.seen = seen;
    const P* found = find(p);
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

template <class P> bool Cudp_swarm_of<P>::insert_at(size_t i, const P& p, bool seeder) {
    if (!peers_.insert(i, p))
        return false;
    (seeder ? seeders : leechers)++;
    return true;
}

template <class P> void Cudp_swarm_of<P>::erase_at(size_t i) {
    bool seeder = i >= static_cast<size_t>(leechers);
    peers_.erase(i);
    (seeder ? seeders : leechers)--;
}

template <class P> void Cudp_swarm_of<P>::remove(const P& at) {
    const P* found = find(at);
    if (found)
        erase_at(static_cast<size_t>(found - peers_.data()));
}

template <class P> void Cudp_swarm_of<P>::expire(int32_t oldest) {
    int64_t shift = int64_t(oldest) - base_;
    if (shift <= 0)
        return;
    // Every peer that stays announced at `oldest` or later: it counts from
    // there, which keeps `seen` small however long the swarm lives.
    size_t kept = 0, kept_leechers = 0;
    for (size_t i = 0; i < peers_.size(); i++) {
        P p = peers_[i];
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

template class Cudp_swarm_of<Cudp_peer>;
template class Cudp_swarm_of<Cudp_peer6>;
