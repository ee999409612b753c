#include "peer/request_depth.h"

#include <algorithm>

void Crequest_depth::restart() {
    slow_start_ = true;
    slow_start_bytes_ = int64_t(min_wire_requests) * wire_request_bytes;
    first_block_ = -1;
}

void Crequest_depth::block_received(int bytes, int64_t now) {
    if (!slow_start_)
        return;
    if (first_block_ < 0)
        first_block_ = now;
    slow_start_bytes_ = std::min<int64_t>(slow_start_bytes_ + std::max(bytes, 0),
                                          int64_t(max_wire_requests) * wire_request_bytes);
}

int Crequest_depth::requests(int64_t rate, int request_bytes, int remote_limit, int64_t now) {
    if (slow_start_ && first_block_ >= 0 && now - first_block_ >= slow_start_seconds)
        slow_start_ = false;
    int64_t bytes = std::max<int64_t>(rate, 0) * queue_seconds;
    if (slow_start_)
        bytes = std::max(bytes, slow_start_bytes_);
    bytes = std::clamp<int64_t>(bytes, int64_t(min_wire_requests) * wire_request_bytes,
                                int64_t(max_wire_requests) * wire_request_bytes);
    int64_t size = std::max(request_bytes, 1);
    int64_t n = (bytes + size - 1) / size;
    if (remote_limit > 0)
        n = std::min<int64_t>(n, remote_limit);
    return static_cast<int>(std::max<int64_t>(n, 1));
}
