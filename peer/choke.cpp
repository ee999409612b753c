#include "peer/choke.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "torrent/torrent.h"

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
