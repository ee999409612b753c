// Extended messages (id 20) on a peer link whose remote set the extension
// protocol bit: handshake dictionaries, ut_metadata and ut_pex. The first
// input byte picks the torrent (bit 0: known by its info hash alone, so that
// it fetches the dictionary; else a private one when bit 1 is set; bit 2:
// the remote is at an IPv6 address); the rest
// is a run of messages, each a 2-byte length and that many bytes (the
// extension id, then the payload). Each message also goes to the three
// parsers on its own.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/socket.h>

#include "foundation/buffer.h"
#include "foundation/socket.h"
#include "foundation/socket_set.h"
#include "fuzz/null_torrent_host.h"
#include "peer/extension_protocol.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "peer/ut_metadata.h"
#include "peer/ut_pex.h"
#include "torrent/torrent.h"

namespace {

std::string metainfo(bool is_private) {
    const int pieces = 1000, piece_size = 16384;
    std::string info = "d6:lengthi" + std::to_string(pieces * piece_size - 1000) +
                       "e4:name4:fuzz12:piece lengthi" + std::to_string(piece_size) + "e6:pieces" +
                       std::to_string(pieces * 20) + ":" + std::string(pieces * 20, 'h');
    if (is_private)
        info += "7:privatei1e";
    return "d4:info" + info + "ee";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000)
        return 0;
    bool bare = data[0] & 1;
    bool is_private = data[0] & 2;
    bool remote_v6 = data[0] & 4;
    data++;
    size--;

    static Cnull_torrent_host host;
    Ctorrent torrent(&host);
    if (torrent.parse_metainfo(Cbuffer(metainfo(is_private))) != metainfo_error::none)
        abort();
    torrent.peer_id = "ZEV022--fuzzfuzzfuzz";
    torrent.location = "/nonexistent/harvane-fuzz";
    if (bare) {
        torrent.info = Cbuffer();
        torrent.pieces.clear();
        torrent.files.clear();
        torrent.left = -1;
    }

    std::string input;
    for (size_t at = 0; at + 2 <= size;) {
        size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        n = std::min(n, size - at);
        std::string_view m(reinterpret_cast<const char*>(data + at), n);
        at += n;
        Cextended_handshake h;
        Cut_metadata_message um;
        Cpex_message pm;
        parse_extended_handshake(m, h);
        parse_ut_metadata(m, um);
        parse_ut_pex(m, pm, Cut_pex::max_entries);
        std::string length(4, '\0');
        peer_wire::write32(reinterpret_cast<unsigned char*>(length.data()),
                           static_cast<uint32_t>(n + 1));
        input += length;
        input += char(peer_wire::msg_extended);
        input += m;
    }

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair))
        return 0;
    Csocket ours(pair[0]), theirs(pair[1]);
    Cnet_address remote =
        remote_v6 ? *Cnet_address::parse("[2001:db8::7]:6881") : Cnet_address::v4(0, 0);
    auto link = std::make_unique<Cpeer_link>(torrent, remote, ours);
    std::string head = peer_wire::handshake(torrent.info_hash, "-FZ0000-fuzzer-peer!");
    if (!link->accept_handshake(std::string_view(head).substr(0, 48)))
        abort();
    input.insert(0, head.substr(48));
    link->set_send_allowance(INT32_MAX);

    size_t at = 0;
    char sink[65536];
    int still = 0;
    for (int pass = 0; pass < 10000 && link->state() != Cpeer_link_base::state_closed; pass++) {
        bool moved = false;
        if (at < input.size()) {
            int n = theirs.send(input.data() + at, std::min<size_t>(4096, input.size() - at));
            if (n > 0) {
                at += size_t(n);
                moved = true;
            }
        }
        Csocket_set r, w, e;
        link->pre_select(r, w, e);
        r.clear();
        r.add(ours);
        w.clear();
        w.add(ours);
        if (link->post_select(r, w, e))
            break;
        while (theirs.recv(sink, sizeof sink) > 0)
            moved = true;
        still = moved || at < input.size() ? 0 : still + 1;
        if (still >= 4)
            break;
    }
    link->close();
    link.reset();
    // The link gave back every block it was handed: a fetch in progress
    // has a block for the next asker (all held would have ended it).
    static const char other = 0;
    if (torrent.metadata_fetch.size() >= 0 && torrent.metadata_fetch.next_block(&other, 0) < 0)
        abort();
    return 0;
}
