#include "tracker/http_tracker_reply.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>

#include "foundation/bencode.h"
#include "foundation/text.h"

int32_t announce_wait(int64_t interval) {
    if (interval < min_announce_interval)
        return min_announce_interval;
    return interval > max_announce_interval ? max_announce_interval
                                            : static_cast<int32_t>(interval);
}

std::string http_announce_request(const Ctracker_url& url, const Cannounce& a) {
    std::string t = "GET " + url.path + query_separator(url.path) +
                    "info_hash=" + query_escape(a.info_hash) +
                    "&peer_id=" + query_escape(a.peer_id) + "&port=" + number_text(a.peer_port) +
                    "&downloaded=" + number_text(a.downloaded) + "&left=" + number_text(a.left) +
                    "&uploaded=" + number_text(a.uploaded) + "&compact=1&no_peer_id=1";
    if (a.public_ipa)
        t += "&ip=" + ipa_text(a.public_ipa);
    static const char* const events[] = {"", "&event=completed", "&event=started",
                                         "&event=stopped"};
    if (a.event >= 1 && a.event <= 3)
        t += events[a.event];
    t += " HTTP/1.0\r\naccept-encoding: gzip\r\nhost: " + url.host;
    if (url.port != 80)
        t += ":" + number_text(url.port);
    t += "\r\n\r\n";
    return t;
}

namespace {

// Offset of the body: after the first "\n\n" or "\r\n\r\n" that begins at
// least 4 bytes before the end; npos when there is none.
size_t body_offset(std::string_view r) {
    for (size_t i = 0; i + 4 <= r.size(); i++) {
        if (r[i] == '\n' && r[i + 1] == '\n')
            return i + 2;
        if (r.compare(i, 4, "\r\n\r\n") == 0)
            return i + 4;
    }
    return std::string_view::npos;
}

int status_code(std::string_view text) {
    // atoi: optional white space and sign, then digits; clamped to the int
    // range instead of overflowing (so no long number wraps round to 200).
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    const int64_t limit = int64_t(INT32_MAX) + 1;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
        v = std::min(v * 10 + (text[i] - '0'), limit);
    v = negative ? -v : std::min(v, limit - 1);
    return static_cast<int>(v);
}

} // namespace

Ctracker_reply parse_http_reply(std::string_view reply) {
    Ctracker_reply result;
    auto note = [&](int level, std::string message) {
        result.notes.push_back({level, "Tracker: " + std::move(message)});
    };
    size_t space = reply.find(' ');
    if (space == std::string_view::npos) {
        note(3, "Invalid HTTP output");
        return result;
    }
    int code = status_code(reply.substr(space + 1));
    if (code != 200) {
        note(3, "HTTP error: " + number_text(code));
        return result;
    }
    size_t body = body_offset(reply);
    if (body == std::string_view::npos) {
        note(3, "Invalid HTTP output");
        return result;
    }
    Cbencode_value v;
    if (v.parse(reply.substr(body))) {
        note(3, "bdecode failed");
        return result;
    }
    const std::string& failure = v.find("failure reason").string();
    if (!failure.empty()) {
        note(3, "failure reason: " + failure);
        return result;
    }
    result.success = true;
    result.interval = v.find("interval").integer();
    result.leechers = static_cast<int32_t>(v.find("incomplete").integer());
    result.seeders = static_cast<int32_t>(v.find("complete").integer());
    const Cbencode_value& peers = v.find("peers");
    std::string size = " peers (" + number_text(static_cast<int64_t>(reply.size())) + " bytes)";
    if (!peers.string().empty()) {
        const std::string& s = peers.string();
        note(6, number_text(static_cast<int64_t>(s.size() / 6)) + size);
        for (size_t i = 0; i + 6 <= s.size(); i += 6) {
            uint32_t ipa;
            uint16_t port;
            memcpy(&ipa, s.data() + i, 4);
            memcpy(&port, s.data() + i + 4, 2);
            result.peers.emplace_back(ipa, port);
        }
    } else {
        const Cbencode_value::t_list& list = peers.list();
        note(6, number_text(static_cast<int64_t>(list.size())) + size);
        for (const Cbencode_value& p : list) {
            // inet_addr's forms; an "ip" that is none of them names no peer to
            // reach (inet_addr would make it 255.255.255.255).
            in_addr ipa;
            if (!inet_aton(p.find("ip").string().c_str(), &ipa))
                continue;
            result.peers.emplace_back(ipa.s_addr,
                                      htons(static_cast<uint16_t>(p.find("port").integer())));
        }
    }
    return result;
}
