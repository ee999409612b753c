// zev's engine commands against a running engine.

#include <cstdio>

#include <sys/wait.h>

#include "engine_helpers.h"
#include "foundation/text.h"
#include "tests/needs_tool.h"

using namespace engine_test;

namespace {

std::string zev_binary() {
    return std::string(HARVANE_BINARY_DIR) + "/tools/zev";
}

// Runs zev with `args`; its standard output and exit status.
std::string run_zev(const std::string& args, int& status) {
    std::string out;
    FILE* p = popen((zev_binary() + " " + args + " 2>&1").c_str(), "r");
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    int s = pclose(p);
    status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

TEST(ZevAdmin, open_status_pause_close_and_options) {
    SKIP_WITHOUT_TOOL(fs::exists(zev_binary()), "zev is not built");
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    std::string admin = "--admin 127.0.0.1:" + std::to_string(e.admin_port()) + " ";
    Cbencode_value m = make_metainfo("zev.bin", 70000);
    std::string file = dir.path + "/zev.torrent";
    m.encode().write_file(file);
    std::string hash = hex_encode(info_hash_of(m));
    int status = -1;

    EXPECT_EQ(run_zev(admin + "open " + file, status), hash + " zev.bin\n");
    EXPECT_EQ(status, 0);
    std::string json = run_zev(admin + "--json status", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(json.find("\"hash\": \"" + hash + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"size\": 70000"), std::string::npos) << json;
    std::string table = run_zev(admin + "status", status);
    EXPECT_NE(table.find(hash), std::string::npos) << table;
    EXPECT_NE(table.find("zev.bin"), std::string::npos) << table;

    run_zev(admin + "pause " + hash, status);
    EXPECT_EQ(status, 0);
    {
        std::lock_guard<Cserver> g(*e.server);
        EXPECT_FALSE(e.server->torrents().front()->running);
    }
    run_zev(admin + "unpause " + hash, status);
    EXPECT_EQ(status, 0);
    run_zev(admin + "close " + hash, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run_zev(admin + "status", status), "No torrents.\n");
    run_zev(admin + "close " + hash, status);
    EXPECT_EQ(status, 1);
    run_zev(admin + "close 1234", status);
    EXPECT_EQ(status, 2);

    std::string options = run_zev(admin + "set upload-rate=5000 upload-slots=3", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(options.find("upload-rate    5000"), std::string::npos) << options;
    EXPECT_EQ(e.server->upload_slots(), 3);
    run_zev(admin + "set admin-port=1", status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(run_zev(admin + "--json options", status).find("\"upload-slots\": 3"),
              std::string::npos);
}

TEST(ZevAdmin, no_engine_is_a_clear_message_and_status_3) {
    SKIP_WITHOUT_TOOL(fs::exists(zev_binary()), "zev is not built");
    int status = -1;
    std::string out =
        run_zev("--admin 127.0.0.1:" + std::to_string(free_port()) + " status", status);
    EXPECT_EQ(status, 3);
    EXPECT_NE(out.find("no engine answers"), std::string::npos) << out;
}

} // namespace
