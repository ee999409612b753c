#include "peer/choker.h"

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "foundation/clock.h"
#include "torrent/torrent.h"

int effective_upload_slots(int upload_slots) {
    if (upload_slots <= 0)
        return INT_MAX;
    return std::max(upload_slots, 4);
}

namespace {

std::minstd_rand& random_source() {
    // One per thread: the engines of a test process run side by side.
    thread_local std::minstd_rand r{std::random_device{}()};
    return r;
}

bool wants_slot(const Ctorrent& t, const Cpeer_link_base& l) {
    return t.running && l.remote_interested();
}

void unchoke(Cpeer_link_base& l, int64_t now, bool optimistic) {
    l.choke_record.optimistic = optimistic;
    if (!l.local_choked())
        return;
    l.set_choked(false);
    l.choke_record.unchoked_at = now;
}

void choke(Cpeer_link_base& l, int64_t now) {
    l.choke_record.optimistic = false;
    if (l.local_choked())
        return;
    l.set_choked(true);
    l.choke_record.choked_at = now;
}

struct Crank {
    Cpeer_link_base* link;
    int tier;    // lower first
    int64_t key; // then higher first
};

Crank rank(const Ctorrent& t, Cpeer_link_base& l, int64_t now) {
    const auto& r = l.choke_record;
    bool unchoked = !l.local_choked();
    int64_t held = now - r.unchoked_at;
    if (t.left == 0) {
        if (unchoked)
            return {&l, held < seeding_turn ? 0 : 2, l.up_rate()};
    } else {
        if (int rate = l.down_rate(); rate > 0)
            return {&l, 0, rate};
        if (unchoked && held < reciprocation_grace)
            return {&l, 0, 0};
    }
    // Waiting: the longer since it was last served, the sooner its turn.
    int64_t served = unchoked ? now : std::max(r.unchoked_at, r.choked_at);
    return {&l, 1, -served};
}

// A random one of `rest`, taken out: one never unchoked when there is such,
// else one choked now, else any.
Cpeer_link_base* take_optimistic(std::vector<Cpeer_link_base*>& rest) {
    std::vector<size_t> fresh, choked;
    for (size_t i = 0; i < rest.size(); i++) {
        if (rest[i]->choke_record.unchoked_at == 0)
            fresh.push_back(i);
        else if (rest[i]->local_choked())
            choked.push_back(i);
    }
    auto draw = [](size_t n) {
        return std::uniform_int_distribution<size_t>(0, n - 1)(random_source());
    };
    size_t pick = !fresh.empty()    ? fresh[draw(fresh.size())]
                  : !choked.empty() ? choked[draw(choked.size())]
                                    : draw(rest.size());
    Cpeer_link_base* l = rest[pick];
    rest[pick] = rest.back();
    rest.pop_back();
    return l;
}

} // namespace

void choke_step(const std::list<std::unique_ptr<Ctorrent>>& torrents, int upload_slots,
                Cchoker_state& state) {
    int64_t now = monotonic_seconds();
    std::vector<Crank> ranked;
    Cpeer_link_base* optimistic = nullptr;
    for (const auto& t : torrents)
        for (const auto& l : t->links) {
            if (l->state() != Cpeer_link_base::state_connected)
                continue;
            if (!wants_slot(*t, *l)) {
                choke(*l, now);
                continue;
            }
            if (l->choke_record.optimistic && !optimistic && !l->local_choked() &&
                now - state.optimistic_since < optimistic_period) {
                optimistic = l.get(); // keeps its slot until its time is up
                continue;
            }
            ranked.push_back(rank(*t, *l, now));
        }
    int slots = effective_upload_slots(upload_slots);
    size_t regular = slots == INT_MAX ? ranked.size() : size_t(slots - 1);
    // Ties fall in a random order.
    std::shuffle(ranked.begin(), ranked.end(), random_source());
    std::sort(ranked.begin(), ranked.end(), [](const Crank& a, const Crank& b) {
        return a.tier != b.tier ? a.tier < b.tier : a.key > b.key;
    });
    std::vector<Cpeer_link_base*> rest;
    for (size_t i = 0; i < ranked.size(); i++) {
        if (i < regular)
            unchoke(*ranked[i].link, now, false);
        else
            rest.push_back(ranked[i].link);
    }
    if (!optimistic && slots != INT_MAX && !rest.empty()) {
        unchoke(*take_optimistic(rest), now, true);
        state.optimistic_since = now;
    }
    for (Cpeer_link_base* l : rest)
        choke(*l, now);
}

void fill_upload_slots(const std::list<std::unique_ptr<Ctorrent>>& torrents, int upload_slots,
                       Cchoker_state& state) {
    int64_t now = monotonic_seconds();
    int slots = effective_upload_slots(upload_slots);
    int unchoked = 0;
    bool optimistic = false;
    for (const auto& t : torrents)
        for (const auto& l : t->links) {
            if (l->state() != Cpeer_link_base::state_connected)
                continue;
            if (!wants_slot(*t, *l)) {
                choke(*l, now);
            } else if (!l->local_choked()) {
                unchoked++;
                optimistic = optimistic || l->choke_record.optimistic;
            }
        }
    for (const auto& t : torrents)
        for (const auto& l : t->links) {
            if (unchoked >= slots)
                return;
            if (l->state() != Cpeer_link_base::state_connected || !wants_slot(*t, *l) ||
                !l->local_choked())
                continue;
            // The last free slot is the optimistic one while no one holds it:
            // a new remote is what it is for.
            bool last = slots != INT_MAX && unchoked == slots - 1 && !optimistic;
            unchoke(*l, now, last);
            if (last) {
                optimistic = true;
                state.optimistic_since = now;
            }
            unchoked++;
        }
}
