#include "peer/builtin_extensions.h"

#include "peer/info_blocks.h"
#include "peer/peer_link.h"
#include "peer/peer_lists.h"
#include "peer/peer_wire.h"

void add_builtin_extensions(Cpeer_link& link) {
    using namespace peer_wire;
    link.add_extension({msg_get_peers, msg_peers}, std::make_unique<Cpeer_lists>());
    link.add_extension({msg_get_info, msg_info}, std::make_unique<Cinfo_blocks>());
}
