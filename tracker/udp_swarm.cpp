#include "tracker/udp_swarm.h"

#include <algorithm>
#include <cstdint>

#include "tracker/detail/keyed_hash.h"

void Cudp_swarm::count_event(uint32_t event) {
    int* count = event == 1 ? &completed : event == 2 ? &started : event == 3 ? &stopped : nullptr;
    // Anyone can announce as often as they like: the counts stop at their
    // limit instead of overflowing.
    if (count && *count < INT32_MAX)
        ++*count;
}

size_t Cudp_swarm::Cipa_hash::operator()(uint32_t ipa) const {
    return static_cast<size_t>(keyed_hash(&ipa, sizeof ipa));
}

size_t Cudp_swarm::longest_bucket() const {
    size_t longest = 0;
    for (size_t b = 0; b < slots_.bucket_count(); b++)
        longest = std::max(longest, slots_.bucket_size(b));
    return longest;
}

const Cudp_peer* Cudp_swarm::find(uint32_t ipa) const {
    auto i = slots_.find(ipa);
    if (i == slots_.end())
        return nullptr;
    uint32_t slot = i->second;
    return slot & seeder_bit ? &seeder_list_[slot & ~seeder_bit] : &leecher_list_[slot];
}

void Cudp_swarm::store(const Cudp_peer& p) {
    auto [i, inserted] = slots_.try_emplace(p.ipa, 0);
    if (!inserted) {
        uint32_t slot = i->second;
        bool was_seeder = slot & seeder_bit;
        if (was_seeder == !p.left) {
            // Same list: replace in place.
            (was_seeder ? seeder_list_[slot & ~seeder_bit] : leecher_list_[slot]) = p;
            return;
        }
        erase_at(slot);
        i = slots_.try_emplace(p.ipa, 0).first;
    }
    if (p.left) {
        i->second = static_cast<uint32_t>(leecher_list_.size());
        leecher_list_.push_back(p);
        leechers++;
    } else {
        i->second = static_cast<uint32_t>(seeder_list_.size()) | seeder_bit;
        seeder_list_.push_back(p);
        seeders++;
    }
}

void Cudp_swarm::remove(uint32_t ipa) {
    auto i = slots_.find(ipa);
    if (i != slots_.end())
        erase_at(i->second);
}

void Cudp_swarm::erase_at(uint32_t slot) {
    bool seeder = slot & seeder_bit;
    std::vector<Cudp_peer>& list = seeder ? seeder_list_ : leecher_list_;
    uint32_t index = slot & ~seeder_bit;
    slots_.erase(list[index].ipa);
    if (index + 1 != list.size()) {
        list[index] = list.back();
        slots_[list[index].ipa] = index | (seeder ? seeder_bit : 0);
    }
    list.pop_back();
    (seeder ? seeders : leechers)--;
}

void Cudp_swarm::expire(int32_t oldest) {
    for (std::vector<Cudp_peer>* list : {&leecher_list_, &seeder_list_}) {
        uint32_t bit = list == &seeder_list_ ? seeder_bit : 0;
        for (size_t i = 0; i < list->size();) {
            if ((*list)[i].last_announce < oldest)
                erase_at(static_cast<uint32_t>(i) | bit); // the last entry moves to i
            else
                i++;
        }
    }
}
