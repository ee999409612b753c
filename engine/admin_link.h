#pragma once

#include <cstddef>
#include <deque>
#include <string_view>

#include <netinet/in.h>

#include "foundation/buffer.h"
#include "foundation/ring_buffer.h"
#include "foundation/socket.h"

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
// itself. A length that can never fit the receive ring closes the link.
class Cadmin_link {
public:
    static constexpr size_t receive_size = 524288;
    static constexpr size_t send_size = 65536;
    // Largest payload a frame may carry: the ring holds receive_size - 1 bytes.
    static constexpr size_t max_payload = receive_size - 1 - 4;
    static constexpr size_t pending_limit = 4 << 20;
    // Requests handled per call of post_select, so that a client sending a
    // thousand at once cannot hold up the rest of the loop; the others wait
    // for the next cycle, which does not sleep meanwhile.
    static constexpr int frames_per_cycle = 64;

    Cadmin_link(Cadmin_handler& handler, const sockaddr_in& remote, const Csocket& socket);

    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    bool closed() const { return closed_; }
    const sockaddr_in& remote() const { return remote_; }
    // Reply bytes made and not yet sent.
    size_t unsent() const { return send_.total_readable() + pending_bytes_; }

private:
    void receive();
    void handle_frames();
    void handle_payload(std::string_view payload);
    void queue_frame(const Cbuffer& frame);
    void refill();
    void send();
    void close();
    bool stalled() const { return pending_bytes_ > pending_limit; }

    Cring_buffer receive_;
    Cring_buffer send_;
    sockaddr_in remote_;
    Csocket socket_;
    Cadmin_handler& handler_;
    std::deque<Cbuffer> pending_; // whole reply frames behind the send ring
    size_t pending_offset_ = 0;   // bytes of pending_.front() already in the ring
    size_t pending_bytes_ = 0;
    int frames_left_ = 0;  // of this cycle's share
    bool backlog_ = false; // complete requests wait for the next cycle
    bool closed_ = false;
};
