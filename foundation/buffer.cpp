#include "foundation/buffer.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// The shared record: count, size, then the bytes in the same allocation.
struct Cbuffer::Crecord {
    std::atomic<int> count;
    size_t size;
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }

    static Crecord* make(size_t size) {
        void* memory = ::operator new(sizeof(Crecord) + size);
        return new (memory) Crecord{1, size};
    }
    static void free(Crecord* record) {
        record->~Crecord();
        ::operator delete(record);
    }
};

namespace {

// A file is read into one buffer; a buffer's size is a signed 32-bit count,
// so larger files are refused before any allocation is attempted.
constexpr off_t max_file_size = INT32_MAX;

// Writes every byte, retrying partial writes and interruptions.
bool write_all(int fd, const unsigned char* data, size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

Cbuffer::Cbuffer(const void* data, size_t size) {
    if (!size)
        return;
    record_ = Crecord::make(size);
    memcpy(record_->bytes(), data, size);
}

Cbuffer::Cbuffer(size_t size) {
    if (size)
        record_ = Crecord::make(size);
}

Cbuffer::Cbuffer(const Cbuffer& other) : record_(other.record_) {
    if (record_)
        record_->count.fetch_add(1, std::memory_order_relaxed);
}

Cbuffer::Cbuffer(Cbuffer&& other) noexcept : record_(other.record_) {
    other.record_ = nullptr;
}

Cbuffer& Cbuffer::operator=(const Cbuffer& other) {
    if (record_ == other.record_)
        return *this;
    if (other.record_)
        other.record_->count.fetch_add(1, std::memory_order_relaxed);
    release();
    record_ = other.record_;
    return *this;
}

Cbuffer& Cbuffer::operator=(Cbuffer&& other) noexcept {
    if (this == &other)
        return *this;
    release();
    record_ = other.record_;
    other.record_ = nullptr;
    return *this;
}

Cbuffer::~Cbuffer() {
    release();
}

void Cbuffer::release() {
    // The last holder frees the bytes after every other holder's last use.
    if (record_ && record_->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Crecord::free(record_);
    record_ = nullptr;
}

const unsigned char* Cbuffer::data() const {
    return record_ ? record_->bytes() : nullptr;
}

size_t Cbuffer::size() const {
    return record_ ? record_->size : 0;
}

std::string_view Cbuffer::view() const {
    if (!record_)
        return {};
    return std::string_view(reinterpret_cast<const char*>(record_->bytes()), record_->size);
}

unsigned char* Cbuffer::write_start(size_t size) {
    if (!size) {
        // Nothing to write: the buffer becomes empty. The caller still gets a
        // valid pointer, so that copying 0 bytes to it is well defined.
        release();
        static unsigned char nothing[1];
        return nothing;
    }
    if (!record_ || record_->size != size) {
        release();
        record_ = Crecord::make(size);
    } else if (record_->count.load(std::memory_order_acquire) != 1) {
        Crecord* copy = Crecord::make(size);
        memcpy(copy->bytes(), record_->bytes(), size);
        release();
        record_ = copy;
    }
    return record_->bytes();
}

void Cbuffer::shrink(size_t size) {
    if (!record_ || size >= record_->size)
        return;
    if (!size) {
        release();
        return;
    }
    if (record_->count.load(std::memory_order_acquire) != 1) {
        // Other holders keep seeing the full bytes.
        Crecord* copy = Crecord::make(size);
        memcpy(copy->bytes(), record_->bytes(), size);
        release();
        record_ = copy;
        return;
    }
    record_->size = size;
}

size_t Cbuffer::copy_out(void* destination) const {
    if (record_)
        memcpy(destination, record_->bytes(), record_->size);
    return size();
}

void Cbuffer::clear() {
    release();
}

int Cbuffer::read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    struct stat status;
    if (fstat(fd, &status) || status.st_size < 0 || status.st_size > max_file_size) {
        ::close(fd);
        return 1;
    }
    size_t size = static_cast<size_t>(status.st_size);
    unsigned char* w = write_start(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, w + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done < size) {
        clear();
        return 1;
    }
    return 0;
}

int Cbuffer::write_file(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 1;
    size_t written = size() ? fwrite(data(), 1, size(), f) : 0;
    bool ok = written == size();
    if (fclose(f))
        ok = false;
    return ok ? 0 : 1;
}

int Cbuffer::write_file_atomic(const std::string& path) const {
    std::string temporary = path + ".tmp.XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return 1;
    // Keep the permissions of the file being replaced; a new file gets the
    // usual mode of a user's document.
    struct stat old_status;
    mode_t mode = stat(path.c_str(), &old_status) == 0 ? old_status.st_mode & 07777 : 0644;
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, data(), size()) && fsync(fd) == 0;
    if (::close(fd))
        ok = false;
    if (!ok || rename(temporary.c_str(), path.c_str())) {
        unlink(temporary.c_str());
        return 1;
    }
    // Make the rename itself durable. The new file is in place by now, so a
    // failure here does not change the result.
    int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        ::close(folder);
    }
    return 0;
}
