#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "peer/peer_extension.h"

class Cextension_protocol;
class Ctorrent;

// What the remote's extended handshake (message 20, id 0) says. Keys of the
// wrong kind are left at their defaults; unknown keys are ignored.
struct Cextended_handshake {
    // Extension name -> the remote's message id for it (0: not offered).
    std::map<std::string, int> ids;
    int64_t reqq = -1;          // its limit of waiting requests; -1 unknown
    uint16_t port = 0;          // its listen port, host order; 0 unknown
    int64_t metadata_size = -1; // -1 unknown
    bool upload_only = false;
    std::string client; // `v`
    std::string yourip; // our address as it sees it (4 or 16 bytes)
    // Its addresses of the other family, as it gives them (4 and 16 bytes).
    std::string ipv4, ipv6;
};

// Reads an extended handshake dictionary into `out`, over what an earlier
// one said (a later handshake may change or withdraw ids). False when the
// payload is no bencoded dictionary: then nothing is changed.
bool parse_extended_handshake(std::string_view payload, Cextended_handshake& out);

// The extended handshake this side sends on `link`.
std::string extended_handshake_payload(const Cpeer_link& link,
                                       const std::vector<std::pair<std::string, int>>& ours);

// An extension spoken inside message 20, known to the remote by name.
class Cextended_handler {
public:
    virtual ~Cextended_handler() = default;
    // The remote's handshake came (or came again).
    virtual void remote_handshake(Cpeer_link&, Cextension_protocol&) {}
    // A message sent with this side's id of the extension; `payload`
    // follows the id byte.
    virtual void handle(Cpeer_link& link, Cextension_protocol& protocol,
                        const unsigned char* payload, size_t size) = 0;
    // Once per pass of the loop while the link is connected.
    virtual void step(Cpeer_link&, Cextension_protocol&) {}
};

// The extension protocol on one link: sends this side's handshake when the
// remote set the reserved bit, reads the remote's, and hands each extended
// message to the extension registered under its id.
class Cextension_protocol : public Cpeer_extension {
public:
    // Registers `handler` under `name` with this side's id `id` (1-255).
    void add(std::string name, unsigned char id, std::unique_ptr<Cextended_handler> handler);

    void handle(Cpeer_link& link, unsigned char id, const unsigned char* payload,
                size_t size) override;
    void connected(Cpeer_link& link) override;
    void step(Cpeer_link& link) override;

    // True once the remote's handshake came and named `name`.
    bool remote_offers(std::string_view name) const;
    // Queues an extended message of `name` with the remote's id for it;
    // false when the remote offers no such extension.
    bool send(Cpeer_link& link, std::string_view name, std::string_view payload);
    bool remote_handshake_received() const { return received_; }
    const Cextended_handshake& remote() const { return remote_; }
    // The handler registered under `name`, or null.
    Cextended_handler* handler(std::string_view name) const;

private:
    void send_handshake(Cpeer_link& link);

    struct Centry {
        std::string name;
        unsigned char id;
        std::unique_ptr<Cextended_handler> handler;
    };
    std::vector<Centry> entries_;
    Cextended_handshake remote_;
    bool received_ = false;
    bool wanted_ = false;
    bool sent_ = false;
};

// The extension protocol of `link`, or null.
Cextension_protocol* extension_protocol(const Cpeer_link& link);
