#include "torrent/torrent_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/stream.h"

namespace {

// Creates every folder on the way to `name`; failures are left to the open
// that follows.
void make_folders(const std::string& name) {
    for (size_t i = name.find('/', 1); i != std::string::npos; i = name.find('/', i + 1))
        ::mkdir(name.substr(0, i).c_str(), 0777);
}

} // namespace

Ctorrent_file::Ctorrent_file(Ctorrent_file&& o) noexcept
    : fd(o.fd), merkle_hash(std::move(o.merkle_hash)), merkle_tree(std::move(o.merkle_tree)),
      left(o.left), path(std::move(o.path)), offset(o.offset), priority(o.priority), size(o.size),
      read_only(o.read_only), parked(o.parked) {
    o.fd = -1;
}

Ctorrent_file& Ctorrent_file::operator=(Ctorrent_file&& o) noexcept {
    if (this != &o) {
        close();
        fd = o.fd;
        o.fd = -1;
        merkle_hash = std::move(o.merkle_hash);
        merkle_tree = std::move(o.merkle_tree);
        left = o.left;
        path = std::move(o.path);
        offset = o.offset;
        priority = o.priority;
        size = o.size;
        read_only = o.read_only;
        parked = o.parked;
    }
    return *this;
}

Ctorrent_file::~Ctorrent_file() {
    close();
}

int Ctorrent_file::open_read_write(const std::string& name, bool create, bool full_size) {
    close();
    if (create)
        make_folders(name);
    int h = ::open(name.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (h < 0)
        return 1;
    fd = h;
    read_only = false;
    if (create && full_size) {
        // Give the file its full size at once. Extending with ftruncate never
        // overwrites bytes already there (unlike writing a zero byte at the
        // end of a file that existed).
        struct stat st;
        if (::fstat(h, &st) == 0 && st.st_size < size)
            (void)::ftruncate(h, size);
    }
    return 0;
}

int Ctorrent_file::open_read_only(const std::string& name) {
    close();
    int h = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (h < 0)
        return 1;
    fd = h;
    read_only = true;
    return 0;
}

void Ctorrent_file::close() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    read_only = false;
}

void Ctorrent_file::dump(Cstream_writer& w) const {
    w.write_int(8, static_cast<uint64_t>(left));
    w.write_string(path);
    w.write_int(4, static_cast<uint64_t>(static_cast<int32_t>(priority)));
    w.write_int(8, static_cast<uint64_t>(size));
    w.write_string(merkle_hash);
}
