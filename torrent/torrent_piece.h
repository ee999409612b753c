#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/net_address.h"

class Cpeer_link_base;

// One piece of a torrent's byte space.
class Ctorrent_piece {
public:
    static constexpr int32_t default_chunk_size = 32768;

    int32_t size = 0;
    std::string hash; // 20 bytes of "pieces" (empty in a Merkle torrent)
    // Links with requests outstanding on this piece.
    std::set<Cpeer_link_base*> peers;
    // Connected peers known to have the piece.
    int32_t peer_count = 0;
    // One received flag per chunk; empty while no block of the piece was written.
    std::vector<unsigned char> chunks;
    int32_t chunks_left = 0;
    // The addresses of the peers whose chunks are in the piece
    // since it was last checked.
    std::vector<Cnet_address> senders;
    int32_t chunk_size = default_chunk_size;
    bool valid = false;
    // All chunks are in and the hasher is checking the piece: it is neither
    // requested nor written to until the result is in.
    bool verifying = false;
    // Its blocks still queued for writing.
    int32_t writes_pending = 0;
    // All chunks are in and it waits for its writes before its check.
    bool assembled = false;
    // A write of it failed while it waited: asked for again once they end.
    bool write_failed = false;
    // Highest priority of the files the piece overlaps.
    int8_t priority = 0;

    int chunk_count() const { return (size + chunk_size - 1) / chunk_size; }
    // Size of chunk k (the last one may be shorter).
    int chunk_bytes(int k) const {
        int64_t rest = static_cast<int64_t>(size) - static_cast<int64_t>(k) * chunk_size;
        return rest < chunk_size ? static_cast<int>(rest) : chunk_size;
    }
};
