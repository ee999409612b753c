#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Pure text helpers: they never fail; odd input gives odd but defined output.
std::string hex_encode(std::string_view bytes);
std::string hex_digits(int64_t value, int width);
std::string hex_decode(std::string_view text);
std::string uri_encode(std::string_view bytes);
std::string uri_decode(std::string_view text);
std::string number_text(int64_t value);
std::string size_text(int64_t value);
// Address in network byte order: 10/8, 127/8, 172.16/12, 192.168/16.
bool is_private_ipa(uint32_t ipa);
std::string peer_id_name(std::string_view peer_id);
// Dotted quad of an address in network byte order.
std::string ipa_text(uint32_t ipa);
