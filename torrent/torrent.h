#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>

#include "foundation/alert.h"
#include "foundation/buffer.h"
#include "torrent/hash_checker.h"
#include "torrent/metainfo.h"
#include "torrent/peer_link_base.h"
#include "torrent/piece_hasher.h"
#include "torrent/rate_counter.h"
#include "torrent/torrent_file.h"
#include "torrent/torrent_host.h"
#include "torrent/torrent_piece.h"
#include "torrent/tracker_client_base.h"

class Cbencode_value;
class Csocket;
class Csocket_set;
class Cstream_reader;
class Cstream_writer;

// Flags of the status snapshot: which optional parts a torrent record holds.
enum {
    dump_alerts = 1,
    dump_files = 2,
    dump_peers = 4,
    dump_trackers = 8,
};

// One torrent inside the engine: its metainfo, its files on disk, its check
// pass, its peer links, its tracker client, its alerts and its counters. All
// of it runs on the engine thread or under the server's lock; the object has
// no lock of its own. Fields are public because the peer links, the tracker
// client and the server work on them directly.
class Ctorrent {
public:
    // Fixed part of a snapshot record, without strings or optional content.
    static constexpr size_t dump_fixed_size = 100;

    explicit Ctorrent(Ctorrent_host* server = nullptr);
    Ctorrent(const Ctorrent&) = delete;
    Ctorrent& operator=(const Ctorrent&) = delete;
    ~Ctorrent();

    std::string info_hash;
    std::string location; // the "name" until the storage is opened, then the path on disk
    std::string peer_id;
    std::vector<Ctorrent_file> files;
    // Network-order address -> network-order port, sorted by address.
    std::map<uint32_t, uint16_t> known_peers; // handshake passed on a link this side opened
    std::map<uint32_t, uint16_t> new_peers;   // addresses to connect to
    std::list<std::unique_ptr<Cpeer_link_base>> links;
    std::vector<Ctorrent_piece> pieces;
    Calerts alerts;
    std::unique_ptr<Ctracker_client_base> tracker;
    std::vector<std::string> trackers;
    Cbuffer info; // the encoded info dictionary
    int32_t leechers = 0;
    int32_t seeders = 0;
    int64_t piece_size = 0;
    int64_t size = 0;
    int64_t downloaded = 0;
    int64_t left = -1; // -1 until the storage is opened
    int64_t uploaded = 0;
    int64_t total_downloaded = 0;
    int64_t total_uploaded = 0;
    Crate_counter down_rate;
    Crate_counter up_rate;
    std::unique_ptr<Chash_checker> checker;
    // Verifies completed pieces off the engine thread when the host asks for
    // it; made at the first such piece, stopped with the storage.
    std::unique_ptr<Cpiece_hasher> hasher;
    bool merkle = false;
    bool running = true;
    bool check_on_open = true;
    Ctorrent_host* server;

    // --- Metainfo ---
    // Decodes the bytes of a .torrent file (gzip accepted) and reads them.
    metainfo_error parse_metainfo(const Cbuffer& bytes);
    // Reads the top-level dictionary: the tracker list, then the info dictionary.
    metainfo_error parse_metainfo(const Cbencode_value& metainfo);
    // Reads the info dictionary alone (a torrent rebuilt from saved state).
    metainfo_error parse_info(const Cbencode_value& info_value);
    int piece_count() const { return static_cast<int>(pieces.size()); }

    // --- Storage ---
    // Opens the files under `location` and starts the check pass; a quick pass
    // runs to its end before this returns. Returns 0.
    int open_storage(const std::string& location);
    // Stops a check pass in progress (the next open hashes) and closes the files.
    void close_storage();
    // Moves `location` to the user's Trash; deletes it outright (with an alert)
    // where no Trash can take it.
    void delete_files();
    // Stores one received block at a position of the torrent's byte space.
    void write_block(int64_t offset, const void* data, int size);
    // 0 when all `size` bytes at `offset` were read, else 1.
    int read(int64_t offset, void* data, int size) const;
    void set_file_priority(const std::string& path, int priority);
    void update_piece_priorities();
    // First and last piece that file `f` overlaps.
    int first_piece(const Ctorrent_file& f) const {
        return static_cast<int>(f.offset / piece_size);
    }
    int last_piece(const Ctorrent_file& f) const {
        return static_cast<int>((f.offset + f.size - 1) / piece_size);
    }
    // Full name on disk of a file: location followed by its path.
    std::string file_name(const Ctorrent_file& f) const { return location + f.path; }

    // --- Check pass ---
    // A bounded share (about 4 MiB) of the check pass: true while the pass goes
    // on after this round, false when there is none or it has just ended.
    bool check_round();
    bool checking() const { return checker != nullptr; }

    // --- Background verification ---
    // Acts on the pieces the hasher has checked since the last call: a good
    // one is completed, a bad one reported and requested again. Called from
    // pre_select and post_select.
    void collect_verified();

    // --- Main loop ---
    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    // Snapshot state: 2 while checking, 1 running, 0 paused.
    int state() const { return checker ? 2 : running ? 1 : 0; }

    // --- Peers ---
    // Addresses and ports in network byte order.
    void add_new_peer(uint32_t ipa, uint16_t port);
    void add_known_peer(uint32_t ipa, uint16_t port);
    // The link with that address (ports not compared), or null.
    Cpeer_link_base* find_link(uint32_t ipa) const;
    // True while the torrent has fewer links than its host's per-torrent limit.
    bool below_link_limit() const;
    // The torrent side of an incoming connection whose 48 handshake bytes are
    // in; true when a link was made and joined `links`.
    bool accept_link(std::string_view handshake, const sockaddr_in& remote, const Csocket& socket);

    // --- Alerts ---
    void alert(const Calert& a) { alerts.push_back(a); }
    // A torrent-wide alert (empty source) at the current time.
    void alert(int level, std::string message);

    // --- Merkle blocks ---
    // True when the block at `offset` with this hash and proof may be written.
    bool check_block(int64_t offset, std::string_view hash, std::string_view proof);
    // The proof to send with the block at `offset`; empty when no file holds it.
    std::string merkle_proof(int64_t offset, int levels) const;
    // Index of the file holding `offset`, or -1.
    int file_at(int64_t offset) const;

    // The zevp:// link naming the torrent, its trackers and peers.
    std::string link() const;

    // --- Status snapshot record ---
    size_t pre_dump(int flags) const;
    void dump(Cstream_writer& w, int flags); // not const: reads the rate counters

    // --- Saved state record ---
    size_t state_size() const;
    // `intermediate`: written while the engine runs, so an incomplete torrent
    // is hashed at the next start.
    void save_state(Cstream_writer& w, bool intermediate) const;
    // Reads one record into this newly constructed torrent. 0 when the record
    // was read whole; 1 when the content ended first or its info dictionary
    // did not parse (the caller stops loading there). Never reads past the end.
    int load_state(Cstream_reader& r);

private:
    bool seeding_ratio_reached() const;
    void open_links();
    void complete_piece(int index);
    // Hands a piece whose chunks are all in to the hasher.
    void verify_in_background(int index);
    // Ends the hasher, forgetting its pending pieces (they stay not valid).
    void stop_hasher();
    void reopen_read_only(Ctorrent_file& f);
    friend class Chash_checker;
};
