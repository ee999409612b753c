// The built-in tracker's datagram handler fed a sequence of datagrams. Each
// record: 1 byte of flags (low 2 bits pick one of four senders, IPv6 ones
// with bit 5; bit 2 puts the sender's valid connection id in front, so
// announces and scrapes get past the id check), 2 bytes of length, the
// datagram.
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
    static const Cnet_address senders6[4] = {
        *Cnet_address::parse("[::1]:6881"), *Cnet_address::parse("[2001:db8::2]:6881"),
        *Cnet_address::parse("[2001:db8::3]:6882"), *Cnet_address::parse("[fd00::1]:6881")};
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
        Cnet_address from =
            flags & 32 ? senders6[flags & 3] : Cnet_address::v4(senders[flags & 3], 6881);
        if ((flags & 4) && d.size() >= 8) {
            uint64_t id = tracker.connection_id(from);
            for (int i = 0; i < 8; i++)
                d[i] = static_cast<unsigned char>(id >> (56 - 8 * i));
        }
        size_t n = tracker.handle(d.data(), d.size(), from, now, reply);
        if (n > Cudp_tracker::max_reply_size)
            __builtin_trap();
        // An announce reply to an IPv6 sender holds whole IPv6 peers, and no
        // more than fit the smallest IPv6 link.
        bool announced =
            n >= 20 && reply[0] == 0 && reply[1] == 0 && reply[2] == 0 && reply[3] == 1;
        if (announced && from.is_v6() &&
            ((n - 20) % 18 != 0 || n - 20 > Cudp_tracker::max_peers6_sent * 18))
            __builtin_trap();
        if (flags & 8)
            now += 1000; // let peers age and expire
        if (flags & 16)
            tracker.expire(now);
    }
    return 0;
}
