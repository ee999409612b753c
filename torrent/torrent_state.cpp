// The torrent record of the saved state.
#include <algorithm>
#include <climits>
#include <cstring>

#include <arpa/inet.h>

#include "foundation/bencode.h"
#include "foundation/stream.h"
#include "torrent/torrent.h"
#include "torrent/web_seed_urls.h"

namespace {

// Peer entries hold the address with its four numbers reversed, and the port
// as two zero bytes, then its low byte, then its high byte.
// IPv4 peers only; the IPv6 ones go to the part below.
void write_peer(Cstream_writer& w, const Cnet_address& peer) {
    uint32_t ipa = peer.ipv4_n();
    uint16_t port = peer.port_n();
    unsigned char a[4];
    unsigned char p[2];
    std::memcpy(a, &ipa, 4);
    std::memcpy(p, &port, 2);
    const unsigned char entry[8] = {a[3], a[2], a[1], a[0], 0, 0, p[1], p[0]};
    w.write_data(entry, sizeof entry);
}

// The torrent's own rate limits follow the peers when either is set: this
// tag, then the upload and the download limit (4 bytes each). Records
// without limits keep the older layout, and no record can start with the tag
// (it would count over a billion trackers), so a reader of records one after
// the other cannot take it for the next record.
constexpr char limits_tag[4] = {'H', 'V', 'r', 'l'};
constexpr size_t limits_size = 12;

// A torrent still waiting for its info dictionary (empty in the record)
// follows with this tag, its info hash, the name its link gave and the
// peers it was to connect to, as entries like those above.
constexpr char link_tag[4] = {'H', 'V', 'm', 'g'};

// A torrent with web seeds ends with this tag, their count and their URLs
// (strings).
constexpr char web_seeds_tag[4] = {'H', 'V', 'w', 's'};

size_t web_seeds_size(const Ctorrent& t) {
    if (t.web_seeds.empty())
        return 0;
    size_t n = 8;
    for (const std::string& url : t.web_seeds)
        n += 4 + url.size();
    return n;
}

// IPv6 peers come before the web seeds, when there are any: this tag, the known peers (a
// count, then 18-byte entries: address and port in network order), then the
// same for the peers to try of a torrent waiting for its info dictionary.
// The IPv4 lists above hold the IPv4 peers alone.
constexpr char v6_tag[4] = {'H', 'V', 'p', '6'};

// The peers to try at the next start: the link's and those not tried yet.
Cpeer_addresses peers_to_try(const Ctorrent& t) {
    Cpeer_addresses peers = t.link_peers;
    peers.insert(t.new_peers.begin(), t.new_peers.end());
    return peers;
}

size_t count_v4(const Cpeer_addresses& peers) {
    size_t n = 0;
    for (const Cnet_address& a : peers)
        n += a.is_v4();
    return n;
}

size_t link_part_size(const Ctorrent& t) {
    return 4 + 4 + t.info_hash.size() + 4 + t.link_name.size() + 4 + 8 * count_v4(peers_to_try(t));
}

const Cpeer_addresses no_peers;

const Cpeer_addresses& waiting_peers(const Ctorrent& t, Cpeer_addresses& held) {
    if (!t.wants_info())
        return no_peers;
    held = peers_to_try(t);
    return held;
}

size_t v6_part_size(const Ctorrent& t) {
    Cpeer_addresses held;
    const Cpeer_addresses& waiting = waiting_peers(t, held);
    size_t known = t.known_peers.size() - count_v4(t.known_peers);
    size_t to_try = waiting.size() - count_v4(waiting);
    return known + to_try == 0 ? 0 : 4 + 4 + 18 * known + 4 + 18 * to_try;
}

void write_v6_peers(Cstream_writer& w, const Cpeer_addresses& peers) {
    w.write_int(4, peers.size() - count_v4(peers));
    for (const Cnet_address& a : peers)
        if (a.is_v6()) {
            std::string entry = a.compact();
            w.write_data(entry.data(), entry.size());
        }
}

// Reads one list of the IPv6 part into `into` and new_peers.
bool read_v6_peers(Cstream_reader& r, Cpeer_addresses& into, Cpeer_addresses& new_peers) {
    uint64_t count = r.read_int(4);
    if (r.short_read() || count > r.remaining() / 18)
        return false;
    for (uint64_t i = 0; i < count; i++) {
        auto a = Cnet_address::from_compact(r.read_data(18));
        if (!a)
            return false;
        put_peer(into, *a);
        put_peer(new_peers, *a);
    }
    return true;
}

// Last, once the torrent has dates or metainfo fields to keep: this tag,
// when it was added and completed (8 bytes each, seconds since 1970, 0 for
// none), its comment and "created by" (strings), and the tier of each
// tracker in the list above (a count, then 4 bytes each). A record without
// them keeps the older layout.
constexpr char details_tag[4] = {'H', 'V', 'd', 't'};
constexpr uint64_t max_tier = 65535;

bool has_details(const Ctorrent& t) {
    return t.added_time != 0 || t.completed_time != 0 || !t.comment.empty() ||
           !t.created_by.empty();
}

size_t details_size(const Ctorrent& t) {
    if (!has_details(t))
        return 0;
    return 4 + 8 + 8 + 4 + t.comment.size() + 4 + t.created_by.size() + 4 + 4 * t.trackers.size();
}

// The saved tiers of the trackers just read; a count that does not match
// the list leaves the others to the reader's default.
bool read_details(Cstream_reader& r, Ctorrent& t) {
    t.added_time = static_cast<int64_t>(r.read_int(8));
    t.completed_time = static_cast<int64_t>(r.read_int(8));
    t.comment = r.read_string();
    t.created_by = r.read_string();
    uint64_t count = r.read_int(4);
    if (r.short_read() || count > r.remaining() / 4)
        return false;
    for (uint64_t i = 0; i < count; i++) {
        // No list has that many tiers; the bound keeps their numbering far
        // from overflow.
        uint64_t tier = std::min<uint64_t>(r.read_int(4), max_tier);
        if (i < t.trackers.size())
            t.tracker_tiers.emplace(t.trackers[i], static_cast<int>(tier));
    }
    return true;
}

bool has_limits(const Ctorrent& t) {
    return t.upload_limit != 0 || t.download_limit != 0;
}

bool read_peer(Cstream_reader& r, Cnet_address& peer) {
    uint32_t ipa;
    uint16_t port;
    std::string_view e = r.read_data(8);
    if (e.size() != 8)
        return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(e.data());
    const unsigned char a[4] = {b[3], b[2], b[1], b[0]};
    const unsigned char p[2] = {b[7], b[6]};
    std::memcpy(&ipa, a, 4);
    std::memcpy(&port, p, 2);
    peer = Cnet_address::v4(ipa, ntohs(port));
    return true;
}

} // namespace

