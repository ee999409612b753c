#include "engine/server_dht.h"

#include <cstdlib>
#include <set>

#include "engine/server.h"
#include "foundation/bencode.h"
#include "foundation/local_only.h"
#include "foundation/socket_set.h"
#include "tracker/host_lookup.h"

namespace {

Calert dht_alert(int level, std::string message) {
    return Calert(now_seconds(), level, std::move(message), "DHT");
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now().time_since_epoch())
        .count();
}

// A lookup again in 15 to 30 minutes.
int64_t next_round(int64_t now) {
    unsigned char r = 0;
    dht_random(&r, 1);
    return now + (15 * 60 + r * 15 * 60 / 255) * 1000LL;
}

constexpr int64_t far_future = INT64_MAX / 2;

} // namespace

Cserver_dht::Cserver_dht(Cserver& server)
    // With HARVANE_LOCAL_ONLY (the test suite) nothing goes to the public
    // routers unless a setting names them.
    : server_(server), bootstrap_(local_only() ? "" : default_bootstrap) {
    service_.on_bootstrap = [this](int family, size_t answers) {
        if (answers == 0)
            server_.alert(dht_alert(3, std::string("bootstrap of the ") +
                                           (family == AF_INET6 ? "IPv6" : "IPv4") +
                                           " DHT found no node; trying again later"));
    };
}

Cserver_dht::~Cserver_dht() = default;

void Cserver_dht::set_bootstrap(const std::string& list) {
    bootstrap_ = list;
    bootstrap_changed_ = true;
}

void Cserver_dht::load(const std::string& saved) {
    saved_ = saved;
}

std::string Cserver_dht::save() const {
    return service_.is_open() ? service_.save() : saved_;
}

void Cserver_dht::close() {
    if (service_.is_open())
        saved_ = service_.save();
    service_.close();
    bound_port_ = 0;
}

void Cserver_dht::open_if_due(int64_t now) {
    int setting = port_setting_;
    int want = setting < 0 ? server_.bound_peer_port() : setting;
    if (want == service_.port() && (want == 0 || service_.is_open()))
        return;
    if (want == failed_port_)
        return;
    close();
    if (want <= 0)
        return;
    if (!service_.open(want, server_.bind_ipa())) {
        failed_port_ = want;
        server_.alert(dht_alert(3, "the DHT port " + std::to_string(want) +
                                       " cannot be opened: " + error_name(Csocket::last_error())));
        return;
    }
    failed_port_ = 0;
    bound_port_ = want;
    if (!saved_.empty())
        service_.load(saved_, now);
    saved_.clear();
    // Every torrent is looked up again on the new port.
    next_lookup_.clear();
}

void Cserver_dht::resolve_bootstrap() {
    bootstrap_changed_ = false;
    bootstrap_nodes_.clear();
    pending_hosts_.clear();
    size_t at = 0;
    while (at <= bootstrap_.size() && pending_hosts_.size() + bootstrap_nodes_.size() < 32) {
        size_t end = bootstrap_.find(',', at);
        if (end == std::string::npos)
            end = bootstrap_.size();
        std::string entry = bootstrap_.substr(at, end - at);
        at = end + 1;
        while (!entry.empty() && entry.front() == ' ')
            entry.erase(0, 1);
        while (!entry.empty() && entry.back() == ' ')
            entry.pop_back();
        if (entry.empty())
            continue;
        if (auto a = Cnet_address::parse(entry)) {
            bootstrap_nodes_.push_back(*a);
            continue;
        }
        size_t colon = entry.rfind(':');
        int port = colon == std::string::npos ? 0 : std::atoi(entry.c_str() + colon + 1);
        if (port <= 0 || port > 65535) {
            server_.alert(dht_alert(3, "DHT bootstrap node " + entry + " has no port"));
            continue;
        }
        Cpending_host p;
        p.host = entry.substr(0, colon);
        p.port = static_cast<uint16_t>(port);
        p.lookup = std::make_unique<Chost_lookup>(p.host, server_.bind_ipa());
        pending_hosts_.push_back(std::move(p));
    }
    service_.set_bootstrap(bootstrap_nodes_);
}

