// Wraps arbitrary bytes in a gzip member and parses that: the result must be
// the same as parsing the bytes themselves.
#include <cstdlib>

#include "foundation/bencode.h"
#include "foundation/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cbuffer member = gzip(data, size);
    Cbencode_value wrapped;
    int wrapped_result = wrapped.parse(member.data(), member.size());
    // Input that is gzip itself may hit the layer bound one layer earlier.
    bool is_gzip = size > 9 && data[0] == 0x1f && data[1] == 0x8b && data[2] == 0x08;
    if (is_gzip)
        return 0;
    Cbencode_value plain;
    int plain_result = plain.parse(data, size);
    if (wrapped_result != plain_result || (!plain_result && !(wrapped == plain)))
        abort();
    return 0;
}
