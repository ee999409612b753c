#include "torrent/positional_io.h"

#include <cerrno>
#include <unistd.h>

bool read_at(int fd, unsigned char* data, int64_t size, int64_t position) {
    while (size > 0) {
        ssize_t n = ::pread(fd, data, static_cast<size_t>(size), position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        position += n;
    }
    return true;
}

bool write_at(int fd, const unsigned char* data, int64_t size, int64_t position) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, static_cast<size_t>(size), position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        position += n;
    }
    return true;
}