size_t Ctorrent::state_size() const {
    size_t n = 40 + info.size() + location.size() + pieces.size() + files.size() +
               8 * count_v4(known_peers);
    for (const std::string& url : trackers)
        n += 4 + url.size();
    if (has_limits(*this))
        n += limits_size;
    if (wants_info())
        n += link_part_size(*this);
    n += web_seeds_size(*this);
    return n + v6_part_size(*this) + details_size(*this);
}

void Ctorrent::save_state(Cstream_writer& w, bool intermediate) const {
    w.write_int(4, trackers.size());
    for (const std::string& url : trackers)
        w.write_string(url);
    w.write_string(info.view());
    w.write_string(location);
    w.write_int(8, static_cast<uint64_t>(total_downloaded));
    w.write_int(8, static_cast<uint64_t>(total_uploaded));
    w.write_int(4, (intermediate && left != 0) || check_on_open ? 1 : 0);
    w.write_int(4, pieces.size());
    for (const Ctorrent_piece& p : pieces) {
        unsigned char v = p.valid ? 1 : 0;
        w.write_data(&v, 1);
    }
    for (const Ctorrent_file& f : files) {
        unsigned char v = static_cast<unsigned char>(f.priority);
        w.write_data(&v, 1);
    }
    w.write_int(4, count_v4(known_peers));
    for (const Cnet_address& a : known_peers)
        if (a.is_v4())
            write_peer(w, a);
    if (has_limits(*this)) {
        w.write_data(limits_tag, sizeof limits_tag);
        w.write_int(4, static_cast<uint32_t>(upload_limit));
        w.write_int(4, static_cast<uint32_t>(download_limit));
    }
    if (wants_info()) {
        w.write_data(link_tag, sizeof link_tag);
        w.write_string(info_hash);
        w.write_string(link_name);
        Cpeer_addresses peers = peers_to_try(*this);
        w.write_int(4, count_v4(peers));
        for (const Cnet_address& a : peers)
            if (a.is_v4())
                write_peer(w, a);
    }
    if (v6_part_size(*this)) {
        w.write_data(v6_tag, sizeof v6_tag);
        write_v6_peers(w, known_peers);
        Cpeer_addresses held;
        write_v6_peers(w, waiting_peers(*this, held));
    }
    if (!web_seeds.empty()) {
        w.write_data(web_seeds_tag, sizeof web_seeds_tag);
        w.write_int(4, web_seeds.size());
        for (const std::string& url : web_seeds)
            w.write_string(url);
    }
    if (has_details(*this)) {
        w.write_data(details_tag, sizeof details_tag);
        w.write_int(8, static_cast<uint64_t>(added_time));
        w.write_int(8, static_cast<uint64_t>(completed_time));
        w.write_string(comment);
        w.write_string(created_by);
        std::vector<int> tiers = tracker_tier_list();
        w.write_int(4, tiers.size());
        for (int tier : tiers)
            w.write_int(4, static_cast<uint32_t>(tier));
    }
}

