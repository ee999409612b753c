#pragma once

#include <cstdint>

#include "peer/peer_extension.h"

// The info dictionary in 4 KiB blocks (get_info, info): served to any
// remote, and asked for, one block at a time, by a torrent that lacks it.
class Cinfo_blocks : public Cpeer_extension {
public:
    void handle(Cpeer_link& link, unsigned char id, const unsigned char* payload,
                size_t size) override;
    // Asks for the next block the torrent lacks.
    void step(Cpeer_link& link) override;

private:
    void serve(Cpeer_link& link, const unsigned char* payload, size_t size);
    void take(Cpeer_link& link, const unsigned char* payload, size_t size);

    // The block asked for and not yet answered (-1 none), and when.
    int32_t asked_ = -1;
    int64_t asked_time_ = 0;
};
