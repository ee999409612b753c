// The peer link's life: connecting, the handshake, receiving and framing,
// sending within the allowance, keep-alives, closing and the snapshot record.
#include "peer/peer_link.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "foundation/alert.h"
#include "foundation/socket_set.h"
#include "foundation/stream.h"
#include "peer/builtin_extensions.h"
#include "peer/peer_wire.h"
#include "peer/request_scheduler.h"
#include "torrent/torrent.h"

using namespace peer_wire;

namespace {

// Messages are gathered into as few sends as possible (Cpeer_link::send);
// each then goes out at once instead of waiting for the remote's
// acknowledgement of the previous one.
void set_no_delay(Csocket& s) {
    int on = 1;
    s.setsockopt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

Cpeer_link::Cpeer_link(Ctorrent& t, const Cnet_address& remote, const Cnet_address& bind)
    : address_(remote), torrent_(t), state_(state_new), last_receive_(now()), last_send_(now()),
      local_link_(true), remote_left_(t.size), last_block_(now()), last_interest_(now()),
      bind_(bind) {
    add_builtin_extensions(*this);
}

Cpeer_link::Cpeer_link(Ctorrent& t, const Cnet_address& remote, const Csocket& s)
    : address_(remote), torrent_(t), socket_(s), state_(state_peer_id), last_receive_(now()),
      last_send_(now()), local_link_(false), remote_left_(t.size), last_block_(now()),
      last_interest_(now()) {
    add_builtin_extensions(*this);
    set_no_delay(socket_);
    start_stream();
}

Cpeer_link::~Cpeer_link() {
    close();
}

void Cpeer_link::alert(int level, std::string message) {
    torrent_.alert(Calert(level, address_, std::move(message)));
}

bool Cpeer_link::accept_handshake(std::string_view head) {
    if (head.size() < size_t(handshake_head_size) || !protocol_matches(head) ||
        head.substr(28, 20) != torrent_.info_hash) {
        alert(4, "Peer: handshake failed");
        return false;
    }
    take_reserved(static_cast<unsigned char>(head[27]));
    remote_extension_protocol_ =
        static_cast<unsigned char>(head[20 + extension_protocol_byte]) & extension_protocol_bit;
    starting_values();
    return true;
}

void Cpeer_link::take_reserved(unsigned char last) {
    remote_peer_exchange_ = last & peer_exchange_bit;
    remote_fast_ = last & fast_extension_bit;
    remote_dht_ = last & dht_bit;
}

void Cpeer_link::starting_values() {
    queue(Cbuffer(handshake(torrent_.info_hash, torrent_.peer_id)));
    downloaded_ = 0;
    uploaded_ = 0;
    local_choked_ = true;
    local_interested_ = false;
    remote_choked_ = true;
    remote_interested_ = false;
    remote_left_ = torrent_.size;
    requested_.clear();
    allowed_fast_.clear();
    choked_time_ = 0;
    last_send_ = last_receive_ = last_block_ = last_interest_ = served_at_ = now();
}

void Cpeer_link::close() {
    // Its upload slot is free for another at once.
    if (state_ == state_connected && !local_choked_ && torrent_.server)
        torrent_.server->remote_interest_changed();
    socket_.close();
    forget_requests();
    receive_buffer_.allocate(0);
    state_ = state_closed;
    for (size_t i = 0; i < remote_pieces_.size() && i < torrent_.pieces.size(); i++)
        if (remote_pieces_[i])
            torrent_.pieces[i].peer_count--;
    remote_pieces_.clear();
    remote_requests_.clear();
}

void Cpeer_link::fail(std::string message) {
    alert(7, std::move(message));
    close();
}

// --- Connecting ---

bool Cpeer_link::open_and_connect(bool bind_peer_port) {
    socket_.open_family(address_.family(), SOCK_STREAM);
    if (socket_ < 0)
        return false;
    uint16_t peer_port =
        static_cast<uint16_t>(torrent_.server ? torrent_.server->bound_peer_port() : 0);
    // A bind address of the other family cannot carry the link (the server
    // makes none such); any address of the remote's family then.
    bool own_bind = bind_.family() == address_.family();
    Cnet_address from = own_bind ? bind_ : Cnet_address::any(address_.family());
    // Leave from the peer port, so that the remote (and the peer lists it
    // hands on) sees the port this side listens on. The listener holds that
    // port: the system lets a second socket share it only with SO_REUSEPORT
    // on both. Leave from the bind address in every case, so that a bound
    // engine never speaks from another of the machine's addresses.
    int on = 1;
    bool bound = bind_peer_port && socket_.reuse_address(true) == 0 &&
                 socket_.setsockopt(SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 &&
                 socket_.bind(from.with_port(peer_port)) == 0;
    if (!bound && own_bind)
        socket_.bind(from);
    set_no_delay(socket_);
    if (socket_.connect(address_) != 0) {
        int e = Csocket::last_error();
        if (!Csocket::would_block(e)) {
            if (bind_peer_port && (e == EADDRINUSE || e == EADDRNOTAVAIL))
                return open_and_connect(false);
            fail("Peer: connect failed: " + error_name(e));
            return true;
        }
    }
    return true;
}

void Cpeer_link::connect() {
    if (!open_and_connect(true)) {
        close();
        return;
    }
    if (state_ == state_closed)
        return;
    starting_values();
    state_ = state_connecting;
    start_stream();
}

void Cpeer_link::connect_failure() {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error == EADDRINUSE) {
        // The peer port was taken as a source: one more try from any port.
        if (!open_and_connect(false))
            close();
        return;
    }
    if (error == 0)
        return;
    // Reset after it connected: the remote dropped the handshake.
    if (error == ECONNRESET && retry_other_way())
        return;
    fail("Peer: connect failed: " + error_name(error));
}

// --- The select convention ---

int Cpeer_link::pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    if (state_ == state_new)
        connect();
    if (state_ == state_closed || socket_ < 0)
        return -1;
    if (stream_.exchange)
        return stream_pre_select(read, write, error);
    timeout_rules();
    if (state_ == state_closed)
        return -1;
    serve_remote_request();
    extensions_.step(*this);
    stall_rule();
    choked_step();
    request_step();
    if (state_ == state_closed)
        return -1;
    if ((!receive_buffer_.size() || receive_buffer_.writable()) && may_receive())
        read.add(socket_);
    keep_alive_and_interest();
    if (send_allowance_ > 0 && send_waiting())
        write.add(socket_);
    if (state_ == state_connecting)
        error.add(socket_);
    return socket_;
}

bool Cpeer_link::post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    if (state_ == state_closed || socket_ < 0)
        return true;
    if (!stream_post_select(read, write, error))
        return state_ == state_closed;
    if (state_ == state_connecting && error.has(socket_)) {
        connect_failure();
        if (state_ == state_closed)
            return true;
    }
    if (read.has(socket_))
        receive();
    if (state_ == state_closed)
        return true;
    if (send_waiting() && write.has(socket_))
        send();
    if (state_ == state_closed)
        return true;
    // A check pass begun during this pass (the info dictionary just came on
    // this link) counts nothing as left yet: the torrent is no seeder.
    if (remote_left_ == 0 && torrent_.left == 0 && !torrent_.checking() &&
        state_ == state_connected) {
        alert(7, "Peer: seeder to seeder link closed");
        return true;
    }
    return false;
}

