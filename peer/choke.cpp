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
