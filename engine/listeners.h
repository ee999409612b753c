#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/net_address.h"
#include "foundation/socket.h"

// The listening endpoints of a running engine: the peer listener (TCP) and
// the tracker socket (UDP), each once per address family, and the admin
// listener (TCP, always on 127.0.0.1).
//
// A family has a socket of its own (the IPv6 one with IPV6_V6ONLY set)
// rather than one dual-stack socket: a bind address names one family and
// gets that socket alone, a system without IPv6 keeps its IPv4 listeners,
// and the built-in tracker reads each family's senders from its own socket.
// With no bind address both are opened; the IPv6 pair is left closed where
// the system has no IPv6 or its port is taken.
class Clisteners {
public:
    Csocket peer;  // IPv4, closed when the bind address is IPv6
    Csocket peer6; // IPv6, closed when the bind address is IPv4 or IPv6 is missing
    Csocket admin;
    Csocket tracker;
    Csocket tracker6;

    // Opens the sockets the bind address allows, non-blocking. 0, or 1 when
    // the admin listener or every peer or tracker socket cannot be opened.
    int open(const Cnet_address& bind);
    // Binds `s` to `at` at `port`, moving to the next port while the one tried
    // is in use and the port stays below 65536. With port 0 the system picks a
    // free one, and `port` takes its number. 0 when bound; 1 with errno set
    // otherwise (EADDRNOTAVAIL for a port of 65536 or more).
    static int bind_moving(Csocket& s, const Cnet_address& at, std::atomic<int>& port);
    // Binds the open ones of `s4` and `s6` for `bind` (or any address): the
    // first moving as bind_moving does, the IPv6 one of two then at the same
    // port, closed when that fails. 0 when the first is bound.
    static int bind_pair(Csocket& s4, Csocket& s6, const Cnet_address& bind,
                         std::atomic<int>& port);
    // A new listener of `type` bound to `at` (and listening, for TCP); a null
    // socket when any step fails.
    static Csocket make(int type, const Cnet_address& at);
    // New listeners of `type` at `port` for `bind`, as open and bind_pair
    // make them; 0 when the first one is made.
    static int make_pair(int type, const Cnet_address& bind, int port, Csocket& s4, Csocket& s6);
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
// 127.0.0.1 at `port`.
Cnet_address loopback_address(uint16_t port = 0);
