#pragma once

#include <string>
#include <string_view>

// Base64 (RFC 4648, with padding). Decoding skips ASCII whitespace, which
// clients put into long values, and fails on any other foreign character.
std::string base64_encode(std::string_view bytes);
bool base64_decode(std::string_view text, std::string& bytes);
