#include "peer/rate_limits.h"

#include <algorithm>
#include <climits>
#include <numeric>

#include "torrent/torrent.h"

namespace {

int64_t per_claim(int64_t pool, int64_t claims) {
    if (pool == unlimited_pool)
        return unlimited_pool;
    return claims > 0 ? pool / claims : pool;
}

void take(int64_t& pool, int64_t bytes) {
    if (pool != unlimited_pool)
        pool -= bytes;
}

int32_t allowance_of(int64_t given) {
    return static_cast<int32_t>(std::clamp<int64_t>(given, 0, INT32_MAX));
}

// Once a second, what the seconds since the last refill gave (three at most).
void refill_each_second(Crate_budget& b, int64_t rate, int64_t now) {
    if (now == b.time)
        return;
    // A limit just set starts with one second's worth.
    int64_t seconds = b.time == 0 ? 1 : std::clamp<int64_t>(now - b.time, 0, 3);
    b.bytes = std::min<int64_t>(seconds * rate, INT32_MAX);
    b.time = now;
}

// The download pools are handed out in pieces of a fiftieth of a second's
// worth: a link starved of bytes then reads a useful amount at each pass,
// and the loop wakes about fifty times a second while links wait.
int64_t download_quantum(int64_t rate) {
    return std::clamp<int64_t>(rate / 50, 1024, 65536);
}

int64_t download_cap(int64_t rate) {
    return std::max<int64_t>(rate / 4, 2 * download_quantum(rate));
}

void refill_continuously(Crate_budget& b, int64_t rate, int64_t now_ms) {
    if (b.time <= 0 || now_ms < b.time) {
        b = Crate_budget{0, now_ms, 0, b.turn};
        return;
    }
    int64_t elapsed = std::min<int64_t>(now_ms - b.time, 1000);
    int64_t earned = rate * elapsed + b.residue;
    b.bytes += earned / 1000;
    b.residue = earned % 1000;
    b.time = now_ms;
    if (b.bytes >= download_cap(rate)) {
        b.bytes = download_cap(rate);
        b.residue = 0;
    }
}

// What a download pool may hand out now: nothing until it holds a piece.
int64_t usable(const Crate_budget& b, int64_t rate) {
    return b.bytes >= download_quantum(rate) ? b.bytes : 0;
}

// Milliseconds until a download pool holds a piece again.
int64_t wait_for_quantum(int64_t bytes, int64_t rate) {
    int64_t missing = download_quantum(rate) - bytes;
    return std::clamp<int64_t>(missing * 1000 / rate + 1, 1, 1000);
}

} // namespace

void share_out(std::vector<Crate_claim>& claims, int64_t& pool, std::vector<int64_t>& group_pools,
               bool fill, int64_t minimum) {
    std::vector<int64_t> group_claims(group_pools.size(), 0);
    for (const Crate_claim& c : claims)
        group_claims[c.group]++;
    std::vector<int64_t> tightness(group_pools.size());
    for (size_t g = 0; g < group_pools.size(); g++)
        tightness[g] = per_claim(group_pools[g], group_claims[g]);
    std::vector<size_t> order(claims.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (claims[a].want != claims[b].want)
            return claims[a].want < claims[b].want;
        return tightness[claims[a].group] < tightness[claims[b].group];
    });
    int64_t all_claims = static_cast<int64_t>(claims.size());
    for (size_t i : order) {
        Crate_claim& c = claims[i];
        int64_t& group_pool = group_pools[c.group];
        int64_t share =
            std::min(per_claim(pool, all_claims), per_claim(group_pool, group_claims[c.group]));
        if (share < minimum)
            share = std::min({minimum, pool, group_pool});
        c.given = std::max<int64_t>(0, std::min(c.want, share));
        take(pool, c.given);
        take(group_pool, c.given);
        if (fill) {
            all_claims--;
            group_claims[c.group]--;
        }
    }
}

