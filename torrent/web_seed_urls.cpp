/*
 * Picks the usable web seed URLs out of a torrent's metainfo and builds the URL of a single file
 * on such a server. read_url_list keeps the strings that pass usable_web_seed_url;
 * web_seed_file_url joins a base URL with the percent-encoded name and path. No state is shared.
 */
#include "torrent/web_seed_urls.h"

#include <algorithm>

#include "foundation/bencode.h"

bool usable_web_seed_url(std::string_view url) {
    if (url.size() > max_web_seed_url)
        return false;
    size_t scheme = url.starts_with("http://") ? 7 : url.starts_with("https://") ? 8 : 0;
    if (!scheme)
        return false;
    for (unsigned char c : url)
        if (c <= ' ' || c == 0x7f)
            return false;
    // A host: something before the path, the port or the query.
    std::string_view rest = url.substr(scheme);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // User information before the last "@" is not the host: "u:p@h:80" leaves "h:80", while
    // "u@:80" leaves ":80", which has no host and is refused.
    size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !host.empty() && host[0] != ':';
}

std::vector<std::string> read_url_list(const Cbencode_value& v) {
    std::vector<std::string> urls;
    // The limit counts URLs kept, so unusable entries and copies do not use up places.
    auto take = [&](const Cbencode_value& u) {
        if (u.type() != Cbencode_value::vt_string || urls.size() >= max_web_seeds)
            return;
        const std::string& url = u.string();
        if (usable_web_seed_url(url) && std::find(urls.begin(), urls.end(), url) == urls.end())
            urls.push_back(url);
    };
    if (v.type() == Cbencode_value::vt_string)
        take(v);
    else if (v.type() == Cbencode_value::vt_list)
        for (const Cbencode_value& u : v.list())
            take(u);
    return urls;
}

std::string url_path_encode(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string web_seed_file_url(std::string_view base, std::string_view name, std::string_view path) {
    std::string url(base);
    bool slash = !url.empty() && url.back() == '/';
    if (path.empty()) {
        if (slash)
            url += url_path_encode(name);
        return url;
    }
    if (!slash)
        url += '/';
    url += url_path_encode(name);
    url += url_path_encode(path);
    return url;
}
