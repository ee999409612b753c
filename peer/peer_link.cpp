// The peer link's life: connecting, the handshake, receiving and framing,
// sending within the allowance, keep-alives, closing and the snapshot record.
#include "peer/peer_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "foundation/alert.h"
#include "foundation/socket_set.h"
#include "foundation/stream.h"
#include "peer/peer_wire.h"
#include "peer/request_scheduler.h"
#include "torrent/torrent.h"

using namespace peer_wire;

namespace {

sockaddr_in make_address(uint32_t ipa, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipa;
    a.sin_port = port;
    return a;
}

// Messages are gathered into as few sends as possible (Cpeer_link::send);
// each then goes out at once instead of waiting for the remote's
// acknowledgement of the previous one.
void set_no_delay(Csocket& s) {
    int on = 1;
    s.setsockopt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

Cpeer_link::Cpeer_link(Ctorrent& t, uint32_t ipa, uint16_t port, uint32_t bind)
    : address(make_address(ipa, port)), torrent(t), state_(state_new), last_receive(now()),
      last_send(now()), local_link(true), remote_left_(t.size), last_block(now()),
      last_interest(now()), bind_ipa(bind) {}

Cpeer_link::Cpeer_link(Ctorrent& t, const sockaddr_in& remote, const Csocket& s)
    : address(remote), torrent(t), socket(s), state_(state_peer_id), last_receive(now()),
      last_send(now()), local_link(false), remote_left_(t.size), last_block(now()),
      last_interest(now()) {
    set_no_delay(socket);
}

Cpeer_link::~Cpeer_link() {
    close();
}

void Cpeer_link::alert(int level, std::string message) {
    torrent.alert(Calert(level, address, std::move(message)));
}

bool Cpeer_link::accept_handshake(std::string_view head) {
    if (head.size() < size_t(handshake_head_size) || !protocol_matches(head) ||
        head.substr(28, 20) != torrent.info_hash) {
        alert(4, "Peer: handshake failed");
        return false;
    }
    remote_peer_exchange = static_cast<unsigned char>(head[27]) & peer_exchange_bit;
    starting_values();
    return true;
}

void Cpeer_link::starting_values() {
    queue(Cbuffer(handshake(torrent.info_hash, torrent.peer_id)));
    downloaded = 0;
    uploaded = 0;
    local_choked = true;
    local_interested = false;
    remote_choked = true;
    remote_interested_ = false;
    remote_left_ = torrent.size;
    requested.clear();
    peers_asked = 0;
    peers_sent = 0;
    last_send = last_receive = last_block = last_interest = now();
}

void Cpeer_link::close() {
    socket.close();
    forget_requests();
    receive_buffer.allocate(0);
    state_ = state_closed;
    for (size_t i = 0; i < remote_pieces.size() && i < torrent.pieces.size(); i++)
        if (remote_pieces[i])
            torrent.pieces[i].peer_count--;
    remote_pieces.clear();
    remote_requests.clear();
}

void Cpeer_link::fail(std::string message) {
    alert(7, std::move(message));
    close();
}

// --- Connecting ---

bool Cpeer_link::open_and_connect(bool bind_peer_port) {
    socket.open(SOCK_STREAM);
    if (socket < 0)
        return false;
    uint16_t peer_port =
        htons(static_cast<uint16_t>(torrent.server ? torrent.server->bound_peer_port() : 0));
    // Leave from the peer port, so that the remote (and the peer lists it
    // hands on) sees the port this side listens on. The listener holds that
    // port: the system lets a second socket share it only with SO_REUSEPORT
    // on both. Leave from the bind address in every case, so that a bound
    // engine never speaks from another of the machine's addresses.
    int on = 1;
    bool bound = bind_peer_port && socket.reuse_address(true) == 0 &&
                 socket.setsockopt(SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 &&
                 socket.bind(bind_ipa, peer_port) == 0;
    if (!bound && bind_ipa)
        socket.bind(bind_ipa, 0);
    set_no_delay(socket);
    if (socket.connect(address.sin_addr.s_addr, address.sin_port) != 0) {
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
}

void Cpeer_link::connect_failure() {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error == EADDRINUSE) {
        // The peer port was taken as a source: one more try from any port.
        if (!open_and_connect(false))
            close();
        return;
    }
    if (error == 0)
        return;
    fail("Peer: connect failed: " + error_name(error));
}

// --- The select convention ---

int Cpeer_link::pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    if (state_ == state_new)
        connect();
    if (state_ == state_closed || socket < 0)
        return -1;
    timeout_rules();
    if (state_ == state_closed)
        return -1;
    serve_remote_request();
    ask_info();
    stall_rule();
    request_step();
    if (state_ == state_closed)
        return -1;
    if (!receive_buffer.size() || receive_buffer.writable())
        read.add(socket);
    keep_alive_and_interest();
    if (send_allowance > 0 && !send_queue.empty())
        write.add(socket);
    if (state_ == state_connecting)
        error.add(socket);
    return socket;
}

bool Cpeer_link::post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    if (state_ == state_closed || socket < 0)
        return true;
    if (state_ == state_connecting && error.has(socket)) {
        connect_failure();
        if (state_ == state_closed)
            return true;
    }
    if (read.has(socket))
        receive();
    if (state_ == state_closed)
        return true;
    if (!send_queue.empty() && write.has(socket))
        send();
    if (state_ == state_closed)
        return true;
    if (remote_left_ == 0 && torrent.left == 0 && state_ == state_connected) {
        alert(7, "Peer: seeder to seeder link closed");
        return true;
    }
    return false;
}

// --- Receiving ---

void Cpeer_link::receive() {
    if (!receive_buffer.size())
        receive_buffer.allocate(receive_buffer_size);
    bool closed_by_remote = false;
    while (receive_buffer.writable()) {
        int n = socket.recv(receive_buffer.w(), receive_buffer.writable());
        if (n > 0) {
            last_receive = now();
            receive_buffer.produce(n);
            continue;
        }
        if (n == 0) {
            closed_by_remote = true;
            break;
        }
        int e = Csocket::last_error();
        if (Csocket::would_block(e))
            break;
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
    if (closed_by_remote) {
        fail(local_link ? "Peer: local link closed" : "Peer: remote link closed");
        return;
    }
    if (!receive_buffer.total_readable())
        receive_buffer.allocate(0);
}

void Cpeer_link::handle_received() {
    Cring_buffer& b = receive_buffer;
    if (state_ == state_connecting) {
        if (b.total_readable() < size_t(handshake_head_size))
            return;
        b.combine();
        std::string_view head(reinterpret_cast<const char*>(b.r()), handshake_head_size);
        if (!protocol_matches(head) || head.substr(28, 20) != torrent.info_hash) {
            alert(4, "Peer: handshake failed");
            close();
            return;
        }
        remote_peer_exchange = static_cast<unsigned char>(head[27]) & peer_exchange_bit;
        b.consume(handshake_head_size);
        torrent.add_known_peer(address.sin_addr.s_addr, address.sin_port);
        state_ = state_peer_id;
    }
    if (state_ == state_peer_id) {
        if (b.total_readable() < size_t(peer_id_size))
            return;
        b.combine();
        remote_peer_id.assign(reinterpret_cast<const char*>(b.r()), peer_id_size);
        b.consume(peer_id_size);
        remote_pieces.assign(torrent.pieces.size(), 0);
        if (remote_peer_exchange)
            queue_get_peers();
        for (const Ctorrent_piece& p : torrent.pieces)
            if (p.valid) {
                queue_bitfield();
                break;
            }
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
    int64_t n = 0;
    for (const Csend_entry& e : send_queue)
        n += e.remaining();
    return n;
}

void Cpeer_link::send() {
    while (send_allowance > 0 && !send_queue.empty()) {
        // Every waiting message goes out in one call (up to the allowance),
        // so that a run of small requests is not split over many segments.
        iovec parts[64];
        int count = 0;
        size_t want = 0;
        for (auto i = send_queue.begin();
             i != send_queue.end() && count < 64 && want < size_t(send_allowance); ++i, ++count) {
            size_t n = std::min(i->remaining(), size_t(send_allowance) - want);
            parts[count].iov_base = const_cast<unsigned char*>(i->data.data() + i->sent);
            parts[count].iov_len = n;
            want += n;
        }
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = size_t(count);
        int n = static_cast<int>(::sendmsg(socket, &m, MSG_NOSIGNAL));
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
        send_allowance -= n;
        last_send = now();
        // Hand the bytes sent to the entries in order; piece messages count
        // as upload, their head included.
        size_t left = size_t(n);
        while (left && !send_queue.empty()) {
            Csend_entry& e = send_queue.front();
            size_t part = std::min(left, e.remaining());
            if (e.data.size() > 5 && e.data.data()[4] == msg_piece) {
                int bytes = static_cast<int>(part);
                uploaded += bytes;
                up_rate_.add(bytes);
                torrent.uploaded += bytes;
                torrent.total_uploaded += bytes;
                torrent.up_rate.add(bytes);
            }
            e.sent += part;
            left -= part;
            if (!e.remaining())
                send_queue.pop_front();
        }
        if (size_t(n) < want)
            return;
    }
}

// --- Choke, interest, keep-alive ---

void Cpeer_link::set_choked(bool choked) {
    if (choked == local_choked)
        return;
    local_choked = choked;
    queue_simple(choked ? msg_choke : msg_unchoke);
    if (choked)
        remote_requests.clear();
}

void Cpeer_link::set_interested(bool interested) {
    if (interested == local_interested)
        return;
    local_interested = interested;
    queue_simple(interested ? msg_interested : msg_not_interested);
}

void Cpeer_link::keep_alive_and_interest() {
    if (!send_queue.empty() || now() - last_send <= keep_alive_interval)
        return;
    if (!local_interested && state_ == state_connected && choose_piece(torrent, *this) >= 0)
        set_interested(true);
    else
        queue_keep_alive();
}

int32_t Cpeer_link::idle_time() const {
    if (state_ != state_connected || local_interested || remote_interested_)
        return 0;
    return now() - last_interest;
}

void Cpeer_link::timeout_rules() {
    if (now() - last_receive > silence_timeout) {
        fail("Peer: nothing received for two minutes");
        return;
    }
    if (local_interested || remote_interested_) {
        last_interest = now();
        return;
    }
    if (state_ == state_connected && now() - last_interest > idle_timeout && torrent.server &&
        !torrent.server->accepting_peers())
        fail("Peer: idle with the peer list full");
}

void Cpeer_link::piece_valid(int index) {
    if (state_ != state_connected || index < 0 || size_t(index) >= remote_pieces.size())
        return;
    if (!remote_pieces[index]) {
        queue_have(index);
        return;
    }
    if (local_interested && pieces_in_progress.empty())
        set_interested(choose_piece(torrent, *this) >= 0);
}

void Cpeer_link::piece_invalid(int index) {
    // A link that found nothing to ask for while the piece was being checked
    // became not interested; the piece is wanted again.
    if (state_ != state_connected || local_interested || index < 0 ||
        size_t(index) >= remote_pieces.size() || !remote_pieces[index])
        return;
    if (choose_piece(torrent, *this) >= 0)
        set_interested(true);
}

void Cpeer_link::piece_done(Ctorrent_piece& piece) {
    pieces_in_progress.erase(&piece);
}

// --- Snapshot ---

size_t Cpeer_link::pre_dump() const {
    return 49 + remote_peer_id.size();
}

void Cpeer_link::dump(Cstream_writer& w) {
    w.write_int(4, ntohl(address.sin_addr.s_addr));
    w.write_int(4, ntohs(address.sin_port));
    w.write_string(remote_peer_id);
    w.write_int(8, static_cast<uint64_t>(downloaded));
    w.write_int(8, static_cast<uint64_t>(remote_left_));
    w.write_int(8, static_cast<uint64_t>(uploaded));
    w.write_int(4, static_cast<uint32_t>(down_rate_.rate()));
    w.write_int(4, static_cast<uint32_t>(up_rate_.rate()));
    w.write_int(1, local_link);
    w.write_int(1, local_choked);
    w.write_int(1, local_interested);
    w.write_int(1, remote_choked);
    w.write_int(1, remote_interested_);
}

std::unique_ptr<Cpeer_link_base> make_outgoing_peer_link(Ctorrent& torrent, uint32_t ipa,
                                                         uint16_t port, uint32_t bind_ipa) {
    return std::make_unique<Cpeer_link>(torrent, ipa, port, bind_ipa);
}

std::unique_ptr<Cpeer_link_base> make_incoming_peer_link(Ctorrent& torrent,
                                                         std::string_view handshake,
                                                         const sockaddr_in& remote,
                                                         const Csocket& socket) {
    auto link = std::make_unique<Cpeer_link>(torrent, remote, socket);
    if (!link->accept_handshake(handshake)) {
        // The connection itself stays with the caller's copy of the socket.
        link->socket = Csocket();
        link->close();
        return nullptr;
    }
    return link;
}
