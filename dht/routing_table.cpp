/*
 * Sorts known nodes into buckets by the prefix they share with own_, and picks from them the nodes
 * to ask, ping or replace. Bucket b holds nodes sharing exactly b bits, except the last, which
 * holds every longer prefix as well and is the one that splits. heard() brings nodes in, while
 * queried() and failed() record how our queries to them went; state() derives good, questionable
 * or bad from those records at each call, so nothing has to be updated as time passes. Nodes that
 * find no place wait in their bucket until a split or a failure frees one.
 */
#include "dht/routing_table.h"

#include <algorithm>

Crouting_table::Crouting_table(const Cnode_id& own, int64_t now) : own_(own) {
    buckets_.resize(1);
    buckets_[0].last_changed = now;
}

void Crouting_table::set_own_id(const Cnode_id& id, int64_t now) {
    std::vector<Cnode> nodes = all();
    own_ = id;
    buckets_.clear();
    buckets_.resize(1);
    buckets_[0].last_changed = now;
    for (const Cnode& n : nodes) {
        // The node's own last_heard serves as the time here. heard() starts a record with no
        // failures and no last query, so the old record is copied back over it; a node that landed
        // among the replacements is not found and keeps the fresh one.
        heard(n.id, n.address, n.last_heard, n.responded);
        if (Cnode* c = find(n.address))
            *c = n;
    }
}

Crouting_table::t_state Crouting_table::state(const Cnode& n, int64_t now) const {
    // Failures are tested first: a node heard from a moment ago is still bad after two unanswered
    // queries.
    if (n.failures >= bad_after_failures)
        return bad;
    if (n.responded && now - n.last_heard < questionable_after_ms)
        return good;
    return questionable;
}

size_t Crouting_table::bucket_of(const Cnode_id& id) const {
    size_t bits = static_cast<size_t>(common_prefix_bits(own_, id));
    // With 5 buckets, an id sharing 9 bits goes to bucket 4, the last, until splits make a bucket
    // 9.
    return std::min(bits, buckets_.size() - 1);
}

void Crouting_table::split_last() {
    size_t depth = buckets_.size() - 1;
    Cbucket& last = buckets_.back();
    Cbucket deeper;
    deeper.last_changed = last.last_changed;
    // The old last bucket keeps the nodes sharing exactly depth bits. At depth 3, a node sharing 3
    // bits stays and one sharing 4 or more moves.
    auto moves = [&](const Cnode& n) {
        return static_cast<size_t>(common_prefix_bits(own_, n.id)) > depth;
    };
    for (const Cnode& n : last.nodes)
        if (moves(n))
            deeper.nodes.push_back(n);
    std::erase_if(last.nodes, moves);
    for (const Cnode& n : last.waiting)
        if (moves(n))
            deeper.waiting.push_back(n);
    std::erase_if(last.waiting, moves);
    // This may reallocate buckets_, after which the reference `last` must not be used.
    buckets_.push_back(std::move(deeper));
    // Replacements move up into the places the split freed.
    for (size_t b = buckets_.size() - 2; b < buckets_.size(); b++) {
        Cbucket& k = buckets_[b];
        while (k.nodes.size() < bucket_size && !k.waiting.empty()) {
            // The newest replacement goes first, as the one heard from most recently.
            k.nodes.push_back(k.waiting.back());
            k.waiting.pop_back();
        }
    }
}

Crouting_table::Cnode* Crouting_table::find(const Cnet_address& address, size_t* bucket) {
    for (size_t b = 0; b < buckets_.size(); b++) {
        for (Cnode& n : buckets_[b].nodes) {
            if (n.address == address) {
                if (bucket)
                    *bucket = b;
                return &n;
            }
        }
    }
    return nullptr;
}

bool Crouting_table::contains(const Cnet_address& address) const {
    // find() changes nothing itself; it is non-const only because it hands out a pointer to a
    // mutable node.
    return const_cast<Crouting_table*>(this)->find(address) != nullptr;
}

void Crouting_table::heard(const Cnode_id& id, const Cnet_address& address, int64_t now,
                           bool response, std::vector<Cnode>* to_ping) {
    // Our own id is not stored, and a node without an address or port could not be queried.
    if (id == own_ || address.empty() || address.port() == 0)
        return;
    if (Cnode* n = find(address)) {
        if (n->id != id) {
            // Another id at a known address: believed only from a response.
            if (!response)
                return;
            n->id = id;
        }
        // Only a response clears the failures. A node's own query renews last_heard if it has
        // answered us before; one that never answered stays questionable however often it asks.
        if (response) {
            n->responded = true;
            n->failures = 0;
            n->last_heard = now;
        } else if (n->responded) {
            n->last_heard = now;
        }
        buckets_[bucket_of(n->id)].last_changed = now;
        return;
    }
    Cnode fresh;
    fresh.id = id;
    fresh.address = address;
    fresh.last_heard = now;
    fresh.responded = response;
    // Goes round again only after a split. Each split adds a bucket and the count is capped at
    // 160, so the loop ends even when all the nodes keep falling on the same side.
    for (;;) {
        size_t b = bucket_of(id);
        Cbucket& k = buckets_[b];
        // One id in one bucket once: a second address claiming it waits.
        bool id_taken =
            std::any_of(k.nodes.begin(), k.nodes.end(), [&](const Cnode& n) { return n.id == id; });
        if (!id_taken && k.nodes.size() < bucket_size) {
            k.nodes.push_back(fresh);
            k.last_changed = now;
            return;
        }
        if (!id_taken && b == buckets_.size() - 1 && buckets_.size() < 160) {
            split_last();
            continue;
        }
        if (!id_taken) {
            // A bad node gives up its place only when the bucket is full and cannot split, so
            // splitting is tried first.
            for (Cnode& n : k.nodes) {
                if (state(n, now) == bad) {
                    n = fresh;
                    k.last_changed = now;
                    return;
                }
            }
        }
        // Kept among the replacements (a known one moves to the newest place).
        std::erase_if(k.waiting, [&](const Cnode& n) { return n.address == address; });
        if (k.waiting.size() >= replacements)
            k.waiting.pop_front();
        if (response || k.waiting.size() < replacements)
            k.waiting.push_back(fresh);
        if (to_ping) {
            // last_queried is read but not set here: the 5-second gap holds only if the caller
            // reports its pings through queried().
            for (const Cnode& n : k.nodes)
                if (state(n, now) == questionable && now - n.last_queried >= 5000)
                    to_ping->push_back(n);
        }
        return;
    }
}

