#pragma once

#include <string_view>

// Why a torrent's metainfo was refused. `none` is success; every other value
// names the rule that failed.
enum class metainfo_error {
    none = 0,
    not_bencoded,       // the bytes are not a bencoded value
    empty_name,         // info "name" is missing or empty
    bad_name,           // the name is ".", "..", holds a slash or a zero byte
    empty_path,         // a "files" entry has no path
    bad_path_component, // a component is empty, "." or "..", or holds "/", "\", ":" or a zero byte
    duplicate_path,     // two "files" entries have the same path
    bad_file_length,    // a file "length" is below 1
    empty_torrent,      // the total size is below 1
    bad_piece_length,   // "piece length" outside 16384 .. 16777216
    bad_pieces_length,  // "pieces" is not 20 bytes per piece
    bad_merkle_hash,    // a Merkle file's "merkle hash" is not 20 bytes
    too_large,          // more pieces or Merkle blocks than the engine keeps in memory
};

// A short English text for the reason ("the name is empty", ...).
std::string_view metainfo_error_text(metainfo_error e);