void Cserver_dht::collect_lookups() {
    bool changed = false;
    for (auto i = pending_hosts_.begin(); i != pending_hosts_.end();) {
        Chost_lookup::t_status s = i->lookup->status();
        if (s == Chost_lookup::ls_pending) {
            ++i;
            continue;
        }
        if (s == Chost_lookup::ls_done) {
            bootstrap_nodes_.push_back(Cnet_address::v4(i->lookup->ipa(), i->port));
            changed = true;
        } else {
            server_.alert(dht_alert(3, "DHT bootstrap node " + i->host + " does not resolve"));
        }
        i = pending_hosts_.erase(i);
    }
    if (changed)
        service_.set_bootstrap(bootstrap_nodes_);
}

void Cserver_dht::own_handles(Csocket_set& read) {
    open_if_due(now_ms());
    service_.add_handles(read);
}

void Cserver_dht::pre_select(Csocket_set& read, Csocket_set& write) {
    if (!service_.is_open())
        return;
    if (bootstrap_changed_)
        resolve_bootstrap();
    for (Cpending_host& p : pending_hosts_)
        p.lookup->pre_select(read, write);
}

void Cserver_dht::post_select(const Csocket_set& read, const Csocket_set& write) {
    if (!service_.is_open())
        return;
    int64_t now = now_ms();
    for (Cpending_host& p : pending_hosts_)
        p.lookup->post_select(read, write);
    collect_lookups();
    service_.post_select(read, now);
    // Timers every 100 ms at most: a busy loop does not spin them.
    if (now - last_tick_ >= 100) {
        last_tick_ = now;
        service_.tick(now);
        look_up_torrents(now);
    }
}

void Cserver_dht::look_up_torrents(int64_t now) {
    std::set<std::string> open;
    for (const auto& t : server_.torrents()) {
        open.insert(t->info_hash);
        if (!t->running || t->private_torrent || t->info_hash.size() != 20) {
            // Looked up again when it runs again.
            next_lookup_.erase(t->info_hash);
            continue;
        }
        auto [i, fresh] = next_lookup_.emplace(t->info_hash, 0);
        if (!fresh && i->second > now)
            continue;
        i->second = far_future;
        std::string hash = t->info_hash;
        auto found = [this, hash](const std::vector<Cnet_address>& peers) {
            for (const auto& o : server_.torrents()) {
                if (o->info_hash != hash)
                    continue;
                for (const Cnet_address& p : peers)
                    o->add_new_peer(p);
            }
        };
        auto done = [this, hash](size_t answers) {
            auto j = next_lookup_.find(hash);
            if (j == next_lookup_.end())
                return;
            // Nobody answered (no node known yet): soon again.
            int64_t at = now_ms();
            j->second = answers == 0 ? at + 30 * 1000 : next_round(at);
        };
        service_.get_peers(hash, server_.bound_peer_port(), found, done, now);
    }
    // Torrents gone are forgotten.
    for (auto i = next_lookup_.begin(); i != next_lookup_.end();)
        i = open.count(i->first) ? std::next(i) : next_lookup_.erase(i);
}

void Cserver_dht::node_hint(const Cnet_address& address) {
    if (service_.is_open())
        service_.add_contact(address, now_ms());
}

Cbencode_value Cserver_dht::status() const {
    Cbencode_value d(Cbencode_value::vt_dictionary);
    Cdht_node::Cstats s = service_.stats();
    d.set("port", bound_port_.load());
    d.set("nodes", service_.node_count());
    d.set("datagrams in", s.datagrams_in);
    d.set("datagrams out", s.datagrams_out);
    d.set("bytes in", s.bytes_in);
    d.set("bytes out", s.bytes_out);
    d.set("dropped", s.dropped);
    d.set("rate limited", s.rate_limited);
    return d;
}

// The server's DHT settings and hooks.

void Cserver::dht_port(int v) {
    dht_->port_setting(v);
}

int Cserver::dht_port_setting() const {
    return dht_->port_setting();
}

int Cserver::dht_port() const {
    return dht_->bound_port();
}

void Cserver::dht_bootstrap(const std::string& v) {
    std::lock_guard<Cserver> g(*this);
    dht_->set_bootstrap(v);
}

std::string Cserver::dht_bootstrap() {
    std::lock_guard<Cserver> g(*this);
    return dht_->bootstrap();
}

void Cserver::dht_node_hint(const Cnet_address& address) {
    dht_->node_hint(address);
}