int Ctorrent::load_state(Cstream_reader& r) {
    uint64_t tracker_count = r.read_int(4);
    for (uint64_t i = 0; i < tracker_count && !r.short_read(); i++) {
        std::string url = r.read_string();
        if (!r.short_read())
            trackers.push_back(std::move(url));
    }
    std::string info_bytes = r.read_string();
    if (r.short_read())
        return 1;
    if (!info_bytes.empty()) {
        Cbencode_value v;
        if (v.parse(info_bytes) || parse_info(v, true) != metainfo_error::none)
            return 1;
    }
    location = r.read_string();
    total_downloaded = static_cast<int64_t>(r.read_int(8));
    total_uploaded = static_cast<int64_t>(r.read_int(8));
    check_on_open = r.read_int(4) != 0;
    std::string flags = r.read_string();
    for (size_t i = 0; i < flags.size() && i < pieces.size(); i++)
        pieces[i].valid = flags[i] != 0;
    for (Ctorrent_file& f : files) {
        std::string_view b = r.read_data(1);
        if (b.empty())
            return 1;
        f.priority = static_cast<int8_t>(b[0]);
    }
    update_piece_priorities();
    uint64_t peer_count = r.read_int(4);
    for (uint64_t i = 0; i < peer_count && !r.short_read(); i++) {
        Cnet_address a;
        if (!read_peer(r, a))
            return 1;
        put_peer(new_peers, a);
        put_peer(known_peers, a);
    }
    if (r.remaining() >= limits_size && std::memcmp(r.r(), limits_tag, sizeof limits_tag) == 0) {
        r.read_data(sizeof limits_tag);
        uint64_t up = r.read_int(4);
        uint64_t down = r.read_int(4);
        if (up > INT32_MAX || down > INT32_MAX)
            return 1;
        upload_limit = static_cast<int32_t>(up);
        download_limit = static_cast<int32_t>(down);
    }
    if (info_bytes.empty() && r.remaining() >= 4 &&
        std::memcmp(r.r(), link_tag, sizeof link_tag) == 0) {
        r.read_data(sizeof link_tag);
        info_hash = r.read_string();
        link_name = r.read_string();
        if (r.short_read() || info_hash.size() != 20)
            return 1;
        uint64_t waiting = r.read_int(4);
        for (uint64_t i = 0; i < waiting && !r.short_read(); i++) {
            Cnet_address a;
            if (!read_peer(r, a))
                return 1;
            put_peer(new_peers, a);
            put_peer(link_peers, a);
        }
    }
    // The IPv6 peers, then the web seeds, each when there are any.
    if (r.remaining() >= 4 && std::memcmp(r.r(), v6_tag, sizeof v6_tag) == 0) {
        r.read_data(sizeof v6_tag);
        if (!read_v6_peers(r, known_peers, new_peers) || !read_v6_peers(r, link_peers, new_peers))
            return 1;
    }
    if (r.remaining() >= 8 && std::memcmp(r.r(), web_seeds_tag, sizeof web_seeds_tag) == 0) {
        r.read_data(sizeof web_seeds_tag);
        uint64_t count = r.read_int(4);
        for (uint64_t i = 0; i < count && !r.short_read(); i++) {
            std::string url = r.read_string();
            // Kept as the metainfo would keep it.
            if (!r.short_read() && usable_web_seed_url(url) && web_seeds.size() < max_web_seeds)
                web_seeds.push_back(std::move(url));
        }
    }
    if (r.remaining() >= 4 && std::memcmp(r.r(), details_tag, sizeof details_tag) == 0) {
        r.read_data(sizeof details_tag);
        if (!read_details(r, *this))
            return 1;
    }
    return r.short_read() ? 1 : 0;
}
