#include "engine/admin_link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/bencode.h"
#include "foundation/socket_set.h"
#include "foundation/stream.h"

Cadmin_link::Cadmin_link(Cadmin_handler& handler, const sockaddr_in& remote, const Csocket& socket)
    : remote_(remote), socket_(socket), handler_(handler) {
    receive_.allocate(receive_size);
    send_.allocate(send_size);
}

int Cadmin_link::pre_select(Csocket_set& read, Csocket_set& write, Csocket_set&) {
    if (closed_)
        return -1;
    if (receive_.writable() && !stalled())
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
    if (receive_.writable() && read.has(socket_)) {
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
}

void Cadmin_link::receive() {
    for (;;) {
        size_t room = receive_.writable();
        if (!room) {
            // Full: make room by handling the complete frames, then go on.
            size_t before = receive_.total_readable();
            handle_frames();
            if (closed_ || receive_.total_readable() == before || !receive_.writable())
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
    }
}

void Cadmin_link::handle_frames() {
    backlog_ = false;
    while (!closed_ && !stalled()) {
        size_t readable = receive_.readable();
        if (readable >= 4) {
            Cstream_reader r(receive_.r(), 4);
            uint64_t n = r.read_int(4);
            if (n > max_payload) {
                close(); // can never be held whole
                return;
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
        refill();
    }
}

void Cadmin_link::close() {
    socket_.close();
    closed_ = true;
    pending_.clear();
    pending_bytes_ = 0;
}
