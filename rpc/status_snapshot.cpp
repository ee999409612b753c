/*
 * Decodes the binary status snapshot into plain structs. Both entry points share read_record,
 * which consumes one torrent's fields in a fixed order; a full snapshot puts a count before its
 * records, a single record has none. Running out of bytes is noted by the reader and turned into a
 * false result.
 */
#include "rpc/status_snapshot.h"

#include "foundation/stream.h"
#include "torrent/torrent.h"

namespace {

// Counts are bounded by what is left to read, so that a damaged count
// cannot make the reader reserve or loop beyond the snapshot.
bool read_record(Cstream_reader& r, int flags, Csnapshot_torrent& t) {
    // Nothing in the data marks a field, so the order and widths of these reads are the format:
    // one wrong width shifts everything after it.
    t.info_hash = r.read_string();
    t.location = r.read_string();
    uint64_t trackers = r.read_int(4);
    for (uint64_t i = 0; i < trackers && !r.short_read(); i++)
        t.trackers.push_back(r.read_string());
    t.session_downloaded = static_cast<int64_t>(r.read_int(8));
    t.left = static_cast<int64_t>(r.read_int(8));
    t.size = static_cast<int64_t>(r.read_int(8));
    t.session_uploaded = static_cast<int64_t>(r.read_int(8));
    t.total_downloaded = static_cast<int64_t>(r.read_int(8));
    t.total_uploaded = static_cast<int64_t>(r.read_int(8));
    t.down_rate = static_cast<int32_t>(r.read_int(4));
    t.up_rate = static_cast<int32_t>(r.read_int(4));
    t.leechers = static_cast<int32_t>(r.read_int(4));
    t.seeders = static_cast<int32_t>(r.read_int(4));
    t.tracker_leechers = static_cast<int32_t>(r.read_int(4));
    t.tracker_seeders = static_cast<int32_t>(r.read_int(4));
    t.state = static_cast<int>(r.read_int(4));
    uint64_t peers = r.read_int(4);
    for (uint64_t i = 0; i < peers && !r.short_read(); i++) {
        Csnapshot_peer p;
        p.ipa = static_cast<uint32_t>(r.read_int(4));
        // The port takes four bytes in the record, of which the low 16 bits are kept.
        p.port = static_cast<uint16_t>(r.read_int(4));
        p.peer_id = r.read_string();
        p.downloaded = static_cast<int64_t>(r.read_int(8));
        p.left = static_cast<int64_t>(r.read_int(8));
        p.uploaded = static_cast<int64_t>(r.read_int(8));
        p.down_rate = static_cast<int32_t>(r.read_int(4));
        p.up_rate = static_cast<int32_t>(r.read_int(4));
        // Bit 0: we dialled; bit 1: the link is encrypted.
        p.local_link = (r.read_int(1) & 1) != 0;
        p.local_choked = r.read_int(1) != 0;
        p.local_interested = r.read_int(1) != 0;
        p.remote_choked = r.read_int(1) != 0;
        p.remote_interested = r.read_int(1) != 0;
        // A peer cut off midway is left out of the list.
        if (!r.short_read())
            t.peers.push_back(std::move(p));
    }
    // Alerts are not kept, but must be read through to reach the files behind them.
    uint64_t alerts = r.read_int(4);
    for (uint64_t i = 0; i < alerts && !r.short_read(); i++) {
        r.read_int(4); // time
        r.read_int(4); // level
        r.read_string();
        r.read_string();
    }
    uint64_t files = r.read_int(4);
    for (uint64_t i = 0; i < files && !r.short_read(); i++) {
        Csnapshot_file f;
        f.left = static_cast<int64_t>(r.read_int(8));
        f.path = r.read_string();
        // Going through 32 unsigned bits restores the sign: 0xfffffff6 becomes -10.
        f.priority = static_cast<int32_t>(static_cast<uint32_t>(r.read_int(4)));
        f.size = static_cast<int64_t>(r.read_int(8));
        r.read_string(); // merkle hash
        if (!r.short_read())
            t.files.push_back(std::move(f));
    }
    // The string is present only if the snapshot was made with this flag, so `flags` must match or
    // the next record is read from the wrong place.
    if (flags & dump_errors)
        t.error = r.read_string();
    return !r.short_read();
}

} // namespace

bool read_status_snapshot(const Cbuffer& snapshot, int flags, std::vector<Csnapshot_torrent>& out) {
    Cstream_reader r(snapshot.data(), snapshot.size());
    uint64_t count = r.read_int(4);
    for (uint64_t i = 0; i < count; i++) {
        Csnapshot_torrent t;
        if (r.short_read() || !read_record(r, flags, t))
            return false;
        // Appends to `out` without clearing it first.
        out.push_back(std::move(t));
    }
    // Catches a count that could not be read and left the loop with no turns.
    return !r.short_read();
}

bool read_torrent_record(const Cbuffer& record, int flags, Csnapshot_torrent& out) {
    Cstream_reader r(record.data(), record.size());
    // Lists in `out` are appended to, so pass a fresh one; after a failure it may be partly
    // filled.
    return !record.empty() && read_record(r, flags, out);
}
