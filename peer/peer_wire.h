#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Constants and small helpers of the BitTorrent peer wire protocol as this
// system speaks it, shared by the handshake link and the peer link.
namespace peer_wire {

// The handshake: name length, "BitTorrent protocol", 8 reserved bytes, info
// hash, peer id. The first 48 bytes name the torrent; the peer id follows.
constexpr int handshake_size = 68;
constexpr int handshake_head_size = 48;
constexpr int peer_id_size = 20;
constexpr std::string_view protocol_name = "BitTorrent protocol";
static_assert(1 + 19 + 8 + 20 + peer_id_size == handshake_size);
static_assert(1 + 19 + 8 + 20 == handshake_head_size);
// Bits of the last reserved byte: this system's own peer lists and info
// blocks (ids 9 to 12), and the Fast extension (have all, have none,
// reject, allowed fast, suggest), and bit 0x01 for a DHT node (the PORT
// message, id 9, with a remote that did not set peer_exchange_bit).
constexpr unsigned char dht_bit = 0x01;
constexpr unsigned char peer_exchange_bit = 0x02;
constexpr unsigned char fast_extension_bit = 0x04;
constexpr unsigned char own_reserved_last = peer_exchange_bit | fast_extension_bit | dht_bit;
// Reserved byte 5, bit 0x10: the extension protocol (message 20).
constexpr int extension_protocol_byte = 5;
constexpr unsigned char extension_protocol_bit = 0x10;

// Message ids.
enum message_id : unsigned char {
    msg_choke = 0,
    msg_unchoke = 1,
    msg_interested = 2,
    msg_not_interested = 3,
    msg_have = 4,
    msg_bitfield = 5,
    msg_request = 6,
    msg_piece = 7,
    msg_cancel = 8,
    // Ids 9 to 12 are this system's own with a remote that set
    // peer_exchange_bit; from any other remote id 9 is the DHT port.
    msg_get_info = 9,
    msg_dht_port = 9,
    msg_info = 10,
    msg_get_peers = 11,
    msg_peers = 12,
    // The Fast extension, with a remote that set fast_extension_bit.
    msg_suggest = 13,
    msg_have_all = 14,
    msg_have_none = 15,
    msg_reject = 16,
    msg_allowed_fast = 17,
    msg_extended = 20,
};

// Largest length field accepted; anything above closes the link.
constexpr int max_message_length = 65536;
// Receive ring: more than the largest message with its 4-byte length.
constexpr int receive_buffer_size = 66560;
static_assert(receive_buffer_size > 4 + max_message_length);
// Remote requests: at most this many wait, each at most this long. More
// than libtorrent's 2000, so that a remote without the Fast extension (to
// which an excess request is lost without a word) rarely loses one; a Fast
// remote gets a reject for each request beyond.
constexpr int max_remote_requests = 2048;
constexpr int max_request_length = 131072;
// Data moves in chunks of this size (also the Merkle leaves).
constexpr int chunk_size = 32768;
constexpr int chunk_shift = 15;
static_assert(1 << chunk_shift == chunk_size);
// Standard requests go out in blocks of at most this size: every common
// client (libtorrent, Transmission) ignores longer ones. A chunk is asked
// for as two blocks and stored once both are in.
constexpr int wire_block_size = 16384;
static_assert(chunk_size % wire_block_size == 0);
// How many requests a link keeps out follows its rate: request_depth.h.
// Proof depth of every Merkle request this system sends.
constexpr int merkle_proof_depth = 127;
// Metadata blocks.
constexpr int info_block_size = 4096;

// Sizes of sent messages, the 4-byte length included.
constexpr int keep_alive_size = 4;
constexpr int no_payload_size = 5;
constexpr int have_size = 9;
constexpr int request_size = 17;
constexpr int merkle_request_size = 10;
constexpr int piece_head_size = 13;
constexpr int merkle_piece_head_size = 10;
constexpr int get_peers_size = 7;
constexpr int peers_head_size = 7;
constexpr int peers_entry_size = 6;
constexpr int info_head_size = 9;
constexpr int get_info_size = 9;
constexpr int reject_size = 17;
static_assert(request_size == 4 + 1 + 12);
static_assert(merkle_request_size == 4 + 1 + 4 + 1);
static_assert(piece_head_size == 4 + 1 + 8);
static_assert(merkle_piece_head_size == 4 + 1 + 4 + 1);
static_assert(get_info_size == 4 + 1 + 4);
static_assert(reject_size == request_size);

// Timers, in seconds.
constexpr int handshake_timeout = 5;
// A link that receives nothing for `silence_timeout` is dropped, so an idle
// link sends a keep-alive well within it (as libtorrent, at half of it).
constexpr int keep_alive_interval = 60;
constexpr int silence_timeout = 120;
// With the peer list full, a link where neither side wants anything of the
// other is dropped after this long (a new peer may take its place sooner:
// Ctorrent::idle_before_replaced).
constexpr int idle_timeout = 180;
// A link with requests out and no block for this long is stalled: its
// requests go back at once (request_scheduler.cpp). Even at the 16-request
// floor, a remote serving 1 KiB/s sends a block every 16 seconds.
constexpr int stall_timeout = 30;
// A request the remote passed over while it answered later ones is taken as
// dropped after this long at least (request_scheduler.cpp).
constexpr int lost_request_seconds = 10;
constexpr int peers_answer_interval = 300;
constexpr int peers_accept_window = 60;
// After a Fast remote chokes us, the requests it has neither answered nor
// rejected within this long go back to the pool: some clients never answer
// a request they dropped.
constexpr int reject_timeout = 20;
// Pieces a remote may let us ask for while it chokes us: more are ignored.
constexpr int max_allowed_fast = 64;

// The 68-byte handshake this system sends.
std::string handshake(std::string_view info_hash, std::string_view peer_id);
// True when the first 20 bytes are 19 and "BitTorrent protocol".
bool protocol_matches(std::string_view head);

inline uint32_t read32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t read16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline void write32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline void write16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// The clock of the peer subsystem: seconds since 1970, plus an offset that
// tests move forward to reach the 5, 60, 120 and 300 second rules at once.
int64_t now();
void advance_clock_for_tests(int32_t seconds);

} // namespace peer_wire