// --- Receiving ---

void Cpeer_link::receive() {
    if (!receive_buffer_.size())
        receive_buffer_.allocate(receive_buffer_size);
    bool closed_by_remote = false;
    while (receive_buffer_.writable() && may_receive()) {
        size_t room = receive_buffer_.writable();
        bool limited = state_ == state_connected && receive_allowance_ != INT32_MAX;
        if (limited)
            room = std::min(room, size_t(receive_allowance_));
        int n = socket_.recv(receive_buffer_.w(), room);
        if (n > 0) {
            last_receive_ = now();
            stream_.decrypt(receive_buffer_.w(), size_t(n));
            receive_buffer_.produce(n);
            if (limited)
                receive_allowance_ -= n;
            continue;
        }
        if (n == 0) {
            closed_by_remote = true;
            break;
        }
        int e = Csocket::last_error();
        if (Csocket::would_block(e))
            break;
        if ((e == ECONNABORTED || e == ECONNRESET) && retry_other_way())
            return;
        if (e == ECONNABORTED || e == ECONNRESET)
            fail("Peer: connection aborted/reset");
        else
            fail("Peer: recv failed:" + std::to_string(e));
        return;
    }
    // What arrived before the end is still handled: a remote may send its
    // last messages and close.
    handle_received();
    if (state_ == state_closed)
        return;
    if (closed_by_remote && retry_other_way())
        return;
    if (closed_by_remote) {
        fail(local_link_ ? "Peer: local link closed" : "Peer: remote link closed");
        return;
    }
    if (!receive_buffer_.total_readable())
        receive_buffer_.allocate(0);
}

bool Cpeer_link::may_receive() const {
    return state_ != state_connected || receive_allowance_ > 0;
}

