// A DHT node fed a sequence of datagrams. Each record: 1 byte of flags (low
// 2 bits pick one of four senders; bit 2 puts the transaction id of the
// node's last query to that sender in place of the first "t" value's 2
// bytes, so that answers get past the transaction check; bit 3 moves the
// clock 4 s on, expiring queries; bit 4 starts a lookup), 2 bytes of length,
// the datagram. Anything the node sends must fit one datagram.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "dht/dht_node.h"
#include "dht/krpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Cnet_address senders[4] = {
        Cnet_address::parse("10.0.0.2:6881").value(), Cnet_address::parse("10.0.0.3:1").value(),
        Cnet_address::parse("8.8.8.8:6881").value(), Cnet_address::parse("192.168.1.1:9").value()};
    std::map<Cnet_address, std::string> last_query;
    int64_t now = 1000000;
    Cdht_node node(
        AF_INET, Cnode_id::from(std::string(20, 'n')),
        [&](const Cnet_address& to, std::string_view d) {
            if (d.size() > krpc::max_datagram)
                __builtin_trap();
            krpc::Cmessage m;
            if (krpc::parse(d, m) && m.kind == krpc::Cmessage::query)
                last_query[to] = m.transaction;
        },
        now);
    for (const Cnet_address& s : senders)
        node.add_contact(s, now);
    while (size >= 3) {
        uint8_t flags = data[0];
        size_t length = data[1] | size_t(data[2]) << 8;
        data += 3;
        size -= 3;
        if (length > size)
            length = size;
        std::string d(reinterpret_cast<const char*>(data), length);
        data += length;
        size -= length;
        const Cnet_address& from = senders[flags & 3];
        if (flags & 4) {
            size_t at = d.find("1:t2:");
            auto q = last_query.find(from);
            if (at != std::string::npos && q != last_query.end() && q->second.size() == 2)
                d.replace(at + 5, 2, q->second);
        }
        node.receive(d, from, now);
        if (flags & 8)
            now += 4000;
        if (flags & 16)
            node.get_peers(Cnode_id::from(std::string(20, 'h')), 6881, {}, {}, now);
        node.tick(now);
    }
    return 0;
}
