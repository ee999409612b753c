#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Local service discovery announces: HTTP-like text in one UDP datagram sent
// to a multicast group, naming the peer port and one or more info hashes.
//
//   BT-SEARCH * HTTP/1.1\r\n
//   Host: 239.192.152.143:6771\r\n
//   Port: 6881\r\n
//   Infohash: <40 hex digits>\r\n      (one or more)
//   cookie: <text>\r\n                 (optional: tells our own announces apart)
//   \r\n\r\n
struct Clsd_announce {
    uint16_t port = 0;
    std::vector<std::string> info_hashes; // 20 bytes each
    std::string cookie;
};

// Announces are read from datagrams of at most this size; larger ones are
// dropped unread.
constexpr size_t lsd_datagram_limit = 1400;

// `host` is the group as the Host header writes it ("239.192.152.143:6771" or
// "[ff15::efc0:988f]:6771"); `info_hashes` are 20-byte hashes.
std::string make_lsd_announce(std::string_view host, uint16_t port,
                              const std::vector<std::string>& info_hashes, std::string_view cookie);
// Nothing for a datagram that is not an announce, has no usable port or no
// well-formed info hash; malformed extra hashes are skipped.
std::optional<Clsd_announce> read_lsd_announce(std::string_view datagram);
