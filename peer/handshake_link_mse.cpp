// Accepted connections that open with an encrypted handshake: told from a
// plain one by the first 20 bytes, which are then the start of the remote's
// key. The BitTorrent handshake follows decrypted, from the exchange's
// payload and then the socket.
#include "foundation/socket_set.h"
#include "peer/handshake_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent_host.h"

using namespace peer_wire;

namespace {

constexpr size_t prefix_size = 20;

} // namespace

void Chandshake_link::set_encryption(int mode, Cmse_exchange::find_function find) {
    encryption_ = mode;
    find_ = std::move(find);
}

bool Chandshake_link::take_first_bytes() {
    if (encryption_ < 0 || held() < prefix_size || stream_.exchange)
        return true;
    std::string_view head(reinterpret_cast<const char*>(buffer_.r()), held());
    if (protocol_matches(head.substr(0, prefix_size))) {
        if (encryption_ != encryption_require)
            return true;
        socket_.close();
        return false;
    }
    auto x = std::make_unique<Cmse_exchange>(find_, encryption_ == encryption_plain,
                                             encryption_ == encryption_require);
    x->receive(buffer_.r(), held());
    buffer_.consume(held());
    stream_.exchange = std::make_unique<Cmse_link>(std::move(x));
    stream_.encrypt = true;
    return false;
}

void Chandshake_link::receive_encrypted(Csocket_set& read, Csocket_set& write) {
    Cmse_link& x = *stream_.exchange;
    if (!x.post_select(socket_, read, write)) {
        socket_.close();
        return;
    }
    if (!x.done())
        return;
    stream_.cipher = x.exchange().take_cipher();
    stream_.unread = std::move(x.exchange().payload());
    info_hash_ = x.exchange().info_hash();
    stream_.exchange.reset();
    attach_decrypted();
}

// Reads the remote's handshake head through the stream, then hands it on.
void Chandshake_link::attach_decrypted() {
    std::string& in = stream_.unread;
    while (in.size() < size_t(handshake_head_size)) {
        unsigned char b[handshake_head_size];
        int n = socket_.recv(b, handshake_head_size - in.size());
        if (n < 0 && Csocket::would_block(Csocket::last_error()))
            return;
        if (n <= 0) {
            socket_.close();
            return;
        }
        stream_.decrypt(b, size_t(n));
        in.append(reinterpret_cast<const char*>(b), size_t(n));
    }
    std::string head = in.substr(0, handshake_head_size);
    in.erase(0, handshake_head_size);
    // The torrent the exchange named is the one the handshake must name.
    if (protocol_matches(head) && head.substr(28, 20) == info_hash_ && attach_) {
        hand_over_stream(socket_, std::move(stream_));
        attach_(head, address_, socket_);
        take_handed_stream(socket_);
    }
    socket_.close();
}
