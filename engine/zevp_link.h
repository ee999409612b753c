#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/net_address.h"

// A zevp:// link read into its parts:
//   "zevp://" T "/" H "/" P
// T: URL-escaped tracker URLs, each followed by ","; H: the info hash in
// hexadecimal; P: 12-digit entries of an IPv4 address (8) and a port (4).
struct Czevp_link {
    std::vector<std::string> trackers;
    std::string info_hash; // the 20 decoded bytes
    // Address and port in network byte order.
    std::vector<Cnet_address> peers; // IPv4 alone: the link has no other form
};

// 0 read; 1 not a zevp:// link; 2 no slash after the tracker part; 3 no
// slash after the hash part; 4 the hash is not 40 hexadecimal digits; 5 the
// hash is empty.
int parse_zevp_link(const std::string& text, Czevp_link& link);

// A short English text for a result of parse_zevp_link.
const char* zevp_link_error_text(int result);
