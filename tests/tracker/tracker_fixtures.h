#pragma once

// Shared pieces of the tracker tests: a fake torrent for the tracker client,
// a loop that drives it on real loopback sockets, and a bounded wait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>

#include "foundation/alert.h"
#include "foundation/clock.h"
#include "foundation/socket_set.h"
#include "tracker/tracker_client.h"

inline uint32_t dotted(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Cfake_torrent : public Ctracker_torrent_view {
public:
    std::string hash = std::string(20, '\x11');
    std::string id = "-HV0001-abcdefghijkl";
    int64_t down = 0;
    int64_t left_bytes = 1000;
    int64_t up = 0;
    bool is_running = true;
    std::vector<std::string> list;
    int32_t leechers = -1;
    int32_t seeders = -1;
    std::map<uint32_t, uint16_t> peers; // IPv4 peers, network order
    std::set<Cnet_address> peers6;
    std::vector<Calert> alerts;
    int peer_port = 6881;
    uint32_t public_address = 0;
    bool accepting = true;
    uint32_t bind_address = 0;
    Cnet_address bind6;        // in place of bind_address when set
    Cnet_address ipv6_address; // told to HTTP trackers
    std::map<std::string, std::pair<std::string, std::string>> accounts;
    int32_t clock = 0; // 0: the system clock

    const std::string& info_hash() const override { return hash; }
    const std::string& peer_id() const override { return id; }
    int64_t downloaded() const override { return down; }
    int64_t left() const override { return left_bytes; }
    int64_t uploaded() const override { return up; }
    bool running() const override { return is_running; }
    std::vector<std::string>& trackers() override { return list; }
    void set_swarm(int32_t l, int32_t s) override {
        leechers = l;
        seeders = s;
    }
    void add_new_peer(const Cnet_address& a) override {
        if (a.is_v4())
            peers[a.ipv4_n()] = a.port_n();
        else
            peers6.insert(a);
    }
    void alert(const Calert& a) override { alerts.push_back(a); }
    int bound_peer_port() const override { return peer_port; }
    uint32_t public_ipa() const override { return public_address; }
    bool accepting_peers() const override { return accepting; }
    uint32_t bind_ipa() const override { return bind_address; }
    Cnet_address bind_net_address() const override {
        return bind6 ? bind6 : Ctracker_torrent_view::bind_net_address();
    }
    Cnet_address public_ipv6() const override { return ipv6_address; }
    bool tracker_account(const std::string& host, std::string& user,
                         std::string& password) const override {
        auto a = accounts.find(host);
        if (a == accounts.end())
            return false;
        user = a->second.first;
        password = a->second.second;
        return true;
    }
    int32_t now() const override {
        return clock ? clock : static_cast<int32_t>(monotonic_seconds());
    }

    bool has_alert(const std::string& message) const {
        for (const Calert& a : alerts)
            if (a.message() == message)
                return true;
        return false;
    }
    bool has_alert_prefix(const std::string& prefix) const {
        for (const Calert& a : alerts)
            if (a.message().compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    std::string alert_text() const {
        std::string t;
        for (const Calert& a : alerts)
            t += std::to_string(a.level()) + " " + a.message() + "\n";
        return t;
    }
};

// One pass of the engine loop for a tracker client: sets, a short wait, act.
inline void drive_once(Ctracker_client& c, int timeout_ms = 20) {
    Csocket_set r, w, e;
    c.pre_select(r, w, e);
    wait_sets(r, w, e, timeout_ms);
    c.post_select(r, w, e);
}

// Drives the client until `done` holds or the (generous) timeout passes.
inline bool drive_until(Ctracker_client& c, const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        drive_once(c);
    }
    return true;
}
