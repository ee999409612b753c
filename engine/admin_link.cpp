#include "engine/admin_link.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <malloc.h>

#include "foundation/bencode.h"
#include "foundation/socket_set.h"
#include "foundation/stream.h"

namespace {

// Engines on other threads (tests) share it, hence atomic.
std::atomic<size_t> large_total{0};

// How every "open torrent" request begins: its dictionary's first key, as
// the canonical (sorted) encoding writes it.
constexpr std::string_view open_prefix = "@d6:action12:open torrent";

// Replies and large frames above this, or received bytes above much_ring,
// make a closing link hand memory back.
constexpr size_t much_memory = 1 << 20;
constexpr size_t much_ring = 65536;

} // namespace

size_t Cadmin_link::large_bytes() {
    return large_total;
}

Cadmin_link::Cadmin_link(Cadmin_handler& handler, const Cnet_address& remote, const Csocket& socket,
                         int idle_ms)
    : remote_(remote), socket_(socket), handler_(handler), idle_ms_(idle_ms) {
    receive_.allocate(receive_size);
    send_.allocate(send_size);
    last_receive_ = last_send_ = t_clock::now();
}

Cadmin_link::~Cadmin_link() {
    end_large();
}

int Cadmin_link::pre_select(Csocket_set& read, Csocket_set& write, Csocket_set&) {
    if (closed_)
        return -1;
    if ((large_size_ || receive_.writable()) && !stalled())
        read.add(socket_);
    // A backlog of requests makes the wait return at once: the socket is
    // nearly always writable.
    if (send_.readable() || (backlog_ && !stalled()))
        write.add(socket_);
    return socket_;
}

void Cadmin_link::post_select(Csocket_set& read, Csocket_set& write, Csocket_set&) {
    if (closed_)
        return;
    frames_left_ = frames_per_cycle;
    if ((large_size_ || receive_.writable()) && read.has(socket_)) {
        receive();
        if (closed_)
            return;
    }
    // Frames left waiting while the link was stalled are handled here too.
    handle_frames();
    if (closed_)
        return;
    if (send_.readable() && write.has(socket_)) {
        send();
        if (!closed_ && !stalled())
            handle_frames();
    }
    if (!closed_)
        check_idle();
}

void Cadmin_link::check_idle() {
    auto now = t_clock::now();
    auto idle = std::chrono::milliseconds(idle_ms_);
    bool partial = large_size_ || receive_.total_readable();
    if ((partial && now - last_receive_ > idle) || (unsent() && now - last_send_ > idle))
        close();
}

void Cadmin_link::receive() {
    for (;;) {
        if (large_size_) {
            receive_large();
            if (closed_ || large_size_)
                return;
        }
        size_t room = receive_.writable();
        if (!room) {
            // Full: make room by handling the complete frames, then go on.
            size_t before = receive_.total_readable();
            handle_frames();
            if (closed_ || receive_.total_readable() == before ||
                (!receive_.writable() && !large_size_))
                return;
            continue;
        }
        int r = socket_.recv(receive_.w(), room);
        if (r == 0) {
            close();
            return;
        }
        if (r < 0) {
            if (!Csocket::would_block(Csocket::last_error()) && errno != EINTR)
                close();
            return;
        }
        receive_.produce(r);
        last_receive_ = t_clock::now();
        if (receive_.total_readable() > much_ring)
            held_much_ = true;
    }
}

// Reads the rest of a large frame, never past its end, growing its buffer
// with the bytes that come (a length alone costs nothing).
void Cadmin_link::receive_large() {
    while (large_got_ < large_size_) {
        if (large_got_ == large_.size()) {
            size_t grown = std::min(large_size_, std::max(large_.size() * 2, much_memory));
            if (large_total + grown - large_held_ > large_budget) {
                close();
                return;
            }
            large_total += grown - large_held_;
            large_held_ = grown;
            large_.resize(grown);
        }
        int r = socket_.recv(large_.data() + large_got_, large_.size() - large_got_);
        if (r == 0) {
            close();
            return;
        }
        if (r < 0) {
            if (!Csocket::would_block(Csocket::last_error()) && errno != EINTR)
                close();
            return;
        }
        large_got_ += r;
        last_receive_ = t_clock::now();
    }
    handle_payload(std::string_view(large_.data(), large_size_));
    end_large();
}

