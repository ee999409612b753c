#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>

#include "foundation/alert.h"
#include "foundation/buffer.h"
#include "foundation/net_address.h"
#include "torrent/block_writer.h"
#include "torrent/hash_checker.h"
#include "torrent/info_assembly.h"
#include "torrent/metadata_fetch.h"
#include "torrent/metainfo.h"
#include "torrent/peer_link_base.h"
#include "torrent/piece_hasher.h"
#include "torrent/rate_budget.h"
#include "torrent/rate_counter.h"
#include "torrent/torrent_file.h"
#include "torrent/torrent_host.h"
#include "torrent/torrent_piece.h"
#include "torrent/tracker_client_base.h"

class Cbencode_value;
struct Ctorrent_details;
class Csocket;
class Csocket_set;
class Cstream_reader;
class Cstream_writer;

// Peers by host: one entry per address (either family), holding the port it
// was last named with.
using Cpeer_addresses = std::set<Cnet_address, Cnet_host_less>;
// Puts `a` in `peers`, replacing the entry of the same host.
void put_peer(Cpeer_addresses& peers, const Cnet_address& a);

// Flags of the status snapshot: which optional parts a torrent record holds.
enum {
    dump_alerts = 1,
    dump_files = 2,
    dump_peers = 4,
    dump_trackers = 8,
    // The torrent's error text (empty when none), after the files; without
    // the flag the record keeps its older layout.
    dump_errors = 16,
    // Each peer record's address is a string (4 bytes for IPv4, 16 for
    // IPv6) instead of 4 bytes that IPv6 peers leave 0.
    dump_peer_addresses = 32,
};

