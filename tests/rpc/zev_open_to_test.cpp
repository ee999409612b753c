// The admin protocol's "open torrent" with a destination, and zev open --to:
// data already in a folder is checked and seeded where it is.

#include "engine/engine_helpers.h"
#include "foundation/text.h"
#include "rpc_test_support.h"

using namespace rpc_test;

namespace {

std::string zev_binary() {
    return std::string(HARVANE_BINARY_DIR) + "/tools/zev";
}

bool complete_at(Cserver& s, const std::string& hash, const std::string& location) {
    std::lock_guard<Cserver> g(s);
    for (const auto& t : s.torrents())
        if (t->info_hash == hash)
            return t->location == location && !t->checking() && t->left == 0;
    return false;
}

TEST(ZevOpenTo, seeds_data_where_it_is) {
    SKIP_WITHOUT_TOOL(fs::exists(zev_binary()), "zev is not built");
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    std::string admin = zev_binary() + " --admin 127.0.0.1:" + std::to_string(e.admin_port()) + " ";
    Cbencode_value m =
        make_seed(dir.path + "/kept", "kept.bin", 100000, dir.path + "/kept.torrent");
    int status = -1;
    // A relative folder is taken from zev's current folder.
    std::string out =
        run("sh -c 'cd " + dir.path + " && " + admin + "open kept.torrent --to kept'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(wait_for(
        [&] { return complete_at(*e.server, info_hash_of(m), dir.path + "/kept/kept.bin"); }));
    // Nothing was made below Incompletes.
    EXPECT_FALSE(fs::exists(e.server->incompletes_path() + "/kept.bin"));

    out =
        run(admin + "open 'magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567' --to /tmp",
            status);
    EXPECT_NE(status, 0) << out;
}

TEST(ZevOpenTo, the_admin_protocol_refuses_a_relative_destination) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    Cadmin_client c(e.admin_port());
    ASSERT_TRUE(c.connected);
    Cbencode_value request = action("open torrent");
    request.set("torrent", make_metainfo("rel.bin"));
    request.set("destination", "somewhere/else");
    Cbencode_value reply = c.request(request);
    EXPECT_EQ(reply.find("result").string(), "refused");
    EXPECT_NE(reply.find("error").string().find("absolute"), std::string::npos);
    std::lock_guard<Cserver> g(*e.server);
    EXPECT_TRUE(e.server->torrents().empty());
}

} // namespace

namespace {

// torrent-verify's operation: the data is hashed again where it is, so a
// byte changed on disk since the first check shows.
TEST(EngineVerify, hashes_the_data_again_and_finds_a_change) {
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    Cbencode_value m = make_seed(dir.path + "/v", "v.bin", 100000, dir.path + "/v.torrent");
    std::string hash = info_hash_of(m);
    ASSERT_EQ(e.server->add_torrent(m.encode(), dir.path + "/v/v.bin"), Cserver::added);
    ASSERT_TRUE(wait_for([&] { return complete_at(*e.server, hash, dir.path + "/v/v.bin"); }));
    {
        std::fstream f(dir.path + "/v/v.bin", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(20000);
        char c = 0;
        f.read(&c, 1);
        f.seekp(20000);
        c = static_cast<char>(c ^ 0xff);
        f.write(&c, 1);
    }
    EXPECT_EQ(e.server->recheck_torrent(hash), 0);
    // The second piece (16 KiB from 16384) is missing again.
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard<Cserver> g(*e.server);
        const auto& t = e.server->torrents().front();
        return !t->checking() && t->left == 16384;
    }));
    EXPECT_EQ(e.server->recheck_torrent(std::string(20, 'x')), 1);
    Cserver::Clink_opened opened;
    ASSERT_EQ(e.server->open_link("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567",
                                  &opened),
              0);
    EXPECT_EQ(e.server->recheck_torrent(opened.info_hash), 2); // no data before its info dictionary
}

} // namespace
