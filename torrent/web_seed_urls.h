#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class Cbencode_value;

// Web seeds (the metainfo's "url-list"): the servers that hold the torrent's
// files at URLs of their own.

// Most web seeds one torrent keeps, and the longest URL taken.
constexpr size_t max_web_seeds = 16;
constexpr size_t max_web_seed_url = 2048;

// The usable URLs of a "url-list": one string or a list of strings; each an
// http:// or https:// URL with a host, without spaces or control bytes, at
// most max_web_seed_url bytes. Others are left out, and so are copies.
std::vector<std::string> read_url_list(const Cbencode_value& url_list);

// True for one URL that read_url_list keeps.
bool usable_web_seed_url(std::string_view url);

// Bytes of a path as they go into a URL: everything but letters, digits,
// "-._~" and the separating "/" percent-encoded.
std::string url_path_encode(std::string_view path);

// The URL of one file of a torrent on a web seed. Single-file torrents
// (`path` empty) use the URL as it is, or with the name appended when it ends
// in "/"; for multi-file torrents the name and the file's path (`path` with
// "/" before each component) follow the URL and a "/".
std::string web_seed_file_url(std::string_view base, std::string_view name, std::string_view path);
