#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bencode.h"

// A light reading of a .torrent file, enough to check it and to choose where
// its data goes before the engine sees it.
class Ctorrent_summary {
public:
    struct Cfile {
        std::string path; // "/dir/name" for multi-file torrents, empty for one file
        int64_t length = 0;
    };

    // Reads the summary from decoded metainfo. An invalid path component or a
    // file with an empty path ends the reading: name and piece length stay
    // unread, so the check fails.
    void read(const Cbencode_value& metainfo);
    // True when the torrent is safe and sensible to open.
    bool check() const;

    std::string announce;
    std::vector<std::string> trackers;
    std::vector<Cfile> files;
    std::string name;
    int32_t piece_length = 0;
};

// Empty, starts with ".", or holds a character no file name may hold.
bool invalid_path_component(const std::string& component);
// True when the text holds one of " * / : < > ? \ |.
bool has_forbidden_name_character(const std::string& text);
