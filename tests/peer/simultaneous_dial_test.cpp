// Two engines that learn of each other at the same moment (both hear the
// other's local discovery announce, or a tracker names each to the other)
// dial each other at once. Each side then holds an outgoing link and is
// offered an incoming one from the same address: exactly one of the two
// must survive, the same one on both sides, or the pair never links.
#include <mutex>

#include "engine/engine_helpers.h"
#include "test_support.h"

using namespace engine_test;

namespace {

const Ctorrent* find(Cserver& s, const std::string& hash) {
    for (const auto& t : s.torrents())
        if (t->info_hash == hash)
            return t.get();
    return nullptr;
}

bool checked(Cengine& e, const std::string& hash) {
    std::lock_guard<Cserver> g(*e.server);
    const Ctorrent* t = find(*e.server, hash);
    return t && !t->checking();
}

int64_t left(Cengine& e, const std::string& hash) {
    std::lock_guard<Cserver> g(*e.server);
    const Ctorrent* t = find(*e.server, hash);
    return t ? t->left : -1;
}

} // namespace

TEST(Simultaneous_dial, two_engines_dialling_each_other_at_once_keep_one_link) {
    // Several rounds: which dial lands first varies from run to run.
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        Ctemp_dir dir;
        std::string data = random_bytes(8 * 16384 + 5, 40 + round);
        write_whole(dir.path + "/seed/d.bin", data);
        fs::create_directories(dir.path + "/leech");
        Cbencode_value metainfo = metainfo_of_data("d.bin", data, 16384, "udp://127.0.0.99:1/a");
        std::string hash = info_hash_of(metainfo);
        Cengine seed(dir.path + "/seed");
        Cengine leech(dir.path + "/leech");
        ASSERT_TRUE(seed.start());
        ASSERT_TRUE(leech.start());
        seed.server->add_torrent(metainfo.encode(), dir.path + "/seed/d.bin");
        leech.server->add_torrent(metainfo.encode(), dir.path + "/leech/d.bin");
        ASSERT_TRUE(wait_for([&] { return checked(seed, hash) && checked(leech, hash); }));
        ASSERT_EQ(left(seed, hash), 0);
        {
            // Both loops wait on these locks, then dial in their next pass.
            std::lock_guard<Cserver> one(*seed.server);
            std::lock_guard<Cserver> other(*leech.server);
            const_cast<Ctorrent*>(find(*seed.server, hash))
                ->add_new_peer(Cnet_address::v4(htonl(INADDR_LOOPBACK),
                                                uint16_t(leech.server->bound_peer_port())));
            const_cast<Ctorrent*>(find(*leech.server, hash))
                ->add_new_peer(Cnet_address::v4(htonl(INADDR_LOOPBACK),
                                                uint16_t(seed.server->bound_peer_port())));
        }
        ASSERT_TRUE(wait_for([&] { return left(leech, hash) == 0; }, 20000));
        EXPECT_TRUE(read_whole(dir.path + "/leech/d.bin") == data);
    }
}
