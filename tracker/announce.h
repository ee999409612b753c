#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/net_address.h"

// What one announce tells a tracker, from the torrent and the server.
struct Cannounce {
    std::string info_hash; // 20 bytes
    std::string peer_id;   // 20 bytes
    int64_t downloaded = 0;
    int64_t left = 0;
    int64_t uploaded = 0;
    int event = 0;           // 0 none, 1 completed, 2 started, 3 stopped
    uint32_t public_ipa = 0; // network order, 0 when unset
    Cnet_address ipv6;       // a global IPv6 address to be reached at (HTTP), or nothing
    uint16_t peer_port = 0;  // host order
    uint32_t key = 0;        // UDP only
};

// An alert a reply asks the client to record.
struct Ctracker_note {
    int level;
    std::string message;
};

// What a tracker reply (HTTP or UDP) yields once parsed.
struct Ctracker_reply {
    bool success = false;
    int64_t interval = 0;
    int32_t leechers = 0;
    int32_t seeders = 0;
    // The swarm's counts as the reply stated them: -1 where it said nothing
    // (UDP replies give no "downloaded").
    int64_t complete = -1;
    int64_t incomplete = -1;
    int64_t downloaded = -1;
    std::vector<Cnet_address> peers; // either family
    std::vector<Ctracker_note> notes;
};

// A tracker's interval is followed from 300 seconds up to one day.
constexpr int32_t min_announce_interval = 300;
constexpr int32_t max_announce_interval = 24 * 60 * 60;
int32_t announce_wait(int64_t interval);
