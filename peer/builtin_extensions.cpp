#include "peer/builtin_extensions.h"

#include "foundation/net_address.h"
#include "peer/extension_protocol.h"
#include "peer/info_blocks.h"
#include "peer/peer_link.h"
#include "peer/peer_lists.h"
#include "peer/peer_wire.h"
#include "peer/ut_metadata.h"
#include "peer/ut_pex.h"
#include "torrent/torrent.h"
#include "torrent/torrent_host.h"

namespace {

// This system's own messages (ids 9 to 12), spoken only with a remote that
// set peer_exchange_bit. To any other remote id 9 is the DHT port (of a
// remote that set dht_bit: its node goes to our DHT, and ours to it), and
// the other ids mean nothing.
class Cown_messages : public Cpeer_extension {
public:
    explicit Cown_messages(std::unique_ptr<Cpeer_extension> inner) : inner_(std::move(inner)) {}
    void handle(Cpeer_link& link, unsigned char id, const unsigned char* payload,
                size_t size) override {
        if (link.remote_peer_exchange())
            inner_->handle(link, id, payload, size);
        else if (id == peer_wire::msg_dht_port)
            dht_port_message(link, payload, size);
    }
    void connected(Cpeer_link& link) override {
        if (link.remote_peer_exchange())
            inner_->connected(link);
        else if (inner_is_dht_carrier_)
            send_dht_port(link);
    }
    void step(Cpeer_link& link) override {
        if (link.remote_peer_exchange())
            inner_->step(link);
    }

    // Id 9 is registered once, so one of the wrappers speaks the PORT message.
    bool inner_is_dht_carrier_ = false;

private:
    static void dht_port_message(Cpeer_link& link, const unsigned char* payload, size_t size) {
        Ctorrent_host* host = link.torrent().server;
        if (!host || size < 2 || !link.remote_dht() || link.torrent().private_torrent)
            return;
        uint16_t port = static_cast<uint16_t>((payload[0] << 8) | payload[1]);
        if (port != 0)
            host->dht_node_hint(link.remote_address().with_port(port));
    }
    static void send_dht_port(Cpeer_link& link) {
        Ctorrent_host* host = link.torrent().server;
        int port = host ? host->dht_port() : 0;
        if (port <= 0 || port > 65535 || !link.remote_dht() || link.torrent().private_torrent)
            return;
        unsigned char m[7] = {0,
                              0,
                              0,
                              3,
                              peer_wire::msg_dht_port,
                              static_cast<unsigned char>(port >> 8),
                              static_cast<unsigned char>(port & 0xff)};
        link.queue(Cbuffer(m, sizeof m));
    }
    std::unique_ptr<Cpeer_extension> inner_;
};

template <class T> std::unique_ptr<Cpeer_extension> own(bool dht_carrier = false) {
    auto e = std::make_unique<Cown_messages>(std::make_unique<T>());
    e->inner_is_dht_carrier_ = dht_carrier;
    return e;
}

} // namespace

void add_builtin_extensions(Cpeer_link& link) {
    using namespace peer_wire;
    auto extended = std::make_unique<Cextension_protocol>();
    // A private torrent's peers come from its trackers alone, and its
    // dictionary goes to none: neither our own messages nor their
    // extension protocol counterparts run for it.
    if (!link.torrent().private_torrent) {
        link.add_extension({msg_get_peers, msg_peers}, own<Cpeer_lists>());
        // Id 9 also carries the DHT port message to other clients.
        link.add_extension({msg_get_info, msg_info}, own<Cinfo_blocks>(true));
        extended->add(Cut_metadata::name, Cut_metadata::local_id,
                      std::make_unique<Cut_metadata>(link.torrent()));
        extended->add(Cut_pex::name, Cut_pex::local_id, std::make_unique<Cut_pex>());
    }
    link.add_extension({msg_extended}, std::move(extended));
}
