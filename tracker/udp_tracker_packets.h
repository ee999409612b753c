#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tracker/announce.h"

// Packets of the UDP tracker protocol; every integer big-endian.
constexpr uint64_t udp_protocol_id = 0x41727101980ull;
constexpr size_t udp_connect_size = 16;
constexpr size_t udp_announce_size = 98;
constexpr size_t udp_account_announce_size = 114;
constexpr size_t udp_datagram_capacity = 2048;

enum t_udp_action { ua_connect = 0, ua_announce = 1, ua_scrape = 2, ua_error = 3 };

std::string udp_connect_request(uint32_t transaction_id);
// 98 bytes, or 114 with an account: the first 8 bytes of the user name and an
// authenticator made from the packet and the password's digest.
std::string udp_announce_request(uint64_t connection_id, uint32_t transaction_id,
                                 const Cannounce& a, const std::string* user = nullptr,
                                 const std::string* password = nullptr);

// True for a connect reply to `transaction_id`; stores its connection id.
bool read_udp_connect_reply(const void* data, size_t size, uint32_t transaction_id,
                            uint64_t& connection_id);
// True for an announce or error reply to `transaction_id` (which ends the
// exchange); false for a datagram to ignore. Its peers are 6 bytes each, or
// 18 (IPv6 address and port) in a reply that came over IPv6.
bool read_udp_announce_reply(const void* data, size_t size, uint32_t transaction_id,
                             Ctracker_reply& reply, bool over_ipv6 = false);
