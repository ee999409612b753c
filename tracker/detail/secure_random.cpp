#include "tracker/detail/secure_random.h"

#include <cerrno>
#include <cstdlib>

#include <openssl/rand.h>
#include <sys/random.h>

void secure_random(void* data, size_t size) {
    unsigned char* p = static_cast<unsigned char*>(data);
    while (size) {
        ssize_t r = getrandom(p, size, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        p += r;
        size -= static_cast<size_t>(r);
    }
    if (size && RAND_bytes(p, static_cast<int>(size)) != 1) {
        // Neither source works: the system is unusable for secure randomness;
        // stop rather than hand out predictable values.
        abort();
    }
}

uint32_t secure_random_u32() {
    uint32_t v;
    secure_random(&v, sizeof v);
    return v;
}

uint64_t secure_random_u64() {
    uint64_t v;
    secure_random(&v, sizeof v);
    return v;
}