void Cpeer_link::handle_received() {
    Cring_buffer& b = receive_buffer_;
    if (state_ == state_connecting) {
        if (b.total_readable() < size_t(handshake_head_size))
            return;
        b.combine();
        std::string_view head(reinterpret_cast<const char*>(b.r()), handshake_head_size);
        if (!protocol_matches(head) || head.substr(28, 20) != torrent_.info_hash) {
            alert(4, "Peer: handshake failed");
            close();
            return;
        }
        take_reserved(static_cast<unsigned char>(head[27]));
        remote_extension_protocol_ =
            static_cast<unsigned char>(head[20 + extension_protocol_byte]) & extension_protocol_bit;
        b.consume(handshake_head_size);
        torrent_.add_known_peer(address_);
        state_ = state_peer_id;
    }
    if (state_ == state_peer_id) {
        if (b.total_readable() < size_t(peer_id_size))
            return;
        b.combine();
        remote_peer_id_.assign(reinterpret_cast<const char*>(b.r()), peer_id_size);
        b.consume(peer_id_size);
        remote_pieces_.assign(torrent_.pieces.size(), 0);
        extensions_.connected(*this);
        queue_have_state();
        state_ = state_connected;
    }
    while (state_ == state_connected && b.total_readable() >= 4) {
        if (b.readable() < 4)
            b.combine();
        uint32_t length = read32(b.r());
        if (length == 0) {
            b.consume(4);
            continue;
        }
        if (length > uint32_t(max_message_length)) {
            close();
            return;
        }
        size_t whole = 4 + size_t(length);
        if (b.total_readable() < whole)
            return;
        if (b.readable() < whole)
            b.combine();
        const unsigned char* message = b.r() + 4;
        handle_message(message, length);
        if (state_ == state_closed)
            return;
        b.consume(whole);
    }
}

// --- Sending ---

int64_t Cpeer_link::bytes_waiting() const {
    int64_t n = int64_t(stream_.pending.size() - stream_.pending_sent);
    for (const Csend_entry& e : send_queue_)
        n += e.remaining();
    return n;
}

void Cpeer_link::send() {
    if (stream_.cipher) {
        send_encrypted();
        return;
    }
    while (send_allowance_ > 0 && !send_queue_.empty()) {
        // Every waiting message goes out in one call (up to the allowance),
        // so that a run of small requests is not split over many segments.
        iovec parts[64];
        int count = 0;
        size_t want = 0;
        for (auto i = send_queue_.begin();
             i != send_queue_.end() && count < 64 && want < size_t(send_allowance_); ++i, ++count) {
            size_t n = std::min(i->remaining(), size_t(send_allowance_) - want);
            parts[count].iov_base = const_cast<unsigned char*>(i->data.data() + i->sent);
            parts[count].iov_len = n;
            want += n;
        }
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = size_t(count);
        int n = static_cast<int>(::sendmsg(socket_, &m, MSG_NOSIGNAL));
        if (n < 0) {
            int error = Csocket::last_error();
            if (Csocket::would_block(error))
                return;
            if (error == ECONNABORTED || error == ECONNRESET || error == EPIPE)
                fail("Peer: connection aborted/reset");
            else
                fail("Peer: send failed:" + std::to_string(error));
            return;
        }
        if (n == 0)
            return;
        send_allowance_ -= n;
        last_send_ = now();
        take_sent(size_t(n));
        if (size_t(n) < want)
            return;
    }
}

void Cpeer_link::take_sent(size_t n) {
    // Piece messages count as upload, their head included.
    size_t left = n;
    while (left && !send_queue_.empty()) {
        Csend_entry& e = send_queue_.front();
        size_t part = std::min(left, e.remaining());
        if (e.data.size() > 5 && e.data.data()[4] == msg_piece) {
            int bytes = static_cast<int>(part);
            uploaded_ += bytes;
            up_rate_.add(bytes);
            torrent_.uploaded += bytes;
            torrent_.total_uploaded += bytes;
            torrent_.up_rate.add(bytes);
        }
        e.sent += part;
        left -= part;
        if (!e.remaining())
            send_queue_.pop_front();
    }
}

// --- Choke, interest, keep-alive ---

void Cpeer_link::set_choked(bool choked) {
    if (choked == local_choked_)
        return;
    local_choked_ = choked;
    queue_simple(choked ? msg_choke : msg_unchoke);
    // The choke first, then the rejects, so that a Fast remote does not ask
    // again for what it is told is rejected.
    if (choked)
        reject_remote_requests();
}

