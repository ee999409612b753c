#include "torrent/metainfo.h"
#include "torrent/web_seed_urls.h"

#include <set>

#include "foundation/bencode.h"
#include "foundation/sha1.h"
#include "torrent/torrent.h"

namespace {

constexpr int64_t min_piece_size = 16384;
constexpr int64_t max_piece_size = 16777216;
// Bounds of what one torrent may hold in memory: piece records, and for a
// Merkle torrent the trees of 21 bytes per node allocated for every file.
constexpr int64_t max_pieces = 1 << 24;
constexpr int64_t max_merkle_blocks = 1 << 23;
// File and torrent sizes stay far from 64-bit overflow.
constexpr int64_t max_size = int64_t(1) << 53;

} // namespace

// "." and an empty component name no folder of their own, so d/./a and d//a
// would be the file d/a of another entry (or a folder itself).
bool bad_path_component(std::string_view c) {
    if (c.empty() || c == "." || c == "..")
        return true;
    for (char ch : c)
        if (ch == '/' || ch == '\\' || ch == ':' || ch == '\0')
            return true;
    return false;
}

std::string_view metainfo_error_text(metainfo_error e) {
    switch (e) {
    case metainfo_error::none:
        return "valid";
    case metainfo_error::not_bencoded:
        return "not a bencoded value";
    case metainfo_error::empty_name:
        return "the name is empty";
    case metainfo_error::bad_name:
        return "the name is \".\" or \"..\", or holds a slash, backslash, colon or zero byte";
    case metainfo_error::empty_path:
        return "a file has an empty path";
    case metainfo_error::bad_path_component:
        return "a path component is empty, \".\" or \"..\", or holds a slash, backslash, "
               "colon or zero byte";
    case metainfo_error::duplicate_path:
        return "two files have the same path";
    case metainfo_error::bad_file_length:
        return "a file length is below 1";
    case metainfo_error::empty_torrent:
        return "the total size is below 1";
    case metainfo_error::bad_piece_length:
        return "the piece length is outside 16384 to 16777216";
    case metainfo_error::bad_pieces_length:
        return "the pieces string does not hold 20 bytes per piece";
    case metainfo_error::bad_merkle_hash:
        return "a Merkle hash is not 20 bytes";
    case metainfo_error::too_large:
        return "the torrent has too many pieces or blocks";
    case metainfo_error::name_too_long:
        return "the name or a path component is longer than 255 bytes";
    }
    return "unknown reason";
}

metainfo_error Ctorrent::parse_metainfo(const Cbuffer& bytes) {
    Cbencode_value v;
    if (v.parse(bytes.data(), bytes.size()))
        return metainfo_error::not_bencoded;
    return parse_metainfo(v);
}

metainfo_error Ctorrent::parse_metainfo(const Cbencode_value& metainfo) {
    trackers.clear();
    tracker_tiers.clear();
    // Tiers are numbered from 0 in list order; an empty one takes no number.
    int tier_number = 0;
    for (const Cbencode_value& tier : metainfo.find("announce-list").list()) {
        bool any = false;
        for (const Cbencode_value& url : tier.list()) {
            trackers.push_back(url.string());
            tracker_tiers.emplace(url.string(), tier_number);
            any = true;
        }
        tier_number += any ? 1 : 0;
    }
    if (trackers.empty()) {
        trackers.push_back(metainfo.find("announce").string());
        tracker_tiers.emplace(trackers.back(), 0);
    }
    comment = metainfo.find("comment").string();
    created_by = metainfo.find("created by").string();
    web_seeds = read_url_list(metainfo.find("url-list"));
    return parse_info(metainfo.find("info"));
}

