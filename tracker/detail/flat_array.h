#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

// A growable array of trivially copyable entries. Small arrays live in the
// heap and double (realloc; freed neighbours of one size merge into room for
// the next). From two pages on an array has pages of its own and grows by
// half by remapping them: no old copy is left behind in the heap, and pages
// not written yet take no memory. A failed allocation refuses the insert
// instead of throwing.
template <class T> class Cflat_array {
public:
    Cflat_array() = default;
    Cflat_array(const Cflat_array&) = delete;
    Cflat_array& operator=(const Cflat_array&) = delete;
    Cflat_array(Cflat_array&& o) noexcept { swap(o); }
    Cflat_array& operator=(Cflat_array&& o) noexcept {
        swap(o);
        return *this;
    }
    ~Cflat_array() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

    // Inserts `v` before entry i; false (nothing changed) when there is no
    // memory for it.
    bool insert(size_t i, const T& v) {
        size_t more = mapped() ? capacity_ / 2 : capacity_ + 2;
        if (size_ == capacity_ && !reallocate(capacity_ + more))
            return false;
        std::memmove(data_ + i + 1, data_ + i, (size_ - i) * sizeof(T));
        data_[i] = v;
        size_++;
        return true;
    }
    void erase(size_t i) {
        std::memmove(data_ + i, data_ + i + 1, (size_ - i - 1) * sizeof(T));
        size_--;
    }
    // Keeps the first n entries, and gives back most of the room when they
    // fill less than a quarter of it.
    void truncate(size_t n) {
        size_ = static_cast<uint32_t>(n);
        if (capacity_ > 16 && size_ < capacity_ / 4)
            reallocate(size_ + size_ / 2);
    }

private:
    void swap(Cflat_array& o) {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
    }
    static size_t page_size() {
        static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        return size;
    }
    static bool mapped_size(size_t bytes) { return bytes >= 2 * page_size(); }
    bool mapped() const { return mapped_size(size_t(capacity_) * sizeof(T)); }
    void release() {
        if (mapped())
            munmap(data_, size_t(capacity_) * sizeof(T));
        else
            std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
    }
    bool reallocate(size_t capacity) {
        size_t bytes = capacity * sizeof(T);
        if (mapped_size(bytes))
            bytes = (bytes + page_size() - 1) / page_size() * page_size();
        if (bytes / sizeof(T) > UINT32_MAX)
            return false;
        size_t old_bytes = size_t(capacity_) * sizeof(T);
        void* p = nullptr;
        if (bytes == 0) {
            release();
            return true;
        }
        if (mapped_size(bytes) && mapped()) {
            p = mremap(data_, old_bytes, bytes, MREMAP_MAYMOVE);
            p = p == MAP_FAILED ? nullptr : p;
        } else if (mapped_size(bytes) || mapped()) {
            // Between the heap and pages of its own.
            if (mapped_size(bytes)) {
                p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                         0);
                p = p == MAP_FAILED ? nullptr : p;
            } else {
                p = std::malloc(bytes);
            }
            if (!p)
                return false;
            std::memcpy(p, data_, size_ * sizeof(T));
            release();
        } else {
            p = std::realloc(data_, bytes);
        }
        if (!p)
            return false;
        data_ = static_cast<T*>(p);
        capacity_ = static_cast<uint32_t>(bytes / sizeof(T));
        return true;
    }

    T* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};
