// The first bytes of an incoming peer connection: a handshake link reads the
// protocol name, reserved bytes and info hash from arbitrary bytes, and when
// it hands the connection over, a peer link for a torrent of that hash
// accepts the head and reads the peer id and whatever follows. One socket
// pair and one torrent serve every input.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "foundation/buffer.h"
#include "foundation/socket.h"
#include "foundation/socket_set.h"
#include "fuzz/null_torrent_host.h"
#include "peer/handshake_link.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

namespace {

Ctorrent& torrent() {
    static Cnull_torrent_host host;
    static Ctorrent* t = [] {
        auto* t = new Ctorrent(&host);
        std::string info = "d6:lengthi100000e4:name4:fuzz12:piece lengthi32768e6:pieces80:" +
                           std::string(80, 'h') + "e";
        if (t->parse_metainfo(Cbuffer("d4:info" + info + "e")) != metainfo_error::none)
            abort();
        t->peer_id = "ZEV022--fuzzfuzzfuzz";
        t->location = "/nonexistent/harvane-fuzz";
        t->left = t->size;
        return t;
    }();
    return *t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    Ctorrent& t = torrent();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair))
        return 0;
    Csocket ours(pair[0]), theirs(pair[1]);
    Cnet_address remote = Cnet_address::v4(0, 0);
    std::unique_ptr<Cpeer_link> link;
    std::string info_hash = t.info_hash;
    Chandshake_link handshake(
        [&](std::string_view head, const Cnet_address& from, const Csocket& s) {
            // The torrent is the one the head names, whatever it names.
            t.info_hash = std::string(head.substr(28, 20));
            link = std::make_unique<Cpeer_link>(t, from, s);
            if (!link->accept_handshake(head))
                link.reset();
        },
        remote, ours);
    ours = Csocket();
    if (size)
        theirs.send(data, size);
    ::shutdown(pair[1], SHUT_WR); // the bytes end here
    char sink[4096];
    for (int pass = 0; pass < 64 && !handshake.closed(); pass++) {
        Csocket_set r, w, e;
        handshake.pre_select(r, w, e);
        handshake.post_select(r, w, e);
    }
    if (link) {
        link->set_send_allowance(INT32_MAX);
        for (int pass = 0; pass < 64 && link->state() != Cpeer_link_base::state_closed; pass++) {
            Csocket_set r, w, e;
            link->pre_select(r, w, e);
            if (link->post_select(r, w, e))
                break;
            while (theirs.recv(sink, sizeof sink) > 0) {
            }
        }
        link->close();
        link.reset();
    }
    t.info_hash = info_hash;
    for (const Ctorrent_piece& p : t.pieces)
        if (p.peer_count != 0 || !p.peers.empty())
            abort();
    return 0;
}
