#include "dht/dht_node.h"

#include <algorithm>

namespace {

std::string transaction_text(uint16_t t) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(t >> 8);
    s[1] = static_cast<char>(t & 0xff);
    return s;
}

// The queries this node answers; others get error 204.
bool is_known_method(const std::string& m) {
    return m == "ping" || m == "find_node" || m == "get_peers" || m == "announce_peer";
}

} // namespace

Cdht_node::Cdht_node(int family, const Cnode_id& id, Csend send, int64_t now)
    : family_(family), send_(std::move(send)), table_(id, now), tokens_(now),
      last_maintenance_(now) {
    dht_random(&next_transaction_, sizeof next_transaction_);
}

Cbencode_value Cdht_node::with_id() const {
    Cbencode_value v(Cbencode_value::vt_dictionary);
    v.set("id", table_.own_id().str());
    return v;
}

void Cdht_node::send(const Cnet_address& to, const std::string& datagram) {
    stats_.datagrams_out++;
    stats_.bytes_out += datagram.size();
    send_(to, datagram);
}

bool Cdht_node::query(const Cnet_address& to, const std::string& method, Cbencode_value args,
                      int lookup, int64_t now) {
    if (transactions_.size() >= max_transactions || to.family() != family_)
        return false;
    uint16_t t = next_transaction_++;
    while (transactions_.count(t))
        t = next_transaction_++;
    transactions_[t] = {to, method, lookup, now};
    table_.queried(to, now);
    send(to, krpc::encode_query(transaction_text(t), method, std::move(args)));
    return true;
}

void Cdht_node::receive(std::string_view datagram, const Cnet_address& from, int64_t now) {
    stats_.datagrams_in++;
    stats_.bytes_in += datagram.size();
    if (from.family() != family_ || from.port() == 0) {
        stats_.dropped++;
        return;
    }
    krpc::Cmessage m;
    if (!krpc::parse(datagram, m)) {
        stats_.dropped++;
        return;
    }
    if (m.kind == krpc::Cmessage::query) {
        if (!allowed(from, now)) {
            stats_.rate_limited++;
            return;
        }
        answer(m, from, now);
        return;
    }
    take_response(m, from, now);
}

bool Cdht_node::allowed(const Cnet_address& from, int64_t now) {
    int64_t second = now / 1000;
    if (global_rate_.second != second)
        global_rate_ = {second, 0};
    if (global_rate_.count >= global_rate)
        return false;
    Cnet_address key = from.with_port(0);
    auto i = rates_.find(key);
    if (i == rates_.end()) {
        // Full: the entries of earlier seconds go; if all are of this second
        // the newcomer waits for the next.
        if (rates_.size() >= rate_addresses) {
            std::erase_if(rates_, [&](const auto& e) { return e.second.second != second; });
            if (rates_.size() >= rate_addresses)
                return false;
        }
        i = rates_.emplace(key, Crate{second, 0}).first;
    }
    if (i->second.second != second)
        i->second = {second, 0};
    if (i->second.count >= per_address_rate)
        return false;
    i->second.count++;
    global_rate_.count++;
    return true;
}

std::string Cdht_node::nodes_of(const Cnode_id& target, int64_t now) const {
    std::string s;
    for (const Crouting_table::Cnode& n : table_.closest(target, Crouting_table::bucket_size, now))
        s += krpc::write_node({n.id, n.address});
    return s;
}

void Cdht_node::answer(const krpc::Cmessage& m, const Cnet_address& from, int64_t now) {
    auto refuse = [&](int code, std::string_view text) {
        send(from, krpc::encode_error(m.transaction, code, text));
    };
    if (!m.has_sender) {
        refuse(krpc::protocol_error, "missing id");
        return;
    }
    if (!is_known_method(m.method)) {
        refuse(krpc::method_unknown, "method unknown");
        return;
    }
    const Cbencode_value& a = m.body;
    Cbencode_value r = with_id();
    if (m.method == "find_node") {
        const std::string& target = a.find("target").string();
        if (target.size() != Cnode_id::size) {
            refuse(krpc::protocol_error, "bad target");
            return;
        }
        r.set(nodes_key(), nodes_of(Cnode_id::from(target), now));
    } else if (m.method == "get_peers") {
        const std::string& hash = a.find("info_hash").string();
        if (hash.size() != Cnode_id::size) {
            refuse(krpc::protocol_error, "bad info_hash");
            return;
        }
        Cnode_id info_hash = Cnode_id::from(hash);
        r.set("token", tokens_.make(from, now));
        r.set(nodes_key(), nodes_of(info_hash, now));
        // An answer stays within one unfragmented datagram.
        size_t most = family_ == AF_INET6 ? 30 : 50;
        std::vector<Cnet_address> peers = store_.peers(info_hash, most, now);
        if (!peers.empty()) {
            Cbencode_value values(Cbencode_value::vt_list);
            for (const Cnet_address& p : peers)
                values.append(p.compact());
            r.set("values", std::move(values));
        }
    } else if (m.method == "announce_peer") {
        const std::string& hash = a.find("info_hash").string();
        int64_t port = a.find("port").integer();
        bool implied = a.find("implied_port").integer() != 0;
        if (hash.size() != Cnode_id::size || (!implied && (port <= 0 || port > 65535))) {
            refuse(krpc::protocol_error, "bad announce");
            return;
        }
        if (!tokens_.valid(a.find("token").string(), from, now)) {
            refuse(krpc::protocol_error, "bad token");
            return;
        }
        store_.announce(Cnode_id::from(hash),
                        implied ? from : from.with_port(static_cast<uint16_t>(port)), now);
    }
    stats_.queries_answered++;
    send(from, krpc::encode_response(m.transaction, std::move(r), from));
    // A read-only node (BEP 43) asks but never answers: it is not kept.
    if (a.find("ro").integer() != 1)
        table_.heard(m.sender, from, now, false);
}

