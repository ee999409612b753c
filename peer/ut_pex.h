#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "peer/extension_protocol.h"

// ut_pex on one link: tells the remote, at most once a minute, which peers
// this side connected to since the last message and which it lost; reads
// the remote's into the torrent's new peers. Only peers whose listen port
// is known are named.
class Cut_pex : public Cextended_handler {
public:
    static constexpr const char* name = "ut_pex";
    static constexpr unsigned char local_id = 1;
    static constexpr int interval = 60;
    // Most peers added, and most dropped, in one message (sent or read).
    static constexpr size_t max_entries = 50;
    // Seconds between looks at the links while nothing is to be said.
    static constexpr int look_interval = 5;

    void handle(Cpeer_link& link, Cextension_protocol& protocol, const unsigned char* payload,
                size_t size) override;
    void step(Cpeer_link& link, Cextension_protocol& protocol) override;

    // IPv6 entries the remote named (18 bytes each, address then port), kept
    // for when the links speak IPv6.
    const std::vector<std::string>& added6() const { return added6_; }
    const std::vector<std::string>& dropped6() const { return dropped6_; }

private:
    // Network-order address -> port of the peers the remote was told of.
    std::map<uint32_t, uint16_t> told_;
    int64_t sent_ = 0;
    int64_t looked_ = 0;
    std::vector<std::string> added6_, dropped6_;
};

// A ut_pex message read: the IPv4 peers added (with their flags, 0 when
// absent) and dropped, addresses and ports in network order.
struct Cpex_message {
    struct Cpeer {
        uint32_t ipa;
        uint16_t port;
        unsigned char flags;
    };
    std::vector<Cpeer> added, dropped;
    std::vector<std::string> added6, dropped6;
};
// False when the payload is no bencoded dictionary. At most `max_entries`
// of each list are read.
bool parse_ut_pex(std::string_view payload, Cpex_message& out, size_t max_entries);
