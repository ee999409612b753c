#include "tracker/http_tracker_reply.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <arpa/inet.h>

#include "foundation/bencode.h"
#include "foundation/text.h"

namespace {

void read_compact(const std::string& s, size_t entry, std::vector<Cnet_address>& out) {
    for (size_t i = 0; i + entry <= s.size(); i += entry)
        if (std::optional<Cnet_address> a = Cnet_address::from_compact(s.substr(i, entry)))
            out.push_back(*a);
}

// The "ip" of a peer in the dictionary form: an IPv6 address (a mapped
// IPv4 one is that IPv4 peer), or one of inet_addr's IPv4 forms. Any other
// text names no peer to reach (inet_addr would make it 255.255.255.255).
Cnet_address dictionary_peer(const std::string& ip, uint16_t port) {
    if (ip.find(':') != std::string::npos) {
        std::optional<Cnet_address> a = Cnet_address::parse_address(ip, port);
        return a ? *a : Cnet_address();
    }
    in_addr ipa;
    if (!inet_aton(ip.c_str(), &ipa))
        return {};
    return Cnet_address::v4(ipa.s_addr, port);
}

} // namespace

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
    if (a.ipv6.is_v6())
        t += "&ipv6=" + query_escape(a.ipv6.address_text());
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
    // A negative count says nothing either.
    auto stated = [&](const char* key) {
        int64_t n = v.has(key) ? v.find(key).integer() : -1;
        return n < 0 ? int64_t(-1) : n;
    };
    result.complete = stated("complete");
    result.incomplete = stated("incomplete");
    result.downloaded = stated("downloaded");
    const Cbencode_value& peers = v.find("peers");
    const std::string& peers6 = v.find("peers6").string();
    std::string size = " peers (" + number_text(static_cast<int64_t>(reply_bytes)) + " bytes)";
    // The compact forms: 6 bytes an IPv4 peer in "peers", 18 an IPv6 one in
    // "peers6" (a cut entry at the end is dropped); or a list of dictionaries
    // in "peers", each with an "ip" of either family.
    const std::string& s = peers.string();
    const Cbencode_value::t_list& list = peers.list();
    size_t count = (s.empty() ? list.size() : s.size() / 6) + peers6.size() / 18;
    note(6, number_text(static_cast<int64_t>(count)) + size);
    read_compact(s, 6, result.peers);
    if (s.empty())
        for (const Cbencode_value& p : list)
            if (Cnet_address a = dictionary_peer(p.find("ip").string(),
                                                 static_cast<uint16_t>(p.find("port").integer())))
                result.peers.push_back(a);
    read_compact(peers6, 18, result.peers);
    return result;
}
