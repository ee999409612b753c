#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "foundation/net_address.h"

class Csocket_set;
class Cstream_writer;
class Ctorrent_piece;

// One connection of a torrent to a remote peer, as the torrent sees it. The
// peer wire subsystem implements it; the torrent owns its links (`links`) and
// drives them from its own pre_select / post_select.
class Cpeer_link_base {
public:
    // Link states: 1 outgoing, not yet connecting; 2 connecting, handshake
    // sent; 4 handshake received, peer id awaited; 3 handshake done, messages
    // flow; -1 closed (the torrent removes and destroys the link).
    static constexpr int state_closed = -1;
    static constexpr int state_connected = 3;

    virtual ~Cpeer_link_base() = default;

    // Adds the link's socket to the sets; returns its handle (or -1).
    virtual int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) = 0;
    // Acts on the sets that the wait marked; true when the link is to be closed.
    virtual bool post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) = 0;
    virtual int state() const = 0;
    // Closes the socket, forgets the link's requests (removing it from the
    // `peers` of every piece it had in progress), lowers the `peer_count` of the
    // pieces its remote has, and enters state -1. Safe to call twice.
    virtual void close() = 0;

    // The remote's address and the port of the connection.
    virtual Cnet_address remote_address() const = 0;
    // Where to connect to the remote again: its listen port where known.
    virtual Cnet_address dial_address() const { return remote_address(); }
    // True for a link this side opened.
    virtual bool local_link() const { return false; }
    // Bytes the remote still lacks; 0 for a seeder.
    virtual int64_t remote_left() const = 0;

    // Called on every link when piece `index` passes its check.
    virtual void piece_valid(int index) = 0;
    // Called on every link when piece `index` failed a check made in the
    // background: the piece may be requested again, and a link that turned
    // not interested while it was being checked may want it.
    virtual void piece_invalid(int /*index*/) {}
    // Called when the last chunk of `piece` is stored: the link drops the piece
    // from its pieces in progress (the torrent empties the piece's `peers`).
    virtual void piece_done(Ctorrent_piece& piece) = 0;

    // Seconds since either side last wanted something of the other (0 while
    // one does). At the peer limit the link idle longest makes room for a
    // new one.
    virtual int32_t idle_time() const { return 0; }
    // True when the remote has already closed the connection (its end is
    // waiting to be read): a new connection from that address may replace it.
    virtual bool remote_gone() const { return false; }

    // For the choke and upload quota steps of the server.
    virtual bool remote_interested() const = 0;
    virtual int down_rate() = 0; // bytes per second received from the remote
    virtual int up_rate() = 0;   // bytes per second of payload sent to the remote
    virtual bool local_choked() const = 0;
    virtual void set_choked(bool choked) = 0;
    virtual int64_t bytes_waiting() const = 0; // bytes queued and not yet sent
    virtual void set_send_allowance(int32_t bytes) = 0;
    // For the download quota step: bytes the link may still read once its
    // handshake is done (INT32_MAX for no limit). A link with none left is
    // not polled for reading until the step gives it more.
    virtual void set_receive_allowance(int32_t /*bytes*/) {}
    virtual int32_t receive_allowance() const { return INT32_MAX; }

    // What the choker keeps of the link between its passes (peer/choker.cpp).
    struct Cchoke_record {
        int64_t unchoked_at = 0; // monotonic seconds of the last unchoke; 0 for never
        int64_t choked_at = 0;   // and of the choke that ended it
        bool optimistic = false; // holds the optimistic slot
    };
    Cchoke_record choke_record;

    // The link's peer record of the status snapshot, 49 bytes plus the peer id:
    // address (4, first dotted number first; 0 for an IPv6 remote), port (4,
    // 0..65535), peer id
    // (string), downloaded (8), remote left (8), uploaded (8), down rate (4),
    // up rate (4), then one byte each: local link, local choked, local
    // interested, remote choked, remote interested. All big-endian.
    // With `addresses` (dump_peer_addresses) the address is a string of 4
    // or 16 bytes instead.
    virtual size_t pre_dump(bool addresses) const = 0;
    // Not const: reading a rate counter updates its window.
    virtual void dump(Cstream_writer& w, bool addresses) = 0;
};
