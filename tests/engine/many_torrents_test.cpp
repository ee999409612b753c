// A thousand small torrents: "get status" (well over 64 KiB) arrives whole,
// and after a restart all of them come back.

#include <set>

#include "engine_helpers.h"

using namespace engine_test;

namespace {

TEST(ManyTorrents, thousand_torrents_status_and_restart) {
    Ctemp_dir dir;
    std::set<std::string> hashes;
    std::string opens;
    for (int i = 0; i < 1000; i++) {
        Cbencode_value m = make_metainfo("many" + std::to_string(i), 1000 + i);
        hashes.insert(info_hash_of(m));
        Cbencode_value open = action("open torrent");
        open.set("torrent", m);
        opens += Cadmin_client::frame(open);
    }
    {
        Cengine e(dir.path);
        ASSERT_TRUE(e.start());
        Cadmin_client c(e.admin_port());
        ASSERT_TRUE(c.send_bytes(opens)); // a thousand requests at once
        for (int i = 0; i < 1000; i++)
            ASSERT_EQ(c.receive_frame(), "@d6:result5:addede") << i;
        c.send_bytes(Cadmin_client::frame(action("get status")));
        std::string reply = c.receive_frame();
        EXPECT_GT(reply.size(), 65536u);
        Cbencode_value status;
        ASSERT_EQ(status.parse(std::string_view(reply).substr(1)), 0);
        std::set<std::string> got;
        for (auto& [hash, t] : status.find("files").dictionary()) {
            got.insert(hash);
            EXPECT_EQ(t.find("size").integer(), t.find("left").integer());
        }
        EXPECT_EQ(got, hashes);
    }
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    Cadmin_client c(e.admin_port());
    std::set<std::string> back;
    Cbencode_value status = c.request(action("get status"));
    for (auto& [hash, t] : status.find("files").dictionary())
        back.insert(hash);
    EXPECT_EQ(back, hashes);
    EXPECT_EQ(e.server->get_status(0).size(), [&] {
        std::lock_guard<Cserver> g(*e.server);
        size_t n = 4;
        for (auto& t : e.server->torrents())
            n += t->pre_dump(0);
        return n;
    }());
}

} // namespace
