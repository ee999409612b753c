#include "peer/extension_protocol.h"

#include <arpa/inet.h>

#include <algorithm>

#include "foundation/bencode.h"
#include "peer/peer_link.h"
#include "peer/peer_wire.h"
#include "torrent/torrent.h"

using namespace peer_wire;

namespace {

// Most extension names read from one handshake: a dictionary cannot grow
// the link's memory past this.
constexpr size_t max_remote_extensions = 64;

} // namespace

bool parse_extended_handshake(std::string_view payload, Cextended_handshake& out) {
    Cbencode_value v;
    if (v.parse(payload) || v.type() != Cbencode_value::vt_dictionary)
        return false;
    const Cbencode_value& m = v.find("m");
    for (const auto& [name, id] : m.dictionary()) {
        if (id.type() != Cbencode_value::vt_int || id.integer() < 0 || id.integer() > 255)
            continue;
        if (id.integer() == 0)
            out.ids.erase(name);
        else if (out.ids.size() < max_remote_extensions || out.ids.count(name))
            out.ids[name] = static_cast<int>(id.integer());
    }
    auto integer = [&](std::string_view key, int64_t low, int64_t high, int64_t& to) {
        const Cbencode_value& x = v.find(key);
        if (v.has(key) && x.type() == Cbencode_value::vt_int && x.integer() >= low &&
            x.integer() <= high)
            to = x.integer();
    };
    integer("reqq", 1, INT32_MAX, out.reqq);
    int64_t port = out.port;
    integer("p", 1, 65535, port);
    out.port = static_cast<uint16_t>(port);
    integer("metadata_size", 0, INT64_MAX, out.metadata_size);
    int64_t upload_only = out.upload_only;
    integer("upload_only", 0, INT64_MAX, upload_only);
    out.upload_only = upload_only != 0;
    const Cbencode_value& client = v.find("v");
    if (v.has("v") && client.type() == Cbencode_value::vt_string)
        out.client = client.string().substr(0, 64);
    const Cbencode_value& yourip = v.find("yourip");
    if (yourip.type() == Cbencode_value::vt_string &&
        (yourip.string().size() == 4 || yourip.string().size() == 16))
        out.yourip = yourip.string();
    auto address = [&](const char* key, size_t size, std::string& to) {
        const Cbencode_value& x = v.find(key);
        if (x.type() == Cbencode_value::vt_string && x.string().size() == size)
            to = x.string();
    };
    address("ipv4", 4, out.ipv4);
    address("ipv6", 16, out.ipv6);
    return true;
}

