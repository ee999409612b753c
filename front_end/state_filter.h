#pragma once

#include <array>

#include "front_end/torrent_rows.h"

// The choices of the side list of states left of the torrent list. They read
// the State column's states (state_of), grouped as qBittorrent's filters are:
//   Downloading: not complete and at work: downloading, stalled, getting
//                metadata, or checking data that is not all there;
//   Seeding:     complete and running, or checking data that is all there;
//   Paused:      paused, complete or not;
//   Complete:    nothing left, running or paused;
//   Error:       the engine's disk error; such a torrent is listed there
//                (and under All) only.
// A torrent may be in two lists (Seeding and Complete, Paused and Complete).
enum class state_filter { all, downloading, seeding, paused, complete, error };
constexpr int state_filter_count = 6;

bool state_filter_matches(state_filter f, const torrent_row& row);
// The choice's name in English ("Downloading").
const char* state_filter_name(state_filter f);
// How many torrents each choice lists, by the choice's number.
std::array<int, state_filter_count> state_filter_counts(const Ctorrent_rows& rows);