void Cdht_node::take_response(const krpc::Cmessage& m, const Cnet_address& from, int64_t now) {
    if (m.transaction.size() != 2) {
        stats_.dropped++;
        return;
    }
    uint16_t t = static_cast<uint16_t>((static_cast<unsigned char>(m.transaction[0]) << 8) |
                                       static_cast<unsigned char>(m.transaction[1]));
    auto i = transactions_.find(t);
    // An answer from elsewhere than where the query went is not ours: a
    // guessed transaction id ends nothing.
    if (i == transactions_.end() || i->second.to != from) {
        stats_.dropped++;
        return;
    }
    Ctransaction tr = i->second;
    transactions_.erase(i);
    Clookup* l = tr.lookup ? lookup(tr.lookup) : nullptr;
    Clookup::Ccandidate* c = l ? l->find(from) : nullptr;
    if (l && l->in_flight > 0 && !tr.slow)
        l->in_flight--;
    if (m.kind == krpc::Cmessage::error || !m.has_sender) {
        if (c)
            c->state = Clookup::Ccandidate::failed;
        return;
    }
    std::vector<Crouting_table::Cnode> to_ping;
    table_.heard(m.sender, from, now, true, &to_ping);
    for (const Crouting_table::Cnode& n : to_ping)
        query(n.address, "ping", with_id(), 0, now);
    if (!m.seen_at.empty())
        note_seen_at(m.seen_at, from, now);
    if (!l || !c)
        return;
    // A bootstrap node keeps its place at the front: it is no candidate
    // for the nearest.
    c->state = Clookup::Ccandidate::answered;
    if (c->id_known)
        c->id = m.sender;
    l->answers++;
    for (const krpc::Cnode_info& n :
         krpc::read_nodes(m.body.find(nodes_key()).string(), family_ == AF_INET6)) {
        if (n.id != table_.own_id())
            l->add(n.id, n.address);
    }
    if (l->get_peers) {
        c = l->find(from); // the vector may have moved
        if (c)
            c->token = m.body.find("token").string().substr(0, 64);
        std::vector<Cnet_address> fresh;
        for (const Cnet_address& p : krpc::read_values(m.body.find("values"))) {
            if (p.family() != family_ || l->peers_seen.size() >= Clookup::max_peers)
                continue;
            if (l->peers_seen.insert(p).second)
                fresh.push_back(p);
        }
        if (!fresh.empty() && l->found)
            l->found(fresh);
    }
}

void Cdht_node::note_seen_at(const Cnet_address& seen_at, const Cnet_address& reporter,
                             int64_t now) {
    Cnet_address a = seen_at.with_port(0);
    if (a.family() != family_ || !a.is_global() || a == external_.with_port(0))
        return;
    if (seen_at_votes_.size() >= 16 && !seen_at_votes_.count(a))
        seen_at_votes_.clear();
    std::vector<Cnet_address>& voters = seen_at_votes_[a];
    Cnet_address who = reporter.with_port(0);
    if (std::find(voters.begin(), voters.end(), who) == voters.end() && voters.size() < 8)
        voters.push_back(who);
    // Three nodes at different addresses agree: believed.
    if (voters.size() >= 3) {
        seen_at_votes_.clear();
        set_external_address(a, now);
    }
}

void Cdht_node::set_external_address(const Cnet_address& address, int64_t now) {
    external_ = address.with_port(0);
    if (!id_fits_address(table_.own_id(), external_)) {
        unsigned char r = 0;
        dht_random(&r, 1);
        table_.set_own_id(id_for_address(external_, r), now);
    }
}

void Cdht_node::add_contact(const Cnet_address& address, int64_t now) {
    if (address.family() != family_ || address.port() == 0 || table_.contains(address))
        return;
    query(address, "ping", with_id(), 0, now);
}

void Cdht_node::add_saved(const Cnode_id& id, const Cnet_address& address, int64_t now) {
    if (address.family() == family_)
        table_.heard(id, address, now, false);
}

Clookup* Cdht_node::lookup(int number) {
    for (Clookup& l : lookups_)
        if (l.number == number)
            return &l;
    return nullptr;
}

