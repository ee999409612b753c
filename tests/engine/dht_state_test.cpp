// The DHT's routing table in state.bin: its trailer after the check
// trailer, files without it (older engines') loading as before, and a
// restarted engine starting from the nodes it knew.
#include <poll.h>

#include "dht/krpc.h"
#include "engine/state_file.h"
#include "engine_helpers.h"
#include "foundation/net_address.h"
#include "foundation/socket.h"

using namespace engine_test;

namespace {

Cbencode_value dht_of(Cserver& s) {
    Cbencode_value request(Cbencode_value::vt_dictionary);
    request.set("action", "get dht");
    return s.admin_request(request);
}

} // namespace

TEST(Dht_state_file, TrailerFollowsTheCheckTrailerAndOlderFilesStillLoad) {
    std::list<std::unique_ptr<Ctorrent>> none;
    Cbuffer old_layout = write_state_file(none, false);
    Cbuffer with_dht = write_state_file(none, false, "d5:nodes0:e");
    // The older layout, then the trailer.
    ASSERT_GT(with_dht.size(), old_layout.size());
    EXPECT_EQ(with_dht.string().substr(0, old_layout.size()), old_layout.string());
    Cstate_content read = read_state(with_dht, nullptr);
    EXPECT_FALSE(read.damaged) << read.problem;
    EXPECT_TRUE(read.checked);
    EXPECT_EQ(read.dht, "d5:nodes0:e");
    Cstate_content older = read_state(old_layout, nullptr);
    EXPECT_FALSE(older.damaged);
    EXPECT_EQ(older.dht, "");
    // A trailer that does not check makes the file damaged, as any other
    // change of its bytes would.
    std::string spoiled = with_dht.string();
    spoiled[old_layout.size() + 10] ^= 1;
    EXPECT_TRUE(read_state(Cbuffer(std::string_view(spoiled)), nullptr).damaged);
}

TEST(Dht_state, RestartedEngineStartsFromTheNodesItKnew) {
    Ctemp_dir dir;
    Csocket node;
    ASSERT_GE(node.open_family(AF_INET, SOCK_DGRAM, true), 0);
    ASSERT_EQ(node.bind(*Cnet_address::parse("127.0.54.3:0")), 0);
    Cnet_address node_address = node.local_endpoint();
    std::string node_id(20, 'N');
    {
        Cengine e(dir.path);
        e.server->dht_bootstrap("");
        ASSERT_TRUE(e.start());
        ASSERT_TRUE(wait_for([&] { return e.server->dht_port() > 0; }));
        {
            std::lock_guard<Cserver> g(*e.server);
            e.server->dht_node_hint(node_address);
        }
        // The engine pings the node; the node answers.
        bool answered = false;
        for (int i = 0; i < 100 && !answered; i++) {
            pollfd p{node, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[1600];
            Cnet_address from;
            int n = node.recvfrom(buf, sizeof buf, from);
            krpc::Cmessage m;
            if (n <= 0 || !krpc::parse(std::string_view(buf, size_t(n)), m) ||
                m.kind != krpc::Cmessage::query)
                continue;
            Cbencode_value r(Cbencode_value::vt_dictionary);
            r.set("id", node_id);
            std::string reply = krpc::encode_response(m.transaction, r, from);
            node.sendto(reply.data(), reply.size(), from);
            answered = true;
        }
        ASSERT_TRUE(answered);
        ASSERT_TRUE(wait_for([&] { return dht_of(*e.server).find("nodes").integer() == 1; }));
    }
    Cengine again(dir.path);
    again.server->dht_bootstrap("");
    ASSERT_TRUE(again.start());
    EXPECT_TRUE(wait_for([&] { return dht_of(*again.server).find("nodes").integer() == 1; }));
}
