#pragma once

#include <memory>
#include <string_view>

#include "torrent/torrent_host.h"

// A host for the fuzzed torrents' links: it opens no links, has no tracker
// and takes no new peers, so a run touches nothing but the bytes it is fed.
class Cnull_torrent_host : public Ctorrent_host {
public:
    int seeding_ratio() const override { return 0; }
    bool accepting_peers() const override { return false; }
    Cnet_address public_address() const override { return {}; }
    int bound_peer_port() const override { return 6881; }
    bool end_mode() const override { return true; }
    std::unique_ptr<Cpeer_link_base> make_outgoing_link(Ctorrent&, const Cnet_address&) override {
        return nullptr;
    }
    std::unique_ptr<Cpeer_link_base>
    make_incoming_link(Ctorrent&, std::string_view, const Cnet_address&, const Csocket&) override {
        return nullptr;
    }
    std::unique_ptr<Ctracker_client_base> make_tracker_client(Ctorrent&) override {
        return nullptr;
    }
};
