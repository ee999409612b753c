#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A zevp:// link read into its parts:
//   "zevp://" T "/" H "/" P
// T: URL-escaped tracker URLs, each followed by ","; H: the info hash in
// hexadecimal; P: 12-digit entries of an IPv4 address (8) and a port (4).
struct Czevp_link {
    std::vector<std::string> trackers;
    std::string info_hash; // decoded bytes, any length
    // Address and port in network byte order.
    std::vector<std::pair<uint32_t, uint16_t>> peers;
};

// 0 read; 1 not a zevp:// link; 2 no slash after the tracker part; 3 no
// slash after the hash part.
int parse_zevp_link(const std::string& text, Czevp_link& link);
