// Reads arbitrary text as a zevp:// link. A link that reads names exactly one
// 20-byte hash, and the link a torrent writes from what was read reads back
// the same trackers and hash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/zevp_link.h"
#include "torrent/torrent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Czevp_link link;
    int r = parse_zevp_link(text, link);
    if (r < 0 || r > 5 || !zevp_link_error_text(r))
        abort();
    if (r != 0)
        return 0;
    if (link.info_hash.size() != 20)
        abort();
    Ctorrent t;
    t.info_hash = link.info_hash;
    t.trackers = link.trackers;
    Czevp_link back;
    if (parse_zevp_link(t.link(), back) != 0 || back.info_hash != link.info_hash ||
        back.trackers != link.trackers || !back.peers.empty())
        abort();
    return 0;
}
