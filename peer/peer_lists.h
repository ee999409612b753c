#pragma once

#include <cstdint>

#include "peer/peer_extension.h"

// Peer lists between peers of one torrent (get_peers, peers): asked for once
// at the start of a link whose remote set the reserved bit, answered at most
// every five minutes with every link of the torrent.
class Cpeer_lists : public Cpeer_extension {
public:
    void handle(Cpeer_link& link, unsigned char id, const unsigned char* payload,
                size_t size) override;
    void connected(Cpeer_link& link) override;

private:
    void answer(Cpeer_link& link, size_t size);
    void take(Cpeer_link& link, const unsigned char* payload, size_t size);

    int64_t asked_ = 0; // when this side asked (0 never)
    int64_t sent_ = 0;  // when this side last answered
};
