#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A shared, reference-counted byte array with copy-before-write. Copies share
// the bytes; the first write through write_start() makes the writer's copy
// private. The count is atomic: copies of one buffer may live on several
// threads (a disk worker's block, a snapshot read by the interface), each
// copy itself used by one thread at a time.
class Cbuffer {
public:
    Cbuffer() = default;
    Cbuffer(const void* data, size_t size);
    explicit Cbuffer(size_t size); // bytes not initialised
    explicit Cbuffer(std::string_view bytes) : Cbuffer(bytes.data(), bytes.size()) {}
    Cbuffer(const Cbuffer& other);
    Cbuffer(Cbuffer&& other) noexcept;
    Cbuffer& operator=(const Cbuffer& other);
    Cbuffer& operator=(Cbuffer&& other) noexcept;
    ~Cbuffer();

    const unsigned char* data() const;
    size_t size() const;
    bool empty() const { return size() == 0; }
    std::string_view view() const;
    std::string string() const { return std::string(view()); }

    // Returns the bytes of a private buffer of exactly `size` bytes. The content
    // stays when the size already matches; otherwise it is unspecified.
    unsigned char* write_start(size_t size);
    // Shortens the buffer to its first `size` bytes (size <= size()).
    void shrink(size_t size);
    size_t copy_out(void* destination) const;
    void clear();

    // 0 when the whole file was read; 1 when it cannot be opened, its status
    // cannot be read or fewer bytes arrived. A file that cannot be opened
    // leaves the buffer as it was.
    int read_file(const std::string& path);
    // Rewrites the file in place: 0 when every byte was written, else 1.
    int write_file(const std::string& path) const;
    // Writes a temporary file in the same folder, flushes it to disk and
    // renames it over `path`, so that a crash never leaves a half file.
    // 0 on success, 1 on failure (the old file is then untouched).
    int write_file_atomic(const std::string& path) const;

    // True when both hold the same shared record (used by tests).
    bool shares_with(const Cbuffer& other) const { return record_ && record_ == other.record_; }

private:
    struct Crecord;
    void release();
    Crecord* record_ = nullptr;
};
