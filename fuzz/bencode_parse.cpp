// Parses arbitrary bytes as bencode. Whatever parses must encode to exactly
// encoded_size() bytes, and that canonical encoding must read back the same.
#include <cstdlib>
#include <cstring>

#include "foundation/bencode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cbencode_value v;
    if (v.parse(data, size))
        return 0;
    Cbuffer encoded = v.encode();
    if (encoded.size() != v.encoded_size())
        abort();
    Cbencode_value back;
    if (back.parse(encoded.data(), encoded.size()) || !(back == v))
        abort();
    Cbuffer again = back.encode();
    if (again.size() != encoded.size() || memcmp(again.data(), encoded.data(), again.size()))
        abort();
    return 0;
}
