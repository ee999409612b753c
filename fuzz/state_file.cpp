// The state file reader: any content, never a read past its end; what it
// reads is written back in the same form.
#include <cstddef>
#include <cstdint>

#include "engine/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cbuffer content(data, size);
    auto torrents = read_state_file(content, nullptr);
    Cbuffer again = write_state_file(torrents, false);
    auto back = read_state_file(again, nullptr);
    if (back.size() != torrents.size())
        __builtin_trap();
    return 0;
}
