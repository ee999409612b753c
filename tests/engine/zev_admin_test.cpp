// zev's engine commands against a running engine.

#include <cstdio>

#include <sys/wait.h>

#include "back_end_process.h"
#include "engine_helpers.h"
#include "foundation/text.h"
#include "tests/needs_tool.h"

using namespace engine_test;

namespace {

// The steps share one engine and one torrent, so their order matters. The torrent is opened,
// paused, resumed and closed, and the second close needs the first to have taken effect. The
// settings at the end need no torrent.
TEST(ZevAdmin, open_status_pause_close_and_options) {
    SKIP_WITHOUT_TOOL(fs::exists(zev_binary()), "zev is not built");
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    // Built after start(), since the port is taken from the running engine. The trailing space
    // lets a command be appended directly.
    std::string admin = "--admin 127.0.0.1:" + std::to_string(e.admin_port()) + " ";
    Cbencode_value m = make_metainfo("zev.bin", 70000);
    std::string file = dir.path + "/zev.torrent";
    m.encode().write_file(file);
    // The hash is worked out here from the metainfo, so the hash zev prints is compared with an
    // independent result.
    std::string hash = hex_encode(info_hash_of(m));
    // The start value -1 keeps a run that left status untouched from passing as 0.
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
        // The server is locked while its torrent list is read. The block ends the lock before the
        // next zev command, so the test does not hold the server while it waits for an answer.
        std::lock_guard<Cserver> g(*e.server);
        // front() is the torrent opened above, the one torrent this engine has been given.
        EXPECT_FALSE(e.server->torrents().front()->running);
    }
    run_zev(admin + "unpause " + hash, status);
    EXPECT_EQ(status, 0);
    run_zev(admin + "close " + hash, status);
    EXPECT_EQ(status, 0);
    // With the list empty, status prints this sentence instead of a table. It also shows that
    // close took the torrent out of the list rather than just stopping it.
    EXPECT_EQ(run_zev(admin + "status", status), "No torrents.\n");
    // The hash is still well formed but no longer names an open torrent, which gives status 1.
    // Four digits cannot be an info hash, so the next command ends with the usage status 2.
    run_zev(admin + "close " + hash, status);
    EXPECT_EQ(status, 1);
    run_zev(admin + "close 1234", status);
    EXPECT_EQ(status, 2);

