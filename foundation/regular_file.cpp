#include "foundation/regular_file.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/buffer.h"

std::string file_kind_text(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return "is a directory";
    case S_IFIFO:
        return "is a FIFO";
    case S_IFSOCK:
        return "is a socket";
    case S_IFCHR:
    case S_IFBLK:
        return "is a device";
    default:
        return "is not a regular file";
    }
}

file_read read_regular_file(const std::string& path, Cbuffer& content, std::string& problem) {
    content.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT)
            return file_read::missing;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            problem = file_kind_text(st.st_mode);
            return file_read::not_regular;
        }
        problem = std::string("cannot be read: ") + std::strerror(e);
        return file_read::unreadable;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        ::close(fd);
        return file_read::unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = file_kind_text(st.st_mode);
        ::close(fd);
        return file_read::not_regular;
    }
    if (st.st_size > INT32_MAX) {
        problem = "is too large";
        ::close(fd);
        return file_read::unreadable;
    }
    size_t size = static_cast<size_t>(st.st_size);
    Cbuffer bytes(size);
    unsigned char* w = bytes.write_start(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, w + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
            ::close(fd);
            return file_read::unreadable;
        }
        if (n == 0)
            break; // shortened meanwhile: what is there is the file
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.shrink(done);
    content = std::move(bytes);
    return file_read::ok;
}
