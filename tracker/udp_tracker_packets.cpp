#include "tracker/udp_tracker_packets.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "foundation/sha1.h"
#include "foundation/stream.h"
#include "foundation/text.h"

std::string udp_connect_request(uint32_t transaction_id) {
    std::string d(udp_connect_size, '\0');
    Cstream_writer w(d.data());
    w.write_int(8, udp_protocol_id);
    w.write_int(4, ua_connect);
    w.write_int(4, transaction_id);
    return d;
}

std::string udp_announce_request(uint64_t connection_id, uint32_t transaction_id,
                                 const Cannounce& a, const std::string* user,
                                 const std::string* password) {
    bool account = user && password;
    std::string d(account ? udp_account_announce_size : udp_announce_size, '\0');
    Cstream_writer w(d.data());
    w.write_int(8, connection_id);
    w.write_int(4, ua_announce);
    w.write_int(4, transaction_id);
    std::string hash = a.info_hash, id = a.peer_id;
    hash.resize(20);
    id.resize(20);
    w.write_data(hash.data(), 20);
    w.write_data(id.data(), 20);
    w.write_int(8, a.downloaded);
    w.write_int(8, a.left);
    w.write_int(8, a.uploaded);
    w.write_int(4, a.event);
    w.write_data(&a.public_ipa, 4); // already in network order
    w.write_int(4, a.key);
    w.write_int(4, 0xffffffff);
    w.write_int(2, a.peer_port);
    if (account) {
        std::string name = user->substr(0, 8);
        w.write_data(name.data(), name.size()); // the rest stays zero
        std::string signed_part = d.substr(0, 106) + compute_sha1(*password);
        std::string digest = compute_sha1(signed_part);
        memcpy(d.data() + 106, digest.data(), 8);
    }
    return d;
}

bool read_udp_connect_reply(const void* data, size_t size, uint32_t transaction_id,
                            uint64_t& connection_id) {
    if (size < 16)
        return false;
    Cstream_reader r(data, size);
    uint32_t action = r.read_int(4);
    uint32_t tid = r.read_int(4);
    if (action != ua_connect || tid != transaction_id)
        return false;
    connection_id = r.read_int(8);
    return true;
}

bool read_udp_announce_reply(const void* data, size_t size, uint32_t transaction_id,
                             Ctracker_reply& reply, bool over_ipv6) {
    if (size < 8)
        return false;
    Cstream_reader r(data, size);
    uint32_t action = r.read_int(4);
    if (r.read_int(4) != transaction_id)
        return false;
    const char* bytes = static_cast<const char*>(data);
    if (action == ua_announce && size >= 20) {
        reply.success = true;
        reply.interval = static_cast<int32_t>(r.read_int(4));
        reply.leechers = static_cast<int32_t>(r.read_int(4));
        reply.seeders = static_cast<int32_t>(r.read_int(4));
        reply.incomplete = reply.leechers;
        reply.complete = reply.seeders;
        size_t entry = over_ipv6 ? 18 : 6;
        reply.notes.push_back({6, "Tracker: " + number_text((size - 20) / entry) + " peers (" +
                                      number_text(size) + " bytes)"});
        for (size_t i = 20; i + entry <= size; i += entry)
            if (std::optional<Cnet_address> a =
                    Cnet_address::from_compact(std::string_view(bytes + i, entry)))
                reply.peers.push_back(*a);
        return true;
    }
    if (action == ua_error) {
        reply.notes.push_back(
            {3, "Tracker: failure reason: " + std::string(bytes + 8, bytes + size)});
        return true;
    }
    return false;
}
