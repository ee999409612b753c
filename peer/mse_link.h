#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/socket.h"
#include "peer/mse_exchange.h"

class Csocket_set;

// An encrypted handshake run over a socket: the exchange's output goes out
// as the socket takes it, and input is read only as far as the exchange has
// room. Fails on garbage, when the remote closes, or after mse_timeout.
class Cmse_link {
public:
    static constexpr int mse_timeout = 10; // seconds

    explicit Cmse_link(std::unique_ptr<Cmse_exchange> exchange);

    void pre_select(const Csocket& s, Csocket_set& read, Csocket_set& write);
    // False once the exchange failed (see problem()).
    bool post_select(const Csocket& s, Csocket_set& read, Csocket_set& write);
    // The exchange is over and all its output sent.
    bool done() const { return exchange_->done() && out_.empty(); }
    bool failed() const { return !problem_.empty(); }
    // The remote closed or reset the connection during the exchange.
    bool dropped() const { return dropped_; }
    const std::string& problem() const { return problem_; }
    Cmse_exchange& exchange() { return *exchange_; }

private:
    void fail(std::string why);
    void flush(const Csocket& s);

    std::unique_ptr<Cmse_exchange> exchange_;
    std::string out_;
    std::string problem_;
    bool dropped_ = false;
    int64_t started_;
};

// Bytes encrypted at a time from a link's send queue.
constexpr size_t stream_encrypt_run = 65536;

// A link's byte stream below its messages: plain, or RC4 each way after an
// encrypted handshake. Received bytes are decrypted in place; sent ones are
// encrypted from the send queue into `pending`.
struct Cpeer_stream {
    std::unique_ptr<Cmse_link> exchange; // while the encrypted handshake runs
    std::unique_ptr<Cpeer_cipher> cipher;
    std::string pending; // encrypted, not yet sent
    size_t pending_sent = 0;
    // Decrypted bytes the link still has to read (what came with the
    // handshake).
    std::string unread;
    // Outgoing: this connection runs the encrypted handshake; and the other
    // way was tried already.
    bool encrypt = false;
    bool retried = false;

    bool encrypted() const { return cipher != nullptr; }
    void decrypt(unsigned char* p, size_t n) {
        if (cipher)
            cipher->in.process(p, n);
    }
};

// An accepted connection's stream passes from the handshake link to the
// peer link that takes the socket over, within the one call that hands the
// socket on (same thread), without widening every host's attach call.
void hand_over_stream(int socket, Cpeer_stream stream);
// The stream handed over with `socket`, or a plain one.
Cpeer_stream take_handed_stream(int socket);