void quota_step(const std::list<std::unique_ptr<Ctorrent>>& torrents, int upload_rate,
                Crate_budget& budget, int64_t now) {
    bool any_own = std::any_of(torrents.begin(), torrents.end(),
                               [](const auto& t) { return t->upload_limit > 0; });
    if (upload_rate <= 0 && !any_own) {
        for (const auto& t : torrents)
            for (const auto& l : t->links)
                l->set_send_allowance(INT32_MAX);
        return;
    }
    int64_t pool = unlimited_pool;
    if (upload_rate > 0) {
        bool same_second = now == budget.time;
        refill_each_second(budget, upload_rate, now);
        // Nothing left this second: the links keep what they were given.
        if (same_second && budget.bytes == 0)
            return;
        pool = budget.bytes;
    }
    std::vector<int64_t> group_pools{unlimited_pool};
    std::vector<Ctorrent*> groups{nullptr};
    std::vector<Crate_claim> claims;
    std::vector<Cpeer_link_base*> links;
    for (const auto& t : torrents) {
        size_t group = 0;
        if (t->upload_limit > 0) {
            bool same_second = now == t->upload_budget.time;
            refill_each_second(t->upload_budget, t->upload_limit, now);
            // As for the engine's pool: the links keep what they have.
            if (same_second && t->upload_budget.bytes == 0)
                continue;
            group = group_pools.size();
            group_pools.push_back(t->upload_budget.bytes);
            groups.push_back(t.get());
        } else {
            t->upload_budget = {};
            if (upload_rate <= 0) {
                for (const auto& l : t->links)
                    l->set_send_allowance(INT32_MAX);
                continue;
            }
        }
        for (const auto& l : t->links) {
            if (int64_t waiting = l->bytes_waiting()) {
                claims.push_back({waiting, group, 0});
                links.push_back(l.get());
            } else if (group) {
                // Whatever it may still send (all it liked, before the
                // torrent had a limit) would not count against the limit.
                l->set_send_allowance(0);
            }
        }
    }
    share_out(claims, pool, group_pools, false, 0);
    for (size_t i = 0; i < claims.size(); i++)
        links[i]->set_send_allowance(allowance_of(claims[i].given));
    if (upload_rate > 0)
        budget.bytes = pool;
    for (size_t g = 1; g < groups.size(); g++)
        groups[g]->upload_budget.bytes = group_pools[g];
}

int receive_quota_step(const std::list<std::unique_ptr<Ctorrent>>& torrents, int download_rate,
                       Crate_budget& budget, int64_t now_ms) {
    bool engine_limited = download_rate > 0;
    int64_t pool = unlimited_pool;
    if (engine_limited) {
        refill_continuously(budget, download_rate, now_ms);
        pool = usable(budget, download_rate);
    } else {
        budget = Crate_budget{0, 0, 0, budget.turn};
    }
    int64_t engine_start = pool;
    std::vector<int64_t> group_pools{unlimited_pool};
    std::vector<Ctorrent*> groups{nullptr};
    std::vector<Crate_claim> claims;
    std::vector<Cpeer_link_base*> links;
    for (const auto& t : torrents) {
        size_t group = 0;
        if (t->download_limit > 0) {
            refill_continuously(t->download_budget, t->download_limit, now_ms);
            group = group_pools.size();
            group_pools.push_back(usable(t->download_budget, t->download_limit));
            groups.push_back(t.get());
        } else {
            t->download_budget = Crate_budget{};
            if (!engine_limited) {
                for (const auto& l : t->links)
                    if (l->receive_allowance() != INT32_MAX)
                        l->set_receive_allowance(INT32_MAX);
                for (const auto& [url, l] : t->web_seed_links)
                    if (l->receive_allowance() != INT32_MAX)
                        l->set_receive_allowance(INT32_MAX);
                continue;
            }
        }
        auto claim = [&](Cpeer_link_base* l) {
            // Handshakes are read whatever the budget.
            if (l->state() != Cpeer_link_base::state_connected)
                return;
            int32_t left = l->receive_allowance();
            if (left == INT32_MAX) {
                // It read freely until now: from here on it waits its share.
                l->set_receive_allowance(0);
                left = 0;
            }
            // A link that has bytes left is not held back: it waits for
            // its remote, not for the budget.
            if (left > 0)
                return;
            claims.push_back({unlimited_pool, group, 0});
            links.push_back(l);
        };
        for (const auto& l : t->links)
            claim(l.get());
        // Web seeds draw on the same pools as the peers.
        for (const auto& [url, l] : t->web_seed_links)
            claim(l.get());
    }
    if (claims.empty())
        return -1;
    // The claims come in a turning order, so that the links at the end of
    // a crowd are not always the ones that wait.
    size_t turn = static_cast<size_t>(budget.turn++ % claims.size());
    std::rotate(claims.begin(), claims.begin() + long(turn), claims.end());
    std::rotate(links.begin(), links.begin() + long(turn), links.end());
    std::vector<int64_t> group_start = group_pools;
    share_out(claims, pool, group_pools, true, 1024);
    int64_t wait = -1;
    auto wait_at_least = [&](int64_t ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
    for (size_t i = 0; i < claims.size(); i++) {
        links[i]->set_receive_allowance(allowance_of(claims[i].given));
        if (claims[i].given > 0)
            continue;
        // Left without bytes: the loop comes back when there are some.
        int64_t ms = 1;
        if (engine_limited &&
            budget.bytes - (engine_start - pool) < download_quantum(download_rate))
            ms =
                std::max(ms, wait_for_quantum(budget.bytes - (engine_start - pool), download_rate));
        if (size_t g = claims[i].group) {
            const Ctorrent& t = *groups[g];
            int64_t left = t.download_budget.bytes - (group_start[g] - group_pools[g]);
            if (left < download_quantum(t.download_limit))
                ms = std::max(ms, wait_for_quantum(left, t.download_limit));
        }
        wait_at_least(ms);
    }
    if (engine_limited)
        budget.bytes -= engine_start - pool;
    for (size_t g = 1; g < groups.size(); g++)
        groups[g]->download_budget.bytes -= group_start[g] - group_pools[g];
    return static_cast<int>(wait);
}
