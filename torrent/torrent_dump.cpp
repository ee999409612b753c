// The torrent record of the status snapshot.
#include "foundation/stream.h"
#include "torrent/torrent.h"

// Adds up the bytes that dump writes for the same flags, so a field added to one needs its bytes
// in the other. With no flags dump writes 100 bytes besides the text of the hash and name: 8 for
// two string lengths, 48 for six 8-byte values, 28 for seven 4-byte ones and 16 for four zero
// counts.
size_t Ctorrent::pre_dump(int flags) const {
    size_t n = dump_fixed_size + info_hash.size() + listed_name().size();
    if (flags & dump_trackers)
        for (const std::string& url : trackers)
            n += 4 + url.size();
    if (flags & dump_peers)
        for (const auto& l : links)
            n += l->pre_dump(flags & dump_peer_addresses);
    if (flags & dump_peers)
        for (const auto& [url, l] : web_seed_links)
            n += l->pre_dump(flags & dump_peer_addresses);
    if (flags & dump_alerts)
        n += alerts.pre_dump();
    if (flags & dump_files)
        for (const Ctorrent_file& f : files)
            n += f.pre_dump();
    // The 4 is the string's length, counted here since dump writes nothing at all for the error
    // without the flag.
    if (flags & dump_errors)
        n += 4 + disk_error.size();
    return n;
}

void Ctorrent::dump(Cstream_writer& w, int flags) {
    w.write_string(info_hash);
    w.write_string(listed_name());
    if (flags & dump_trackers) {
        w.write_int(4, trackers.size());
        for (const std::string& url : trackers)
            w.write_string(url);
    } else {
        // A list left out still writes a count of 0, so the fields after it keep their order
        // whatever the flags.
        w.write_int(4, 0);
    }
    w.write_int(8, static_cast<uint64_t>(downloaded));
    // With files skipped, the size and what is left are the selection's: a
    // torrent whose chosen files are in reads complete.
    bool skips = false;
    for (const Ctorrent_file& f : files)
        skips |= f.priority == skip_priority;
    // A `left` of -1, while the storage is not open, goes out as eight 0xFF bytes.
    w.write_int(8, static_cast<uint64_t>(skips ? selected_left() : left));
    w.write_int(8, static_cast<uint64_t>(skips ? selected_size() : size));
    w.write_int(8, static_cast<uint64_t>(uploaded));
    w.write_int(8, static_cast<uint64_t>(total_downloaded));
    w.write_int(8, static_cast<uint64_t>(total_uploaded));
    w.write_int(4, static_cast<uint32_t>(down_rate.rate()));
    w.write_int(4, static_cast<uint32_t>(up_rate.rate()));
    uint32_t leechers_connected = 0;
    uint32_t seeders_connected = 0;
    // Links still connecting or closing count as neither; a connected one is a seeder once its
    // remote_left is 0. Web seeds are not counted.
    for (const auto& l : links)
        if (l->state() == Cpeer_link_base::state_connected)
            (l->remote_left() ? leechers_connected : seeders_connected)++;
    w.write_int(4, leechers_connected);
    w.write_int(4, seeders_connected);
    w.write_int(4, static_cast<uint32_t>(leechers));
    w.write_int(4, static_cast<uint32_t>(seeders));
    w.write_int(4, static_cast<uint32_t>(state()));
    if (flags & dump_peers) {
        // Web seeds follow the peers, each with address and port 0 and
        // its URL in place of the peer id.
        w.write_int(4, links.size() + web_seed_links.size());
        for (auto& l : links)
            l->dump(w, flags & dump_peer_addresses);
        for (auto& [url, l] : web_seed_links)
            l->dump(w, flags & dump_peer_addresses);
    } else {
        w.write_int(4, 0);
    }
    if (flags & dump_alerts) {
        w.write_int(4, alerts.size());
        alerts.dump(w);
    } else {
        w.write_int(4, 0);
    }
    if (flags & dump_files) {
        w.write_int(4, files.size());
        for (const Ctorrent_file& f : files)
            f.dump(w);
    } else {
        w.write_int(4, 0);
    }
    // Unlike the lists, this has no placeholder: a reader must know from the flags whether the
    // string follows.
    if (flags & dump_errors)
        w.write_string(disk_error);
}