    // Two settings go in one command, and the output shows the resulting options. Names are padded
    // to 15 columns, so the 11 characters of upload-rate are followed by four spaces. The slots
    // are read from the server too, so a value that zev merely echoed would not pass.
    std::string options = run_zev(admin + "set upload-rate=5000 upload-slots=3", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(options.find("upload-rate    5000"), std::string::npos) << options;
    EXPECT_EQ(e.server->upload_slots(), 3);
    // admin-port is not a setting that can be changed this way and is refused with the usage
    // status.
    run_zev(admin + "set admin-port=1", status);
    EXPECT_EQ(status, 2);
    // The 3 was set two commands earlier, so this also shows that the refused set left the options
    // alone.
    EXPECT_NE(run_zev(admin + "--json options", status).find("\"upload-slots\": 3"),
              std::string::npos);
    // Local discovery is off in tests until it is turned on.
    EXPECT_NE(run_zev(admin + "options", status).find("local-discovery 0"), std::string::npos);
    // The name local-discovery fills the 15 columns itself, so one space separates it from its
    // value.
    options = run_zev(admin + "set local-discovery=1", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(options.find("local-discovery 1"), std::string::npos) << options;
    EXPECT_TRUE(e.server->local_discovery());
}

// The engine's download rate and a torrent's own limits through zev; values
// that are no rate are refused before anything is sent (usage status 2).
TEST(ZevAdmin, rate_limits_and_their_refusals) {
    // The condition is what must hold for the test to go on. Without the zev binary the test is
    // skipped, not failed.
    SKIP_WITHOUT_TOOL(fs::exists(zev_binary()), "zev is not built");
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    std::string admin = "--admin 127.0.0.1:" + std::to_string(e.admin_port()) + " ";
    Cbencode_value m = make_metainfo("limits.bin", 70000);
    std::string file = dir.path + "/limits.torrent";
    m.encode().write_file(file);
    std::string hash = hex_encode(info_hash_of(m));
    int status = -1;
    run_zev(admin + "open " + file, status);
    // This has to be an ASSERT: the rows below set and read the limits of this torrent and would
    // mean nothing without it.
    ASSERT_EQ(status, 0);
    // The last three fields are the state after the row, not the row's own effect. The rows run in
    // order on one engine and torrent, so a value stays until a later row changes it. A new row
    // must carry on the numbers of the row before it.
    struct Ccase {
        std::string args;
        int status;
        std::string output; // a part of it
        int download_rate;  // the engine's afterwards
        int upload_limit;   // the torrent's afterwards
        int download_limit;
    };
    // Both texts follow the name of the setting in zev's message, so the rows put the name in
    // front. The limit is the largest signed 32-bit value, which is why 3000000000 is refused
    // although it is a whole number.
    const std::string negative = "cannot be negative (0 means no limit)";
    const std::string too_large = "is above the largest limit, 2147483647 bytes per second";
    // After 2000000 is set, the four refused values leave it as it was, and 0 then clears it. For
    // the torrent, 1024 and 2048 are set together; download-rate=4096 alone then gives 1024 and
    // 4096, so a limit that is not named is kept. limit with just a hash shows the limits. The
    // hash 1234 is malformed and gives 2, while forty letters a form a valid hash that no torrent
    // has and give 1.
    const Ccase cases[] = {
        {"set download-rate=2000000", 0, "download-rate  2000000", 2000000, 0, 0},
        {"--json options", 0, "\"download-rate\": 2000000", 2000000, 0, 0},
        {"set download-rate=-5", 2, "zev: download-rate " + negative, 2000000, 0, 0},
        {"set download-rate=fast", 2, "zev: download-rate needs a whole number", 2000000, 0, 0},
        {"set download-rate=3000000000", 2, "zev: download-rate " + too_large, 2000000, 0, 0},
        {"set download-rate=", 2, "needs a whole number", 2000000, 0, 0},
        {"set download-rate=0", 0, "download-rate  0", 0, 0, 0},
        {"limit " + hash + " upload-rate=1024 download-rate=2048", 0,
         "upload-rate    1024\ndownload-rate  2048\n", 0, 1024, 2048},
        {"limit " + hash + " download-rate=4096", 0, "download-rate  4096", 0, 1024, 4096},
        {"--json limit " + hash, 0, "\"upload-rate\": 1024, \"download-rate\": 4096", 0, 1024,
         4096},
        {"limit " + hash + " download-rate=-1", 2, "zev: download-rate " + negative, 0, 1024, 4096},
        {"limit " + hash + " upload-rate=1.5", 2, "zev: upload-rate needs a whole number", 0, 1024,
         4096},
        {"limit " + hash + " speed=5", 2, "unknown limit speed", 0, 1024, 4096},
        {"limit 1234 upload-rate=5", 2, "info hash of 40 hexadecimal digits", 0, 1024, 4096},
        {"limit " + std::string(40, 'a') + " upload-rate=5", 1, "zev: no torrent", 0, 1024, 4096},
    };
    for (const Ccase& c : cases) {
        std::string out = run_zev(admin + c.args, status);
        EXPECT_EQ(status, c.status) << c.args << ": " << out;
        EXPECT_NE(out.find(c.output), std::string::npos) << c.args << ": " << out;
        EXPECT_EQ(e.server->download_rate(), c.download_rate) << c.args;
        // No row expects -1, so a call that failed to fill in the limits would be noticed.
        int up = -1;
        int down = -1;
        // The limits are read from the server itself, after refused commands as well, so a command
        // that reported an error and still changed something would fail here.
        e.server->torrent_rate_limits(info_hash_of(m), up, down);
        EXPECT_EQ(up, c.upload_limit) << c.args;
        EXPECT_EQ(down, c.download_limit) << c.args;
    }
}

// Status 3 keeps an engine that cannot be reached apart from a request that was refused (1) and
// from wrong usage (2). The port comes from free_port(), and the test starts no engine on it.
TEST(ZevAdmin, no_engine_is_a_clear_message_and_status_3) {
    SKIP_WITHOUT_TOOL(fs::exists(zev_binary()), "zev is not built");
    int status = -1;
    std::string out =
        run_zev("--admin 127.0.0.1:" + std::to_string(free_port()) + " status", status);
    EXPECT_EQ(status, 3);
    EXPECT_NE(out.find("no engine answers"), std::string::npos) << out;
}

// zev info and the engine judge a name by the same rule, and zev open says
// why the engine refused one.
TEST(ZevAdmin, info_and_open_agree_on_names_and_open_tells_why) {
    if (!fs::exists(zev_binary()))
        GTEST_SKIP() << "zev is not built";
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    std::string admin = "--admin 127.0.0.1:" + std::to_string(e.admin_port()) + " ";
    // reason also decides the expected exit status: 0 for nullptr, 1 otherwise. The two long names
    // sit on either side of the limit, with 255 bytes taken and 256 refused.
    struct Ccase {
        std::string name;
        const char* reason; // nullptr: taken
    } cases[] = {
        {"plain.bin", nullptr},
        {"a\\b", "holds a slash, backslash, colon or zero byte"},
        {"c:d", "holds a slash, backslash, colon or zero byte"},
        {std::string(255, 'n'), nullptr},
        {std::string(256, 'n'), "longer than 255 bytes"},
    };
    for (const Ccase& k : cases) {
        SCOPED_TRACE(k.name);
        Cbencode_value m = make_metainfo(k.name);
        // The file name is the same in each round and is overwritten. The name under test stands
        // just inside the metainfo, so the file system's own rules for names play no part.
        std::string file = dir.path + "/case.torrent";
        m.encode().write_file(file);
        int info_status = -1;
        // info gets no admin address and judges the file by itself, while open hands it to the
        // engine. Both must come to the same verdict.
        std::string info = run_zev("info '" + file + "'", info_status);
        int open_status = -1;
        std::string open = run_zev(admin + "open '" + file + "'", open_status);
        EXPECT_EQ(info_status, k.reason ? 1 : 0) << info;
        EXPECT_EQ(open_status, k.reason ? 1 : 0) << open;
        if (k.reason) {
            EXPECT_NE(info.find(k.reason), std::string::npos) << info;
            // open has to say more than info: that it was the engine that refused, and which file,
            // before the reason itself.
            EXPECT_NE(open.find("zev: the engine refused " + file + ": the name"),
                      std::string::npos)
                << open;
            EXPECT_NE(open.find(k.reason), std::string::npos) << open;
        }
    }
}

// One engine serves both halves. The large torrent must still be listed after the oversized one
// has been turned down.
TEST(ZevAdmin, large_torrents_open_and_too_large_ones_are_told_apart) {
    if (!fs::exists(zev_binary()))
        GTEST_SKIP() << "zev is not built";
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    std::string admin = "--admin 127.0.0.1:" + std::to_string(e.admin_port()) + " ";
    // About 2 MB of metainfo: 100 000 pieces.
    Cbencode_value m = make_metainfo("large.bin", int64_t(100000) * 16384, 16384);
    std::string file = dir.path + "/large.torrent";
    m.encode().write_file(file);
    // Checks the premise of the test. The 100000 pieces have a 20-byte hash each, which makes
    // 2000000 bytes, and the rest of the dictionary takes the file above that.
    ASSERT_GT(fs::file_size(file), 2000000u);
    int status = -1;
    EXPECT_EQ(run_zev(admin + "open " + file, status),
              hex_encode(info_hash_of(m)) + " large.bin\n");
    EXPECT_EQ(status, 0);

    // Above the limit: said as such, not as an engine that went away.
    Cbencode_value huge = make_metainfo("huge.bin");
    // The comment text alone is as long as the limit, so the encoded file is above it whatever the
    // other fields add.
    huge.set("comment", std::string(max_metainfo_size, 'c'));
    std::string huge_file = dir.path + "/huge.torrent";
    huge.encode().write_file(huge_file);
    std::string out = run_zev(admin + "open " + huge_file, status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("is too large to open"), std::string::npos) << out;
    // A connection dropped halfway through a large request could look like a missing engine, so
    // that message must not appear here.
    EXPECT_EQ(out.find("no engine"), std::string::npos) << out;
    // The engine still answers.
    EXPECT_EQ(run_zev(admin + "status", status).find("large.bin") != std::string::npos, true);
}

// JSON carries UTF-8 names as they are; bytes that are not UTF-8 become
// \udcXX, one escape per byte.
TEST(ZevAdmin, json_names_keep_their_utf8) {
    if (!fs::exists(zev_binary()))
        GTEST_SKIP() << "zev is not built";
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    std::string admin = "--admin 127.0.0.1:" + std::to_string(e.admin_port()) + " ";
    struct Ccase {
        std::string name;
        std::string json;
    } cases[] = {
        {"caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x8e\xb5.bin",
         "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x8e\xb5.bin"},
        {"latin1 \xe9t\xe9", "latin1 \\udce9t\\udce9"},
        {"cut \xe2\x98", "cut \\udce2\\udc98"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80",
         "overlong \\udcc0\\udcaf surrogate \\udced\\udca0\\udc80"},
        {"quote \" tab \t", "quote \\\" tab \\t"},
    };
    for (const Ccase& k : cases) {
        Cbencode_value m = make_metainfo(k.name);
        // The torrents are added through the server object, not through zev, so just the output
        // side is under test. The name is also the last part of the path given here.
        ASSERT_EQ(e.server->add_torrent(m.encode(), dir.path + "/" + k.name), 0) << k.name;
    }
    int status = -1;
    std::string json = run_zev(admin + "--json status", status);
    EXPECT_EQ(status, 0);
    // The search runs from the slash to the closing quote, so the last path component has to match
    // as a whole and not just in part.
    for (const Ccase& k : cases)
        EXPECT_NE(json.find("/" + k.json + "\""), std::string::npos) << k.json << "\n" << json;
    // zev info writes its JSON the same way.
    std::string file = dir.path + "/utf8.torrent";
    make_metainfo(cases[0].name).encode().write_file(file);
    // This JSON has no space after the colon, unlike that of status, so the searched text differs
    // in that.
    std::string info = run_zev("info --json " + file, status);
    EXPECT_NE(info.find("\"name\":\"" + cases[0].json + "\""), std::string::npos) << info;
}

} // namespace

// zev open with a magnet link, through the back end's admin port: the hash
// printed, the torrent listed as getting its metadata under the link's name,
// kept across a restart of the back end; bad links told without an engine.
TEST(ZevAdmin, open_takes_a_magnet_link) {
    SKIP_WITHOUT_TOOL(fs::exists(zev_binary()), "zev is not built");
    SKIP_WITHOUT_TOOL(fs::exists(back_end_binary()), "zev_client_back_end is not built");
    Ctemp_dir dir;
    // Both strings are the same 20-byte hash: 40 hexadecimal digits of 4 bits or 32 base32
    // characters of 5 bits, 160 bits either way.
    std::string hash = "0123456789abcdef0123456789abcdef01234567";
    std::string b32 = "AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH";
    int status = -1;
    // Dropping two digits leaves 38 and tests the length. Dropping one and adding z keeps the
    // length at 40, so the digits themselves must be checked. The last link is wrong because its
    // two hashes differ.
    const struct {
        std::string link;
        std::string reason;
    } bad[] = {
        {"magnet:?dn=x", "no xt=urn:btih: parameter"},
        {"magnet:?xt=urn:btih:" + hash.substr(2), "neither 40 hexadecimal digits nor 32 base32"},
        {"magnet:?xt=urn:btih:" + hash.substr(1) + "z", "not all hexadecimal digits"},
        {"magnet:?xt=urn:btih:" + hash + "&xt=urn:btih:" + std::string(40, 'f'),
         "two different btih"},
    };
    // Refused before any engine is asked: no engine runs on this port.
    std::string nowhere = "--admin 127.0.0.1:" + std::to_string(free_port()) + " ";
    for (const auto& c : bad) {
        std::string out = run_zev(nowhere + "open '" + c.link + "'", status);
        // Status 1 and not 3: had zev tried to reach an engine first, it would have reported that
        // none answers.
        EXPECT_EQ(status, 1) << c.link;
        EXPECT_NE(out.find("zev: not opened: "), std::string::npos) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    }

    Cback_end b(dir.path);
    ASSERT_TRUE(b.start());
    std::string admin = "--admin 127.0.0.1:" + std::to_string(b.admin_port) + " ";
    std::string link =
        "magnet:?xt=urn:btih:" + hash + "&dn=A+film&tr=http%3A%2F%2F127.0.0.1%3A1%2Fa";
    // The plus sign in dn stands for a space, so the name is printed as two words.
    EXPECT_EQ(run_zev(admin + "open '" + link + "'", status), hash + " A film\n");
    EXPECT_EQ(status, 0);
    // The same torrent by its base32 hash, without a name.
    EXPECT_EQ(run_zev(admin + "--json open 'magnet:?xt=urn:btih:" + b32 + "'", status),
              "{\"hash\": \"" + hash + "\"}\n");
    EXPECT_EQ(status, 0);
    // The second link had the same hash and no name. The torrent must still be listed under the
    // name from the first link.
    std::string table = run_zev(admin + "status", status);
    EXPECT_NE(table.find(hash + "   meta"), std::string::npos) << table;
    EXPECT_NE(table.find("A film"), std::string::npos) << table;
    std::string json = run_zev(admin + "--json status", status);
    EXPECT_NE(json.find("\"getting-metadata\": true"), std::string::npos) << json;
    // A link the engine refuses (zev leaves zevp:// links to it).
    std::string out = run_zev(admin + "open 'zevp:///abc/'", status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("zev: the engine refused the link: the info hash is not 40 hexadecimal"),
              std::string::npos)
        << out;

    // Saved while it waits: the next start lists it again.
    EXPECT_EQ(b.terminate(), 0);
    ASSERT_TRUE(b.start());
    // The address is built again from the port of the new process, so the test does not rely on a
    // restart keeping the old one.
    admin = "--admin 127.0.0.1:" + std::to_string(b.admin_port) + " ";
    table = run_zev(admin + "status", status);
    EXPECT_NE(table.find(hash + "   meta"), std::string::npos) << table;
    EXPECT_NE(table.find("A film"), std::string::npos) << table;
}

// The encryption setting: zev set encryption=..., shown by zev options, a
// name that is none refused by the engine; the back end's --encryption
// gives the starting value and refuses anything else.
TEST(ZevAdmin, encryption_setting_through_zev_and_the_back_end) {
    SKIP_WITHOUT_TOOL(fs::exists(zev_binary()), "zev is not built");
    Ctemp_dir dir;
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    std::string admin = "--admin 127.0.0.1:" + std::to_string(e.admin_port()) + " ";
    int status = -1;
    // prefer is the value before anything has been set, so this must run before the first set
    // command.
    EXPECT_NE(run_zev(admin + "options", status).find("encryption     prefer"), std::string::npos);
    std::string options = run_zev(admin + "set encryption=require", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(options.find("encryption     require"), std::string::npos) << options;
    EXPECT_EQ(e.server->encryption(), encryption_require);
    std::string refused = run_zev(admin + "set encryption=always", status);
    // Status 1, because zev passes the word on and the engine refuses it. A rate that is no number
    // is stopped in zev and gives 2.
    EXPECT_EQ(status, 1);
    EXPECT_NE(refused.find("plain, prefer or require"), std::string::npos) << refused;
    // The refused word must leave the earlier require in place.
    EXPECT_EQ(e.server->encryption(), encryption_require);
    EXPECT_NE(run_zev(admin + "--json options", status).find("\"encryption\": \"require\""),
              std::string::npos);

    // The skip stands in the middle on purpose of order: the checks above need just zev and have
    // already run when the back end is missing.
    SKIP_WITHOUT_TOOL(fs::exists(back_end_binary()), "the back end is not built");
    // Each back end gets a directory of its own, so neither finds files left by the other.
    fs::create_directories(dir.path + "/plain");
    fs::create_directories(dir.path + "/bad");
    Cback_end plain(dir.path + "/plain");
    ASSERT_TRUE(plain.start({"--encryption", "plain"}));
    EXPECT_NE(run_zev("--admin 127.0.0.1:" + std::to_string(plain.admin_port) + " options", status)
                  .find("encryption     plain"),
              std::string::npos);
    Cback_end bad(dir.path + "/bad");
    // A start with an unknown value must fail as a whole, with a non-zero exit status, instead of
    // falling back to a default.
    EXPECT_FALSE(bad.start({"--encryption", "rc4"}));
    EXPECT_NE(bad.exit_status, 0);
}