// A file of this priority is not downloaded (the scheduler takes none of its
// pieces alone) nor created on disk for its own sake.
constexpr int skip_priority = -10;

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
    // The name a magnet link gave, shown until the info dictionary names the
    // torrent; never used as a path.
    std::string link_name;
    std::string peer_id;
    std::vector<Ctorrent_file> files;
    Cpeer_addresses known_peers; // handshake passed on a link this side opened
    Cpeer_addresses new_peers;   // addresses to connect to
    // The peers a link named, kept (and saved) while the torrent waits for
    // its info dictionary, so that a restart tries them again.
    Cpeer_addresses link_peers;
    std::list<std::unique_ptr<Cpeer_link_base>> links;
    // The metainfo's web seeds ("url-list", torrent/web_seed_urls.h), their
    // links by URL while they run, and those dropped for bad data.
    std::vector<std::string> web_seeds;
    std::map<std::string, std::unique_ptr<Cpeer_link_base>> web_seed_links;
    std::set<std::string> dropped_web_seeds;
    std::vector<Ctorrent_piece> pieces;
    Calerts alerts;
    std::unique_ptr<Ctracker_client_base> tracker;
    // The announce list, in the order the tracker client tries it (it moves
    // the tracker that answered to the front).
    std::vector<std::string> trackers;
    // The tier of each URL from the metainfo's announce list (0 for a lone
    // "announce", one per URL for a link's trackers); URLs without one come
    // after the highest, in list order (tracker_tier_list).
    std::map<std::string, int> tracker_tiers;
    Cbuffer info; // the encoded info dictionary
    // The info dictionary's "name" (empty while it is not in).
    std::string info_name;
    // From the metainfo's top dictionary; saved with the state.
    std::string comment;
    std::string created_by;
    // Seconds since 1970: when the torrent was first opened, and when its
    // `left` first reached 0 (0 while it never did). Saved with the state.
    int64_t added_time = 0;
    int64_t completed_time = 0;
    int32_t leechers = 0;
    int32_t seeders = 0;
    int64_t piece_size = 0;
    int64_t size = 0;
    int64_t downloaded = 0;
    int64_t left = -1; // -1 until the storage is opened
    int64_t uploaded = 0;
    int64_t total_downloaded = 0;
    int64_t total_uploaded = 0;
    // Bytes received and dropped: never asked for, or already in.
    int64_t wasted = 0;
    Crate_counter down_rate;
    Crate_counter up_rate;
    // Bytes per second this torrent's links may send and receive in all; 0
    // for no limit of its own (the engine's limits still hold). Saved with
    // the state.
    int32_t upload_limit = 0;
    int32_t download_limit = 0;
    // What the rate steps (peer/rate_limits.h) have left of those limits.
    Crate_budget upload_budget;
    Crate_budget download_budget;
    std::unique_ptr<Chash_checker> checker;
    // Verifies completed pieces off the engine thread when the host asks for
    // it; made at the first such piece, stopped with the storage.
    std::unique_ptr<Cpiece_hasher> hasher;
    // Writes received blocks off the engine thread when the host verifies in
    // the background; made at the first block, drained with the storage.
    std::unique_ptr<Cblock_writer> writer;
    // The last write error, empty when none; the torrent stopped itself
    // (`stopped_by_disk_error`) and tries again a minute after
    // `disk_error_time`.
    std::string disk_error;
    int64_t disk_error_time = 0;
    bool stopped_by_disk_error = false;
    // The storage waits to be opened on the engine loop.
    bool storage_pending = false;
    // The data is being moved to another folder (engine/server_move.cpp): the
    // files are closed and the torrent waits, as while checking.
    bool moving = false;
    bool merkle = false;
    // `private` is 1 in the info dictionary: peers come from the trackers
    // alone, and the dictionary is served to none.
    bool private_torrent = false;
    bool running = true;
    bool check_on_open = true;
    Ctorrent_host* server;

    // --- Metainfo ---
    // Decodes the bytes of a .torrent file (gzip accepted) and reads them.
    metainfo_error parse_metainfo(const Cbuffer& bytes);
    // Reads the top-level dictionary: the tracker list, then the info dictionary.
    metainfo_error parse_metainfo(const Cbencode_value& metainfo);
    // Reads the info dictionary alone (a torrent rebuilt from saved state).
    // `saved`: the torrent was taken before, and a name that older versions
    // took (a backslash, a colon, any length) is kept rather than losing the
    // torrent; the rules that keep its files inside its folder still hold.
    metainfo_error parse_info(const Cbencode_value& info_value, bool saved = false);
    int piece_count() const { return static_cast<int>(pieces.size()); }

    // --- Storage ---
    // Opens the files under `location` and starts the check pass; a quick pass
    // runs to its end before this returns. Returns 0.
    int open_storage(const std::string& location);
    // Files the storage to open on the engine loop (`open_pending_storage`):
    // until then the torrent counts as checking.
    void queue_open_storage(const std::string& location);
    // Opens the storage queued by queue_open_storage; false when none was.
    bool open_pending_storage();
    // Stops a check pass in progress (the next open hashes) and closes the files.
    void close_storage();
    // Moves `location` to the user's Trash; deletes it outright (with an alert)
    // where no Trash can take it.
    void delete_files();
    // The same for data that no torrent holds any more (on a worker thread):
    // what the torrent would have been told goes to the host's log.
    static void delete_data(const std::string& location, Ctorrent_host* host);
    // Stores one received block at a position of the torrent's byte space.
    void write_block(int64_t offset, const void* data, int size);
    // 0 when all `size` bytes at `offset` were read, else 1.
    int read(int64_t offset, void* data, int size) const;
    // Reads bytes to send to a peer: a short read fails the piece holding
    // them (it is marked missing and its loss reported). 0 when all were read.
    int read_for_upload(int64_t offset, void* data, int length);
    // The hash job that reads piece `index` through its files.
    Cpiece_hasher::Job piece_job(int index) const;
    void set_file_priority(const std::string& path, int priority);
    void update_piece_priorities();
    // The size of the files not skipped, and what of them valid pieces do
    // not cover yet: a torrent whose selection is in is complete.
    int64_t selected_size() const;
    int64_t selected_left() const;
    // A file chosen again: its parked bytes take its real name, and links
    // that lost interest look at its pieces anew.
    void file_selected(Ctorrent_file& f);
    // A file skipped: parked when nothing is on disk under its name.
    void file_skipped(Ctorrent_file& f);
    // First and last piece that file `f` overlaps.
    int first_piece(const Ctorrent_file& f) const {
        return static_cast<int>(f.offset / piece_size);
    }
    int last_piece(const Ctorrent_file& f) const {
        return static_cast<int>((f.offset + f.size - 1) / piece_size);
    }
    // Full name on disk of a file: location followed by its path (below
    // the ".parts" folder while the file is parked).
    std::string file_name(const Ctorrent_file& f) const {
        return f.parked ? location + parts_folder + f.path : location + f.path;
    }
    static constexpr const char* parts_folder = "/.parts";
    // Parks the skipped files that are not on disk under their own name
    // (file_selection.cpp); before the files open.
    void park_skipped_files();

    // --- Check pass ---
    // A bounded share (about 4 MiB) of the check pass: true while the pass goes
    // on after this round, false when there is none or it has just ended.
    bool check_round();
    bool checking() const { return checker != nullptr || storage_pending || moving; }
    // Closes the links and the files and hashes the data again on the loop
    // (as at open), so that data changed on disk is found. False for a
    // torrent still waiting for its info dictionary.
    bool recheck();

    // --- Background verification ---
    // Acts on the pieces the hasher has checked since the last call: a good
    // one is completed, a bad one reported and requested again. Called from
    // pre_select and post_select.
    void collect_verified();
    // Acts on the blocks the writer has written since the last call.
    void collect_written();
    // Tries again, a minute after a write error, when the error stopped it.
    void retry_after_disk_error();

    // --- Main loop ---
    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    // Snapshot state: 2 while checking, 1 running, 0 paused, 3 running while
    // it waits for its info dictionary.
    int state() const { return checking() ? 2 : !running ? 0 : wants_info() ? 3 : 1; }
    // The name in the snapshot: the location, or the link's name until the
    // info dictionary is in.
    const std::string& listed_name() const {
        return location.empty() && wants_info() ? link_name : location;
    }

    // --- Peers ---
    void add_new_peer(const Cnet_address& a);
    // For the readers of IPv4-only wire formats: address and port in network
    // byte order.
    void add_new_peer(uint32_t ipa_n, uint16_t port_n) {
        add_new_peer(Cnet_address::v4(ipa_n, ntohs(port_n)));
    }
    void add_known_peer(const Cnet_address& a);
    // The link with that address (ports not compared), or null.
    Cpeer_link_base* find_link(const Cnet_address& a) const;
    // True while the torrent has fewer links than its host's per-torrent limit.
    bool below_link_limit() const;
    // The torrent side of an incoming connection whose 48 handshake bytes are
    // in; true when a link was made and joined `links`.
    bool accept_link(std::string_view handshake, const Cnet_address& remote, const Csocket& socket);
    // A new peer at the peer limit replaces a link idle (Cpeer_link_base::
    // idle_time) this many seconds or more.
    static constexpr int32_t idle_before_replaced = 60;
    // Closes and removes the link idle longest, if it was idle `least_idle`
    // seconds or more; false when there is none.
    bool make_room(int32_t least_idle);

    // --- Peers' part in pieces (peer_trust.cpp) ---
    // What the pieces a peer sent blocks of came to.
    struct Cpeer_trust {
        int32_t good_pieces = 0;
        int32_t bad_pieces = 0;
        // Up one per good piece (to 8), down two per bad one; the peer is
        // refused at -7: four bad pieces with no good one.
        int32_t points = 0;
    };
    // By address (ports not compared); kept while the torrent lives, so that a peer
    // cannot clear its record by connecting again.
    std::map<Cnet_address, Cpeer_trust, Cnet_host_less> peer_trust;
    // Addresses refused for this torrent, with the time (now_seconds) the
    // refusal ends.
    std::map<Cnet_address, int32_t, Cnet_host_less> refused_peers;
    // True when a received chunk at `position` of `bytes` bytes is one that
    // the piece still lacks: a whole, aligned chunk of a piece that is
    // neither valid nor being checked, not received yet.
    bool chunk_wanted(int64_t position, int bytes) const;
    // Files the peer at `a` among those whose blocks are in the piece that
    // holds `position`: a failed check blames each of them.
    void note_sender(int64_t position, const Cnet_address& a);
    // The check result of a piece, for every peer that sent blocks of it.
    void piece_passed(int index);
    void piece_failed(int index);
    // One piece's worth of bad data from one peer (a Merkle block whose
    // proof failed).
    void blame_peer(const Cnet_address& a);
    bool refused(const Cnet_address& a) const;

    // --- Info dictionary from peers (info_from_peers.cpp) ---
    // True for a torrent known by its info hash alone (a zevp:// or magnet
    // link).
    bool wants_info() const;
    Cinfo_assembly info_assembly;
    // The same dictionary in 16 KiB blocks from peers that offer it by name
    // (peer/ut_metadata.h).
    Cmetadata_fetch metadata_fetch;
    // A block of the info dictionary, from any peer.
    void add_info_block(int64_t offset, std::string_view bytes, bool last);
    // Takes `bytes` as the info dictionary when they hash to the info hash
    // and parse; then the host is told (info_received). False, with an
    // alert, when refused.
    bool set_info(std::string_view bytes);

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
    // The magnet link naming the torrent, its name and its trackers.
    std::string magnet_link() const;
    // The tier of each entry of `trackers`, in its order.
    std::vector<int> tracker_tier_list() const;
    // What the details pane shows of the torrent (torrent_details.cpp): one
    // pass over the pieces, the trackers with their client's state.
    void details(Ctorrent_details& out) const;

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
    // Set when the info dictionary came from peers: every link is made again.
    bool relink_ = false;
    // Their peers are dialled again a few seconds later: a remote that has
    // not yet seen the old link end refuses a new one from the same address
    // (Transmission drops it right after the handshake).
    Cpeer_addresses relink_peers_;
    int64_t relink_time_ = 0;
    bool seeding_ratio_reached() const;
    void open_links();
    // Starts a link for each web seed that has none (web_seed.cpp in peer/).
    void open_web_seeds();
    void complete_piece(int index);
    // Notes the time of the first completion, once `left` is 0.
    void note_completion();
    // Hands a piece whose chunks are all in to the hasher.
    void verify_in_background(int index);
    // Ends the hasher, forgetting its pending pieces (they stay not valid).
    void stop_hasher();
    void reopen_read_only(Ctorrent_file& f);
    void queue_block(int index, int64_t offset, const void* data, int length, bool counted);
    void block_written(const Cblock_writer::Result& r);
    void disk_failed(const std::string& text);
    // Waits for the queued writes and forgets pieces that waited on them.
    void stop_writer();
    // The writer's handle on file `k` (opened for writing).
    std::shared_ptr<const Cblock_writer::Handle> write_handle(size_t k);
    std::vector<std::shared_ptr<const Cblock_writer::Handle>> write_handles_;
    // Block buffers back from the writer, for the next blocks.
    std::vector<std::vector<unsigned char>> spare_buffers_;
    bool merkle_piece_on_disk(int index) const;
    // Moves `location` to the Trash or deletes it; true with the alert to
    // give when the user must hear of it.
    static bool remove_data(const std::string& location, Calert& a);
    // A valid piece whose bytes could not be read: missing again.
    void lose_piece(int index);
    // The bytes of valid piece `index` from the upload cache, read into it
    // when absent; null when the read failed.
    const std::string* cached_piece(int index);
    static constexpr int64_t upload_cache_bytes = 8 << 20;
    // Recently uploaded pieces, most recent first.
    std::vector<std::pair<int, std::string>> upload_cache_;
    friend class Chash_checker;
};
