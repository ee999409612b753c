// The tracker client's reading of UDP replies: the first 4 bytes are the
// transaction id it waits for (the top bit of the first byte set: the reply
// came over IPv6, its peers 18 bytes each), the rest is the datagram
// (connect reply, then announce or error reply).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tracker/udp_tracker_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    uint32_t tid;
    memcpy(&tid, data, 4);
    bool over_ipv6 = data[0] & 0x80;
    data += 4;
    size -= 4;
    if (size > udp_datagram_capacity)
        size = udp_datagram_capacity;
    uint64_t connection_id = 0;
    read_udp_connect_reply(data, size, tid, connection_id);
    Ctracker_reply reply;
    if (read_udp_announce_reply(data, size, tid, reply, over_ipv6) && reply.success) {
        // Every peer entry lies inside the datagram, of the exchange's family
        // (a mapped IPv6 address is the IPv4 peer).
        if (20 + reply.peers.size() * (over_ipv6 ? 18 : 6) > size)
            __builtin_trap();
        for (const Cnet_address& p : reply.peers)
            if (p.empty() || (!over_ipv6 && !p.is_v4()))
                __builtin_trap();
    }
    return 0;
}
