#pragma once

#include <string>
#include <vector>

#include "front_end/torrent_rows.h"

// The columns of the torrent list. The last two (the engine's state letters
// and the hash) are shown only with the advanced columns.
enum class torrent_column {
    name,
    percent,
    state,
    size,
    left,
    downloaded,
    uploaded,
    down_rate,
    up_rate,
    eta,
    leechers,
    seeders,
    flags,
    hash,
};

// What a torrent is doing, as the "State" column says it.
enum class torrent_state {
    checking,
    getting_metadata,
    downloading,
    stalled,
    seeding,
    paused,
    complete,
    error,
};

// The columns of the peer list. The last (the raw peer id) is advanced.
enum class peer_column {
    host,
    port,
    client,
    flags,
    percent,
    down_rate,
    up_rate,
    downloaded,
    uploaded,
    peer_id,
};

// One letter of the peer list's Flags column: upper case for what this side
// does, lower case for what the peer does. The engine has no uTP links, so
// no letter stands for one.
struct Cpeer_flag {
    char letter;
    const char* meaning; // in English; the models translate it
};

// Every flag letter in the order the column shows them.
const std::vector<Cpeer_flag>& peer_flag_legend();
bool peer_has_flag(const peer_row& peer, char letter);
// The letters of a peer, one space apart: "C i E".
std::string peer_flags_text(const peer_row& peer);

constexpr int torrent_column_count(bool advanced) {
    return advanced ? 14 : 12;
}
constexpr int peer_column_count(bool advanced) {
    return advanced ? 10 : 9;
}

// value × scale / divisor, truncated toward zero, worked out in 128 bits so
// that no product overflows; a quotient beyond 64 bits is held at the nearer
// limit. `divisor` must not be 0.
int64_t scaled_quotient(int64_t value, int64_t scale, int64_t divisor);
// The completion in percent, (size − left) × 100 / size; `size` not 0.
int64_t percent_done(int64_t size, int64_t left);

torrent_state state_of(const torrent_row& row);
// The state's name in English ("Getting metadata"); the error's text follows
// "Error: " in the column.
const char* torrent_state_name(torrent_state s);
// The rates the lists show: the engine's, but 0 once a torrent is paused or
// has no links left (the engine's figure decays slowly).
int64_t shown_down_rate(const torrent_row& row);
int64_t shown_up_rate(const torrent_row& row);
// Seconds until a downloading torrent is complete at its 30-second average
// rate; -1 when there is none to give (not downloading), `eta_never` when
// it is stalled.
constexpr int64_t eta_never = INT64_MAX;
int64_t eta_seconds(const torrent_row& row);

const char* torrent_column_header(torrent_column c);
const char* peer_column_header(peer_column c);
// True for the columns shown right-aligned (numbers).
bool torrent_column_right(torrent_column c);
bool peer_column_right(peer_column c);

std::string torrent_cell_text(const torrent_row& row, torrent_column c);
// `torrent_size` is the size of the torrent the peer belongs to.
std::string peer_cell_text(const peer_row& peer, int64_t torrent_size, peer_column c);

// Three-way comparison of two rows by a column in its natural direction:
// negative when a comes first, 0 when their keys are equal.
int compare_torrents(const torrent_row& a, const torrent_row& b, torrent_column c);
int compare_peers(const peer_row& a, const peer_row& b, peer_column c);

// The sort column of a list and its reverse flag. A click on the sort column
// reverses it once; any other click (a third on the same column, or another
// column) sorts in the natural direction.
struct Csort_state {
    int column = 0;
    bool reverse = false;

    void click(int clicked) {
        reverse = clicked == column && !reverse;
        column = clicked;
    }
};
