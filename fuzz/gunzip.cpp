// Inflates arbitrary bytes as a gzip member; also checks that gzip of the
// bytes inflates back to them.
#include <cstdlib>
#include <cstring>

#include "foundation/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cbuffer out = gunzip(data, size);
    if (out.size() > gunzip_max_size)
        abort();
    // Touch every byte so that uninitialised or stray memory would show.
    volatile unsigned sum = 0;
    for (size_t i = 0; i < out.size(); i++)
        sum = sum + out.data()[i];

    Cbuffer member = gzip(data, size);
    Cbuffer back = gunzip(member);
    if (back.size() != size || (size && memcmp(back.data(), data, size)))
        abort();
    return 0;
}
