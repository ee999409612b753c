#include "tracker/http_tracker_reply.h"

#include <cstdint>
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

std::string http_announce_target(const Ctracker_url& url, const Cannounce& a) {
    std::string t = url.path + query_separator(url.path) +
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
    return t;
}

Ctracker_reply parse_http_reply(int status, std::string_view body, size_t reply_bytes) {
    Ctracker_reply result;
    auto note = [&](int level, std::string message) {
        result.notes.push_back({level, "Tracker: " + std::move(message)});
    };
    if (status != 200) {
        note(3, "HTTP error: " + number_text(status));
        return result;
    }
    Cbencode_value v;
    if (v.parse(body)) {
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
    std::string size = " peers (" + number_text(static_cast<int64_t>(reply_bytes)) + " bytes)";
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