void Crouting_table::failed(const Cnet_address& address, int64_t now) {
    size_t b = 0;
    Cnode* n = find(address, &b);
    if (!n) {
        // A replacement is dropped at its first failure; the two-failure allowance is for nodes
        // that hold a place.
        for (Cbucket& k : buckets_)
            std::erase_if(k.waiting, [&](const Cnode& w) { return w.address == address; });
        return;
    }
    n->failures++;
    if (state(*n, now) != bad)
        return;
    Cbucket& k = buckets_[b];
    // A node left in place as bad comes through here again at its next failure, and is replaced
    // then if a replacement has arrived.
    if (k.waiting.empty())
        return; // a bad node stays until something better comes
    *n = k.waiting.back();
    k.waiting.pop_back();
    k.last_changed = now;
}

void Crouting_table::queried(const Cnet_address& address, int64_t now) {
    if (Cnode* n = find(address))
        n->last_queried = now;
}

std::vector<Crouting_table::Cnode> Crouting_table::closest(const Cnode_id& target, size_t count,
                                                           int64_t now) const {
    std::vector<Cnode> out;
    for (const Cbucket& k : buckets_)
        for (const Cnode& n : k.nodes)
            if (state(n, now) != bad)
                out.push_back(n);
    auto by_distance = [&](const Cnode& a, const Cnode& b) { return nearer(target, a.id, b.id); };
    // Only the `count` nearest need ordering, so a larger set is sorted partially and cut.
    if (out.size() > count) {
        std::partial_sort(out.begin(), out.begin() + static_cast<ptrdiff_t>(count), out.end(),
                          by_distance);
        out.resize(count);
    } else {
        std::sort(out.begin(), out.end(), by_distance);
    }
    return out;
}

std::vector<Cnode_id> Crouting_table::due_refreshes(int64_t now) {
    std::vector<Cnode_id> out;
    for (size_t b = 0; b < buckets_.size(); b++) {
        if (now - buckets_[b].last_changed < refresh_after_ms)
            continue;
        // Marked when the id is handed out, not when its lookup ends, so the next call does not
        // return the same bucket again. For the last of 5 buckets the id shares 4 + 8 = 12 bits
        // with ours; 159 is the longest prefix that still differs from own_.
        buckets_[b].last_changed = now;
        // The last bucket holds every deeper prefix too: an id near ours.
        out.push_back(b + 1 == buckets_.size()
                          ? random_id_in_bucket(own_, std::min<int>(159, int(b) + 8))
                          : random_id_in_bucket(own_, static_cast<int>(b)));
    }
    return out;
}

std::vector<Crouting_table::Cnode> Crouting_table::due_pings(int64_t now, size_t count) {
    std::vector<Cnode> out;
    for (Cbucket& k : buckets_) {
        for (Cnode& n : k.nodes) {
            if (out.size() >= count)
                return out;
            if (state(n, now) == questionable && now - n.last_queried >= 60 * 1000) {
                // Set before the copy is taken, so the caller's copy carries it too. The scan
                // starts at the first bucket each time, and this mark is what lets the next call
                // move on to later nodes.
                n.last_queried = now;
                out.push_back(n);
            }
        }
    }
    return out;
}

size_t Crouting_table::size() const {
    size_t n = 0;
    for (const Cbucket& k : buckets_)
        n += k.nodes.size();
    return n;
}

size_t Crouting_table::good_count(int64_t now) const {
    size_t n = 0;
    for (const Cbucket& k : buckets_)
        for (const Cnode& c : k.nodes)
            n += state(c, now) == good ? 1 : 0;
    return n;
}

size_t Crouting_table::replacement_count() const {
    size_t n = 0;
    for (const Cbucket& k : buckets_)
        n += k.waiting.size();
    return n;
}

std::vector<Crouting_table::Cnode> Crouting_table::all() const {
    std::vector<Cnode> out;
    for (const Cbucket& k : buckets_)
        out.insert(out.end(), k.nodes.begin(), k.nodes.end());
    return out;
}
