// Names arbitrary peer ids. A name is never empty for a non-empty id, holds
// no control character, and stays short enough for a list column.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/peer_client_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string id(reinterpret_cast<const char*>(data), size);
    std::string name = peer_client_name(id);
    if (name.empty() != id.empty() || name.size() > 2 * id.size() + 32)
        abort();
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            abort();
    return 0;
}
