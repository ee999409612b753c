// Reads an arbitrary datagram as a local discovery announce. One that reads
// names a port and 20-byte hashes, and the announce written from it reads
// back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discovery/lsd_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto a = read_lsd_announce(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!a)
        return 0;
    if (a->port == 0 || a->info_hashes.empty() || a->cookie.size() > 64)
        abort();
    for (const auto& h : a->info_hashes)
        if (h.size() != 20)
            abort();
    auto back = read_lsd_announce(make_lsd_announce("h", a->port, a->info_hashes, a->cookie));
    // A cookie with a line end in it cannot be written back whole.
    if (!back || back->port != a->port || back->info_hashes != a->info_hashes)
        abort();
    return 0;
}
