#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include <netinet/in.h>

#include "foundation/buffer.h"
#include "foundation/ring_buffer.h"
#include "foundation/socket.h"
#include "torrent/metainfo.h"

class Cbencode_value;
class Csocket_set;

// What answers the requests of admin links: the server.
class Cadmin_handler {
public:
    virtual ~Cadmin_handler() = default;
    virtual Cbencode_value admin_request(const Cbencode_value& request) = 0;
};

// One connection accepted on the admin port. Frames in both directions are a
// 4-byte big-endian length n, then n payload bytes; a payload is "@" and a
// bencoded dictionary. A frame of length 0 is a keep-alive.
//
// A reply that does not fit the send ring waits whole in a queue behind it;
// while more than `pending_limit` bytes wait, the link neither reads nor
// handles requests, so a client that never reads its replies only stalls
// itself.
//
// Frames that fit the receive ring are read there. Only "open torrent" may
// be larger (a .torrent of up to max_metainfo_size): such a frame is read into
// a buffer of its own that grows with the bytes that arrive, within a budget
// shared by every link. Any other length above the ring closes the link.
//
// A link that holds part of a request, or replies its client does not read,
// for `idle_ms` without progress is closed: such clients hold memory.
class Cadmin_link {
public:
    static constexpr size_t receive_size = 524288;
    static constexpr size_t send_size = 65536;
    // Largest payload the receive ring holds: the ring holds receive_size - 1
    // bytes.
    static constexpr size_t max_payload = receive_size - 1 - 4;
    // Largest payload of an "open torrent" frame: the metainfo and the few
    // bytes of the request around it.
    static constexpr size_t max_open_payload = max_metainfo_size + 4096;
    // Bytes that the large frames of every link may hold at once.
    static constexpr size_t large_budget = 2 * max_open_payload;
    static constexpr size_t pending_limit = 1 << 20;
    static constexpr int default_idle_ms = 30000;
    // Requests handled per call of post_select, so that a client sending a
    // thousand at once cannot hold up the rest of the loop; the others wait
    // for the next cycle, which does not sleep meanwhile.
    static constexpr int frames_per_cycle = 64;

    Cadmin_link(Cadmin_handler& handler, const Cnet_address& remote, const Csocket& socket,
                int idle_ms = default_idle_ms);
    ~Cadmin_link();
    Cadmin_link(const Cadmin_link&) = delete;
    Cadmin_link& operator=(const Cadmin_link&) = delete;

    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    bool closed() const { return closed_; }
    const Cnet_address& remote() const { return remote_; }
    // Reply bytes made and not yet sent.
    size_t unsent() const { return send_.total_readable() + pending_bytes_; }
    // Bytes held by the large frames of every link.
    static size_t large_bytes();

private:
    using t_clock = std::chrono::steady_clock;
    void receive();
    void receive_large();
    bool start_large(size_t n);
    void end_large();
    void check_idle();
    void handle_frames();
    void handle_payload(std::string_view payload);
    void queue_frame(const Cbuffer& frame);
    void refill();
    void send();
    void close();
    bool stalled() const { return pending_bytes_ > pending_limit; }

    Cring_buffer receive_;
    Cring_buffer send_;
    Cnet_address remote_;
    Csocket socket_;
    Cadmin_handler& handler_;
    std::deque<Cbuffer> pending_; // whole reply frames behind the send ring
    size_t pending_offset_ = 0;   // bytes of pending_.front() already in the ring
    size_t pending_bytes_ = 0;
    std::string large_;      // a frame above the ring: its payload so far
    size_t large_size_ = 0;  // the whole payload's size, 0 when none is read
    size_t large_got_ = 0;   // bytes of it read
    size_t large_held_ = 0;  // large_'s size, counted in the budget
    bool held_much_ = false; // memory worth handing back when the link closes
    t_clock::time_point last_receive_;
    t_clock::time_point last_send_;
    int idle_ms_;
    int frames_left_ = 0;  // of this cycle's share
    bool backlog_ = false; // complete requests wait for the next cycle
    bool closed_ = false;
};
