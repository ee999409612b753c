#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/socket.h"

// The three listening endpoints of a running engine: the peer listener (TCP),
// the admin listener (TCP, always on 127.0.0.1) and the tracker socket (UDP).
class Clisteners {
public:
    Csocket peer;
    Csocket admin;
    Csocket tracker;

    // Opens the three sockets, non-blocking. 0, or 1 when one cannot be opened.
    int open();
    // Binds `s` to ipa at `port`, moving to the next port while the one tried
    // is in use and the port stays below 65536. With port 0 the system picks a
    // free one, and `port` takes its number. 0 when bound; 1 with errno set
    // otherwise (EADDRNOTAVAIL for a port of 65536 or more).
    static int bind_moving(Csocket& s, uint32_t ipa, std::atomic<int>& port);
    // A new listener of `type` bound to ipa:port (and listening, for TCP);
    // a null socket when any step fails.
    static Csocket make(int type, uint32_t ipa, int port);
    void close();

    // One descriptor held in reserve for the admin listener: at the
    // descriptor limit it is given up to accept an admin connection, so that
    // `zev` still gets an answer. True when the spare is held (opened again
    // if it had been given up).
    bool hold_spare();
    void release_spare();

private:
    int spare_ = -1;
};

// 127.0.0.1 in network byte order.
uint32_t loopback_ipa();
