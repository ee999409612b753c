#pragma once

#include <string>
#include <string_view>

#include "tracker/announce.h"
#include "tracker/tracker_url.h"

// Replies (header and body) are kept up to this size and cut there.
constexpr size_t http_reply_capacity = 16384;

// The request target of an announce: the URL's path and query, then the
// announce parameters.
std::string http_announce_target(const Ctracker_url& url, const Cannounce& a);
// Reads a reply: its HTTP status, its body (bencoded, maybe gzip) and the
// reply's size in bytes, header included.
Ctracker_reply parse_http_reply(int status, std::string_view body, size_t reply_bytes);
