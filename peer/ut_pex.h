#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/net_address.h"
#include "peer/extension_protocol.h"
#include "torrent/torrent.h"

// ut_pex on one link: tells the remote, at most once a minute, which peers
// this side connected to since the last message and which it lost; reads
// the remote's into the torrent's new peers. Only peers whose listen port
// is known are named.
class Cut_pex : public Cextended_handler {
public:
    static constexpr const char* name = "ut_pex";
    static constexpr unsigned char local_id = 1;
    // Seconds between two messages sent, and between two taken from the
    // remote (those that come sooner are ignored).
    static constexpr int interval = 60;
    // Most peers added, and most dropped, in one message (sent or read),
    // per family.
    static constexpr size_t max_entries = 50;
    // Seconds between looks at the links while nothing is to be said.
    static constexpr int look_interval = 5;

    void handle(Cpeer_link& link, Cextension_protocol& protocol, const unsigned char* payload,
                size_t size) override;
    void step(Cpeer_link& link, Cextension_protocol& protocol) override;

private:
    // The peers the remote was told of, with the ports it was told.
    Cpeer_addresses told_;
    int64_t sent_ = 0;
    int64_t looked_ = 0;
    int64_t received_ = 0;
};

// A ut_pex message read: the peers added (with their flags, 0 when absent)
// and dropped, IPv4 ("added", "dropped") and IPv6 ("added6", "dropped6").
struct Cpex_message {
    struct Cpeer {
        Cnet_address address;
        unsigned char flags = 0;
    };
    std::vector<Cpeer> added, added6;
    std::vector<Cnet_address> dropped, dropped6;
};
// False when the payload is no bencoded dictionary. At most `max_entries`
// of each list are read.
bool parse_ut_pex(std::string_view payload, Cpex_message& out, size_t max_entries);