int Cdht_node::start_lookup(const Cnode_id& target, bool get_peers, int64_t now) {
    if (lookups_.size() >= max_lookups)
        return 0;
    lookups_.emplace_back(next_lookup_++, target, get_peers, now);
    Clookup& l = lookups_.back();
    for (const Crouting_table::Cnode& n : table_.closest(target, Clookup::k * 2, now))
        l.add(n.id, n.address);
    if (l.candidates().empty()) {
        for (const Cnet_address& b : bootstrap_)
            if (b.family() == family_)
                l.add(Cnode_id(), b, false);
    }
    return l.number;
}

int Cdht_node::get_peers(const Cnode_id& info_hash, int announce_port,
                         std::function<void(const std::vector<Cnet_address>&)> found,
                         std::function<void(const Clookup&)> done, int64_t now) {
    int n = start_lookup(info_hash, true, now);
    if (Clookup* l = lookup(n)) {
        l->announce_port = announce_port;
        l->found = std::move(found);
        l->done = std::move(done);
        step_lookups(now);
    }
    return n;
}

int Cdht_node::find_node(const Cnode_id& target, int64_t now,
                         std::function<void(const Clookup&)> done) {
    int n = start_lookup(target, false, now);
    if (Clookup* l = lookup(n)) {
        l->done = std::move(done);
        step_lookups(now);
    }
    return n;
}

void Cdht_node::step_lookups(int64_t now) {
    for (auto i = lookups_.begin(); i != lookups_.end();) {
        Clookup& l = *i;
        for (Clookup::Ccandidate* c : l.next(now)) {
            Cbencode_value args = with_id();
            if (l.get_peers)
                args.set("info_hash", l.target.str());
            else
                args.set("target", l.target.str());
            if (!query(c->address, l.get_peers ? "get_peers" : "find_node", std::move(args),
                       l.number, now)) {
                c->state = Clookup::Ccandidate::failed;
                l.in_flight--;
            }
        }
        if (l.complete(now)) {
            finish(l, now);
            i = lookups_.erase(i);
        } else {
            ++i;
        }
    }
}

void Cdht_node::finish(Clookup& l, int64_t now) {
    l.finished = true;
    if (l.get_peers && l.announce_port > 0) {
        for (const Clookup::Ccandidate* c : l.announce_targets()) {
            Cbencode_value args = with_id();
            args.set("info_hash", l.target.str());
            args.set("port", l.announce_port);
            args.set("token", c->token);
            args.set("implied_port", 0);
            query(c->address, "announce_peer", std::move(args), 0, now);
        }
    }
    // Pending answers to it are dropped as they come.
    for (auto& [t, tr] : transactions_)
        if (tr.lookup == l.number)
            tr.lookup = 0;
    if (l.bootstrap) {
        bootstrapping_ = false;
        if (l.answers == 0) {
            next_bootstrap_ = now + bootstrap_wait_;
            bootstrap_wait_ = std::min<int64_t>(bootstrap_wait_ * 2, 10 * 60 * 1000);
        } else {
            bootstrap_wait_ = bootstrap_retry_ms;
        }
        if (on_bootstrap)
            on_bootstrap(l.answers);
    }
    if (l.done)
        l.done(l);
}

void Cdht_node::bootstrap(int64_t now) {
    if (bootstrapping_ || now < next_bootstrap_ || table_.size() > 0)
        return;
    bool any = std::any_of(bootstrap_.begin(), bootstrap_.end(),
                           [&](const Cnet_address& b) { return b.family() == family_; });
    if (!any)
        return;
    int n = start_lookup(table_.own_id(), false, now);
    if (Clookup* l = lookup(n)) {
        l->bootstrap = true;
        bootstrapping_ = true;
    }
}

void Cdht_node::tick(int64_t now) {
    for (auto i = transactions_.begin(); i != transactions_.end();) {
        Ctransaction& tr = i->second;
        Clookup* l = tr.lookup ? lookup(tr.lookup) : nullptr;
        Clookup::Ccandidate* c = l ? l->find(tr.to) : nullptr;
        if (now - tr.sent < query_timeout_ms) {
            // A slow node no longer holds its lookup back: the next are asked.
            if (l && !tr.slow && now - tr.sent >= Clookup::short_timeout_ms) {
                tr.slow = true;
                if (l->in_flight > 0)
                    l->in_flight--;
                if (c && c->state == Clookup::Ccandidate::asked)
                    c->state = Clookup::Ccandidate::slow;
            }
            ++i;
            continue;
        }
        table_.failed(tr.to, now);
        if (l) {
            if (c)
                c->state = Clookup::Ccandidate::failed;
            if (l->in_flight > 0 && !tr.slow)
                l->in_flight--;
        }
        i = transactions_.erase(i);
    }
    bootstrap(now);
    if (now - last_maintenance_ >= 5000) {
        last_maintenance_ = now;
        if (table_.size() > 0) {
            for (const Cnode_id& target : table_.due_refreshes(now))
                find_node(target, now);
        }
        for (const Crouting_table::Cnode& n : table_.due_pings(now, 8))
            query(n.address, "ping", with_id(), 0, now);
        store_.expire(now);
    }
    step_lookups(now);
}
