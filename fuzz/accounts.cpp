// The tracker accounts reader, in buffer and file form: any content reads
// without passing its end, and what it reads writes back and reads the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tracker/accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cbuffer content(data, size);
    Ctracker_accounts a;
    a.read(content);
    Cbuffer written = a.write();
    Ctracker_accounts b;
    b.read(written);
    if (b.write().view() != written.view())
        __builtin_trap();

    const std::string key(32, '\x5a');
    Ctracker_accounts f;
    f.read_file_form(content, key);
    Ctracker_accounts g;
    g.read_file_form(f.write_file_form(key), key);
    if (g.write().view() != f.write().view())
        __builtin_trap();
    return 0;
}
