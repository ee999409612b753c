#include "peer/peer_wire.h"

#include "foundation/clock.h"

namespace peer_wire {

std::string handshake(std::string_view info_hash, std::string_view peer_id) {
    std::string h;
    h.reserve(handshake_size);
    h += static_cast<char>(protocol_name.size());
    h += protocol_name;
    h.append(extension_protocol_byte, '\0');
    h += static_cast<char>(extension_protocol_bit);
    h.append(7 - extension_protocol_byte - 1, '\0');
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

int64_t now() {
    return monotonic_seconds();
}

void advance_clock_for_tests(int32_t seconds) {
    advance_monotonic_clock_for_tests(std::chrono::seconds(seconds));
}

} // namespace peer_wire
