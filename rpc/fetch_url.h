#pragma once

#include <cstddef>
#include <string>

// Fetches an http:// or https:// URL (redirects followed, at most 5, to
// http and https only) into `body`, at most `limit` bytes, within 30 s.
// Empty on success, else why not as English text.
std::string fetch_url(const std::string& url, size_t limit, std::string& body);
