#include "foundation/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

void Cring_buffer::allocate(size_t size) {
    if (!size) {
        buffer_.clear();
        begin_ = read_ = write_ = end_ = nullptr;
        return;
    }
    buffer_ = Cbuffer(size);
    begin_ = read_ = write_ = buffer_.write_start(size);
    end_ = begin_ + size;
}

size_t Cring_buffer::readable() const {
    return write_ >= read_ ? write_ - read_ : end_ - read_;
}

size_t Cring_buffer::total_readable() const {
    return write_ >= read_ ? write_ - read_ : (end_ - read_) + (write_ - begin_);
}

size_t Cring_buffer::writable() const {
    if (!begin_)
        return 0;
    if (write_ < read_)
        return read_ - write_ - 1;
    if (read_ == begin_)
        return end_ - write_ - 1;
    return end_ - write_;
}

void Cring_buffer::consume(size_t n) {
    read_ += n;
    if (read_ == end_)
        read_ = begin_;
}

void Cring_buffer::produce(size_t n) {
    write_ += n;
    if (write_ == end_)
        write_ = begin_;
}

void Cring_buffer::write(const void* data, size_t n) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    size_t first = std::min(n, writable());
    if (first) {
        memcpy(write_, bytes, first);
        produce(first);
    }
    size_t rest = n - first;
    if (rest) {
        memcpy(write_, bytes + first, rest);
        produce(rest);
    }
}

void Cring_buffer::combine() {
    if (write_ >= read_)
        return;
    size_t head = end_ - read_;
    size_t tail = write_ - begin_;
    std::vector<unsigned char> temporary(head + tail);
    memcpy(temporary.data(), read_, head);
    memcpy(temporary.data() + head, begin_, tail);
    memcpy(begin_, temporary.data(), head + tail);
    read_ = begin_;
    write_ = begin_ + head + tail;
}
