// The built-in tracker's datagram handler fed a sequence of datagrams. Each
// record: 1 byte of flags (low 2 bits pick one of four senders; bit 2 puts
// the sender's valid connection id in front, so announces and scrapes get
// past the id check), 2 bytes of length, the datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <arpa/inet.h>

#include "tracker/udp_tracker.h"
#include "tracker/udp_tracker_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint32_t senders[4] = {htonl(0x7f000001), htonl(0x0a000002), htonl(0x08080808),
                                        htonl(0xc0a80101)};
    Cudp_tracker tracker(1000);
    int32_t now = 1000;
    unsigned char reply[Cudp_tracker::max_reply_size];
    while (size >= 3) {
        uint8_t flags = data[0];
        size_t length = data[1] | size_t(data[2]) << 8;
        data += 3;
        size -= 3;
        if (length > size)
            length = size;
        std::vector<unsigned char> d(data, data + length);
        data += length;
        size -= length;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = senders[flags & 3];
        from.sin_port = htons(6881);
        if ((flags & 4) && d.size() >= 8) {
            uint64_t id = tracker.connection_id(from.sin_addr.s_addr);
            for (int i = 0; i < 8; i++)
                d[i] = static_cast<unsigned char>(id >> (56 - 8 * i));
        }
        size_t n = tracker.handle(d.data(), d.size(), from, now, reply);
        if (n > Cudp_tracker::max_reply_size)
            __builtin_trap();
        if (flags & 8)
            now += 1000; // let peers age and expire
        if (flags & 16)
            tracker.expire(now);
    }
    return 0;
}
