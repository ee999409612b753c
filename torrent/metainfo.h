#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Largest .torrent file the engine takes (the admin port's "open torrent"
// frames are allowed this much).
constexpr size_t max_metainfo_size = 64 << 20;
// Longest name or path component in bytes: what file systems hold in one
// directory entry.
constexpr size_t max_component_size = 255;

// Why a torrent's metainfo was refused. `none` is success; every other value
// names the rule that failed.
enum class metainfo_error {
    none = 0,
    not_bencoded,       // the bytes are not a bencoded value
    empty_name,         // info "name" is missing or empty
    bad_name,           // the name is ".", "..", holds "/", "\", ":" or a zero byte
    empty_path,         // a "files" entry has no path
    bad_path_component, // a component is empty, "." or "..", or holds "/", "\", ":" or a zero byte
    duplicate_path,     // two "files" entries have the same path
    bad_file_length,    // a file "length" is below 1
    empty_torrent,      // the total size is below 1
    bad_piece_length,   // "piece length" outside 16384 .. 16777216
    bad_pieces_length,  // "pieces" is not 20 bytes per piece
    bad_merkle_hash,    // a Merkle file's "merkle hash" is not 20 bytes
    too_large,          // more pieces or Merkle blocks than the engine keeps in memory
    name_too_long,      // the name or a path component is above max_component_size bytes
};

// The rule that the torrent's name and every component of a file's path
// follow: one file name, inside its folder. Refuses "", ".", "..", "/", "\",
// ":" and zero bytes (the two others are separators on some systems); the
// length is checked on its own (max_component_size).
bool bad_path_component(std::string_view c);

// A short English text for the reason ("the name is empty", ...).
std::string_view metainfo_error_text(metainfo_error e);
