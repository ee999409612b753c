/*
 * Holds the state of one iterative lookup as a candidate list, with nodes of unknown id in front
 * and the others sorted by distance to the target. `add` keeps that order, and the other methods
 * rely on it to find the nearest nodes by walking from the front. `next` picks whom to query and
 * `complete` tells when to stop.
 */
#include "dht/lookup.h"

#include <algorithm>

void Clookup::add(const Cnode_id& id, const Cnet_address& address, bool id_known) {
    // The address identifies a candidate, so a second id claimed for the same address is ignored.
    if (address.empty() || find(address))
        return;
    Ccandidate c;
    c.id = id;
    c.address = address;
    c.id_known = id_known;
    // With known nodes at distances 3 and 9, one at 5 goes between them. A node of unknown id goes
    // before the 3, behind earlier unknown ones.
    auto at = std::find_if(candidates_.begin(), candidates_.end(), [&](const Ccandidate& o) {
        if (!c.id_known)
            return o.id_known;
        return o.id_known && nearer(target, c.id, o.id);
    });
    if (at == candidates_.end() && candidates_.size() >= max_candidates)
        return;
    candidates_.insert(at, c);
    if (candidates_.size() > max_candidates) {
        // The farthest goes, unless a query to it is pending.
        for (auto i = candidates_.end(); i != candidates_.begin();) {
            --i;
            // An asked candidate is still counted in `in_flight`, so its entry has to stay.
            if (i->state != Ccandidate::asked) {
                candidates_.erase(i);
                break;
            }
        }
    }
}

Clookup::Ccandidate* Clookup::find(const Cnet_address& address) {
    for (Ccandidate& c : candidates_)
        if (c.address == address)
            return &c;
    return nullptr;
}

std::vector<Clookup::Ccandidate*> Clookup::next(int64_t now) {
    std::vector<Ccandidate*> out;
    if (finished)
        return out;
    size_t live = 0;
    for (Ccandidate& c : candidates_) {
        if (in_flight >= max_in_flight || live >= k)
            break;
        // Failed and slow nodes give up their place among the k: if k were 8 and the third nearest
        // failed, the ninth could be asked.
        if (c.state == Ccandidate::failed || c.state == Ccandidate::slow)
            continue;
        // Bootstrap addresses are no candidates for the answer.
        if (c.id_known)
            live++;
        if (c.state == Ccandidate::fresh) {
            // Marked and counted here, so a candidate is handed out once and the caller must send
            // its query.
            c.state = Ccandidate::asked;
            in_flight++;
            queries++;
            out.push_back(&c);
        }
    }
    return out;
}

bool Clookup::complete(int64_t now) const {
    if (now - started >= longest_ms)
        return true;
    // Queries to nodes farther than the k nearest that answered do not hold
    // the end back.
    size_t live = 0;
    for (const Ccandidate& c : candidates_) {
        if (c.state == Ccandidate::failed || c.state == Ccandidate::slow)
            continue;
        if (!c.id_known) {
            if (c.state != Ccandidate::fresh && c.state != Ccandidate::answered)
                return false; // a bootstrap node not heard from yet
            continue;
        }
        if (c.state != Ccandidate::answered)
            return false; // one among the nearest is pending or not asked
        if (++live >= k)
            return true;
    }
    // Fewer than k answered. This also holds before anything was asked, so `next` has to run
    // first.
    return in_flight == 0;
}

std::vector<const Clookup::Ccandidate*> Clookup::announce_targets() const {
    std::vector<const Ccandidate*> out;
    for (const Ccandidate& c : candidates_) {
        if (out.size() >= k)
            break;
        // The token from a node's own answer is needed to announce to it.
        if (c.state == Ccandidate::answered && c.id_known && !c.token.empty())
            out.push_back(&c);
    }
    return out;
}
