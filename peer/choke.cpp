#include "peer/choke.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "torrent/torrent.h"

int effective_upload_slots(int upload_slots) {
    if (upload_slots <= 0)
        return INT_MAX;
    return std::max(upload_slots, 4);
}

void choke_step(const std::list<std::unique_ptr<Ctorrent>>& torrents, int upload_slots) {
    std::vector<Cpeer_link_base*> pool;
    std::vector<std::pair<int, Cpeer_link_base*>> ranking;
    for (const auto& t : torrents)
        for (const auto& l : t->links) {
            // A remote that wants nothing from us has no use for a slot; it
            // gets one at the first step after it says it is interested.
            if (!t->running || !l->remote_interested()) {
                l->set_choked(true);
                continue;
            }
            int rate = l->down_rate();
            if (rate > 0)
                ranking.emplace_back(rate, l.get());
            else
                pool.push_back(l.get());
        }
    int slots = effective_upload_slots(upload_slots);
    std::stable_sort(ranking.begin(), ranking.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [rate, link] : ranking) {
        if (slots > 0) {
            link->set_choked(false);
            slots--;
        } else {
            pool.push_back(link);
        }
    }
    while (slots > 0 && !pool.empty()) {
        size_t i = static_cast<size_t>(std::rand()) % pool.size();
        pool[i]->set_choked(false);
        pool[i] = pool.back();
        pool.pop_back();
        slots--;
    }
    for (Cpeer_link_base* l : pool)
        l->set_choked(true);
}

void quota_step(const std::list<std::unique_ptr<Ctorrent>>& torrents, int upload_rate,
                Cupload_budget& budget, int64_t now) {
    if (upload_rate <= 0) {
        for (const auto& t : torrents)
            for (const auto& l : t->links)
                l->set_send_allowance(INT32_MAX);
        return;
    }
    if (now != budget.time) {
        int64_t seconds = std::clamp<int64_t>(now - budget.time, 0, 3);
        budget.bytes = static_cast<int32_t>(std::min<int64_t>(seconds * upload_rate, INT32_MAX));
    } else if (budget.bytes == 0) {
        return;
    }
    budget.time = now;
    std::vector<std::pair<int64_t, Cpeer_link_base*>> ranked;
    for (const auto& t : torrents)
        for (const auto& l : t->links)
            if (int64_t waiting = l->bytes_waiting())
                ranked.emplace_back(waiting, l.get());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    int64_t n = static_cast<int64_t>(ranked.size());
    for (auto& [waiting, link] : ranked) {
        int64_t share = budget.bytes / n;
        int64_t given = std::min(waiting, share);
        link->set_send_allowance(static_cast<int32_t>(given));
        budget.bytes -= static_cast<int32_t>(given);
    }
}
