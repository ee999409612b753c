// The web page in headless Chromium (web_page_check.py drives it over the
// DevTools protocol and checks the engine through the RPC).

#include "engine/engine_helpers.h"
#include "foundation/text.h"
#include "rpc_test_support.h"

using namespace rpc_test;

namespace {

TEST(RpcWebPage, lists_adds_stops_starts_limits_and_removes) {
    SKIP_WITHOUT_TOOL(fs::exists("/usr/bin/chromium"), "chromium is missing");
    Ctemp_dir dir;
    Crpc_back_end b(dir.path);
    ASSERT_TRUE(b.start()) << b.process.output();
    Cbencode_value shown =
        make_seed(dir.path + "/data", "shown.bin", 200000, dir.path + "/shown.torrent");
    Cadmin_client admin(b.process.admin_port);
    Cbencode_value open = action("open torrent");
    open.set("torrent", shown);
    open.set("destination", dir.path + "/data");
    ASSERT_EQ(admin.request(open).find("result").string(), "added");
    Cbencode_value added = make_metainfo("through the page.bin", 60000);
    std::string added_file = dir.path + "/page.torrent";
    added.encode().write_file(added_file);

    int status = -1;
    std::string out =
        run("python3 " HARVANE_SOURCE_DIR "/tests/rpc/web_page_check.py /usr/bin/chromium " +
                std::to_string(b.port) + " " + hex_encode(info_hash_of(shown)) + " " + added_file +
                " " + hex_encode(info_hash_of(added)),
            status, 240);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("all passed"), std::string::npos) << out;
}

} // namespace
