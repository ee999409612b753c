/*
 * Turns torrent and peer rows into what the two lists show: header names, cell texts, alignment, a
 * torrent's state and ETA, and the order of two rows under a column. Nothing is kept between calls
 * but constant tables. The derived values build on one another: state_of reads the shown rate,
 * eta_seconds reads the state, and both the text and the sorting of those columns go through them,
 * so a change to one reaches the others. The name tables are indexed by enum value, so an enum and
 * its table must change together.
 */
#include "front_end/list_columns.h"

#include <limits>

#include "foundation/text.h"
#include "front_end/unit_text.h"

// Marks texts for Qt Linguist in this file, which does not use Qt: the
// models translate them when they show them.
#define QT_TRANSLATE_NOOP(context, text) text

namespace {

// __extension__ keeps GCC and Clang from warning in pedantic builds about __int128, which ISO C++
// lacks.
__extension__ typedef __int128 wide_int;

// The limits are compared in 128 bits, so the cast at the end only meets values that fit and
// cannot alter them.
int64_t clamp_wide(wide_int v) {
    if (v > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Needs nothing but operator<, so it serves numbers, bools, strings and addresses alike. Columns
// that list the largest first call it with the two rows swapped.
template <class T> int three_way(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

std::string size_or_empty(int64_t v) {
    return v ? byte_text(v) : std::string();
}

// "1.5 MiB (42 %)": the bracketed share of the torrent's size, left out when
// the size is 0; nothing at all when the value is 0.
std::string share_text(int64_t v, int64_t size) {
    if (!v)
        return {};
    std::string text = byte_text(v);
    // The share can pass 100: 3000 bytes uploaded of a 2000-byte torrent give 150. The test also
    // keeps 0 from becoming the divisor.
    if (size)
        text += " (" + number_text(scaled_quotient(v, 100, size)) + " %)";
    return text;
}

// "3 / 12": connected peers, then the tracker's count when it has one.
std::string count_text(int32_t connected, int32_t tracker) {
    // Blank only when both counts are 0; no links but 12 at the tracker still gives both numbers.
    if (!connected && !tracker)
        return {};
    std::string text = number_text(connected);
    if (tracker)
        text += " / " + number_text(tracker);
    return text;
}

// The "%" sort key: least complete first. Rows of size 0 have no key; they
// sort after every other row.
int compare_completion(const torrent_row& a, const torrent_row& b) {
    // With one size of 0 this compares true with false, which yields 1 for the row without a size
    // and puts it last; two such rows tie. Returning here also keeps 0 out of the divisions below.
    if (!a.size || !b.size)
        return three_way(a.size == 0, b.size == 0);
    // Compares the part left in thousandths, b first, so the row with more left leads: 250 of 1000
    // left in a against 100 of 1000 in b gives three_way(100, 250), which is -1. Rows less than a
    // thousandth apart can tie.
    return three_way(scaled_quotient(b.left, 1000, b.size), scaled_quotient(a.left, 1000, a.size));
}

// Client names in the order people read them ("libtorrent" before
// "qBittorrent" before "Transmission"), then byte by byte.
int compare_client_names(const std::string& a, const std::string& b) {
    // Taking unsigned char keeps bytes from 0x80 up positive. Only A to Z are folded, whatever the
    // locale; other bytes are compared as they are.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : int(c); };
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (int d = lower(a[i]) - lower(b[i]))
            return d < 0 ? -1 : 1;
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Names that differ only in case get this far. The raw bytes put "ABC" before "abc" and leave
    // 0 for identical names alone.
    return three_way(a, b);
}

} // namespace

// `value` is widened before the multiplication, which makes the whole expression 128 bits wide;
// widening the finished product would be too late. 7 × 100 / 9 gives 77.
int64_t scaled_quotient(int64_t value, int64_t scale, int64_t divisor) {
    return clamp_wide(wide_int(value) * scale / divisor);
}

// The subtraction is done in 128 bits as well. Truncation holds 100 back until nothing is left:
// with 1 of 1000 bytes left, 999 × 100 / 1000 gives 99.
int64_t percent_done(int64_t size, int64_t left) {
    return clamp_wide((wide_int(size) - left) * 100 / size);
}

// The order of the tests is the precedence: an error hides everything else, and checking hides the
// metadata, pause and transfer states.
torrent_state state_of(const torrent_row& row) {
    if (!row.error.empty())
        return torrent_state::error;
    if (row.checking)
        return torrent_state::checking;
    if (row.getting_metadata)
        return torrent_state::getting_metadata;
    // A size of 0 does not count as whole, so a torrent without a size is not taken for complete
    // when `left` is 0 too.
    bool whole = row.size > 0 && row.left == 0;
    if (!row.running)
        return whole ? torrent_state::complete : torrent_state::paused;
    if (whole)
        return torrent_state::seeding;
    // Either rate is enough: the average carries a torrent through a short gap in the current
    // rate, and the current rate counts while the average is still 0.
    return shown_down_rate(row) > 0 || row.average.rate() > 0 ? torrent_state::downloading
                                                              : torrent_state::stalled;
}

const char* torrent_state_name(torrent_state s) {
    // One entry per torrent_state in the enum's order; the index is not checked. The context
    // "torrent_state" must match the one passed to translate when the name is shown.
    static const char* const names[] = {
        QT_TRANSLATE_NOOP("torrent_state", "Checking"),
        QT_TRANSLATE_NOOP("torrent_state", "Getting metadata"),
        QT_TRANSLATE_NOOP("torrent_state", "Downloading"),
        QT_TRANSLATE_NOOP("torrent_state", "Stalled"),
        QT_TRANSLATE_NOOP("torrent_state", "Seeding"),
        QT_TRANSLATE_NOOP("torrent_state", "Paused"),
        QT_TRANSLATE_NOOP("torrent_state", "Complete"),
        QT_TRANSLATE_NOOP("torrent_state", "Error: "),
    };
    return names[static_cast<int>(s)];
}

namespace {

// The leechers and seeders summed here are the connected ones, not the tracker's counts, so a
// torrent whose tracker knows many peers still shows a rate of 0 while no peer is linked.
bool has_links(const torrent_row& row) {
    return row.running && !row.checking && row.leechers + row.seeders > 0;
}

} // namespace

int64_t shown_down_rate(const torrent_row& row) {
    return has_links(row) ? row.down_rate : 0;
}

int64_t shown_up_rate(const torrent_row& row) {
    return has_links(row) ? row.up_rate : 0;
}

// Only a downloading torrent gets a number. The average rate is preferred and the current one
// stands in when the average is 0. 6000 bytes left at 200 a second give 30; a fraction of a second
// is dropped.
int64_t eta_seconds(const torrent_row& row) {
    torrent_state s = state_of(row);
    if (s == torrent_state::stalled)
        return eta_never;
    if (s != torrent_state::downloading)
        return -1;
    int64_t rate = row.average.rate();
    if (rate <= 0)
        rate = shown_down_rate(row);
    return rate > 0 ? row.left / rate : eta_never;
}

const char* torrent_column_header(torrent_column c) {
    // Follows the order of torrent_column, whose value is the index. Clist_model::headerData
    // translates these under the same context.
    static const char* const headers[] = {
        QT_TRANSLATE_NOOP("Clist_model", "Name"),
        QT_TRANSLATE_NOOP("Clist_model", "%"),
        QT_TRANSLATE_NOOP("Clist_model", "State"),
        QT_TRANSLATE_NOOP("Clist_model", "Size"),
        QT_TRANSLATE_NOOP("Clist_model", "Left"),
        QT_TRANSLATE_NOOP("Clist_model", "Downloaded"),
        QT_TRANSLATE_NOOP("Clist_model", "Uploaded"),
        QT_TRANSLATE_NOOP("Clist_model", "Down rate"),
        QT_TRANSLATE_NOOP("Clist_model", "Up rate"),
        QT_TRANSLATE_NOOP("Clist_model", "ETA"),
        QT_TRANSLATE_NOOP("Clist_model", "Leechers"),
        QT_TRANSLATE_NOOP("Clist_model", "Seeders"),
        QT_TRANSLATE_NOOP("Clist_model", "Flags"),
        QT_TRANSLATE_NOOP("Clist_model", "Hash"),
    };
    return headers[static_cast<int>(c)];
}

const char* peer_column_header(peer_column c) {
    static const char* const headers[] = {
        QT_TRANSLATE_NOOP("Clist_model", "Address"),
        QT_TRANSLATE_NOOP("Clist_model", "Port"),
        QT_TRANSLATE_NOOP("Clist_model", "Client"),
        QT_TRANSLATE_NOOP("Clist_model", "Flags"),
        QT_TRANSLATE_NOOP("Clist_model", "%"),
        QT_TRANSLATE_NOOP("Clist_model", "Down rate"),
        QT_TRANSLATE_NOOP("Clist_model", "Up rate"),
        QT_TRANSLATE_NOOP("Clist_model", "Downloaded"),
        QT_TRANSLATE_NOOP("Clist_model", "Uploaded"),
        QT_TRANSLATE_NOOP("Clist_model", "Peer ID"),
    };
    return headers[static_cast<int>(c)];
}

const std::vector<Cpeer_flag>& peer_flag_legend() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A letter added here also needs a case in peer_has_flag, or no peer will show it.
    static const std::vector<Cpeer_flag> legend = {
        {'C', QT_TRANSLATE_NOOP("Clist_model", "we choke the peer")},
        {'c', QT_TRANSLATE_NOOP("Clist_model", "the peer chokes us")},
        {'I', QT_TRANSLATE_NOOP("Clist_model", "we are interested in the peer")},
        {'i', QT_TRANSLATE_NOOP("Clist_model", "the peer is interested in us")},
        {'R', QT_TRANSLATE_NOOP("Clist_model", "incoming: the peer opened the link")},
        {'E', QT_TRANSLATE_NOOP("Clist_model", "encrypted link")},
        {'S',
         QT_TRANSLATE_NOOP("Clist_model", "snubbed: the peer has sent us nothing for a while")},
    };
    return legend;
}

bool peer_has_flag(const peer_row& peer, char letter) {
    switch (letter) {
    case 'C':
        return peer.local_choked;
    case 'c':
        return peer.remote_choked;
    case 'I':
        return peer.local_interested;
    case 'i':
        return peer.remote_interested;
    case 'R':
        // The row records whether this side opened the link, so an incoming link is the negation.
        return !peer.local_link;
    case 'E':
        return peer.encrypted;
    case 'S':
        return peer.snubbed;
    }
    return false;
}

std::string peer_flags_text(const peer_row& peer) {
    std::string text;
    for (const Cpeer_flag& f : peer_flag_legend())
        if (peer_has_flag(peer, f.letter)) {
            // The space goes before each letter but the first, which leaves none at either end.
            if (!text.empty())
                text += ' ';
            text += f.letter;
        }
    return text;
}

// Names the text columns, so a column added to the enum is right-aligned unless it is listed here.
bool torrent_column_right(torrent_column c) {
    return c != torrent_column::name && c != torrent_column::state && c != torrent_column::flags &&
           c != torrent_column::hash;
}

// Relies on the enum's order: the percentage, the two rates and the two totals lie side by side,
// and a column inserted among them would be right-aligned too.
bool peer_column_right(peer_column c) {
    return c == peer_column::port || (c >= peer_column::percent && c <= peer_column::uploaded);
}

std::string torrent_cell_text(const torrent_row& row, torrent_column c) {
    switch (c) {
    case torrent_column::name:
        // A torrent from a link without a name is known by its hash alone.
        return row.name.empty() ? hex_encode(row.info_hash) : row.name;
    case torrent_column::percent:
        // A size of 0 has no percentage, and percent_done would divide by it.
        return row.size ? number_text(percent_done(row.size, row.left)) : std::string();
    case torrent_column::size:
        return row.getting_metadata ? std::string() : size_or_empty(row.size);
    case torrent_column::left:
        return row.getting_metadata ? std::string() : size_or_empty(row.left);
    case torrent_column::downloaded:
        return share_text(row.downloaded, row.size);
    case torrent_column::uploaded:
        return share_text(row.uploaded, row.size);
    case torrent_column::down_rate:
        return rate_text(shown_down_rate(row));
    case torrent_column::up_rate:
        return rate_text(shown_up_rate(row));
    case torrent_column::eta: {
        int64_t eta = eta_seconds(row);
        // eta_never is a marker, not a duration, so it becomes an infinity sign before
        // duration_text can format it.
        return eta == eta_never ? "\u221e" : duration_text(eta);
    }
    case torrent_column::leechers:
        return count_text(row.leechers, row.tracker_leechers);
    case torrent_column::seeders:
        return count_text(row.seeders, row.tracker_seeders);
    case torrent_column::state: {
        torrent_state s = state_of(row);
        // This is the English form. Ctorrent_list_model::display builds the same text with a
        // translated name, so the two must stay alike.
        return s == torrent_state::error ? torrent_state_name(s) + row.error
                                         : torrent_state_name(s);
    }
    case torrent_column::flags:
        // Checking is tested first: a torrent that is both running and being checked shows "H".
        return row.checking ? "H" : row.running ? "R" : "";
    case torrent_column::hash:
        return hex_encode(row.info_hash);
    }
    return {};
}

std::string peer_cell_text(const peer_row& peer, int64_t torrent_size, peer_column c) {
    switch (c) {
    case peer_column::host:
        return peer.address.address_text();
    case peer_column::port:
        return number_text(peer.port);
    case peer_column::client:
        return peer.client;
    case peer_column::flags:
        return peer_flags_text(peer);
    case peer_column::percent:
        return torrent_size ? number_text(percent_done(torrent_size, peer.left)) : std::string();
    case peer_column::down_rate:
        return rate_text(peer.down_rate);
    case peer_column::up_rate:
        return rate_text(peer.up_rate);
    case peer_column::downloaded:
        return size_or_empty(peer.downloaded);
    case peer_column::uploaded:
        return size_or_empty(peer.uploaded);
    case peer_column::peer_id:
        return hex_encode(peer.peer_id);
    }
    return {};
}

// Sizes, bytes left and peer counts go smallest first; transferred amounts and rates go largest
// first through swapped arguments. Rates, state and ETA compare the derived values that the cells
// show, not the raw fields.
int compare_torrents(const torrent_row& a, const torrent_row& b, torrent_column c) {
    switch (c) {
    case torrent_column::name:
        return three_way(a.name, b.name);
    case torrent_column::percent:
        return compare_completion(a, b);
    case torrent_column::size:
        return three_way(a.size, b.size);
    case torrent_column::left:
        return three_way(a.left, b.left);
    case torrent_column::downloaded:
        return three_way(b.downloaded, a.downloaded);
    case torrent_column::uploaded:
        return three_way(b.uploaded, a.uploaded);
    case torrent_column::down_rate:
        return three_way(shown_down_rate(b), shown_down_rate(a));
    case torrent_column::up_rate:
        return three_way(shown_up_rate(b), shown_up_rate(a));
    // The cast turns -1 into 2^64 − 1, which is above eta_never at 2^63 − 1, so 60 seconds,
    // stalled and no ETA come in that order.
    case torrent_column::eta:
        // Soonest first; rows without an ETA after the stalled ones.
        return three_way(static_cast<uint64_t>(eta_seconds(a)),
                         static_cast<uint64_t>(eta_seconds(b)));
    case torrent_column::leechers:
        return three_way(a.leechers, b.leechers);
    case torrent_column::seeders:
        return three_way(a.seeders, b.seeders);
    case torrent_column::state:
        // The enum's order is the sort order, from checking to error; moving an enumerator also
        // reorders the list.
        return three_way(static_cast<int>(state_of(a)), static_cast<int>(state_of(b)));
    case torrent_column::flags:
        return three_way(a.running, b.running);
    case torrent_column::hash:
        return three_way(a.info_hash, b.info_hash);
    }
    return 0;
}

int compare_peers(const peer_row& a, const peer_row& b, peer_column c) {
    switch (c) {
    case peer_column::host:
        return three_way(a.address, b.address); // IPv4 before IPv6
    case peer_column::port:
        return three_way(a.port, b.port);
    case peer_column::client:
        return compare_client_names(a.client, b.client);
    case peer_column::flags:
        return three_way(peer_flags_text(a), peer_flags_text(b));
    case peer_column::percent:
        // Peers in one list share the torrent's size, so `left` alone ranks them: more left means
        // less complete and comes first.
        return three_way(b.left, a.left);
    case peer_column::down_rate:
        return three_way(b.down_rate, a.down_rate);
    case peer_column::up_rate:
        return three_way(b.up_rate, a.up_rate);
    case peer_column::downloaded:
        return three_way(b.downloaded, a.downloaded);
    case peer_column::uploaded:
        return three_way(b.uploaded, a.uploaded);
    case peer_column::peer_id:
        return three_way(a.peer_id, b.peer_id);
    }
    return 0;
}
