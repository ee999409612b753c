// The HTTP tracker reply parser, fed any bytes as the body of a 200 reply
// ("peers" and "peers6" in either form).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tracker/http_tracker_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > http_reply_capacity)
        size = http_reply_capacity; // the client never parses more
    Ctracker_reply r =
        parse_http_reply(200, std::string_view(reinterpret_cast<const char*>(data), size), size);
    for (const Cnet_address& p : r.peers)
        if (p.empty())
            __builtin_trap(); // every peer has an address of a family
    if (!r.success && !r.peers.empty())
        __builtin_trap();
    return 0;
}
