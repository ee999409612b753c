#pragma once

#include <string>
#include <string_view>

#include "tracker/announce.h"
#include "tracker/tracker_url.h"

// Replies are read into a buffer of this size and cut there.
constexpr size_t http_reply_capacity = 16384;

// The whole HTTP/1.0 GET request text of an announce.
std::string http_announce_request(const Ctracker_url& url, const Cannounce& a);
// Parses a complete reply (status line, header, bencoded body, maybe gzip).
Ctracker_reply parse_http_reply(std::string_view reply);