metainfo_error Ctorrent::parse_info(const Cbencode_value& v, bool saved) {
    location = v.find("name").string();
    info_name = location;
    if (location.empty())
        return metainfo_error::empty_name;
    if (saved ? location == "." || location == ".." ||
                    location.find_first_of(std::string_view("/\0", 2)) != std::string::npos
              : bad_path_component(location))
        return metainfo_error::bad_name;
    if (!saved && location.size() > max_component_size)
        return metainfo_error::name_too_long;
    info = v.encode();
    info_hash = compute_sha1(info);
    private_torrent = v.find("private").integer() == 1;
    const std::string& piece_hashes = v.find("pieces").string();
    merkle = piece_hashes.empty();
    piece_size = v.find("piece length").integer();
    size = 0;
    files.clear();
    pieces.clear();
    // Reject the piece length before any offset is rounded up by it.
    if (piece_size < min_piece_size || piece_size > max_piece_size)
        return metainfo_error::bad_piece_length;

    int64_t offset = 0;
    int64_t merkle_blocks = 0;
    std::set<std::string> paths;
    for (const Cbencode_value& entry : v.find("files").list()) {
        std::string path;
        for (const Cbencode_value& c : entry.find("path").list()) {
            if (bad_path_component(c.string()))
                return metainfo_error::bad_path_component;
            if (c.string().size() > max_component_size)
                return metainfo_error::name_too_long;
            path += '/';
            path += c.string();
        }
        if (path.empty())
            return metainfo_error::empty_path;
        if (!paths.insert(path).second)
            return metainfo_error::duplicate_path;
        int64_t length = entry.find("length").integer();
        if (length < 1)
            return metainfo_error::bad_file_length;
        if (length > max_size || offset > max_size)
            return metainfo_error::too_large;
        size += length;
        Ctorrent_file f;
        f.merkle_hash = entry.find("merkle hash").string();
        f.path = std::move(path);
        f.offset = offset;
        f.size = length;
        files.push_back(std::move(f));
        offset += length;
        if (merkle) {
            offset = (offset + piece_size - 1) / piece_size * piece_size;
            merkle_blocks += Cmerkle_tree::leaf_count_of(length);
        }
    }
    if (files.empty()) {
        Ctorrent_file f;
        f.size = v.find("length").integer();
        f.merkle_hash = v.find("merkle hash").string();
        if (f.size > max_size)
            return metainfo_error::too_large;
        size = f.size;
        if (merkle && f.size > 0)
            merkle_blocks = Cmerkle_tree::leaf_count_of(f.size);
        files.push_back(std::move(f));
    }
    if (size < 1)
        return metainfo_error::empty_torrent;

    if (!merkle) {
        int64_t count = (size + piece_size - 1) / piece_size;
        if (count > max_pieces)
            return metainfo_error::too_large;
        if (static_cast<int64_t>(piece_hashes.size()) != 20 * count)
            return metainfo_error::bad_pieces_length;
        pieces.resize(count);
        for (int64_t i = 0; i < count; i++) {
            pieces[i].size = static_cast<int32_t>(std::min(piece_size, size - i * piece_size));
            pieces[i].hash = piece_hashes.substr(20 * i, 20);
        }
    } else {
        if (merkle_blocks > max_merkle_blocks)
            return metainfo_error::too_large;
        int64_t count = 0;
        for (const Ctorrent_file& f : files) {
            if (f.merkle_hash.size() != 20)
                return metainfo_error::bad_merkle_hash;
            count += (f.size + piece_size - 1) / piece_size;
        }
        if (count > max_pieces)
            return metainfo_error::too_large;
        pieces.reserve(count);
        for (const Ctorrent_file& f : files)
            for (int64_t covered = 0; covered < f.size; covered += piece_size) {
                Ctorrent_piece p;
                p.size = static_cast<int32_t>(std::min(piece_size, f.size - covered));
                pieces.push_back(std::move(p));
            }
    }
    // Only a Merkle torrent uses the trees; an ordinary one keeps them empty
    // rather than spend 42 bytes per 32 KiB of data on them.
    if (merkle)
        for (Ctorrent_file& f : files)
            f.merkle_tree.resize(Cmerkle_tree::leaf_count_of(f.size));
    return metainfo_error::none;
}
