#pragma once

#include <cstdint>

// How many requests a link keeps outstanding: enough bytes for
// `queue_seconds` of the link's measured download rate, never fewer than
// `min_wire_requests` 16 KiB wire blocks and never more than
// `max_wire_requests` of them (the same bytes for the 32 KiB chunk requests
// of a Merkle torrent), nor more requests than the remote said it queues.
//
// A new link has no rate yet: in slow start its depth grows by the size of
// every block received (one more request per block, so the depth doubles
// each round trip), until the rate has been measured for
// `slow_start_seconds`. From then on the rate alone decides; slow start
// begins again when the link has nothing outstanding (after a choke, a stall
// or a gap in what it wants), and never takes the depth below what the rate
// asks for.
//
// 3 seconds of the rate (as libtorrent) rather than Transmission's 10: the
// queue only has to cover a round trip and the longest pause of a remote
// that serves in rounds (Transmission's half second), with room for the rate
// to grow between measurements (the depth carries 3 s / RTT times the rate
// it measured). A deeper queue buys nothing on such links and costs: more
// pieces begun and not finished, more work lost when a remote without the
// Fast extension chokes, more duplicates in end mode.
class Crequest_depth {
public:
    static constexpr int queue_seconds = 3;
    static constexpr int min_wire_requests = 16;
    static constexpr int max_wire_requests = 500;
    static constexpr int wire_request_bytes = 16384;
    static constexpr int slow_start_seconds = 3;

    // Back to slow start from the floor.
    void restart();
    // A block of `bytes` came in at second `now`.
    void block_received(int bytes, int64_t now);
    bool slow_start() const { return slow_start_; }

    // Requests of `request_bytes` each to keep outstanding at second `now`,
    // for a link receiving `rate` bytes per second from a remote that takes
    // at most `remote_limit` requests (0: it did not say).
    int requests(int64_t rate, int request_bytes, int remote_limit, int64_t now);

private:
    bool slow_start_ = true;
    // Bytes slow start has grown to.
    int64_t slow_start_bytes_ = int64_t(min_wire_requests) * wire_request_bytes;
    // When the first block since the restart came; -1 before it.
    int64_t first_block_ = -1;
};
