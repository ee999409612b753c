// Reads arbitrary text as a magnet link. A link that reads names exactly one
// 20-byte hash within the limits, and the link written from what was read
// reads back the same parts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "torrent/magnet_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Cmagnet_uri m;
    magnet_error e = parse_magnet_uri(text, m);
    if (!magnet_error_text(e))
        abort();
    if (e != magnet_error::none) {
        if (!m.info_hash.empty() || !m.name.empty() || !m.trackers.empty() || !m.peers.empty())
            abort();
        return 0;
    }
    if (m.info_hash.size() != 20 || m.trackers.size() > max_magnet_trackers ||
        m.peers.size() > max_magnet_peers || m.name.size() > max_magnet_name)
        abort();
    Cmagnet_uri back;
    if (parse_magnet_uri(write_magnet_uri(m), back) != magnet_error::none ||
        back.info_hash != m.info_hash || back.name != m.name || back.trackers != m.trackers ||
        back.peers != m.peers)
        abort();
    return 0;
}