std::string extended_handshake_payload(const Cpeer_link& link,
                                       const std::vector<std::pair<std::string, int>>& ours) {
    const Ctorrent& t = link.torrent();
    Cbencode_value d(Cbencode_value::vt_dictionary);
    Cbencode_value m(Cbencode_value::vt_dictionary);
    bool metadata = false;
    for (const auto& [name, id] : ours) {
        m.set(name, id);
        metadata |= name == "ut_metadata";
    }
    d.set("m", std::move(m));
    if (metadata && !t.info.empty())
        d.set("metadata_size", static_cast<int64_t>(t.info.size()));
    if (t.server && t.server->bound_peer_port() > 0)
        d.set("p", t.server->bound_peer_port());
    d.set("reqq", max_remote_requests);
    d.set("v", std::string("Harvane ") + HARVANE_VERSION);
    d.set("yourip", link.remote_address().address_bytes());
    // Our public address where the user gave one (BEP 10 names the
    // interfaces "ipv4" and "ipv6").
    Cnet_address own = t.server ? t.server->public_address() : Cnet_address();
    if (own)
        d.set(own.is_v4() ? "ipv4" : "ipv6", own.address_bytes());
    Cbuffer b = d.encode();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

void Cextension_protocol::add(std::string name, unsigned char id,
                              std::unique_ptr<Cextended_handler> handler) {
    if (id == 0 || this->handler(name))
        return;
    for (const Centry& e : entries_)
        if (e.id == id)
            return;
    entries_.push_back(Centry{std::move(name), id, std::move(handler)});
}

Cextended_handler* Cextension_protocol::handler(std::string_view name) const {
    for (const Centry& e : entries_)
        if (e.name == name)
            return e.handler.get();
    return nullptr;
}

void Cextension_protocol::connected(Cpeer_link& link) {
    // Sent at the link's first step: after the bitfield (or have all), which
    // must be the first message.
    wanted_ = link.remote_extension_protocol();
}

void Cextension_protocol::send_handshake(Cpeer_link& link) {
    std::vector<std::pair<std::string, int>> ours;
    for (const Centry& e : entries_)
        ours.emplace_back(e.name, e.id);
    std::string payload = extended_handshake_payload(link, ours);
    Cbuffer b(6 + payload.size());
    unsigned char* p = b.write_start(6 + payload.size());
    write32(p, static_cast<uint32_t>(2 + payload.size()));
    p[4] = msg_extended;
    p[5] = 0;
    std::copy(payload.begin(), payload.end(), p + 6);
    link.queue(std::move(b));
    sent_ = true;
}

void Cextension_protocol::handle(Cpeer_link& link, unsigned char, const unsigned char* payload,
                                 size_t n) {
    // Extended messages from a remote that did not set the bit, and
    // malformed ones, are ignored: the link goes on.
    if (n < 1 || !link.remote_extension_protocol())
        return;
    unsigned char id = payload[0];
    if (id == 0) {
        std::string_view dictionary(reinterpret_cast<const char*>(payload + 1), n - 1);
        if (!parse_extended_handshake(dictionary, remote_)) {
            link.alert(7, "Peer: malformed extended handshake");
            return;
        }
        received_ = true;
        if (remote_.reqq > 0)
            link.set_remote_request_limit(
                static_cast<int>(std::min<int64_t>(remote_.reqq, INT32_MAX)));
        // A remote that connected to us can be dialled back at its listen port.
        if (remote_.port && !link.local_link()) {
            link.set_remote_listen_port(htons(remote_.port));
            link.torrent().add_known_peer(link.remote_address().with_port(remote_.port));
        }
        // Its address of the other family is another way to reach it; the
        // listen port holds for both.
        uint16_t port = link.dial_address().port();
        for (const std::string* other : {&remote_.ipv4, &remote_.ipv6}) {
            auto a = Cnet_address::from_compact(*other + std::string(1, char(port >> 8)) +
                                                std::string(1, char(port & 0xff)));
            if (!other->empty() && a && a->family() != link.remote_address().family() &&
                a->is_global() && !link.torrent().private_torrent)
                link.torrent().add_new_peer(*a);
        }
        for (const Centry& e : entries_)
            e.handler->remote_handshake(link, *this);
        return;
    }
    for (const Centry& e : entries_)
        if (e.id == id) {
            e.handler->handle(link, *this, payload + 1, n - 1);
            return;
        }
}

void Cextension_protocol::step(Cpeer_link& link) {
    if (link.state() != Cpeer_link::state_connected)
        return;
    if (wanted_ && !sent_)
        send_handshake(link);
    for (const Centry& e : entries_)
        e.handler->step(link, *this);
}

bool Cextension_protocol::remote_offers(std::string_view name) const {
    return received_ && remote_.ids.find(std::string(name)) != remote_.ids.end();
}

bool Cextension_protocol::send(Cpeer_link& link, std::string_view name, std::string_view payload) {
    auto it = remote_.ids.find(std::string(name));
    if (!received_ || it == remote_.ids.end())
        return false;
    Cbuffer b(6 + payload.size());
    unsigned char* p = b.write_start(6 + payload.size());
    write32(p, static_cast<uint32_t>(2 + payload.size()));
    p[4] = msg_extended;
    p[5] = static_cast<unsigned char>(it->second);
    std::copy(payload.begin(), payload.end(), p + 6);
    link.queue(std::move(b));
    return true;
}

Cextension_protocol* extension_protocol(const Cpeer_link& link) {
    return dynamic_cast<Cextension_protocol*>(link.extension(msg_extended));
}
