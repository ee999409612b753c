#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include <netinet/in.h>

#include "foundation/ring_buffer.h"
#include "foundation/socket.h"
#include "peer/mse_link.h"

class Csocket_set;

// A connection accepted on the peer port whose torrent is not known yet. It
// reads the first 48 bytes of the remote handshake (protocol name, reserved
// bytes, info hash), hands the connection over and closes its own copy of
// the socket; the peer link that takes it over keeps the connection open.
// Silent in every case: no alerts.
class Chandshake_link {
public:
    // Called with the 48 received bytes once they passed the protocol name
    // check; the server looks up the torrent named by bytes 28 to 47.
    using attach_function = std::function<void(std::string_view handshake,
                                               const sockaddr_in& remote, const Csocket& s)>;

    Chandshake_link(attach_function attach, const sockaddr_in& remote, const Csocket& socket);

    // Takes encrypted handshakes too (peer/handshake_link_mse.cpp): `mode`
    // is the encryption setting, `find` names the torrent of an obfuscated
    // info hash. Without it only plain handshakes pass.
    void set_encryption(int mode, Cmse_exchange::find_function find);

    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    bool closed() const { return socket_ < 0; }

    const sockaddr_in& address() const { return address_; }

private:
    void receive();
    // A head that is not the protocol's begins an encrypted handshake; false
    // when the link is done with (attached, refused or failed).
    bool take_first_bytes();
    void receive_encrypted(Csocket_set& read, Csocket_set& write);
    void attach_decrypted();
    size_t held() const { return buffer_.total_readable(); }

    Cring_buffer buffer_; // 49 bytes: holds the 48-byte head
    sockaddr_in address_;
    Csocket socket_;
    attach_function attach_;
    int64_t created_; // monotonic seconds
    int encryption_ = -1;
    Cmse_exchange::find_function find_;
    // Set once an encrypted handshake began.
    Cpeer_stream stream_;
    std::string info_hash_;
};