// Moves the frame whose length is at the head of the ring, and whatever of it
// the ring holds, to a buffer of its own. False while too little of it is
// there to tell whether it opens a torrent.
bool Cadmin_link::start_large(size_t n) {
    size_t have = std::min(receive_.readable() - 4, open_prefix.size());
    std::string_view head(reinterpret_cast<const char*>(receive_.r()) + 4, have);
    if (head != open_prefix.substr(0, have) || large_total + much_memory > large_budget) {
        close();
        return true;
    }
    if (have < open_prefix.size())
        return false;
    receive_.consume(4);
    large_size_ = n;
    held_much_ = true;
    while (large_got_ < n && receive_.total_readable()) {
        size_t k = std::min(receive_.readable(), n - large_got_);
        if (large_got_ + k > large_.size()) {
            size_t grown = std::min(n, std::max(large_got_ + k, much_memory));
            large_total += grown - large_held_;
            large_held_ = grown;
            large_.resize(grown);
        }
        std::memcpy(large_.data() + large_got_, receive_.r(), k);
        large_got_ += k;
        receive_.consume(k);
    }
    if (large_got_ == n) {
        handle_payload(std::string_view(large_.data(), n));
        end_large();
    }
    return true;
}

void Cadmin_link::end_large() {
    large_total -= large_held_;
    large_held_ = 0;
    large_size_ = 0;
    large_got_ = 0;
    std::string().swap(large_);
}

void Cadmin_link::handle_frames() {
    backlog_ = false;
    while (!closed_ && !stalled()) {
        size_t readable = receive_.readable();
        if (readable >= 4) {
            Cstream_reader r(receive_.r(), 4);
            uint64_t n = r.read_int(4);
            if (n > max_open_payload) {
                close(); // can never be held whole
                return;
            }
            if (n > max_payload) {
                if (receive_.total_readable() > readable && readable < 4 + open_prefix.size()) {
                    receive_.combine();
                    continue;
                }
                if (!start_large(static_cast<size_t>(n)) || closed_ || large_size_)
                    return;
                continue;
            }
            if (n == 0) {
                receive_.consume(4);
                continue;
            }
            if (readable >= 4 + n) {
                if (frames_left_ <= 0) {
                    backlog_ = true;
                    return;
                }
                frames_left_--;
                std::string_view payload(reinterpret_cast<const char*>(receive_.r()) + 4, n);
                handle_payload(payload);
                receive_.consume(4 + n);
                continue;
            }
        }
        if (receive_.total_readable() > readable) {
            receive_.combine();
            continue;
        }
        return;
    }
}

void Cadmin_link::handle_payload(std::string_view payload) {
    if (payload.empty() || payload[0] != '@')
        return;
    Cbencode_value request;
    if (request.parse(payload.substr(1)))
        return;
    Cbencode_value reply = handler_.admin_request(request);
    size_t size = reply.encoded_size();
    Cbuffer frame(5 + size);
    unsigned char* p = frame.write_start(5 + size);
    Cstream_writer w(p);
    w.write_int(4, size + 1);
    w.write_data("@", 1);
    reply.encode(p + 5);
    queue_frame(frame);
}

void Cadmin_link::queue_frame(const Cbuffer& frame) {
    // Unread replies count from the moment there are any.
    if (!unsent())
        last_send_ = t_clock::now();
    if (unsent() + frame.size() > much_memory)
        held_much_ = true;
    pending_.push_back(frame);
    pending_bytes_ += frame.size();
    refill();
}

// Moves queued reply bytes into the send ring, in order, as room allows.
void Cadmin_link::refill() {
    while (!pending_.empty()) {
        size_t room = send_.size() - 1 - send_.total_readable();
        if (!room)
            return;
        const Cbuffer& front = pending_.front();
        size_t n = std::min(room, front.size() - pending_offset_);
        send_.write(front.data() + pending_offset_, n);
        pending_offset_ += n;
        pending_bytes_ -= n;
        if (pending_offset_ == front.size()) {
            pending_.pop_front();
            pending_offset_ = 0;
        }
    }
}

void Cadmin_link::send() {
    for (;;) {
        size_t n = send_.readable();
        if (!n) {
            refill();
            if (!send_.readable())
                return;
            continue;
        }
        int r = socket_.send(send_.r(), n);
        if (r < 0) {
            if (!Csocket::would_block(Csocket::last_error()) && errno != EINTR)
                close();
            return;
        }
        if (r == 0)
            return;
        send_.consume(r);
        last_send_ = t_clock::now();
        refill();
    }
}

// Hands back every buffer at once: hostile clients come and go by the
// hundred, and the allocator keeps freed memory unless told.
void Cadmin_link::close() {
    socket_.close();
    closed_ = true;
    std::deque<Cbuffer>().swap(pending_);
    pending_bytes_ = 0;
    pending_offset_ = 0;
    receive_ = Cring_buffer();
    send_ = Cring_buffer();
    end_large();
    if (held_much_)
        malloc_trim(0);
}
