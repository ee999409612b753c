// The peer link's byte stream: the encrypted handshake of an outgoing link,
// the other way tried once when the remote drops the first, and RC4 on what
// follows.
#include <sys/socket.h>

#include "foundation/socket_set.h"
#include "peer/mse_link.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

using namespace peer_wire;

namespace {

// A torrent without a server counts as plain, so its outgoing links start unencrypted.
int encryption_of(const Ctorrent& t) {
    return t.server ? t.server->encryption() : encryption_plain;
}

} // namespace

// Expects this side's handshake at the front of the send queue on an outgoing link. When the link
// encrypts, that entry moves into the exchange, so it is not sent a second time as an ordinary
// message.
void Cpeer_link::start_stream() {
    if (!local_link_) {
        // Accepted: the handshake link may have run the exchange.
        stream_ = take_handed_stream(socket_);
        return;
    }
    // After a retry the choice was already made by retry_other_way; taking it from the mode again
    // would undo the switch.
    if (!stream_.retried)
        stream_.encrypt = encryption_of(torrent_) != encryption_plain;
    if (!stream_.encrypt || send_queue_.empty())
        return;
    // The handshake just queued goes out as the exchange's initial payload.
    std::string handshake = send_queue_.front().data.string();
    send_queue_.pop_front();
    // RC4 is offered in every mode; plain is added unless encryption is required.
    uint32_t provide = Cmse_exchange::crypto_rc4;
    if (encryption_of(torrent_) != encryption_require)
        provide |= Cmse_exchange::crypto_plain;
    stream_.exchange = std::make_unique<Cmse_link>(
        std::make_unique<Cmse_exchange>(torrent_.info_hash, provide, std::move(handshake)));
}

// Dials at most once more, with encryption flipped: under the prefer mode an encrypted first try
// is followed by a plain one, under the plain mode a plain try by an encrypted one. The require
// mode gets no second try.
bool Cpeer_link::retry_other_way() {
    int mode = encryption_of(torrent_);
    if (!local_link_ || state_ != state_connecting || stream_.retried ||
        mode == encryption_require || (mode == encryption_prefer && !stream_.encrypt))
        return false;
    bool encrypt = !stream_.encrypt;
    close();
    // Replacing the stream wipes its flags, so the new choice is worked out before this and stored
    // after it.
    stream_ = Cpeer_stream();
    stream_.retried = true;
    stream_.encrypt = encrypt;
    // The old handshake must not stay queued, since start_stream takes the front entry as the
    // handshake of the new connection.
    send_queue_.clear();
    state_ = state_new;
    return true;
}

// Uses the exchange without a null test, so it may be called only while one is running.
int Cpeer_link::stream_pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    if (now() - last_receive_ > silence_timeout) {
        fail("Peer: nothing received for two minutes");
        return -1;
    }
    stream_.exchange->pre_select(socket_, read, write);
    if (state_ == state_connecting)
        error.add(socket_);
    return socket_;
}

// True lets the caller go on with ordinary messages. When the exchange completes, the function
// calls itself once; with the exchange gone, that call takes the first branch and delivers any
// payload that came along.
bool Cpeer_link::stream_post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    if (!stream_.exchange) {
        if (stream_.unread.empty())
            return true;
        // What came with an accepted link's handshake is read first.
        if (!receive_buffer_.size())
            receive_buffer_.allocate(receive_buffer_size);
        receive_buffer_.write(stream_.unread.data(), stream_.unread.size());
        stream_.unread.clear();
        handle_received();
        return state_ != state_closed;
    }
    if (error.has(socket_)) {
        connect_failure();
        // Closed, or dialled again the other way.
        if (state_ == state_closed || !stream_.exchange)
            return false;
    }
    Cmse_link& x = *stream_.exchange;
    if (!x.post_select(socket_, read, write)) {
        // Both values are copied first because retry_other_way replaces the stream, which destroys
        // the exchange that x refers to.
        bool dropped = x.dropped();
        std::string problem = x.problem();
        if (!(dropped && retry_other_way()))
            fail(problem);
        return false;
    }
    last_receive_ = now();
    if (!x.done())
        return false;
    // Cipher and payload are moved out before the reset; x dangles after it.
    stream_.cipher = x.exchange().take_cipher();
    stream_.unread = std::move(x.exchange().payload());
    stream_.exchange.reset();
    return stream_post_select(read, write, error);
}

// Works in rounds: encrypt a run into the pending bytes, send it, and start the next run only once
// all of it is out. Bytes left over stay pending for a later call, as the cipher has moved past
// them and they cannot be encrypted again.
void Cpeer_link::send_encrypted() {
    while (send_allowance_ > 0) {
        if (stream_.pending_sent == stream_.pending.size()) {
            // Encrypt what the allowance lets out next, straight from the
            // queue into the pending bytes: one pass over them.
            stream_.pending.clear();
            stream_.pending_sent = 0;
            size_t want = std::min(size_t(send_allowance_), stream_encrypt_run);
            // With want at 1000 and entries of 600 and 700 bytes left, n becomes 600 + 400, and
            // the second entry keeps 300 for a later run.
            size_t n = 0;
            for (auto i = send_queue_.begin(); i != send_queue_.end() && n < want; ++i)
                n += std::min(i->remaining(), want - n);
            if (!n)
                return;
            stream_.pending.resize(n);
            auto* out = reinterpret_cast<unsigned char*>(stream_.pending.data());
            size_t at = 0;
            for (auto i = send_queue_.begin(); i != send_queue_.end() && at < n; ++i) {
                size_t part = std::min(i->remaining(), n - at);
                stream_.cipher->out.process(i->data.data() + i->sent, out + at, part);
                at += part;
            }
            // The queue is advanced at encryption, not at sending, so the next run starts behind
            // these bytes.
            take_sent(n);
        }
        size_t left = stream_.pending.size() - stream_.pending_sent;
        // The allowance is applied again because pending bytes may stem from a call that had a
        // larger one.
        int n = socket_.send(stream_.pending.data() + stream_.pending_sent,
                             std::min(left, size_t(send_allowance_)));
        if (n < 0) {
            int e = Csocket::last_error();
            if (Csocket::would_block(e))
                return;
            if (e == ECONNABORTED || e == ECONNRESET || e == EPIPE)
                fail("Peer: connection aborted/reset");
            else
                fail("Peer: send failed:" + std::to_string(e));
            return;
        }
        if (n == 0)
            return;
        send_allowance_ -= n;
        last_send_ = now();
        stream_.pending_sent += size_t(n);
        if (stream_.pending_sent < stream_.pending.size())
            return;
    }
}
