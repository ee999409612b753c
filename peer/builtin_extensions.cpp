#include "peer/builtin_extensions.h"

#include "peer/extension_protocol.h"
#include "peer/info_blocks.h"
#include "peer/peer_link.h"
#include "peer/peer_lists.h"
#include "peer/peer_wire.h"
#include "peer/ut_metadata.h"
#include "peer/ut_pex.h"
#include "torrent/torrent.h"

void add_builtin_extensions(Cpeer_link& link) {
    using namespace peer_wire;
    link.add_extension({msg_get_peers, msg_peers}, std::make_unique<Cpeer_lists>());
    link.add_extension({msg_get_info, msg_info}, std::make_unique<Cinfo_blocks>());
    auto extended = std::make_unique<Cextension_protocol>();
    // A private torrent's peers come from its trackers alone, and its
    // dictionary goes to none.
    if (!link.torrent().private_torrent) {
        extended->add(Cut_metadata::name, Cut_metadata::local_id,
                      std::make_unique<Cut_metadata>(link.torrent()));
        extended->add(Cut_pex::name, Cut_pex::local_id, std::make_unique<Cut_pex>());
    }
    link.add_extension({msg_extended}, std::move(extended));
}
