#pragma once

#include <string>
#include <string_view>

// The parsed form of one announce URL: "http://host[:port]/path" or
// "udp://host[:port][anything]".
class Ctracker_url {
public:
    enum t_protocol { tp_http = 0, tp_udp = 1, tp_unknown = 2 };

    Ctracker_url() = default;
    explicit Ctracker_url(std::string_view text) { write(text); }

    // Replaces every field with the parse of `text`.
    void write(std::string_view text);
    // HTTP needs a path starting with "/"; both need a host and a port that fits.
    bool valid() const;

    int protocol = tp_unknown;
    std::string host;
    int port = 0;
    std::string path;
};
