#include "peer/builtin_extensions.h"

#include "peer/extension_protocol.h"
#include "peer/info_blocks.h"
#include "peer/peer_link.h"
#include "peer/peer_lists.h"
#include "peer/peer_wire.h"
#include "peer/ut_metadata.h"
#include "peer/ut_pex.h"
#include "torrent/torrent.h"

namespace {

// This system's own messages (ids 9 to 12), spoken only with a remote that
// set peer_exchange_bit. To any other remote id 9 is the DHT port, which is
// ignored (no DHT runs here), and the other ids mean nothing.
class Cown_messages : public Cpeer_extension {
public:
    explicit Cown_messages(std::unique_ptr<Cpeer_extension> inner) : inner_(std::move(inner)) {}
    void handle(Cpeer_link& link, unsigned char id, const unsigned char* payload,
                size_t size) override {
        if (link.remote_peer_exchange())
            inner_->handle(link, id, payload, size);
    }
    void connected(Cpeer_link& link) override {
        if (link.remote_peer_exchange())
            inner_->connected(link);
    }
    void step(Cpeer_link& link) override {
        if (link.remote_peer_exchange())
            inner_->step(link);
    }

private:
    std::unique_ptr<Cpeer_extension> inner_;
};

template <class T> std::unique_ptr<Cpeer_extension> own() {
    return std::make_unique<Cown_messages>(std::make_unique<T>());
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
        link.add_extension({msg_get_info, msg_info}, own<Cinfo_blocks>());
        extended->add(Cut_metadata::name, Cut_metadata::local_id,
                      std::make_unique<Cut_metadata>(link.torrent()));
        extended->add(Cut_pex::name, Cut_pex::local_id, std::make_unique<Cut_pex>());
    }
    link.add_extension({msg_extended}, std::move(extended));
}
