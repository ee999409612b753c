#include "peer/handshake_link.h"

#include <string>

#include "foundation/socket_set.h"
#include "peer/peer_wire.h"

using namespace peer_wire;

Chandshake_link::Chandshake_link(attach_function attach, const sockaddr_in& remote,
                                 const Csocket& socket)
    : address_(remote), socket_(socket), attach_(std::move(attach)), created_(now()) {
    buffer_.allocate(handshake_head_size + 1);
}

int Chandshake_link::pre_select(Csocket_set& read, Csocket_set& write, Csocket_set&) {
    if (closed())
        return -1;
    if (stream_.exchange) {
        stream_.exchange->pre_select(socket_, read, write);
        return socket_;
    }
    if (buffer_.writable())
        read.add(socket_);
    return socket_;
}

void Chandshake_link::post_select(Csocket_set& read, Csocket_set& write, Csocket_set&) {
    if (!closed() && stream_.exchange)
        receive_encrypted(read, write);
    else if (!closed() && stream_.encrypt && read.has(socket_))
        attach_decrypted();
    else if (!stream_.encrypt && !closed() && held() < size_t(handshake_head_size) &&
             read.has(socket_))
        receive();
    int limit = stream_.encrypt ? Cmse_link::mse_timeout : handshake_timeout;
    if (!closed() && now() - created_ > limit)
        socket_.close();
}

void Chandshake_link::receive() {
    while (held() < size_t(handshake_head_size)) {
        int n = socket_.recv(buffer_.w(), buffer_.writable());
        if (n < 0 && Csocket::would_block(Csocket::last_error()))
            return;
        if (n <= 0) {
            socket_.close();
            return;
        }
        buffer_.produce(n);
        if (!take_first_bytes())
            return;
    }
    // The 49-byte ring never wraps before 48 bytes are in: they lie in one run.
    std::string head(reinterpret_cast<const char*>(buffer_.r()), handshake_head_size);
    if (protocol_matches(head) && attach_)
        attach_(head, address_, socket_);
    socket_.close();
}
