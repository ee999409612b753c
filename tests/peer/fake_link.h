#pragma once

#include <climits>
#include <cstdint>

#include "torrent/peer_link_base.h"

// A link of a torrent with no socket behind it, for the choker and the rate
// steps: they see only what the test sets here, and the test reads back what
// they chose.
class Cfake_link : public Cpeer_link_base {
public:
    int pre_select(Csocket_set&, Csocket_set&, Csocket_set&) override { return -1; }
    bool post_select(Csocket_set&, Csocket_set&, Csocket_set&) override { return false; }
    int state() const override { return link_state; }
    void close() override {}
    Cnet_address remote_address() const override { return {}; }
    int64_t remote_left() const override { return 1; }
    void piece_valid(int) override {}
    void piece_done(Ctorrent_piece&) override {}
    bool remote_interested() const override { return interested; }
    int down_rate() override { return down; }
    int up_rate() override { return up; }
    bool local_choked() const override { return choked; }
    void set_choked(bool c) override {
        choked = c;
        changes++;
    }
    int64_t bytes_waiting() const override { return waiting; }
    void set_send_allowance(int32_t bytes) override { send = bytes; }
    void set_receive_allowance(int32_t bytes) override { receive = bytes; }
    int32_t receive_allowance() const override { return receive; }
    size_t pre_dump(bool) const override { return 0; }
    void dump(Cstream_writer&, bool) override {}

    int link_state = state_connected;
    bool interested = true;
    int down = 0;        // what the remote sends us
    int up = 0;          // what we send it
    int64_t waiting = 0; // bytes queued to go out
    bool choked = true;
    int changes = 0; // chokes and unchokes sent
    int32_t send = 0;
    int32_t receive = INT32_MAX;
};
