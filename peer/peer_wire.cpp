#include "peer/peer_wire.h"

#include <atomic>

#include "foundation/alert.h"

namespace peer_wire {

namespace {
std::atomic<int32_t> clock_offset{0};
}

std::string handshake(std::string_view info_hash, std::string_view peer_id) {
    std::string h;
    h.reserve(handshake_size);
    h += static_cast<char>(protocol_name.size());
    h += protocol_name;
    h.append(7, '\0');
    h += static_cast<char>(own_reserved_last);
    h += info_hash.substr(0, 20);
    h.append(20 - std::min<size_t>(20, info_hash.size()), '\0');
    h += peer_id.substr(0, 20);
    h.append(20 - std::min<size_t>(20, peer_id.size()), '\0');
    return h;
}

bool protocol_matches(std::string_view head) {
    return head.size() >= 20 && static_cast<unsigned char>(head[0]) == protocol_name.size() &&
           head.substr(1, 19) == protocol_name;
}

int32_t now() {
    return now_seconds() + clock_offset.load();
}

void advance_clock_for_tests(int32_t seconds) {
    clock_offset += seconds;
}

} // namespace peer_wire
