/*
 * Drives a Cmse_exchange over a socket from a select loop, and passes a stream between owners on
 * one thread. pre_select collects the exchange's output in out_ and registers interest;
 * post_select feeds it received bytes, collects its replies and flushes them. A non-empty problem_
 * marks failure and stops both.
 */
#include "peer/mse_link.h"

#include <cerrno>

#include "foundation/clock.h"
#include "foundation/socket_set.h"
#include "peer/peer_wire.h"

Cmse_link::Cmse_link(std::unique_ptr<Cmse_exchange> exchange)
    : exchange_(std::move(exchange)), started_(peer_wire::now()) {}

void Cmse_link::pre_select(const Csocket& s, Csocket_set& read, Csocket_set& write) {
    if (failed())
        return;
    out_ += exchange_->take_output();
    if (exchange_->room())
        read.add(s);
    if (!out_.empty())
        write.add(s);
}

bool Cmse_link::post_select(const Csocket& s, Csocket_set& read, Csocket_set& write) {
    if (failed())
        return false;
    if (read.has(s)) {
        unsigned char buffer[Cmse_exchange::capacity];
        // room() is 0 once the exchange is done or has failed, so bytes not yet read stay in the
        // socket for its next reader.
        while (size_t room = exchange_->room()) {
            int n = s.recv(buffer, std::min(room, sizeof buffer));
            if (n > 0) {
                exchange_->receive(buffer, size_t(n));
                continue;
            }
            if (n < 0 && Csocket::would_block(Csocket::last_error()))
                break;
            dropped_ = n == 0 || Csocket::last_error() == ECONNRESET ||
                       Csocket::last_error() == ECONNABORTED;
            fail(n == 0 ? "closed by the remote" : "recv failed");
            return false;
        }
    }
    if (exchange_->failed()) {
        fail(exchange_->problem());
        return false;
    }
    out_ += exchange_->take_output();
    // Output of the final step is tried without waiting for write readiness; what the socket does
    // not take stays in out_ and keeps done() false.
    if (!out_.empty() && (write.has(s) || exchange_->done()))
        flush(s);
    if (failed())
        return false;
    // Started at 100, the exchange may still run at 110 and fails at 111.
    if (!done() && peer_wire::now() - started_ > mse_timeout)
        fail("timed out");
    return !failed();
}

void Cmse_link::flush(const Csocket& s) {
    while (!out_.empty()) {
        int n = s.send(out_.data(), out_.size());
        if (n > 0) {
            out_.erase(0, size_t(n));
            continue;
        }
        int e = Csocket::last_error();
        if (n < 0 && Csocket::would_block(e))
            return;
        dropped_ = e == ECONNRESET || e == EPIPE || e == ECONNABORTED;
        fail("send failed");
        return;
    }
}

void Cmse_link::fail(std::string why) {
    // Only the first reason is kept.
    if (problem_.empty())
        problem_ = "Peer: encrypted handshake failed: " + why;
}

namespace {

struct Chanded_stream {
    int socket = -1;
    Cpeer_stream stream;
};

thread_local Chanded_stream handed;

} // namespace

void hand_over_stream(int socket, Cpeer_stream stream) {
    handed.socket = socket;
    handed.stream = std::move(stream);
}

Cpeer_stream take_handed_stream(int socket) {
    // A mismatch leaves the slot filled; -1 marks it empty, so a negative socket must not match.
    if (handed.socket != socket || socket < 0)
        return {};
    handed.socket = -1;
    return std::move(handed.stream);
}
