#pragma once

#include <cstdint>

// What a rate limit has left to hand out: bytes, and when it was last
// refilled. The upload steps count in monotonic seconds, the download step in
// milliseconds.
struct Crate_budget {
    int64_t bytes = 0;
    int64_t time = 0;
    // Thousandths of a byte earned and not yet handed out (milliseconds).
    int64_t residue = 0;
    // Turns the order in which a crowd of links is served.
    uint64_t turn = 0;
};
