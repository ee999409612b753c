#pragma once

class Csocket;
class Csocket_set;

// A connection that the server drives itself: the links accepted on the peer
// port whose torrent is not known yet (their handshake is still arriving).
// The peer subsystem's handshake link is wrapped in one (server_links.cpp).
class Cserver_link {
public:
    virtual ~Cserver_link() = default;
    virtual int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) = 0;
    virtual void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) = 0;
    // True once the connection is closed or handed to a torrent: the server
    // then destroys the link.
    virtual bool closed() const = 0;
};

// The built-in UDP tracker as the server drives it: read and answer the
// datagrams waiting on the tracker socket.
class Cudp_tracker_hook {
public:
    virtual ~Cudp_tracker_hook() = default;
    virtual void serve(const Csocket& socket) = 0;
};
