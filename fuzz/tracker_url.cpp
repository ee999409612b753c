// Reads arbitrary text as an announce URL and builds the HTTP announce for
// it. A valid URL has a host and a port that fits; the request carries the
// bytes of the hash and peer id escaped so that they decode to themselves
// and hold no byte that a query could misread.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/net_address.h"
#include "tracker/announce.h"
#include "tracker/http_tracker_reply.h"
#include "tracker/tracker_url.h"

namespace {

int digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of an escaped value; aborts on anything query_escape never writes.
std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size())
                abort();
            int h = digit(s[i + 1]), l = digit(s[i + 2]);
            if (h < 0 || l < 0)
                abort();
            out += static_cast<char>(h * 16 + l);
            i += 2;
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                   c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            abort();
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Ctracker_url url(text);
    if (url.valid() && (url.host.empty() || url.port < 0 || url.port > 65535))
        abort();
    if (url.protocol == Ctracker_url::tp_http && url.valid() && url.path[0] != '/')
        abort();
    // A host with a colon came in brackets and is an IPv6 address; the URL
    // written back from the fields reads as the same fields.
    if (url.host.find(':') != std::string::npos &&
        (!Cnet_address::parse_address(url.host) || url.url_host() != "[" + url.host + "]"))
        abort();
    if (url.valid()) {
        Ctracker_url again(std::string(url.scheme()) + "://" + url.url_host() + ":" +
                           std::to_string(url.port) + url.path);
        if (again.host != url.host || again.port != url.port || again.path != url.path)
            abort();
    }

    // The first 20 bytes as the hash and the next 20 as the peer id.
    std::string hash(text.substr(0, 20)), id(size > 20 ? text.substr(20, 20) : "");
    std::string escaped = query_escape(text);
    if (unescape(escaped) != text)
        abort();
    if (url.http()) {
        Cannounce a;
        a.info_hash = hash;
        a.peer_id = id;
        std::string request = http_announce_target(url, a);
        std::string want = "info_hash=" + query_escape(hash) + "&peer_id=" + query_escape(id) + "&";
        if (request.find(want) == std::string::npos)
            abort();
    }
    return 0;
}
