#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/net_address.h"

// A magnet link read into its parts:
//   "magnet:?" then parameters KEY=VALUE joined by "&", values percent-encoded.
// xt=urn:btih:H names the torrent (H: 40 hexadecimal digits or 32 base32
// characters); dn its name; each tr a tracker; each x.pe a peer as
// IPV4:PORT or [IPV6]:PORT. Other parameters (and other xt kinds, such as urn:btmh:) are
// ignored.
struct Cmagnet_uri {
    std::string info_hash; // the 20 decoded bytes
    std::string name;      // empty when the link gives none
    std::vector<std::string> trackers;
    std::vector<Cnet_address> peers;
};

enum class magnet_error {
    none,
    not_magnet,      // does not start with "magnet:?"
    no_btih,         // no xt=urn:btih: parameter
    bad_btih_length, // neither 40 nor 32 characters
    bad_btih_hex,    // 40 characters, not all hexadecimal
    bad_btih_base32, // 32 characters, not all base32
    two_btih,        // two xt parameters with different hashes
    too_long,        // above max_magnet_size
};

// Links longer than this are refused before they are read: a link is typed,
// pasted or handed over on a command line, never megabytes.
constexpr size_t max_magnet_size = 65536;
// What one link may add: more trackers or peers are dropped.
constexpr size_t max_magnet_trackers = 64;
constexpr size_t max_magnet_peers = 200;
constexpr size_t max_magnet_name = 1024;

// True when `text` starts with "magnet:" (any case): the caller reads it as a
// magnet link, and tells its refusal as such.
bool is_magnet_uri(std::string_view text);

magnet_error parse_magnet_uri(std::string_view text, Cmagnet_uri& out);

// A short English text for a result of parse_magnet_uri, naming the rule.
const char* magnet_error_text(magnet_error e);

// The magnet link of a torrent: its hash in hexadecimal, then dn (when the
// name is not empty), each tracker as tr and each peer as x.pe.
std::string write_magnet_uri(const Cmagnet_uri& m);
