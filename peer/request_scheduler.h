#pragma once

class Ctorrent;
class Cpeer_link;

// The piece a link should take on next, or -1: rarest, highest priority,
// fewest links working on it, a piece that the link's remote began and no
// link works on before rarer ones; in end mode (fewer than 16 pieces left, the
// server's "End mode" on) pieces that other links work on are candidates too.
int choose_piece(Ctorrent& torrent, const Cpeer_link& link);
// True when end mode is on for the torrent.
bool end_mode_active(const Ctorrent& torrent);
