#include "engine/zevp_link.h"

#include <cstring>

#include "foundation/text.h"

const char* zevp_link_error_text(int result) {
    switch (result) {
    case 0:
        return "valid";
    case 1:
        return "not a zevp:// link";
    case 2:
        return "no slash after the trackers";
    case 3:
        return "no slash after the info hash";
    case 4:
        return "the info hash is not 40 hexadecimal digits";
    case 5:
        return "the info hash is empty";
    }
    return "unknown reason";
}

int parse_zevp_link(const std::string& text, Czevp_link& link) {
    size_t scheme_end = text.find("://");
    if (scheme_end == std::string::npos || text.compare(0, scheme_end, "zevp") != 0)
        return 1;
    size_t t_begin = scheme_end + 3;
    size_t t_end = text.find('/', t_begin);
    if (t_end == std::string::npos)
        return 2;
    size_t h_end = text.find('/', t_end + 1);
    if (h_end == std::string::npos)
        return 3;
    std::string t = text.substr(t_begin, t_end - t_begin);
    std::string_view h = std::string_view(text).substr(t_end + 1, h_end - t_end - 1);
    if (h.empty())
        return 5;
    // Exactly one SHA-1: a shorter or longer hash could never match a torrent,
    // and saving it would keep a torrent that can never start.
    if (h.size() != 40 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return 4;
    link.info_hash = hex_decode(h);
    std::string p = hex_decode(std::string_view(text).substr(h_end + 1));
    link.trackers.clear();
    // Only pieces followed by a comma name a tracker.
    for (size_t b = 0, c; (c = t.find(',', b)) != std::string::npos; b = c + 1)
        link.trackers.push_back(uri_decode(std::string_view(t).substr(b, c - b)));
    link.peers.clear();
    for (size_t i = 0; i + 6 <= p.size(); i += 6) {
        if (auto a = Cnet_address::from_compact(std::string_view(p).substr(i, 6)))
            link.peers.push_back(*a);
    }
    return 0;
}