void Cpeer_link::set_interested(bool interested) {
    if (interested == local_interested_)
        return;
    local_interested_ = interested;
    if (interested)
        served_at_ = now();
    queue_simple(interested ? msg_interested : msg_not_interested);
}

bool Cpeer_link::snubbing() const {
    return !remote_choked_ && local_interested_ && now() - served_at_ >= snub_seconds;
}

void Cpeer_link::keep_alive_and_interest() {
    if (!send_queue_.empty() || now() - last_send_ <= keep_alive_interval)
        return;
    if (!local_interested_ && state_ == state_connected && choose_piece(torrent_, *this) >= 0)
        set_interested(true);
    else
        queue_keep_alive();
}

bool Cpeer_link::remote_gone() const {
    if (state_ == state_closed)
        return true;
    if (state_ != state_connected && state_ != state_peer_id)
        return false;
    // Only what is waiting is looked at: the link reads it in its own turn.
    char c;
    ssize_t n = ::recv(socket_.handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int32_t Cpeer_link::idle_time() const {
    if (state_ != state_connected || local_interested_ || remote_interested_)
        return 0;
    return now() - last_interest_;
}

void Cpeer_link::timeout_rules() {
    if (now() - last_receive_ > silence_timeout) {
        fail("Peer: nothing received for two minutes");
        return;
    }
    if (local_interested_ || remote_interested_) {
        last_interest_ = now();
        return;
    }
    if (state_ == state_connected && now() - last_interest_ > idle_timeout && torrent_.server &&
        !torrent_.server->accepting_peers())
        fail("Peer: idle with the peer list full");
}

void Cpeer_link::piece_valid(int index) {
    if (state_ != state_connected || index < 0 || size_t(index) >= remote_pieces_.size())
        return;
    if (!remote_pieces_[index]) {
        queue_have(index);
        return;
    }
    if (local_interested_ && pieces_in_progress_.empty())
        set_interested(choose_piece(torrent_, *this) >= 0);
}

void Cpeer_link::piece_invalid(int index) {
    // A link that found nothing to ask for while the piece was being checked
    // became not interested; the piece is wanted again.
    if (state_ != state_connected || local_interested_ || index < 0 ||
        size_t(index) >= remote_pieces_.size() || !remote_pieces_[index])
        return;
    if (choose_piece(torrent_, *this) >= 0)
        set_interested(true);
}

void Cpeer_link::piece_done(Ctorrent_piece& piece) {
    pieces_in_progress_.erase(&piece);
}

// --- Snapshot ---

size_t Cpeer_link::pre_dump(bool addresses) const {
    return 49 + remote_peer_id_.size() + (addresses ? address_.address_bytes().size() : 0);
}

void Cpeer_link::dump(Cstream_writer& w, bool addresses) {
    if (addresses)
        w.write_string(address_.address_bytes());
    else
        w.write_int(4, ntohl(address_.ipv4_n()));
    w.write_int(4, address_.port());
    w.write_string(remote_peer_id_);
    w.write_int(8, static_cast<uint64_t>(downloaded_));
    w.write_int(8, static_cast<uint64_t>(remote_left_));
    w.write_int(8, static_cast<uint64_t>(uploaded_));
    w.write_int(4, static_cast<uint32_t>(down_rate_.rate()));
    w.write_int(4, static_cast<uint32_t>(up_rate_.rate()));
    // Bit 0: this side opened the link; bit 1: it is encrypted; bit 2: the
    // remote snubs us.
    w.write_int(1, (local_link_ ? 1 : 0) | (stream_.encrypted() ? 2 : 0) | (snubbing() ? 4 : 0));
    w.write_int(1, local_choked_);
    w.write_int(1, local_interested_);
    w.write_int(1, remote_choked_);
    w.write_int(1, remote_interested_);
}

std::unique_ptr<Cpeer_link_base>
make_outgoing_peer_link(Ctorrent& torrent, const Cnet_address& remote, const Cnet_address& bind) {
    return std::make_unique<Cpeer_link>(torrent, remote, bind);
}

std::unique_ptr<Cpeer_link_base> make_incoming_peer_link(Ctorrent& torrent,
                                                         std::string_view handshake,
                                                         const Cnet_address& remote,
                                                         const Csocket& socket) {
    auto link = std::make_unique<Cpeer_link>(torrent, remote, socket);
    if (!link->accept_handshake(handshake)) {
        // The connection itself stays with the caller's copy of the socket.
        link->socket_ = Csocket();
        link->close();
        return nullptr;
    }
    return link;
}
